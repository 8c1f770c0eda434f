#pragma once

// Builds the tools of the tool chain from "Toolchain.xml" and hands them out by name and hand.
//
// Every tool element is built four times: a primary-hand and a secondary-hand tool for the local user, and a
// pair that draws the tools other users of a shared room hold (the remote set, built first). The file:
//
//   <tools>
//     <tool name="..." icon="..." displayName="..." voiceCmd="..." order="3">      (or <premium_tool ...>)
//       <description text="..."/>
//       <component class="RegisteredClassName" inputmode="always|queue" priority="5"> ... </component>
//     </tool>
//   </tools>
//
// A missing attribute reads as empty (order and priority 0; input mode "always" unless exactly "queue"). A
// component whose class is not registered is skipped; everything inside a component element belongs to that
// component (ToolComponent::LoadParameters). A file cut short or malformed keeps the tools before the fault.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

namespace pugi
{
class xml_document;
}
class ToolServices;
class Tool;
class Toolchain;

struct ToolListEntry
{
    std::string name;
    int32_t order = 0;
};

class TS_API ToolFactory
{
public:
    // Larger files are refused: the tool-set file is a few kilobytes.
    static constexpr size_t k_maxFileBytes = size_t(16) << 20;

    explicit ToolFactory(ToolServices* core);
    ~ToolFactory();
    ToolFactory(const ToolFactory&) = delete;
    ToolFactory& operator=(const ToolFactory&) = delete;

    // Reads "Toolchain.xml" (through the file system's search paths) into the remote set and then the local
    // set; every tool keeps a weak reference to `owner`.
    void LoadTools(const std::shared_ptr<Toolchain>& owner);
    // The same over a file's text already in memory.
    void LoadToolsFromText(const std::string& text, const std::shared_ptr<Toolchain>& owner);

    // The local tool of that name, or null.
    std::shared_ptr<Tool> FindTool(const std::string& name) const;
    std::shared_ptr<Tool> FindSecondaryTool(const std::string& name) const;
    // The same, with the tool's scene initialised first (once per tool).
    std::shared_ptr<Tool> GetPrimaryTool(const std::string& name) const;
    std::shared_ptr<Tool> GetSecondaryTool(const std::string& name) const;
    // The tool of that name from the remote primary or secondary set, or null.
    std::shared_ptr<Tool> GetRemoteTool(const std::string& name, bool primary) const;
    // Every local tool but "ToolSelector", by ascending order (equal orders by name).
    std::vector<ToolListEntry> GetToolList() const;

    // Every local tool of the primary or secondary hand, by name.
    const std::map<std::string, std::shared_ptr<Tool>>& GetPrimaryTools() const { return m_primaryTools; }
    const std::map<std::string, std::shared_ptr<Tool>>& GetSecondaryTools() const { return m_secondaryTools; }

private:
    using ToolMap = std::map<std::string, std::shared_ptr<Tool>>;

    void BuildAllTools(const std::string& text, const std::shared_ptr<Toolchain>& owner);
    void BuildTools(const pugi::xml_document& document, const std::shared_ptr<Toolchain>& owner, bool remote);

    ToolMap m_primaryTools;
    ToolMap m_secondaryTools;
    ToolMap m_remotePrimaryTools;
    ToolMap m_remoteSecondaryTools;
    ToolServices* m_core;
};

/*
 * Turns the text of the tool file into Tool objects and keeps them in four maps keyed by tool
 * name, one per hand for the local set and one per hand for the remote set. Both loading methods
 * end in BuildAllTools, which parses once and runs BuildTools for each set. Lookups copy a shared
 * pointer out of a map and give null for an unknown name, so a load has to come first. Scenes of
 * local tools are initialised when GetPrimaryTool or GetSecondaryTool fetches them, those of
 * remote tools while the set is built.
 */
#include "Toolchain/ToolFactory/ToolFactory.h"

#include <algorithm>

#include <pugixml.hpp>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolchainRegistry.h"

namespace
{
constexpr const char* k_toolchainFile = "Toolchain.xml";

// The text of "Toolchain.xml", or false when it is missing, unreadable or too large.
bool ReadToolchainFile(std::string& text)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(k_toolchainFile);
    if (!file.Valid())
        return false;
    // The size is checked before ReadAll, so the contents of an oversized file are not read here.
    // The limit of 16 << 20 is 16777216 bytes, and a file of exactly that size still passes.
    if (file.GetSize() > ToolFactory::k_maxFileBytes)
    {
        Print(2, "%s is larger than %zu bytes: no tools are read", k_toolchainFile, ToolFactory::k_maxFileBytes);
        return false;
    }
    text = file.ReadAll();
    return true;
}

// The input mode of a component element's "inputmode" text: "queue" exactly, else "always".
int32_t ToolInputModeOf(const char* text)
{
    // as_string gives an empty string for a missing attribute, not null, so a std::string can be
    // built from it. The comparison is case sensitive: "Queue" gives k_always.
    return std::string(text) == "queue" ? ToolComponent::k_queue : ToolComponent::k_always;
}
} // namespace

ToolFactory::ToolFactory(ToolServices* core) : m_core(core) {}

ToolFactory::~ToolFactory() = default;

void ToolFactory::LoadTools(const std::shared_ptr<Toolchain>& owner)
{
    Print(0, "Reading tools list: %s", k_toolchainFile);
    std::string text;
    if (!ReadToolchainFile(text))
    {
        Print(2, "Missing file: %s", k_toolchainFile);
        PrintFunc("File:%s\nline:%d\n", "sources/Toolchain/ToolFactory/ToolFactory", 146);
        return;
    }
    BuildAllTools(text, owner);
}

void ToolFactory::LoadToolsFromText(const std::string& text, const std::shared_ptr<Toolchain>& owner)
{
    Print(0, "Reading tools list: %s", k_toolchainFile);
    BuildAllTools(text, owner);
}

// One parse for both sets: the remote set first, then the user's own.
void ToolFactory::BuildAllTools(const std::string& text, const std::shared_ptr<Toolchain>& owner)
{
    // A parse error is not fatal: the parser keeps the tree it read before the fault, and the tools in it are
    // built.
    pugi::xml_document document;
    // The nodes live only as long as this local document, so whatever a component keeps from
    // LoadParameters has to be copied out before BuildAllTools returns.
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed)
    {
        // The line of the fault, so that a broken file can be mended.
        const size_t at = std::min(text.size(), size_t(std::max<ptrdiff_t>(parsed.offset, 0)));
        // The newlines before the fault, plus one: with a fault at offset 2 of the text "a",
        // newline, "b", one newline precedes it and the line is 2.
        const long line = 1 + long(std::count(text.begin(), text.begin() + ptrdiff_t(at), '\n'));
        Print(1, "%s: %s at line %ld; the tools before it are kept", k_toolchainFile, parsed.description(), line);
    }
    BuildTools(document, owner, true);
    BuildTools(document, owner, false);
    Print(0, "Done loading Materials xml");
}

void ToolFactory::BuildTools(const pugi::xml_document& document, const std::shared_ptr<Toolchain>& owner,
                             bool remote)
{
    // Nothing clears the maps, so a second load replaces the tools of the same name and keeps the
    // others.
    ToolMap& primaries = remote ? m_remotePrimaryTools : m_primaryTools;
    ToolMap& secondaries = remote ? m_remoteSecondaryTools : m_secondaryTools;

    // Without a "tools" root, child() gives a null node whose children are an empty range, and
    // nothing is built.
    for (const pugi::xml_node& element : document.child("tools").children())
    {
        const std::string kind = element.name();
        if (kind != "tool" && kind != "premium_tool")
            continue;
        const std::string name = element.attribute("name").as_string();
        const std::string icon = element.attribute("icon").as_string();
        const std::string displayName = element.attribute("displayName").as_string();
        const std::string voiceCommand = element.attribute("voiceCmd").as_string();
        const std::string description = element.child("description").attribute("text").as_string();
        const int32_t order = element.attribute("order").as_int();

        // The two hands need separate objects under one name, because each tool holds its own
        // controller, components and hand flag.
        auto primary = std::make_shared<Tool>(m_core, name);
        auto secondary = std::make_shared<Tool>(m_core, name);
        for (Tool* tool : {primary.get(), secondary.get()})
        {
            tool->SetOrder(order);
            tool->SetVoiceCommand(voiceCommand);
            tool->SetOwner(owner);
        }
        for (const pugi::xml_node& component : element.children("component"))
        {
            const std::string className = component.attribute("class").as_string();
            const int32_t mode = ToolInputModeOf(component.attribute("inputmode").as_string());
            const int32_t priority = component.attribute("priority").as_int();
            ToolComponent* first = ToolchainRegistry::Create(primary.get(), className);
            ToolComponent* second = ToolchainRegistry::Create(secondary.get(), className);
            if (first == nullptr || second == nullptr)
                continue;
            for (ToolComponent* created : {first, second})
            {
                // The mode and priority attributes are applied after LoadParameters, so they have
                // the last word here.
                created->LoadParameters(component);
                created->SetInputMode(mode);
                created->SetPriority(priority);
            }
        }
        // Sorting waits until the loop has given the components their mode and priority.
        primary->SortComponents();
        secondary->SortComponents();
        primary->SetDisplayStrings(icon, displayName, description);
        secondary->SetDisplayStrings(icon, displayName, description);
        primary->SetIsPrimary(true);
        secondary->SetIsPrimary(false);
        // GetRemoteTool hands a tool out as it is, so the remote scenes are made ready here. The
        // local ones wait for their first fetch.
        if (remote)
        {
            primary->InitScene();
            secondary->InitScene();
        }
        // A later element of the same name wins: two elements "X" with orders 3 and 5 leave one
        // tool with order 5.
        primaries[name] = std::move(primary);
        secondaries[name] = std::move(secondary);
    }
}

namespace
{
std::shared_ptr<Tool> FindToolIn(const std::map<std::string, std::shared_ptr<Tool>>& tools, const std::string& name)
{
    // find, unlike operator[], adds no null entry for an unknown name.
    const auto found = tools.find(name);
    return found == tools.end() ? nullptr : found->second;
}
} // namespace

std::shared_ptr<Tool> ToolFactory::FindTool(const std::string& name) const { return FindToolIn(m_primaryTools, name); }

std::shared_ptr<Tool> ToolFactory::FindSecondaryTool(const std::string& name) const
{
    return FindToolIn(m_secondaryTools, name);
}

// The lookup for a tool about to be held. Queries that only need a tool's data use FindTool, which
// leaves the scene alone.
std::shared_ptr<Tool> ToolFactory::GetPrimaryTool(const std::string& name) const
{
    std::shared_ptr<Tool> tool = FindTool(name);
    if (tool)
        tool->InitScene();
    return tool;
}

std::shared_ptr<Tool> ToolFactory::GetSecondaryTool(const std::string& name) const
{
    std::shared_ptr<Tool> tool = FindSecondaryTool(name);
    if (tool)
        tool->InitScene();
    return tool;
}

std::shared_ptr<Tool> ToolFactory::GetRemoteTool(const std::string& name, bool primary) const
{
    return FindToolIn(primary ? m_remotePrimaryTools : m_remoteSecondaryTools, name);
}

std::vector<ToolListEntry> ToolFactory::GetToolList() const
{
    // The map yields names in ascending order and the stable sort keeps that order among equals: a
    // and b with order 2 and c with order 1 come out as c, a, b.
    std::vector<ToolListEntry> list;
    for (const auto& [name, tool] : m_primaryTools)
        if (name != "ToolSelector")
            list.push_back({name, tool->GetOrder()});
    std::stable_sort(list.begin(), list.end(),
                     [](const ToolListEntry& a, const ToolListEntry& b) { return a.order < b.order; });
    return list;
}

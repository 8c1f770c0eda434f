#pragma once

// Builds element trees from GUI description files (format: doc/gui-description-files.md) and holds the
// colour variables of "_ColorVariables.xml". Files are read through the file system's resource root from the
// GUI folder set with SetResourcePath ("Menus/" in the product). Frame thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUILoader
{
public:
    using Factory = std::function<GUIElement*()>;

    // Description files nest no deeper than this; deeper elements are left out (and logged).
    static constexpr int k_maxDepth = 64;
    // Larger files are refused before they are read.
    static constexpr size_t k_maxFileBytes = 16u << 20;

    static GUILoader* GetInstance();

    // With the built-in classes "Element", "Label" and "TriangleMesh".
    GUILoader();

    // The folder prefix put in front of the names LoadDOC and the colour variables are read with.
    void SetResourcePath(const std::string& path);
    const std::string& GetResourcePath() const { return m_resourcePath; }

    // A new element tree owned by the caller (delete the root), or null after logging "Missing file: %s" or
    // "No root node in document!".
    GUIElement* LoadDOC(const std::string& fileName);
    // The same from bytes in memory.
    GUIElement* LoadFromMemory(const char* bytes, size_t size);

    // Elements of the tag `tag` are built by `factory`; a tag registered again gets the new factory.
    void RegisterClass(const std::string& tag, Factory factory);

    // RGBA 0 to 1 (sRGB) of a colour variable; (0, 0, 0, 0) after logging "Unknown color variable %s
    // requested." for a name that is not defined. Reads "_ColorVariables.xml" on first use.
    glm::vec4 GetColorVariable(const std::string& name);
    bool HasColorVariable(const std::string& name);
    // Replaces the colour variables by those of a "_ColorVariables.xml" text; false when it is not one.
    bool ParseColorVariables(const char* bytes, size_t size);

    // "RRGGBBAA" (hex, either case) or "$Name" (a colour variable). False, and `color` unchanged, otherwise.
    bool ParseColor(std::string_view text, glm::vec4& color);

    // Numbers and true/false words of attribute values; false, `value` unchanged, when the text is not one.
    static bool ParseNumber(std::string_view text, float& value);
    static bool ParseFlag(std::string_view text, bool& value);

    // Logs "<what> <name>" the first time only (unknown tags and attributes).
    void LogOnce(const std::string& what, const std::string& name);

private:
    bool ReadResource(const std::string& fileName, std::string& bytes, bool logMissing);
    void EnsureColorVariables();

    std::string m_resourcePath;
    std::map<std::string, Factory> m_classes;
    std::map<std::string, glm::vec4> m_colorVariables;
    bool m_colorVariablesRead = false;
    std::set<std::string> m_logged;
};
}  // namespace QV

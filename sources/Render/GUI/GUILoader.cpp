/*
 * Turns XML descriptions into trees of GUI elements. A document is read as a resource or taken
 * from memory, parsed by pugixml, and walked recursively: the tag selects a factory, the
 * attributes are applied in document order, then the actor is attached and the children are built.
 * Colours may refer to named variables, which are loaded from their own file at the first lookup
 * and dropped when the resource path changes. Unknown tags, actors and attributes are logged once
 * and loading goes on, so one bad entry does not lose the whole tree.
 */
#include "Render/GUI/GUILoader.h"

#include <pugixml.hpp>

#include <charconv>
#include <memory>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUIMultiSlider.h"
#include "Render/GUI/GUIPositionPad.h"
#include "Render/GUI/GUITextbox.h"
#include "Render/GUI/GUIDoubleSlider.h"
#include "Render/GUI/GUIHistogram.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUITimeline.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"

namespace QV
{
namespace
{
const char* const k_colorVariablesFile = "_ColorVariables.xml";

// The position of a name is the value cast to ConstraintKind, so this list has to stay in step
// with that enum; the unit names below follow the same rule for ConstraintUnit.
const char* const k_kindNames[] = {"none", "left", "right", "width", "top", "bottom", "height", "constAspect",
                                   "cleft", "cright", "cbottom", "ctop"};
const char* const k_unitNames[] = {"abs", "rel", "pt"};

// Accepts the text only when the number uses it up, so "12pt" and "1.5 " fail, as does an empty
// string. On failure value is left untouched.
bool ParseFloat(std::string_view text, float& value)
{
    // std::from_chars takes neither leading blanks nor a plus sign, so both are stripped first.
    while (!text.empty() && (text.front() == ' ' || text.front() == '+'))
        text.remove_prefix(1);
    float parsed = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

bool ParseBool(std::string_view text, bool& value)
{
    if (text == "true" || text == "1" || text == "TRUE" || text == "True")
        value = true;
    else if (text == "false" || text == "0" || text == "FALSE" || text == "False")
        value = false;
    else
        return false;
    return true;
}

// One alignment word (or a number of flags); horizontal words replace the horizontal bits, vertical ones the
// vertical bits.
bool ApplyAlignment(std::string_view word, int& flags)
{
    constexpr int horizontal = GUILabel::LEFT | GUILabel::RIGHT | GUILabel::HCENTER;
    constexpr int vertical = GUILabel::TOP | GUILabel::BOTTOM | GUILabel::VCENTER;
    std::string upper(word);
    for (char& c : upper)
        c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    const std::pair<const char*, int> words[] = {{"TOP", GUILabel::TOP},         {"BOTTOM", GUILabel::BOTTOM},
                                                 {"VCENTER", GUILabel::VCENTER}, {"LEFT", GUILabel::LEFT},
                                                 {"RIGHT", GUILabel::RIGHT},     {"HCENTER", GUILabel::HCENTER}};
    for (const auto& [name, bit] : words)
    {
        if (upper == name)
        {
            // Only the group the word belongs to is cleared. From RIGHT | BOTTOM (16 + 2 = 18),
            // "TOP" gives (18 & ~7) | 1 = 17, which is RIGHT | TOP.
            flags = (flags & ~((bit & horizontal) ? horizontal : vertical)) | bit;
            return true;
        }
    }
    int number = 0;
    const auto [end, error] = std::from_chars(upper.data(), upper.data() + upper.size(), number);
    // 63 is all six alignment bits together (1 + 2 + 4 + 8 + 16 + 32), so a larger number would
    // carry a bit that has no meaning here.
    if (error != std::errc() || end != upper.data() + upper.size() || number < 0 || number > 63)
        return false;
    // A number without bits in one group leaves that group alone: 8 applied to 18 gives (18 & ~56)
    // | 8 = 10, LEFT with BOTTOM kept. 0 is accepted and changes nothing.
    if (number & horizontal)
        flags = (flags & ~horizontal) | (number & horizontal);
    if (number & vertical)
        flags = (flags & ~vertical) | (number & vertical);
    return true;
}

// A "kind.unit" attribute; false when the name is not one.
bool ParseConstraintName(std::string_view name, ConstraintKind& kind, ConstraintUnit& unit)
{
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view kindName = name.substr(0, dot);
    const std::string_view unitName = name.substr(dot + 1);
    bool kindFound = false, unitFound = false;
    // Starts at 1 so that "none" cannot be written as a constraint. "left.rel" yields index 1 for
    // the kind and index 1 for the unit.
    for (int i = 1; i < 12; ++i)
    {
        if (kindName == k_kindNames[i])
        {
            kind = static_cast<ConstraintKind>(i);
            kindFound = true;
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        if (unitName == k_unitNames[i])
        {
            unit = static_cast<ConstraintUnit>(i);
            unitFound = true;
        }
    }
    // One of the outputs may already be written when this is false, so callers must use them only
    // on success.
    return kindFound && unitFound;
}

// Builds the tree for one document. It holds references to the loader and its class map, so it
// must not outlive either; it is used as a temporary.
class TreeBuilder
{
public:
    explicit TreeBuilder(GUILoader& loader, const std::map<std::string, GUILoader::Factory>& classes)
        : m_loader(loader), m_classes(classes)
    {
    }

    // Creates the element for one node and recurses into its children. The result is allocated
    // with new; a child is handed to its parent through AddChild, and the root goes back to the
    // caller. The root has depth 0.
    GUIElement* Build(const pugi::xml_node& node, int depth)
    {
        const std::string tag = node.name();
        GUIElement* element = nullptr;
        // "GUI" is an alias for the plain element and is replaced before the lookup, so a factory
        // registered under "GUI" would not be reached from here.
        const auto found = m_classes.find(tag == "GUI" ? "Element" : tag);
        if (found != m_classes.end())
            element = found->second();
        // Covers both a tag with no factory and a factory that returned null, so the code below
        // can rely on an element.
        if (element == nullptr)
        {
            m_loader.LogOnce("Unknown GUI element tag, loaded as a plain element:", tag);
            element = new GUIElement();
        }
        for (const pugi::xml_attribute& attribute : node.attributes())
            Apply(*element, tag, attribute.name(), attribute.value());
        // Done after the attribute loop because the actor name is itself one of the attributes and
        // may come at any position.
        if (!element->GetActorName().empty())
        {
            // A named actor replaces the class's own; an unknown name keeps it.
            if (GUIActor* actor = GUIActorRegistry::Create(element->GetActorName()))
                element->SetActor(actor);
            else
                m_loader.LogOnce("Unknown GUI actor:", element->GetActorName());
        }
        for (const pugi::xml_node& child : node.children())
        {
            // Skips text, comments and other nodes that are not elements.
            if (child.type() != pugi::node_element)
                continue;
            // Bounds the recursion, so a deeply nested document cannot exhaust the stack. The
            // child and its whole subtree are left out, while its siblings are still visited.
            if (depth + 1 >= GUILoader::k_maxDepth)
            {
                m_loader.LogOnce("GUI description nested too deeply; left out below", tag);
                continue;
            }
            element->AddChild(Build(child, depth + 1));
        }
        // An inactive element passes its state to the children read after its attributes.
        if (!element->IsActive())
            element->SetActive(false);
        return element;
    }

private:
    // Routes one attribute: constraint names first, then the attributes common to elements and
    // labels, then the element's own SetAttribute. What none of them takes is logged as unknown.
    void Apply(GUIElement& element, const std::string& tag, const std::string& name, const std::string& value)
    {
        ConstraintKind kind = ConstraintKind::none;
        ConstraintUnit unit = ConstraintUnit::abs;
        if (ParseConstraintName(name, kind, unit))
        {
            float number = 0.0f;
            if (ParseFloat(value, number))
                element.AddConstraint(kind, unit, number);
            else
                Print(1, "GUI description: %s=\"%s\" is not a number", name.c_str(), value.c_str());
            // A constraint name with a bad number ends here too, so it is not reported a second
            // time as an unknown attribute.
            return;
        }
        if (!ApplyAttribute(element, name, value) && !element.SetAttribute(m_loader, name, value))
            m_loader.LogOnce("Unknown GUI attribute:", tag + "." + name);
    }

    // Returns whether the name was recognised, not whether the value was valid. A bad value
    // returns true, which keeps it from being offered to SetAttribute.
    bool ApplyAttribute(GUIElement& element, const std::string& name, const std::string& value)
    {
        bool flag = false;
        glm::vec4 color(0.0f);
        // Null for elements that are not labels; for those, label-only names such as "text" fall
        // through to the final else and on to SetAttribute.
        auto* label = dynamic_cast<GUILabel*>(&element);
        if (name == "name")
        {
            element.SetName(value);
        }
        else if (name == "visible" || name == "active")
        {
            if (!ParseBool(value, flag))
                Print(1, "GUI description: %s=\"%s\" is not true or false", name.c_str(), value.c_str());
            else if (name == "visible")
                element.SetVisible(flag);
            else
                element.SetActive(flag);
        }
        else if (name == "color")
        {
            if (!m_loader.ParseColor(value, color))
                Print(1, "GUI description: color=\"%s\" is neither RRGGBBAA nor $Name", value.c_str());
            else if (label != nullptr)
                label->SetTextColor(glm::ivec4(glm::round(glm::clamp(color, 0.0f, 1.0f) * 255.0f)));
            else
                element.SetColor(color);
        }
        else if (name == "texture")
        {
            element.SetPicture(value);
        }
        else if (name == "actor")
        {
            element.SetActorName(value);
        }
        else if (label != nullptr && name == "text")
        {
            label->SetText(value, true);
        }
        else if (label != nullptr && name == "style")
        {
            label->SetStyle(GUIServices::GetTextEngine()->GetStyleIndex(value));
        }
        else if (label != nullptr && (name == "align0" || name == "align1"))
        {
            // Starts from the current flags, so align0 and align1 can each set one axis, in either
            // order, without undoing the other.
            int flags = label->GetAlignment();
            if (ApplyAlignment(value, flags))
                label->SetAlignment(flags);
            else
                Print(1, "GUI description: %s=\"%s\" is not an alignment", name.c_str(), value.c_str());
        }
        else if (label != nullptr && name == "wrap")
        {
            float points = 0.0f;
            if (ParseFloat(value, points) && points >= 0.0f)
                label->SetWrapWidth(points);
            else
                Print(1, "GUI description: wrap=\"%s\" is not a width in points", value.c_str());
        }
        else if (label != nullptr && name == "locale")
        {
            if (ParseBool(value, flag))
                label->SetLocaleText(flag);
        }
        else
        {
            return false;
        }
        return true;
    }

    GUILoader& m_loader;
    const std::map<std::string, GUILoader::Factory>& m_classes;
};

}  // namespace

bool GUILoader::ParseNumber(std::string_view text, float& value) { return ParseFloat(text, value); }
bool GUILoader::ParseFlag(std::string_view text, bool& value) { return ParseBool(text, value); }

GUILoader* GUILoader::GetInstance()
{
    // The loader is created at the first call and never deleted, so it stays usable while other
    // static objects are destroyed at exit.
    static GUILoader* const s_loader = new GUILoader();
    return s_loader;
}

GUILoader::GUILoader()
{
    RegisterClass("Element", [] { return new GUIElement(); });
    RegisterClass("Label", [] { return new GUILabel(); });
    RegisterClass("TriangleMesh", [] { return new GUITriangleMesh(); });
    RegisterClass("Button", [] { return new GUIButton(); });
    RegisterClass("CheckBox", [] { return new GUICheckBox(); });
    RegisterClass("Slider", [] { return new GUISlider(false); });
    RegisterClass("ScrubbingSlider", [] { return new GUISlider(true); });
    RegisterClass("RadioButton", [] { return new GUIRadioButton(); });
    RegisterClass("ScrollWindow", [] { return new GUIScrollWindow(); });
    RegisterClass("Draggable", [] { return new GUIDraggable(); });
    RegisterClass("Histogram", [] { return new GUIHistogram(); });
    RegisterClass("Timeline", [] { return new GUITimeline(); });
    RegisterClass("DoubleSlider", [] { return new GUIDoubleSlider(false); });
    RegisterClass("DoubleScrubbingSlider", [] { return new GUIDoubleSlider(true); });
    RegisterClass("MultiSlider", [] { return new GUIMultiSlider(); });
    RegisterClass("Textbox", [] { return new GUITextbox(); });
    RegisterClass("PositionPad", [] { return new GUIPositionPad(); });
}

void GUILoader::SetResourcePath(const std::string& path)
{
    // The variables belong to the old folder. Clearing the flag as well makes the next lookup read
    // the file from the new one.
    m_resourcePath = path;
    m_colorVariablesRead = false;
    m_colorVariables.clear();
}

// Registering a tag again replaces its factory, including the built-in ones from the constructor.
void GUILoader::RegisterClass(const std::string& tag, Factory factory) { m_classes[tag] = std::move(factory); }

void GUILoader::LogOnce(const std::string& what, const std::string& name)
{
    // insert reports true only for a new entry, so each pair of message and name is printed once
    // in the loader's lifetime, even across documents.
    if (m_logged.insert(what + " " + name).second)
        Print(1, "%s %s", what.c_str(), name.c_str());
}

// Reads a whole file into bytes. On false, bytes may already have been resized and should not be
// used. An empty file succeeds with empty bytes; the parsers reject it later.
bool GUILoader::ReadResource(const std::string& fileName, std::string& bytes, bool logMissing)
{
    const boost::filesystem::path path = boost::filesystem::path(m_resourcePath) / fileName;
    // Resource folders are archive paths; a full path (tests, tools) names a folder on disk.
    FileHandle file =
        FileSystem::OpenFile(path, IFile::FILE_READ, path.is_absolute() ? Location::WorkingDir : Location::Resources);
    if (!file.Valid())
    {
        if (logMissing)
            Print(2, "Missing file: %s", path.string().c_str());
        return false;
    }
    const size_t size = file.GetSize();
    // Checked before the resize, so an oversized file causes no large allocation.
    if (size > k_maxFileBytes)
    {
        Print(2, "GUI description %s is too large (%zu bytes)", path.string().c_str(), size);
        return false;
    }
    bytes.resize(size);
    size_t delivered = 0;
    // A short read counts as a failure, so a truncated document is not parsed.
    if (size > 0 && (!file.Read(bytes.data(), size, &delivered) || delivered != size))
    {
        Print(2, "Could not read %s", path.string().c_str());
        return false;
    }
    return true;
}

GUIElement* GUILoader::LoadDOC(const std::string& fileName)
{
    std::string bytes;
    if (!ReadResource(fileName, bytes, true))
        return nullptr;
    return LoadFromMemory(bytes.data(), bytes.size());
}

GUIElement* GUILoader::LoadFromMemory(const char* bytes, size_t size)
{
    pugi::xml_document document;
    // A default-constructed parse result converts to false, so an empty or oversized buffer takes
    // the same error path as malformed XML.
    const pugi::xml_parse_result result =
        size > 0 && size <= k_maxFileBytes ? document.load_buffer(bytes, size) : pugi::xml_parse_result();
    const pugi::xml_node root = result ? document.document_element() : pugi::xml_node();
    if (!root)
    {
        Print(2, "No root node in document!");
        return nullptr;
    }
    return TreeBuilder(*this, m_classes).Build(root, 0);
}

// Replaces the whole set of variables. Input that does not parse or lacks the root returns false
// before anything is cleared, so the earlier variables survive.
bool GUILoader::ParseColorVariables(const char* bytes, size_t size)
{
    pugi::xml_document document;
    if (size == 0 || size > k_maxFileBytes || !document.load_buffer(bytes, size))
        return false;
    const pugi::xml_node root = document.child("ColorVariables");
    if (!root)
        return false;
    m_colorVariables.clear();
    // Also marks variables supplied from memory as read, so a later lookup does not load the file
    // over them.
    m_colorVariablesRead = true;
    for (const pugi::xml_node& entry : root.children("Color"))
    {
        const std::string name = entry.attribute("name").value();
        glm::vec4 color(0.0f);
        const std::string_view value = entry.attribute("value").value();
        // A variable is written out, never as another variable.
        if (name.empty() || value.empty() || value[0] == '$' || !ParseColor(value, color))
        {
            Print(1, "%s: colour variable \"%s\" has no RRGGBBAA value", k_colorVariablesFile, name.c_str());
            continue;
        }
        // When a name occurs twice, the later valid entry wins.
        m_colorVariables[name] = color;
    }
    return true;
}

void GUILoader::EnsureColorVariables()
{
    if (m_colorVariablesRead)
        return;
    // Set before the read, so a missing or broken file is tried and logged once rather than at
    // each lookup.
    m_colorVariablesRead = true;
    std::string bytes;
    if (!ReadResource(k_colorVariablesFile, bytes, true))
        return;
    if (!ParseColorVariables(bytes.data(), bytes.size()))
        Print(2, "No root node in document!");
}

glm::vec4 GUILoader::GetColorVariable(const std::string& name)
{
    EnsureColorVariables();
    const auto found = m_colorVariables.find(name);
    if (found == m_colorVariables.end())
    {
        Print(1, "Unknown color variable %s requested.", name.c_str());
        return glm::vec4(0.0f);
    }
    return found->second;
}

bool GUILoader::HasColorVariable(const std::string& name)
{
    EnsureColorVariables();
    return m_colorVariables.count(name) != 0;
}

// Accepts "$Name" or exactly eight hex digits. An unknown variable still returns true, with all
// components 0, because GetColorVariable has already logged it. When false is returned, color is
// unchanged.
bool GUILoader::ParseColor(std::string_view text, glm::vec4& color)
{
    if (!text.empty() && text[0] == '$')
    {
        color = GetColorVariable(std::string(text.substr(1)));
        return true;
    }
    if (text.size() != 8)
        return false;
    glm::vec4 parsed;
    // Takes two digits per component: "FF8000FF" gives 255, 128, 0 and 255, stored as 1.0, about
    // 0.502, 0.0 and 1.0.
    for (int component = 0; component < 4; ++component)
    {
        unsigned value = 0;
        const char* begin = text.data() + 2 * component;
        const auto [end, error] = std::from_chars(begin, begin + 2, value, 16);
        // Both characters must be consumed; "0x" would stop after the 0 and is refused.
        if (error != std::errc() || end != begin + 2)
            return false;
        parsed[component] = static_cast<float>(value) / 255.0f;
    }
    color = parsed;
    return true;
}
}  // namespace QV

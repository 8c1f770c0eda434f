// The catalogue of render modes: reading the scheme file, enumerating and linking the variants, and the
// RenderSchemes object as a whole. Render-mode operations are in RenderModes.cpp, palettes in Palettes.cpp,
// the per-project settings in RenderSettings.cpp.

#include "VolumeRender/RenderSchemes/RenderSchemes.h"

#include <atomic>

#include <pugixml.hpp>

#include "Framework/ConfigSettings/QVParameterReader.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
// Turns the scheme file into a process-wide catalogue of render modes, plans the option
// combinations of each mode and links their programs on demand. OpenSchemeFile parses the text
// into temporary lists, refuses modes with too many options, appends the rest to the catalogue and
// has each mode rebuild its variants. Reload stores file names only; VariantProgram::Get does the
// linking later, so it needs the GL context while parsing and enumeration do not. The tables are
// function-local statics handed out by reference, and a RenderSchemes copies them when
// constructed, so it sees what was loaded up to that moment.
RenderSchemes::ChannelToggleHook& ChannelHook()
{
    // Constructed on the first call, so it exists whichever caller comes first. It starts as an
    // empty std::function, and calling an empty one throws: test it before use.
    static RenderSchemes::ChannelToggleHook hook;
    return hook;
}

float ReadFloat(const pugi::xml_node& node, const char* attribute)
{
    float value = 0.0f;
    QV::ParameterReader(node.attribute(attribute).as_string()).ToFloat(value);
    return value;
}

// A vector attribute; a text with fewer numbers than components fills the rest with 0 and says so.
template<class Vec> Vec ReadVector(const pugi::xml_node& node, const char* attribute, const std::string& render)
{
    // An absent attribute reads as an empty text in pugixml, so it takes the same path as one with
    // too few numbers.
    const QV::ParameterReader reader(node.attribute(attribute).as_string());
    if (reader.GetComponentCount() < Vec::length())
        Print(1, "Render %s, parameter %s: \"%s\" has fewer than %d numbers; the rest are 0", render.c_str(),
              node.attribute("name").as_string(), attribute, static_cast<int>(Vec::length()));
    Vec value(0.0f);
    // Vec::length() is a compile-time constant and the branches not taken are discarded, so each
    // instantiation holds only the call for its own vector size.
    if constexpr (Vec::length() == 2)
        reader.ToVec2(value);
    else if constexpr (Vec::length() == 3)
        reader.ToVec3(value);
    else
        reader.ToVec4(value);
    return value;
}

// Reads what parameters of every type have in common; the callers read value, min and max, whose
// type differs. A missing flag reads as false. The status field is not in the file and keeps its
// default of false until a program's uniforms are known.
template<class Parameter> void ReadFlags(const pugi::xml_node& node, Parameter& parameter)
{
    parameter.name = node.attribute("name").as_string();
    parameter.uniform = node.attribute("uniform").as_string();
    parameter.logScale = node.attribute("logScale").as_bool();
    parameter.isDouble = node.attribute("double").as_bool();
    parameter.unit = node.attribute("unit").as_bool();
    parameter.multiChannel = node.attribute("multiChannel").as_bool();
}

template<class Vec>
void AddVectorParameter(const pugi::xml_node& node, std::vector<RenderSchemes::Render::Parameter<Vec>>& list,
                        const std::string& render)
{
    RenderSchemes::Render::Parameter<Vec> parameter;
    ReadFlags(node, parameter);
    parameter.value = ReadVector<Vec>(node, "default", render);
    parameter.min = ReadVector<Vec>(node, "min", render);
    parameter.max = ReadVector<Vec>(node, "max", render);
    list.push_back(parameter);
}

// Builds one render mode from its element. Child elements may come in any order, and an element or
// parameter type not tested for here is passed over without a message. Parameters keep their file
// order within each type's list.
RenderSchemes::Render ReadRender(const pugi::xml_node& node)
{
    const std::string name = node.attribute("name").as_string();
    RenderSchemes::Render render(name, node.attribute("fshader").as_string(), node.attribute("vshader").as_string(),
                                 node.child("defaultDefines").attribute("list").as_string());
    // Collected locally because options and rules may be interleaved in the file; they are handed
    // over together after the loop.
    std::vector<RenderSchemes::Render::Option> options;
    std::map<std::string, RenderSchemes::Render::Rule> rules;
    for (const pugi::xml_node& child : node.children())
    {
        const std::string element = child.name();
        if (element == "parameter")
        {
            const std::string type = child.attribute("type").as_string();
            if (type == "float")
            {
                RenderSchemes::Render::FloatParameter parameter;
                ReadFlags(child, parameter);
                parameter.value = ReadFloat(child, "default");
                parameter.min = ReadFloat(child, "min");
                parameter.max = ReadFloat(child, "max");
                render.GetFloatVect().push_back(parameter);
            }
            else if (type == "vec2")
                AddVectorParameter(child, render.GetVect2(), name);
            else if (type == "vec3")
                AddVectorParameter(child, render.GetVect3(), name);
            else if (type == "vec4")
                AddVectorParameter(child, render.GetVect4(), name);
        }
        else if (element == "option")
        {
            // Filled by position in the order of Option's fields. All six are strings, so a
            // swapped pair would still compile.
            options.push_back({child.attribute("name").as_string(), child.attribute("text").as_string(),
                               child.attribute("icon").as_string(), child.attribute("defines").as_string(),
                               child.attribute("hideif").as_string(), child.attribute("addDivider").as_string()});
        }
        else if (element == "option_rule")
        {
            RenderSchemes::Render::Rule rule;
            rule.condition = child.attribute("condition").as_string();
            for (const pugi::xml_node& active : child.children("active"))
                rule.activated.push_back(active.attribute("name").as_string());
            for (const pugi::xml_node& inactive : child.children("inactive"))
                rule.deactivated.push_back(inactive.attribute("name").as_string());
            // A later rule of the same condition replaces the earlier one.
            rules[rule.condition] = rule;
        }
    }
    render.SetOptionsAndRules(options, rules);
    return render;
}
} // namespace

// [SECTION] Process-wide tables

void RenderSchemes::SetChannelToggleHook(ChannelToggleHook hook)
{
    // Replaces the hook installed before; passing an empty function removes it.
    ChannelHook() = std::move(hook);
}

const RenderSchemes::ChannelToggleHook& RenderSchemes::GetChannelToggleHook()
{
    return ChannelHook();
}

std::vector<RenderSchemes::Render>& RenderSchemes::GetRenderArray()
{
    // Callers get the live catalogue, not a copy. A change made here reaches RenderSchemes objects
    // constructed later, not those that already hold their copy.
    static std::vector<Render> renders;
    return renders;
}

std::map<std::string, QV::TexturePtr>& RenderSchemes::GetPalettes()
{
    static std::map<std::string, QV::TexturePtr> palettes;
    return palettes;
}

std::map<int, std::string>& RenderSchemes::GetPaletteIndices()
{
    static std::map<int, std::string> indices;
    return indices;
}

std::map<std::string, Raster>& RenderSchemes::GetPaletteRasters()
{
    static std::map<std::string, Raster> rasters;
    return rasters;
}

std::map<std::string, QV::TexturePtr>& GetPalettes()
{
    // The qualification matters: an unqualified call here would find this free function itself and
    // recurse without end.
    return RenderSchemes::GetPalettes();
}

void RenderSchemes::Free()
{
    // Empties the palette map alone; the render modes, palette indices and palette rasters stay in
    // their tables.
    GetPalettes().clear();
}

// [SECTION] The scheme file

bool RenderSchemes::ReadSchemeText(const std::string& text, std::vector<Render>& renders,
                                   std::vector<Render::Option>& globalOptions)
{
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    // The document's first element, whatever its name; whatever the parser produced is used.
    const pugi::xml_node root = document.document_element();
    if (!root)
    {
        TS_PRINT_LOCATED(2, "No root node in document!");
        return false;
    }
    for (const pugi::xml_node& node : root.children("global_option"))
    {
        // Only the name and the defines are read for a global option; its text, icon, hideif and
        // addDivider stay empty.
        Render::Option option;
        option.name = node.attribute("name").as_string();
        option.defines = node.attribute("defines").as_string();
        globalOptions.push_back(option);
    }
    Print(0, "loading: renderArray");
    for (const pugi::xml_node& node : root.children("render"))
    {
        Print(0, "render: %s", node.attribute("name").as_string());
        renders.push_back(ReadRender(node));
    }
    return true;
}

void RenderSchemes::OpenSchemeFile(const char* path)
{
    Print(0, "Reading SchemeFile: %s", path);
    QV::FileHandle file = QV::FileSystem::OpenFile(path);
    if (!file.Valid())
    {
        TS_PRINT_LOCATED(2, "Missing file: %s", path);
        return;
    }
    // Parsed into local lists first, so a document without a root element leaves the catalogue
    // untouched. That return also skips the colour maps.
    std::vector<Render> renders;
    std::vector<Render::Option> globalOptions;
    if (!ReadSchemeText(file.ReadAll(), renders, globalOptions))
        return;
    std::vector<Render>& catalogue = GetRenderArray();
    for (Render& render : renders)
    {
        // Checked only now because the global options count towards every mode's total: 9 own and
        // 4 global ones make 13, which would mean 8192 variants, and the mode is left out.
        const size_t optionCount = render.GetOptions().size() + globalOptions.size();
        if (optionCount > static_cast<size_t>(k_maxOptions))
        {
            Print(2, "Render mode %s refused: %zu options would give 2^%zu variants (at most %d options)",
                  render.GetName().c_str(), optionCount, optionCount, k_maxOptions);
            continue;
        }
        catalogue.push_back(std::move(render));
    }
    // Runs over the whole catalogue, not just the modes added now, so modes that were already
    // there are rebuilt with this file's global options as well.
    for (Render& render : catalogue)
        render.Reload(globalOptions);
    LoadColorMaps();
}

// [SECTION] Variants

namespace
{
// Counts link attempts over all render modes, including those whose files turn out to be missing.
std::atomic<int> s_variantLinks{0};
} // namespace

int RenderSchemes::Render::GetVariantLinkCount()
{
    return s_variantLinks.load();
}

RenderSchemes::Render::VariantProgram::VariantProgram(std::string name, std::string vertexFile,
                                                     std::string fragmentFile)
    : m_name(std::move(name)), m_vertexFile(std::move(vertexFile)), m_fragmentFile(std::move(fragmentFile))
{
}

// Joins the names in a fixed order with single spaces between them: extras 5 (1 + 4) gives
// "MASK_PREVIEW FILTERED_VOXELS", and 0 gives an empty text.
std::string RenderSchemes::Render::ExtraDefines(unsigned extras)
{
    std::string defines;
    if (extras & k_maskPreviewExtra)
        defines += "MASK_PREVIEW";
    if (extras & k_contrastPowerExtra)
        defines += std::string(defines.empty() ? "" : " ") + "CONTRAST_POWER";
    if (extras & k_filteredVoxelsExtra)
        defines += std::string(defines.empty() ? "" : " ") + "FILTERED_VOXELS";
    if (extras & k_rayColorMapExtra)
        defines += std::string(defines.empty() ? "" : " ") + "RAY_COLOR_MAP";
    return defines;
}

QV::Shader& RenderSchemes::Render::VariantProgram::Get(unsigned extras)
{
    // Keeps the low four bits (16 - 1 = 15), so the index stays inside the 16-entry arrays
    // whatever bits a caller passes.
    extras &= k_extraCombinations - 1;
    QV::Shader& shader = m_shaders[extras];
    if (m_tried[extras])
        return shader;
    // Marked before the attempt, so a failed link is remembered too and is not repeated at each
    // draw.
    m_tried[extras] = true;
    ++s_variantLinks;
    const std::string defines = ExtraDefines(extras);
    Print(0, "Linking %s %s%s%s", m_vertexFile.c_str(), m_fragmentFile.c_str(), defines.empty() ? "" : " with ",
          defines.c_str());
    const QV::FileHandle vertex = QV::FileSystem::OpenFile(m_vertexFile.c_str());
    const QV::FileHandle fragment = QV::FileSystem::OpenFile(m_fragmentFile.c_str());
    // A variant whose files are missing or do not compile keeps program 0; the shader reports its own failure.
    if (!vertex.Valid() || !fragment.Valid())
        Print(2, "Render mode %s: %s is missing", m_name.c_str(),
              (vertex.Valid() ? m_fragmentFile : m_vertexFile).c_str());
    else
        shader.LoadFromFiles(defines, m_name, vertex, fragment, QV::FileHandle());
    return shader;
}

void RenderSchemes::Render::VariantProgram::Release()
{
    // The m_tried marks stay set, so a later Get returns the released shader and does not link
    // again.
    for (QV::Shader& shader : m_shaders)
        shader.Release();
}

RenderSchemes::Render::Render() = default;

// The saved low thresholds of all four channels start at the switched-off marker (-4); the default
// constructor leaves them at 0.
RenderSchemes::Render::Render(const std::string& name, const std::string& fshader, const std::string& vshader,
                              const std::string& defaultDefines)
    : m_name(name),
      m_defaultDefines(defaultDefines),
      m_fshader(fshader),
      m_vshader(vshader),
      m_savedThresholdLow(k_channelOffThreshold)
{
}

RenderSchemes::Render::~Render() = default;

// Walks every subset of the options as a bit mask and keeps those that break no rule. With no
// options there is still one subset, the empty one, which gives a plan with the default defines
// alone. No rule can reject the empty subset, so the result is empty only when there are too many
// options.
std::vector<RenderSchemes::Render::VariantPlan>
RenderSchemes::Render::EnumerateVariants(const std::vector<Option>& options, const std::map<std::string, Rule>& rules,
                                         const std::string& defaultDefines)
{
    std::vector<VariantPlan> plans;
    const size_t n = options.size();
    if (n > static_cast<size_t>(k_maxOptions))
    {
        Print(2, "%zu options are more than %d: no variants", n, k_maxOptions);
        return plans;
    }
    std::vector<VariantPlan> deferred;
    // The limit checked above keeps the shift in range: at most 2^12 = 4096 subsets.
    for (uint32_t subset = 0; subset < (1u << n); ++subset)
    {
        auto inSubset = [&](const std::string& name) {
            for (size_t i = 0; i < n; ++i)
                if ((subset & (1u << i)) && options[i].name == name)
                    return true;
            return false;
        };
        bool valid = true;
        for (size_t i = 0; i < n && valid; ++i)
        {
            if (!(subset & (1u << i)))
                continue;
            // A rule is found by the option's defines, but its activated and deactivated lists
            // hold option names. If option 0 has a rule that deactivates option 1, subset 3 (both)
            // is dropped while 0, 1 and 2 remain.
            const auto rule = rules.find(options[i].defines);
            if (rule == rules.end())
                continue;
            for (const std::string& name : rule->second.activated)
                valid = valid && inSubset(name);
            for (const std::string& name : rule->second.deactivated)
                valid = valid && !inSubset(name);
        }
        if (!valid)
            continue;
        VariantPlan plan;
        plan.defines = defaultDefines;
        // Counts down from the highest index. For n = 3 and subset 5 (bits 0 and 2) the defines
        // are the default, then "-" and those of option 2, then "-" and those of option 0; the
        // indices are {2, 0}. This text becomes part of the fragment file's name, so changing the
        // order would ask for different files.
        for (size_t i = n; i-- > 0;)
        {
            if (!(subset & (1u << i)))
                continue;
            plan.defines += "-" + options[i].defines;
            plan.options.push_back(static_cast<int>(i));
        }
        // Searches the whole text, default defines included, and matches substrings.
        const bool last = plan.defines.find("COLORRGB") != std::string::npos &&
                          plan.defines.find("ZMAP") != std::string::npos;
        (last ? deferred : plans).push_back(std::move(plan));
    }
    for (VariantPlan& plan : deferred)
        plans.push_back(std::move(plan));
    return plans;
}

std::string RenderSchemes::Render::GetFragmentFile(const std::string& defines) const
{
    // Adds no separator between stem and defines: each option brings its own "-", while default
    // defines are joined on as they stand.
    return "shaders/DVR/" + m_fshader + defines + ".fs";
}

std::string RenderSchemes::Render::GetVertexFile() const
{
    // Takes no defines, so all variants of a render mode use the same vertex file.
    return "shaders/DVR/" + m_vshader + ".vs";
}

void RenderSchemes::Render::Reload(const std::vector<Option>& globalOptions)
{
    // Drops this object's references only. Copies of the render mode made earlier keep their
    // variants and the programs those share.
    m_variants.clear();
    Print(0, "Compiling %s %s", m_vshader.c_str(), m_fshader.c_str());
    // The plans' indices refer to this joined list, so global options follow the own ones here,
    // and by the decreasing order their defines come first in the file name.
    std::vector<Option> list = m_options;
    list.insert(list.end(), globalOptions.begin(), globalOptions.end());
    const std::vector<VariantPlan> plans = EnumerateVariants(list, m_rules, m_defaultDefines);
    if (plans.empty())
        Print(2, "Render mode %s has no variants", m_name.c_str());
    for (const VariantPlan& plan : plans)
    {
        Print(0, "Variant %s", plan.defines.c_str());
        Variant variant;
        // Keyed by name: of two enabled options with the same name, the one with the lower index
        // is written last and remains.
        for (int index : plan.options)
            variant.options[list[index].name] = list[index];
        variant.program = std::make_shared<VariantProgram>(m_name, GetVertexFile(), GetFragmentFile(plan.defines));
        m_variants.push_back(std::move(variant));
    }
    // With active variant 5 and 4 variants left the index becomes 3. With none left it becomes 0,
    // which then refers to no variant, so users of the index must still check for an empty list.
    if (m_activeVariant >= static_cast<int>(m_variants.size()))
        m_activeVariant = std::max(0, static_cast<int>(m_variants.size()) - 1);
}

// Only stores the lists; the variants keep their old combinations until the next Reload.
void RenderSchemes::Render::SetOptionsAndRules(const std::vector<Option>& options,
                                               const std::map<std::string, Rule>& rules)
{
    m_options = options;
    m_rules = rules;
}

// [SECTION] RenderSchemes

RenderSchemes::RenderSchemes()
    : m_renders(GetRenderArray()),
      m_palettes(GetPalettes()),
      m_paletteRasters(GetPaletteRasters()),
      m_paletteIndices(GetPaletteIndices())
{
    // With an empty catalogue nothing is activated: the render index keeps its default of 0
    // although there is no mode behind it.
    if (!m_renders.empty())
        ActivateRender(0, false);
    // The palette frame buffer is created at its first size by AddPalette: a frame buffer of 0 by 0 pixels
    // cannot exist, and most projects never install a palette.
}

RenderSchemes::~RenderSchemes() = default;

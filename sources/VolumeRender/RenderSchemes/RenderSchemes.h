#pragma once

// Render schemes: the process-wide catalogue of volume render modes read from "shaders/RenderSchemes.xml",
// and the per-project render state (`RenderSchemes`) that copies it: the current render mode, each mode's
// active variant and parameter values, the palette and the transfer function. doc/render-schemes.md
// describes the scheme file and the variant files.
//
// Lifecycle
// - tsApplication::Init calls OpenSchemeFile once, on the thread that owns the GL context, before any project
//   exists: it fills the catalogue with every variant of every render mode (their options and file names) and
//   loads the colour maps. A variant's program is linked the first time it is used (its shader is asked for, its
//   parameters applied or its uniforms read), on the thread that owns the GL context: a picture links the few
//   variants it draws with, not all of them.
// - Each project owns one RenderSchemes; its constructor copies the catalogue and the palette tables, so a
//   project changes its own copies only. Copies of render modes share the linked programs.
// - tsApplication::Free calls Free, which releases the palette textures while the context is current.
//
// Raw and effective values: a parameter stores its raw value (what is saved, shared and edited). With
// logScale the raw value is a natural-log exponent; with unit as well it is normalised between exp(min) and
// exp(max). Shaders receive the effective value (Parameter::GetValue).
//
// Indices that callers may get wrong (render modes, variants, channels) are refused with a log line and
// change nothing; a RenderSchemes made while the catalogue is empty has no current render mode and does
// nothing.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <json/value.h>

#include "Volumes/Raster.h"
#include "VolumeRender/RenderSchemes/TransferFunction.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShader.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

class RenderServices;

namespace ProjectIO
{
class Project;
}

class TS_API RenderSchemes
{
public:
    static constexpr const char* k_transferFunctionPaletteID = "transfer";
    static constexpr const char* k_schemeFile = "shaders/RenderSchemes.xml";
    static constexpr const char* k_colorMapFolder = "TessalyColorMaps";
    static constexpr int k_colorMapCount = 16;
    // A render mode with more options (its own and the global ones) is refused: its variants are 2^n.
    static constexpr int k_maxOptions = 12;
    // Raw markers of a switched-off channel.
    static constexpr float k_channelOffBrightness = -19.0f;
    static constexpr float k_channelOffThreshold = -4.0f;
    // Folder palettes larger than this on either side are skipped; AddPalette refuses them.
    static constexpr int k_maxPaletteSide = 4096;

    class TS_API Render
    {
    public:
        struct Option
        {
            std::string name;
            std::string text;
            std::string icon;
            std::string defines;
            std::string hideif;
            std::string addDivider;
        };

        struct Rule
        {
            std::string condition;
            std::vector<std::string> activated;
            std::vector<std::string> deactivated;
        };

        // What a variant's program carries beyond its options' work, chosen when it is built: the mask preview's
        // samples (MASK_PREVIEW), the contrast's power (CONTRAST_POWER), the care at a block's faces that
        // interpolated texels need (FILTERED_VOXELS) and the ray caster's colour map (RAY_COLOR_MAP). Each set is
        // its own program: on a software rasteriser work a program carries costs at every sample even where no
        // pixel needs it, and a branch on a uniform runs both of its sides.
        enum ProgramExtra : unsigned
        {
            k_maskPreviewExtra = 1u,
            k_contrastPowerExtra = 2u,
            k_filteredVoxelsExtra = 4u,
            k_rayColorMapExtra = 8u,
            k_extraCombinations = 16u
        };
        // "MASK_PREVIEW", "CONTRAST_POWER", "FILTERED_VOXELS", "RAY_COLOR_MAP" or several of them, space-separated.
        static std::string ExtraDefines(unsigned extras);

        // A variant's programs, one per set of extras, and the files they are linked from; each linked once,
        // when first asked for.
        class TS_API VariantProgram
        {
        public:
            VariantProgram(std::string name, std::string vertexFile, std::string fragmentFile);
            // Links on the first call (needs the GL context); a program whose files are missing or do not
            // compile stays invalid (program 0) and is not tried again.
            QV::Shader& Get(unsigned extras = 0);
            bool IsLinked(unsigned extras = 0) const { return extras < k_extraCombinations && m_tried[extras]; }
            const std::string& GetFragmentFile() const { return m_fragmentFile; }
            // Deletes the linked programs (owners only, at shut-down of a catalogue).
            void Release();

        private:
            std::string m_name;
            std::string m_vertexFile;
            std::string m_fragmentFile;
            bool m_tried[k_extraCombinations] = {};
            QV::Shader m_shaders[k_extraCombinations];
        };

        struct Variant
        {
            // Exactly the options enabled in this variant.
            std::map<std::string, Option> options;
            // Shared by the copies of the render mode: each variant is linked once for every project.
            std::shared_ptr<VariantProgram> program;

            // The program with `extras`, linked now if it was not yet; null only for a variant built without files.
            QV::Shader* GetProgram(unsigned extras = 0) const { return program ? &program->Get(extras) : nullptr; }
            bool IsLinked(unsigned extras = 0) const { return program && program->IsLinked(extras); }
        };

        // Variant programs linked since the process started (each link attempt counts once).
        static int GetVariantLinkCount();

        // One variant as the enumeration plans it, before anything is compiled.
        struct VariantPlan
        {
            // The default defines, then "-" and the defines of each option in decreasing list index.
            std::string defines;
            // Indices into the option list (own options, then global ones), decreasing.
            std::vector<int> options;
        };

        template<class T> struct Parameter
        {
            std::string name;
            std::string uniform;
            T value{};
            T min{};
            T max{};
            bool logScale = false;
            bool isDouble = false;
            bool unit = false;
            bool multiChannel = false;
            // The uniform is active in the current variant's program.
            bool status = false;

            // What the shader receives.
            T GetValue() const;
            // Stores the raw value of an effective one (each component within the parameter's effective
            // range, both ends included; for a normalised parameter a fraction of it) and returns true; false,
            // with nothing stored, when a component lies outside.
            bool SetValue(const T& effective);
        };
        using FloatParameter = Parameter<float>;
        using Vect2Parameter = Parameter<glm::vec2>;
        using Vect3Parameter = Parameter<glm::vec3>;
        using Vect4Parameter = Parameter<glm::vec4>;

        Render();
        Render(const std::string& name, const std::string& fshader, const std::string& vshader,
               const std::string& defaultDefines);
        Render(const Render&) = default;
        Render(Render&&) noexcept = default;
        Render& operator=(const Render&) = default;
        Render& operator=(Render&&) noexcept = default;
        ~Render();

        // [SECTION] Variants

        // The variants of an option list in the order they are built: subsets in increasing number (option i
        // counts 2^i), those a rule forbids left out, those whose defines hold both "COLORRGB" and "ZMAP"
        // moved behind all others. Empty, with a log line, for more than k_maxOptions options.
        static std::vector<VariantPlan> EnumerateVariants(const std::vector<Option>& options,
                                                          const std::map<std::string, Rule>& rules,
                                                          const std::string& defaultDefines);
        // "shaders/DVR/" + fragment stem + defines + ".fs".
        std::string GetFragmentFile(const std::string& defines) const;
        std::string GetVertexFile() const;
        // Rebuilds the variants from the own options followed by the global ones; their programs are linked when
        // first used. The active variant index is kept, brought back into range when fewer variants remain.
        void Reload(const std::vector<Option>& globalOptions);
        void SetOptionsAndRules(const std::vector<Option>& options, const std::map<std::string, Rule>& rules);
        const std::vector<Variant>& GetVariants() const { return m_variants; }
        int GetVariantCount() const { return static_cast<int>(m_variants.size()); }

        const std::string& GetName() const { return m_name; }
        const std::string& GetFShader() const { return m_fshader; }
        const std::string& GetVShader() const { return m_vshader; }
        const std::string& GetDefaultDefines() const { return m_defaultDefines; }
        // The active variant's program for this render mode's own values (GetExtras), linked now if it was not
        // yet; null when the render mode has no variants. Apply uploads to the same program.
        QV::Shader* GetShader();
        // The active variant's program with the given extras (for a pass that sets the uniforms itself).
        QV::Shader* GetShader(unsigned extras);
        // The extras the values need: the mask preview while SetMaskPreview holds, the contrast's power while
        // UsesContrastPower, the filtered texels while SetFilteredVoxels holds, the ray caster's colour map while
        // SetRayColorMap holds.
        unsigned GetExtras() const;
        // Whether the programs carry the mask preview's samples. The drawing pass sets it from the renderer
        // before it asks for the program of a frame.
        void SetMaskPreview(bool on) { m_maskPreview = on; }
        bool GetMaskPreview() const { return m_maskPreview; }
        // Whether the blocks' texels are interpolated (the sampler on unit 0 or the textures' own filter). The
        // drawing pass sets it before it asks for the program of a block.
        void SetFilteredVoxels(bool on) { m_filteredVoxels = on; }
        // Whether the ray caster's colour map colours the samples inside its box. The drawing pass sets it before
        // it asks for the program of a block.
        void SetRayColorMap(bool on) { m_rayColorMap = on; }
        // Whether the contrast the shader would receive raises the window to a power: "Contrast" (or, with
        // COLORRGB, a channel of the vec4 "Contrast") other than 1.
        bool UsesContrastPower() const;
        int GetActiveVariant() const { return m_activeVariant; }
        void SetActiveVariant(int index);
        // Refreshes every parameter's status from the active program's uniforms.
        void ActivateVariant();
        // Makes the active program current and uploads every parameter's effective value.
        void Apply();

        // [SECTION] Options

        void EnableOption(const std::string& name, bool enable, bool applyRules = true);
        bool IsOptionEnabled(const std::string& name) const;
        // Names of the active variant's options, ascending.
        std::vector<std::string> GetEnabledOptionNames() const;
        std::vector<Option>& GetOptions() { return m_options; }
        const std::vector<Option>& GetOptions() const { return m_options; }
        const std::map<std::string, Rule>& GetRules() const { return m_rules; }

        // [SECTION] Parameters

        std::vector<FloatParameter>& GetFloatVect() { return m_floatParameters; }
        std::vector<Vect2Parameter>& GetVect2() { return m_vect2Parameters; }
        std::vector<Vect3Parameter>& GetVect3() { return m_vect3Parameters; }
        std::vector<Vect4Parameter>& GetVect4() { return m_vect4Parameters; }
        const std::vector<FloatParameter>& GetFloatVect() const { return m_floatParameters; }
        const std::vector<Vect2Parameter>& GetVect2() const { return m_vect2Parameters; }
        const std::vector<Vect3Parameter>& GetVect3() const { return m_vect3Parameters; }
        const std::vector<Vect4Parameter>& GetVect4() const { return m_vect4Parameters; }
        FloatParameter* FindFloatParameter(const std::string& name);
        Vect2Parameter* FindVect2Parameter(const std::string& name);
        Vect3Parameter* FindVect3Parameter(const std::string& name);
        Vect4Parameter* FindVect4Parameter(const std::string& name);
        void SetParametersStatusIfName(const std::string& uniform, int glType);
        void ResetParametersStatus();

        // [SECTION] Channels and thresholds

        glm::vec4 GetSliderValues() const { return m_sliderValues; }
        void SetSliderValue(int index, float value);
        void SaveSliderValue(int channel);
        bool IsChannelEnabled(int channel);
        // Switches a channel's brightness off (-19) or back to its saved value, then hands the render mode's
        // JSON form to the channel hook (sharing and histograms), when one is installed and `core` is set.
        void ToggleIntensityByChannel(int channel, bool on, RenderServices* core);
        void ToggleThresholdByChannel(int channel, bool on);
        // (low, high) effective threshold of channel c (0 to 3).
        glm::vec2 GetNativeThreshold(int channel, bool perChannel);
        // (lows, highs) of four channels, each clamped to [0, 1].
        std::pair<glm::vec4, glm::vec4> GetNativeThresholds(int channelCount);

        // [SECTION] Text forms

        // Uniform name to raw value text, "%.5f" per component without the locale.
        std::map<std::string, std::string> ToMap() const;
        // Uniform name to raw value text in default stream formatting (precision 6).
        Json::Value Serialize() const;
        void Deserialize(const Json::Value& sliders);
        // A stored or shared value text applied to every parameter of that uniform whose component count is
        // the text's word count. False (and nothing changed) when no parameter took it: a word that is not a
        // number, or no parameter of that uniform and count.
        bool SetUniformText(const std::string& uniform, const std::string& text);

        // Only for building render modes from a scheme file.
        void SetDefaultDefines(const std::string& defines) { m_defaultDefines = defines; }
        void SetRule(const Rule& rule) { m_rules[rule.condition] = rule; }

    private:
        // The brightness parameter value of a channel: float "Brightness  Ch. 4" for channel 3, vec3
        // "Brightness" component for channels 0 to 2 with "COLORRGB" or channel > 0, else float "Brightness".
        float* ChannelBrightness(int channel);

        std::vector<Variant> m_variants;
        int m_activeVariant = 0;
        bool m_maskPreview = false;
        bool m_filteredVoxels = false;
        bool m_rayColorMap = false;
        std::string m_name;
        std::string m_defaultDefines;
        std::vector<Option> m_options;
        std::map<std::string, Rule> m_rules;
        std::string m_fshader;
        std::string m_vshader;
        std::vector<FloatParameter> m_floatParameters;
        std::vector<Vect2Parameter> m_vect2Parameters;
        std::vector<Vect3Parameter> m_vect3Parameters;
        std::vector<Vect4Parameter> m_vect4Parameters;
        glm::vec4 m_sliderValues{0.0f};
        glm::vec4 m_savedThresholdHigh{0.0f};
        glm::vec4 m_savedThresholdLow{0.0f};
    };

    // Called by ToggleIntensityByChannel with the core and the render mode's JSON text; the layer that owns
    // projects and sharing installs it (shares the values, recomputes histogram and colocalisation).
    using ChannelToggleHook = std::function<void(RenderServices* core, const std::string& uniformsJson)>;
    static void SetChannelToggleHook(ChannelToggleHook hook);
    static const ChannelToggleHook& GetChannelToggleHook();

    // [SECTION] The catalogue

    // Reads the scheme file (through the data archive), appends its render modes to the catalogue, rebuilds
    // the variants of every render mode with the file's global options and loads the colour maps.
    static void OpenSchemeFile(const char* path);
    // The grammar alone: the render modes and global options of a scheme document, without variants. False
    // (logged) when the document has no root element.
    static bool ReadSchemeText(const std::string& text, std::vector<Render>& renders,
                               std::vector<Render::Option>& globalOptions);
    static void Free();
    static std::vector<Render>& GetRenderArray();
    static std::map<std::string, QV::TexturePtr>& GetPalettes();
    static std::map<int, std::string>& GetPaletteIndices();
    static std::map<std::string, Raster>& GetPaletteRasters();
    // Loads the 16 built-in colour maps and the folder palettes into the process-wide tables.
    static void LoadColorMaps();
    // One folder palette file into the process-wide tables; false when it is skipped.
    static bool LoadFolderPalette(const std::string& path);

    RenderSchemes();
    RenderSchemes(const RenderSchemes&) = default;
    RenderSchemes& operator=(const RenderSchemes&) = default;
    ~RenderSchemes();

    // [SECTION] Render modes

    void ActivateRender(int index, bool keepState);
    void IncreaseCurrentRender();
    void DecreaseCurrentRender();
    void SetCurrentRenderID(int index);
    int GetCurrentRenderID() const { return m_currentRenderID; }
    // Null when there are no render modes (or the index is out of range).
    Render* GetCurrentRender();
    Render* GetRender(int index);
    int GetRenderCount() const { return static_cast<int>(m_renders.size()); }
    // The fourth render mode; null with fewer.
    Render* GetSliceRender();
    void ApplyCurrentRender();

    // [SECTION] Palettes

    std::string GetCurrentPaletteID() const { return m_currentPaletteID; }
    int GetCurrentPaletteIDint() const;
    bool HasPalette(const std::string& id) const;
    QV::TexturePtr GetCurrentPalette();
    void SetCurrentPalette(int number);
    void SetCurrentPalette(const std::string& id);
    void NextPalette();
    void PreviousePalette();
    // Installs a palette given as an RGB8 or RGBA8 raster of at most k_maxPaletteSide on a side, under a
    // 64-hex-digit id; false (logged, nothing changed) otherwise.
    bool AddPalette(const std::string& id, const Raster& raster);
    void ApplyCurrentPalette();
    Raster GetRaster() const { return m_paletteRaster; }
    TransferFunction* GetTransferFunction() { return &m_transferFunction; }
    const std::map<std::string, QV::TexturePtr>& GetProjectPalettes() const { return m_palettes; }

    // [SECTION] Per-project settings

    void SaveShaderSettings(const ProjectIO::Project& project, int preset);
    // Without any stored render settings (a project never drawn before), the first picture shows the data: every
    // render mode's window is the first picture's window (AutoWindow::FirstPictureWindows) of the root block's
    // values, per channel with several channels, and its opacity makes a thin volume show (FirstPictureLookOf).
    void LoadShaderSettings(const ProjectIO::Project& project, int preset);
    void ApplyDataWindow(const ProjectIO::Project& project);
    // The power (the render modes' "Contrast") of the first picture of a channel whose typical structure (the
    // median voxel above the floor) lies at `typicalLevel` of its window: what lifts it to
    // k_firstPictureTypicalLevel, but no lower than k_firstPictureLeastContrast; 1 for a structure already that
    // bright. The window's top stays where the brightest voxels are (nothing saturates): beside one bright object a
    // structure at 7 % of its level shows at a quarter of the range.
    static float FirstPictureContrast(float typicalLevel);
    static constexpr float k_firstPictureTypicalLevel = 1.0f / 3.0f;
    static constexpr float k_firstPictureLeastContrast = 0.5f;
    // How a project is shown the first time, by its shape. Opacity: a voxel at the window's top seen straight
    // across the volume's thinnest side reaches at least this optical depth (95 % covered), where the render
    // modes' own opacity of 1 would leave a few planes nearly transparent (the shaders count optical length in
    // finest voxels over k_densityLength); kept within the parameter's range. A single plane is an image:
    // render mode 0 shows its brightest voxel along each ray, the plane's pixels themselves. ApplyDataWindow
    // raises the opacity for the data (StructureOpacity), so that the emission and absorption of the first
    // picture shows its structures about as bright as their windowed values (not darker than a linear picture).
    struct FirstPictureLook
    {
        float opacity = 1.0f;
        bool image = false;
        // The thinnest side in finest voxels.
        float thickness = 0.0f;
    };
    // The opacity at which a structure at `typicalLevel` of the window, as thick as its share (`structureShare`)
    // of the volume's `thickness` (finest voxels: what a ray across the volume meets on average), reaches the
    // first picture's optical depth; 0 for no structure. At most k_firstPictureMaxOpacity: beyond it the voxels at
    // a bright structure's edge, which interpolation makes dimmer than its inside, absorb what the inside would
    // show, and its surface speckles with the rays' jitter.
    static float StructureOpacity(float typicalLevel, float structureShare, float thickness);
    static constexpr float k_firstPictureMaxOpacity = 8.0f;
    static constexpr float k_firstPictureOpticalDepth = 3.0f;
    static constexpr float k_densityLength = 32.0f;
    static FirstPictureLook FirstPictureLookOf(const ProjectIO::Project& project);
    bool ShouldSaveV2Preset(const ProjectIO::Project& project);
    Json::Value Serialize();
    // Takes an object, or a string holding JSON text; text that does not parse is refused with a log line.
    void Deserialize(const Json::Value& value);

private:
    // Reads the current palette's texture back into m_paletteRaster.
    void RefreshPaletteRaster();

    int m_currentRenderID = 0;
    std::string m_currentPaletteID;
    Raster m_paletteRaster;
    std::string m_addedPaletteID;
    std::vector<Render> m_renders;
    std::map<std::string, QV::TexturePtr> m_palettes;
    std::map<std::string, Raster> m_paletteRasters;
    std::map<int, std::string> m_paletteIndices;
    TransferFunction m_transferFunction;
    QV::FBO m_paletteFBO;
};

// The process-wide palette map (a free function for the front end's binding).
TS_API std::map<std::string, QV::TexturePtr>& GetPalettes();

// [SECTION] Template bodies

namespace RenderSchemesDetail
{
inline float Effective(float value, float min, float max, bool logScale, bool unit)
{
    if (!logScale)
        return value;
    if (!unit)
        return std::exp(value);
    const float low = std::exp(min);
    const float high = std::exp(max);
    // A range of zero width has no normalised form; the low end stands for it.
    const float normalised = high > low ? (std::exp(value) - low) / (high - low) : 0.0f;
    return std::min(normalised, high);
}

// The raw value of an effective one, or false when it lies outside the range. The ends are taken within float
// rounding: the effective top of a normalised range computes to the top itself only up to an ulp.
inline bool Stored(float effective, float min, float max, bool logScale, bool unit, float& stored)
{
    float low = min;
    float high = max;
    float x = effective;
    if (logScale)
    {
        low = std::exp(min);
        high = std::exp(max);
        if (unit)
            x = (high - low) * x + low;
    }
    const float slack = 1e-6f * std::max({1.0f, std::fabs(low), std::fabs(high)});
    if (!(x >= low - slack && x <= high + slack))
        return false;
    x = std::clamp(x, low, high);
    stored = logScale ? std::log(x) : x;
    return true;
}
} // namespace RenderSchemesDetail

template<class T> bool RenderSchemes::Render::Parameter<T>::SetValue(const T& effective)
{
    if constexpr (std::is_same_v<T, float>)
    {
        float stored = 0.0f;
        if (!RenderSchemesDetail::Stored(effective, min, max, logScale, unit, stored))
            return false;
        value = stored;
    }
    else
    {
        T stored;
        for (int c = 0; c < T::length(); ++c)
            if (!RenderSchemesDetail::Stored(effective[c], min[c], max[c], logScale, unit, stored[c]))
                return false;
        value = stored;
    }
    return true;
}

template<class T> T RenderSchemes::Render::Parameter<T>::GetValue() const
{
    if constexpr (std::is_same_v<T, float>)
        return RenderSchemesDetail::Effective(value, min, max, logScale, unit);
    else
    {
        T result;
        for (int c = 0; c < T::length(); ++c)
            result[c] = RenderSchemesDetail::Effective(value[c], min[c], max[c], logScale, unit);
        return result;
    }
}

// The per-project render settings: the store form (keys of one preset in the project's current experiment)
// and the JSON form exchanged with the front end and other users.
//
// Store keys of preset p (p written in decimal after the first word, nothing for preset 0):
//   "activeRenderer<p>_v2" or "activeRenderer<p>"  string: the current render mode
//   "paletteHash<p>"                               string: the current palette id
//   "palette<p>"                                   int: legacy built-in colour-map number, -2 transfer (read only)
//   "transferFunctionColors<p>"                    int32 count, then position, red, green, blue floats
//   "transferFunctionOpacity<p>"                   int32 count, then position, opacity floats
//   "renders<p>::<mode>::enabledOptions"           string: option names, each followed by one space
//   "renders<p>::<mode>::<uniform>"                string: raw value, components separated by one space
//
// Stored data never stops an opening: a record too short for its type counts as absent and a value that
// does not fit its parameter leaves the parameter as it was, each with a log line.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <cstring>
#include <locale>
#include <sstream>

#include <json/json.h>

#include "VolumeRender/Octree/AutoWindow.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Project.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace
{
// Stands in the same place of a key as a uniform name, so LoadShaderSettings compares the last
// part of each key with it to tell the option list from a parameter value.
constexpr const char* k_enabledOptions = "enabledOptions";

// Zero and negative presets both give empty text, so they share the unnumbered keys; preset 3
// gives "palette3".
std::string PresetText(int preset)
{
    return preset >= 1 ? std::to_string(preset) : std::string();
}

// These two are left out when a mode's option list is saved and skipped when one is read, so a
// preset cannot switch them on. The JSON form does not apply this filter.
bool IsGlobalOption(const std::string& name)
{
    return name == "ROI" || name == "CUT_PLANE";
}

// Runs of white space give no empty words, so the space that ends a stored option list adds
// nothing: "A  B " gives "A" and "B". Empty or blank text gives an empty list.
std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text)
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is emptied before the next word
            // is gathered.
            word.clear();
        }
        else
            word += c;
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// A whole word as a finite float, without the locale.
bool ParseWord(const std::string& word, float& value)
{
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    // std::from_chars takes a leading minus but not a plus, so a plus is stepped over first.
    if (begin != end && *begin == '+')
        ++begin;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    // All three tests are needed: the error code catches text that is no number or does not fit a
    // float, the end pointer catches leftovers as in "1.5x", and isfinite catches "inf" and "nan",
    // which from_chars accepts.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Default stream formatting (general, precision 6) in the classic locale.
std::string StreamText(const float* values, int count)
{
    std::ostringstream stream;
    // Under a global locale with a decimal comma the stream would write "0,5", which ParseWord
    // refuses because from_chars stops at the comma.
    stream.imbue(std::locale::classic());
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            stream << ' ';
        // Six significant digits are kept, so 0.1234567 is written as 0.123457 and reads back
        // slightly changed.
        stream << values[i];
    }
    return stream.str();
}

// Sets each parameter of the list that has this uniform name and returns how many were set, 0
// meaning that the list does not know the name. `numbers` must hold at least as many values as the
// parameter has components; SetUniformText ensures this by choosing the list from the word count.
// Values are not limited to the parameter's min and max here.
template<class Parameter> int SetComponents(std::vector<Parameter>& list, const std::string& uniform,
                                            const std::vector<float>& numbers)
{
    int count = 0;
    for (Parameter& parameter : list)
    {
        if (parameter.uniform != uniform)
            continue;
        // The choice is made at compile time because a plain float has neither length() nor an
        // index operator, so the loop below would not compile for it.
        if constexpr (std::is_same_v<decltype(parameter.value), float>)
            parameter.value = numbers[0];
        else
            for (int c = 0; c < parameter.value.length(); ++c)
                parameter.value[c] = numbers[c];
        ++count;
    }
    return count;
}

// Lets SetUniformText tell a known uniform given the wrong number of components, which is logged,
// from an unknown name, which is passed over quietly.
template<class Parameter> bool HasUniform(const std::vector<Parameter>& list, const std::string& uniform)
{
    for (const Parameter& parameter : list)
        if (parameter.uniform == uniform)
            return true;
    return false;
}

// The index of the render mode of that name; 0 (the first mode) when there is none.
int RenderIndex(const std::vector<RenderSchemes::Render>& renders, const std::string& name)
{
    for (size_t i = 0; i < renders.size(); ++i)
        if (renders[i].GetName() == name)
            return static_cast<int>(i);
    return 0;
}

// The result stays empty when MakeExperimentKey sets no key. Callers must test for that before
// they touch the store, as the readers and writers below do.
std::string FullKey(const ProjectIO::DBAccessor& db, const std::string& name)
{
    std::string key;
    db.MakeExperimentKey(name, key);
    return key;
}

// Writes under the full key of `name`; nothing when that key would be too long (the store logs it), so that no
// value ever lands under an empty key.
void StoreString(ProjectIO::DBAccessor& db, const std::string& name, const std::string& text)
{
    const std::string key = FullKey(db, name);
    if (!key.empty())
        db.PutString(key, text);
}

// Follows the same empty-key rule as StoreString.
template<class T> void StoreAnchors(ProjectIO::DBAccessor& db, const std::string& name, const std::vector<T>& anchors)
{
    const std::string key = FullKey(db, name);
    if (!key.empty())
        db.PutSerialised(key, anchors);
}

// A stored string; a record too short for one reads as absent.
std::string ReadString(const ProjectIO::DBAccessor& db, const std::string& key, const std::string& defaultValue)
{
    if (key.empty())
        return defaultValue;
    try
    {
        return db.GetString(key, defaultValue);
    }
    catch (const std::exception& error)
    {
        Print(1, "Render settings: %s ignored (%s)", key.c_str(), error.what());
        return defaultValue;
    }
}

// T cannot be deduced from the arguments, so the caller names it. A missing or unreadable record
// gives an empty list, which TransferFunction accepts.
template<class T> std::vector<T> ReadAnchors(const ProjectIO::DBAccessor& db, const std::string& key)
{
    if (key.empty())
        return {};
    try
    {
        return db.GetVector<T>(key, {});
    }
    catch (const std::exception& error)
    {
        Print(1, "Render settings: %s ignored (%s)", key.c_str(), error.what());
        return {};
    }
}
} // namespace

// [SECTION] Render mode text forms

bool RenderSchemes::Render::SetUniformText(const std::string& uniform, const std::string& text)
{
    // Every word is parsed before a parameter is touched, so a text such as "0.5 x" is refused
    // whole and leaves no half-written vector.
    const std::vector<std::string> words = SplitWords(text);
    std::vector<float> numbers(words.size());
    for (size_t i = 0; i < words.size(); ++i)
    {
        if (!ParseWord(words[i], numbers[i]))
        {
            Print(1, "Render %s: value \"%s\" of %s is not a number; the parameter is kept", m_name.c_str(),
                  text.c_str(), uniform.c_str());
            return false;
        }
    }
    int set = 0;
    // The word count alone picks the parameter type: "0.2 0.8" can only reach a two-component
    // parameter, even if a float has the same uniform name. Empty text and more than four words
    // fall to the default and set nothing.
    switch (words.size())
    {
    case 1:
        set = SetComponents(m_floatParameters, uniform, numbers);
        break;
    case 2:
        set = SetComponents(m_vect2Parameters, uniform, numbers);
        break;
    case 3:
        set = SetComponents(m_vect3Parameters, uniform, numbers);
        break;
    case 4:
        set = SetComponents(m_vect4Parameters, uniform, numbers);
        break;
    default:
        break;
    }
    // Reached with 0 for two reasons, and only a uniform that exists in one of the lists is worth
    // a log line. An unknown uniform, for example one stored for a parameter this mode does not
    // have, just returns false.
    if (set == 0 && (HasUniform(m_floatParameters, uniform) || HasUniform(m_vect2Parameters, uniform) ||
                     HasUniform(m_vect3Parameters, uniform) || HasUniform(m_vect4Parameters, uniform)))
        Print(1, "Render %s: value \"%s\" of %s has %zu numbers, which fits no parameter; the parameter is kept",
              m_name.c_str(), text.c_str(), uniform.c_str(), words.size());
    return set > 0;
}

// Merges the four typed lists into one object keyed by uniform, with each value as the text that
// SetUniformText reads back. The type is not written; the number of words carries it. If two lists
// shared a uniform name, the later list would replace the earlier entry.
Json::Value RenderSchemes::Render::Serialize() const
{
    Json::Value sliders(Json::objectValue);
    for (const FloatParameter& p : m_floatParameters)
        sliders[p.uniform] = StreamText(&p.value, 1);
    // glm keeps the components of a vector next to each other, so the address of the first one
    // serves as an array of two.
    for (const Vect2Parameter& p : m_vect2Parameters)
        sliders[p.uniform] = StreamText(&p.value[0], 2);
    for (const Vect3Parameter& p : m_vect3Parameters)
        sliders[p.uniform] = StreamText(&p.value[0], 3);
    for (const Vect4Parameter& p : m_vect4Parameters)
        sliders[p.uniform] = StreamText(&p.value[0], 4);
    return sliders;
}

// Changes just the uniforms named in the object, and the others keep their values. Members that
// are not strings are skipped, so a bare number 0.5 has no effect while "0.5" does. A missing
// "Sliders" member arrives as null and is turned away by the object test.
void RenderSchemes::Render::Deserialize(const Json::Value& sliders)
{
    if (!sliders.isObject())
        return;
    for (auto it = sliders.begin(); it != sliders.end(); ++it)
        if (it->isString())
            SetUniformText(it.name(), it->asString());
}

// [SECTION] Store form

bool RenderSchemes::ShouldSaveV2Preset(const ProjectIO::Project& project)
{
    // Decides which name the active mode is saved under. An experiment with no such key yet, or
    // one whose keys cannot be read, gets the "_v2" form.
    const ProjectIO::DBAccessor db = project.GetDBAccessor();
    std::vector<std::pair<std::string, std::string>> keys;
    const std::string prefix = FullKey(db, "activeRenderer");
    if (prefix.empty())
        return true;
    try
    {
        db.GetStringsWithPrefix(prefix, keys);
    }
    catch (const std::exception& error)
    {
        Print(1, "Render settings: %s... unreadable (%s)", prefix.c_str(), error.what());
        return true;
    }
    // One key decides for all presets, since the prefix carries no preset number: if the first key
    // found is "activeRenderer1", presets saved later use the name without the suffix as well.
    return keys.empty() || keys.front().first.find("_v2") != std::string::npos;
}

// Saves the state of all modes, not just the current one, so switching modes after a load finds
// their values too. Keys are written one by one and none is removed, so a value stored for a
// uniform that no longer exists stays in the store.
void RenderSchemes::SaveShaderSettings(const ProjectIO::Project& project, int preset)
{
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string p = PresetText(preset);
    const Render* current = GetCurrentRender();
    // Without a current mode an empty name is stored, which LoadShaderSettings treats like a
    // missing one.
    const std::string active = current ? current->GetName() : std::string();
    // ShouldSaveV2Preset runs before the new value is put, so it judges what the experiment
    // already held and not the key being written.
    StoreString(db, ShouldSaveV2Preset(project) ? "activeRenderer" + p + "_v2" : "activeRenderer" + p, active);
    StoreString(db, "paletteHash" + p, m_currentPaletteID);
    StoreAnchors(db, "transferFunctionColors" + p, m_transferFunction.GetColorAnchors());
    StoreAnchors(db, "transferFunctionOpacity" + p, m_transferFunction.GetOpacityAnchors());
    for (const Render& render : m_renders)
    {
        // For preset 2 and a mode named M this gives "renders2::M::". The closing colons matter
        // when loading by prefix: without them the keys of a mode named M2 would also match M.
        const std::string prefix = "renders" + p + "::" + render.GetName() + "::";
        std::string options;
        // The names are joined by spaces and split again by SplitWords, so an option name must not
        // contain white space.
        for (const std::string& name : render.GetEnabledOptionNames())
            if (!IsGlobalOption(name))
                options += name + " ";
        StoreString(db, prefix + k_enabledOptions, options);
        for (const auto& [uniform, text] : render.ToMap())
            StoreString(db, prefix + uniform, text);
    }
}

// Reads in order of precedence: the legacy palette number, then the palette id that overrides it,
// the anchors, the values of each mode, and last the active mode. Palette and parameters without a
// usable record keep what they had before the call; the transfer function is replaced in any case.
void RenderSchemes::LoadShaderSettings(const ProjectIO::Project& project, int preset)
{
    const ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string p = PresetText(preset);

    std::string legacy;
    const std::string legacyKey = FullKey(db, "palette" + p);
    // The record is read as raw bytes, so its length is checked before four of them are copied. A
    // shorter one is ignored.
    if (!legacyKey.empty() && db.Get(legacyKey, legacy) && legacy.size() >= 4)
    {
        int32_t number = 0;
        // Copied rather than read through a cast pointer, because the string's bytes need not be
        // aligned for an int32_t.
        std::memcpy(&number, legacy.data(), 4);
        // Numbers from 0 up are looked up among the built-in maps and -2 selects the transfer
        // function. Other negative numbers, such as -1, change nothing.
        if (number >= 0)
        {
            const auto index = m_paletteIndices.find(number);
            if (index != m_paletteIndices.end())
            {
                m_currentPaletteID = index->second;
                RefreshPaletteRaster();
            }
            else
                Print(1, "Render settings: legacy colour map %d does not exist", number);
        }
        else if (number == -2)
            m_currentPaletteID = k_transferFunctionPaletteID;
    }

    // Read after the legacy number so that the id wins when a project holds both.
    const std::string hash = ReadString(db, FullKey(db, "paletteHash" + p), "");
    // This palette takes its colours from the anchors read just below, so no palette raster is
    // refreshed for it.
    if (hash == k_transferFunctionPaletteID)
        m_currentPaletteID = hash;
    else if (!hash.empty())
    {
        m_currentPaletteID = hash;
        RefreshPaletteRaster();
    }

    // With neither record present the new function has no anchors, and its table comes out fully
    // opaque white.
    m_transferFunction = TransferFunction(ReadAnchors<ColorAnchor>(db, FullKey(db, "transferFunctionColors" + p)),
                                          ReadAnchors<OpacityAnchor>(db, FullKey(db, "transferFunctionOpacity" + p)));

    // Becomes true once a mode has any non-empty record. Together with the active mode's name it
    // decides below whether the project counts as never set up.
    bool stored = false;
    for (Render& render : m_renders)
    {
        const std::string prefix = FullKey(db, "renders" + p + "::" + render.GetName() + "::");
        if (prefix.empty())
            continue;
        for (ProjectIO::DBAccessor::PrefixIterator it(db, prefix); it.Valid(); it.Next())
        {
            if (it.IsValueEmpty())
                continue;
            // Set before decoding, so a record that turns out unreadable still counts as settings
            // and the data window does not overwrite what was loaded beside it.
            stored = true;
            const std::string key = it.GetKey();
            std::string text;
            try
            {
                ProjectIO::DBAccessor::Decode(it.GetValueBytes(), text);
            }
            catch (const std::exception& error)
            {
                Print(1, "Render settings: %s ignored (%s)", key.c_str(), error.what());
                continue;
            }
            // The key "renders::M::Window" gives "Window". A uniform name must therefore contain
            // no colon, or its front part would be lost here.
            const std::string last = key.substr(key.rfind(':') + 1);
            if (last == k_enabledOptions)
            {
                // The stored list names just the options that are on, so all are switched off
                // first. Otherwise an option that was on before the load would stay on although
                // the list omits it.
                for (const Render::Option& option : render.GetOptions())
                    render.EnableOption(option.name, false, true);
                for (const std::string& name : SplitWords(text))
                    if (!IsGlobalOption(name))
                        render.EnableOption(name, true, true);
            }
            else
                render.SetUniformText(last, text);
        }
    }

    // The "_v2" name is tried first and the plain one serves as fallback, which covers both forms
    // SaveShaderSettings can write. An unknown name ends up at the first mode through RenderIndex.
    std::string active = ReadString(db, FullKey(db, "activeRenderer" + p + "_v2"), "");
    if (active.empty())
        active = ReadString(db, FullKey(db, "activeRenderer" + p), "");
    // Activation comes after the values are read, and `true` keeps those values instead of
    // carrying over the ones of the previous mode.
    ActivateRender(RenderIndex(m_renders, active), true);
    // A project that was never given render settings shows its data's range at first.
    if (!stored && active.empty())
        ApplyDataWindow(project);
}

// Derives window, contrast and opacity for a first picture from a single block of the data and
// writes them into all modes that have such parameters. When the block is not valid or yields no
// levels, it returns with the parameters unchanged. The block is fetched synchronously, so the
// caller waits for it.
void RenderSchemes::ApplyDataWindow(const ProjectIO::Project& project)
{
    const Raster root = project.GetBlockSynchronous(0, 0, MemoryReservation(), true);
    if (!root.Valid())
        return;
    // Float voxels are windowed in the normalised values the volume textures hold.
    const AutoWindow::ValueMap map = AutoWindow::FloatValueMap(root).value_or(AutoWindow::ValueMap{});
    const std::vector<std::optional<AutoWindow::FirstPictureChannel>> levels = AutoWindow::FirstPictureLevels(root, map);
    if (levels.empty())
        return;
    std::vector<std::optional<glm::vec2>> windows;
    // A channel without levels keeps an empty slot, so the index here still equals the channel
    // number when the windows are handed out below.
    for (const std::optional<AutoWindow::FirstPictureChannel>& channel : levels)
        windows.push_back(channel ? std::optional<glm::vec2>(channel->window) : std::nullopt);
    // Turns a window given as fractions of the byte range into parameter values: 0.2 to 0.8
    // becomes bins 51 and 204, each then converted by BinToParameter. A channel without a window
    // gets k_noData at both ends.
    auto parameters = [](const std::optional<glm::vec2>& window) {
        if (!window)
            return glm::vec2(AutoWindow::k_noData);
        return glm::vec2(AutoWindow::BinToParameter(255.0f * window->x),
                         AutoWindow::BinToParameter(255.0f * window->y));
    };
    const FirstPictureLook look = FirstPictureLookOf(project);
    // Per channel: the power that lifts its typical structure (an image is shown as it is), and the opacity at
    // which that structure, so lifted, is covered.
    std::vector<float> contrasts;
    // All channels share one opacity, so it starts at the value for the volume's thickness and is
    // raised to the largest any channel asks for.
    float opacityWanted = look.opacity;
    for (const std::optional<AutoWindow::FirstPictureChannel>& channel : levels)
    {
        const float contrast = channel && !look.image ? FirstPictureContrast(channel->typicalLevel) : 1.0f;
        contrasts.push_back(contrast);
        // The level is taken after the contrast has lifted it: a typical level of 0.25 with a
        // contrast of 0.5 counts as 0.5, and so needs less opacity than the raw level would.
        if (channel)
            opacityWanted = std::max(opacityWanted, StructureOpacity(std::pow(channel->typicalLevel, contrast),
                                                                     channel->structureShare, look.thickness));
    }
    for (Render& render : m_renders)
    {
        // The parameter holds the natural logarithm of the opacity: a wanted 1 is stored as 0 and
        // a wanted 10 as about 2.303, before both are held to the slider's range.
        if (Render::FloatParameter* opacity = render.FindFloatParameter("Opacity"))
            opacity->value = std::clamp(std::log(opacityWanted), opacity->min, opacity->max);
        // A single channel uses the shared window and a scalar "Contrast". With several channels
        // "Contrast" is looked up as a four-component parameter instead, so each lookup finds
        // nothing in a mode of the other kind.
        if (windows.size() == 1)
        {
            if (Render::Vect2Parameter* window = render.FindVect2Parameter("Window"))
                window->value = parameters(windows[0]);
            if (Render::FloatParameter* contrast = render.FindFloatParameter("Contrast"))
                contrast->value = std::clamp(contrasts[0], contrast->min, contrast->max);
            continue;
        }
        // A parameter has four components, so channels from the fifth on get neither a contrast
        // nor a window of their own.
        if (Render::Vect4Parameter* channelContrasts = render.FindVect4Parameter("Contrast"))
            for (size_t c = 0; c < contrasts.size() && c < 4; ++c)
                channelContrasts->value[int(c)] =
                    std::clamp(contrasts[c], channelContrasts->min[int(c)], channelContrasts->max[int(c)]);
        // Several channels: each its own window, the shared one open.
        if (Render::Vect2Parameter* window = render.FindVect2Parameter("Window"))
            window->value = glm::vec2(-4.0f, 0.0f);
        Render::Vect4Parameter* lows = render.FindVect4Parameter("RGBA Window Low");
        Render::Vect4Parameter* highs = render.FindVect4Parameter("RGBA Window High");
        for (size_t c = 0; c < windows.size() && c < 4; ++c)
        {
            const glm::vec2 window = parameters(windows[c]);
            if (lows)
                lows->value[int(c)] = window.x;
            if (highs)
                highs->value[int(c)] = window.y;
        }
    }
    // One plane is an image: shown as it is, each pixel its windowed value.
    if (look.image && !m_renders.empty())
    {
        // Only the first mode is changed, the one LoadShaderSettings has just activated when it
        // calls this for want of a stored name. The option is looked for first, so a mode without
        // it is left alone.
        const std::vector<Render::Option>& options = m_renders[0].GetOptions();
        if (std::any_of(options.begin(), options.end(),
                        [](const Render::Option& o) { return o.name == "MAXPROJECTION"; }))
            m_renders[0].EnableOption("MAXPROJECTION", true, false);
    }
}

RenderSchemes::FirstPictureLook RenderSchemes::FirstPictureLookOf(const ProjectIO::Project& project)
{
    glm::vec3 size(project.GetUnpaddedImageDimensions());
    // One side of zero or less makes the unpadded size unusable, so all three sides are then taken
    // from the project dimensions.
    if (glm::any(glm::lessThanEqual(size, glm::vec3(0.0f))))
        size = glm::vec3(project.GetProjectDimensionsInUnitVoxels());
    const glm::vec3 voxel = project.GetVoxelSize();
    const float finest = std::min({voxel.x, voxel.y, voxel.z});
    // The thinnest side in finest voxels: the optical length of a ray straight across it.
    float thickness = std::min({size.x, size.y, size.z});
    // With valid voxel sizes the physical sides are compared: 512 x 512 x 100 voxels of 0.5 x 0.5
    // x 2 measure 256, 256 and 200, so the thickness is 200 / 0.5 = 400 finest voxels. Otherwise
    // the plain voxel count above stands.
    if (finest > 0.0f && glm::all(glm::greaterThan(voxel, glm::vec3(0.0f))))
        thickness = std::min({size.x * voxel.x, size.y * voxel.y, size.z * voxel.z}) / finest;
    FirstPictureLook look;
    look.thickness = thickness;
    // Judged by the voxel count and not by thickness, so a single plane of very deep voxels is
    // still an image.
    look.image = std::min({size.x, size.y, size.z}) <= 1.0f;
    // The test avoids a division by zero and leaves the default opacity. Above the floor of 1,
    // half the thickness gives twice the opacity.
    if (thickness > 0.0f)
        look.opacity = std::max(1.0f, k_firstPictureOpticalDepth * k_densityLength / thickness);
    return look;
}

// Solves typicalLevel ^ p = target for p, which gives log(target) / log(typicalLevel). If the
// target were 0.5, a level of 0.25 would give p = 0.5. The lower clamp keeps very dark data from
// being lifted without limit.
float RenderSchemes::FirstPictureContrast(float typicalLevel)
{
    // The negated test also catches NaN. Levels already at the target or above are left at 1,
    // since the power is meant to brighten and not to darken.
    if (!(typicalLevel > 0.0f) || typicalLevel >= k_firstPictureTypicalLevel)
        return 1.0f;
    return std::clamp(std::log(k_firstPictureTypicalLevel) / std::log(typicalLevel), k_firstPictureLeastContrast, 1.0f);
}

// The path is the amount of structure a ray crosses: level 0.5, share 0.1 and thickness 200 give
// 10. The opacity falls as the path grows and is capped for very short paths. An empty path
// returns 0, which the maximum taken in ApplyDataWindow ignores.
float RenderSchemes::StructureOpacity(float typicalLevel, float structureShare, float thickness)
{
    const float path = typicalLevel * structureShare * thickness;
    return path > 0.0f ? std::min(k_firstPictureOpticalDepth * k_densityLength / path, k_firstPictureMaxOpacity) : 0.0f;
}

// [SECTION] JSON form

Json::Value RenderSchemes::Serialize()
{
    // The palette is given by id alone, so the anchors of the transfer function are not part of
    // this form. Option names are listed unfiltered, global ones included.
    Json::Value value(Json::objectValue);
    const Render* current = GetCurrentRender();
    value["ActiveRenderer"] = current ? current->GetName() : std::string();
    Json::Value renders(Json::objectValue);
    for (const Render& render : m_renders)
    {
        Json::Value entry(Json::objectValue);
        Json::Value options(Json::arrayValue);
        for (const std::string& name : render.GetEnabledOptionNames())
            options.append(name);
        entry["EnabledOptions"] = options;
        entry["Sliders"] = render.Serialize();
        renders[render.GetName()] = entry;
    }
    value["Renders"] = renders;
    value["Palette"] = m_currentPaletteID;
    return value;
}

// Accepts either an object or a string holding the JSON text of one. Anything else is logged and
// refused before a setting changes.
void RenderSchemes::Deserialize(const Json::Value& input)
{
    // A working copy is needed twice over: parsing replaces it, and looking up a missing member of
    // a non-const Json::Value inserts a null one.
    Json::Value value = input;
    if (input.isString())
    {
        const std::string text = input.asString();
        std::string error;
        if (!QV::ParseJson(text, value, &error))
        {
            Print(1, "Render settings refused: the JSON text does not parse (%s)", error.c_str());
            return;
        }
    }
    if (!value.isObject())
    {
        Print(1, "Render settings refused: not a JSON object");
        return;
    }

    // A missing or null palette keeps the current one, whereas an empty string clears the id.
    const Json::Value& palette = value["Palette"];
    if (!palette.isNull())
    {
        std::string id;
        if (palette.isString())
            id = palette.asString();
        // isIntegral() also holds for whole numbers beyond the signed 64-bit range, which asLargestInt()
        // refuses by throwing: each range is read as what it is.
        else if (palette.isInt64())
            id = std::to_string(palette.asInt64());
        else if (palette.isUInt64())
            id = std::to_string(palette.asUInt64());
        if (id == k_transferFunctionPaletteID)
        {
            m_currentPaletteID = id;
            // This makes OpenGL calls, so settings that select the transfer function must be
            // applied on a thread with a current context.
            m_transferFunction.Apply();
        }
        else if (!id.empty() && id.size() < 32)
        {
            // Text under 32 characters is taken as a built-in map number and must be a number to
            // its last character: "12" is looked up, "12a" is refused because parsing stops at the
            // "a". The -1 gives the lookup a defined value when parsing fails.
            int number = -1;
            const std::from_chars_result result = std::from_chars(id.data(), id.data() + id.size(), number);
            const auto index = m_paletteIndices.find(number);
            if (result.ec == std::errc() && result.ptr == id.data() + id.size() && index != m_paletteIndices.end())
            {
                m_currentPaletteID = index->second;
                RefreshPaletteRaster();
            }
            else
                Print(1, "Render settings: palette \"%s\" is no built-in colour map; the palette is kept", id.c_str());
        }
        else if (!id.empty())
        {
            // Longer text is taken as a palette id as it stands, without checking that such a
            // palette exists.
            m_currentPaletteID = id;
            RefreshPaletteRaster();
        }
        else
            m_currentPaletteID.clear();
    }

    const Json::Value& renders = value["Renders"];
    if (renders.isObject())
    {
        for (auto it = renders.begin(); it != renders.end(); ++it)
        {
            if (!it->isObject())
                continue;
            const std::string name = it.name();
            // A set makes the comparison with the variants independent of order and of repeated
            // names.
            std::set<std::string> wanted;
            const Json::Value& enabled = (*it)["EnabledOptions"];
            if (enabled.isArray())
                for (const Json::Value& option : enabled)
                    if (option.isString())
                        wanted.insert(option.asString());
            for (Render& render : m_renders)
            {
                if (render.GetName() != name)
                    continue;
                render.Deserialize((*it)["Sliders"]);
                const std::vector<Render::Variant>& variants = render.GetVariants();
                // A variant is chosen only if its options are exactly the wanted ones. The search
                // runs backwards, so of two variants with equal options the later one wins, and
                // without a match the active variant stays. A missing "EnabledOptions" leaves the
                // set empty and matches a variant that has no options.
                for (int i = static_cast<int>(variants.size()) - 1; i >= 0; --i)
                {
                    std::set<std::string> names;
                    for (const auto& entry : variants[i].options)
                        names.insert(entry.first);
                    if (names == wanted)
                    {
                        render.SetActiveVariant(i);
                        break;
                    }
                }
            }
        }
    }

    const Json::Value& active = value["ActiveRenderer"];
    // A missing, non-string or unknown name selects the first mode; it does not keep the current
    // one.
    const int index = active.isString() ? RenderIndex(m_renders, active.asString()) : 0;
    // A render mode whose own values came with the settings keeps them: carrying the previous mode's values
    // over would replace what was just loaded.
    const bool loaded = renders.isObject() && index < GetRenderCount() && renders.isMember(m_renders[index].GetName());
    if (!m_renders.empty())
        ActivateRender(index, loaded);
}

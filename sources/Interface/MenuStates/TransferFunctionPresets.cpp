// Transfer-function presets: named sets of colour and opacity anchors in two JSON files of one layout, the user's
// "transferFunctionPresets.json" (ProgramData root; read when the editor opens, rewritten whole by every save)
// and the factory "transferFunctionDefaultPresets.json" (Resources root; seeds a missing user file and restores
// single presets).
//
// Layout: an object whose members are the presets (name -> {"colors": [{"step", "color": [r, g, b]}],
// "opacity": [{"step", "value"}]}), stops in the order of the anchor lists. Written by the JSON library's styled
// writer with one tab per level, members in its key order; numbers are the floats widened to double. On reading,
// each number is taken through its text (a string holding a number reads as that number); a stop whose fields
// are missing, not numbers or not finite is skipped, values are held to [0, 1], and a root or preset that is not
// an object holds no presets or anchors.
//
// Saving goes to a temporary file in the same folder, flushed and renamed over the old one: a crash or a full
// disk leaves the old file whole, and a failure is shown on the HUD.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>

#include "Framework/QVAssert.h"

#include <boost/filesystem/operations.hpp>
#include <json/value.h>
#include <json/writer.h>

#include "Interface/MenuStates/TransferFunctionMenuState.h"
#include "Platform/WriteAll.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/FileSystem/QVTextFiles.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVJson.h"

namespace fs = boost::filesystem;

namespace
{
// Bytes of a file of the Resources root (an archive entry or a search path), at most `maxBytes`.
bool TransferPresetsReadResource(const std::string& name, size_t maxBytes, std::string& bytes)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(fs::path(name), QV::IFile::FILE_READ, QV::Location::Resources);
    if (!file.Valid())
        return false;
    const size_t size = file.GetSize();
    if (size > maxBytes)
    {
        Print(1, "%s is too large (%zu bytes)", name.c_str(), size);
        return false;
    }
    bytes.resize(size);
    size_t delivered = 0;
    return size == 0 || (file.Read(bytes.data(), size, &delivered) && delivered == size);
}

bool TransferPresetsParse(const std::string& bytes, Json::Value& document)
{
    QV::JsonReadOptions options;
    options.collectComments = true;
    std::string errors;
    Json::Value parsed;
    if (!QV::ParseJson(bytes, parsed, &errors, {}, options))
    {
        Print(1, "Transfer-function presets not read: %s", errors.c_str());
        return false;
    }
    document = std::move(parsed);
    return true;
}

// A number through its text, as a float in [0, 1]; false for anything else.
bool TransferPresetsNumber(const Json::Value& value, float& out)
{
    std::string text;
    if (value.isNumeric())
        text = value.asString();
    else if (value.isString())
        text = value.asString();
    else
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    const float number = std::strtof(begin, &end);
    if (end == begin || !std::isfinite(number))
        return false;
    out = std::clamp(number, 0.0f, 1.0f);
    return true;
}

// "<path>.tmp" written and flushed, renamed over `path`, the folder flushed. False (the old file as it was, no
// temporary left) when a step fails.
bool TransferPresetsReplaceFile(const fs::path& path, const std::string& bytes)
{
    boost::system::error_code error;
    fs::create_directories(path.parent_path(), error);
    fs::path temporary = path;
    temporary += ".tmp";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
    {
        Print(2, "Could not create %s: %s", temporary.string().c_str(), std::strerror(errno));
        return false;
    }
    bool ok = Platform::WriteAll(descriptor, bytes.data(), bytes.size()) && ::fsync(descriptor) == 0;
    if (!ok)
        Print(2, "Could not write %s: %s", temporary.string().c_str(), std::strerror(errno));
    ok = ::close(descriptor) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

fs::path TransferPresetsUserPath()
{
    return QV::FileSystem::GetAbsolutePath(fs::path(TransferFunctionMenuState::k_userPresetsFile),
                                           QV::Location::ProgramData);
}
}  // namespace

bool TransferFunctionMenuState::ParsePresetText(const std::string& bytes, Json::Value& document)
{
    Json::Value parsed;
    if (bytes.size() > k_maxPresetFileBytes || !TransferPresetsParse(bytes, parsed) || !parsed.isObject())
        return false;
    // Beyond the cap the last names (in key order) are dropped.
    const std::vector<std::string> names = parsed.getMemberNames();
    for (size_t i = k_maxPresets; i < names.size(); ++i)
        parsed.removeMember(names[i]);
    document = std::move(parsed);
    return true;
}

void TransferFunctionMenuState::ReadPresetAnchors(const Json::Value& document, const std::string& name,
                                                  std::vector<ColorAnchor>& colors,
                                                  std::vector<OpacityAnchor>& opacities)
{
    colors.clear();
    opacities.clear();
    const Json::Value* preset = document.isObject() ? document.find(name.data(), name.data() + name.size()) : nullptr;
    if (preset && preset->isObject())
    {
        const Json::Value& colorStops = (*preset)["colors"];
        for (Json::ArrayIndex i = 0; colorStops.isArray() && i < colorStops.size(); ++i)
        {
            const Json::Value& stop = colorStops[i];
            if (!stop.isObject() || colors.size() >= k_maxColorAnchors)
                continue;
            const Json::Value& rgb = stop["color"];
            float step = 0.0f;
            glm::vec3 color(0.0f);
            if (!TransferPresetsNumber(stop["step"], step) || !rgb.isArray() || rgb.size() < 3 ||
                !TransferPresetsNumber(rgb[0], color.r) || !TransferPresetsNumber(rgb[1], color.g) ||
                !TransferPresetsNumber(rgb[2], color.b))
                continue;
            colors.emplace_back(step, color);
        }
        const Json::Value& opacityStops = (*preset)["opacity"];
        for (Json::ArrayIndex i = 0; opacityStops.isArray() && i < opacityStops.size(); ++i)
        {
            const Json::Value& stop = opacityStops[i];
            if (!stop.isObject() || opacities.size() >= k_maxOpacityAnchors)
                continue;
            float step = 0.0f, value = 0.0f;
            if (TransferPresetsNumber(stop["step"], step) && TransferPresetsNumber(stop["value"], value))
                opacities.emplace_back(step, value);
        }
    }
}

void TransferFunctionMenuState::LoadPresets()
{
    m_presets = Json::Value();
    const fs::path user = TransferPresetsUserPath();
    if (user.empty())
        return;
    if (!QV::FileSystem::IsFile(fs::path(k_userPresetsFile), QV::Location::ProgramData))
    {
        std::string factory;
        if (TransferPresetsReadResource(k_factoryPresetsFile, k_maxPresetFileBytes, factory))
            TransferPresetsReplaceFile(user, factory);
    }
    std::string bytes;
    if (!QV::ReadWholeTextFile(user, bytes, k_maxPresetFileBytes))
        return;
    Json::Value document;
    if (ParsePresetText(bytes, document))
        m_presets = std::move(document);
}

std::vector<std::string> TransferFunctionMenuState::GetPresetNames() const
{
    return m_presets.isObject() ? m_presets.getMemberNames() : std::vector<std::string>();
}

void TransferFunctionMenuState::ApplyPreset(const std::string& name, bool fromFactoryFile)
{
    TransferFunction* function = GetTransferFunction();
    if (!function)
        return;
    Json::Value document;
    if (fromFactoryFile)
    {
        std::string bytes;
        if (TransferPresetsReadResource(k_factoryPresetsFile, k_maxPresetFileBytes, bytes))
            ParsePresetText(bytes, document);
    }
    else
        document = m_presets;
    std::vector<ColorAnchor> colors;
    std::vector<OpacityAnchor> opacities;
    ReadPresetAnchors(document, name, colors, opacities);
    function->SetAnchors(colors, opacities);
}

bool TransferFunctionMenuState::SavePreset(const std::string& name)
{
    TransferFunction* function = GetTransferFunction();
    if (!function)
        return false;
    Json::Value preset(Json::objectValue);
    Json::Value& colors = preset["colors"] = Json::Value(Json::arrayValue);
    for (const ColorAnchor& anchor : function->GetColorAnchors())
    {
        Json::Value stop(Json::objectValue);
        stop["step"] = double(anchor.first);
        Json::Value& rgb = stop["color"] = Json::Value(Json::arrayValue);
        for (int c = 0; c < 3; ++c)
            rgb.append(double(anchor.second[c]));
        colors.append(std::move(stop));
    }
    Json::Value& opacity = preset["opacity"] = Json::Value(Json::arrayValue);
    for (const OpacityAnchor& anchor : function->GetOpacityAnchors())
    {
        Json::Value stop(Json::objectValue);
        stop["step"] = double(anchor.first);
        stop["value"] = double(anchor.second);
        opacity.append(std::move(stop));
    }
    if (!m_presets.isObject())
        m_presets = Json::Value(Json::objectValue);
    m_presets[name] = std::move(preset);

    std::ostringstream text;
    Json::StyledStreamWriter("\t").write(text, m_presets);
    const fs::path user = TransferPresetsUserPath();
    if (user.empty() || !TransferPresetsReplaceFile(user, text.str()))
    {
        ShowMessage("The preset could not be saved.");
        return false;
    }
    return true;
}

void TransferFunctionMenuState::ShowPresetPage(int page)
{
    QV::GUIElement* window = Find("PresetWindow");
    if (!window)
        return;
    for (QV::GUIElement* child : std::vector<QV::GUIElement*>(window->GetChildren()))
        DetachLater(child);
    const std::vector<std::string> names = GetPresetNames();
    const size_t first = size_t(std::max(page, 0)) * size_t(k_presetsPerPage);
    const size_t end = std::min(names.size(), first + size_t(k_presetsPerPage));
    for (size_t i = first; i < end; ++i)
        AddPresetButton(names[i], k_presetButtonPitch * float(i - first));
}

void TransferFunctionMenuState::AddPresetButton(const std::string& name, float top)
{
    QV::GUIElement* window = Find("PresetWindow");
    if (!window || !m_presetButtonTemplate)
        return;
    std::unique_ptr<QV::GUIElement> tree(m_presetButtonTemplate->CloneTree());
    auto* button = dynamic_cast<QV::GUIButton*>(tree->GetElement("Button"));
    if (!button)
        return;
    std::unique_ptr<QV::GUIElement> owned;
    if (button == tree.get())
        owned = std::move(tree);
    else
        owned.reset(button->GetParent()->RemoveChild(button));
    button->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::abs, top);
    button->SetName(name);
    button->SetAction("applyPreset");
    button->SetArgument(name);
    if (auto* label = dynamic_cast<QV::GUILabel*>(button->GetElement("ButtonLabel")))
        label->SetText(name, true);
    window->AddChild(owned.release());
}

void TransferFunctionMenuState::SetPresetMenuOpen(bool open)
{
    if (QV::GUIElement* window = Find("PresetWindow"))
    {
        window->SetActive(open);
        for (QV::GUIElement* child : window->GetChildren())
            child->SetActive(open);
    }
    SetVisible("TransferFunctionPresetMenu", open);
    SetVisible("TransferFunctionMenu", !open);
    SetChildrenActive("TransferFunctionMenu", !open);
    if (QV::GUIElement* slider = Find("ColorSlider"))
        for (QV::GUIElement* knob : slider->GetChildren())
            if (QV::GUIElement* sliderButton = knob->GetElement("SliderButton"))
                sliderButton->SetActive(!open);
    if (!open)
        SetChildrenVisible("PresetOptions", !m_selectedPreset.empty());
}

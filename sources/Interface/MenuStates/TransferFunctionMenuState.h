#pragma once

// The transfer-function editor (menu type 5): the mapping from normalised voxel value to colour and opacity that
// the volume renderer uses while a project's palette is "transfer". Its page is "TransferFunctionMenu.xml": a
// histogram view on which the opacity anchors are added, dragged and removed, a multi-knob slider with one knob
// per colour anchor, a colour sub-menu (hue slider and a picker field read back from the display) and a preset
// sub-menu over two JSON files.
//
// Files: TransferFunctionMenuState.cpp (the state, the histogram drag, edit focus, the uniform uploads and the
// sharing), TransferFunctionColors.cpp (colour knobs and the picker), TransferFunctionPresets.cpp (presets).
//
// Lifetime of the function: the editor keeps no pointer to a project's TransferFunction. It remembers which
// project it was opened for and asks that project for its function at each use; once that project is no longer
// the current one, or is gone, or the editor has left the stack, the editor acts as one opened without a
// project (it shows what it has and changes nothing). The edit lock it set is lifted in OnExit, while the
// project still stands (closing a project pops the editor first).
//
// Uniforms: every edit uploads, to the programs of the histogram's and the colour slider's materials, the
// 256-entry colour table "u_colors" (entry k = the table texel of position k / 255; entry 255 repeats 254),
// the opacity anchors "u_opacityAnchors" (stored order) with their count "u_numOpacityAnchors", and on entering
// the histogram bins "u_histogram" and the anchor colour "u_opacityColor". A missing uniform is skipped.
//
// Sharing: a narration recording gets every step; the room gets the anchors when the edit says so (a release,
// a colour change) while connected and no narration plays or is paused.
//
// Everything runs on the frame thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <json/value.h>

#include "VolumeRender/RenderSchemes/TransferFunction.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class DenseVoxelRenderer;
namespace QV
{
class GUIElement;
class GUIMultiSlider;
class Material;
}

class TS_API TransferFunctionMenuState final : public MenuState, public QV::GUIActionListener
{
public:
    // Opacity anchors the histogram shader takes; adds beyond it are refused with a message.
    static constexpr size_t k_maxOpacityAnchors = 64;
    // Colour anchors are limited the same way (knobs on one slider).
    static constexpr size_t k_maxColorAnchors = 64;
    static constexpr int k_colorBufferSize = 256;
    // Bins the histogram program's array holds.
    static constexpr size_t k_maxHistogramBins = 256;
    static constexpr int k_presetsPerPage = 6;
    static constexpr float k_presetButtonPitch = 0.17f;
    // Nearest-anchor reach on the histogram (in the unit square).
    static constexpr double k_anchorReach = 0.1;
    static constexpr float k_pickerInset = 0.02f;
    static constexpr const char* k_userPresetsFile = "transferFunctionPresets.json";
    static constexpr const char* k_factoryPresetsFile = "transferFunctionDefaultPresets.json";
    // The user preset file is read only up to this size; presets beyond k_maxPresets are dropped.
    static constexpr size_t k_maxPresetFileBytes = size_t(4) << 20;
    static constexpr size_t k_maxPresets = 1000;

    explicit TransferFunctionMenuState(MenuStateMachine* owner);
    ~TransferFunctionMenuState() override;

    // [MenuState]
    void OnEnter() override;
    void OnExit() override;
    void OnTick(float dt) override;
    void OnBack() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeTransferFunction; }

    void OnGUIAction(const QV::BasicEvents::GUIAction& event) override;

    // [Histogram and edit focus]
    // A pointer at `position` of the histogram's unit square, held or released.
    void DragHistogram(glm::vec2 position, bool held);
    void SetEditFocus(bool focused);
    // Uploads the function to the two programs and, per the sharing rules, to peers and recordings.
    void ApplyTransferFunction(bool publish);

    // [Colour anchors and the picker]
    void AddColorSliderButton(const glm::vec3& color, float position);
    void RebuildColorSliders();
    void SetColorMenuOpen(bool open, bool edit);
    void SampleColorPicker(glm::vec2 cursor);
    // The pure hue colour of `degrees` (0 and 360 red, 120 green, 240 blue).
    static glm::vec3 HueToColor(float degrees);

    // [Presets]
    void LoadPresets();
    void ApplyPreset(const std::string& name, bool fromFactoryFile);
    // False (and a message) when the file could not be written; the presets in memory keep the new one.
    bool SavePreset(const std::string& name);
    void ShowPresetPage(int page);
    void AddPresetButton(const std::string& name, float top);
    void SetPresetMenuOpen(bool open);
    // A preset document from file bytes: false (document unchanged) for text that does not parse or whose root
    // is not an object; presets beyond k_maxPresets are dropped.
    static bool ParsePresetText(const std::string& bytes, Json::Value& document);
    // The anchors of preset `name` of `document` (none for a name it lacks); bad stops skipped, values held to
    // [0, 1], at most k_maxColorAnchors and k_maxOpacityAnchors.
    static void ReadPresetAnchors(const Json::Value& document, const std::string& name,
                                  std::vector<ColorAnchor>& colors, std::vector<OpacityAnchor>& opacities);
    // The preset names in file order (the JSON library's key order).
    std::vector<std::string> GetPresetNames() const;

    // [Inspection]
    // The function of the project the editor was opened for, while that project is current; else null.
    TransferFunction* GetTransferFunction() const;
    bool IsRemovalMode() const { return m_removalMode; }
    bool IsHeld() const { return m_held; }
    bool IsHistogramPending() const { return m_histogramPending; }
    int32_t GetEditIndex() const { return m_editIndex; }
    int32_t GetColorKnobCount() const { return m_colorKnobCount; }
    int32_t GetPresetPage() const { return m_presetPage; }
    const glm::vec3& GetPickedColor() const { return m_pickedColor; }
    const std::string& GetSelectedPreset() const { return m_selectedPreset; }
    const Json::Value& GetPresetDocument() const { return m_presets; }
    const std::array<glm::vec4, k_colorBufferSize>& GetColorBuffer() const { return m_colorBuffer; }

private:
    QV::GUIElement* Find(const std::string& name) const;
    QV::GUIMultiSlider* ColorSlider() const;
    glm::vec4 ColorVariable(const std::string& name) const;
    void SetVisible(const std::string& name, bool visible);
    void SetChildrenActive(const std::string& name, bool active);
    void SetChildrenVisible(const std::string& name, bool visible);
    void ShowPresetOptions(bool shown);
    // Unregisters and detaches `element` at the next tick (deleted then).
    void DetachLater(QV::GUIElement* element);
    void FlushDetached();
    void InstallMaterials();
    void UploadHistogram(const std::vector<glm::vec4>& bins);
    std::vector<glm::vec4> ProjectHistogram() const;
    void ShareAnchors(bool publish);
    void ShowMessage(const std::string& text);
    bool IsActive() const { return !m_exited && !m_leaving && m_guiRoot != nullptr; }
    void OnRemoveColor();
    void OnSlideHue(float degrees);
    void OnDragColor(const QV::BasicEvents::GUIAction& event);

    VoxelProject* m_project = nullptr;
    // Expires with the project's renderer, that is with the project (empty for a project without graphics).
    std::weak_ptr<DenseVoxelRenderer> m_projectLife;
    bool m_projectHasLife = false;
    bool m_exited = false;
    // OnBack asked the machine to pop this state.
    bool m_leaving = false;
    std::unique_ptr<QV::GUIElement> m_knobTemplate;
    std::unique_ptr<QV::GUIElement> m_presetButtonTemplate;
    std::shared_ptr<QV::Material> m_histogramMaterial;
    std::shared_ptr<QV::Material> m_colorSliderMaterial;
    std::shared_ptr<QV::Material> m_pickerMaterial;
    bool m_removalMode = false;
    bool m_held = false;
    bool m_histogramPending = false;
    bool m_focused = false;
    int32_t m_editIndex = -1;
    int32_t m_colorKnobCount = 0;
    int32_t m_presetPage = 0;
    glm::vec3 m_pickedColor{0.0f};
    float m_hue = 0.0f;
    Json::Value m_presets;
    std::string m_selectedPreset;
    std::array<glm::vec4, k_colorBufferSize> m_colorBuffer{};
    std::vector<QV::GUIElement*> m_pendingDetach;
    bool m_subscribed = false;
};

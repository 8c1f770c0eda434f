// The controls and handlers of the General, Rendering, Video and Controller tabs.

#include <cstdio>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/IMenuSettingsServices.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/SettingsMenuRules.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUISlider.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
// The keys each reset restores, in order.
const std::vector<const char*> k_generalResetKeys = {
    "surfaceCutOffset", "componentColoring", "scaleBar", "distanceFade", "RenderToolsForScreenshot", "demoMode",
    "showBoundingBox", "showCitation", "watertight", "useColorBlindMode", "pdbChainColoring",
    "enablePDBInteraction", "cutplaneMaskInteraction", "radiusMultiplier", "menuBrightness", "headClippingRadius",
    "tool_0_primary", "tool_1_primary", "tool_2_primary", "tool_0_secondary", "tool_1_secondary",
    "tool_2_secondary"};
// A reset covers exactly these keys. One that the tab shows but that is absent here, such as
// "foveatedRendering", keeps its value.
const std::vector<const char*> k_renderingResetKeys = {
    "blockStop", "maxLevel", "showSubBoundBoxs", "forceIsotropicity", "skyboxID", "FXAA", "MSAA",
    "useAutoRoomBrightness", "skyboxBrightness", "roomBrightness", "voxel_render_target_size", "interpolateVoxels",
    "renderMeshBackFaces", "meshTexLuminanceOn", "shinySurfaces"};
// These are the stored names, not the action names: the tab's "captureBitRate" action, for
// example, writes "captureBitRateMbps".
const std::vector<const char*> k_videoResetKeys = {
    "captureBitRateMbps", "cameraSmoothing", "useHighDataQuality", "renderScaleBar", "captureFrameRate",
    "videoCaptureMode", "videoCaptureResolution", "scaleBarRightEdge"};
// Includes the hand choice, so a reset can also change the "Left" or "Right" label. That label
// follows because the reset ends in Reload.
const std::vector<const char*> k_controllerResetKeys = {
    "controllerSmoothing", "isPrimaryWristHand", "showButtonLabels", "primarySwipeToRotate",
    "secondarySwipeToRotate", "primaryTeleport", "secondaryTeleport", "primaryFreeFly", "secondaryFreeFly",
    "primaryRadialMenuTouchpadMode", "secondaryRadialMenuTouchpadMode"};

// Channel colours of the colour-blind mode and of the normal one, channels 0 to 3.
constexpr VoxelProject::Colors k_colorBlindColors[4] = {VoxelProject::Violet, VoxelProject::Yellow,
                                                         VoxelProject::LightBlue, VoxelProject::Blue};
// Both tables are indexed by channel and must stay the same length, as one loop reads either.
// Leaving the colour-blind mode applies this table, not the colours the project had before:
// channel 0 goes from Violet to Red.
constexpr VoxelProject::Colors k_normalColors[4] = {VoxelProject::Red, VoxelProject::Green, VoxelProject::Blue,
                                                     VoxelProject::Violet};

// One plain check box for BindCheckBox. The three names often differ, as in "check_watertight",
// "watertightROI" and "watertight", so none can be derived from another.
struct SettingsCheckRow
{
    // Name of the box in the page document; a missing one is skipped without stopping the binding.
    const char* element;
    // Action name the box sends, used as the key in m_actions. A second binding of the same name
    // replaces the first.
    const char* action;
    // Bool variable the box shows and stores.
    const char* key;
};
}  // namespace

// [SECTION] Binding helpers

void ConfigMenuState::BindCheckBox(const char* element, const char* action, const char* key,
                                   std::function<void(bool)> after)
{
    // The box takes its state from the stored value at each build, which is how a reset becomes
    // visible after Reload.
    SetChecked(element, ConfigManager::GetBoolVariable(key));
    // The handler keeps the bare key pointer and lives until the next Reload, so the key must be a
    // literal or other static text, never a temporary string.
    m_actions[action] = [key, after](const QV::BasicEvents::GUIAction& event)
    {
        // Stored before the follow-up runs, so code in `after` that reads the key finds the new
        // value.
        ConfigManager::SetBoolVariable(key, event.checked);
        if (after)
            after(event.checked);
    };
}

void ConfigMenuState::FillSlider(const char* slider, const char* label, float value, const char* format,
                                 bool percent)
{
    // The knob gets the raw value and the label the scaled one. With percent set, 0.75 puts the
    // knob at 0.75 and "%.0f%%" prints 75%.
    SetSlider(slider, value);
    SetValueText(label, MenuOptions::FormatNumber(format, percent ? double(value) * 100.0 : double(value)));
}

void ConfigMenuState::BindSlider(const char* action, const char* slider, const char* label, const char* key,
                                 const char* format, bool percent, std::function<void(float)> after)
{
    // Binds the handler and leaves the controls alone, so a builder has to call FillSlider for the
    // first value. Keeping them apart lets the cut offset start from the shared state instead of
    // its key. The captured names are bare pointers and must be static text.
    m_actions[action] = [this, slider, label, key, format, percent, after](const QV::BasicEvents::GUIAction& event)
    {
        // While the knob is dragged the events carry adjusting and only move the label. The
        // release stores the value once and runs the follow-up, which spares the configuration and
        // the network a write per mouse step.
        if (!event.adjusting)
        {
            ConfigManager::SetFloatVariable(key, event.value);
            if (after)
                after(event.value);
        }
        FillSlider(slider, label, event.value, format, percent);
    };
}

// [SECTION] General

void ConfigMenuState::BuildGeneralTab()
{
    // Remembered for the handlers below, which compare it with the project current at the time of
    // the click. They never read through this old pointer, so it may outlive its project.
    VoxelProject* project = GetCurrentProject();
    const bool shared = (Client() && Client()->GetState() == MultiplayerClient::Connected) ||
                        m_owner->GetPlayback()->GetNarrationState() == IMenuPlayback::k_narrationPlaying;
    // A shared session without a world state falls back to the stored key.
    const float cutOffset = shared && World() ? World()->Get(StateSync::Global::MeshCutDistance)
                                              : ConfigManager::GetFloatVariable("surfaceCutOffset");

    static const SettingsCheckRow s_rows[] = {
        {"check_component_color", "single_color_swc", "componentColoring"},
        {"distanceFade", "distanceFade", "distanceFade"},
        {"RenderToolsForScreenshot", "RenderToolsForScreenshot", "RenderToolsForScreenshot"},
        {"check_showBoundingBox", "showBoundingBox", "showBoundingBox"},
        {"check_showCitation", "showCitation", "showCitation"},
        {"check_watertight", "watertightROI", "watertight"},
        {"check_pdbChainColoring", "pdbChainColoring", "pdbChainColoring"},
        {"check_enablePDBInteraction", "enablePDBInteraction", "enablePDBInteraction"},
        {"check_cutplaneMaskInteraction", "cutplaneMaskInteraction", "cutplaneMaskInteraction"},
        {"check_enableSubtitles", "enableSubtitles", "enableSubtitles"},
    };
    // These boxes need no more than storing their key; the ones with side effects are bound
    // separately below.
    for (const SettingsCheckRow& row : s_rows)
        BindCheckBox(row.element, row.action, row.key);

    // The scale bar of the project current at this build; it is shown only while the room is not shared.
    BindCheckBox("showScaleBar", "showScaleBar", "scaleBar",
                 [this, project](bool checked)
                 {
                     VoxelProject* current = GetCurrentProject();
                     // After a change of project the key is still stored, but the scene is left
                     // alone.
                     if (!project || project != current)
                         return;
                     // In a connected room the click changes the stored key and nothing in the
                     // scene.
                     if (Client() && Client()->GetState() == MultiplayerClient::Connected)
                         return;
                     MeasuringToolManager* measuring = current->GetMeasuringToolManager();
                     ObjectScene* scene = GetServices() ? GetServices()->GetObjectScene() : nullptr;
                     if (!measuring || !scene)
                         return;
                     if (checked)
                     {
                         // The object is reset before it is fetched, so the scene receives the one
                         // that is valid after the reset. The pointer is tested again because
                         // there may be none.
                         measuring->ResetInteractiveObject();
                         if (measuring->GetInteractiveObject())
                             scene->AddObject(measuring->GetInteractiveObject(), "Default");
                     }
                     else if (measuring->GetInteractiveObject())
                         scene->RemoveObject(measuring->GetInteractiveObject(), "Default");
                 });

    // Demo mode: hidden where the dashboard reports the session.
    const bool dashboard = Services().GetReportToDashboard();
    if (QV::GUIElement* demo = Find("demoMode"))
    {
        // Hidden and inactive together, so the box neither shows nor takes clicks. The label is
        // only text and needs just the first.
        demo->SetVisible(!dashboard);
        demo->SetActive(!dashboard);
    }
    if (QV::GUIElement* label = Find("demoModeLabel"))
        label->SetVisible(!dashboard);
    BindCheckBox("demoMode", "demoMode", "demoMode",
                 [this](bool checked)
                 {
                     // Tells the user how to get out, so it appears on switching on and not on
                     // switching off.
                     if (checked)
                         ShowHudMessage("Demo mode activated. Press the O key on your keyboard to exit.", 3000);
                 });

    BindCheckBox("check_colorBlind", "colorBlind", "useColorBlindMode",
                 [this, project](bool checked)
                 {
                     VoxelProject* current = GetCurrentProject();
                     // Projects with fewer than two channels keep their colours, and only the key
                     // changes.
                     if (!project || project != current || current->GetChannelCount() < 2)
                         return;
                     for (int channel = 0; channel < 4; ++channel)
                         current->SetColorIdForChannel(
                             channel, checked ? k_colorBlindColors[channel] : k_normalColors[channel]);
                 });

    ScreenSaver* saver = GetServices() ? GetServices()->GetScreenSaver() : nullptr;
    // The box mirrors the screen saver, not a configuration key, which is why BindCheckBox is not
    // used. Without a screen saver it shows unchecked.
    SetChecked("button_startExhibitMode", saver && saver->GetIsExhibitMode());
    m_actions["button_startExhibitMode"] = [this](const auto& event) { OnExhibitMode(event); };

    FillSlider("RadiusSizeSlider", "radius_multiplier_value", ConfigManager::GetFloatVariable("radiusMultiplier"),
               "%.1fx", false);
    // Shows the value chosen at the top of this method, which can differ from the stored
    // "surfaceCutOffset" during a session or a narration.
    FillSlider("CutSurfaceOffsetSlider", "surfaceCutOffset_label", cutOffset, "%.1f", false);
    FillSlider("menuBrightnessSlider", "menuBrightnessValue", ConfigManager::GetFloatVariable("menuBrightness"),
               "%.0f%%", true);
    FillSlider("headClippingRadiusSlider", "headClippingRadiusValue",
               ConfigManager::GetFloatVariable("headClippingRadius"), "%.1fx", false);
    BindSlider("radiusMultiplier", "RadiusSizeSlider", "radius_multiplier_value", "radiusMultiplier", "%.1fx",
               false);
    BindSlider("surfaceCutOffset", "CutSurfaceOffsetSlider", "surfaceCutOffset_label", "surfaceCutOffset", "%.1f",
               false,
               [this](float value)
               {
                   // Reached on release only, after the key is stored. It is called whenever a
                   // client exists, connected or not.
                   if (MultiplayerClient* client = Client())
                       client->UpdateMeshCutDistance(value);
               });
    BindSlider("menuBrightness", "menuBrightnessSlider", "menuBrightnessValue", "menuBrightness", "%.0f%%", true);
    BindSlider("headClippingRadius", "headClippingRadiusSlider", "headClippingRadiusValue", "headClippingRadius",
               "%.1fx", false);

    // The difference shader is an option of the current render mode; without one, or with an RGB mode, the
    // box is not offered.
    RenderSchemes::Render* render = nullptr;
    // Stays null without a project or its schemes, and the option is then hidden as well.
    if (project && project->GetRenderSchemes())
        render = project->GetRenderSchemes()->GetRender(project->GetRenderSchemes()->GetCurrentRenderID());
    const bool offerDifference = render && !render->IsOptionEnabled("COLORRGB");
    if (QV::GUIElement* box = Find("check_useDifferenceShader"))
    {
        box->SetVisible(offerDifference);
        box->SetActive(offerDifference);
    }
    if (QV::GUIElement* label = Find("useDifferenceShaderLabel"))
        label->SetVisible(offerDifference);
    // The flag implies that render is not null, so the dereference is covered.
    if (offerDifference)
        SetChecked("check_useDifferenceShader", render->IsOptionEnabled("DIFF"));
    // Looks up project and mode afresh, since either may have changed since the tab was built. The
    // choice lives in the render mode and has no key here, so resetting the tab does not list it.
    m_actions["useDifferenceShader"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        VoxelProject* current = GetCurrentProject();
        RenderSchemes* schemes = current ? current->GetRenderSchemes() : nullptr;
        if (RenderSchemes::Render* mode = schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr)
            mode->EnableOption("DIFF", event.checked, true);
    };

    m_actions["general_saveLoadout"] = [this](const auto&)
    {
        // Runs only from the prompt's "Save" button; "Cancel" gets an empty function, and nothing
        // is written.
        const auto save = [this]
        {
            if (const std::shared_ptr<IMenuToolchain>& toolchain = GetToolchain())
                toolchain->SaveToolSlotsToConfig();
            m_owner->ShowPrompt("Tool loadout saved.", 1.0f);
        };
        m_owner->ShowPrompt("This will change the left and right tool configuration on startup.",
                            "Save tool loadout?", "Cancel", "Save", "", [] {}, save, nullptr, nullptr);
    };
    m_actions["general_resetDefaults"] = [this, project](const auto&)
    {
        ShowResetPrompt("General", k_generalResetKeys,
                        [this, project]
                        {
                            // The scale bar goes with its key.
                            VoxelProject* current = GetCurrentProject();
                            // This hook runs before the keys are restored, so "scaleBar" still
                            // holds the user's choice. If it is off there is no bar to take out,
                            // and the remaining tests match those of the check box handler.
                            if (!ConfigManager::GetBoolVariable("scaleBar") || !project || project != current)
                                return;
                            if (Client() && Client()->GetState() == MultiplayerClient::Connected)
                                return;
                            ObjectScene* scene = GetServices() ? GetServices()->GetObjectScene() : nullptr;
                            MeasuringToolManager* measuring = current->GetMeasuringToolManager();
                            // Only removes the bar. The reset itself writes keys and does not call
                            // the check box follow-up that would add one.
                            if (scene && measuring && measuring->GetInteractiveObject())
                                scene->RemoveObject(measuring->GetInteractiveObject(), "Default");
                        });
    };
}

// [SECTION] Rendering

void ConfigMenuState::BuildRenderingTab()
{
    SetText("label_workingset_size",
            MenuOptions::FormatNumber("%.3f ", ConfigManager::GetFloatVariable("blockStop")));
    SetText("label_maxdepth", MenuOptions::MaxDepthText(ConfigManager::GetIntVariable("maxLevel")));

    static const SettingsCheckRow s_rows[] = {
        {"check_showSubBoundingBoxes", "showSubBoundingBoxes", "showSubBoundBoxs"},
        {"check_forceIsotropicity", "forceIsotropicity", "forceIsotropicity"},
        {"check_enable_fxaa", "enableFXAA", "FXAA"},
        {"check_enable_msaa", "enableMSAA", "MSAA"},
        {"check_interpolateVoxels", "interpolateVoxels", "interpolateVoxels"},
        {"check_renderInsideOfMeshes", "renderInsideOfMeshes", "renderMeshBackFaces"},
        {"check_enableTexMeshShading", "enableTexMeshShading", "meshTexLuminanceOn"},
        {"check_enableShinySurfaces", "shinySurfaces", "shinySurfaces"},
    };
    // The stored names differ from the labels in places: "renderInsideOfMeshes" writes
    // "renderMeshBackFaces", and "enableTexMeshShading" writes "meshTexLuminanceOn".
    for (const SettingsCheckRow& row : s_rows)
        BindCheckBox(row.element, row.action, row.key);

    FillRoomBlock();
    FillSlider("skyboxBrightnessSlider", "skyboxBrightnessValue", ConfigManager::GetFloatVariable("skyboxBrightness"),
               "%.0f%%", true);
    FillRoomBrightness();
    SetText("label_foveation_quality",
            MenuOptions::RenderTargetLabel(ConfigManager::GetIntVariable("voxel_render_target_size")));
    SetText("label_foveation_option", ConfigManager::GetStringVariable("foveatedRendering"));

    // What the opened projects allow as the maximum depth.
    std::string hint;
    // The cast yields null for a project of another kind, and the hint is then left empty.
    VoxelProject* main = GetServices() ? dynamic_cast<VoxelProject*>(GetServices()->GetProject()) : nullptr;
    VoxelProject* attached = GetServices() ? GetServices()->GetAttachedProject() : nullptr;
    // Depth is the pyramid height plus one. Heights of 6 and 4 give "max depths of 7 and 5", and a
    // single project of height 6 gives "a max depth of 7".
    if (main && attached)
        hint = "<c#ffffff99>The opened projects have max depths of " +
               std::to_string(main->GetProjectFile().GetPyramidHeight() + 1) + " and " +
               std::to_string(attached->GetProjectFile().GetPyramidHeight() + 1) + ".</c>";
    else if (main)
        hint = "<c#ffffff99>The opened project has a max depth of " +
               std::to_string(main->GetProjectFile().GetPyramidHeight() + 1) + ".</c>";
    // Set even when empty: the page stays loaded between visits, so an older hint would otherwise
    // remain after its project was closed.
    SetText("MaxDepthHint", hint);
    FillTable();

    // One function serves both arrows and is copied into each handler, so it stays valid after
    // this method returns.
    const auto workingSet = [this](bool up)
    {
        // Steps from the stored value, not from the label, whose three decimals may be rounded.
        // The label is then read back from the store and shows what was really kept.
        ConfigManager::SetFloatVariable("blockStop",
                                        MenuOptions::StepWorkingSet(ConfigManager::GetFloatVariable("blockStop"), up));
        SetText("label_workingset_size",
                MenuOptions::FormatNumber("%.3f ", ConfigManager::GetFloatVariable("blockStop")));
    };
    m_actions["volaction_inc_workingset"] = [workingSet](const auto&) { workingSet(true); };
    m_actions["volaction_dec_workingset"] = [workingSet](const auto&) { workingSet(false); };
    // Same pattern as the working set, with the text made by MaxDepthText so that the build and
    // the arrows word it alike.
    const auto maxDepth = [this](bool up)
    {
        ConfigManager::SetIntVariable("maxLevel",
                                      MenuOptions::StepMaxDepth(ConfigManager::GetIntVariable("maxLevel"), up));
        SetText("label_maxdepth", MenuOptions::MaxDepthText(ConfigManager::GetIntVariable("maxLevel")));
    };
    m_actions["volaction_inc_maxdepth"] = [maxDepth](const auto&) { maxDepth(true); };
    m_actions["volaction_dec_maxdepth"] = [maxDepth](const auto&) { maxDepth(false); };

    BindRoomActions();
    BindSlider("skyboxBrightness", "skyboxBrightnessSlider", "skyboxBrightnessValue", "skyboxBrightness", "%.0f%%",
               true);

    const auto foveation = [this](bool up)
    {
        const std::string next = MenuOptions::StepFoveation(ConfigManager::GetStringVariable("foveatedRendering"), up);
        ConfigManager::SetStringVariable("foveatedRendering", next);
        SetText("label_foveation_option", next);
        // "On" always counts as foveated and "Auto" only with the virtual display in use; any
        // other value means off. So "Auto" without that display passes false to the projects.
        const bool foveated = next == "On" || (next == "Auto" && Services().ShouldUseVirtualDisplay());
        // Both opened projects are told at once, as storing the key alone would not reach them
        // from here. Each is tested separately, because either can be absent.
        if (auto* project = GetServices() ? dynamic_cast<VoxelProject*>(GetServices()->GetProject()) : nullptr)
            project->SetFoveated(foveated);
        if (VoxelProject* other = GetServices() ? GetServices()->GetAttachedProject() : nullptr)
            other->SetFoveated(foveated);
    };
    m_actions["foveation_next"] = [foveation](const auto&) { foveation(true); };
    m_actions["foveation_prev"] = [foveation](const auto&) { foveation(false); };
    const auto quality = [this](bool up)
    {
        // The size is stepped and stored as a number, and RenderTargetLabel turns it into the
        // text. No project is called here, unlike with the foveation option.
        const int32_t next =
            MenuOptions::StepRenderTargetSize(ConfigManager::GetIntVariable("voxel_render_target_size"), up);
        ConfigManager::SetIntVariable("voxel_render_target_size", next);
        SetText("label_foveation_quality", MenuOptions::RenderTargetLabel(next));
    };
    m_actions["foveation_quality_next"] = [quality](const auto&) { quality(true); };
    m_actions["foveation_quality_prev"] = [quality](const auto&) { quality(false); };
    // No hook is needed before the keys are restored; ShowResetPrompt tests for an empty function.
    m_actions["octree_resetDefaults"] = [this](const auto&)
    { ShowResetPrompt("Rendering", k_renderingResetKeys, nullptr); };
}

// [SECTION] Video

bool ConfigMenuState::IsCapturing() const
{
    // Without a key frame manager nothing counts as being captured, so the video handlers stay
    // open to changes.
    KeyFrameManager* frames = GetServices() ? GetServices()->GetKeyFrameManager() : nullptr;
    return frames && frames->GetIsCapturing();
}

void ConfigMenuState::RefreshCaptureLabels()
{
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    // The list depends on the mode, so it is fetched again on every refresh. The resolution arrows
    // step through this member and rely on it matching the stored mode.
    m_resolutions = MenuOptions::GetCaptureResolutions(mode);
    SetText("label_current_capture_mode", mode);
    const size_t index = MenuOptions::ResolutionIndex(m_resolutions,
                                                      ConfigManager::GetIntVariable("videoCaptureResolution"));
    // A stored height that is not in the list gives an index past the end, and the label keeps its
    // former text.
    if (index < m_resolutions.size())
        SetText("label_current_resolution", m_resolutions[index].label);
    SetText("label_current_framerate", std::to_string(ConfigManager::GetIntVariable("captureFrameRate")));
}

void ConfigMenuState::BuildVideoTab()
{
    FillSlider("BitRateSlider", "capture_bitRate_value", ConfigManager::GetFloatVariable("captureBitRateMbps"),
               "%.1f Mbps", false);
    FillSlider("CameraSmoothingSlider", "camera_smoothing_value", ConfigManager::GetFloatVariable("cameraSmoothing"),
               "%.1f", false);
    // The boxes of this tab are filled by hand because their handlers are written out below, one
    // of them with a capture guard.
    SetChecked("check_dataQuality", ConfigManager::GetBoolVariable("useHighDataQuality"));
    // "useMSAA" is a key of its own, separate from the "MSAA" key on the Rendering tab.
    SetChecked("check_msaa", ConfigManager::GetBoolVariable("useMSAA"));
    SetChecked("scaleBar", ConfigManager::GetBoolVariable("renderScaleBar"));
    SetText("scale_bar_placement_label",
            ConfigManager::GetBoolVariable("scaleBarRightEdge") ? "Bottom-Right" : "Bottom-Left");
    // Also fills m_resolutions, so it has to run before any arrow can be used.
    RefreshCaptureLabels();

    m_actions["scale_bar_switch_placement"] = [this](const auto&)
    {
        // Reads the key at the click, so the toggle is right even if the value changed after the
        // build.
        const bool right = !ConfigManager::GetBoolVariable("scaleBarRightEdge");
        ConfigManager::SetBoolVariable("scaleBarRightEdge", right);
        SetText("scale_bar_placement_label", right ? "Bottom-Right" : "Bottom-Left");
    };
    // Each name serves as both action and key, so the two handlers share one body. The number
    // arrives as text in the event's argument, and its leading integer is stored.
    for (const char* key : {"stereoResolution", "captureResolution"})
        m_actions[key] = [this, key](const QV::BasicEvents::GUIAction& event)
        {
            if (IsCapturing())
                return;
            ConfigManager::SetIntVariable(key, MenuOptions::LeadingInteger(event.argument));
            RefreshCaptureLabels();
        };
    m_actions["captureBitRate"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        // During a capture the rate is fixed: the knob has already moved, so it goes back to the
        // stored value. The label was not touched and still agrees with it. This guard is why
        // BindSlider is not used here.
        if (IsCapturing())
        {
            SetSlider("BitRateSlider", ConfigManager::GetFloatVariable("captureBitRateMbps"));
            return;
        }
        // Same rule as in BindSlider: dragging updates the label, and the release stores.
        if (!event.adjusting)
            ConfigManager::SetFloatVariable("captureBitRateMbps", event.value);
        FillSlider("BitRateSlider", "capture_bitRate_value", event.value, "%.1f Mbps", false);
    };
    // Has no capture guard, so smoothing can be changed while recording.
    BindSlider("captureCameraSmoothing", "CameraSmoothingSlider", "camera_smoothing_value", "cameraSmoothing", "%.1f",
               false);
    m_actions["captureDataQuality"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        if (IsCapturing())
        {
            // The click has already flipped the box, so the opposite of the reported state
            // restores it. Setting it does not store anything.
            SetChecked("check_dataQuality", !event.checked);
            return;
        }
        ConfigManager::SetBoolVariable("useHighDataQuality", event.checked);
    };
    m_actions["useMSAA"] = [](const QV::BasicEvents::GUIAction& event)
    { ConfigManager::SetBoolVariable("useMSAA", event.checked); };
    const auto resolution = [this](bool up)
    {
        if (IsCapturing())
            return;
        // Resolutions are stored by height, and the step is taken in the list of the current mode.
        ConfigManager::SetIntVariable(
            "videoCaptureResolution",
            MenuOptions::StepResolutionHeight(m_resolutions, ConfigManager::GetIntVariable("videoCaptureResolution"),
                                              up));
        RefreshCaptureLabels();
    };
    m_actions["vidcapture_increase_resolution"] = [resolution](const auto&) { resolution(true); };
    m_actions["vidcapture_decrease_resolution"] = [resolution](const auto&) { resolution(false); };
    const auto mode = [this](bool up)
    {
        if (IsCapturing())
            return;
        const std::string next = MenuOptions::StepCaptureMode(ConfigManager::GetStringVariable("videoCaptureMode"), up);
        ConfigManager::SetStringVariable("videoCaptureMode", next);
        // The list of the new mode is needed at once, since the next line picks its first entry.
        m_resolutions = MenuOptions::GetCaptureResolutions(next);
        // The old height may not exist in the new mode, so the first one is taken. This needs a
        // list with at least one entry. Both keys are stored before the labels are refreshed.
        ConfigManager::SetIntVariable("videoCaptureResolution", m_resolutions.front().height);
        RefreshCaptureLabels();
    };
    m_actions["vidcapture_increase_state"] = [mode](const auto&) { mode(true); };
    m_actions["vidcapture_decrease_state"] = [mode](const auto&) { mode(false); };
    const auto frameRate = [this](bool up)
    {
        if (IsCapturing())
            return;
        // Only the frame rate label changes, so it is set directly and the full refresh is left
        // out.
        const int32_t next = MenuOptions::StepFrameRate(ConfigManager::GetIntVariable("captureFrameRate"), up);
        SetText("label_current_framerate", std::to_string(next));
        ConfigManager::SetIntVariable("captureFrameRate", next);
    };
    m_actions["vidcapture_increase_framerate"] = [frameRate](const auto&) { frameRate(true); };
    m_actions["vidcapture_decrease_framerate"] = [frameRate](const auto&) { frameRate(false); };
    // The action is called "scaleBar" but stores "renderScaleBar", the bar in captured video. The
    // "scaleBar" key belongs to the General tab, whose action is "showScaleBar".
    m_actions["scaleBar"] = [](const QV::BasicEvents::GUIAction& event)
    { ConfigManager::SetBoolVariable("renderScaleBar", event.checked); };
    m_actions["video_resetDefaults"] = [this](const auto&) { ShowResetPrompt("Video", k_videoResetKeys, nullptr); };
}

// [SECTION] Controller

void ConfigMenuState::BuildControllerTab()
{
    FillSlider("controllerSmoothingSlider", "controllerSmoothingValue",
               ConfigManager::GetFloatVariable("controllerSmoothing"), "%.1f", false);
    // True means the left hand. The click handler below uses the same mapping, and the two must
    // stay in step.
    SetText("option_label_hand", ConfigManager::GetBoolVariable("isPrimaryWristHand") ? "Left" : "Right");
    // The slider sends its own element name as the action, so the first two arguments are equal
    // while the key is shorter.
    BindSlider("controllerSmoothingSlider", "controllerSmoothingSlider", "controllerSmoothingValue",
               "controllerSmoothing", "%.1f", false);
    m_actions["switch_hand"] = [this](const auto&)
    {
        // Inverts the stored value, so each click switches sides: from "Right" (false) it stores
        // true and shows "Left".
        const bool left = !ConfigManager::GetBoolVariable("isPrimaryWristHand");
        ConfigManager::SetBoolVariable("isPrimaryWristHand", left);
        SetText("option_label_hand", left ? "Left" : "Right");
    };
    static const SettingsCheckRow s_rows[] = {
        {"check_showButtonLabels", "showButtonLabels", "showButtonLabels"},
        {"check_primarySwipeToRotate", "primarySwipeToRotate", "primarySwipeToRotate"},
        {"check_secondarySwipeToRotate", "secondarySwipeToRotate", "secondarySwipeToRotate"},
        {"check_primaryTeleport", "primaryTeleport", "primaryTeleport"},
        {"check_secondaryTeleport", "secondaryTeleport", "secondaryTeleport"},
        {"check_primaryFreeFly", "primaryFreeFly", "primaryFreeFly"},
        {"check_secondaryFreeFly", "secondaryFreeFly", "secondaryFreeFly"},
        {"check_primaryRadialMenuTouchpadMode", "primaryRadialMenuTouchpadMode", "primaryRadialMenuTouchpadMode"},
        {"check_secondaryRadialMenuTouchpadMode", "secondaryRadialMenuTouchpadMode",
         "secondaryRadialMenuTouchpadMode"},
    };
    // The swipe, teleport and free-fly boxes are stored independently; switching one on does not
    // clear another.
    for (const SettingsCheckRow& row : s_rows)
        BindCheckBox(row.element, row.action, row.key);
    // The restored values reach the page through the Reload at the end of the reset, which builds
    // this tab again.
    m_actions["controller_resetDefaults"] = [this](const auto&)
    { ShowResetPrompt("Controller", k_controllerResetKeys, nullptr); };
}

#pragma once

// The visualisation group: how the current project is drawn. Its nine rules (masks and their display options,
// automatic window and threshold, the four slider commands, channels, the render mode) take part in the grammar,
// whose numbers decide which rule wins. Every command first answers "Open a project to change a visualization
// setting" without a project, and after every voice event (of any group) the volume menu, when it is the front
// menu, is asked to re-read the render settings at its next tick.
//
// The sliders are the current render mode's named parameters. Stepping (by 5 % of the range, or 1 % to 99 %)
// works on the raw values and writes them directly: the global threshold and window stay within the raw
// interval [-4, 0] and their bounds swap when they cross; a channel's bounds trade places when one passes the
// other. Setting takes the spoken value as an effective value (threshold and window scaled by the 8- or 16-bit
// data's range) and writes it through the parameter's validated SetValue, which refuses a value outside the
// range. Quality runs opposite to its stored number.
//
// Frame thread only (events arrive there); it keeps nothing between events.

#include "VoiceControl/VoiceCommandHandler.h"

class VoiceServices;
class VoxelProject;

namespace VoiceCmd
{
class TS_API VisualizationVoiceCommandHandler final : public VoiceCommandHandler
{
public:
    static constexpr const char* k_noProjectMessage = "Open a project to change a visualization setting";
    // The fixed raw interval of the global threshold and window steps.
    static constexpr float k_rawLow = -4.0f;
    static constexpr float k_rawHigh = 0.0f;
    // The narration player's state while a narration plays: no render-mode change then.
    static constexpr int k_narrationPlaying = 2;

    // Registers the nine rules, then subscribes.
    explicit VisualizationVoiceCommandHandler(VoiceServices* core);
    void OnEvent(const VoiceCommandEvent& event) override;

    static const std::vector<VoiceRule>& Rules();

private:
    // Answers and returns true when no project is open.
    bool RequireProject();
    void HandleMaskDisplay(const VoiceCommandEvent& event);
    void HandleMaskLayer(const VoiceCommandEvent& event);
    void HandleAutoWindow(const VoiceCommandEvent& event);
    void HandleChannelSetting(const VoiceCommandEvent& event);
    void HandleAdjustThreshold(const VoiceCommandEvent& event);
    void HandleAdjustSlider(const VoiceCommandEvent& event);
    void HandleSetThreshold(const VoiceCommandEvent& event);
    void HandleSetSlider(const VoiceCommandEvent& event);
    void HandleSetRenderMode(const VoiceCommandEvent& event);
    void RefreshVolumeMenu();

    VoxelProject* CurrentProject() const;
};
}  // namespace VoiceCmd

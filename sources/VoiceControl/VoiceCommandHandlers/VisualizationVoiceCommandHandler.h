#pragma once

// The visualisation group: threshold and window, the sliders, automatic window, channels, masks and the render
// mode of the current project. Its nine rules take part in the grammar (their numbers decide which rule wins);
// the commands themselves come with the render-settings work. Until then every one of its commands answers the
// missing project, and with a project open does nothing.

#include "VoiceControl/VoiceCommandHandler.h"

namespace VoiceCmd
{
class TS_API VisualizationVoiceCommandHandler final : public VoiceCommandHandler
{
public:
    static constexpr const char* k_noProjectMessage = "Open a project to change a visualization setting";

    // Registers the nine rules, then subscribes.
    explicit VisualizationVoiceCommandHandler(Core* core);
    void OnEvent(const VoiceCommandEvent& event) override;

    static const std::vector<VoiceRule>& Rules();

private:
    // Answers and returns true when no project is open.
    bool RequireProject();
};
}  // namespace VoiceCmd

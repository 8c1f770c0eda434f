#pragma once

// The project-feature group: shows and hides counting points, key frames, traces, tracks and surfaces, resets
// the cut planes and asks whether to leave the project. Every answer is written on the head-up display.

#include "VoiceControl/VoiceCommandHandler.h"

class VoxelProject;

namespace VoiceCmd
{
class TS_API ProjectVoiceCommandHandler final : public VoiceCommandHandler
{
public:
    static constexpr const char* k_noProjectMessage = "Open a project to change a project feature";
    static constexpr const char* k_noProjectToCloseMessage = "Open a project to close a project";
    static constexpr const char* k_noTracksMessage = "Tracks are not enabled for non-timeseries projects";
    static constexpr const char* k_cutPlanesResetMessage = "Cutplanes reset";
    static constexpr const char* k_exitTitle = "Exit the project?";
    static constexpr const char* k_exitMessage = "Your annotations are saved automatically, but if you want to<n>"
                                                 "save changes to visualization settings, press <b>Save & Exit</b>.";

    // Registers the seven rules, then subscribes.
    explicit ProjectVoiceCommandHandler(VoiceServices* core);
    void OnEvent(const VoiceCommandEvent& event) override;

    static const std::vector<VoiceRule>& Rules();

    // Answers and returns true when no project is open.
    bool CheckNoProject();

private:
    void SwitchVisibility(int command, const std::string& word);
    void SwitchSurfaces(const std::string& word);
    void ResetAllCutPlanes();
    void AskToExit();

    VoxelProject* m_project = nullptr;
};
}  // namespace VoiceCmd

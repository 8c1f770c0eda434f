#pragma once

// The environment group: the room (reset, show, hide), the presenter podium, the 3-D scale bar, confetti, the
// list of voice commands, colour-blind channel colours, voxel interpolation, mesh cuts, trace cuts and
// component colouring, and fourteen on/off display settings. The switches are boolean settings, set (and saved)
// through the configuration store.

#include <string>

#include "VoiceControl/VoiceCommandHandler.h"

class VoxelProject;

namespace VoiceCmd
{
class TS_API EnvironmentVoiceCommandHandler final : public VoiceCommandHandler
{
public:
    // A setting a phrase selects: its configuration key and the label of its answers.
    struct Setting
    {
        const char* key = nullptr;
        const char* label = nullptr;
    };

    // Registers the eleven rules, then subscribes.
    explicit EnvironmentVoiceCommandHandler(VoiceServices* core);
    void OnEvent(const VoiceCommandEvent& event) override;

    static const std::vector<VoiceRule>& Rules();
    // The display setting a setting phrase (token 14) selects, and the trace setting a trace phrase (token 13)
    // selects; no key when the phrase selects nothing.
    static Setting SelectDisplaySetting(const std::string& phrase);
    static Setting SelectTraceSetting(const std::string& phrase);

private:
    // The shared switch steps of every on/off command (hint, selection, "already", apply, confirmation).
    void Switch(const VoiceCommandEvent& event);
    void ResetRoomPlacement();
    void ShowCommandList();
    void ApplyColorBlindMode(VoxelProject* project, bool on);
    void ApplyScaleBar(bool on);
    bool ReadRoomState() const;
};
}  // namespace VoiceCmd

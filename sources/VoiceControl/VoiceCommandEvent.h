#pragma once

// The shared vocabulary of voice control: the command numbers of every rule of the grammar, the token numbers
// of the words a rule can take from the sentence, and the event that carries one recognised sentence to the
// handler groups.

#include <map>
#include <string>
#include <vector>

namespace VoiceCmd
{
// The words a command can take from its sentence. Each token's pattern captures its word in group 1.
enum TokenType : int
{
    ActionWord = 1,        // toggle, off, on, show, hide, enable, disable, use
    SwitchWord = 2,        // the same without show and hide, and not closed by a full stop
    DirectionWord = 3,     // up, down, increase, decrease
    ChannelNumber = 4,     // "channel 1" to "channel 4", or "channel one"
    NumberValue = 5,       // a number not right after "channel"
    PercentValue = 6,      // a number followed by "%" or " percent"
    BoundWord = 7,         // lower, upper, min, max, minimum, maximum
    ChannelScope = 8,      // global, channel 1 to 4
    RenderModeName = 9,
    ThresholdOrWindow = 10,
    SliderName = 11,
    MaskOption = 12,
    CutOption = 13,
    SettingName = 14,
};
inline constexpr int k_firstToken = ActionWord;
inline constexpr int k_lastToken = SettingName;

// One numbering for the rules of all handler groups. The number is the priority: the lowest number whose
// pattern occurs anywhere in the sentence wins.
enum CommandType : int
{
    ToggleSetting = 0,
    MaskDisplay = 1,
    MaskLayer = 2,
    AutoWindow = 3,
    SetSlider = 4,
    SetThreshold = 5,
    AdjustSlider = 6,
    AdjustThreshold = 7,
    ChannelSetting = 8,
    ShowKeyFrames = 9,
    ShowCountingPoints = 10,
    TraceCuts = 11,
    ShowTraces = 12,
    MeshCuts = 13,
    ShowSurfaces = 14,
    ShowTracks = 15,
    // 16 is not used by any rule.
    ResetCutPlanes = 17,
    ExitProject = 18,
    SetRenderMode = 19,
    ResetRoom = 20,
    ShowRoom = 21,
    VoxelInterpolation = 22,
    ShowScaleBar = 23,
    ShowCommands = 24,
    ThrowConfetti = 25,
    ShowPodium = 26,
    ColorBlindMode = 27,
    NoCommand = 28,  // no rule matched; never registered
};

// A recognised sentence. `arguments` holds the whole sentence under 0 and, for every token of the command's
// token list, the word that token captured (empty when it did not occur); no other key.
struct VoiceCommandEvent
{
    int command = NoCommand;
    std::map<int, std::string> arguments;
};

// One grammar rule as a handler group registers it.
struct VoiceRule
{
    int command;
    const char* pattern;
    std::vector<int> tokens;
};
}  // namespace VoiceCmd

#include "VoiceControl/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"

#include "Application/Core.h"

namespace VoiceCmd
{
VisualizationVoiceCommandHandler::VisualizationVoiceCommandHandler(Core* core) : VoiceCommandHandler(core)
{
    RegisterAndSubscribe(Rules());
}

const std::vector<VoiceRule>& VisualizationVoiceCommandHandler::Rules()
{
    static const std::vector<VoiceRule> s_rules = {
        {MaskDisplay, "masked voxels|unmasked voxels|mask colors|threshold masks|thresholded masks",
         {ActionWord, MaskOption}},
        {MaskLayer, "masks?|mask data|mask layer", {ActionWord}},
        {AutoWindow, "auto(?:matic)?(?:-| )?(window|threshold)", {ThresholdOrWindow}},
        {SetSlider, "set.*(brightness|contrast|quality|opacity)", {ChannelScope, SliderName, NumberValue}},
        {SetThreshold, "set.*(threshold|window)", {ChannelScope, BoundWord, ThresholdOrWindow, NumberValue}},
        {AdjustSlider, "brightness|contrast|quality|opacity", {DirectionWord, SliderName, ChannelScope, PercentValue}},
        {AdjustThreshold, "threshold|window", {DirectionWord, ChannelScope, BoundWord, ThresholdOrWindow, PercentValue}},
        {ChannelSetting, "channel", {ActionWord, ChannelNumber}},
        {SetRenderMode, "absorption|max(?:imum)? projection|surface|average|(?:gradient|value|depth) map",
         {SwitchWord, RenderModeName}},
    };
    return s_rules;
}

bool VisualizationVoiceCommandHandler::RequireProject()
{
    if (m_core && m_core->GetCurrentProject())
        return false;
    ShowMessage(k_noProjectMessage);
    return true;
}

void VisualizationVoiceCommandHandler::OnEvent(const VoiceCommandEvent& event)
{
    switch (event.command)
    {
    case MaskDisplay:
    case MaskLayer:
    case AutoWindow:
    case SetSlider:
    case SetThreshold:
    case AdjustSlider:
    case AdjustThreshold:
    case ChannelSetting:
    case SetRenderMode:
        RequireProject();
        break;
    default:
        break;
    }
}
}  // namespace VoiceCmd

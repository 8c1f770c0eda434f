/*
 * Carries out spoken commands on how the volume is drawn: masks, automatic window and threshold,
 * channels, sliders and render modes. OnEvent passes each command to one handler and afterwards
 * asks an open volume menu to refresh. The handlers share a pattern: stop without a project,
 * answer an incomplete phrase with a hint, turn the captured words into values with the small
 * parsers at the top, then change the current Render or the project and answer. The "adjust"
 * handlers move a stored value by a share of its range, while the "set" handlers hand a spoken
 * number to SetValue, which may refuse it. No state is kept between events.
 */
#include "VoiceControl/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Interface/MenuStates/ChannelControls.h"
#include "Interface/MenuStates/ColorSwitchMenuState.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "VoiceControl/VoiceServices.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"

namespace VoiceCmd
{
namespace
{
using Render = RenderSchemes::Render;

// Goes to the log only; the user sees no answer for a slider word that no branch knows.
const char* const k_invalidSliderName = "Invalid slider name. We should not be here.";

std::string OnOff(bool on) { return on ? "on" : "off"; }

// The requested state of a switch word against the current one; "toggle" inverts it.
bool Requested(VoiceCommandHandler::Action action, bool current)
{
    // Missing would come out as "off" here, so the handlers deal with a missing word before they
    // call this.
    return action == VoiceCommandHandler::Action::Toggle ? !current : action == VoiceCommandHandler::Action::Enable;
}

// The channel of a scope capture ("channel 3" gives 3), 0 for global or no capture.
int ChannelOf(const std::string& scope)
{
    // The trailing space is part of the search text, so the digit follows directly: in "channel 3"
    // the match starts at 0, the word is 8 long, and character 8 is '3'.
    const std::string word = "channel ";
    const size_t at = scope.find(word);
    // Also covers a capture that ends right after the word, where there is no digit to read.
    if (at == std::string::npos || at + word.size() >= scope.size())
        return 0;
    const char digit = scope[at + word.size()];
    return digit >= '1' && digit <= '4' ? digit - '0' : 0;
}

// Every other word, the empty one included, counts as a decrease, so callers test for an empty
// direction first.
bool IsIncrease(const std::string& direction) { return direction == "up" || direction == "increase"; }
// Anything else means the lower bound; callers turn away an empty bound beforehand.
bool IsUpper(const std::string& bound) { return bound == "upper" || bound == "max" || bound == "maximum"; }

// The step of a percent capture: 5 % without one; none (and the refusal answered) outside 1 % to 99 %.
struct Step
{
    bool valid = true;
    float fraction = 0.05f;
    // On success this is the tail of the answer; on refusal it holds the complete message, which
    // the caller shows by itself.
    std::string ending = " by 5%";
};
Step StepOf(const std::string& percent)
{
    Step step;
    if (percent.empty())
        return step;
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise look like a bad number.
    errno = 0;
    char* end = nullptr;
    const long p = std::strtol(percent.c_str(), &end, 10);
    // "25" passes and gives 0.25 with " by 25%". "0" and "100" are refused, as is text that does
    // not start with a number, where `end` stays at the beginning.
    if (end == percent.c_str() || errno == ERANGE || p < 1 || p > 99 || p > INT_MAX)
    {
        step.valid = false;
        step.ending = "Invalid Value: " + percent + "%";
        return step;
    }
    step.fraction = float(p) * 0.01f;
    step.ending = " by " + percent + "%";
    return step;
}

// The spoken number as a 32-bit float; false when it does not read as one or lies beyond the float range.
bool NumberOf(const std::string& text, float& value)
{
    // Cleared for the same reason as in StepOf: strtof sets errno on a range error but leaves it
    // alone on success.
    errno = 0;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    // Text after the number is ignored, so "45 percent" reads as 45. The finite test also turns
    // away "inf" and "nan", which strtof accepts as numbers.
    return end != text.c_str() && errno != ERANGE && std::isfinite(value);
}

// Name and answer label of a threshold or window slider; false for another word.
bool SliderLabel(const std::string& word, bool upper, std::string& name, std::string& label)
{
    // `name` is also the key of the render parameters: "window" leads to "Window" for the global
    // slider and to "RGBA Window Low" and "RGBA Window High" for the channels, so its capital
    // letter matters.
    if (word == "window")
        name = "Window";
    else if (word == "threshold")
        name = "Threshold";
    else
        return false;
    // For "threshold" with the upper bound this gives "Maximum Threshold".
    label = std::string(upper ? "Maximum " : "Minimum ") + name;
    return true;
}

// A stored value moved by a signed share of its range, within the range.
float Moved(float value, float min, float max, float share) { return std::clamp(value + share * (max - min), min, max); }

// The spoken mode names: the option each stands for and the name of every answer.
struct RenderModeEntry
{
    const char* spoken;  // matched as a whole word; the projection by its two forms
    // The name handed to IsOptionEnabled and SwitchRenderOption.
    const char* option;
    const char* display;
};
// The spoken names must stay in step with the SetRenderMode pattern in Rules; a mode found there
// but not here is only logged.
const RenderModeEntry k_renderModes[] = {
    {"absorption", "EMISSION", "Absorption"},
    {"max projection", "MAXPROJECTION", "Maximum Projection"},
    {"surface", "SURFACE", "Surface"},
    {"average", "AVERAGE", "Average"},
    {"gradient map", "GRAD", "Gradient Map"},
    {"value map", "COLORMAP", "Value Map"},
    {"depth map", "ZMAP", "Depth Map"},
};

// Compares the full captured text, so extra words give no match and a null result.
const RenderModeEntry* FindRenderMode(const std::string& spoken)
{
    for (const RenderModeEntry& entry : k_renderModes)
    {
        // The projection is the one mode with two spoken forms. The option is compared as a
        // string, since comparing the pointers of two literals proves nothing about their text.
        if (std::string(entry.option) == "MAXPROJECTION")
        {
            if (spoken == "max projection" || spoken == "maximum projection")
                return &entry;
        }
        else if (spoken == entry.spoken)
            return &entry;
    }
    return nullptr;
}
}  // namespace

// Subscribes once the base part is built, so events can reach OnEvent from here on.
VisualizationVoiceCommandHandler::VisualizationVoiceCommandHandler(VoiceServices* core) : VoiceCommandHandler(core)
{
    RegisterAndSubscribe(Rules());
}

// Several patterns fit the same phrase: "set the contrast to 2" fits both SetSlider and
// AdjustSlider, and "threshold masks" fits MaskDisplay, MaskLayer and AdjustThreshold. The
// narrower rule stands first in each case; keep that in mind when adding or moving a rule. The
// tokens listed are those the handlers read with Argument.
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

// Asked for on each call rather than stored, so a project closed between two commands leaves no
// stale pointer behind.
VoxelProject* VisualizationVoiceCommandHandler::CurrentProject() const
{
    const VoiceServices* services = GetServices();
    return services ? services->GetCurrentProject() : nullptr;
}

// True means there is no project and the caller must return. Once it gives false, the handlers use
// CurrentProject() without another null test.
bool VisualizationVoiceCommandHandler::RequireProject()
{
    if (CurrentProject())
        return false;
    ShowMessage(k_noProjectMessage);
    return true;
}

// The refresh follows each event, also after a refusal or a command of another group.
void VisualizationVoiceCommandHandler::OnEvent(const VoiceCommandEvent& event)
{
    switch (event.command)
    {
    case MaskDisplay: HandleMaskDisplay(event); break;
    case MaskLayer: HandleMaskLayer(event); break;
    case AutoWindow: HandleAutoWindow(event); break;
    case SetSlider: HandleSetSlider(event); break;
    case SetThreshold: HandleSetThreshold(event); break;
    case AdjustSlider: HandleAdjustSlider(event); break;
    case AdjustThreshold: HandleAdjustThreshold(event); break;
    case ChannelSetting: HandleChannelSetting(event); break;
    case SetRenderMode: HandleSetRenderMode(event); break;
    default: break;
    }
    RefreshVolumeMenu();
}

// Does nothing unless the front menu reports the volume type and really is a
// DenseVoxelActionMenuState, so other menus are not disturbed.
void VisualizationVoiceCommandHandler::RefreshVolumeMenu()
{
    const VoiceServices* services = GetServices();
    MenuStateMachine* menus = services ? services->GetMenuStateMachine() : nullptr;
    MenuState* front = menus ? menus->GetFrontState() : nullptr;
    if (front && front->GetType() == k_menuTypeVolume)
        if (auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(front))
            volume->RequestRefresh();
}

// [SECTION] Masks, automatic window, channels

void VisualizationVoiceCommandHandler::HandleMaskDisplay(const VoiceCommandEvent& event)
{
    if (RequireProject())
        return;
    VoxelProject* project = CurrentProject();
    // Projects with two or more frames have no masks to switch; this is answered before the words
    // are read.
    if (project->GetFrameCount() >= 2)
    {
        ShowMessage("Masks are not enabled for timeseries projects");
        return;
    }
    const Action action = ClassifyAction(Argument(event, ActionWord));
    const std::string option = Argument(event, MaskOption);
    if (action == Action::Missing)
    {
        // The hint repeats the captured option: "mask colors" without an action word suggests
        // "Turn on mask colors".
        ShowHint("Turn on " + option);
        return;
    }
    // Thresholded masks are a configuration setting, so they are handled before the renderer is
    // looked for and can be switched without one.
    if (option == "threshold masks" || option == "thresholded masks")
    {
        const bool on = Requested(action, ConfigManager::GetBoolVariable("showThresholdedMasks"));
        ConfigManager::SetBoolVariable("showThresholdedMasks", on);
        ShowMessage("Thresholded masks turned " + OnOff(on));
        return;
    }
    // The other three options belong to the volume renderer. If it no longer exists the weak
    // pointer gives null and nothing is changed or answered.
    if (!project->GetDVR().lock() || option.empty())
        return;
    // A pointer to the chosen flag lets the three options share the read, invert and store steps
    // below.
    bool StateSync::MaskVisibility::*which = nullptr;
    std::string prefix;
    if (option == "masked voxels")
    {
        which = &StateSync::MaskVisibility::masked;
        prefix = "Masked voxels turned ";
    }
    else if (option == "unmasked voxels")
    {
        which = &StateSync::MaskVisibility::unmasked;
        prefix = "Unmasked voxels turned ";
    }
    else if (option == "mask colors")
    {
        which = &StateSync::MaskVisibility::colours;
        prefix = "Mask colors turned ";
    }
    else
        return;
    // Works on a copy and stores it whole, so the two flags that were not named keep their values.
    // With masked voxels shown, "toggle" clears only `masked` and answers "Masked voxels turned
    // off".
    StateSync::MaskVisibility shown = project->GetMaskVisibility();
    const bool on = Requested(action, shown.*which);
    shown.*which = on;
    project->SetMaskVisibility(shown);
    ShowMessage(prefix + OnOff(on));
}

void VisualizationVoiceCommandHandler::HandleMaskLayer(const VoiceCommandEvent& event)
{
    if (RequireProject())
        return;
    VoxelProject* project = CurrentProject();
    if (project->GetFrameCount() >= 2)
    {
        ShowMessage("Masks are not enabled for timeseries projects");
        return;
    }
    const Action action = ClassifyAction(Argument(event, ActionWord));
    if (action == Action::Missing)
    {
        ShowHint("Show masks");
        return;
    }
    const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    // A missing renderer counts as "off", so a toggle then asks for "on".
    const bool on = Requested(action, renderer && renderer->IsMaskPreviewEnabled());
    if (OctreeDriver* octree = project->GetOctree())
        octree->ToggleMaskPreviewMode(on);
    ShowMessage("Mask data turned " + OnOff(on));
}

// Window and threshold each have their own automatic method in the project. An empty or different
// word changes nothing and gets no answer.
void VisualizationVoiceCommandHandler::HandleAutoWindow(const VoiceCommandEvent& event)
{
    if (RequireProject())
        return;
    const std::string word = Argument(event, ThresholdOrWindow);
    if (word == "window")
    {
        CurrentProject()->AutoWindow();
        ShowMessage("Auto Window");
    }
    else if (word == "threshold")
    {
        CurrentProject()->AutoThreshold();
        ShowMessage("Auto Threshold");
    }
}

void VisualizationVoiceCommandHandler::HandleChannelSetting(const VoiceCommandEvent& event)
{
    if (RequireProject())
        return;
    VoxelProject* project = CurrentProject();
    const int count = project->GetChannelCount();
    const Action action = ClassifyAction(Argument(event, ActionWord));
    std::string word = Argument(event, ChannelNumber);
    if (action == Action::Missing || word.empty())
    {
        ShowHint("Turn on channel 2");
        return;
    }
    // The recogniser may deliver the word instead of the digit, and atoi would turn "one" into 0.
    if (word == "one")
        word = "1";
    const int n = std::atoi(word.c_str());
    // Asking for channel 3 in a project with two channels stops here, before the number is used as
    // an index.
    if (count < n)
    {
        ShowMessage("This project only has " + std::to_string(count) + " channel");
        return;
    }
    RenderSchemes* schemes = project->GetRenderSchemes();
    Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    // Spoken channels count from 1, the render's channels from 0.
    const int index = n - 1;
    const bool current = render->IsChannelEnabled(index);
    const bool on = Requested(action, current);
    // A toggle always changes the state, so only a direct "on" or "off" can meet a channel that is
    // already there.
    if (action != Action::Toggle && on == current)
    {
        ShowMessage("Channel " + word + " already " + OnOff(current));
        return;
    }
    // The slider value is saved while the channel is still on; the two toggles that follow switch
    // it off.
    if (!on)
        render->SaveSliderValue(index);
    // Intensity and threshold are switched together, so that the channel is on or off in both.
    render->ToggleIntensityByChannel(index, on, RenderServicesOf(GetServices()));
    render->ToggleThresholdByChannel(index, on);
    // The wrist menu is updated only for projects with several channels. It takes "hidden", hence
    // the inverted flag.
    if (count > 1)
        if (MenuStateMachine* menus = GetServices()->GetMenuStateMachine())
            if (ChannelControls* wrist = menus->GetWristMenu())
                wrist->SetChannelHidden(index, !on);
    ShowMessage("Channel " + word + " turned " + OnOff(on));
}

// [SECTION] Sliders

void VisualizationVoiceCommandHandler::HandleAdjustThreshold(const VoiceCommandEvent& event)
{
    // Moves one end of a window or threshold by a share of its range, for the whole volume or for
    // one channel. Each word is checked before any parameter is touched, so a refused phrase
    // leaves the values as they were.
    if (RequireProject())
        return;
    const std::string direction = Argument(event, DirectionWord);
    const std::string bound = Argument(event, BoundWord);
    const std::string word = Argument(event, ThresholdOrWindow);
    // Without a direction or a bound it is unclear which end should move and where, so an example
    // is shown instead.
    if (direction.empty() || bound.empty())
    {
        ShowHint("Increase the lower " + word);
        return;
    }
    const bool up = IsIncrease(direction);
    const bool upper = IsUpper(bound);
    const int channel = ChannelOf(Argument(event, ChannelScope));
    const Step step = StepOf(Argument(event, PercentValue));
    if (!step.valid)
    {
        ShowMessage(step.ending);
        return;
    }
    std::string name, label;
    if (!SliderLabel(word, upper, name, label))
    {
        // A plural ("thresholds") matched the rule without a free-standing word: nothing to move.
        Print(2, "%s", k_invalidSliderName);
        return;
    }
    RenderSchemes* schemes = CurrentProject()->GetRenderSchemes();
    Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    const float sign = up ? 1.0f : -1.0f;
    const std::string ending = std::string(up ? " increased" : " decreased") + step.ending;
    // Channel 0 stands for no channel in the phrase. The global slider is one pair, x being the
    // lower end and y the upper.
    if (channel == 0)
    {
        Render::Vect2Parameter* parameter = render->FindVect2Parameter(name);
        if (!parameter)
            return;
        glm::vec2 v = parameter->value;
        const int k = upper ? 1 : 0;
        // The step comes from the parameter's own range, but the result is held between k_rawLow
        // and k_rawHigh.
        v[k] = std::clamp(v[k] + sign * (parameter->max[k] - parameter->min[k]) * step.fraction, k_rawLow, k_rawHigh);
        // Keeps the pair in order when one end passes the other. In a range of 0 to 1, (0.2, 0.5)
        // with the lower end raised by 40% becomes (0.6, 0.5) and is stored as (0.5, 0.6).
        if (v.x > v.y)
            std::swap(v.x, v.y);
        parameter->value = v;
        ShowMessage(label + ending);
        return;
    }
    // A channel's two ends live in two four-part parameters, one component for each channel; both
    // must exist.
    Render::Vect4Parameter* low = render->FindVect4Parameter("RGBA " + name + " Low");
    Render::Vect4Parameter* high = render->FindVect4Parameter("RGBA " + name + " High");
    if (!low || !high)
        return;
    const int c = channel - 1;
    // The range of the low parameter serves both ends.
    const float min = low->min[c];
    const float max = low->max[c];
    // References into the parameters, so the assignments below change the stored values directly.
    float& lo = low->value[c];
    float& hi = high->value[c];
    const float share = sign * step.fraction;
    if (upper)
    {
        // The ends trade places if the upper one drops below the lower: with 0.3 and 0.5 in a
        // range of 0 to 1, a decrease by 30% gives 0.2, stored as low 0.2 and high 0.3.
        const float g = Moved(hi, min, max, share);
        const float other = lo;
        hi = std::max(g, other);
        lo = std::min(g, other);
    }
    else
    {
        // The mirrored case: the moved lower end becomes the upper one if it rises past it, so low
        // never exceeds high.
        const float g = Moved(lo, min, max, share);
        const float other = hi;
        lo = std::min(g, other);
        hi = std::max(g, other);
    }
    ShowMessage("Channel " + std::to_string(channel) + " " + label + ending);
}

void VisualizationVoiceCommandHandler::HandleAdjustSlider(const VoiceCommandEvent& event)
{
    // Moves brightness, contrast, quality or opacity by a share of its range. The words are
    // checked first, then the slider name selects the parameter, whose type depends on the
    // channel.
    if (RequireProject())
        return;
    const std::string direction = Argument(event, DirectionWord);
    const std::string slider = Argument(event, SliderName);
    const std::string percent = Argument(event, PercentValue);
    if (direction.empty())
    {
        // A percentage that was heard is kept in the suggestion, so the user only has to add the
        // direction.
        ShowHint(percent.empty() ? "Increase the " + slider : "Increase the " + slider + " by " + percent + "%");
        return;
    }
    const bool up = IsIncrease(direction);
    const int channel = ChannelOf(Argument(event, ChannelScope));
    const Step step = StepOf(percent);
    if (!step.valid)
    {
        ShowMessage(step.ending);
        return;
    }
    RenderSchemes* schemes = CurrentProject()->GetRenderSchemes();
    Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    const float w = up ? step.fraction : -step.fraction;
    const std::string ending = std::string(up ? " increased" : " decreased") + step.ending;
    // Moves one plain float parameter and answers. If the current render lacks that parameter,
    // nothing changes and nothing is shown.
    auto moveFloat = [&](const char* name, float share, const std::string& answer) {
        if (Render::FloatParameter* parameter = render->FindFloatParameter(name))
        {
            parameter->value = Moved(parameter->value, parameter->min, parameter->max, share);
            ShowMessage(answer + ending);
        }
    };
    // The stored quality runs against the spoken one, so the share is negated: with a range of 1
    // to 5 and a value of 3, "increase the quality" stores 2.8.
    if (slider == "quality")
        moveFloat("Quality", -w, "Quality");
    else if (slider == "contrast")
    {
        // Without a channel the global contrast is a float; with one, it is a component of the
        // four-part parameter of the same name.
        if (channel == 0)
            moveFloat("Contrast", w, "Contrast");
        else if (Render::Vect4Parameter* contrast = render->FindVect4Parameter("Contrast"))
        {
            const int c = channel - 1;
            contrast->value[c] = Moved(contrast->value[c], contrast->min[c], contrast->max[c], w);
            ShowMessage("Channel " + std::to_string(channel) + " Contrast" + ending);
        }
    }
    else if (slider == "brightness")
    {
        // The three-part parameter covers channels 1 to 3 only, so channel 4 must be caught before
        // it would index past the end. Its float parameter has two spaces in its name, and the
        // lookup needs both.
        if (channel == 0)
            moveFloat("Brightness", w, "Brightness");
        else if (channel == 4)
            moveFloat("Brightness  Ch. 4", w, "Channel 4 Brightness");
        else if (Render::Vect3Parameter* brightness = render->FindVect3Parameter("Brightness"))
        {
            const int c = channel - 1;
            brightness->value[c] = Moved(brightness->value[c], brightness->min[c], brightness->max[c], w);
            ShowMessage("Channel " + std::to_string(channel) + " Brightness" + ending);
        }
    }
    else if (slider == "opacity")
    {
        // A channel's opacity does not exist: nothing changes and nothing is answered.
        if (channel != 0)
            return;
        // Opacity is the one slider whose absence is answered, so it is looked up here before
        // moveFloat, which would stay silent.
        if (!render->FindFloatParameter("Opacity"))
            ShowMessage("Opacity is inactive");
        else
            moveFloat("Opacity", w, "Opacity");
    }
    else
        Print(2, "%s", k_invalidSliderName);
}

void VisualizationVoiceCommandHandler::HandleSetThreshold(const VoiceCommandEvent& event)
{
    // Puts one end of a window or threshold at a spoken number. The number is first brought to the
    // scale of the sliders, and if the ends then cross they are put back in order.
    if (RequireProject())
        return;
    const std::string bound = Argument(event, BoundWord);
    const std::string number = Argument(event, NumberValue);
    const std::string word = Argument(event, ThresholdOrWindow);
    if (bound.empty() || number.empty())
    {
        ShowHint("Set the lower " + word + " to 45");
        return;
    }
    const bool upper = IsUpper(bound);
    const int channel = ChannelOf(Argument(event, ChannelScope));
    float q = 0.0f;
    if (!NumberOf(number, q))
    {
        ShowMessage("Invalid Slider Value");
        return;
    }
    VoxelProject* project = CurrentProject();
    const ProjectIO::DataType type = project->GetProjectFile().GetDataType();
    // The user speaks in the units of the data, the sliders work on a fraction: 128 becomes about
    // 0.502 for 8-bit data, and 32768 about 0.5 for 16-bit data. Other data types are taken as
    // spoken.
    if (type == ProjectIO::DataType::UINT8)
        q /= 255.0f;
    else if (type == ProjectIO::DataType::UINT16)
        q /= 65535.0f;
    std::string name, label;
    if (!SliderLabel(word, upper, name, label))
    {
        Print(2, "%s", k_invalidSliderName);
        return;
    }
    RenderSchemes* schemes = project->GetRenderSchemes();
    Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    if (channel == 0)
    {
        Render::Vect2Parameter* parameter = render->FindVect2Parameter(name);
        if (!parameter)
            return;
        // Changes a copy, so a value that SetValue refuses never reaches the parameter by way of
        // this code.
        glm::vec2 v = parameter->GetValue();
        v[upper ? 1 : 0] = q;
        // Setting the lower end of (0.2, 0.5) to 0.7 gives (0.7, 0.5), which is swapped to (0.5,
        // 0.7).
        if (v.x > v.y)
            std::swap(v.x, v.y);
        // The answer repeats the number as it was spoken, not the scaled one.
        ShowMessage(parameter->SetValue(v) ? label + " set to " + number : "Invalid " + label + " Value. ");
        return;
    }
    Render::Vect4Parameter* low = render->FindVect4Parameter("RGBA " + name + " Low");
    Render::Vect4Parameter* high = render->FindVect4Parameter("RGBA " + name + " High");
    if (!low || !high)
        return;
    const int c = channel - 1;
    glm::vec4 lo = low->GetValue();
    glm::vec4 hi = high->GetValue();
    // As in the adjust handler, the larger number always ends up in high: setting the maximum to
    // 0.1 with low at 0.3 stores low 0.1 and high 0.3.
    if (upper)
    {
        const float other = lo[c];
        hi[c] = std::max(q, other);
        lo[c] = std::min(q, other);
    }
    else
    {
        const float other = hi[c];
        lo[c] = std::min(q, other);
        hi[c] = std::max(q, other);
    }
    // The high end is tried only after the low end was accepted, and success is answered only when
    // both were.
    const bool stored = low->SetValue(lo) && high->SetValue(hi);
    const std::string prefix = "Channel " + std::to_string(channel) + " ";
    ShowMessage(stored ? prefix + label + " set to " + number : "Invalid " + label + " Value");
}

void VisualizationVoiceCommandHandler::HandleSetSlider(const VoiceCommandEvent& event)
{
    // Puts a slider at a spoken number. Unlike the thresholds, the number is not scaled by the
    // data type; SetValue decides whether it is accepted, and its result picks the answer.
    if (RequireProject())
        return;
    const std::string slider = Argument(event, SliderName);
    const std::string number = Argument(event, NumberValue);
    if (number.empty())
    {
        ShowHint("Set the " + slider + " to 1.5");
        return;
    }
    const int channel = ChannelOf(Argument(event, ChannelScope));
    float x = 0.0f;
    if (!NumberOf(number, x))
    {
        ShowMessage("Invalid Slider Value");
        return;
    }
    RenderSchemes* schemes = CurrentProject()->GetRenderSchemes();
    Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    // Used only in the answers for a named channel; for channel 0 the text is built but not shown.
    const std::string channelText = "Channel " + std::to_string(channel) + " ";
    if (slider == "quality")
    {
        Render::FloatParameter* quality = render->FindFloatParameter("Quality");
        if (!quality)
            return;
        // Mirrors the number within the range, as stored and spoken quality run in opposite
        // directions: with a range of 1 to 5, a spoken 2 is stored as 4, and 1 becomes 5.
        ShowMessage(quality->SetValue(quality->max + quality->min - x) ? "Quality set to " + number
                                                                        : "Invalid Quality Value");
    }
    else if (slider == "contrast")
    {
        if (channel == 0)
        {
            if (Render::FloatParameter* contrast = render->FindFloatParameter("Contrast"))
                ShowMessage(contrast->SetValue(x) ? "Contrast set to " + number : "Invalid Contrast Value");
        }
        else if (Render::Vect4Parameter* contrast = render->FindVect4Parameter("Contrast"))
        {
            // The other channels keep their contrast, because the whole vector is read, one
            // component replaced and the vector written back.
            glm::vec4 v = contrast->GetValue();
            v[channel - 1] = x;
            ShowMessage(contrast->SetValue(v) ? channelText + "contrast set to " + number : "Invalid Contrast Value");
        }
    }
    else if (slider == "brightness")
    {
        // Channel 4 shares the float branch with the global slider, since the vector below has
        // only three components; only the parameter name and the answer differ.
        if (channel == 0 || channel == 4)
        {
            if (Render::FloatParameter* brightness =
                    render->FindFloatParameter(channel == 4 ? "Brightness  Ch. 4" : "Brightness"))
                ShowMessage(brightness->SetValue(x)
                                ? (channel == 4 ? channelText + "brightness set to " : "Brightness set to ") + number
                                : "Invalid Brightness Value");
        }
        else if (Render::Vect3Parameter* brightness = render->FindVect3Parameter("Brightness"))
        {
            glm::vec3 v = brightness->GetValue();
            v[channel - 1] = x;
            ShowMessage(brightness->SetValue(v) ? channelText + "brightness set to " + number
                                                : "Invalid Brightness Value");
        }
    }
    else if (slider == "opacity")
    {
        // There is no opacity for a single channel, so the phrase is dropped without an answer, as
        // in the adjust handler.
        if (channel != 0)
            return;
        Render::FloatParameter* opacity = render->FindFloatParameter("Opacity");
        if (!opacity)
            ShowMessage("Opacity is inactive");
        else
            ShowMessage(opacity->SetValue(x) ? "Opacity set to " + number : "Invalid Opacity Value");
    }
    else
        Print(2, "%s", k_invalidSliderName);
}

// [SECTION] Render mode

void VisualizationVoiceCommandHandler::HandleSetRenderMode(const VoiceCommandEvent& event)
{
    // Switches a render mode on or off. The refusals come first, each with its own answer, and the
    // project is changed only when the mode really differs from the wanted state.
    if (RequireProject())
        return;
    // This rule captures its on/off word under SwitchWord, not under ActionWord as the mask and
    // channel rules do.
    const Action action = ClassifyAction(Argument(event, SwitchWord));
    const std::string spoken = Argument(event, RenderModeName);
    if (action == Action::Missing)
    {
        ShowHint("Turn on " + spoken);
        return;
    }
    const RenderModeEntry* mode = FindRenderMode(spoken);
    if (!mode)
    {
        Print(2, "Invalid render mode. We should not be here");
        return;
    }
    const std::string option = mode->option;
    const std::string display = mode->display;
    // Average is what remains when no other mode is chosen, so both "off" and "toggle" are refused
    // and only "on" goes through.
    if (option == "AVERAGE" && action != Action::Enable)
    {
        ShowMessage(display + " is a default setting and it can't be turned off");
        return;
    }
    VoiceServices* services = GetServices();
    // While a narration is playing, the mode is left alone and no answer is shown.
    if (const NarrationPlayer* narration = services->GetNarrationPlayer();
        narration && narration->GetState() == k_narrationPlaying)
        return;
    VoxelProject* project = CurrentProject();
    RenderSchemes* schemes = project->GetRenderSchemes();
    Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    // Surface and average are render modes of their own: "on" means that mode is current.
    bool enabled = render->IsOptionEnabled(option);
    // Surface is judged by the current render's ID instead of the option flag read above.
    if (option == "SURFACE")
        enabled = schemes->GetCurrentRenderID() == 1;
    bool on = action == Action::Enable;
    // A toggle takes the opposite of the current state and so never meets the "already" answers.
    if (action == Action::Toggle)
        on = !enabled;
    else if (on && enabled)
    {
        ShowMessage(display + " already enabled");
        return;
    }
    // Value Map and Depth Map cannot be combined with several colour channels, which the COLORRGB
    // option marks. The test applies to switching off as well.
    if ((option == "COLORMAP" || option == "ZMAP") && render->IsOptionEnabled("COLORRGB"))
    {
        ShowMessage(display + " is disabled for multichannel datasets");
        return;
    }
    // The same ID test as for "surface": while that render is current, the gradient map is
    // refused.
    if (option == "GRAD" && schemes->GetCurrentRenderID() == 1)
    {
        ShowMessage("Gradient Map is disabled in Surface Render Mode");
        return;
    }
    // Nothing to switch off: the answer for an unchanged mode.
    if (!on && !enabled)
    {
        ShowMessage(display + " already disabled");
        return;
    }
    project->SwitchRenderOption(option, on);
    // Recorded after the switch, so the key frame captures the new mode rather than the old one.
    ColorSwitchMenuState::RecordWorldStateKeyFrame(services ? services->AsInterfaceServices() : nullptr);
    ShowMessage(display + (on ? " enabled" : " disabled"));
}
}  // namespace VoiceCmd

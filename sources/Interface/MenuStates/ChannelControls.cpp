/*
 * Ties the wrist panel's check boxes to the channels of the current render and rebuilds the panel
 * itself. GUI actions on the wrist mask arrive in OnEvent, which passes them to the channel switch
 * or to the project selection. Each answers a completed action with an echo on the same mask but
 * under another action name, so OnEvent does not react to its own echo. m_root is borrowed:
 * ReloadWristMenu owns the panel and must hand over every replacement through SetRoot.
 */
#include "Interface/MenuStates/ChannelControls.h"

#include <charconv>
#include <string>

#include "Interface/MenuStates/InterfaceServices.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"

namespace
{
constexpr int32_t k_wristChannels = 4;

// A whole decimal number or nothing (arguments come from GUI files and peers).
bool WristParseInt(const std::string& text, int32_t& value)
{
    const char* end = text.data() + text.size();
    // from_chars stops at the first character that is no digit, so "2x" leaves next before end and
    // is refused, as is a number too large for int32_t. "-1" does parse, which is why the callers
    // check the range themselves.
    const auto [next, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && next == end && !text.empty();
}

RenderSchemes::Render* WristCurrentRender(VoxelProject* project)
{
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    return schemes ? schemes->GetCurrentRender() : nullptr;
}
}  // namespace

ChannelControls::ChannelControls(InterfaceServices* core) : m_core(core)
{
    if (QV::EventManager* events = core ? core->GetEventManager() : nullptr)
        events->Subscribe<QV::BasicEvents::GUIAction>(this, k_wristMask);
}

ChannelControls::~ChannelControls() = default;

void ChannelControls::SetRoot(QV::GUIElement* root)
{
    m_root = root;
    if (root)
        Reload();
}

void ChannelControls::SetBoxChecked(int32_t channel, bool checked)
{
    // dynamic_cast of null gives null, so a missing root, a missing box and an element of another
    // class all end here without effect.
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("Checkbox" + std::to_string(channel))
                                                          : nullptr))
        box->SetChecked(checked);
}

void ChannelControls::Reload()
{
    VoxelProject* project = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
    // A non-null project can only have come from m_core, so the last test may dereference it. With
    // an attached project the boxes are left as they are.
    if (!m_root || !project || m_core->GetAttachedProject())
        return;
    RenderSchemes::Render* render = WristCurrentRender(project);
    const int32_t channels = project->GetChannelCount();
    for (int32_t channel = 0; channel < channels; ++channel)
    {
        QV::GUIElement* box = m_root->GetElement("Checkbox" + std::to_string(channel));
        // A project can have more channels than the panel has boxes; the surplus is skipped.
        if (!box)
            continue;
        box->SetColor(glm::vec4(project->GetColorForChannel(channel), 1.0f));
        if (auto* check = dynamic_cast<QV::GUICheckBox*>(box))
            check->SetChecked(render && render->IsChannelEnabled(channel));
    }
}

void ChannelControls::SetChannelHidden(int32_t channel, bool hidden)
{
    if (!m_root || (m_core && m_core->GetAttachedProject()) || channel < 0 || channel >= k_wristChannels)
        return;
    if (hidden)
        if (RenderSchemes::Render* render = WristCurrentRender(MenuCurrentProject(m_core)))
            render->SetSliderValue(channel, k_hiddenSliderValue);
    SetBoxChecked(channel, !hidden);
}

void ChannelControls::OnEvent(const QV::BasicEvents::GUIAction& event)
{
    if (event.action == "ToggleChn")
        ToggleChannel(event);
    else if (event.action == "ToggleSelection")
        ToggleSelection(event);
}

void ChannelControls::ToggleChannel(const QV::BasicEvents::GUIAction& event)
{
    int32_t channel = 0;
    // The channel index reaches here from GUI files and peers: only the four boxes' channels are switched.
    if (!WristParseInt(event.argument, channel) || channel < 0 || channel >= k_wristChannels)
        return;
    // -999 is exact in a float, so the comparison is reliable. Returning here keeps an echo from
    // switching the render and being answered with another echo.
    if (event.value == k_echoValue)
    {
        SetBoxChecked(channel, event.checked);
        return;
    }
    RenderSchemes::Render* render = m_root ? WristCurrentRender(MenuCurrentProject(m_core)) : nullptr;
    if (render)
    {
        // Saved before the toggles run, so that the value kept is the one from before the switch,
        // and only when switching off.
        if (!event.checked)
            render->SaveSliderValue(channel);
        render->ToggleIntensityByChannel(channel, event.checked, RenderServicesOf(m_core));
        render->ToggleThresholdByChannel(channel, event.checked);
    }
    // While key frames are edited, the key frame under the time line's cursor records the switch.
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
    {
        // A time of -1 skips the recording, as do inactive key frames or a missing track.
        const auto [time, duration] = keyFrames->GetKeyFrameTime(KeyFrameManager::k_worldStateTrack);
        if (keyFrames->GetAreKeyFramesActive() && time != -1)
            if (const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack))
                track->AddKeyFrame(time, duration, false);
    }
    QV::BasicEvents::GUIAction echo;
    echo.action = "checkbox_channel_select";
    echo.argument = event.argument;
    echo.checked = event.checked;
    // The condition is "checked and a render exists", so switching on without a render also
    // reports -19. With a render, channel 2 at slider value 0.4 reports 0.4. The range check above
    // keeps the index within 0 to 3.
    echo.value = event.checked && render ? render->GetSliderValues()[channel] : k_switchedOffValue;
    echo.value2 = k_echoValue;
    echo.adjusting = false;
    if (QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->Dispatch(echo, k_wristMask);
}

void ChannelControls::ToggleSelection(const QV::BasicEvents::GUIAction& event)
{
    int32_t selection = 0;
    if (!WristParseInt(event.argument, selection) || selection < 0 || selection > 2)
        return;
    VoxelProject* bound = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
    VoxelProject* attached = m_core ? m_core->GetAttachedProject() : nullptr;
    // Choosing between two projects needs both open.
    if (!bound || !attached)
        return;
    bound->DilateMasks(false);
    attached->DilateMasks(false);
    // After each branch exactly one project is current: the bound one for 0 and 2, the attached
    // one for 1. The attached project is marked as bound only for 2. Histogram and colocalisation
    // are recomputed for the project that became current.
    if (selection == 0)
    {
        attached->SetIsBound(false);
        attached->SetIsCurrent(false);
        attached->SetMoveMeshOnly(false);
        bound->SetIsCurrent(true);
        bound->CreateHistogram();
        bound->CalculateColoc();
        bound->FadeBoundingBox();
        attached->StopFadingBoundingBox();
    }
    else if (selection == 1)
    {
        attached->SetIsBound(false);
        attached->SetIsCurrent(true);
        attached->CreateHistogram();
        attached->CalculateColoc();
        bound->SetIsCurrent(false);
        bound->SetMoveMeshOnly(false);
        attached->FadeBoundingBox();
        bound->StopFadingBoundingBox();
    }
    else
    {
        // Both bound again, the bound project current (the application core's reset of the selection).
        attached->SetIsBound(true);
        attached->SetIsCurrent(false);
        attached->SetMoveMeshOnly(false);
        bound->SetIsCurrent(true);
        bound->SetMoveMeshOnly(false);
        bound->CreateHistogram();
        bound->CalculateColoc();
        bound->FadeBoundingBox();
        attached->FadeBoundingBox();
    }
    QV::BasicEvents::GUIAction echo;
    echo.action = "wrist_selection_action";
    echo.argument = event.argument;
    echo.adjusting = false;
    if (QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->Dispatch(echo, k_wristMask);
}

// [SECTION] the wrist menu's reload (MenuStateMachine)

void MenuStateMachine::ReloadWristMenu(int32_t channelCount, bool attachedProjectExists)
{
    // From here until SetRoot is called, the controls still hold the deleted panel. Each way out
    // of this method therefore has to pass them a new root or null.
    delete m_wristMenu;
    m_wristMenu = nullptr;
    const int32_t device = DeviceChoice::StateOf(m_core);
    const bool built = channelCount > 1 && !attachedProjectExists && DeviceChoice::UsesVirtualDisplay(device) &&
                       device != DeviceChoice::k_spatialRealityDisplay;
    if (!built)
    {
        if (m_display)
            m_display->SetViewVisible(k_wristMenuView, false);
        if (m_channelControls)
            m_channelControls->SetRoot(nullptr);
        return;
    }
    if (m_display)
    {
        m_display->SetViewVisible(k_wristMenuView, true);
        // Each channel takes a quarter unit: three channels give 0.75.
        m_display->ChangeWristMenuWidthHeight(float(channelCount) * 0.25f);
    }
    m_wristMenu = QV::GUILoader::GetInstance()->LoadDOC("WristMenu.xml");
    if (!m_wristMenu)
    {
        // The controls must not keep the panel deleted above.
        if (m_channelControls)
            m_channelControls->SetRoot(nullptr);
        return;
    }
    auto removeElement = [this](const std::string& name)
    {
        QV::GUIElement* element = m_wristMenu->GetElement(name);
        // RemoveChild only detaches the element, so the result is deleted here. An element without
        // a parent is left alone.
        if (element && element->GetParent())
            delete element->GetParent()->RemoveChild(element);
    };
    removeElement("CheckboxList_1");
    // With two channels this drops the boxes and labels 2 and 3; with four or more it removes
    // nothing.
    for (int32_t n = channelCount; n < k_wristChannels; ++n)
    {
        removeElement("Checkbox" + std::to_string(n));
        removeElement("Label" + std::to_string(n));
    }
    // Events are registered after the trimming, so no removed element is ever registered. SetRoot
    // comes last because it fills the remaining boxes at once through Reload.
    if (m_eventManager)
        m_wristMenu->RegisterEvents(m_eventManager, ChannelControls::k_wristMask);
    if (m_channelControls)
        m_channelControls->SetRoot(m_wristMenu);
}

// The machine's GUI actions: what the buttons, sliders and the seek bar of the furniture (views 1 to 8, mask
// 3994) do. One table, matched in order against the whole action string; the first row that matches handles
// the action. Actions of no row are ignored without a message.

#include <cmath>
#include <utility>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Capture/CaptureManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/HelpMenuState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Texture/QVTextureManager.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
using MenuActionEvent = QV::BasicEvents::GUIAction;
using MenuActionHandler = void (*)(MenuStateMachine&, const MenuActionEvent&);

// Shared by the whole program: a narration that dragging the seek bar paused resumes on release.
bool s_menuResumeAfterSeek = false;

// Body text of the prompt that ShowExitPrompt raises; its Save & Exit choice is the one that
// stores the visualization settings.
constexpr const char* k_menuExitMessage =
    "Annotations are saved automatically. You can also save changes<n>to visualization settings before exiting the "
    "current project.";
}  // namespace

// The result is dropped on purpose: an action without a row returns false and ends here silently.
void MenuStateMachine::OnEvent(const QV::BasicEvents::GUIAction& event)
{
    HandleFurnitureAction(event);
}

// The table is static and shared by all calls, so its lambdas capture nothing and take the machine
// as a parameter; that also lets them convert to plain function pointers. Display, playback,
// toolchain and core may each be null, and a row that needs one does nothing without it.
bool MenuStateMachine::HandleFurnitureAction(const QV::BasicEvents::GUIAction& event)
{
    // The lambdas are members' friends by scope: they reach the machine's private parts.
    static const std::pair<const char*, MenuActionHandler> k_rows[] = {
        {"toolbuttom_action", [](MenuStateMachine& m, const MenuActionEvent& e) { m.SetTool(e.pointerIndex == 0, e.argument); }},
        {"move_menu",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (m.m_display)
                 m.m_display->SetIsHandleObjectDragged(false);
         }},
        {"tool_list_buttom_action_primary", [](MenuStateMachine& m, const MenuActionEvent& e) { m.OnToolListChoice(true, e.argument); }},
        {"tool_list_buttom_action_secondary", [](MenuStateMachine& m, const MenuActionEvent& e) { m.OnToolListChoice(false, e.argument); }},
        {"right_tool_icon_action", [](MenuStateMachine&, const MenuActionEvent&) {}},
        {"left_tool_icon_action", [](MenuStateMachine&, const MenuActionEvent&) {}},
        {"projects", [](MenuStateMachine& m, const MenuActionEvent&) { m.OpenPage(k_menuTypeMain); }},
        {"image_settings",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             // The volume page is about the open project, so without one the button has no effect.
             if (!MenuCurrentProject(m.m_core))
                 return;
             // With the volume page already current, the button acts as a show/hide switch: one
             // click hides the page view, the next shows it again, and the state stays on the
             // stack throughout.
             if (m.IsGivenState(k_menuTypeVolume))
             {
                 if (m.m_display)
                     m.m_display->SetViewVisible(k_menuPageView, !m.m_display->IsViewVisible(k_menuPageView));
                 return;
             }
             // An earlier click may have hidden the page view, and the new page would then open
             // invisibly.
             if (m.m_display)
                 m.m_display->SetViewVisible(k_menuPageView, true);
             // Unwinds only down to the project viewer, not to the beginning as OpenPage does,
             // because the viewer has to stay beneath the volume page while the project is open.
             m.PopWhileTopIsNot(k_menuTypeProjectViewer);
             m.PushState(k_menuTypeVolume);
         }},
        {"exit_project",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (MenuCurrentProject(m.m_core))
                 m.ShowExitPrompt();
         }},
        {"tutorials", [](MenuStateMachine& m, const MenuActionEvent&) { m.OpenPage(k_menuTypeHelp); }},
        {"settings", [](MenuStateMachine& m, const MenuActionEvent&) { m.OpenPage(k_menuTypeConfig); }},
        {"tools", [](MenuStateMachine& m, const MenuActionEvent&) { m.OpenPage(k_menuTypeToolSelection); }},
        {"promptOption1", [](MenuStateMachine& m, const MenuActionEvent& e) { m.OnPromptAction(e.action); }},
        {"promptOption2", [](MenuStateMachine& m, const MenuActionEvent& e) { m.OnPromptAction(e.action); }},
        {"promptOption3", [](MenuStateMachine& m, const MenuActionEvent& e) { m.OnPromptAction(e.action); }},
        {"promptRecord",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (VoicePrompt* prompt = m.m_core ? m.m_core->GetVoicePrompt() : nullptr)
                 prompt->OnRecordPressed();
         }},
        {"prompt_remove_voice_text",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (VoicePrompt* prompt = m.m_core ? m.m_core->GetVoicePrompt() : nullptr)
                 prompt->OnRemoveTextPressed();
         }},
        {"prompt_setter",
         [](MenuStateMachine& m, const MenuActionEvent& e)
         {
             // The callback is empty unless a prompt has set one, and calling an empty
             // std::function throws.
             if (m.m_setterCallback)
                 m.m_setterCallback(e);
         }},
        {"keyboard_key", [](MenuStateMachine& m, const MenuActionEvent& e) { m.OnKeyboardKey(e.argument); }},
        {"tool1_right", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolSlotButton(true, 0); }},
        {"tool2_right", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolSlotButton(true, 1); }},
        {"tool3_right", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolSlotButton(true, 2); }},
        {"tool1_left", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolSlotButton(false, 0); }},
        {"tool2_left", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolSlotButton(false, 1); }},
        {"tool3_left", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolSlotButton(false, 2); }},
        {"tool1_dropdown_right", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolListDropdown(true, 0); }},
        {"tool2_dropdown_right", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolListDropdown(true, 1); }},
        {"tool3_dropdown_right", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolListDropdown(true, 2); }},
        {"tool1_dropdown_left", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolListDropdown(false, 0); }},
        {"tool2_dropdown_left", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolListDropdown(false, 1); }},
        {"tool3_dropdown_left", [](MenuStateMachine& m, const MenuActionEvent&) { m.OnToolListDropdown(false, 2); }},
        {"close_right_tool_menu",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             // State 0 closes the menu and 1 opens it, as in OnToolSlotButton. The second argument
             // is the slot the menu is anchored to, 0 when there is no toolchain to ask.
             if (m.m_display)
                 m.m_display->TransitionRightToolMenu(0, m.m_toolchain ? m.m_toolchain->GetActiveSlot(true) : 0);
         }},
        {"close_left_tool_menu",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (m.m_display)
                 m.m_display->TransitionLeftToolMenu(0, m.m_toolchain ? m.m_toolchain->GetActiveSlot(false) : 0);
         }},
        {"close_tool_list",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (m.m_display)
                 m.m_display->SetViewVisible(k_toolListView, false);
         }},
        {"viewer_podium_next",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             IMenuPlayback* p = m.m_playback;
             if (!p)
                 return;
             // The order of the tests is the priority: a playing presentation takes the button
             // even if a narration is active too, then a playing or paused narration, then a
             // learning module. A lone narration has no next item, so it is stopped.
             const int32_t narration = p->GetNarrationState();
             if (p->GetPresentationState() == IMenuPlayback::k_presentationPlaying)
                 p->PlayNextPresentationItem();
             else if (narration == IMenuPlayback::k_narrationPlaying || narration == IMenuPlayback::k_narrationPaused)
                 p->StopNarration();
             else if (p->IsLearningModuleRunning())
                 p->GoToNextExercise();
         }},
        {"viewer_podium_previous",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             IMenuPlayback* p = m.m_playback;
             if (!p)
                 return;
             const int32_t narration = p->GetNarrationState();
             if (p->GetPresentationState() == IMenuPlayback::k_presentationPlaying)
             {
                 p->PlayPreviousPresentationItem();
             }
             else if (narration == IMenuPlayback::k_narrationPlaying || narration == IMenuPlayback::k_narrationPaused)
             {
                 // From the beginning again.
                 const std::string name = p->GetPlayingNarrationName();
                 // The name was copied into a local before this stop, because the restart below
                 // still needs it once nothing is playing.
                 p->StopNarration();
                 p->PlayNarration(name);
             }
             else if (p->IsLearningModuleRunning())
             {
                 p->GoToPreviousExercise(0);
             }
         }},
        {"viewer_podium_play_pause",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             IMenuPlayback* p = m.m_playback;
             if (!p)
                 return;
             // Only a playing or paused narration reacts; in any other state the button starts
             // nothing.
             if (p->GetNarrationState() == IMenuPlayback::k_narrationPlaying)
                 p->PauseNarration();
             else if (p->GetNarrationState() == IMenuPlayback::k_narrationPaused)
                 p->ResumeNarration();
         }},
        {"viewer_podium_close",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             // Hidden before playback is checked, so the podium closes even when there is no
             // playback.
             if (m.m_display)
                 m.m_display->SetViewVisible(k_podiumView, false);
             IMenuPlayback* p = m.m_playback;
             if (!p)
                 return;
             // Narration and presentation are tested separately, not as alternatives as in the
             // next and previous rows, so closing ends both when both are active.
             const int32_t narration = p->GetNarrationState();
             if (narration == IMenuPlayback::k_narrationPlaying || narration == IMenuPlayback::k_narrationPaused)
                 p->StopNarration();
             if (p->GetPresentationState() == IMenuPlayback::k_presentationPlaying)
                 p->StopPresentation(false);
         }},
        {"viewer_podium_volume_button", [](MenuStateMachine& m, const MenuActionEvent&) { m.ToggleMute(); }},
        {"viewer_podium_volume_slider_change",
         [](MenuStateMachine& m, const MenuActionEvent& e)
         {
             // Remembered even without playback, for ToggleMute to return to. A slider dragged to
             // 0 stores 0, which ToggleMute replaces with 0.1.
             m.m_rememberedAudioGain = e.value;
             if (!m.m_playback)
                 return;
             m.m_playback->SetGlobalGain(e.value);
             // While the slider is dragged only the gain follows; the volume callback waits for
             // the release, so it runs once per drag.
             if (!e.adjusting)
                 m.m_playback->PerformVolumeCallback();
         }},
        {"viewer_podium_next_speed",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (m.m_playback)
                 m.m_playback->ChangePlaybackSpeed(true);
         }},
        {"viewer_podium_previous_speed",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (m.m_playback)
                 m.m_playback->ChangePlaybackSpeed(false);
         }},
        {"viewer_podium_seek", [](MenuStateMachine& m, const MenuActionEvent& e) { m.SeekTo(e); }},
        {"viewer_podium_back_10",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (!m.m_playback)
                 return;
             // Not clamped here: the player checks the time.
             m.m_playback->SeekNarration(m.m_playback->GetNarrationElapsedSeconds() - 10.0f);
             m.UpdateCurrentPresentationTime();
         }},
        {"viewer_podium_forward_10",
         [](MenuStateMachine& m, const MenuActionEvent&)
         {
             if (!m.m_playback)
                 return;
             // Like the step back, the time is passed on unclamped: at 4 s the back button asks
             // for -6 s, and near the end this one asks for a time past it.
             m.m_playback->SeekNarration(m.m_playback->GetNarrationElapsedSeconds() + 10.0f);
             m.UpdateCurrentPresentationTime();
         }},
        {"lock_right_tool_menu",
         [](MenuStateMachine& m, const MenuActionEvent&) { m.ToggleViewLock(k_rightToolmenuView, m.m_rightToolmenu, "LockButtonRight"); }},
        {"lock_left_tool_menu",
         [](MenuStateMachine& m, const MenuActionEvent&) { m.ToggleViewLock(k_leftToolmenuView, m.m_leftToolmenu, "LockButtonLeft"); }},
        {"lock_menu_position", [](MenuStateMachine& m, const MenuActionEvent&) { m.ToggleLocationLock(); }},
        {"textbox_warning",
         [](MenuStateMachine& m, const MenuActionEvent& e)
         {
             if (m.m_playback)
                 m.m_playback->ShowHudMessage(e.argument, 2000, true);
         }},
    };
    // Stops the build when a row is added or removed without updating the number here.
    static_assert(std::size(k_rows) == 49);

    // The scan ends at the first match, so a second row with the same action would never run.
    for (const auto& [action, handler] : k_rows)
    {
        // Compares the full text, case included: "tool1_right" does not match
        // "tool1_dropdown_right".
        if (event.action == action)
        {
            handler(*this, event);
            // True means that a row matched, not that it had an effect; a row that found no
            // project or display still returns true.
            return true;
        }
    }
    return false;
}

// Three cases: a page not yet on the stack is pushed; the current page has its view shown or
// hidden; a page further down is reached by unwinding the stack and pushing it again. For example,
// "settings" pressed twice opens the configuration page and then hides it.
void MenuStateMachine::OpenPage(int32_t type)
{
    if (!HasPage(type) && !IsGivenState(type))
    {
        PushPage(type);
        return;
    }
    if (IsGivenState(type))
    {
        if (m_display)
            m_display->SetViewVisible(k_menuPageView, !m_display->IsViewVisible(k_menuPageView));
        return;
    }
    // The view may still be hidden from an earlier toggle, so it is shown before the stack
    // changes.
    if (m_display)
        m_display->SetViewVisible(k_menuPageView, true);
    PopBackToBeginning();
    PushState(type);
}

// A capture still waiting for its frame (a thumbnail among them) is dropped when the project is left.
static void MenuDropPendingCapture(InterfaceServices* core)
{
    if (CaptureManager* capture = core ? core->GetCaptureManager() : nullptr)
    {
        // Both are reset together, so neither the receiver nor the thumbnail mark stays set after
        // the project is gone.
        capture->SetReciever(nullptr);
        capture->SetIsThumbnailCapture(false);
    }
}

// Only raises the prompt; the choice arrives later through the promptOption actions. The callbacks
// hold a plain pointer to the machine, so the machine must outlive the prompt.
void MenuStateMachine::ShowExitPrompt()
{
    MenuStateMachine* self = this;
    auto saveAndExit = [self]
    {
        // The projects are looked up when the button is pressed, not when the prompt opens, so no
        // project pointer is kept while the prompt waits.
        if (VoxelProject* project = MenuCurrentProject(self->m_core))
            project->SaveSettings();
        // In two-project mode the attached project has settings of its own and is saved as well.
        if (VoxelProject* attached = self->m_core ? self->m_core->GetAttachedProject() : nullptr)
            attached->SaveSettings();
        MenuDropPendingCapture(self->m_core);
        self->ShowPrompt("Settings saved", 1.0f);
        // Comes last: the saves above need the projects still open.
        self->CloseProject();
    };
    // The three callbacks follow the order of the three labels: Cancel does nothing, Exit closes
    // without saving, Save & Exit saves first.
    ShowPrompt(k_menuExitMessage, "Exit the project?", "Cancel", "Exit", "Save & Exit", [] {},
               [self] { self->CloseProject(); }, saveAndExit, nullptr);
}

void MenuStateMachine::ToggleMute()
{
    if (!m_playback)
        return;
    const float gain = ConfigManager::GetFloatVariable("globalAudioGain");
    float next = 0.0f;
    if (gain != 0.0f)
    {
        m_rememberedAudioGain = gain;
    }
    else
    {
        // With nothing but 0 remembered, unmuting would set 0 again and the button would seem
        // dead.
        if (m_rememberedAudioGain == 0.0f)
            m_rememberedAudioGain = 0.1f;
        next = m_rememberedAudioGain;
    }
    m_playback->SetGlobalGain(next);
    m_playback->PerformVolumeCallback();
}

// Handles both halves of a drag. While the bar is being adjusted only the displayed time moves and
// a playing narration is held; the release performs the real seek and lets the narration go on.
void MenuStateMachine::SeekTo(const QV::BasicEvents::GUIAction& event)
{
    if (!m_playback)
        return;
    // The item matters only to a presentation; a narration is sought by time alone.
    const auto [item, time] = SeekFractionToPosition(event.value);
    m_lastSeekValue = event.value;
    const bool presentation = m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying;
    if (event.adjusting)
    {
        // True only for the first event of a drag, since later ones find the narration already
        // paused. A narration the user had paused beforehand never sets the flag, so it stays
        // paused after the release.
        if (!presentation && m_playback->GetNarrationState() == IMenuPlayback::k_narrationPlaying)
        {
            s_menuResumeAfterSeek = true;
            m_playback->PauseNarration();
        }
        // Time and item are passed explicitly because the player itself has not moved yet.
        UpdateCurrentPresentationTime(time, false, item);
        return;
    }
    if (presentation)
        m_playback->SeekPresentation(time, item);
    else
        m_playback->SeekNarration(time);
    // The release also ends the hover: the flag is cleared and the bar gets its 15-point insets at
    // top and bottom.
    m_seekHovered = false;
    if (QV::GUIElement* bar = m_viewerPodium ? m_viewerPodium->GetElement("seek_bar") : nullptr)
    {
        bar->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, 15.0f);
        bar->SetConstraint(QV::ConstraintKind::bottom, QV::ConstraintUnit::pt, 15.0f);
    }
    const int32_t state = presentation ? m_playback->GetPresentationState() : m_playback->GetNarrationState();
    // In state 0 there is neither a position to refresh nor a narration to resume.
    if (state != 0)
    {
        UpdateCurrentPresentationTime();
        // Resumed only after the seek, so playback continues from the new position and not from
        // the old one.
        if (s_menuResumeAfterSeek)
            m_playback->ResumeNarration();
    }
    // Cleared on every release, resumed or not; a leftover flag would make a later click on the
    // bar restart a narration that the user had paused.
    s_menuResumeAfterSeek = false;
}

void MenuStateMachine::ToggleViewLock(int32_t view, QV::GUIElement* root, const char* button)
{
    if (!m_display)
        return;
    // Holds the state before the switch, so the icon choice below reads inverted: a view that was
    // locked is now unlocked and gets "visible.pvr".
    const bool locked = m_display->IsViewLocked(view);
    m_display->SetViewLocked(view, !locked);
    QV::GUIElement* lockButton = root ? root->GetElement(button) : nullptr;
    if (QV::GUIElement* icon = lockButton ? lockButton->GetElement("Icon") : nullptr)
        icon->SetPicture(locked ? "visible.pvr" : "lock_visible.pvr");
}

void MenuStateMachine::ToggleLocationLock()
{
    if (!m_display)
        return;
    // Again the old state: a menu that was locked is now free and its pin turns "OffWhite",
    // otherwise "Accent".
    const bool locked = m_display->GetIsLocationLocked();
    m_display->SetIsLocationLocked(!locked);
    if (QV::GUIElement* pin = m_navigationBar ? m_navigationBar->GetElement("PinIcon") : nullptr)
        pin->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(locked ? "OffWhite" : "Accent"));
}

// Pressing the active slot opens or closes the hand's menu; pressing another slot selects it and
// makes sure the menu is open. With slot 1 active and the menu hidden, pressing slot 1 opens it,
// pressing slot 2 then selects 2 with the menu still open, and pressing slot 2 again closes it.
void MenuStateMachine::OnToolSlotButton(bool primary, int32_t slot)
{
    if (!m_toolchain || !m_display)
        return;
    const int32_t menuView = primary ? k_rightToolmenuView : k_leftToolmenuView;
    auto transition = [this, primary](int state, int anchor)
    {
        if (primary)
            m_display->TransitionRightToolMenu(state, anchor);
        else
            m_display->TransitionLeftToolMenu(state, anchor);
    };
    if (m_toolchain->GetActiveSlot(primary) == slot)
    {
        transition(m_display->IsViewVisible(menuView) ? 0 : 1, slot);
        return;
    }
    // A menu that is already open is left alone, so switching slots does not replay the opening
    // transition.
    if (!m_display->IsViewVisible(menuView))
        transition(1, slot);
    m_toolchain->SelectSlot(primary, slot);
}

void MenuStateMachine::OnToolListDropdown(bool primary, int32_t slot)
{
    // The slot has to be selected now: the later choice from the list names only the hand and the
    // tool, so OnToolListChoice has no slot to go by.
    if (m_toolchain)
        m_toolchain->SelectSlot(primary, slot);
    SetToolListHand(primary);
    if (m_display)
    {
        // The hand is set before the list is shown, so that it does not appear for the other hand.
        m_display->SetToolListPrimary(primary);
        m_display->SetViewVisible(k_toolListView, true);
    }
    static constexpr const char* k_dropdowns[3] = {"ToolListDropdownButton1", "ToolListDropdownButton2",
                                                   "ToolListDropdownButton3"};
    // Slot must be 0 to 2, as it indexes the names unchecked; the action rows pass only these.
    // Slot 0 is "ToolListDropdownButton1".
    QV::GUIElement* bar = primary ? m_rightToolbar : m_leftToolbar;
    if (QV::GUIElement* dropdown = bar ? bar->GetElement(k_dropdowns[slot]) : nullptr)
        dropdown->SetSelected(true);
}

void MenuStateMachine::OnToolListChoice(bool primary, const std::string& tool)
{
    // The tool is set before the list is hidden, so it is already in place when ToolListClosed
    // runs.
    SetTool(primary, tool);
    // Hiding the list has the virtual display call ToolListClosed.
    if (m_display)
        m_display->SetViewVisible(k_toolListView, false);
    // Choosing "None" leaves the slot without a tool, so the hand moves on to its next one. This
    // must follow SetTool, or the cycle would start from the old assignment.
    if (tool == "None" && m_toolchain)
        m_toolchain->CycleHandToNextTool(primary);
}

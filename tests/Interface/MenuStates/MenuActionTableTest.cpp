// The furniture's GUI actions as the machine hears them (dispatched under the navigation bar's mask): one table
// of rows with the calls they make on the tool chain, the display and the players, then the rows whose effect is
// the stack (navigation), the exit question, the mute toggle and the seek bar.

#include <functional>
#include <type_traits>

#include <gtest/gtest.h>

#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "MenuStateTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILabel.h"
#include "Support/RecordingMenuPlayback.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
using Strings = std::vector<std::string>;

// Fixture that posts GUI actions to the menus and reads back what they did from three recorders:
// the tool chain, the display and the playback. Set-up installs the recorders and pushes state 0
// before anything is recorded for a test. A test then sets recorder state, calls Post, and
// compares the Journal, the state stack or the furniture elements with what it expects.
class MenuActionTableTest : public MenuTest::MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        // Handed over by address. The rows later assign a fresh recorder into the same member
        // instead of replacing the object, so this pointer stays good for the whole test.
        m_menus->SetPlayback(&m_playback);
        m_toolchain = std::make_shared<TestSupport::RecordingMenuToolchain>();
        m_menus->SetToolchain(m_toolchain);
        m_menus->PushState(0);
        // Drops what pushing the root state recorded, so a test sees just the calls of its own
        // actions.
        m_toolchain->calls.clear();
        m_display.ClearCalls();
        // ConfigManager is reached through static calls and outlives the fixture. The mute test
        // writes this gain, so it is put back to 1 before each test.
        ConfigManager::SetFloatVariable("globalAudioGain", 1.0f);
    }
    void TearDown() override
    {
        // The project was built with a pointer to m_core, so it is taken out while the base
        // fixture's core is still set up.
        m_core.SetProject(nullptr);
        MenuFixture::TearDown();
    }

    // Builds the event a widget would send. The defaults describe a plain press: no argument,
    // value 0, not dragging, pointer 0.
    void Post(const std::string& action, const std::string& argument = "", float value = 0.0f,
              bool adjusting = false, int pointer = 0)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.value = value;
        event.adjusting = adjusting;
        event.pointerIndex = pointer;
        // Mask 2 is used for the furniture's actions. The answers to the exit question are
        // dispatched directly with mask 128 instead, so they do not go through this helper.
        m_core.GetEventManager()->Dispatch(event, 2);
    }
    // The calls since the last Journal, tool chain first, then the display, then the players.
    Strings Journal()
    {
        // Entries are grouped by recorder, not by time. "chain: SelectSlot 1 1" before "display:
        // TransitionRight 1 1" therefore does not prove which happened first; the order holds only
        // within one prefix.
        Strings journal;
        for (const std::string& call : m_toolchain->calls)
            journal.push_back("chain: " + call);
        for (const std::string& call : m_display.Calls())
            journal.push_back("display: " + call);
        for (const std::string& call : m_playback.Calls())
            journal.push_back("play: " + call);
        // Reading also empties the recorders, so a second Journal straight after returns nothing,
        // and a call made only to discard old entries is valid.
        m_toolchain->calls.clear();
        m_display.ClearCalls();
        m_playback.ClearCalls();
        return journal;
    }
    // Looks an element up in one view. The view matters because names repeat:
    // ToolListDropdownButton2 exists in both view 2 and view 3. Gives null when the view has no
    // furniture root.
    QV::GUIElement* Find(int view, const char* name) const
    {
        QV::GUIElement* root = m_menus->GetFurnitureRoot(view);
        return root ? root->GetElement(name) : nullptr;
    }
    // The raw pointer goes to the core and the test never deletes it; TearDown or a later
    // SetProject takes it out.
    void OpenProject() { m_core.SetProject(new VoxelProject(&m_core, false)); }

    TestSupport::RecordingMenuPlayback m_playback;
    std::shared_ptr<TestSupport::RecordingMenuToolchain> m_toolchain;
};

// Runs each row through the same cycle: reset, setup, post, compare the journal, then check state.
// The resets make rows independent, so they can be added or reordered freely.
TEST_F(MenuActionTableTest, RowsCallTheToolChainTheDisplayAndThePlayers)
{
    using Fixture = std::remove_reference_t<decltype(*this)>;
    struct Row
    {
        const char* name;
        std::string action;
        std::string argument;
        float value;
        // True while the drag goes on. At value 2.5 a drag gives just "SetGlobalGain 2.5", while
        // the release adds "PerformVolumeCallback".
        bool adjusting;
        // Pointer 0 is the right hand and 1 the left, but the tool chain logs a primary flag, so
        // the numbers flip: pointer 0 gives "SetHandTool 1", pointer 1 gives "SetHandTool 0".
        int pointer;
        // Takes the class generated by TEST_F, not MenuActionTableTest: the lambdas use protected
        // members, and C++ allows that only through an object of the accessing class.
        std::function<void(Fixture&)> setup;
        // The complete journal, compared exactly, so an extra call fails the row as well as a
        // missing one. Empty means the action must reach none of the recorders' logged calls.
        Strings calls;
        // For effects that leave no journal entry. SetViewVisible is one: the "close the tool
        // list" row uses it in setup and still expects an empty journal.
        std::function<void(Fixture&)> check;
    };
    // A real no-op, because the loop calls setup and check unconditionally and an empty
    // std::function would throw.
    auto none = [](Fixture&) {};
    const Row rows[] = {
        {"first pointer sets the right hand", "toolbuttom_action", "CountingTool", 0, false, 0, none,
         {"chain: SetHandTool 1 CountingTool"}, none},
        {"other pointer sets the left hand", "toolbuttom_action", "CountingTool", 0, false, 1, none,
         {"chain: SetHandTool 0 CountingTool"}, none},
        {"release of the grab bar", "move_menu", "", 0, false, 0, none, {"display: Dragged 0"}, none},
        {"tool list choice for the right hand", "tool_list_buttom_action_primary", "RoiTool", 0, false, 0,
         [](Fixture& f) { f.m_display.SetViewVisible(8, true); }, {"chain: SetHandTool 1 RoiTool"},
         [](Fixture& f) { EXPECT_FALSE(f.m_display.IsViewVisible(8)); }},
        {"None moves the hand on", "tool_list_buttom_action_primary", "None", 0, false, 0, none,
         {"chain: SetHandTool 1 None", "chain: Cycle 1"}, none},
        {"None for the left hand", "tool_list_buttom_action_secondary", "None", 0, false, 0, none,
         {"chain: SetHandTool 0 None", "chain: Cycle 0"}, none},
        {"icon actions are consumed", "right_tool_icon_action", "", 0, false, 0, none, {}, none},
        {"second option without a callback only hides", "promptOption2", "", 0, false, 0,
         [](Fixture& f) { f.m_display.SetViewVisible(7, true); }, {},
         [](Fixture& f) { EXPECT_FALSE(f.m_display.IsViewVisible(7)); }},
        {"setter action without a setter", "prompt_setter", "x", 0, false, 0, none, {}, none},
        {"active slot toggles the open menu", "tool2_right", "", 0, false, 0,
         [](Fixture& f) { f.m_toolchain->primarySlot = 1; }, {"display: TransitionRight 0 1"}, none},
        {"active slot opens the closed menu", "tool2_right", "", 0, false, 0,
         [](Fixture& f)
         {
             // Slots count from 0, so tool2 is slot 1. With that slot active and view 4 hidden,
             // the press only opens: the transition logs 1 for open, then slot 1, and no
             // SelectSlot appears.
             f.m_toolchain->primarySlot = 1;
             f.m_display.SetViewVisible(4, false);
         },
         {"display: TransitionRight 1 1"}, none},
        {"other slot opens the menu and selects", "tool2_right", "", 0, false, 0,
         [](Fixture& f) { f.m_display.SetViewVisible(4, false); },
         {"chain: SelectSlot 1 1", "display: TransitionRight 1 1"}, none},
        {"other slot with the menu open only selects", "tool3_right", "", 0, false, 0, none,
         {"chain: SelectSlot 1 2"}, none},
        {"left slot", "tool3_left", "", 0, false, 0, [](Fixture& f) { f.m_display.SetViewVisible(5, false); },
         {"chain: SelectSlot 0 2", "display: TransitionLeft 1 2"}, none},
        {"right dropdown opens the list for the right hand", "tool2_dropdown_right", "", 0, false, 0, none,
         {"chain: SelectSlot 1 1"},
         [](Fixture& f)
         {
             // View 8 is the shared tool list, and toolListPrimary says which hand it serves. Only
             // the right-hand button in view 2 may be marked; its namesake in view 3 must stay
             // unmarked.
             EXPECT_TRUE(f.m_display.IsViewVisible(8));
             EXPECT_TRUE(f.m_display.toolListPrimary);
             EXPECT_TRUE(f.Find(2, "ToolListDropdownButton2")->IsSelected());
             EXPECT_FALSE(f.Find(3, "ToolListDropdownButton2")->IsSelected());
         }},
        {"left dropdown opens the list for the left hand", "tool1_dropdown_left", "", 0, false, 0,
         [](Fixture& f) { f.m_display.toolListPrimary = true; }, {"chain: SelectSlot 0 0"},
         [](Fixture& f)
         {
             // Setup put the flag to true, so false here shows that the action wrote it.
             EXPECT_FALSE(f.m_display.toolListPrimary);
             EXPECT_TRUE(f.Find(3, "ToolListDropdownButton1")->IsSelected());
         }},
        {"close the right tool menu at its slot", "close_right_tool_menu", "", 0, false, 0,
         [](Fixture& f) { f.m_toolchain->primarySlot = 2; }, {"display: TransitionRight 0 2"}, none},
        {"close the left tool menu", "close_left_tool_menu", "", 0, false, 0, none, {"display: TransitionLeft 0 0"},
         none},
        {"close the tool list", "close_tool_list", "", 0, false, 0,
         [](Fixture& f) { f.m_display.SetViewVisible(8, true); }, {},
         [](Fixture& f) { EXPECT_FALSE(f.m_display.IsViewVisible(8)); }},
        {"next item of a presentation", "viewer_podium_next", "", 0, false, 0,
         [](Fixture& f)
         {
             // Both players are active on purpose: the presentation wins, and the narration gets
             // no call of its own.
             f.m_playback.presentationState = 1;
             f.m_playback.narrationState = 2;
         },
         {"play: PlayNextPresentationItem"}, none},
        {"next ends a paused narration", "viewer_podium_next", "", 0, false, 0,
         [](Fixture& f) { f.m_playback.narrationState = 3; }, {"play: StopNarration"}, none},
        {"next exercise", "viewer_podium_next", "", 0, false, 0, [](Fixture& f) { f.m_playback.moduleRunning = true; },
         {"play: GoToNextExercise"}, none},
        {"next with nothing playing", "viewer_podium_next", "", 0, false, 0, none, {}, none},
        {"previous restarts the narration", "viewer_podium_previous", "", 0, false, 0,
         [](Fixture& f)
         {
             // A playing narration is restarted by stopping it and playing it again under its
             // remembered name, which is why the name must be set here.
             f.m_playback.narrationState = 2;
             f.m_playback.narrationName = "intro";
         },
         {"play: StopNarration", "play: PlayNarration intro"}, none},
        {"previous item of a presentation", "viewer_podium_previous", "", 0, false, 0,
         [](Fixture& f) { f.m_playback.presentationState = 1; }, {"play: PlayPreviousPresentationItem"}, none},
        {"previous exercise", "viewer_podium_previous", "", 0, false, 0,
         [](Fixture& f) { f.m_playback.moduleRunning = true; }, {"play: GoToPreviousExercise 0"}, none},
        {"pause", "viewer_podium_play_pause", "", 0, false, 0, [](Fixture& f) { f.m_playback.narrationState = 2; },
         {"play: PauseNarration"}, none},
        {"resume", "viewer_podium_play_pause", "", 0, false, 0, [](Fixture& f) { f.m_playback.narrationState = 3; },
         {"play: ResumeNarration"}, none},
        {"play with nothing loaded", "viewer_podium_play_pause", "", 0, false, 0, none, {}, none},
        {"close the podium stops both", "viewer_podium_close", "", 0, false, 0,
         [](Fixture& f)
         {
             f.m_playback.narrationState = 2;
             f.m_playback.presentationState = 1;
         },
         {"play: StopNarration", "play: StopPresentation 0"},
         [](Fixture& f) { EXPECT_FALSE(f.m_display.IsViewVisible(6)); }},
        {"volume while dragged", "viewer_podium_volume_slider_change", "", 2.5f, true, 0, none,
         {"play: SetGlobalGain 2.5"}, none},
        {"volume released", "viewer_podium_volume_slider_change", "", 2.5f, false, 0, none,
         {"play: SetGlobalGain 2.5", "play: PerformVolumeCallback"}, none},
        {"faster", "viewer_podium_next_speed", "", 0, false, 0, none, {"play: ChangePlaybackSpeed 1"}, none},
        {"slower", "viewer_podium_previous_speed", "", 0, false, 0, none, {"play: ChangePlaybackSpeed 0"}, none},
        {"back ten seconds (not clamped here)", "viewer_podium_back_10", "", 0, false, 0,
         [](Fixture& f) { f.m_playback.narrationElapsed = 4.0f; }, {"play: SeekNarration -6"}, none},
        {"forward ten seconds", "viewer_podium_forward_10", "", 0, false, 0,
         [](Fixture& f) { f.m_playback.narrationElapsed = 30.0f; }, {"play: SeekNarration 40"}, none},
        {"lock the right tool menu", "lock_right_tool_menu", "", 0, false, 0, none, {},
         [](Fixture& f)
         {
             // The lock flag and the picture on the button must change together. The left-hand row
             // starts from locked and ends unlocked, so the same kind of action works as a toggle.
             EXPECT_TRUE(f.m_display.locked[4]);
             EXPECT_EQ(f.Find(4, "LockButtonRight")->GetElement("Icon")->GetPicture(), "lock_visible.pvr");
         }},
        {"unlock the left tool menu", "lock_left_tool_menu", "", 0, false, 0,
         [](Fixture& f) { f.m_display.locked[5] = true; }, {},
         [](Fixture& f)
         {
             EXPECT_FALSE(f.m_display.locked[5]);
             EXPECT_EQ(f.Find(5, "LockButtonLeft")->GetElement("Icon")->GetPicture(), "visible.pvr");
         }},
        {"pin the menu", "lock_menu_position", "", 0, false, 0, none, {},
         [](Fixture& f)
         {
             // The expected colour is read from the loader's variable, so a changed accent colour
             // does not break the row.
             EXPECT_TRUE(f.m_display.locationLocked);
             EXPECT_EQ(f.Find(1, "PinIcon")->GetColor(), QV::GUILoader::GetInstance()->GetColorVariable("Accent"));
         }},
        {"warning on the head-up display", "textbox_warning", "Hold still", 0, false, 0, none,
         {"play: ShowHudMessage Hold still 2000"}, none},
        {"an action of no row", "toolbuttom_action_extra", "x", 0, false, 0, none, {}, none},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row starts from the same furniture and players.
        m_playback = TestSupport::RecordingMenuPlayback();
        m_display = TestSupport::FakeMenuDisplay();
        m_toolchain->primarySlot = m_toolchain->secondarySlot = 0;
        // Earlier rows also changed furniture elements, such as button selection, lock pictures
        // and the pin colour, which fresh recorders alone would not undo.
        m_menus->ReloadToolbar(m_core.GetEventManager());
        // Discards what the reset itself recorded. It has to come after the reload and before the
        // post.
        Journal();
        row.setup(*this);
        Post(row.action, row.argument, row.value, row.adjusting, row.pointer);
        EXPECT_EQ(Journal(), row.calls);
        row.check(*this);
    }
}

// Checks the whole stack after each action. A page of another kind replaces the one on top: {0, 7,
// 3} with "tutorials" pops 3 and pushes 6, giving {0, 7, 6}. Without a project the pop goes back
// to the root, so {0, 6} with "settings" gives {0, 2}.
TEST_F(MenuActionTableTest, NavigationRowsToggleTheirOwnPageOrPopBackAndPush)
{
    struct Row
    {
        const char* name;
        bool project;
        std::vector<int> before;  // pushed over the root state
        const char* action;
        std::vector<int> after;
        // Visibility of view 0 afterwards. It is made visible before the post, so false means the
        // action hid it; pressing a page's own button hides it and leaves the stack alone.
        bool pageShown;
    };
    const Row rows[] = {
        {"projects over the root", false, {}, "projects", {0, 1}, true},
        {"projects again only hides its page", false, {1}, "projects", {0, 1}, false},
        {"help over the main menu", false, {1}, "tutorials", {0, 6}, true},
        {"help again only hides its page", false, {6}, "tutorials", {0, 6}, false},
        {"settings", false, {6}, "settings", {0, 2}, true},
        {"tool selection", false, {1}, "tools", {0, 8}, true},
        {"volume menu needs a project", false, {1}, "image_settings", {0, 1}, true},
        {"volume menu over the viewer", true, {7, 6}, "image_settings", {0, 7, 3}, true},
        {"volume menu again hides it", true, {7, 3}, "image_settings", {0, 7, 3}, false},
        {"help with a project goes back to the viewer", true, {7, 3}, "tutorials", {0, 7, 6}, true},
        {"exit asks only with a project", false, {1}, "exit_project", {0, 1}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Empties the stack left by the previous row before its project is replaced; the root is
        // then pushed anew.
        m_menus->Reset();
        m_core.SetProject(row.project ? new VoxelProject(&m_core, false) : nullptr);
        m_menus->PushState(0);
        for (int type : row.before)
            m_menus->PushState(type);
        // Set after the pushes, so whatever they did to the views does not count. The hidden
        // prompt also lets the last row show that no exit question came up.
        m_display.SetViewVisible(0, true);
        m_display.SetViewVisible(7, false);
        Post(row.action);
        EXPECT_EQ(Stack(), row.after);
        EXPECT_EQ(m_display.IsViewVisible(0), row.pageShown);
        // Every page is built: no notice on the prompt.
        EXPECT_FALSE(m_display.IsViewVisible(7));
    }
}

// Follows the question through its three answers. An answer does not change the stack inside the
// dispatch; the project is closed when TaskManager::Update runs.
TEST_F(MenuActionTableTest, TheExitQuestionClosesTheProjectFromTheCompletionPass)
{
    OpenProject();
    m_menus->PushState(7);
    m_menus->PushState(3);
    Post("exit_project");
    // Asserted, not just expected, because the label texts are read from the prompt next.
    ASSERT_TRUE(m_display.IsViewVisible(7));
    auto text = [this](const char* name)
    { return dynamic_cast<QV::GUILabel*>(m_menus->GetPromptRoot()->GetElement(name))->GetText(); };
    EXPECT_EQ(text("promptTitle"), "Exit the project?");
    EXPECT_EQ(text("promptLabel"), "Annotations are saved automatically. You can also save changes<n>to "
                                   "visualization settings before exiting the current project.");
    EXPECT_EQ(text("option1Label"), "Cancel");
    EXPECT_EQ(text("option2Label"), "Exit");
    EXPECT_EQ(text("option3Label"), "Save & Exit");
    // A second press while the question shows is refused.
    Post("exit_project");

    // Cancel does nothing but close it.
    m_core.GetEventManager()->Dispatch(QV::BasicEvents::GUIAction{"promptOption1", "", false, 0, 0, false, 0}, 128);
    // Runs the completion pass after Cancel too. Without it, a wrongly queued close would still be
    // pending and the stack check below would pass anyway.
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Stack(), (std::vector<int>{0, 7, 3}));

    // Opens a new question, which is possible only because Cancel closed the first one.
    Post("exit_project");
    m_core.GetEventManager()->Dispatch(QV::BasicEvents::GUIAction{"promptOption2", "", false, 0, 0, false, 0}, 128);
    // Still unchanged right after the answer, which pins down that closing is deferred. The next
    // Update turns {0, 7, 3} into {0, 1}.
    EXPECT_EQ(Stack(), (std::vector<int>{0, 7, 3}));
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));

    // "Save & Exit" also drops a capture still waiting for its frame, and its thumbnail mark.
    OpenProject();
    // The stack was {0, 1}, so it is now {0, 1, 7}; leaving the project must bring it back to {0,
    // 1}.
    m_menus->PushState(7);
    CoreTestAccess::InstallCaptureManager(m_core);
    CaptureManager* capture = m_core.GetCaptureManager();
    // The callback does nothing, as the test delivers no frame. The receiver simply has to be
    // pending when the project is left.
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(glm::tvec2<int>(8, 8), false, [](Raster) {}));
    capture->SetIsThumbnailCapture(true);
    Post("exit_project");
    m_core.GetEventManager()->Dispatch(QV::BasicEvents::GUIAction{"promptOption3", "", false, 0, 0, false, 0}, 128);
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
    EXPECT_FALSE(capture->GetIsThumbnailCapture());
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
}

// The steps share state and must run in this order: the second restores the 1.5 that the first one
// remembered.
TEST_F(MenuActionTableTest, MuteRemembersTheGainAndAZeroGainUnmutesToATenth)
{
    struct Step
    {
        float gainBefore;
        float remembered;  // set through the slider first; negative: leave it
        float gainAfter;
    };
    const Step steps[] = {
        {1.5f, -1.0f, 0.0f},  // mute remembers 1.5
        {0.0f, -1.0f, 1.5f},  // unmute restores it
        {0.0f, 0.0f, 0.1f},   // the slider was dragged to 0, then unmute
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.gainAfter);
        // Only the third step gets here. Dragging to 0 replaces the remembered 1.5 with 0, so
        // unmuting has nothing audible to restore and falls back to 0.1.
        if (step.remembered >= 0.0f)
            Post("viewer_podium_volume_slider_change", "", step.remembered);
        // Written directly, not through the slider, so the remembered gain stays as it is. It
        // follows the slider post so that the button starts from exactly this value.
        ConfigManager::SetFloatVariable("globalAudioGain", step.gainBefore);
        m_playback.ClearCalls();
        Post("viewer_podium_volume_button");
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), step.gainAfter);
        // Asserted because the next line indexes the second call. The slider's own calls were
        // cleared above and do not count.
        ASSERT_EQ(m_playback.Calls().size(), 2u);
        EXPECT_EQ(m_playback.Calls()[1], "PerformVolumeCallback");
    }
}

// Covers a whole drag, then a release without one. Both releases find the narration paused, so
// resuming depends on whether the drag was what paused it.
TEST_F(MenuActionTableTest, DraggingTheSeekBarPausesAPlayingNarrationAndReleasingSeeksAndResumes)
{
    m_playback.narrationState = 2;
    m_playback.narrationDuration = 200.0f;
    Post("viewer_podium_seek", "", 0.25f, true);
    Post("viewer_podium_seek", "", 0.5f, true);
    // The recorder does not change narrationState itself, so both drags still see it playing and
    // each asks for a pause. No seek is made until the release.
    EXPECT_EQ(m_playback.Calls(), (Strings{"PauseNarration", "PauseNarration"}));
    auto* current = dynamic_cast<QV::GUILabel*>(Find(6, "current_time"));
    // The label follows the drag: 0.5 of 200 seconds is 100 seconds, shown as 1:40.
    EXPECT_EQ(current->GetText(), "1:40");
    m_playback.ClearCalls();
    // Set by hand to the paused state that the recorded pause would have led to.
    m_playback.narrationState = 3;
    Post("viewer_podium_seek", "", 0.5f, false);
    EXPECT_EQ(m_playback.Calls(), (Strings{"SeekNarration 100", "ResumeNarration"}));

    // Released over a narration paused by the user: it stays paused.
    m_playback.ClearCalls();
    Post("viewer_podium_seek", "", 0.1f, false);
    // 0.1 of 200 is 20. There is no resume, because the earlier release already used up the memory
    // of the drag's pause.
    EXPECT_EQ(m_playback.Calls(), (Strings{"SeekNarration 20"}));
    EXPECT_FALSE(m_menus->IsSeekBarHovered());
    QV::GUIElement* bar = Find(6, "seek_bar");
    for (const QV::GUIConstraint& constraint : bar->GetConstraints())
        if (constraint.kind == QV::ConstraintKind::top || constraint.kind == QV::ConstraintKind::bottom)
        {
            EXPECT_FLOAT_EQ(constraint.value, 15.0f);
        }
}
}  // namespace

// The menu stack: push and pop with their log lines, pausing, deferred deletion (also of a state that pops
// itself from its own handler or tick), the stops of the pops that look for a base state, Reset, the queries, the
// render hooks' choice of state, the front end's action and where the playback's messages go.

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/MainMenuState.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "MenuStateTestSupport.h"
#include "Support/RecordingToolNotices.h"
#include "Scene/Projects/VoxelProject.h"

namespace
{
using MenuTest::g_journal;
using MenuTest::ProbeState;
using Strings = std::vector<std::string>;

class MenuStackTest : public MenuTest::MenuFixture
{
protected:
    void Dispatch(const std::string& action, int64_t mask = 1)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        m_core.GetEventManager()->Dispatch(event, mask);
    }
};

TEST_F(MenuStackTest, PushAndPopPrintNothingAndThePoppedStateGoesAtTheNextTick)
{
    testing::internal::CaptureStdout();
    m_menus->PushState<ProbeState<1>>();
    m_menus->PushState<ProbeState<2>>();
    m_menus->PopState();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_journal, (Strings{"1 enter", "1 pause", "2 enter", "2 exit", "1 resume"}));
    EXPECT_FALSE(m_menus->IsDeleteComplete());
    EXPECT_EQ(Stack(), std::vector<int>{1});

    g_journal.clear();
    m_menus->OnTick(0.01f);
    EXPECT_EQ(g_journal, (Strings{"1 tick", "2 delete"}));
    EXPECT_TRUE(m_menus->IsDeleteComplete());
}

// A state popped from its own event handler keeps running that handler on live memory: it is deleted by the
// next tick, and a later dispatch no longer reaches it. (Under AddressSanitizer an early delete is reported.)
TEST_F(MenuStackTest, StatePoppedByItsOwnHandlerLivesUntilTheNextTick)
{
    m_menus->PushState<ProbeState<1>>();
    m_menus->PushState<ProbeState<2>>();
    g_journal.clear();

    Dispatch("pop me");
    EXPECT_EQ(g_journal, (Strings{"2 action pop me", "2 exit", "1 resume", "2 still here, paused 0"}));
    EXPECT_EQ(Stack(), std::vector<int>{1});

    g_journal.clear();
    m_menus->OnTick(0.01f);
    EXPECT_EQ(g_journal, (Strings{"1 tick", "2 delete"}));

    g_journal.clear();
    Dispatch("pop me");
    EXPECT_EQ(g_journal, Strings{"1 action pop me"});
}

TEST_F(MenuStackTest, StatePoppingItselfInItsTickIsDeletedInTheSameUpdateAfterItsTick)
{
    m_menus->PushState<ProbeState<1>>();
    m_menus->PushState<ProbeState<2>>();
    MenuTest::g_popOnTick = true;
    g_journal.clear();
    m_menus->OnTick(0.01f);
    EXPECT_EQ(g_journal, (Strings{"2 tick", "2 exit", "1 resume", "2 after pop", "2 delete"}));
    EXPECT_TRUE(m_menus->IsDeleteComplete());
    EXPECT_EQ(Stack(), std::vector<int>{1});
}

TEST_F(MenuStackTest, PausedStateHearsNoActionsAndNoInputUntilResumed)
{
    InputManager* input = m_core.GetInputManager();
    m_menus->PushState<ProbeState<1>>();
    auto* top = m_menus->PushState<ProbeState<2>>();
    g_journal.clear();

    Dispatch("a", 2048);
    input->FireAction(56, 1);
    EXPECT_EQ(g_journal, (Strings{"2 action a", "2 key"}));

    // The flag is a plain byte: paused twice, resumed once is resumed.
    top->OnPause();
    top->OnPause();
    top->OnResume();
    EXPECT_FALSE(top->IsPaused());

    m_menus->PopState();
    m_menus->OnTick(0.0f);
    g_journal.clear();
    Dispatch("b");
    input->FireAction(56, 1);
    EXPECT_EQ(g_journal, (Strings{"1 action b", "1 key"}));
    // The popped state's input callback went with it.
    EXPECT_EQ(input->GetOwners(56).size(), 1u);
}

TEST_F(MenuStackTest, StateWithoutAPageCanBePausedAndResumed)
{
    RootMenuState* root = m_menus->PushState<RootMenuState>();
    m_menus->PushState<MainMenuState>();
    EXPECT_TRUE(root->IsPaused());
    EXPECT_EQ(root->GetGUIRoot(), nullptr);
    m_menus->PopState();
    EXPECT_FALSE(root->IsPaused());
}

TEST_F(MenuStackTest, PopBackToBeginningNeverPopsTheLastState)
{
    struct Case
    {
        const char* name;
        std::vector<int> stack;
        std::vector<int> left;
    };
    const Case cases[] = {
        {"down to the root", {0, 1, 6}, {0}},
        {"a type-0 page stops it early", {0, 1, 0, 6}, {0, 1, 0}},
        {"no root: the last state stays", {1, 6}, {1}},
        {"the root alone", {0}, {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_menus->Reset();
        for (int type : c.stack)
            m_menus->PushState(type);
        m_menus->PopBackToBeginning();
        EXPECT_EQ(Stack(), c.left);
    }
}

TEST_F(MenuStackTest, WithAProjectOpenPopBackToBeginningStopsAtTheViewer)
{
    m_core.SetProject(new VoxelProject(&m_core, false));
    for (int type : {0, 7, 3, 6})
        m_menus->PushState(type);
    m_menus->PopBackToBeginning();
    EXPECT_EQ(Stack(), (std::vector<int>{0, 7}));

    // The viewer without a project gives way to the main menu before the top state ticks.
    m_core.SetProject(nullptr);
    m_menus->OnTick(0.0f);
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
}

TEST_F(MenuStackTest, ResetDeletesAtOnceWithoutLogOrResume)
{
    m_menus->PushState<ProbeState<1>>();
    m_menus->PushState<ProbeState<2>>();
    g_journal.clear();
    testing::internal::CaptureStdout();
    m_menus->Reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_journal, (Strings{"2 exit", "2 delete", "1 exit", "1 delete"}));
    EXPECT_EQ(m_menus->GetFrontState(), nullptr);
    EXPECT_TRUE(m_core.GetInputManager()->GetOwners(56).empty());
}

TEST_F(MenuStackTest, Queries)
{
    EXPECT_FALSE(m_menus->IsGivenState(0));
    EXPECT_FALSE(m_menus->IsBaseState());
    m_menus->PushState(0);
    EXPECT_TRUE(m_menus->IsBaseState());
    EXPECT_TRUE(m_menus->IsGivenState(0));
    m_menus->PushState(7);
    EXPECT_FALSE(m_menus->IsBaseState());
    EXPECT_TRUE(m_menus->IsProjectViewerState());
    m_menus->PushState(3);
    EXPECT_TRUE(m_menus->IsProjectBaseState());
    // 9 belongs to no state.
    m_menus->PushState(9);
    EXPECT_EQ(Stack(), (std::vector<int>{0, 7, 3}));
}

TEST_F(MenuStackTest, SceneDrawingGoesToTheUppermostStateThatHasOneNeverTheBottom)
{
    MenuTest::g_nonUIType = 1;
    m_menus->PushState<ProbeState<1>>();
    g_journal.clear();
    m_menus->OnNonUIRender(nullptr);
    EXPECT_TRUE(g_journal.empty());

    m_menus->PushState<ProbeState<2>>();
    m_menus->PushState<ProbeState<3>>();
    MenuTest::g_nonUIType = 2;
    g_journal.clear();
    m_menus->OnNonUIRender(nullptr);
    EXPECT_EQ(g_journal, Strings{"2 non-UI render"});
}

TEST_F(MenuStackTest, FrontEndActionReachesTheTopThenReleasesEveryPointer)
{
    struct Releases final : QV::EventReceiver<QV::GUIPointerButtonEvent>
    {
        void OnEvent(const QV::GUIPointerButtonEvent& event) override
        {
            g_journal.push_back("release " + std::to_string(int(event.pressed)) + " " +
                                std::to_string(event.pointerIndex));
        }
    } releases;
    m_core.GetEventManager()->Subscribe<QV::GUIPointerButtonEvent>(&releases, 1LL << 40);
    m_menus->PushState<ProbeState<1>>();
    m_menus->PushState<ProbeState<2>>();
    g_journal.clear();
    m_menus->OnAction(5, 6);
    EXPECT_EQ(g_journal, (Strings{"2 front-end action 5 6", "release 0 0"}));
}

TEST_F(MenuStackTest, RootBackRecentresTheDisplayUnlessInDemoMode)
{
    RootMenuState* root = m_menus->PushState<RootMenuState>();
    for (const bool demo : {false, true})
    {
        SCOPED_TRACE(demo);
        ConfigManager::SetBoolVariable("demoMode", demo);
        m_display.ClearCalls();
        root->OnBack();
        EXPECT_EQ(m_display.Calls(), demo ? Strings{} : Strings{"ResetPosition 0 0"});
    }
    ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(MenuStackTest, PushedStatesGetTheToolchain)
{
    auto toolchain = std::make_shared<TestSupport::RecordingMenuToolchain>();
    m_menus->SetToolchain(toolchain);
    MenuState* state = m_menus->PushState<MainMenuState>();
    EXPECT_EQ(state->GetToolchain(), toolchain);
}

// The menus' messages reach the head-up display through the notices the application installs on the hub; a
// hub without them shows nothing and the call is harmless.
TEST_F(MenuStackTest, PlaybackMessagesGoToTheHubsNotices)
{
    CoreMenuPlayback playback(&m_core, m_menus.get());
    playback.ShowHudMessage("before", 1000, true);

    TestSupport::RecordingToolNotices notices;
    m_core.SetToolNotices(&notices);
    playback.ShowHudMessage("Browser window opened", 2000, false);
    playback.ShowHudMessage("Hold still", 2500, true);
    m_core.SetToolNotices(nullptr);
    playback.ShowHudMessage("after", 1000, true);

    EXPECT_EQ(notices.messages, (Strings{"Browser window opened", "Hold still"}));
    EXPECT_EQ(notices.durations, (std::vector<int>{2000, 2500}));
    EXPECT_EQ(notices.localeTexts, (std::vector<bool>{false, true}));
}
}  // namespace

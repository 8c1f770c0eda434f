// The project-feature commands as spoken: the switches of counting points, key frames, traces and tracks with
// their answers, the cut-plane reset, the question before leaving the project, and the answers without a project.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingSceneObjects.h"
#include "VoiceTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectVoiceCommandsTestLocal
{

namespace
{
using Answers = std::vector<std::string>;

std::string Hint(const std::string& example) { return "I didn't catch that. Try to say: \"" + example + "\""; }

class ProjectVoiceCommandsTest : public VoiceTest::VoiceFixture
{
protected:
    // The current project and an attached project bound to it.
    VoxelProject* OpenBoundPair()
    {
        VoxelProject* current = OpenProject();
        // The second project is marked as bound and not current before it is handed to the core.
        // The check that follows is an EXPECT because gtest's ASSERT macros can't be used in a
        // function that returns a value.
        auto* attached = new VoxelProject(m_core.get(), true);
        attached->SetIsBound(true);
        attached->SetIsCurrent(false);
        m_core->SetAttachedProject(attached);
        EXPECT_TRUE(m_core->HasBoundProject());
        return current;
    }
};

TEST_F(ProjectVoiceCommandsTest, WithoutAProjectEveryFeatureAsksForOne)
{
    // No project is opened here. The list mixes full commands with bare names: "key frames" and
    // "surfaces" would get a hint with a project open, so the missing project has to be answered
    // before the missing switch word.
    for (const char* sentence : {"show counting points", "key frames", "hide traces", "toggle tracks", "surfaces",
                                 "show surfaces", "delete the cut planes"})
    {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(Say(sentence), Answers{"Open a project to change a project feature"});
    }
    EXPECT_EQ(Say("close the project"), Answers{"Open a project to close a project"});
    // The key-frame manager hangs on the core, not on a project, so it can be read even here.
    EXPECT_FALSE(m_core->GetKeyFrameManager()->GetAreKeyFramesActive());
}

TEST_F(ProjectVoiceCommandsTest, TheSwitchesReadAndWriteTheirFeatureAndAnswer)
{
    VoxelProject* project = OpenProject();
    CountingPointManager& counting = *project->GetCountingPointManager();
    SWCManager& traces = *project->GetSWCManager();
    LineageTrackingManager& tracks = *project->GetLineageTrackingManager();
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    // A known start for the table below. The two false values leave the menu flags clear, so
    // finding both set at the end shows that a spoken switch set them.
    counting.SetShowCount(true, {false, false});
    traces.SetShowSWC(true);
    tracks.SetShowPoints(false);
    keyFrames.SetAreKeyFramesActive(false);

    struct Step
    {
        const char* sentence;
        Answers answers;
        // All four are compared after each sentence, so a command that also flips a neighbouring
        // feature fails at its own row.
        bool counting, traces, tracks, keyFrames;  // the states afterwards
    };
    // The rows build on one another and can't be reordered freely: "disable traces" is answered
    // with "Already hiding traces" only because the row before it hid them. A bare name gets a
    // hint and leaves the states as they were. "swc" is another word for traces.
    const Step steps[] = {
        {"toggle counting points", {"Counting Points turned off"}, false, true, false, false},
        {"toggle counting points", {"Counting Points turned on"}, true, true, false, false},
        {"show traces", {"Already showing traces"}, true, true, false, false},
        {"hide traces", {"Traces turned off"}, true, false, false, false},
        {"disable traces", {"Already hiding traces"}, true, false, false, false},
        {"key frames", {Hint("Show key frames")}, true, false, false, false},
        {"show key frames", {"Key frames turned on"}, true, false, false, true},
        {"use tracks", {"Tracks turned on"}, true, false, true, true},
        {"tracks", {Hint("Show tracks")}, true, false, true, true},
        {"counting points", {Hint("Show counting points")}, true, false, true, true},
        {"swc off", {"Already hiding traces"}, true, false, true, true},
        {"hide key frames", {"Key frames turned off"}, true, false, true, false},
        {"enable counting points", {"Already showing counting points"}, true, false, true, false},
        {"surfaces", {Hint("Show Surfaces")}, true, false, true, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.sentence);
        EXPECT_EQ(Say(step.sentence), step.answers);
        EXPECT_EQ(counting.GetShowCount(), step.counting);
        EXPECT_EQ(traces.GetShowSWC(), step.traces);
        EXPECT_EQ(tracks.GetShowPoints(), step.tracks);
        EXPECT_EQ(keyFrames.GetAreKeyFramesActive(), step.keyFrames);
    }
    // Counting points are written with both menu flags set.
    EXPECT_EQ(counting.GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
}

// Surfaces are switched by writing the global and every tag's opacity, always (no "Already" answer); a toggle
// turns them on when the global opacity is 0 or less.
TEST_F(ProjectVoiceCommandsTest, SurfacesWriteTheGlobalAndTagOpacities)
{
    VoxelProject* project = OpenProject();
    MeshManager* meshes = project->GetMeshManager();
    ASSERT_NE(meshes, nullptr);
    // Two different values, neither 0 nor 1, so that the first sentence has to change both tags to
    // pass.
    meshes->SetTagOpacities({{"cells", 0.5f}, {"vessels", 0.25f}});
    struct Step
    {
        const char* sentence;
        const char* answer;
        float opacity;
    };
    // Each row starts from the opacity the last one left: hiding gives 0, so the toggle turns
    // surfaces on at 1; showing again repeats the full answer; the last toggle finds 1 and goes
    // back to 0. "meshes" names the same feature as "surfaces".
    const Step steps[] = {
        {"hide surfaces", "Surfaces turned off", 0.0f},
        {"toggle surfaces", "Surfaces turned on", 1.0f},
        {"show surfaces", "Surfaces turned on", 1.0f},
        {"toggle meshes", "Surfaces turned off", 0.0f},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.sentence);
        EXPECT_EQ(Say(step.sentence), Answers{step.answer});
        // Exact comparison works because 0 and 1 have exact float values.
        EXPECT_EQ(meshes->GetGlobalOpacity(), step.opacity);
        for (const auto& [tag, opacity] : meshes->GetTagOpacities())
            EXPECT_EQ(opacity, step.opacity) << tag;
    }
    EXPECT_EQ(meshes->GetMenusDirty(), (std::pair<bool, bool>{true, true}));
}

TEST_F(ProjectVoiceCommandsTest, TracesAndTracksFollowIntoTheBoundProjectCountingPointsDoNot)
{
    VoxelProject* current = OpenBoundPair();
    VoxelProject* attached = m_core->GetAttachedProject();
    // The attached project starts opposite to what is asked for traces and tracks, so a change
    // there is visible. Its counting points start shown and have to stay so.
    attached->GetSWCManager()->SetShowSWC(true);
    attached->GetLineageTrackingManager()->SetShowPoints(false);
    attached->GetCountingPointManager()->SetShowCount(true, {false, false});
    current->GetSWCManager()->SetShowSWC(true);
    current->GetLineageTrackingManager()->SetShowPoints(false);

    EXPECT_EQ(Say("hide traces"), Answers{"Traces turned off"});
    EXPECT_EQ(Say("show tracks"), Answers{"Tracks turned on"});
    // The answer "turned off" needs the current project's counting points to be shown once it is
    // open, as the test doesn't set them itself.
    EXPECT_EQ(Say("hide counting points"), Answers{"Counting Points turned off"});
    EXPECT_FALSE(attached->GetSWCManager()->GetShowSWC());
    EXPECT_TRUE(attached->GetLineageTrackingManager()->GetShowPoints());
    EXPECT_TRUE(attached->GetCountingPointManager()->GetShowCount());
    EXPECT_FALSE(current->GetCountingPointManager()->GetShowCount());
}

TEST_F(ProjectVoiceCommandsTest, ResettingTheCutPlanesSharesTenZeroPlanes)
{
    VoxelProject* current = OpenBoundPair();
    TestSupport::SharedChanges shared(*m_core->GetMultiplayerClient());
    // Both projects start with the flag set and the menu flags start clear, so each check after
    // the command sees a change the command made.
    current->SetHasOnScreenCutPlaneConfig(true);
    m_core->GetAttachedProject()->SetHasOnScreenCutPlaneConfig(true);
    current->GetCutPlaneManager()->SetAreMenusDirty({false, false});
    // Drops whatever the setup has shared, so the count of one below belongs to the spoken command
    // alone.
    shared.Clear();

    EXPECT_EQ(Say("remove the cuts"), Answers{"Cutplanes reset"});
    EXPECT_FALSE(current->HasOnScreenCutPlaneConfig());
    EXPECT_FALSE(m_core->GetAttachedProject()->HasOnScreenCutPlaneConfig());
    EXPECT_EQ(current->GetCutPlaneManager()->GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    ASSERT_EQ(shared.Count(IStateProcessor::Cutplanes), 1u);
    const StateSync::CutplaneArray planes = m_core->GetWorldState()->Get(StateSync::Global::Cutplanes);
    for (const auto& plane : planes)
        EXPECT_EQ(glm::vec4(plane), glm::vec4(0.0f));
}

TEST_F(ProjectVoiceCommandsTest, LeavingTheProjectOnlyAsksCancelChangesNothingExitLeaves)
{
    auto* menus = WireMenus();
    ASSERT_NE(menus, nullptr);
    OpenProject();
    menus->PushState(k_menuTypeProjectViewer);
    // Forgets the calls made while setting up; the list compared below then holds only the prompt.
    menus->ClearCalls();
    // A copy taken before the question, with the project viewer on top (the last element), to
    // compare with after Cancel.
    const std::vector<uint8_t> stack = menus->GetStackTypes();
    ASSERT_EQ(stack.back(), k_menuTypeProjectViewer);
    // No spoken answer is expected: the question appears as a menu prompt instead.
    EXPECT_TRUE(Say("close the project").empty());
    EXPECT_EQ(menus->GetCalls(), (std::vector<std::string>{"ShowPrompt"}));
    // Cancel: the prompt's answers run as completions of the frame's task step.
    ASSERT_TRUE(menus->OnPromptAction("promptOption1"));
    // Choosing an option doesn't finish the work by itself. Without this update the checks below
    // would look at the state before the answer has run.
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(menus->GetStackTypes(), stack);
    EXPECT_NE(m_core->GetCurrentProject(), nullptr);
    // Asked again, "Exit" leaves the project for the main menu.
    EXPECT_TRUE(Say("exit the project").empty());
    ASSERT_TRUE(menus->OnPromptAction("promptOption2"));
    TaskManager::GetInstance()->Update();
    // Stops the test on an empty stack, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(menus->GetStackTypes().empty());
    EXPECT_EQ(menus->GetStackTypes().back(), k_menuTypeMain);
}

// "Save & Exit" also drops a pending capture and its thumbnail mark before the project closes.
TEST_F(ProjectVoiceCommandsTest, SaveAndExitClearsThePendingCaptureAndLeaves)
{
    auto* menus = WireMenus();
    ASSERT_NE(menus, nullptr);
    OpenProject();
    menus->PushState(k_menuTypeProjectViewer);
    // Has to come before the capture manager is fetched and given its receiver.
    CoreTestAccess::InstallCaptureManager(*m_core);
    CaptureManager* capture = m_core->GetCaptureManager();
    ASSERT_NE(capture, nullptr);
    // Stands for a capture still waiting for its image. The callback does nothing, because the
    // test only looks at whether the receiver is still set.
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(glm::tvec2<int>(8, 8), false,
                                                                   [](const Raster&) {}));
    capture->SetIsThumbnailCapture(true);
    EXPECT_TRUE(Say("close the project").empty());
    // The third option is "Save & Exit"; the first is Cancel and the second "Exit".
    ASSERT_TRUE(menus->OnPromptAction("promptOption3"));
    TaskManager::GetInstance()->Update();
    // Checked after the update, as the clearing is part of the prompt's completion.
    EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
    EXPECT_FALSE(capture->GetIsThumbnailCapture());
    ASSERT_FALSE(menus->GetStackTypes().empty());
    EXPECT_EQ(menus->GetStackTypes().back(), k_menuTypeMain);
}
}  // namespace

} // namespace ProjectVoiceCommandsTestLocal

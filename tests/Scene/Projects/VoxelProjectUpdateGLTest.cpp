// The voxel project's per-frame update and drawing on small generated projects: the correction scale, a
// growing live project, the movie clock of a capture, the room's text lines and progress bar, the tablet's results, the cut-plane
// option, following the room's movie, the mask statistics one per drawn frame, and which project is current.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Import/Conversion/LiveProjectBuilder.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Support/CallJournal.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Platform/Clock.h"
#include "Render/Scene/QVCamera.h"
#include "Volumes/TIFFWriter.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Support/RecordingCallback.h"
#include "VoxelProjectTestSupport.h"

namespace
{
// Each test drives a real project in a small core set up by the fixture. The helpers below
// separate opening, loading and single frames, so that a test decides which update it looks at.
class VoxelProjectUpdateGLTest : public VoxelProjectTest::Fixture
{
protected:
    // The settings are static and outlive the fixture, so a value left by one test would reach the
    // next. Tests can therefore change these four freely without restoring them; a test that uses
    // a further setting has to add its name here.
    void TearDown() override
    {
        for (const char* name : {"forceIsotropicity", "captureFrameRate", "scaleBar", "cutMesh"})
            ConfigManager::ResetVariable(name);
        Fixture::TearDown();
    }

    // Returns a project whose first frame is completely loaded, for tests where a frame still
    // being read would delay a movie step or a draw. With `attached` the project opens as the
    // second one and uses the attached entries of the shared state.
    std::unique_ptr<VoxelProject> OpenLoaded(const std::string& name, int frames, bool attached = false)
    {
        std::unique_ptr<VoxelProject> project = Open(MakeProject(name, frames), attached);
        project->LoadFirstFrame();
        LoadFully(*project);
        return project;
    }

    // One update, then the store's reads are waited for, so that the next update finds them.
    static void Frame(VoxelProject& project, float seconds)
    {
        project.Update(seconds);
        project.GetProjectFile().Wait();
    }

    RoomManager* Room() { return m_core->GetRoom(); }

    // Counts exact matches only: a journal entry that carries arguments after the name is not
    // counted unless `entry` spells them out as well.
    int Count(const std::vector<std::string>& entries, const std::string& entry)
    {
        return int(std::count(entries.begin(), entries.end(), entry));
    }

    // How often the room's state was shared under this id since the last Shared().Clear(); a test
    // clears first when earlier calls must not count.
    int ClientCalls(uint32_t id) { return int(Shared().Count(id)); }
};

// One acquisition file of the live folder: 24 x 16 x 4 voxels of 8 bits, written whole under a name the
// builder ignores, then renamed into place.
void PutAcquisitionFile(const boost::filesystem::path& folder, const std::string& name, uint8_t value)
{
    // The size has to agree with what the live tests expect from the first image, where the box is
    // checked against 24 x 16 x 4.
    const glm::ivec3 size(24, 16, 4);
    // The cast comes first so that the whole product is computed in size_t. Every voxel holds the
    // same value, which differs from file to file.
    std::vector<uint8_t> voxels(size_t(size.x) * size.y * size.z, value);
    const boost::filesystem::path part = folder / (name + ".part");
    // A failed ASSERT returns from this helper only: the rename is skipped and the test goes on
    // without the file, so a later RunUntil would then run to its bound.
    ASSERT_EQ(WriteTiffStack(voxels.data(), size.x, size.y, size.z, 1, 1, 1, part.wstring()), k_tiffWritten);
    boost::filesystem::rename(part, folder / name);
}

// Frames of the application: the update, then the global pool's completions, until `done` (bounded).
bool RunUntil(const std::function<void()>& frame, const std::function<bool()>& done)
{
    // With a sleep of 1 ms per round, 5000 rounds give the background threads at least about five
    // seconds.
    for (int i = 0; i < 5000; ++i)
    {
        frame();
        // Completions run after the frame and before `done`, so a condition on what a completion
        // changes is seen in the same round, while a condition on what the project shows may need
        // one more frame.
        TaskManager::GetInstance()->Update();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The correction scale is normalised to a value of 1 here. For (1.155, 1.155, 0.577) the squares
// are 4/3, 4/3 and 1/3, their sum is 3 and the mean is 1.
float MeanSquare(const glm::vec3& v)
{
    return (v.x * v.x + v.y * v.y + v.z * v.z) / 3.0f;
}
} // namespace

// [SECTION] Pure decisions

TEST(VoxelProjectCorrectionScale, InverseToTheEdgesWithAMeanSquareOfOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The expected scale for edges in the ratio 1 : 1 : 2. Only the ratio matters: 0.5, 0.5, 1 has
    // the inverses 2, 2, 1 with a mean square of 3, and 2 / 1.732 is 1.155 again.
    const glm::vec3 tall(std::sqrt(4.0f / 3.0f), std::sqrt(4.0f / 3.0f), std::sqrt(1.0f / 3.0f));
    struct Case
    {
        glm::vec3 voxel;
        bool on;
        glm::vec3 expected;
    };
    const Case cases[] = {
        {{1, 1, 2}, true, tall},
        {{1, 1, 2}, false, glm::vec3(1.0f)},
        {{0.3f, 0.3f, 0.3f}, true, glm::vec3(1.0f)},
        {{2, 1, 1}, true, {tall.z, tall.x, tall.y}},
        {{0.5f, 0.5f, 1}, true, tall},
        // Edges that are no length count as 1.
        {{0, 1, 2}, true, tall},
        {{1, -1, 2}, true, tall},
        {{nan, 1, 2}, true, tall},
        {{1, inf, 2}, true, tall},
        {{0, 0, 0}, true, glm::vec3(1.0f)},
        {{nan, nan, nan}, false, glm::vec3(1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.voxel.x << " " << c.voxel.y << " " << c.voxel.z << (c.on ? " on" : " off"));
        const glm::vec3 scale = VoxelProject::CorrectionScaleFor(c.voxel, c.on);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(scale[i], c.expected[i], 1e-5f) << i;
        // Checked apart from the expected values, so it also guards the table itself: a new case
        // whose expectation is not normalised fails here or above.
        EXPECT_NEAR(MeanSquare(scale), 1.0f, 1e-5f);
    }
    // Rounded as a user reads it.
    const glm::vec3 scale = VoxelProject::CorrectionScaleFor({1, 1, 2}, true);
    EXPECT_NEAR(scale.x, 1.155f, 5e-4f);
    EXPECT_NEAR(scale.z, 0.577f, 5e-4f);
}

// The share is cut, not rounded: 2 of 3 is 66.67 and gives 66. A frame count of zero or less gives
// 0 and no division. The cases with 2000000000 frames need a product wider than 32 bits, since 100
// times that count does not fit an int32_t.
TEST(VoxelProjectDroppedFrames, WholePercentTruncated)
{
    struct Case
    {
        int32_t dropped;
        int32_t frames;
        int32_t percent;
    };
    const Case cases[] = {{1, 4, 25}, {0, 4, 0}, {1, 3, 33}, {2, 3, 66}, {4, 4, 100}, {1, 0, 0}, {3, -2, 0},
                          {2000000000, 2000000000, 100}, {1000000000, 2000000000, 50}};
    for (const Case& c : cases)
        EXPECT_EQ(VoxelProject::DroppedFramesPercent(c.dropped, c.frames), c.percent) << c.dropped << " of " << c.frames;
}

// [SECTION] Update

TEST_F(VoxelProjectUpdateGLTest, AProjectWithoutItsPartsUpdatesAndDrawsWithoutThem)
{
    QV::Camera camera;
    {
        VoxelProject bare;
        bare.Update(0.016f);
        bare.OnNonUIRender(0, false, &camera, 0);
        EXPECT_TRUE(bare.IsBusy());
    }
    VoxelProject unopened(m_core.get(), false);
    unopened.Init();
    const std::string before = Room()->GetTextLines();
    unopened.Update(0.016f);
    unopened.OnNonUIRender(0, false, &camera, 0);
    EXPECT_TRUE(unopened.IsBusy());
    // The search starts where the text ended before the update, so a line from elsewhere cannot
    // satisfy it. The line shows the frame index plus one, which makes 0 the reading of a project
    // that has no frame.
    EXPECT_NE(Room()->GetTextLines().find("Frame: <c#a0a010ff>0</c>", before.size()), std::string::npos);
}

TEST_F(VoxelProjectUpdateGLTest, TheCorrectionScaleFollowsTheSettingEveryFrame)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("tall", 1));
    // The voxel size changes after the project was opened, so the first check passes only if the
    // update reads the size again and does not keep a scale worked out at opening.
    project->GetProjectFile().SetVoxelSize(glm::vec3(1.0f, 1.0f, 2.0f));
    ConfigManager::SetBoolVariable("forceIsotropicity", true);
    project->Update(0.016f);
    const glm::vec3 on = project->GetTransformation()->GetCorrectionScale();
    EXPECT_NEAR(on.x, std::sqrt(4.0f / 3.0f), 1e-5f);
    EXPECT_NEAR(on.y, std::sqrt(4.0f / 3.0f), 1e-5f);
    EXPECT_NEAR(on.z, std::sqrt(1.0f / 3.0f), 1e-5f);
    ConfigManager::SetBoolVariable("forceIsotropicity", false);
    project->Update(0.016f);
    // Exact equality is possible because a switched-off correction gives ones and not a computed
    // value near 1.
    EXPECT_EQ(project->GetTransformation()->GetCorrectionScale(), glm::vec3(1.0f));
}

// The movie clock: a capture of a playing narration advances one capture frame per rendered frame whatever
// the time step; otherwise the time step counts. Seen as the number of frames between two movie steps.
TEST_F(VoxelProjectUpdateGLTest, ACaptureOfAPlayingNarrationAdvancesOneCaptureFramePerFrame)
{
    struct Case
    {
        const char* name;
        bool capturing;
        bool narration;
        int captureRate;
        float seconds;
        int framesPerStep;
    };
    // The movie runs at 20 frames per second: a step is due once the clock passes 0.05 s.
    const Case cases[] = {
        {"capture at 30, long frames", true, true, 30, 10.0f, 2},
        {"capture at 45, long frames", true, true, 45, 10.0f, 3},
        {"capture at 30, short frames", true, true, 30, 0.001f, 2},
        {"capture without narration", true, false, 30, 0.03f, 2},
        {"narration without capture", false, true, 30, 0.02f, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Eight frames are enough for the longest case: starting from frame 1, four steps within
        // nine updates end at frame 5, so the movie does not wrap round during the count.
        std::unique_ptr<VoxelProject> project = OpenLoaded(c.name, 8);
        ConfigManager::SetIntVariable("captureFrameRate", c.captureRate);
        // Shared: a playing narration makes the project follow the room's rate.
        project->SetFrameHzIndex(6, true);
        project->SetPlayState(true, false);
        // The narration's state plays the movie too.
        World().mainProject.isMoviePlaying = true;
        // A first step starts the count.
        Frame(*project, 1.0f);
        ASSERT_EQ(project->GetCurrentFrameId(), 1);
        m_core->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        m_core->GetNarrationPlayer()->SetStateForTest(c.narration ? NarrationPlayer::Playing : NarrationPlayer::Idle);
        std::vector<int> stepsAt;
        int32_t shown = project->GetCurrentFrameId();
        // Frames are numbered from 1, so a recorded number equals the count of updates since the
        // previous restart of the clock and can be compared with multiples of framesPerStep.
        for (int frame = 1; frame <= 9; ++frame)
        {
            Frame(*project, c.seconds);
            if (project->GetCurrentFrameId() != shown)
            {
                stepsAt.push_back(frame);
                shown = project->GetCurrentFrameId();
            }
        }
        std::vector<int> expected;
        for (int frame = c.framesPerStep; frame <= 9; frame += c.framesPerStep)
            expected.push_back(frame);
        EXPECT_EQ(stepsAt, expected);
        // The core is shared by all cases of the loop, and the next project is opened and loaded
        // before its own states are set.
        m_core->GetKeyFrameManager()->SetIsCapturing(false);
        m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
    }
}

// Across the table the fake head is on exactly when a capture runs. Head clipping is on only when
// neither a capture nor the screen saver runs. The narration changes neither of them, as the pairs
// of cases that differ only in it show.
TEST_F(VoxelProjectUpdateGLTest, TheHeadFollowsTheCaptureAndTheScreenSaver)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("head", 1));
    OctreeDriver* octree = project->GetOctree();
    struct Case
    {
        bool capturing;
        bool narration;
        bool screenSaver;
        bool fakeHead;
        bool headClipping;
    };
    const Case cases[] = {
        {false, false, false, false, true}, {false, false, true, false, false}, {true, false, false, true, false},
        {true, true, false, true, false},   {false, true, false, false, true},  {true, false, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "capturing " << c.capturing << " narration " << c.narration
                                          << " screen saver " << c.screenSaver);
        m_core->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        m_core->GetNarrationPlayer()->SetStateForTest(c.narration ? NarrationPlayer::Playing : NarrationPlayer::Idle);
        // The attract loop starts after 15 idle seconds of exhibit mode (nobody moves in this core).
        CoreTestAccess::RenewScreenSaver(*m_core);
        if (c.screenSaver)
        {
            m_core->GetScreenSaver()->SetIsExhibitMode(true);
            m_core->GetScreenSaver()->Update(15.0f);
            ASSERT_TRUE(m_core->GetScreenSaver()->GetIsScreenSaverOn());
        }
        // What an earlier frame or a caller left is overwritten.
        octree->SetUseFakeHeadPosition(!c.fakeHead);
        octree->SetUseHeadClipping(!c.headClipping);
        project->Update(0.016f);
        EXPECT_EQ(octree->GetUseFakeHeadPosition(), c.fakeHead);
        EXPECT_EQ(octree->GetUseHeadClipping(), c.headClipping);
    }
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
}

TEST_F(VoxelProjectUpdateGLTest, TheFiveInformationLinesReachTheRoomEveryFrame)
{
    std::unique_ptr<VoxelProject> project = OpenLoaded("Informed", 4);
    // Index 2 is read by the user as frame 3, which the expected text below relies on.
    project->LoadFrame(2, false);
    const std::string before = Room()->GetTextLines();
    project->Update(0.016f);
    // The room's text grows by appending, so what this update wrote is the part behind the earlier
    // length. Comparing the whole part also fixes the order of the lines and that nothing else is
    // pushed.
    const std::string pushed = Room()->GetTextLines().substr(before.size());
    const std::string expected = "\nProject name: <c#a0a010ff>" + project->GetProjectFile().GetProjectName() +
                                 "</c>\nCurrent experiment: <c#dd733cff>" + project->GetExperimentName() +
                                 "</c>\nFrame: <c#a0a010ff>3</c>\nTotal number of frames: <c#a0a010ff>4</c>" +
                                 "\nCurrent shader: <c#a0a010ff>" +
                                 project->GetRenderSchemes()->GetCurrentRender()->GetName() + "</c>";
    EXPECT_EQ(pushed, expected);
    // The expected text was built from the project's own getters, so empty names would match as
    // well. These checks make sure there was something to show.
    EXPECT_EQ(project->GetProjectFile().GetProjectName(), "Informed");
    EXPECT_FALSE(project->GetExperimentName().empty());
    EXPECT_FALSE(project->GetRenderSchemes()->GetCurrentRender()->GetName().empty());
    // Not a live project: no dropped-frames or latency line.
    EXPECT_EQ(pushed.find("Live Project"), std::string::npos);

    // The line shows the frame the movie step of the same update moved to.
    LoadFully(*project);
    project->SetPlayState(true, false);
    const size_t size = Room()->GetTextLines().size();
    // One second makes a step due, from index 2 to 3, and the line must read 4. Text written
    // before the step would still say 3.
    project->Update(1.0f);
    ASSERT_EQ(project->GetCurrentFrameId(), 3);
    EXPECT_NE(Room()->GetTextLines().find("\nFrame: <c#a0a010ff>4</c>", size), std::string::npos);
}

// The bar's state follows from the progress and from whether a bar is open: below 1 a missing bar
// is opened and then filled, at 1 an open bar is closed. A count that is already finished neither
// opens nor closes anything, and a progress of 0 does open the bar.
TEST_F(VoxelProjectUpdateGLTest, TheAutoCounterProgressBarOpensUpdatesAndCloses)
{
    struct Case
    {
        const char* name;
        std::vector<float> progress;
        std::vector<bool> open;
        int opened;
        int closed;
    };
    const Case cases[] = {
        {"counting to the end", {0.5f, 0.7f, 1.0f, 1.0f}, {true, true, false, false}, 1, 1},
        {"done from the start", {1.0f, 1.0f}, {false, false}, 0, 0},
        {"just started", {0.0f, 0.0f}, {true, true}, 1, 0},
    };
    std::unique_ptr<VoxelProject> project = Open(MakeProject("counted", 1));
    // The front end's progress bar.
    TestSupport::RecordingCallback opened, updated, closed;
    Room()->SetProgressBarCallback(&opened);
    Room()->SetUpdateProgressBarCallback(&updated);
    Room()->SetCloseProgressBarCallback(&closed);
    project->Update(0.016f);
    EXPECT_FALSE(Room()->HasProgressBar()) << "no counter, no bar";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A bar left by an earlier case would keep this one from opening its own. It is closed
        // before the journal is cleared, so this closing is not counted.
        if (Room()->HasProgressBar())
            Room()->CloseProgressBar();
        auto counter = std::make_shared<AutoCounterDisField>(project.get(), nullptr, 0.5f, false);
        project->SetAutoCounterForTest(counter);
        TestSupport::CallJournal::Clear();
        opened.calls.clear();
        for (size_t i = 0; i < c.progress.size(); ++i)
        {
            counter->SetProgressForTest(c.progress[i]);
            // Cleared for each frame, so the comparison below sees the calls of one update and
            // catches a fill that is sent twice.
            updated.calls.clear();
            project->Update(0.016f);
            EXPECT_EQ(Room()->HasProgressBar(), c.open[i]) << "frame " << i;
            // The front end gets the fill in percent; a finished count is not sent.
            if (c.progress[i] < 1.0f)
            {
                // The expectation goes through the same recorder, so it has the same text form as
                // the recorded call; a progress of 0.5 is expected as a call with 50.
                TestSupport::RecordingCallback expected;
                expected.PerformVoidCallbackFloatArg(c.progress[i] * 100.0f);
                EXPECT_EQ(updated.calls, expected.calls) << "frame " << i;
            }
            else
                EXPECT_TRUE(updated.calls.empty()) << "frame " << i;
        }
        const std::vector<std::string> journal = TestSupport::CallJournal::Get();
        // The journal covers all frames of the case, so a bar that was closed and opened again
        // between two frames shows here even though HasProgressBar looks right after each update.
        EXPECT_EQ(Count(journal, "RoomManager::OpenProgressBar"), c.opened);
        EXPECT_EQ(Count(journal, "RoomManager::CloseProgressBar"), c.closed);
        if (c.opened)
        {
            EXPECT_EQ(opened.calls, std::vector<std::string>{"string Auto Counting"});
        }
    }
}

// The two results are handed over on different conditions. Colocalisation goes to the tablet as
// soon as it is ready, while the histogram waits until no mask statistics are queued. Taking a
// result clears its ready flag, and that keeps the next update from delivering it again.
TEST_F(VoxelProjectUpdateGLTest, AnalysisResultsReachTheTabletOnceTheMasksAreMeasured)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("analysed", 1));
    OctreeDriver* octree = project->GetOctree();
    Tablet* tablet = m_core->GetTablet();
    const int histograms = tablet->GetHistogramCount();
    const int colocalisations = tablet->GetColocalizationCount();

    // Only drawing works the queue off, and this test never draws, so mask 3 stays pending until
    // the queue is replaced by an empty one below.
    project->QueueMaskStatisticsForTest({3});
    octree->SetIsHistogramReady(true);
    octree->SetIsColocReady(true);
    project->Update(0.016f);
    EXPECT_EQ(tablet->GetHistogramCount(), histograms) << "the histogram belongs to the mask statistics";
    EXPECT_TRUE(octree->GetIsHistogramReady());
    EXPECT_EQ(tablet->GetColocalizationCount(), colocalisations + 1);
    EXPECT_FALSE(octree->GetIsColocReady());

    project->QueueMaskStatisticsForTest({});
    project->Update(0.016f);
    EXPECT_EQ(tablet->GetHistogramCount(), histograms + 1);
    EXPECT_FALSE(octree->GetIsHistogramReady());
    EXPECT_EQ(tablet->GetColours(), project->GetColorMatrix());
    project->Update(0.016f);
    EXPECT_EQ(tablet->GetHistogramCount(), histograms + 1) << "taken once";
    EXPECT_EQ(tablet->GetColocalizationCount(), colocalisations + 1);
}

// The update may only switch the option on, and shares the variant just when that changes
// something. Sharing on every frame would flood the room with the same value. The test runs for
// the bound and the attached project because each shares under its own id and into its own
// entries.
TEST_F(VoxelProjectUpdateGLTest, TheCutPlaneOptionIsSwitchedOnOnceAndItsVariantShared)
{
    for (bool attached : {false, true})
    {
        SCOPED_TRACE(attached ? "attached" : "bound");
        std::unique_ptr<VoxelProject> project = Open(MakeProject(attached ? "a" : "b", 1), attached);
        RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
        ASSERT_NE(render, nullptr);
        render->EnableOption("CUT_PLANE", false, false);
        const uint32_t share = attached ? IStateProcessor::AttachedShaderVariant : IStateProcessor::ShaderVariant;
        // Cleared after the option was switched off, so opening the project and this preparation
        // do not count towards the expected calls.
        Shared().Clear();

        project->Update(0.016f);
        EXPECT_FALSE(render->IsOptionEnabled("CUT_PLANE")) << "no plane, no option";
        EXPECT_EQ(ClientCalls(share), 0);

        project->GetOctree()->SetCutPlaneSlots({glm::vec4(0.0f, 0.0f, 1.0f, 0.2f)}, 1);
        project->Update(0.016f);
        // The second update finds the option already on and must not share again, which is why one
        // call is expected after two updates.
        project->Update(0.016f);
        EXPECT_TRUE(render->IsOptionEnabled("CUT_PLANE"));
        EXPECT_EQ(ClientCalls(share), 1);
        const StateSync::ProjectEntries& entries = attached ? World().attachedProject : World().mainProject;
        EXPECT_EQ(entries.shaderVariant, render->GetActiveVariant());

        project->GetOctree()->SetCutPlaneSlots({}, 0);
        project->Update(0.016f);
        EXPECT_TRUE(render->IsOptionEnabled("CUT_PLANE")) << "never switched off here";
        EXPECT_EQ(ClientCalls(share), 1);
    }
}

// Alone, the user's own setting decides and the shared value is ignored; connected, the shared
// value decides and the setting is ignored. The mesh set gets both planes of the octree or none,
// so the expected count is 2 or 0.
TEST_F(VoxelProjectUpdateGLTest, MeshesAreCutByTheSettingOrByTheRoom)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("meshes", 1));
    project->GetOctree()->SetCutPlaneSlots({glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0)}, 2);
    struct Case
    {
        bool setting;
        bool connected;
        int8_t shared;
        int expected;
    };
    const Case cases[] = {{true, false, 0, 2}, {false, false, 1, 0}, {true, true, 0, 0},
                          {false, true, 1, 2}, {true, true, -1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "setting " << c.setting << " connected " << c.connected << " shared "
                                          << int(c.shared));
        ConfigManager::SetBoolVariable("cutMesh", c.setting);
        SetClientState(c.connected ? MultiplayerClient::Connected : MultiplayerClient::Offline);
        // -1: nothing shared yet, the room's state as after a reset.
        if (c.shared < 0)
            m_core->GetWorldState()->Reset();
        else
            World().cutMeshes = c.shared != 0;
        project->Update(0.016f);
        EXPECT_EQ(project->GetMeshSetPtr()->GetCutPlaneCount(), c.expected);
    }
    SetClientState(MultiplayerClient::Offline);
}

// A live project grows from its acquisition folder: the newest frame is shown and shared, the dropped share and
// the latency reach the room's screens, and a growing frame count alone does not rebuild the octree.
TEST_F(VoxelProjectUpdateGLTest, ALiveProjectShowsItsNewestFrameAndItsDroppedShare)
{
    namespace fs = boost::filesystem;
    const fs::path live = fs::path(m_folder.Path()) / "acquisition";
    fs::create_directories(live);
    std::string path;
    {
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), "live", false);
        created.SetLiveAcquisitionDirectory(live.string());
        created.SetLiveFilesPerImage(1);
        LiveProjectBuilder builder(created);
        PutAcquisitionFile(live, "a.tif", 10);
        PutAcquisitionFile(live, "b.tif", 20);
        ASSERT_TRUE(RunUntil([&] { builder.Update(); }, [&] { return created.GetFrameCount() == 2; }));
        // The order matters: first the pool's tasks end, then their completions run on this
        // thread, then the project file finishes what those completions started. Closing earlier
        // could cut off work still under way.
        TaskManager::GetInstance()->WaitAll();
        TaskManager::GetInstance()->Update();
        created.Wait();
        path = created.GetPathToTsjFile().string();
        created.Close();
    }
    std::unique_ptr<VoxelProject> project = Open(path);
    ASSERT_TRUE(project->GetIsLiveProject());
    project->LoadFirstFrame();
    LoadFully(*project);
    ASSERT_EQ(project->GetLiveFrameCount(), 2);
    const glm::vec3 dimensions = project->GetStackSize();
    // Opening may itself reload the menu. Cleared here, the recorded calls belong to the growth of
    // the project alone.
    TestSupport::Recorded(m_core->GetMenuStateMachine())->ClearCalls();
    std::string lastFrameLines;
    // Keeps only the text of the latest update, so a check after RunUntil reads the lines of the
    // very frame that met the condition.
    const auto frame = [&]
    {
        const size_t before = Room()->GetTextLines().size();
        project->Update(0.016f);
        lastFrameLines = Room()->GetTextLines().substr(before);
    };

    // Two files at once: the older becomes a repeat of the frame before it (dropped), the newer is converted.
    PutAcquisitionFile(live, "c.tif", 30);
    PutAcquisitionFile(live, "d.tif", 40);
    ASSERT_TRUE(RunUntil(frame, [&] { return project->GetCurrentFrameId() == 3; }));
    EXPECT_EQ(World().mainProject.timepointID, 3);
    // One of four frames was dropped at this point: 100 * 1 / 4 is 25.
    EXPECT_NE(lastFrameLines.find("\n<c#ff7777ff>Live Project Frames Dropped:<b> 25%</b></c>"), std::string::npos)
        << lastFrameLines;
    // The latency is waited for on its own, because its line need not be there yet in the frame
    // that first shows the new image.
    ASSERT_TRUE(RunUntil(frame, [&] { return lastFrameLines.find("Latency for Last Frame") != std::string::npos; }));
    const size_t latency = lastFrameLines.find("\n<c#ff7777ff>Latency for Last Frame:<b> ");
    ASSERT_NE(latency, std::string::npos) << lastFrameLines;
    EXPECT_NE(lastFrameLines.find(" seconds</b></c>", latency), std::string::npos);

    PutAcquisitionFile(live, "e.tif", 50);
    ASSERT_TRUE(RunUntil(frame, [&] { return project->GetCurrentFrameId() == 4; }));
    EXPECT_EQ(project->GetLiveFrameCount(), 5);
    EXPECT_EQ(World().mainProject.timepointID, 4);
    // A single file is converted and not dropped, so the dropped count stays at 1 while the frames
    // grow to 5, which gives 20.
    EXPECT_NE(lastFrameLines.find("Frames Dropped:<b> 20%</b>"), std::string::npos) << lastFrameLines;
    EXPECT_EQ(project->GetStackSize(), dimensions);
    // The wrist menu is the witness here: setting the octree up again reloads it, as the next test
    // shows, so no such call means that the octree was left alone.
    for (const std::string& call : TestSupport::Recorded(m_core->GetMenuStateMachine())->GetCalls())
        EXPECT_EQ(call.find("ReloadWristMenu"), std::string::npos) << "the octree was set up again";
}

// A live project opened before its first image: the image gives it its size, and the project takes the new
// box, sets the octree up for it, reloads the wrist menu and is placed again.
TEST_F(VoxelProjectUpdateGLTest, ALiveProjectThatGetsItsSizeIsSetUpAgain)
{
    namespace fs = boost::filesystem;
    const fs::path live = fs::path(m_folder.Path()) / "acquisition";
    fs::create_directories(live);
    std::string path;
    {
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), "pending", false);
        created.SetLiveAcquisitionDirectory(live.string());
        created.SetLiveFilesPerImage(1);
        path = created.GetPathToTsjFile().string();
        created.Close();
    }
    std::unique_ptr<VoxelProject> project = Open(path);
    ASSERT_TRUE(project->GetIsLiveProject());
    ASSERT_EQ(project->GetStackSize(), glm::vec3(0.0f));
    TestSupport::Recorded(m_core->GetMenuStateMachine())->ClearCalls();
    PutAcquisitionFile(live, "a.tif", 10);
    // Update alone must find the file, convert it through the project's own builder and move to
    // index 0; the test loads no frame itself.
    ASSERT_TRUE(RunUntil([&] { project->Update(0.016f); }, [&] { return project->GetCurrentFrameId() == 0; }));
    const glm::vec3 size = project->GetStackSize();
    EXPECT_EQ(size, glm::vec3(24.0f, 16.0f, 4.0f));
    // The box is centred on the origin, so an image of 24 x 16 x 4 spans -12 to 12, -8 to 8 and -2
    // to 2.
    const auto box = project->GetTransformation()->GetBoundingBox();
    EXPECT_EQ(box.first, -0.5f * size);
    EXPECT_EQ(box.second, 0.5f * size);
    // Comparing the whole list also shows that the menu was reloaded just once, although many
    // updates may have passed while the image was converted.
    EXPECT_EQ(TestSupport::Recorded(m_core->GetMenuStateMachine())->GetCalls(), std::vector<std::string>{"ReloadWristMenu 1 0"});
    LoadFully(*project);
    EXPECT_EQ(project->GetOctree()->GetFrame(), 0);
}

// [SECTION] Following the room

TEST_F(VoxelProjectUpdateGLTest, TheRoomsRateAndPlayingFlagAreFollowedOnlyInARoomOrANarration)
{
    struct Case
    {
        const char* name;
        bool connected;
        bool narration;
        bool attached;
        int8_t sharedPlaying;
        int32_t sharedHz;
        bool playing;
        int32_t hzIndex;
        bool dirty;
    };
    const Case cases[] = {
        {"alone", false, false, false, 1, 2, false, 5, false},
        {"connected", true, false, false, 1, 2, true, 2, true},
        {"narration", false, true, false, 1, 2, true, 2, true},
        {"attached reads its own entries", true, false, true, 1, 2, true, 2, true},
        {"a rate index past the table wraps", true, false, false, 0, 10, false, 1, true},
        {"the largest rate index wraps", true, false, false, 0, 255, false, 3, true},
        {"nothing shared yet", true, false, false, -1, -1, false, 5, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Comes before the project is opened, since opening shares its own starting values and the
        // last case relies on finding those in the entries.
        m_core->GetWorldState()->Reset();
        std::unique_ptr<VoxelProject> project = OpenLoaded(c.name, 4, c.attached);
        SetClientState(c.connected ? MultiplayerClient::Connected : MultiplayerClient::Offline);
        m_core->GetNarrationPlayer()->SetStateForTest(c.narration ? NarrationPlayer::Playing : NarrationPlayer::Idle);
        StateSync::ProjectEntries& mine = c.attached ? World().attachedProject : World().mainProject;
        StateSync::ProjectEntries& other = c.attached ? World().mainProject : World().attachedProject;
        // -1: nothing shared by the room, the entries keep what opening the project shared.
        if (c.sharedPlaying >= 0)
            mine.isMoviePlaying = c.sharedPlaying != 0;
        if (c.sharedHz >= 0)
            mine.frameHz = uint8_t(c.sharedHz);
        // The other project's entries hold values that no case expects to see, so a project that
        // reads the wrong entries is caught by its rate.
        other.isMoviePlaying = 0;
        other.frameHz = 7;
        project->SetAreMovieControlsDirty(false);
        // With no time passing the movie clock stands still, so a dirty flag can only come from
        // following the shared state.
        Frame(*project, 0.0f);
        EXPECT_EQ(project->IsPlaying(), c.playing);
        EXPECT_EQ(project->GetFrameHzIndex(), c.hzIndex);
        EXPECT_EQ(project->AreMovieControlsDirty(), c.dirty);
        project->SetAreMovieControlsDirty(false);
        Frame(*project, 0.0f);
        // This holds for the wrapped indices too: the shared 10 has to be wrapped before it is
        // compared with the project's 1, or the controls would be marked dirty on every frame.
        EXPECT_FALSE(project->AreMovieControlsDirty()) << "an unchanged shared state changes nothing";
        SetClientState(MultiplayerClient::Offline);
        m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
    }
}

// A user who plays keeps the frames of his own movie, even though the room shares another one.
// Once the shared flag stops the movie, the shared frame is taken over in the same update, so the
// flag must be handled before the frame.
TEST_F(VoxelProjectUpdateGLTest, AConnectedUserWhoPlaysDoesNotFollowTheSharedFrameUntilHeStops)
{
    std::unique_ptr<VoxelProject> project = OpenLoaded("follow", 8);
    // The room's client runs its frame step on a clock of the test's: it never gives the server up here.
    Platform::ManualClockSource clock(1'000'000'000ull);
    // The platform keeps a pointer to a local object, so it has to be set back to null before the
    // test ends. The test uses EXPECT and no ASSERT, so a failed check does not leave it before
    // that line.
    Platform::SetManualClockSource(&clock);
    SetClientState(MultiplayerClient::Connected);
    StateSync::ProjectEntries& shared = World().mainProject;
    shared.isMoviePlaying = 1;
    shared.timepointID = 6;
    project->SetPlayState(true, false);
    for (int frame = 0; frame < 4; ++frame)
    {
        Frame(*project, 0.0f);
        EXPECT_NE(project->GetCurrentFrameId(), 6) << "frame " << frame;
    }
    EXPECT_TRUE(project->IsPlaying());

    // The room stops: the same frame stops the movie and loads the shared frame, without sharing it back.
    shared.isMoviePlaying = 0;
    // The returned list is dropped on purpose: it takes away what was sent so far, so the next
    // call returns only what the following frame sent.
    SentIds();
    project->SetAreMovieControlsDirty(false);
    Frame(*project, 0.0f);
    EXPECT_FALSE(project->IsPlaying());
    EXPECT_EQ(project->GetCurrentFrameId(), 6);
    EXPECT_TRUE(project->AreMovieControlsDirty());
    const std::vector<uint32_t> sent = SentIds();
    // Sharing the frame back would send the room its own value again. The count of zero means
    // something only together with the next check, which shows that the client did send during
    // this frame.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint32_t(IStateProcessor::TimepointID)), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint32_t(IStateProcessor::UserNames)), 1) << "the frame was sent";

    // A shared frame outside the project is not loaded.
    shared.timepointID = 8;
    project->SetAreMovieControlsDirty(false);
    Frame(*project, 0.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 6);
    EXPECT_FALSE(project->AreMovieControlsDirty());

    // Alone again, the shared frame is not followed.
    shared.timepointID = 2;
    SetClientState(MultiplayerClient::Offline);
    Platform::SetManualClockSource(nullptr);
    Frame(*project, 0.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 6);
}

// [SECTION] Drawing

TEST_F(VoxelProjectUpdateGLTest, QueuedMasksAreMeasuredOnePerDrawnFrameLastFirst)
{
    std::unique_ptr<VoxelProject> project = OpenLoaded("masks", 1);
    project->GetROIManager()->SetMaskID(9);
    m_core->GetTablet()->SetOpen(true);
    OctreeDriver* octree = project->GetOctree();
    QV::Camera camera;
    project->QueueMaskStatisticsForTest({5, 6, 7});
    std::vector<uint16_t> measured;
    for (int frame = 0; frame < 5; ++frame)
    {
        // The 0 marks a frame in which drawing set no mask. It also shows that the 9 of the fourth
        // frame is written by that draw and is not left over from before.
        octree->SetMaskID(0);
        project->OnNonUIRender(0, false, &camera, 0);
        measured.push_back(octree->GetMaskID());
    }
    // The fifth frame has nothing pending: the mask the fourth restored stays.
    EXPECT_EQ(measured, (std::vector<uint16_t>{7, 6, 5, 9, 0}));
}

TEST_F(VoxelProjectUpdateGLTest, DrawingReachesEveryPartOfTheSceneOnce)
{
    std::unique_ptr<VoxelProject> project = OpenLoaded("drawn", 1);
    QV::Camera camera;
    // The counters run on from earlier draws, so the test compares differences and not absolute
    // counts.
    const int slices = project->GetDataSliceRenderer()->GetDrawCount();
    const int meshes = project->GetMeshSetPtr()->GetDrawCount();
    project->OnNonUIRender(0, false, &camera, 0);
    EXPECT_EQ(project->GetDataSliceRenderer()->GetDrawCount(), slices + 1);
    EXPECT_EQ(project->GetMeshSetPtr()->GetDrawCount(), meshes + 1);
}

// [SECTION] The current project

TEST_F(VoxelProjectUpdateGLTest, ToggleKeepsASingleProjectCurrentAndOnlyFadesItsBox)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("single", 1));
    // Done before the scale bar is switched on and the journal is cleared, so this change cannot
    // add to the count checked below.
    project->SetIsCurrent(false);
    ConfigManager::SetBoolVariable("scaleBar", true);
    TestSupport::CallJournal::Clear();
    m_core->GetInputManager()->FireAction(48, 2);
    EXPECT_TRUE(project->GetIsCurrent());
    EXPECT_TRUE(project->GetBoundingBoxFading());
    EXPECT_EQ(Count(TestSupport::CallJournal::Get(), "MeasuringToolManager::ResetInteractiveObject"), 0)
        << "the toggle does not move the scale bar";

    // On a headset the toggle does nothing.
    m_choice.state = 2;
    project->SetIsCurrent(false);
    m_core->GetInputManager()->FireAction(48, 2);
    EXPECT_FALSE(project->GetIsCurrent());
}

TEST_F(VoxelProjectUpdateGLTest, ToggleSwapsTheCurrentOfTwoProjects)
{
    // The pointers are released from their unique_ptr because the core manages both projects from
    // here on; CloseProjects at the end takes the place of the destructors.
    VoxelProject* bound = Open(MakeProject("bound", 1)).release();
    m_core->SetProject(bound);
    VoxelProject* attached = Open(MakeProject("attached", 1), true).release();
    // Starts the test with just the bound project current, so each toggle has a clear swap to
    // make.
    attached->SetIsCurrent(false);
    m_core->SetAttachedProject(attached);
    m_core->GetInputManager()->FireAction(48, 2);
    EXPECT_FALSE(bound->GetIsCurrent());
    EXPECT_TRUE(attached->GetIsCurrent());
    // The fading goes to the box of the project that became current; the one that lost its place
    // must not fade.
    EXPECT_TRUE(attached->GetBoundingBoxFading());
    EXPECT_FALSE(bound->GetBoundingBoxFading());
    m_core->GetInputManager()->FireAction(48, 2);
    EXPECT_TRUE(bound->GetIsCurrent());
    EXPECT_FALSE(attached->GetIsCurrent());
    m_core->CloseProjects();
}

// The scale bar is reset only if it is shown, the user is not connected and the project turns from
// not current to current. Losing that state, or being set current a second time, resets nothing.
TEST_F(VoxelProjectUpdateGLTest, TheScaleBarGoesWithTheCurrentProjectUnlessConnected)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("scaled", 1));
    struct Case
    {
        bool scaleBar;
        bool connected;
        bool from;
        bool to;
        int resets;
    };
    const Case cases[] = {{true, false, false, true, 1}, {true, false, true, false, 0}, {true, false, true, true, 0},
                          {true, true, false, true, 0},  {false, false, false, true, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "scale bar " << c.scaleBar << " connected " << c.connected << " "
                                          << c.from << " -> " << c.to);
        // With the bar off and the client offline, bringing the project to its starting state
        // cannot trigger a reset. The settings of the case follow after that, and the journal is
        // cleared last, directly before the one call under test.
        ConfigManager::SetBoolVariable("scaleBar", false);
        SetClientState(MultiplayerClient::Offline);
        project->SetIsCurrent(c.from);
        ConfigManager::SetBoolVariable("scaleBar", c.scaleBar);
        SetClientState(c.connected ? MultiplayerClient::Connected : MultiplayerClient::Offline);
        TestSupport::CallJournal::Clear();
        project->SetIsCurrent(c.to);
        EXPECT_EQ(project->GetIsCurrent(), c.to);
        EXPECT_EQ(Count(TestSupport::CallJournal::Get(), "MeasuringToolManager::ResetInteractiveObject"), c.resets);
    }
    SetClientState(MultiplayerClient::Offline);
}

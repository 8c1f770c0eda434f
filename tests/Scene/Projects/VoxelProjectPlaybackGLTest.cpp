// The voxel project's time frames as a movie, on small generated projects: stepping at both ends, the nine
// rates, the key-frame time, what playing and stopping share, and movies run on the manual clock.

#include <climits>
#include <vector>

#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Platform/Clock.h"
#include "Support/LogCapture.h"
#include "VoxelProjectTestSupport.h"

namespace
{
using VoxelProjectTest::Fixture;
using VoxelProjectPlaybackGLTest = Fixture;

// Frames run as the application runs them: the time step measured on the manual clock, then the project's
// update (its movie step comes before streaming and load completion).
class ManualFrames
{
public:
    ManualFrames() { Platform::SetManualClockSource(&m_source); }
    ~ManualFrames() { Platform::SetManualClockSource(nullptr); }

    void Run(VoxelProject& project, double step)
    {
        const double before = Platform::MonotonicSeconds();
        m_source.AdvanceSeconds(step);
        const float dt = float(Platform::MonotonicSeconds() - before);
        project.Update(dt);
        project.GetProjectFile().Wait();
    }

private:
    Platform::ManualClockSource m_source{1'000'000'000ull};
};

// The frames shown, in order, over `frames` frames of 0.07 s; `stalling` gets IsMovieStalling at every frame.
std::vector<int32_t> Play(VoxelProject& project, int frames, std::vector<std::pair<int32_t, bool>>* stalling = nullptr)
{
    ManualFrames clock;
    std::vector<int32_t> shown{project.GetCurrentFrameId()};
    for (int i = 0; i < frames; ++i)
    {
        clock.Run(project, 0.07);
        if (project.GetCurrentFrameId() != shown.back())
            shown.push_back(project.GetCurrentFrameId());
        if (stalling)
            stalling->push_back({project.GetCurrentFrameId(), project.IsMovieStalling()});
    }
    return shown;
}
} // namespace

TEST_F(VoxelProjectPlaybackGLTest, SteppingAtBothEnds)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("four", 4));
    struct Case
    {
        int32_t start;
        bool forward;
        bool looping;
        int32_t expected;
    };
    const Case cases[] = {{3, true, true, 0},  {3, true, false, 3},  {0, false, true, 3}, {0, false, false, 0},
                          {1, true, false, 2}, {2, false, true, 1}, {1, false, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "from " << c.start << (c.forward ? " forward" : " back")
                                          << (c.looping ? " looping" : " not looping"));
        if (project->IsLooping() != c.looping)
            project->ToggleLoop();
        project->LoadFrame(c.start == 0 ? 1 : 0, false);
        project->LoadFrame(c.start, false);
        Shared().Clear();
        c.forward ? project->LoadNextFrame() : project->LoadPreviousFrame();
        EXPECT_EQ(project->GetCurrentFrameId(), c.expected);
        if (c.expected != c.start)
        {
            EXPECT_EQ(World().mainProject.timepointID, c.expected) << "a step by hand is shared";
        }
        else
        {
            EXPECT_TRUE(Shared().Empty());
        }
    }
}

TEST_F(VoxelProjectPlaybackGLTest, RefusedStepsAtTheEndDoNotPileUp)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("four", 4));
    project->ToggleLoop();
    project->LoadFrame(3, false);
    project->LoadNextFrame();
    project->LoadNextFrame();
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 3);
    project->LoadPreviousFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 2) << "one step back leaves the last frame";
    project->LoadFrame(0, false);
    project->LoadPreviousFrame();
    project->LoadPreviousFrame();
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 1);
}

TEST_F(VoxelProjectPlaybackGLTest, SteppingWithFewerThanTwoFramesIsRefused)
{
    TestSupport::LogCapture log;
    std::unique_ptr<VoxelProject> single = Open(MakeProject("one", 1));
    single->LoadFirstFrame();
    single->LoadNextFrame();
    single->LoadPreviousFrame();
    EXPECT_EQ(single->GetCurrentFrameId(), 0);
    EXPECT_EQ(log.Count("Can not load next frame! There only one frame."), 2u);
    EXPECT_TRUE(log.Contains("VoxelProjectPlayback.cpp\nline:"));

    // Never opened: no frame at all.
    log.Clear();
    VoxelProject empty(m_core.get(), false);
    empty.Init();
    empty.LoadNextFrame();
    empty.LoadPreviousFrame();
    EXPECT_EQ(empty.GetCurrentFrameId(), -1);
    EXPECT_EQ(log.Count("Can not load next frame!"), 2u);
}

TEST_F(VoxelProjectPlaybackGLTest, RatesAreAlwaysOneOfTheNine)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("rates", 2));
    struct Case
    {
        int32_t index;
        int32_t expected;
        float hz;
    };
    const Case cases[] = {{-1, 8, 60.0f}, {9, 0, 0.5f},  {0, 0, 0.5f},   {3, 3, 5.0f},     {-9, 0, 0.5f},
                          {-10, 8, 60.0f}, {18, 0, 0.5f}, {INT_MIN, 7, 30.0f}, {INT_MAX, 1, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        project->SetFrameHzIndex(c.index, false);
        EXPECT_EQ(project->GetFrameHzIndex(), c.expected);
        EXPECT_EQ(project->GetFrameHzValue(), c.hz);
    }
    EXPECT_EQ(World().mainProject.frameHz, 5) << "not shared";
    project->SetFrameHzIndex(-1, true);
    EXPECT_EQ(World().mainProject.frameHz, 8);
    project->ResetFrameHz();
    EXPECT_EQ(project->GetFrameHzValue(), 15.0f);
    EXPECT_EQ(World().mainProject.frameHz, 5);

    std::unique_ptr<VoxelProject> attached = Open(MakeProject("attached", 2), true);
    // A rate index no project shares, to see that the main project's entry is left alone.
    World().mainProject.frameHz = 200;
    attached->SetFrameHzIndex(10, true);
    EXPECT_EQ(World().attachedProject.frameHz, 1);
    EXPECT_EQ(World().mainProject.frameHz, 200);
}

TEST_F(VoxelProjectPlaybackGLTest, KeyFrameTimeFollowsThePlayheadAtTheRate)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("long", 31));
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    project->LoadFrame(30, false);
    project->SetFrameHzIndex(5, false);
    EXPECT_EQ(keyFrames->GetTime(), 2000);
    project->SetFrameHzIndex(8, false);
    EXPECT_EQ(keyFrames->GetTime(), 500);

    // A capture keeps the timeline's own time.
    keyFrames->SetIsCapturing(true);
    project->SetFrameHzIndex(0, false);
    EXPECT_EQ(keyFrames->GetTime(), 500);
    keyFrames->SetIsCapturing(false);
    project->UpdateKeyFrameTime();
    EXPECT_EQ(keyFrames->GetTime(), 60000);
    EXPECT_EQ(project->GetCurrentFrameTime(), 0.0f);
}

TEST_F(VoxelProjectPlaybackGLTest, StoppingSharesTheFrameStartingOnlyTheFlag)
{
    for (bool attached : {false, true})
    {
        SCOPED_TRACE(attached ? "attached" : "bound");
        m_core->GetWorldState()->Reset();
        std::unique_ptr<VoxelProject> project = Open(MakeProject(attached ? "a" : "b", 8), attached);
        StateSync::ProjectEntries& entries = attached ? World().attachedProject : World().mainProject;
        project->LoadFrame(6, false);
        Shared().Clear();

        project->SetPlayState(true, true);
        EXPECT_TRUE(project->IsPlaying());
        EXPECT_EQ(entries.isMoviePlaying, 1);
        EXPECT_EQ(entries.timepointID, 0u) << "the default: frame 6 is not shared";
        EXPECT_EQ(Shared().Records().size(), 1u);

        project->SetPlayState(false, true);
        EXPECT_FALSE(project->GetPlayState());
        EXPECT_EQ(entries.isMoviePlaying, 0);
        EXPECT_EQ(entries.timepointID, 6);
        EXPECT_EQ(Shared().Records().size(), 3u);

        project->SetPlayState(true, false);
        project->SetPlayState(false, false);
        EXPECT_EQ(Shared().Records().size(), 3u) << "unshared changes send nothing";
    }
}

TEST_F(VoxelProjectPlaybackGLTest, ALoopingMovieWrapsABouncingOneTurns)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("movie", 4));
    project->LoadFirstFrame();
    LoadFully(*project);
    project->SetPlayState(true, false);
    std::vector<int32_t> shown = Play(*project, 80);
    ASSERT_GE(shown.size(), 6u);
    shown.resize(6);
    EXPECT_EQ(shown, (std::vector<int32_t>{0, 1, 2, 3, 0, 1}));

    project->SetPlayState(false, false);
    project->ToggleLoop();
    project->LoadFrame(0, false);
    LoadFully(*project);
    project->SetPlayState(true, false);
    Shared().Clear();
    shown = Play(*project, 160);
    ASSERT_GE(shown.size(), 10u);
    shown.resize(10);
    EXPECT_EQ(shown, (std::vector<int32_t>{0, 1, 2, 3, 2, 1, 0, 1, 2, 3}));
    EXPECT_TRUE(Shared().Empty()) << "a playing movie does not share its frames";
}

TEST_F(VoxelProjectPlaybackGLTest, TheMovieWaitsForAFrameStillLoading)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("wait", 4));
    project->LoadFirstFrame();
    LoadFully(*project);
    project->LoadFrame(1, false);
    // The frame's blocks are asked for and read: the streaming of the next update completes the frame.
    project->Update(0.0f);
    project->GetProjectFile().Wait();
    ASSERT_TRUE(project->IsBusy());
    project->SetPlayState(true, false);
    // The movie step comes before the update's streaming: when it is due the frame is still loading.
    project->Update(0.5f);
    EXPECT_EQ(project->GetCurrentFrameId(), 1) << "a due step only resets the timer while the frame loads";
    EXPECT_FALSE(project->IsBusy()) << "the same update completed the frame";
    project->Update(0.05f);
    EXPECT_EQ(project->GetCurrentFrameId(), 1) << "the timer was reset, not reduced by the interval";
    project->Update(0.02f);
    EXPECT_EQ(project->GetCurrentFrameId(), 2);
}

TEST_F(VoxelProjectPlaybackGLTest, TheStallTestRunsOncePerShownFrame)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("stall", 4));
    project->LoadFirstFrame();
    LoadFully(*project);
    project->SetPlayState(true, false);
    std::vector<std::pair<int32_t, bool>> stalling;
    Play(*project, 40, &stalling);
    // Each frame's blocks are still being read at the first due step after it was shown: the report holds
    // for that frame and is not taken again once its blocks arrive.
    // The first sample of a frame is taken before its first due step, so it still holds the previous frame's.
    bool sawStall = false;
    for (size_t i = 2; i < stalling.size(); ++i)
    {
        if (stalling[i].first == stalling[i - 1].first && stalling[i - 1].first == stalling[i - 2].first)
        {
            EXPECT_EQ(stalling[i].second, stalling[i - 1].second) << "frame " << stalling[i].first;
        }
        sawStall = sawStall || stalling[i].second;
    }
    EXPECT_TRUE(sawStall);

    project->SetPlayState(false, false);
    project->Update(0.0f);
    EXPECT_FALSE(project->IsMovieStalling()) << "a stopped movie never stalls";
}

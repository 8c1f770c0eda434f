// A playing movie whose block reads are held back: the project is opened over a back-end that answers queued
// reads only when the test lets it (installed as the opener of foreign stores, so the project opens through
// its ordinary path). The movie reports the stall and waits on the frame being read instead of skipping it;
// once the reads are let through it moves on, and the report clears at the next frame's stall test.

#include <algorithm>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "Platform/Clock.h"
#include "ProjectFileIO/ForeignProjects.h"
#include "VoxelProjectTestSupport.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_frames = 3;
constexpr double k_step = 0.07;

// The delayed back-end (one block per frame, a read answered one store frame after it was asked) with a
// key-value store of its own in the store folder, as a foreign store keeps one.
class HeldProject : public OctreeTest::DelayedProject
{
public:
    explicit HeldProject(const fs::path& folder) : DelayedProject(8, 0, k_frames, glm::ivec3(16), 1)
    {
        m_dbAccessor.SetPath(folder / "keys");
        InitDB();
    }
};

std::shared_ptr<HeldProject>& HeldBackEnd()
{
    static std::shared_ptr<HeldProject> s_backEnd;
    return s_backEnd;
}

ProjectIO::Project OpenHeld(const fs::path& folder, ProjectIO::ProjectType)
{
    auto backEnd = std::make_shared<HeldProject>(folder);
    backEnd->SetPointer(backEnd);
    HeldBackEnd() = backEnd;
    return ProjectIO::Project(backEnd);
}

class VoxelProjectStallGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_previousOpener = ProjectIO::GetForeignProjectOpener();
        ProjectIO::SetForeignProjectOpener(&OpenHeld);
        Platform::SetManualClockSource(&m_clock);
    }
    void TearDown() override
    {
        Platform::SetManualClockSource(nullptr);
        ProjectIO::SetForeignProjectOpener(m_previousOpener);
        Fixture::TearDown();
        HeldBackEnd().reset();
    }

    // A folder that reads as a foreign store, so that opening it asks the installed opener.
    std::string HeldStore()
    {
        const fs::path folder = m_folder.Path() / "held.zarr";
        fs::create_directories(folder);
        std::ofstream(folder / ".zattrs") << "{}";
        return folder.string();
    }

    // One frame as the application runs it: the time step measured on the manual clock, then the project's
    // update (its movie step comes before streaming and load completion). A free-running back-end then
    // answers what the frame asked for.
    void RunFrame(VoxelProject& project, bool release)
    {
        const double before = Platform::MonotonicSeconds();
        m_clock.AdvanceSeconds(k_step);
        const float dt = float(Platform::MonotonicSeconds() - before);
        project.Update(dt);
        if (release)
        {
            HeldBackEnd()->AdvanceFrame();
            HeldBackEnd()->WaitIdle();
        }
    }

    Platform::ManualClockSource m_clock{1'000'000'000ull};
    ProjectIO::ForeignProjectOpener m_previousOpener = nullptr;
};

// Runs of equal (frame, stalling) samples, in order.
std::vector<std::pair<int32_t, bool>> Runs(const std::vector<std::pair<int32_t, bool>>& samples)
{
    std::vector<std::pair<int32_t, bool>> runs;
    for (const auto& sample : samples)
        if (runs.empty() || runs.back() != sample)
            runs.push_back(sample);
    return runs;
}
} // namespace

TEST_F(VoxelProjectStallGLTest, HeldReadsStallTheMovieWhichWaitsAndThenMovesOn)
{
    std::unique_ptr<VoxelProject> project = Open(HeldStore());
    ASSERT_NE(HeldBackEnd(), nullptr) << "the store was not opened through the installed opener";
    ASSERT_EQ(project->GetFrameCount(), k_frames);
    project->LoadFirstFrame();
    for (int frame = 0; frame < 100 && project->IsBusy(); ++frame)
        RunFrame(*project, true);
    ASSERT_FALSE(project->IsBusy());
    ASSERT_EQ(project->GetCurrentFrameId(), 0);

    // One frame per second: 15 frames of the application pass between due steps, time for a free-running
    // store to answer before the next stall test.
    project->SetFrameHzIndex(1, false);
    project->SetPlayState(true, false);
    std::vector<std::pair<int32_t, bool>> samples;
    // Held: the first due step tests frame 0 (complete) and moves to 1, whose reads are then held; the next
    // step's test finds them missing, and four more due steps pass without a move.
    for (int frame = 0; frame < 90; ++frame)
    {
        RunFrame(*project, false);
        samples.push_back({project->GetCurrentFrameId(), project->IsMovieStalling()});
    }
    EXPECT_EQ(Runs(samples), (std::vector<std::pair<int32_t, bool>>{{0, false}, {1, false}, {1, true}}));
    EXPECT_GT(std::count(samples.begin(), samples.end(), std::make_pair(1, true)), 45) << "three due steps or more";
    EXPECT_TRUE(project->IsBusy());
    EXPECT_NE(project->GetOctree()->GetCountOfMissingBlock(), 0);
    bool askedForFrame1 = false;
    for (const auto& [frame, node] : HeldBackEnd()->Requests())
        askedForFrame1 = askedForFrame1 || frame == 1;
    EXPECT_TRUE(askedForFrame1);

    // Released: frame 1 completes and the next due step moves to 2; the report holds until frame 2's test,
    // which finds it complete.
    samples.clear();
    for (int frame = 0; frame < 100 && project->GetCurrentFrameId() != 0; ++frame)
    {
        RunFrame(*project, true);
        samples.push_back({project->GetCurrentFrameId(), project->IsMovieStalling()});
    }
    EXPECT_EQ(Runs(samples), (std::vector<std::pair<int32_t, bool>>{{1, true}, {2, true}, {0, false}}));
}

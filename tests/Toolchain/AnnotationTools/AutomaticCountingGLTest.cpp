// Automatic counting end to end over a converted project of 200 Gaussian blobs at centres the test chose: the
// counting tool's "run_tiled" starts the count on the project's pool (GPU passes as frame completions, climbers
// on its workers), every blob is found within one kernel radius, the tool's prompt saves the candidates as
// counting points of the chosen series, they are in the store after reopening, and a picture of the frame shows
// them (<build>/tool-frames/automatic_count.png). The synchronous count (GPU climbers) finds the same blobs.
// On a context without compute programs (its own CTest entry) the count says so and does nothing.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ScratchFolder.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/ConvertedStack.h"
#include "Support/LogCapture.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/CountingTool/CountingToolMenuHandler.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

constexpr float k_blobSigma = 1.5f;
constexpr float k_countKernel = 5.0f;
const glm::ivec3 k_blobVolume(128, 120, 96);

// 200 centres on an 8 x 5 x 5 grid, each moved by up to 2 voxels per axis.
std::vector<glm::vec3> BlobCentres()
{
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> jitter(-2.0f, 2.0f);
    std::vector<glm::vec3> centres;
    const glm::vec3 step = glm::vec3(k_blobVolume) / glm::vec3(8, 5, 5);
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                centres.push_back((glm::vec3(x, y, z) + 0.5f) * step + glm::vec3(jitter(random), jitter(random), jitter(random)));
    return centres;
}

// The blob volume's voxels, x fastest: each voxel sums the Gaussians of the centres within 8 voxels of it. A
// centre 8 voxels or more away along y or z cannot be that near, so each row tests only the centres that can
// reach it (the sum is the same, term by term): testing all 200 at every voxel took seconds of every test that
// opens the volume, the test code being built for debugging.
std::vector<uint8_t> BlobVoxels(const std::vector<glm::vec3>& centres)
{
    std::vector<uint8_t> voxels(size_t(k_blobVolume.x) * size_t(k_blobVolume.y) * size_t(k_blobVolume.z));
    std::vector<glm::vec3> reaching;
    size_t at = 0;
    for (int z = 0; z < k_blobVolume.z; ++z)
        for (int y = 0; y < k_blobVolume.y; ++y)
        {
            reaching.clear();
            for (const glm::vec3& c : centres)
            {
                const float dy = float(y) - c.y, dz = float(z) - c.z;
                if (dy * dy < 64.0f && dz * dz < 64.0f)
                    reaching.push_back(c);
            }
            for (int x = 0; x < k_blobVolume.x; ++x)
            {
                float value = 0.0f;
                for (const glm::vec3& c : reaching)
                {
                    const float dx = float(x) - c.x, dy = float(y) - c.y, dz = float(z) - c.z;
                    const float d2 = dx * dx + dy * dy + dz * dz;
                    if (d2 < 64.0f)
                        value += 250.0f * std::exp(-d2 / (2.0f * k_blobSigma * k_blobSigma));
                }
                voxels[at++] = uint8_t(std::min(255.0f, value + 0.5f));
            }
        }
    return voxels;
}

class AutomaticCountingGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("AutomaticCountingGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        UseHandTools({{"tool_1_primary", "CountingTool"}});
        ConfigManager::SetFloatVariable("autoCountKernel", k_countKernel);
        ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
        ConfigManager::SetIntVariable("autoCountChn", 0);
        ConfigManager::SetBoolVariable("showLastCountResult", false);
        StartKit();
        Core& core = m_kit->GetCore();
        // The prompt's page comes from the data archive.
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), nullptr);
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
        }
        ConfigManager::SetBoolVariable("showLastCountResult", true);
        ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        TestSupport::GLTest::TearDown();
    }

    // The blob volume converted and opened, its placement the identity, its blocks loaded.
    VoxelProject& OpenBlobs()
    {
        const auto voxels = std::make_shared<const std::vector<uint8_t>>(BlobVoxels(BlobCentres()));
        m_stack = std::make_unique<TestSupport::ConvertedStack>(
            "Blobs", k_blobVolume,
            [voxels](int x, int y, int z)
            { return (*voxels)[(size_t(z) * size_t(k_blobVolume.y) + size_t(y)) * size_t(k_blobVolume.x) + size_t(x)]; });
        EXPECT_TRUE(m_stack->Converted()) << m_stack->Error();
        VoxelProject& project = m_kit->OpenProject(m_stack->ProjectFile());
        ITransformation* placement = project.GetTransformation();
        placement->SetTransform(glm::mat4(1.0f));
        placement->SetCorrectionScale(glm::vec3(1.0f));
        project.LoadFirstFrame();
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        EXPECT_FALSE(project.IsBusy());
        return project;
    }

    // Runs the project's frames until its counter has handed its candidates over: one frame per queued tile's
    // GPU work, then the climbing workers' end.
    void FinishCount(VoxelProject& project)
    {
        CountingPointManager& points = *project.GetCountingPointManager();
        const std::shared_ptr<AutoCounterDisField> counter = project.GetAutoCounter();
        ASSERT_NE(counter, nullptr);
        for (int frame = 0; frame < 100 && !points.GetDrawTempPoints(); ++frame)
        {
            project.Update(0.016f);
            counter->GetPool()->WaitAll();
        }
        ASSERT_TRUE(points.GetDrawTempPoints());
        EXPECT_EQ(counter->GetProgress(), 1.0f);
    }

    // The blob centres in project coordinates (voxel centres, the volume centred on the origin).
    std::vector<glm::vec3> ExpectedCentres(VoxelProject& project) const
    {
        const ProjectIO::Project file = project.GetProjectFile();
        const glm::vec3 voxel = file.GetVoxelSize();
        const glm::vec3 dims = file.GetProjectDimensions();
        std::vector<glm::vec3> expected;
        for (const glm::vec3& c : BlobCentres())
            expected.push_back((c + 0.5f) * voxel - dims * 0.5f);
        return expected;
    }

    // How many centres have a found point within the kernel's radius, and how many found points lie near no
    // centre.
    // The largest distance from a centre to its nearest found point.
    static float WorstDistance(const std::vector<glm::vec3>& centres, const std::vector<glm::vec3>& found)
    {
        float worst = 0.0f;
        for (const glm::vec3& c : centres)
        {
            float nearest = 1e30f;
            for (const glm::vec3& p : found)
                nearest = std::min(nearest, glm::distance(p, c));
            worst = std::max(worst, nearest);
        }
        return worst;
    }

    static std::pair<int, int> Matches(const std::vector<glm::vec3>& centres, const std::vector<glm::vec3>& found,
                                       float radius)
    {
        int matched = 0, stray = 0;
        for (const glm::vec3& c : centres)
            matched += std::any_of(found.begin(), found.end(),
                                   [&](const glm::vec3& p) { return glm::distance(p, c) <= radius; });
        for (const glm::vec3& p : found)
            stray += std::none_of(centres.begin(), centres.end(),
                                  [&](const glm::vec3& c) { return glm::distance(p, c) <= radius; });
        return {matched, stray};
    }

    std::unique_ptr<TestSupport::ConvertedStack> m_stack;
};

TEST_F(AutomaticCountingGLTest, TheToolsCountFindsEveryBlobAndSavedTheyAreCountingPointsOfTheSeries)
{
    ASSERT_TRUE(AutoCounterDisField::IsAvailable()) << "the test context has compute programs";
    VoxelProject& project = OpenBlobs();
    ASSERT_FALSE(HasFailure());
    const ProjectIO::Project file = project.GetProjectFile();
    RecordProperty("levels", file.GetPyramidHeight());
    std::printf("blob project: height %d, blocks %d x %d x %d, dimensions %.1f x %.1f x %.1f\n",
                file.GetPyramidHeight(), file.GetBlockSize().x, file.GetBlockSize().y, file.GetBlockSize().z,
                file.GetProjectDimensions().x, file.GetProjectDimensions().y, file.GetProjectDimensions().z);

    m_kit->Press(true, Button::AX);
    m_kit->Release(true, Button::AX);
    ASSERT_EQ(m_kit->GetActiveTool(true)->GetName(), "CountingTool");
    CountingToolMenuHandler& handler = *m_kit->GetActiveTool(true)->GetComponent<CountingToolMenuHandler>();
    QV::BasicEvents::GUIAction select;
    select.action = "select_count_color";
    select.argument = "3";
    handler.OnGUIAction(select);

    QV::BasicEvents::GUIAction tab;
    tab.action = "automatedTab";
    handler.OnGUIAction(tab);
    TestSupport::LogCapture log;
    QV::BasicEvents::GUIAction run;
    run.action = "run_tiled";
    handler.OnGUIAction(run);
    ASSERT_NE(project.GetAutoCounter(), nullptr);
    EXPECT_TRUE(project.GetAutoCounter()->GetFlag()) << "the tool counts asynchronously";
    FinishCount(project);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(project.AreClimbersDone());
    EXPECT_EQ(log.Count("points before filtering"), 1u) << log.Text();
    EXPECT_EQ(log.Count("points after filtering"), 1u) << log.Text();
    EXPECT_EQ(log.Count("---------------------- time = "), 1u) << log.Text();

    CountingPointManager& points = *project.GetCountingPointManager();
    const std::vector<glm::vec3> found = points.GetTempPoints();
    const std::vector<glm::vec3> centres = ExpectedCentres(project);
    const float radius = k_countKernel * 0.5f * file.GetVoxelSize().x;
    const auto [matched, stray] = Matches(centres, found, radius);
    std::printf("asynchronous count: %zu points, %d of %zu blobs within %.1f, %d points near no blob, worst %.2f\n",
                found.size(), matched, centres.size(), radius, stray, WorstDistance(centres, found));
    EXPECT_GE(matched, int(centres.size()) * 95 / 100);
    EXPECT_LE(stray, int(centres.size()) * 5 / 100);
    EXPECT_LT(WorstDistance(centres, found), 1.0f * file.GetVoxelSize().x) << "every blob within a voxel";

    // The frame as the project draws its candidates: the controller out of the way, looking at the volume.
    TestSupport::ToolFrame frame(*m_kit, 320, 320);
    // Points of 1.5 voxels' radius, so that the picture of the whole volume shows them.
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.5f / points.GetDefaultPointRadius());
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    m_kit->Controller(true).SetPose({3.0f, -2.0f, 0.0f});
    m_kit->Frame();
    points.Update(0.0f, m_kit->GetCore().GetGeometryRenderer(), m_kit->GetCore().GetRoom(), &project);
    const glm::vec3 dims = file.GetProjectDimensions();
    QV::Camera camera = frame.LookAt({0.0f, 0.0f, dims.z * 0.5f + 1.6f * dims.y}, {0.0f, 0.0f, 0.0f});
    // The volume is placed at its own size: the room's near and far planes of the picture do not hold it.
    camera.SetClipPlanes(1.0f, 1000.0f);
    camera.Update();
    const TestSupport::Picture picture = frame.Draw(camera, "automatic_count");
    // Candidates are drawn magenta: one where each blob's centre falls in the picture.
    int shown = 0;
    for (const glm::vec3& c : centres)
    {
        const glm::vec4 clip =
            *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(c, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        const glm::ivec2 at(int((ndc.x * 0.5f + 0.5f) * float(picture.width)),
                            int((0.5f - ndc.y * 0.5f) * float(picture.height)));
        bool magenta = false;
        for (int y = at.y - 2; y <= at.y + 2; ++y)
            for (int x = at.x - 2; x <= at.x + 2; ++x)
                if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                    magenta = magenta || (picture.At(x, y)[0] > 150 && picture.At(x, y)[2] > 150 &&
                                          picture.At(x, y)[1] < 80);
        shown += magenta;
    }
    EXPECT_GE(shown, int(centres.size()) * 95 / 100) << "blob centres with a candidate drawn on them";

    // The tool's prompt saves them as points of series 3; the store holds them after reopening.
    m_kit->Frame();
    Core& core = m_kit->GetCore();
    ASSERT_TRUE(core.GetConfirmationPrompt()->IsShown());
    EXPECT_EQ(core.GetConfirmationPrompt()->GetMessage(), "Save the results?");
    ASSERT_TRUE(core.GetMenuStateMachine()->OnPromptAction("promptOption2"));
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(points.GetTotalCount(), int(found.size()));
    EXPECT_EQ(points.GetCountMap()[3], int(found.size()));
    EXPECT_EQ(project.GetAutoCounter(), nullptr) << "the counter is released once its candidates are answered";
    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const std::vector<CountingPointManager::ColorPoint> stored = again.GetCountingPointManager()->GetCountPointList();
    ASSERT_EQ(stored.size(), found.size());
    std::vector<glm::vec3> storedPositions;
    for (const auto& point : stored)
    {
        EXPECT_EQ(point.color, 3);
        storedPositions.push_back(point.position);
    }
    EXPECT_EQ(Matches(centres, storedPositions, radius).first, matched);
}

TEST_F(AutomaticCountingGLTest, TheSynchronousCountClimbsOnTheGPUToTheSameBlobs)
{
    ASSERT_TRUE(AutoCounterDisField::IsAvailable()) << "the test context has compute programs";
    VoxelProject& project = OpenBlobs();
    ASSERT_FALSE(HasFailure());
    TestSupport::LogCapture log;
    auto counter = std::make_shared<AutoCounterDisField>(&project, nullptr, 20.0f / 255.0f, false);
    counter->Run();
    CountingPointManager& points = *project.GetCountingPointManager();
    EXPECT_TRUE(points.GetDrawTempPoints()) << "the run is complete when it returns";
    EXPECT_EQ(counter->GetProgress(), 1.0f);
    EXPECT_FALSE(log.Contains("points before filtering")) << "the synchronous run merges per tile, silently";
    const std::vector<glm::vec3> found = points.GetTempPoints();
    const std::vector<glm::vec3> centres = ExpectedCentres(project);
    // The GPU climbers leave out the half voxel the CPU climbers add.
    const float radius = k_countKernel * 0.5f * project.GetProjectFile().GetVoxelSize().x;
    const auto [matched, stray] = Matches(centres, found, radius);
    std::printf("synchronous count: %zu points, %d of %zu blobs within %.1f, %d points near no blob, worst %.2f\n",
                found.size(), matched, centres.size(), radius, stray, WorstDistance(centres, found));
    EXPECT_GE(matched, int(centres.size()) * 95 / 100);
    EXPECT_LE(stray, int(centres.size()) * 5 / 100);
    // Without the half voxel, every blob within a voxel's diagonal: the GPU's peaks are whole voxels.
    std::vector<glm::vec3> corners;
    for (const glm::vec3& c : centres)
        corners.push_back(c - 0.5f * project.GetProjectFile().GetVoxelSize());
    EXPECT_LT(WorstDistance(corners, found), std::sqrt(3.0f) * project.GetProjectFile().GetVoxelSize().x);
    for (const glm::vec3& p : found)
    {
        const auto [low, high] = counter->GetBox();
        EXPECT_TRUE(glm::all(glm::greaterThanEqual(p, low)) && glm::all(glm::lessThanEqual(p, high)));
    }

    // With a region of interest over the lower half in x, only its blobs (the first four of eight columns) count.
    points.ClearTempPoints(false);
    const glm::vec3 dims = project.GetProjectFile().GetProjectDimensions();
    project.GetROIManager()->SetRoiBB(-dims * 0.5f, glm::vec3(0.0f, dims.y * 0.5f, dims.z * 0.5f));
    // A new region empties the octree's cache: the volume is loaded again first, as a user waits for it.
    VolumeTexture& root = project.GetOctree()->GetNodeByID(0)->texture;
    for (int frame = 0; frame < 500 && (project.IsBusy() || !root.IsLoaded()); ++frame)
    {
        project.Update(0.016f);
        project.GetProjectFile().Wait();
    }
    ASSERT_TRUE(root.IsLoaded());
    auto inRegion = std::make_shared<AutoCounterDisField>(&project, nullptr, 20.0f / 255.0f, false);
    EXPECT_EQ(inRegion->GetBox().second.x, 0.0f);
    inRegion->Run();
    const std::vector<glm::vec3> half = points.GetTempPoints();
    std::vector<glm::vec3> halfCentres;
    for (const glm::vec3& c : centres)
        if (c.x < 0.0f)
            halfCentres.push_back(c);
    ASSERT_EQ(halfCentres.size(), 100u);
    EXPECT_EQ(Matches(halfCentres, half, radius).first, 100);
    EXPECT_EQ(Matches(centres, half, radius).second, 0);
    EXPECT_EQ(half.size(), 100u);
    for (const glm::vec3& p : half)
        EXPECT_LE(p.x, 0.0f);
}

TEST_F(AutomaticCountingGLTest, AnAsynchronousCountOfSeveralTilesMergesOnceAfterTheLastTile)
{
    ASSERT_TRUE(AutoCounterDisField::IsAvailable()) << "the test context has compute programs";
    // A long volume: more than one tile of 256 voxels along x, blobs every 20 voxels, some across tile ends.
    const glm::ivec3 size(600, 24, 20);
    std::vector<glm::vec3> centres;
    for (int i = 0; i < 30; ++i)
        centres.emplace_back(10.0f + 20.0f * float(i) - (i % 2 ? 0.5f : 0.0f), 12.0f, 10.0f);
    TestSupport::ConvertedStack stack("Long", size,
                                      [centres](int x, int y, int z)
                                      {
                                          float value = 0.0f;
                                          for (const glm::vec3& c : centres)
                                          {
                                              const glm::vec3 d = glm::vec3(x, y, z) - c;
                                              value += 250.0f * std::exp(-glm::dot(d, d) /
                                                                         (2.0f * k_blobSigma * k_blobSigma));
                                          }
                                          return uint8_t(std::min(255.0f, value + 0.5f));
                                      });
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    project.LoadFirstFrame();
    for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
    {
        project.Update(0.016f);
        project.GetProjectFile().Wait();
    }
    const ProjectIO::Project file = project.GetProjectFile();
    std::printf("long project: height %d, blocks %d x %d x %d\n", file.GetPyramidHeight(), file.GetBlockSize().x,
                file.GetBlockSize().y, file.GetBlockSize().z);
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::vec3 dims = file.GetProjectDimensions();
    const auto tiles = AutoCounterDisField::CutTiles(glm::ivec3(0), glm::ivec3(dims / voxel), file.GetBlockSize());
    ASSERT_GE(tiles.size(), 3u);

    TestSupport::LogCapture log;
    project.TiledConvolution(true);
    FinishCount(project);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(log.Count("points before filtering"), 1u) << log.Text();
    EXPECT_EQ(log.Count("points after filtering"), 1u) << log.Text();
    std::vector<glm::vec3> expected;
    for (const glm::vec3& c : centres)
        expected.push_back((c + 0.5f) * voxel - dims * 0.5f);
    const std::vector<glm::vec3> found = project.GetCountingPointManager()->GetTempPoints();
    const auto [matched, stray] = Matches(expected, found, k_countKernel * 0.5f * voxel.x);
    std::printf("%zu tiles: %zu points, %d of %zu blobs, %d points near no blob\n", tiles.size(), found.size(),
                matched, expected.size(), stray);
    EXPECT_GE(matched, 29);
    EXPECT_LE(stray, 1);

    // A region of interest without extent holds no tile: the count is complete at once, with nothing to merge.
    CountingPointManager& points = *project.GetCountingPointManager();
    points.ClearTempPoints(false);
    project.ResetAutoCounter();
    project.GetROIManager()->SetRoiBB(glm::vec3(10.0f, 0.0f, 0.0f), glm::vec3(10.0f, 5.0f, 5.0f));
    TestSupport::LogCapture empty;
    project.TiledConvolution(true);
    ASSERT_NE(project.GetAutoCounter(), nullptr);
    EXPECT_EQ(project.GetAutoCounter()->GetProgress(), 1.0f);
    EXPECT_TRUE(points.GetDrawTempPoints());
    EXPECT_TRUE(project.AreClimbersDone());
    EXPECT_EQ(points.GetTempPointCount(), 0);
    EXPECT_FALSE(empty.Contains("points before filtering")) << empty.Text();
}

// An octree of two levels (a root over eight leaf blocks of 32 voxels, the root every second voxel), written
// through the store: each tile lies in one leaf; where a leaf is not on the GPU, and always with the low-resolution
// setting, the tile is counted from the root at half the resolution, and the blobs are still found.
TEST_F(AutomaticCountingGLTest, TilesOfLeavesNotOnTheGPUAndTheLowResolutionSettingCountFromTheRoot)
{
    ASSERT_TRUE(AutoCounterDisField::IsAvailable()) << "the test context has compute programs";
    constexpr int edge = 64;
    const glm::ivec3 block(32);
    std::vector<glm::vec3> centres;
    for (int i = 0; i < 8; ++i)
        centres.push_back(glm::vec3(i & 1 ? 47.0f : 15.0f, i & 2 ? 46.0f : 17.0f, i & 4 ? 48.0f : 16.0f));
    const auto value = [&](int x, int y, int z)
    {
        float v = 0.0f;
        for (const glm::vec3& c : centres)
        {
            const glm::vec3 d = glm::vec3(x, y, z) - c;
            v += 250.0f * std::exp(-glm::dot(d, d) / (2.0f * 2.5f * 2.5f));
        }
        return uint8_t(std::min(255.0f, v + 0.5f));
    };
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder("ts-count-levels");
    std::string path;
    {
        ProjectIO::Project written = ProjectIO::CreateProject(folder.Path(), "Levels", false);
        written.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, block, 1, 1);
        for (int64_t number = 0; number < OctreeBlocks::BlocksPerTimePoint(8, 1); ++number)
        {
            int level = 0;
            int64_t blockPath = 0;
            ASSERT_TRUE(OctreeBlocks::LevelAndPath(8, number, level, blockPath));
            const int step = 1 << (1 - level);
            const glm::ivec3 origin = OctreeBlocks::BlockCoordinates(8, level, blockPath) * block * step;
            Raster raster = Raster::ConstructEmpty(Raster::R8, block);
            for (int z = 0; z < block.z; ++z)
                for (int y = 0; y < block.y; ++y)
                    for (int x = 0; x < block.x; ++x)
                        raster.GetScanLinePtr(y, z)[x] =
                            value(origin.x + x * step, origin.y + y * step, origin.z + z * step);
            ASSERT_TRUE(written.AddBlock(raster, 0, int(number), MemoryReservation(), false));
        }
        written.Wait();
        written.FinilizeConversion();
        path = written.GetPathToTsjFile().string();
        written.Close();
    }
    VoxelProject& project = m_kit->OpenProject(path);
    project.LoadFirstFrame();
    for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
    {
        project.Update(0.016f);
        project.GetProjectFile().Wait();
    }
    const ProjectIO::Project file = project.GetProjectFile();
    ASSERT_EQ(file.GetPyramidHeight(), 1);
    OctreeDriver* octree = project.GetOctree();
    ASSERT_TRUE(octree->GetNodeByID(0)->texture.IsLoaded());
    int leavesOnGpu = 0;
    for (int node = 1; node <= 8; ++node)
        leavesOnGpu += octree->GetNodeByID(node)->texture.IsLoaded();
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::vec3 dims = file.GetProjectDimensions();
    ASSERT_EQ(glm::ivec3(dims / voxel), glm::ivec3(edge));
    std::vector<glm::vec3> expected;
    for (const glm::vec3& c : centres)
        expected.push_back((c + 0.5f) * voxel - dims * 0.5f);

    for (bool lowRes : {false, true})
    {
        SCOPED_TRACE(testing::Message() << (lowRes ? "low resolution" : "finest loaded") << ", " << leavesOnGpu
                                        << " leaves on the GPU");
        ConfigManager::SetBoolVariable("autoCountUseLowRes", lowRes);
        project.GetCountingPointManager()->ClearTempPoints(false);
        project.ResetAutoCounter();
        project.TiledConvolution(true);
        FinishCount(project);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<glm::vec3> found = project.GetCountingPointManager()->GetTempPoints();
        const auto [matched, stray] = Matches(expected, found, k_countKernel * 0.5f * voxel.x);
        EXPECT_EQ(matched, 8);
        EXPECT_EQ(stray, 0);
        // Counted from the root, the peaks are root voxels: within one of them (two finest voxels per axis).
        EXPECT_LT(WorstDistance(expected, found), 2.0f * std::sqrt(3.0f) * voxel.x);
        std::printf("%s: %zu points, worst %.2f\n", lowRes ? "low resolution" : "finest loaded", found.size(),
                    WorstDistance(expected, found));
    }
    ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
}

TEST_F(AutomaticCountingGLTest, ClosingTheProjectWhileItsCountRunsStopsTheCountAndStoresNothing)
{
    ASSERT_TRUE(AutoCounterDisField::IsAvailable()) << "the test context has compute programs";
    VoxelProject& project = OpenBlobs();
    ASSERT_FALSE(HasFailure());
    project.TiledConvolution(true);
    const std::weak_ptr<AutoCounterDisField> counter = project.GetAutoCounter();
    ASSERT_FALSE(counter.expired());
    // The tile's GPU work runs and its climbing is queued on the project's workers; the project closes meanwhile.
    project.Update(0.016f);
    m_kit->CloseProject();
    EXPECT_TRUE(counter.expired()) << "the counter goes with its project";
    VoxelProject& again = m_kit->ReopenProject();
    EXPECT_TRUE(again.GetCountingPointManager()->GetCountPointList().empty());
    EXPECT_EQ(again.GetCountingPointManager()->GetTempPointCount(), 0);
    EXPECT_EQ(again.GetAutoCounter(), nullptr);
}

// Its own CTest entry runs it with MESA_GL_VERSION_OVERRIDE=3.3: the driver refuses 4.3, so no compute programs.
TEST_F(AutomaticCountingGLTest, WithoutComputeProgramsTheCountSaysSoAndDoesNothing)
{
    const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
    if (!override || std::string(override) != "3.3")
        GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=3.3";
    ASSERT_FALSE(AutoCounterDisField::IsAvailable());
    TestSupport::ConvertedStack stack("Small", {16, 16, 8});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    TestSupport::LogCapture log;
    project.TiledConvolution(true);
    EXPECT_TRUE(log.Contains("Automatic counting is not available")) << log.Text();
    EXPECT_EQ(project.GetAutoCounter(), nullptr);
    EXPECT_TRUE(project.AreClimbersDone());
    CountingPointManager& points = *project.GetCountingPointManager();
    EXPECT_FALSE(points.GetDrawTempPoints());
    EXPECT_EQ(points.GetTempPointCount(), 0);
}

} // namespace

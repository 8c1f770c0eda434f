// The octree driver against real projects and against a back-end that answers on its own thread: budget,
// admission, eviction, per-frame selection, the predicates' thread, voxel read-out.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "GLTestSupport.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Support/LogCapture.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"

namespace
{
namespace fs = boost::filesystem;
using namespace OctreeTest;

constexpr int64_t k_plentyKB = int64_t(1) << 20; // 1 GiB
const glm::ivec3 k_block(16);
constexpr int64_t k_blockBytes = 16 * 16 * 16 * 2;

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OctreeDriverGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::SetIntVariable("maxLevel", 0);
        // Everything inside the view is refined unless a test says otherwise.
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        m_camera.SetPerspective(90.0f, 1.0f);
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    }
    void TearDown() override
    {
        m_driver.reset();
        m_fake.reset();
        m_project = ProjectIO::Project();
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        GLTest::TearDown();
    }

    void UseFake(int treeK, int height, int frames = 2, int delay = 0, glm::ivec3 block = k_block)
    {
        m_fake = MakeDelayed(m_project, treeK, height, frames, block, delay);
    }
    // `freeKB` < 0: the driver's own reading.
    void Bind(int64_t freeKB = k_plentyKB, DenseVoxelRenderer* dvr = nullptr)
    {
        m_driver = std::make_shared<OctreeDriver>();
        m_freeKB = freeKB;
        if (freeKB >= 0)
            m_driver->SetFreeVideoMemoryReader([this] { return m_freeKB.load(); });
        m_driver->Init(m_project, &m_placement, nullptr, dvr, nullptr, false);
        m_driver->SetCamera(m_camera);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 3.0f));
    }
    // One frame: the driver's update, then the store's answers to what it queued.
    void Frame()
    {
        m_driver->Update();
        if (m_fake)
        {
            m_fake->AdvanceFrame();
            m_fake->WaitIdle();
        }
        else
            m_project.Wait();
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame();
    }
    int Resident() const
    {
        int count = 0;
        for (int node = 0; node < m_driver->GetNodeCount(); ++node)
            count += m_driver->GetNodeByID(node)->loaded ? 1 : 0;
        return count;
    }

    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    std::shared_ptr<DelayedProject> m_fake;
    std::shared_ptr<OctreeDriver> m_driver;
    UserCoordinateFrameTransformation m_placement;
    QV::Camera m_camera;
    std::atomic<int64_t> m_freeKB{k_plentyKB};
};

TEST_F(OctreeDriverGLTest, InitSizesTheTreeWithAndWithoutARendererAndLeavesTheVolumeFileAlone)
{
    const fs::path path = MakeValueProject(m_folder.Path(), "Bound");
    const std::string before = FileBytes(path);
    m_project = ProjectIO::OpenProject(path);
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);

    Bind();
    EXPECT_EQ(m_driver->GetNodeCount(), 73);
    EXPECT_EQ(m_driver->GetBlockBytes(), k_blockBytes);
    EXPECT_EQ(m_driver->GetMaskOctreeVoxelGrid(0).HasTexture(), false);
    EXPECT_EQ(m_driver->GetFixedLevel(), 2);
    for (int node = 0; node < 73; ++node)
        ASSERT_FALSE(m_driver->GetNodeByID(node)->texture.IsLoaded());

    DenseVoxelRenderer dvr;
    m_project.SetVoxelSize(glm::vec3(0.5f, 2.0f, 4.0f));
    Bind(k_plentyKB, &dvr);
    EXPECT_TRUE(m_driver->GetMaskOctreeVoxelGrid(72).HasTexture());
    EXPECT_EQ(dvr.GetBlockSize(), k_block);
    EXPECT_FLOAT_EQ(dvr.GetVoxelScale(), 2.0f);
    Frames(4);
    EXPECT_EQ(Resident(), 73);
    m_driver.reset();
    m_project = ProjectIO::Project();

    // No mask file beside the volume, and the volume's bytes as they were.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_folder.Path()))
        EXPECT_NE(entry.path().extension(), ".tsk") << entry.path();
    EXPECT_TRUE(FileBytes(path) == before);

    ConfigManager::SetIntVariable("maxLevel", 2);
    m_project = ProjectIO::OpenProject(path);
    Bind();
    EXPECT_EQ(m_driver->GetFixedLevel(), 1);
}

TEST_F(OctreeDriverGLTest, BudgetComesFromTheReadingInSixtyFourBits)
{
    UseFake(8, 2);
    struct Case
    {
        int64_t freeKB;
        uint64_t budget;
    };
    for (const Case& c : {Case{0, 27 * k_blockBytes}, Case{1, 27 * k_blockBytes},
                          Case{262144, uint64_t(262144) * 8192 / 10}, Case{8388608, uint64_t(8388608) * 8192 / 10}})
    {
        Bind(c.freeKB);
        EXPECT_EQ(m_driver->GetGpuBudget(), c.budget) << c.freeKB;
        EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), int64_t(c.budget / k_blockBytes)) << c.freeKB;
    }
    Bind(0);
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), 27);
}

TEST_F(OctreeDriverGLTest, MaxCachedBlockCountFollowsTheMaskPreviewFlag)
{
    UseFake(8, 2);
    DenseVoxelRenderer dvr;
    Bind(1024, &dvr);
    const uint64_t budget = m_driver->GetGpuBudget();
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), int64_t(budget / k_blockBytes));
    dvr.SetMaskPreviewEnabled(true);
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), int64_t(budget / (k_blockBytes + k_blockBytes)));
    dvr.SetMaskPreviewEnabled(false);
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), int64_t(budget / k_blockBytes));
}

TEST_F(OctreeDriverGLTest, FullRefinementUploadsEveryBlockWithItsOwnValue)
{
    const fs::path path = MakeValueProject(m_folder.Path(), "Values");
    m_project = ProjectIO::OpenProject(path);
    Bind();
    Frames(5);
    EXPECT_EQ(Resident(), 73);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 73);
    EXPECT_EQ(m_driver->GetCachedIds().size(), 73u);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    for (int node : {0, 1, 8, 9, 40, 72})
        EXPECT_EQ(FirstTexel(m_driver->GetNodeByID(node)->texture), BlockValue(0, node)) << node;

    // Everything is current: a further frame asks for nothing and uploads nothing.
    Frame();
    EXPECT_TRUE(m_driver->GetRequests().empty());
    EXPECT_EQ(m_driver->GetUploadsThisFrame(), 0);
}

TEST_F(OctreeDriverGLTest, MaxLevelLimitsTheViewDependentDepth)
{
    UseFake(8, 2);
    ConfigManager::SetIntVariable("maxLevel", 1);
    Bind();
    Frames(4);
    EXPECT_EQ(Resident(), 1);
    EXPECT_TRUE(m_driver->GetRequests().empty());

    ConfigManager::SetIntVariable("maxLevel", 2);
    Frames(4);
    EXPECT_EQ(Resident(), 9);

    ConfigManager::SetIntVariable("maxLevel", 0);
    Frames(4);
    EXPECT_EQ(Resident(), 73);
}

TEST_F(OctreeDriverGLTest, WithBlockStopZeroOnlyABoxHoldingTheViewerIsRefined)
{
    UseFake(8, 2);
    ConfigManager::SetFloatVariable("blockStop", 0.0f);
    Bind();
    Frames(4);
    EXPECT_EQ(Resident(), 1);
    EXPECT_TRUE(m_driver->IsLeafNode(0));

    // Inside the volume, in the child of the upper x, y and z halves (child 7 of the root).
    m_driver->SetFakeHeadPosition(glm::vec3(0.6f, 0.6f, 0.6f));
    m_camera.SetDirection(glm::vec3(0.0f, 0.0f, 1.0f));
    m_driver->SetCamera(m_camera);
    Frames(6);
    EXPECT_FALSE(m_driver->IsLeafNode(0));
    EXPECT_FALSE(m_driver->IsLeafNode(8));
    EXPECT_TRUE(m_driver->GetNodeByID(8)->loaded);
    // Node 8's children are resident, the root's other children are leaves and keep theirs unrequested.
    EXPECT_TRUE(m_driver->GetNodeByID(8 * 8 + 8)->loaded);
    EXPECT_FALSE(m_driver->GetNodeByID(1 * 8 + 1)->loaded);
}

TEST_F(OctreeDriverGLTest, AMissingChildIsMarkedEmptyAndNoLongerHoldsItsParentBack)
{
    UseFake(8, 2);
    m_fake->Lack(3);
    Bind();
    Frames(2);
    EXPECT_TRUE(m_driver->IsNodeEmpty(3));
    Frames(4);
    // The root was refined: its other children and their children are resident; node 3 is never asked again.
    EXPECT_EQ(Resident(), 73 - 1 - 8);
    m_fake->ClearRequests();
    Frames(2);
    for (const auto& request : m_fake->Requests())
        EXPECT_NE(request.second, 3);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    EXPECT_TRUE(m_driver->CanKeyFramingProceed());
}

TEST_F(OctreeDriverGLTest, ABlockThatFailsForGoodIsAskedForOnceSaidOnceAndLeftOutOfItsTimePoint)
{
    UseFake(8, 1, 2);
    m_fake->Fail(0, 3, "Record at position 4242 fails its checksum.");
    Bind();
    TestSupport::LogCapture log(true);
    Frames(6);
    EXPECT_TRUE(m_driver->IsNodeEmpty(3));
    EXPECT_EQ(Resident(), 9 - 1);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    ASSERT_EQ(m_driver->GetBlockFailures().size(), 1u);
    EXPECT_EQ(m_driver->GetBlockFailures()[0].node, 3);
    EXPECT_EQ(m_driver->GetBlockFailures()[0].frame, 0);
    EXPECT_EQ(m_driver->GetBlockFailures()[0].reason, "Record at position 4242 fails its checksum.");
    EXPECT_EQ(log.Count("fails its checksum"), 1u) << log.Text();
    int asked = 0;
    for (const auto& request : m_fake->Requests())
        asked += request == std::make_pair(0, 3) ? 1 : 0;
    EXPECT_EQ(asked, 1);

    // Another time point reads the node; coming back leaves it out again without asking.
    m_driver->SetFrame(1);
    EXPECT_FALSE(m_driver->IsNodeEmpty(3));
    Frames(4);
    EXPECT_TRUE(m_driver->IsNodeCurrent(3));
    m_fake->ClearRequests();
    m_driver->SetFrame(0);
    EXPECT_TRUE(m_driver->IsNodeEmpty(3));
    Frames(4);
    for (const auto& request : m_fake->Requests())
        EXPECT_NE(request, std::make_pair(0, 3));
    EXPECT_EQ(m_driver->GetBlockFailures().size(), 1u);
    EXPECT_EQ(log.Count("fails its checksum"), 1u);
}

TEST_F(OctreeDriverGLTest, ARootThatFailsEndsTheWaitInsteadOfBeingAskedForEveryFrame)
{
    UseFake(8, 1, 1, 1);
    m_fake->Fail(0, 0, "Failed to read block 0");
    Bind();
    Frames(8);
    int asked = 0;
    for (const auto& request : m_fake->Requests())
        asked += request.second == 0 ? 1 : 0;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    ASSERT_EQ(m_driver->GetBlockFailures().size(), 1u);
    EXPECT_EQ(m_driver->GetBlockFailures()[0].node, 0);
    EXPECT_FALSE(m_driver->GetNodeByID(0)->loaded);
}

TEST_F(OctreeDriverGLTest, BlocksOfFourVoxelsASideAreResidentLikeAnyOther)
{
    UseFake(8, 1, 1, 0, glm::ivec3(4));
    Bind();
    Frames(4);
    EXPECT_EQ(Resident(), 9);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    for (int node = 0; node < 9; ++node)
    {
        EXPECT_TRUE(m_driver->GetNodeByID(node)->texture.IsLoaded()) << node;
        EXPECT_TRUE(m_driver->IsNodeCurrent(node)) << node;
    }
    // Current blocks are not asked for again.
    m_fake->ClearRequests();
    Frames(2);
    EXPECT_TRUE(m_fake->Requests().empty());
}

// Blocks with a side beyond the GL's texture limit (here a limit of 16 set for the test) are uploaded at the
// resolution that fits, each texel the mean of its voxels: every block becomes resident with its own value, the
// cache counts the bytes of the reduced textures, and the driver says so once when it is bound.
TEST_F(OctreeDriverGLTest, BlocksBeyondTheTextureLimitAreDrawnFromACoarserResolution)
{
    UseFake(8, 1, 1, 0, glm::ivec3(40, 16, 8));
    TestSupport::LogCapture log(true);
    m_driver = std::make_shared<OctreeDriver>();
    m_driver->SetFreeVideoMemoryReader([this] { return m_freeKB.load(); });
    m_driver->SetTextureSideLimit(16);
    m_driver->Init(m_project, &m_placement, nullptr, nullptr, nullptr, false);
    m_driver->SetCamera(m_camera);
    m_driver->SetUseFakeHeadPosition(true);
    m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 3.0f));
    EXPECT_EQ(m_driver->GetTextureBlockSize(), glm::ivec3(10, 16, 8));
    EXPECT_EQ(m_driver->GetBlockBytes(), 10 * 16 * 8 * 2);
    EXPECT_EQ(log.Count("block of 40 x 16 x 8 is larger than this GPU's 3-D texture limit of 16"), 1u) << log.Text();
    Frames(4);
    EXPECT_EQ(Resident(), 9);
    for (int node = 0; node < 9; ++node)
    {
        const VolumeTexture& texture = m_driver->GetNodeByID(node)->texture;
        EXPECT_EQ(texture.GetSize(), glm::ivec3(10, 16, 8)) << node;
        EXPECT_EQ(FirstTexel(texture), BlockValue(0, node)) << node;
    }
    EXPECT_EQ(log.Count("texture limit"), 1u) << log.Text();
}

TEST_F(OctreeDriverGLTest, EvictedTexturesAreTheStorageOfTheNextBlocks)
{
    UseFake(8, 1);
    Bind();
    Frames(4);
    ASSERT_EQ(Resident(), 9);
    std::set<uint32_t> storage;
    for (int node = 0; node < 9; ++node)
    {
        EXPECT_TRUE(m_driver->GetNodeByID(node)->texture.HasStorageFor(Raster::R16, k_block)) << node;
        storage.insert(m_driver->GetNodeByID(node)->texture.GetTextureID());
    }
    EXPECT_EQ(storage.size(), 9u);
    const uint64_t liveBytes = VolumeTexture::GetLiveBytes();

    // Dropped blocks keep their storage as spares; the nodes share one placeholder.
    m_driver->ClearCache();
    EXPECT_EQ(m_driver->GetSpareTextureCount(), 9);
    const uint32_t placeholder = m_driver->GetNodeByID(0)->texture.GetTextureID();
    EXPECT_EQ(storage.count(placeholder), 0u);
    for (int node = 0; node < 9; ++node)
    {
        EXPECT_EQ(m_driver->GetNodeByID(node)->texture.GetTextureID(), placeholder);
        EXPECT_FALSE(m_driver->GetNodeByID(node)->texture.IsLoaded());
    }

    // The blocks come back into the same textures: no storage is made, each holds its own block.
    m_fake->DropCache();
    Frames(4);
    ASSERT_EQ(Resident(), 9);
    EXPECT_EQ(m_driver->GetSpareTextureCount(), 0);
    std::set<uint32_t> again;
    for (int node = 0; node < 9; ++node)
    {
        again.insert(m_driver->GetNodeByID(node)->texture.GetTextureID());
        EXPECT_EQ(FirstTexel(m_driver->GetNodeByID(node)->texture), BlockValue(0, node)) << node;
    }
    EXPECT_EQ(again, storage);
    EXPECT_EQ(VolumeTexture::GetLiveBytes(), liveBytes);

    // Spare textures count against the budget as blocks do: when memory runs short they are deleted.
    m_driver->ClearCache();
    m_freeKB = 0;
    Frame();
    EXPECT_LT(m_driver->GetSpareTextureCount(), 9);
    EXPECT_LE(uint64_t(m_driver->GetCachedBlockCount() + m_driver->GetSpareTextureCount()) * k_blockBytes,
              m_driver->GetFrameBudget());
    Frames(10);
    EXPECT_EQ(m_driver->GetSpareTextureCount(), 0);
    EXPECT_LT(VolumeTexture::GetLiveBytes(), liveBytes);
}

TEST_F(OctreeDriverGLTest, APaddedVolumeDrawsOnlyItsImageAndLeavesBlocksWhollyInThePaddingEmpty)
{
    // 16^3 blocks, one level below the root: the padded extent is 32^3; the image 20 x 16 x 9 fills it from the
    // lower corner. The placement's box is the image's.
    m_project = ProjectIO::OpenProject(MakeValueProject(m_folder.Path(), "Padded", 1, 1));
    m_project.SetUnpaddedImageDimensions(glm::ivec3(20, 16, 9));
    m_placement.SetBoundingBox({glm::vec3(-10.0f, -8.0f, -4.5f), glm::vec3(10.0f, 8.0f, 4.5f)});
    Bind();
    m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 60.0f));
    const OctreeBox root = m_driver->RootBox();
    EXPECT_EQ(root.min, glm::vec3(-10.0f, -8.0f, -4.5f));
    EXPECT_EQ(root.max, glm::vec3(22.0f, 24.0f, 27.5f));
    Frames(4);
    // Children 1 (lower x) and 2 (upper x) hold image voxels; the upper halves in y and z are all padding.
    EXPECT_EQ(Resident(), 3);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    for (int node = 3; node <= 8; ++node)
        EXPECT_TRUE(m_driver->IsNodeEmpty(node)) << node;
    const OctreeBox valid = m_driver->ValidPart(OctreeDriver::GetChildBox(root, 1, 8));
    EXPECT_EQ(valid.min, glm::vec3(6.0f, -8.0f, -4.5f));
    EXPECT_EQ(valid.max, glm::vec3(10.0f, 8.0f, 4.5f));
    // Positions count from the image's centre; the padding holds no voxel.
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(-9.5f, -7.5f, -4.0f)), BlockValue(0, 1));
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(9.5f, 7.5f, 4.0f)), BlockValue(0, 2));
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(10.5f, 0.0f, 0.0f)), 0u);
}

TEST_F(OctreeDriverGLTest, RequestsGoOutNearestFirstAndTheRootDirectly)
{
    UseFake(8, 1, 2, 1);
    Bind();
    m_driver->SetFakeHeadPosition(glm::vec3(-2.0f, -2.0f, 3.0f));
    Frame();
    // The root is asked first, outside the request list.
    ASSERT_FALSE(m_fake->Requests().empty());
    EXPECT_EQ(m_fake->Requests().front().second, 0);
    Frames(3);
    EXPECT_TRUE(m_driver->GetNodeByID(0)->loaded);

    // The children went out by rising distance of their box centres from the viewer.
    std::vector<int> order;
    for (const auto& request : m_fake->Requests())
        if (request.second != 0)
            order.push_back(request.second);
    ASSERT_EQ(order.size(), 8u);
    const glm::vec3 head(-2.0f, -2.0f, 3.0f);
    const OctreeBox root{glm::vec3(-1.0f), glm::vec3(1.0f)};
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LE(glm::length(OctreeDriver::GetChildBox(root, order[i - 1] - 1, 8).Centre() - head),
                  glm::length(OctreeDriver::GetChildBox(root, order[i] - 1, 8).Centre() - head));
    EXPECT_EQ(order.front(), 1 + 4); // lower x, lower y, upper z
}

TEST_F(OctreeDriverGLTest, TheRoiRestrictionLastsOneFrame)
{
    UseFake(8, 1, 2, 5);
    Bind();
    m_driver->SetRoi(glm::vec3(0.1f), glm::vec3(0.9f));
    Frame();
    const std::vector<BlockRequest> requests = m_driver->GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].node, 8);
    EXPECT_FALSE(m_driver->IsNodeInRoi(1));
    Frame();
    EXPECT_EQ(m_driver->GetRequests().size(), 8u);
    EXPECT_TRUE(m_driver->IsNodeInRoi(1));
}

TEST_F(OctreeDriverGLTest, ANewFrameKeepsOldTexturesUntilTheirNodesAreRefreshed)
{
    UseFake(8, 1, 2, 2);
    Bind();
    Frames(8);
    ASSERT_EQ(Resident(), 9);
    m_fake->ClearRequests();

    m_driver->SetFrame(0);
    Frame();
    EXPECT_TRUE(m_fake->Requests().empty());

    m_driver->SetFrame(1);
    Frame();
    // Every node of the new frame is asked for again; the old blocks stay resident and drawable meanwhile.
    EXPECT_EQ(m_fake->Requests().size(), 9u);
    EXPECT_EQ(Resident(), 9);
    EXPECT_EQ(FirstTexel(m_driver->GetNodeByID(5)->texture), BlockValue(0, 5));
    Frames(8);
    EXPECT_EQ(FirstTexel(m_driver->GetNodeByID(0)->texture), BlockValue(1, 0));
    EXPECT_EQ(FirstTexel(m_driver->GetNodeByID(5)->texture), BlockValue(1, 5));
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9);
}

TEST_F(OctreeDriverGLTest, ClearCacheThenUpdateReloadsTheRootInTheSameFrame)
{
    const fs::path path = MakeValueProject(m_folder.Path(), "Clear");
    m_project = ProjectIO::OpenProject(path);
    Bind();
    Frames(5);
    ASSERT_EQ(Resident(), 73);
    m_driver->ClearCache();
    EXPECT_EQ(Resident(), 0);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 0);
    EXPECT_TRUE(m_driver->GetCachedIds().empty());
    m_driver->Update();
    EXPECT_TRUE(m_driver->GetNodeByID(0)->loaded);
    EXPECT_EQ(FirstTexel(m_driver->GetNodeByID(0)->texture), BlockValue(0, 0));
}

TEST_F(OctreeDriverGLTest, ReduceCacheByIDsKeepsOnlyTheGivenNodes)
{
    UseFake(8, 1);
    Bind();
    Frames(4);
    ASSERT_EQ(Resident(), 9);
    m_driver->ReduceCacheByIDs({0, 4, 100});
    EXPECT_EQ(Resident(), 2);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 2);
    std::vector<uint64_t> ids = m_driver->GetCachedIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t>{0, 4}));
    m_driver->ReduceCacheByIDs({});
    EXPECT_EQ(Resident(), 0);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 0);
    EXPECT_TRUE(m_driver->GetCachedIds().empty());
}

TEST_F(OctreeDriverGLTest, AdmissionRefusals)
{
    // Mode 0: measured free memory under eight blocks beyond the cache admits no block but the root, so the view
    // asks for no other and nothing is missing.
    UseFake(8, 1);
    Bind(7 * k_blockBytes / 1024);
    Frames(4);
    EXPECT_EQ(Resident(), 1);
    EXPECT_EQ(m_driver->GetViewBlockCapacity(), 1);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);

    // Mode 0: the frame budget is 80 % of cache plus free; with (1 cached + 19 free) blocks it would hold 16,
    // the eight blocks kept free 13: the root's eight children fit.
    m_freeKB = 19 * k_blockBytes / 1024;
    Frames(3);
    EXPECT_EQ(m_driver->GetFrameBudget(), uint64_t((9 + 19) * k_blockBytes) * 80 / 100);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);

    // Mode 1: the fixed budget (27 blocks at 0 KiB) limits the cache.
    UseFake(8, 2);
    Bind(0);
    m_driver->SetResolutionMode(1);
    m_driver->UpdateFixedLevel(2, true);
    Frames(3);
    // Admitted while the cache held at most 27 blocks: 28 uploads, then trimmed back to the budget.
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 27);
    EXPECT_GT(m_driver->GetCountOfMissingBlock(), 0);
}

// The view asks for no more blocks than the budget holds: a node is refined, the one whose voxels are largest on
// the screen first, while its children fit; the others stay drawn themselves. The view then settles (nothing
// missing, nothing uploaded) on the planned blocks, and says once that the budget keeps it coarse. Budgets are
// given in blocks, as the configured one is (its reading is the budget less the live textures) or as a GPU's
// measured free memory; the ratios are those of 32 MB blocks under budgets of 1024, 640, 384 and 256 MB.
TEST_F(OctreeDriverGLTest, TheViewSettlesOnWhatTheBudgetHolds)
{
    struct Case
    {
        const char* name;
        double budgetBlocks;
        bool measured;
        int64_t capacity;
        int64_t planned;
        int cutLevel; // -1: not cut
    };
    const Case cases[] = {
        // 80 % of the budget, and with measured memory eight blocks kept free. The root gives its place to its
        // eight children; the nearest of them to theirs while they fit, the next one only in part.
        {"1024 MB", 32.0, false, 25, 25, 1},
        {"384 MB", 12.0, false, 9, 9, 1},
        // Five of the root's children; the root draws the places of the other three.
        {"256 MB", 8.0, false, 6, 6, 0},
        {"nothing", 0.0, false, 1, 1, 0},
        {"everything", 100.0, false, 80, 64, -1},
        {"640 MB measured", 20.0, true, 13, 13, 1},
        {"384 MB measured", 12.0, true, 5, 5, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseFake(8, 2);
        const int64_t budget = int64_t(c.budgetBlocks * double(k_blockBytes));
        m_driver = std::make_shared<OctreeDriver>();
        m_driver->SetFreeVideoMemoryReader(
            [budget] { return std::max<int64_t>(0, budget - int64_t(VolumeTexture::GetLiveBytes())) / 1024; },
            c.measured);
        m_driver->Init(m_project, &m_placement, nullptr, nullptr, nullptr, false);
        // Off the middle: the upper x, y, z child is the nearest, and the largest on the screen.
        m_driver->SetCamera(m_camera);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(glm::vec3(0.5f, 0.4f, 3.0f));
        TestSupport::LogCapture log(true);
        int frames = 0;
        for (; frames < 30; ++frames)
        {
            Frame();
            ASSERT_LE(m_driver->GetCachedBlockCount(), std::max<int64_t>(c.capacity, 1));
            if (m_driver->GetCountOfMissingBlock() == 0 && m_driver->GetUploadsThisFrame() == 0)
                break;
        }
        ASSERT_LT(frames, 30) << "never settled: " << m_driver->GetCountOfMissingBlock() << " blocks missing";
        EXPECT_EQ(m_driver->GetViewBlockCapacity(), c.capacity);
        EXPECT_EQ(m_driver->GetPlannedBlockCount(), c.planned);
        EXPECT_EQ(m_driver->GetIsPlanCutByBudget(), c.cutLevel >= 0);
        // What is drawn is what was planned: each planned node is a leaf unless refined, the leaves are current,
        // and a node refined only in part is current too (it draws its children's places that were left out).
        int shown = 0;
        for (int node = 0; node < 73; ++node)
        {
            if (!m_driver->IsNodePlanned(node))
                continue;
            const bool refined = m_driver->IsNodePlannedForRefinement(node);
            EXPECT_EQ(m_driver->IsLeafNode(node), !refined) << node;
            int plannedChildren = 0;
            for (int child = node * 8 + 1; refined && child <= node * 8 + 8; ++child)
                plannedChildren += m_driver->IsNodePlanned(child) ? 1 : 0;
            const bool partial = refined && plannedChildren < 8;
            if (!refined || partial)
            {
                EXPECT_TRUE(m_driver->IsNodeCurrent(node)) << node;
                ++shown;
            }
        }
        EXPECT_EQ(shown, c.planned);
        // The level-1 nodes refined are the nearest first: upper x, y, z (node 8), then upper x, lower y (node 6).
        if (c.planned > 8 && c.planned < 64)
        {
            EXPECT_TRUE(m_driver->IsNodePlannedForRefinement(8));
            EXPECT_EQ(m_driver->IsNodePlannedForRefinement(6), c.planned > 15);
        }
        // Said once, when the view has settled.
        Frames(3);
        const std::string text = log.Text();
        const std::string said = "drawn at level " + std::to_string(c.cutLevel) + " of 2: the GPU budget of ";
        const std::string holds = " holds " + std::to_string(c.capacity) +
                                  " of the 64 blocks this view could use; raise volumeCacheBudgetMB";
        if (c.cutLevel < 0)
            EXPECT_EQ(text.find("drawn at level"), std::string::npos) << text;
        else
        {
            const size_t at = text.find(said);
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_NE(text.find(holds, at), std::string::npos) << text;
            EXPECT_EQ(text.find("drawn at level", at + 1), std::string::npos) << text;
        }
    }
}

// Blocks of an earlier view give way to the planned blocks of the next one, least recently used first: the
// cache is full of the old view's blocks when the viewer goes round to the other side, and the new view settles
// on its own nearest blocks all the same.
TEST_F(OctreeDriverGLTest, ANewViewTakesTheRoomOfTheOldOnesBlocks)
{
    UseFake(8, 2);
    const int64_t budget = 32 * k_blockBytes;
    m_driver = std::make_shared<OctreeDriver>();
    m_driver->SetFreeVideoMemoryReader(
        [budget] { return std::max<int64_t>(0, budget - int64_t(VolumeTexture::GetLiveBytes())) / 1024; }, false);
    m_driver->Init(m_project, &m_placement, nullptr, nullptr, nullptr, false);
    m_driver->SetCamera(m_camera);
    m_driver->SetUseFakeHeadPosition(true);
    const auto settle = [this]
    {
        for (int i = 0; i < 30; ++i)
        {
            Frame();
            if (m_driver->GetCountOfMissingBlock() == 0 && m_driver->GetUploadsThisFrame() == 0)
                return true;
        }
        return false;
    };
    m_driver->SetFakeHeadPosition(glm::vec3(0.5f, 0.4f, 3.0f));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(m_driver->IsNodePlannedForRefinement(8));
    ASSERT_EQ(m_driver->GetCachedBlockCount(), 25);

    // From below, looking up: the lower x, y, z child is now the nearest.
    m_driver->SetFakeHeadPosition(glm::vec3(-0.5f, -0.4f, -3.0f));
    m_camera.SetDirection(glm::vec3(0.0f, 0.0f, 1.0f));
    m_driver->SetCamera(m_camera);
    ASSERT_TRUE(settle()) << m_driver->GetCountOfMissingBlock() << " blocks missing";
    EXPECT_TRUE(m_driver->IsNodePlannedForRefinement(1));
    EXPECT_FALSE(m_driver->IsNodePlannedForRefinement(8));
    for (int child = 9; child <= 16; ++child)
        EXPECT_TRUE(m_driver->GetNodeByID(child)->loaded) << child;
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 25);
    EXPECT_EQ(Resident(), 25);
}

TEST_F(OctreeDriverGLTest, MaskPreviewAdmissionCountsMaskBlocks)
{
    UseFake(8, 2);
    DenseVoxelRenderer dvr;
    dvr.SetMaskPreviewEnabled(true);
    Bind(0, &dvr);
    // A budget of 27 blocks; a block is admitted while it and one more mask block (as large) still fit. The view
    // plans for a mask block beside each image block: 13 blocks, the root's eight children and five children of
    // the nearest of them (which draws its other three places), and the view settles on them.
    Frames(6);
    EXPECT_EQ(m_driver->GetGpuBudget(), uint64_t(27 * k_blockBytes));
    EXPECT_EQ(m_driver->GetViewBlockCapacity(), 13);
    EXPECT_EQ(m_driver->GetPlannedBlockCount(), 13);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    int plannedChildren = 0;
    for (int node = 1; node < 73; ++node)
        if (m_driver->IsNodePlanned(node))
        {
            ++plannedChildren;
            EXPECT_TRUE(m_driver->IsNodeCurrent(node)) << node;
        }
    EXPECT_EQ(plannedChildren, 8 + 5);
    EXPECT_LE(m_driver->GetCachedBlockCount(), 14);
}

TEST_F(OctreeDriverGLTest, UploadsStopAtOneHundredTwentyEightMiBPerFrame)
{
    // 64^3 R16 blocks are 512 KiB: 256 of them make 128 MiB; the 257th is still admitted (the cap compares what
    // was uploaded before it), the 258th is not.
    const glm::ivec3 block(64);
    UseFake(8, 3, 1, 0, block);
    m_fake->ShareContent(true);
    Bind(int64_t(4) << 20);
    m_driver->SetResolutionMode(1);
    m_driver->UpdateFixedLevel(3, true);
    Frame();
    Frame();
    EXPECT_EQ(m_driver->GetUploadsThisFrame(), 257);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 512 - 257);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 257);
}

TEST_F(OctreeDriverGLTest, EvictionTakesTheLeastRecentlyUsedFirst)
{
    UseFake(8, 2);
    Bind(0); // 27 blocks
    m_driver->SetResolutionMode(1);
    m_driver->UpdateFixedLevel(2, true);
    Frames(4);
    ASSERT_EQ(m_driver->GetCachedBlockCount(), 27);

    // Back to level 1: the level-2 nodes are no longer visited, so each frame's one block over the budget is the
    // least recently used of them.
    std::vector<std::pair<uint64_t, int>> levelTwo;
    for (uint64_t id : m_driver->GetCachedIds())
        levelTwo.emplace_back(m_driver->GetLastUsed(int(id)), int(id));
    std::sort(levelTwo.begin(), levelTwo.end());
    m_driver->UpdateFixedLevel(1, true);
    Frames(12);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 27);
    EXPECT_EQ(m_driver->GetCachedIds().size(), 27u);
    for (int node = 1; node <= 8; ++node)
        EXPECT_TRUE(m_driver->GetNodeByID(node)->loaded) << node;
    for (size_t i = 0; i < levelTwo.size(); ++i)
        EXPECT_EQ(m_driver->GetNodeByID(levelTwo[i].second)->loaded, i >= 8) << levelTwo[i].second;
}

TEST_F(OctreeDriverGLTest, WithTheMaskPreviewTheCacheIsTrimmedToTheFixedBudget)
{
    // The fixed budget is taken at Init (27 blocks); the frames then report plenty of free memory.
    UseFake(8, 2);
    DenseVoxelRenderer dvr;
    Bind(0, &dvr);
    m_freeKB = k_plentyKB;
    Frames(5);
    ASSERT_EQ(Resident(), 73); // without the preview only the per-frame budget counts

    std::vector<std::pair<uint64_t, int>> stamps;
    for (int node = 0; node < 73; ++node)
        stamps.emplace_back(m_driver->GetLastUsed(node), node);
    std::sort(stamps.begin(), stamps.end());

    // The preview's loop counts image and mask textures against the fixed budget, whatever is free.
    dvr.SetMaskPreviewEnabled(true);
    m_driver->UpdateFixedLevel(2, true);
    m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 30.0f)); // far away: nothing new is wanted
    ConfigManager::SetFloatVariable("blockStop", 0.0f);
    Frame();
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 27);
    EXPECT_EQ(Resident(), 27);
    EXPECT_EQ(m_driver->GetCachedIds().size(), 27u);
    EXPECT_TRUE(m_driver->GetNodeByID(0)->loaded); // the root is touched every frame
    // The others kept are the 26 used most recently before this frame.
    stamps.erase(std::remove_if(stamps.begin(), stamps.end(), [](const auto& s) { return s.second == 0; }),
                 stamps.end());
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(m_driver->GetNodeByID(stamps[i].second)->loaded, i + 26 >= stamps.size()) << stamps[i].second;

    // Without the preview the view has every finest block again.
    dvr.SetMaskPreviewEnabled(false);
    ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
    m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 3.0f));
    Frames(4);
    for (int node = 9; node < 73; ++node)
        EXPECT_TRUE(m_driver->IsNodeCurrent(node)) << node;
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
}

TEST_F(OctreeDriverGLTest, KeyFramingWaitsOnlyWhileAMissingBlockWouldFit)
{
    UseFake(8, 1, 2, 100);
    Bind();
    Frame();
    EXPECT_GT(m_driver->GetCountOfMissingBlock(), 0);
    EXPECT_FALSE(m_driver->CanKeyFramingProceed());

    UseFake(8, 1, 2, 100);
    Bind(0);
    Frame();
    // Budget of this frame: 80 % of nothing: one more block cannot fit.
    EXPECT_GT(m_driver->GetCountOfMissingBlock(), 0);
    EXPECT_TRUE(m_driver->CanKeyFramingProceed());

    UseFake(8, 1, 2, 0);
    Bind();
    Frames(4);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    EXPECT_TRUE(m_driver->CanKeyFramingProceed());
}

TEST_F(OctreeDriverGLTest, BlocksStayResidentAcrossFramesWithTheFallbackReading)
{
    // No injected reading: on a renderer without either memory extension the fallback budget applies.
    UseFake(8, 2);
    Bind(-1);
    EXPECT_GT(m_driver->GetFreeVideoMemoryKB(), 0);
    Frames(5);
    EXPECT_EQ(Resident(), 73);
    for (int i = 0; i < 3; ++i)
    {
        Frame();
        EXPECT_EQ(Resident(), 73);
        EXPECT_EQ(m_driver->GetUploadsThisFrame(), 0);
    }
}

TEST_F(OctreeDriverGLTest, PredicatesRunOnTheStoreThreadAndDropReadsThatStoppedBeingWanted)
{
    UseFake(8, 2, 2, 2);
    Bind();
    Frame();
    // The viewer turns away before the queued reads are due: the store asks and drops them.
    m_camera.SetDirection(glm::vec3(0.0f, 0.0f, 1.0f));
    m_driver->SetCamera(m_camera);
    Frames(4);
    const std::vector<DelayedProject::Asked> asked = m_fake->AskedPredicates();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const auto& a) { return a.node != 0 && !a.wanted; }));
    const std::set<std::thread::id> threads = m_fake->PredicateThreads();
    EXPECT_EQ(threads, std::set<std::thread::id>{m_fake->WorkerId()});
    EXPECT_GE(m_driver->GetCountOfMissingBlock(), 0);

    // A predicate outliving its driver wants nothing.
    UseFake(8, 2, 2, 1);
    Bind();
    Frame();
    m_driver.reset();
    m_fake->AdvanceFrame();
    m_fake->WaitIdle();
    for (const auto& a : m_fake->AskedPredicates())
        EXPECT_EQ(a.wanted, a.node == 0) << a.node;
}

TEST_F(OctreeDriverGLTest, FramesRunWhileTheStoreAnswersOnItsThread)
{
    UseFake(8, 3, 2, 0);
    Bind(2 * 1024); // a tight budget: eviction and admission keep working while reads land
    for (int i = 0; i < 200; ++i)
    {
        const float angle = float(i) * 0.1f;
        m_driver->SetFakeHeadPosition(glm::vec3(2.5f * std::cos(angle), 2.5f * std::sin(angle), 0.5f));
        m_camera.SetDirection(-glm::vec3(std::cos(angle), std::sin(angle), 0.0f));
        m_driver->SetCamera(m_camera);
        if (i % 50 == 25)
            m_driver->SetFrame(1 - m_driver->GetFrame());
        m_driver->Update();
        m_fake->AdvanceFrame(); // no waiting: the answers race with the next frames
        ASSERT_GE(m_driver->GetCountOfMissingBlock(), 0);
        ASSERT_EQ(m_driver->GetCachedBlockCount(), int64_t(m_driver->GetCachedIds().size()));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    m_fake->WaitIdle();
    const std::vector<DelayedProject::Asked> asked = m_fake->AskedPredicates();
    EXPECT_GT(asked.size(), 50u);
}

TEST_F(OctreeDriverGLTest, ValueAtPositionReadsTheFinestBlockAndZeroOutside)
{
    const fs::path path = MakeValueProject(m_folder.Path(), "Probe");
    m_project = ProjectIO::OpenProject(path);
    Bind();
    // The volume is 64 voxels a side, centred on the origin: (-32 .. 31.99).
    struct Case
    {
        glm::vec3 position;
        int frame;
        uint32_t value;
    };
    // Finest nodes start at 9; node 9 + 8 * a + b is child b of level-1 node a (bits x, y, z).
    const Case cases[] = {
        {{-32.0f, -32.0f, -32.0f}, 0, BlockValue(0, 9)},
        {{31.5f, 31.5f, 31.5f}, 0, BlockValue(0, 9 + 8 * 7 + 7)},
        {{-1.0f, 0.0f, -20.0f}, 1, BlockValue(1, 9 + 8 * 2 + 1)},   // x lower half (upper quarter), y upper
        {{20.0f, -20.0f, 0.0f}, 0, BlockValue(0, 9 + 8 * 5 + 1)},   // x upper, z upper; y lowest quarter
        {{-32.5f, 0.0f, 0.0f}, 0, 0},
        {{0.0f, 32.0f, 0.0f}, 0, 0},
        {{0.0f, 0.0f, -1000.0f}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_driver->GetValueAtPosition(c.frame, 0, c.position), c.value)
            << c.position.x << " " << c.position.y << " " << c.position.z;
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 1, glm::vec3(0.0f)), 0u);
    EXPECT_EQ(m_driver->GetValueAtPosition(0, -1, glm::vec3(0.0f)), 0u);
    EXPECT_EQ(m_driver->GetValueAtPosition(2, 0, glm::vec3(0.0f)), 0u);
    EXPECT_EQ(m_driver->GetValueAtPosition(-1, 0, glm::vec3(0.0f)), 0u);
}

// A block the store never gives: the read ends (the call returns), the voxel reads as 0 and the log says why. A
// block that arrives while the read waits for it: its voxel, and no such line. The tests wait for the store's
// request and for the call's return, not for a time.
TEST_F(OctreeDriverGLTest, ValueAtPositionWaitsForItsBlockAndGivesUpWhenItNeverComes)
{
    struct Case
    {
        const char* name;
        bool arrives;
        uint32_t value;
    };
    const Case cases[] = {{"never given", false, 0u}, {"given while waiting", true, BlockValue(0, 1)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseFake(8, 1, 1, 0);
        m_fake->Refuse(1);
        Bind();
        TestSupport::LogLines log;
        std::thread store;
        if (c.arrives)
            store = std::thread([fake = m_fake] {
                // Once the read has asked for the block, the store starts giving it.
                while (fake->Requests().empty())
                    std::this_thread::yield();
                fake->Admit(1);
            });
        EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(-8.0f)), c.value);
        if (store.joinable())
            store.join();
        EXPECT_EQ(log.Contains("no block 1 of frame 0 after 5 s; the voxel reads as 0"), !c.arrives) << log.Text();
        m_driver.reset();
    }
}

// Where the volume takes long to draw, an update waits a little for the blocks it asked for and draws them in
// the same frame; a fast pass does not wait, and a block that does not come ends the wait without it. The store
// answers three frames after a request, or at once when asked again without a read (as from its RAM cache).
TEST_F(OctreeDriverGLTest, ASlowVolumePassWaitsForTheBlocksItsUpdateAskedFor)
{
    struct Case
    {
        const char* name;
        double passSeconds;
        int refused;
        int children;
        int missing;
    };
    const Case cases[] = {
        // Missing: the children not there, and the root, asked for apart from the view's blocks, not waited for.
        {"fast pass", 0.1, -1, 0, 9},
        {"slow pass", 1.0, -1, 8, 1},
        {"slow pass, one block never comes", 1.0, 5, 7, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseFake(8, 1, 1, 3);
        if (c.refused >= 0)
            m_fake->Refuse(c.refused);
        Bind();
        m_driver->SetVolumePassTimeReader([&c] { return c.passSeconds; });
        // The first update asks for the eight blocks of the view.
        m_driver->Update();
        int children = 0;
        for (int node = 1; node <= 8; ++node)
            children += m_driver->GetNodeByID(node)->loaded ? 1 : 0;
        EXPECT_EQ(children, c.children);
        EXPECT_EQ(m_driver->GetCountOfMissingBlock(), c.missing);
        m_driver.reset();
    }
}

TEST_F(OctreeDriverGLTest, ForceHighResSavesAndRestoresModeLevelAndProjectCache)
{
    UseFake(8, 2);
    Bind();
    m_project.SetCacheSize(64 << 20);
    m_driver->SetResolutionMode(0);
    m_driver->UpdateFixedLevel(1, true);
    m_driver->SetForceHighRes(true);
    EXPECT_EQ(m_driver->GetResolutionMode(), 1);
    EXPECT_EQ(m_driver->GetFixedLevel(), 2);
    EXPECT_EQ(m_project.GetCacheSize(), m_project.GetMaxCacheSize());
    m_driver->SetForceHighRes(true);
    Frames(3);
    m_driver->SetForceHighRes(false);
    EXPECT_EQ(m_driver->GetResolutionMode(), 0);
    EXPECT_EQ(m_driver->GetFixedLevel(), 1);
    EXPECT_EQ(m_project.GetCacheSize(), uint64_t(64 << 20));
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 0);
}

TEST_F(OctreeDriverGLTest, MaxFixedLevelByRoi)
{
    UseFake(8, 3);
    Bind(0); // 27 blocks with mask blocks of none: 27
    ASSERT_EQ(m_driver->GetMaxCachedBlockCount(), 27);

    // Mode 1: a region of 3 x 3 x 3 finest blocks fits at the finest level; the whole volume only at level 1.
    m_driver->SetResolutionMode(1);
    const float cell = 2.0f / 8.0f;
    EXPECT_EQ(m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-1.0f + 0.5f * cell), glm::vec3(-1.0f + 2.5f * cell)), 3);
    EXPECT_EQ(m_driver->GetMaxFixedLevel(), 3);
    EXPECT_EQ(m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-1.0f), glm::vec3(1.0f)), 1);
    EXPECT_EQ(m_driver->GetMaxFixedLevel(), 1);

    // Mode 0: whole levels from the root while the running total fits (1 + 8 = 9; + 64 would not).
    m_driver->SetResolutionMode(0);
    m_driver->UpdateFixedLevel(3, false);
    EXPECT_EQ(m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-1.0f), glm::vec3(1.0f)), 1);
    // A small region: 1 + 8 + 1 + 1 ... only the overlapping boxes count below the root.
    m_driver->UpdateFixedLevel(3, false);
    EXPECT_EQ(m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(0.1f), glm::vec3(0.2f)), 3);

    // A volume of zero size resets mode and levels.
    m_placement.SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 1.0f)});
    m_driver->SetResolutionMode(1);
    EXPECT_EQ(m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(0.0f), glm::vec3(1.0f)), 0);
    EXPECT_EQ(m_driver->GetResolutionMode(), 0);
    EXPECT_EQ(m_driver->GetMaxFixedLevel(), 0);
    EXPECT_EQ(m_driver->GetFixedLevel(), 0);
}

TEST_F(OctreeDriverGLTest, QuadTreeNeverSplitsZ)
{
    UseFake(4, 2);
    Bind();
    EXPECT_EQ(m_driver->GetNodeCount(), 21);
    Frames(5);
    EXPECT_EQ(Resident(), 21);
    EXPECT_EQ(FirstTexel(m_driver->GetNodeByID(20)->texture), BlockValue(0, 20));
    // 4 blocks a side in x and y, one in z (16 voxels deep, centred).
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(31.0f, 31.0f, 7.0f)), BlockValue(0, 20));
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(0.0f, 0.0f, 8.0f)), 0u);
}

TEST_F(OctreeDriverGLTest, AProjectThatDidNotOpenShowsNothingAndCrashesNothing)
{
    m_project = ProjectIO::OpenProject(m_folder.Path() / "missing.tsj");
    Bind();
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 0);
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(0.0f)), 0u);
    EXPECT_EQ(m_driver->GetGpuBudget(), uint64_t(k_plentyKB) * 8192 / 10);
    m_driver->ClearCache();
    m_driver->ReduceCacheByIDs({0});
    m_driver->SetForceHighRes(true);
    m_driver->SetForceHighRes(false);
    EXPECT_EQ(m_driver->UpdateMaxFixedLevelByRoi(glm::vec3(-1.0f), glm::vec3(1.0f)), 0);

    // A back-end of another arity is refused whole: no nodes, nothing asked.
    UseFake(2, 3);
    Bind();
    EXPECT_EQ(m_driver->GetNodeCount(), 0);
    Frame();
    EXPECT_TRUE(m_fake->Requests().empty());
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(0.0f)), 0u);
}

} // namespace

/*
 * Checks reading voxels from block trees: a single block found by position, an arbitrary box
 * assembled from several blocks, the walk over the blocks of a box, and the maximum byte of a box.
 * The octree tests share a fixture that fills a real project with values computed from each
 * voxel's place, so an expected result can be worked out without the reader under test. Quadtrees
 * are covered by an in-memory back-end whose cached read can be delayed or made to fail. Many
 * checks run twice, through the synchronous and the cached read, and must agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/ProjectTestSupport.h"

using namespace ProjectTestSupport;

namespace
{
// Height 2 means levels 0, 1 and 2 with 1, 8 and 64 blocks, 73 in all. The finest level is 4
// blocks wide on each axis, thus 32 x 16 x 16 voxels. The block's x side differs from the other
// two, so mixing x with y or z shows.
constexpr int k_height = 2;
const glm::ivec3 k_blockSize(8, 4, 4);

// Voxel (x, y, z) of a level holds a value naming the time point, the level and the position, so a box
// read back shows where every voxel came from. 0 is left for voxels that hold nothing.
uint32_t Expected(int timepoint, int level, glm::ivec3 p)
{
    return 1 + uint32_t(p.x) + 64u * uint32_t(p.y) + 4096u * uint32_t(p.z) + (uint32_t(level) << 18) +
           (uint32_t(timepoint) << 22);
}

// Works for 4-byte voxels only, as the column is scaled by 4. memcpy reads the value without
// assuming that the row is aligned for uint32_t. Nothing checks the bounds, so p must lie inside
// the raster.
uint32_t Voxel(const Raster& raster, glm::ivec3 p)
{
    uint32_t value;
    std::memcpy(&value, raster.GetScanLinePtr(p.y, p.z) + 4 * p.x, 4);
    return value;
}

// A project of R32 blocks, K = 8, finest level 2, two time points. Time point 0 holds every block except
// the ones in `k_missing`; time point 1 holds only its root.
class CustomBlocksTest : public testing::Test
{
protected:
    // Block numbers run through the levels in order: the root is 0, level 1 starts at 1 and level
    // 2 at 9. The two gaps are therefore path 63 of level 2, at block (3, 3, 3), and path 5 of
    // level 1, at block (1, 0, 1).
    static inline const std::set<int64_t> k_missing = {9 + 63, 1 + 5};

    void SetUp() override
    {
        m_project = ProjectIO::CreateProject(m_folder.Path(), "blocks", false);
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        TestSupport::LogLines log;
        // Init moves the project into the converting state, and blocks are added in that state. It
        // becomes valid again only after FinilizeConversion, which is called after Wait.
        m_project.Init(ProjectIO::UINT32, ProjectIO::SingleChannel, k_blockSize, 2, k_height);
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_CONVERTING) << log.Text();
        const int64_t blocks = OctreeBlocks::BlocksPerTimePoint(8, k_height);
        for (int64_t number = 0; number < blocks; ++number)
        {
            if (!k_missing.count(number))
            {
                ASSERT_TRUE(AddBlock(0, number));
            }
        }
        ASSERT_TRUE(AddBlock(1, 0));
        m_project.Wait();
        m_project.FinilizeConversion();
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    }

    // Turns the running number into a level and a path, then into block coordinates, and scales
    // those to the block's first voxel. The values are computed from level-wide positions, not
    // positions in the block, so a block delivered in the wrong place cannot pass.
    bool AddBlock(int timepoint, int64_t number)
    {
        int level = 0;
        int64_t path = 0;
        OctreeBlocks::LevelAndPath(8, number, level, path);
        const glm::ivec3 origin = OctreeBlocks::BlockCoordinates(8, level, path) * k_blockSize;
        Raster block = Raster::ConstructEmpty(Raster::R32, k_blockSize);
        for (int z = 0; z < k_blockSize.z; ++z)
            for (int y = 0; y < k_blockSize.y; ++y)
                for (int x = 0; x < k_blockSize.x; ++x)
                {
                    const uint32_t value = Expected(timepoint, level, origin + glm::ivec3(x, y, z));
                    std::memcpy(block.GetScanLinePtr(y, z) + 4 * x, &value, 4);
                }
        // Keeps the raster under its time point and number. Tests compare against it, and
        // ExpectedInBox uses the mere presence of an entry to tell stored blocks from gaps.
        m_added[{timepoint, number}] = block;
        return m_project.AddBlock(block, timepoint, int(number), MemoryReservation(), false);
    }

    // The path is fetched before the handle is dropped, and the handle is dropped before opening,
    // so the test reads through a newly opened project and not the one that wrote the blocks.
    // Afterwards m_project is empty; use the returned project.
    ProjectIO::Project Reopen()
    {
        const auto path = m_project.GetPathToTsjFile();
        m_project = ProjectIO::Project();
        return ProjectIO::OpenProject(path);
    }

    // What a box of a level must read: the stored voxels inside the level, zeros elsewhere and in blocks
    // that were never stored.
    uint32_t ExpectedInBox(int timepoint, int level, glm::ivec3 p) const
    {
        const glm::ivec3 extent = OctreeBlocks::LevelBlockCounts(8, level) * k_blockSize;
        // This must come before the division below. Integer division rounds toward zero, so -3 / 8
        // is 0 and a voxel left of the level would be taken for one of block 0.
        if (glm::any(glm::lessThan(p, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(p, extent)))
            return 0;
        const int64_t path = OctreeBlocks::PathOfBlockCoordinates(8, level, p / k_blockSize);
        // For example, (9, 1, 5) on level 1 lies in block (1, 0, 1), which is path 5 and number 6.
        // That block was never added, so zero is expected.
        if (!m_added.count({timepoint, OctreeBlocks::BlockNumber(8, level, path)}))
            return 0;
        return Expected(timepoint, level, p);
    }

    // Members are destroyed in reverse order, so the project handle is released while the folder
    // object still exists.
    ScratchFolder m_folder;
    ProjectIO::Project m_project;
    std::map<std::pair<int, int64_t>, Raster> m_added;
};

TEST_F(CustomBlocksTest, EveryBlockReadsBackWhereItWasAdded)
{
    ProjectIO::Project project = Reopen();
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    for (bool synchronous : {true, false})
        for (int level = 0; level <= k_height; ++level)
            for (int64_t path = 0; path < OctreeBlocks::BlocksOnLevel(8, level); ++path)
            {
                SCOPED_TRACE(testing::Message() << "level " << level << " path " << path << " sync " << synchronous);
                // The offset must be right for the two gaps as well, since it follows from level
                // and path and not from what is stored.
                const glm::vec3 offset = GetBlockOffset(project, 0, level, int(path));
                EXPECT_EQ(offset, glm::vec3(OctreeBlocks::BlockCoordinates(8, level, path) * k_blockSize));
                // A position near the block's far corner.
                const Block block =
                    GetBlockAtPosition(project, 0, level, offset + glm::vec3(k_blockSize) - 0.5f, synchronous);
                EXPECT_EQ(block.offset, offset);
                EXPECT_EQ(block.timepoint, 0);
                const int64_t number = OctreeBlocks::BlockNumber(8, level, path);
                auto added = m_added.find({0, number});
                if (added == m_added.end())
                {
                    // A block that was never stored still comes back as a full-sized raster of
                    // zeros, not as an invalid one.
                    EXPECT_TRUE(IsZeroBlock(block.raster, Raster::R32, k_blockSize));
                }
                else
                {
                    EXPECT_TRUE(SameVoxels(block.raster, added->second));
                }
            }
}

TEST_F(CustomBlocksTest, WorkedExamplesHoldOnAProject)
{
    // A second project in its own folder, because this test needs cubic 8-bit blocks and not the
    // fixture's layout.
    ScratchFolder folder;
    ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "octree", false);
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(64), 1, 2);
    const Raster stored = MakeBlock(Raster::R8, glm::ivec3(64), 22);
    // Number 22 is path 13 on level 2, as that level starts at 9. 13 = 1 * 8 + 5: digit 1 selects
    // the upper x half, digit 5 the upper x and upper z halves, which gives block (3, 0, 1).
    ASSERT_TRUE(project.AddBlock(stored, 0, 22, MemoryReservation(), false));
    project.Wait();
    project.FinilizeConversion();

    EXPECT_EQ(project.GetTreeK(), 8);
    // Here 9 is a path within the level, not a block number. 9 = 1 * 8 + 1 takes the upper x half
    // twice, so x is block 2 + 1 = 3 and the offset 3 * 64 = 192.
    EXPECT_EQ(GetBlockOffset(project, 0, 2, 9), glm::vec3(192, 0, 0));
    // The project has a single time point, yet 5 is accepted: the offset does not depend on the
    // time point.
    EXPECT_EQ(GetBlockOffset(project, 5, 1, 7), glm::vec3(64, 64, 64));
    EXPECT_EQ(GetBlockOffset(project, 0, 0, 0), glm::vec3(0));
    for (bool synchronous : {true, false})
    {
        // Dividing (200, 10, 70) by 64 gives block (3, 0, 1), the one block that was stored.
        const Block block = GetBlockAtPosition(project, 0, 2, {200, 10, 70}, synchronous);
        EXPECT_EQ(block.offset, glm::vec3(192, 0, 64));
        EXPECT_TRUE(SameVoxels(block.raster, stored));
    }
}

TEST_F(CustomBlocksTest, CustomBlocksHoldTheStoredVoxelsOfTheBox)
{
    struct Case
    {
        const char* name;
        int timepoint, level;
        glm::vec3 offset, size;
    };
    // The boxes mix real voxels with zeros where they can. In "missing blocks read as zeros" only
    // the last 8 x 4 x 4 voxels belong to the gap at block (3, 3, 3). In "partly left of the
    // level" the level's first voxel appears at (5, 3, 1) of the result, and everything before it
    // on any axis is zero.
    const Case cases[] = {
        {"root whole", 0, 0, {0, 0, 0}, {8, 4, 4}},
        {"inside one block", 0, 2, {9, 5, 3}, {5, 2, 1}},
        {"across blocks on every axis", 0, 2, {5, 2, 1}, {20, 9, 5}},
        {"whole finest level", 0, 2, {0, 0, 0}, {32, 16, 16}},
        {"missing blocks read as zeros", 0, 2, {16, 8, 8}, {16, 8, 8}},
        {"a missing block of level 1", 0, 1, {0, 0, 0}, {16, 8, 8}},
        {"partly left of the level", 0, 1, {-5, -3, -1}, {12, 6, 3}},
        {"partly right of the level", 0, 2, {28, 14, 14}, {10, 6, 5}},
        {"wholly outside", 0, 1, {100, 0, 0}, {4, 4, 4}},
        {"one slice", 0, 2, {3, 1, 5}, {25, 13, 1}},
        {"time point with its root only", 1, 0, {2, 1, 0}, {6, 3, 2}},
        {"time point with its root only, finer level", 1, 1, {0, 0, 0}, {16, 8, 8}},
        {"time point never stored", 5, 1, {0, 0, 0}, {16, 8, 8}},
        {"empty box", 0, 2, {3, 3, 3}, {0, 4, 4}},
    };
    ProjectIO::Project project = Reopen();
    for (const Case& c : cases)
        for (bool synchronous : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.name << (synchronous ? " sync" : " async"));
            const Raster box = GetCustomBlock(project, c.timepoint, c.level, c.offset, c.size, synchronous);
            // A box with a zero side may come back without a valid raster, but its size must still
            // match the request.
            ASSERT_TRUE(box.Valid() || glm::any(glm::equal(glm::ivec3(c.size), glm::ivec3(0))));
            ASSERT_EQ(box.GetSize(), glm::ivec3(c.size));
            ASSERT_EQ(box.GetDataType(), Raster::R32);
            // Every mismatch is counted, but only the first three are reported, so a box that is
            // wrong throughout does not flood the output.
            int wrong = 0;
            for (int z = 0; z < box.GetSize().z; ++z)
                for (int y = 0; y < box.GetSize().y; ++y)
                    for (int x = 0; x < box.GetSize().x; ++x)
                    {
                        const glm::ivec3 p(x, y, z);
                        const uint32_t expected = ExpectedInBox(c.timepoint, c.level, glm::ivec3(c.offset) + p);
                        if (Voxel(box, p) != expected && ++wrong <= 3)
                            ADD_FAILURE() << "voxel " << x << ", " << y << ", " << z << ": " << Voxel(box, p)
                                          << " instead of " << expected;
                    }
            EXPECT_EQ(wrong, 0);
        }
}

TEST_F(CustomBlocksTest, FractionalBoxesStayInsideTheResult)
{
    TestSupport::LogLines log;
    const Raster box = GetCustomBlock(m_project, 0, 2, {0.6f, 2.6f, 0.6f}, {10.6f, 5.7f, 3.9f}, true);
    // Sizes are cut to their integer part, not rounded: 10.6, 5.7 and 3.9 give 10, 5 and 3, where
    // rounding would give 11, 6 and 4.
    ASSERT_EQ(box.GetSize(), glm::ivec3(10, 5, 3));
    EXPECT_FALSE(log.Contains("out of bounds")) << log.Text();
    // Away from the block seams the voxels are those of the integer-part box.
    EXPECT_EQ(Voxel(box, {1, 0, 0}), Expected(0, 2, {1, 2, 0}));
}

TEST_F(CustomBlocksTest, WalkVisitsEachBlockOnceAndStopsWhenAsked)
{
    struct Case
    {
        const char* name;
        glm::vec3 offset, size;
        size_t blocks;
    };
    // The counts follow from the block size. In the second case x runs from 5 to 24 and meets
    // blocks 0 to 3, y from 2 to 10 meets 0 to 2, and z from 1 to 5 meets 0 and 1. In the third,
    // cutting at the level's edge leaves x from 0 to 12, y from 0 to 5 and z from 0 to 3, thus 2 *
    // 2 * 1.
    const Case cases[] = {
        {"inside", {9, 5, 3}, {5, 2, 1}, 1},
        {"four by three by two", {5, 2, 1}, {20, 9, 5}, 4 * 3 * 2},
        // Starting left of the level once visited the first block of a row twice.
        {"starting left of the level", {-7, -3, -1}, {20, 9, 5}, 2 * 2 * 1},
        // The slice of blocks holding block 63, which was never stored: the store reads it as zeros.
        {"one slice", {0, 0, 13}, {32, 16, 1}, 4 * 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::tuple<float, float, float>> seen;
        // The callback gets two kinds of coordinates: `start` and `end` count from the block's own
        // corner, with `end` exclusive, while `probe` is a position in the level that lies inside
        // the block. Its return value decides whether the walk goes on.
        const bool finished = ForEachBlockInBox(
            m_project, 0, 2, c.offset, c.size, true,
            [&](const Block& block, Raster cropped, glm::vec3 start, glm::vec3 end, glm::vec3 probe) {
                // Stored as a tuple because a std::set needs an ordering, which glm vectors do not
                // define.
                seen.emplace_back(block.offset.x, block.offset.y, block.offset.z);
                EXPECT_EQ(cropped.GetSize(), glm::ivec3(end - start));
                EXPECT_TRUE(glm::all(glm::greaterThanEqual(probe, block.offset)));
                EXPECT_TRUE(glm::all(glm::lessThan(probe, block.offset + glm::vec3(k_blockSize))));
                // The cropped part is the block's own voxels from `start` on.
                EXPECT_EQ(Voxel(cropped, {0, 0, 0}), Voxel(block.raster, glm::ivec3(start)));
                return true;
            });
        EXPECT_TRUE(finished);
        // A set drops duplicates, so equal sizes prove that no block was visited twice. The count
        // alone could hide one repeated and one skipped block.
        EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), seen.size());
        EXPECT_EQ(seen.size(), c.blocks);
    }

    int visits = 0;
    // The third call returns false. The walk must stop right there, with 61 of the 64 blocks
    // unvisited, and pass the early end on as its own result.
    EXPECT_FALSE(ForEachBlockInBox(m_project, 0, 2, {0, 0, 0}, {32, 16, 16}, false,
                                   [&](const Block&, Raster, glm::vec3, glm::vec3, glm::vec3) { return ++visits < 3; }));
    EXPECT_EQ(visits, 3);
}

TEST_F(CustomBlocksTest, UnreadableProjectsGiveZerosWithoutWaiting)
{
    const glm::vec3 offset(0), size(16, 8, 8);
    // A handle without a project, and a project closed under the handle: the cache read must not spin.
    ProjectIO::Project none;
    // With no project to name a voxel type, the result is still a raster of the requested size,
    // with 8-bit zeros.
    const Raster fromNone = GetCustomBlock(none, 0, 1, offset, size, false);
    EXPECT_TRUE(IsZeroBlock(fromNone, Raster::R8, glm::ivec3(size)));

    // Both handles refer to one back-end, so closing through m_project also turns the copy
    // invalid.
    ProjectIO::Project copy = m_project;
    m_project.Close();
    ASSERT_EQ(copy.GetStatus(), ProjectIO::PS_INVALID);
    TestSupport::LogLines log;
    for (bool synchronous : {true, false})
    {
        EXPECT_FALSE(GetBlockAtPosition(copy, 0, 1, {1, 1, 1}, synchronous).raster.Valid());
        // Zeros, or no raster at all once the closed project no longer names a voxel type.
        const Raster box = GetCustomBlock(copy, 0, 1, offset, size, synchronous);
        if (box.Valid())
        {
            EXPECT_TRUE(IsZeroBlock(box, box.GetDataType(), glm::ivec3(size)));
        }
    }
}

TEST_F(CustomBlocksTest, LevelsOutsideTheTreeAndBadSizesReadNothing)
{
    TestSupport::LogLines log;
    // Levels run from 0 to 2, so 3 and -1 lie just outside on either side. A box there is still
    // built, filled with zeros and in the project's voxel type, whereas the single-block read
    // below returns no raster.
    EXPECT_TRUE(IsZeroBlock(GetCustomBlock(m_project, 0, 3, {0, 0, 0}, {8, 4, 4}, true), Raster::R32, k_blockSize));
    EXPECT_TRUE(IsZeroBlock(GetCustomBlock(m_project, 0, -1, {0, 0, 0}, {8, 4, 4}, false), Raster::R32, k_blockSize));
    EXPECT_FALSE(GetBlockAtPosition(m_project, 0, 3, {1, 1, 1}, true).raster.Valid());
    // A negative or NaN side gives no size to build, so there is no raster at all, and the log
    // names the cause.
    EXPECT_FALSE(GetCustomBlock(m_project, 0, 1, {0, 0, 0}, {-1, 4, 4}, true).Valid());
    EXPECT_FALSE(GetCustomBlock(m_project, 0, 1, {0, 0, 0}, {NAN, 4, 4}, true).Valid());
    EXPECT_TRUE(log.Contains("Custom block size"));
    // The size is fine here; a NaN in the offset alone is enough for the box to be refused.
    EXPECT_FALSE(GetCustomBlock(m_project, 0, 1, {NAN, 0, 0}, {4, 4, 4}, true).Valid());
}

// The native store always builds octrees; quadtrees (K = 4) come from other back-ends. This one holds its
// blocks in memory, answers the cached read only after a few polls as a loading store does, and can be
// made unreadable while a caller polls.
class QuadtreeBackEnd : public ProjectIO::ProjectImplInterface
{
public:
    // The block map starts empty, so Fill has to run before any read can deliver a block.
    QuadtreeBackEnd(glm::ivec3 blockSize, int height) : m_blockSize(blockSize), m_height(height)
    {
        // The callbacks do nothing, and the limit is 2^30.
        m_reserver.Reset([] {}, [] {});
        m_reserver.SetLimit(size_t(1) << 30);
    }

    // Level and path of every voxel are in its value, as in the octree project above.
    void Fill()
    {
        for (int64_t number = 0; number < OctreeBlocks::BlocksPerTimePoint(4, m_height); ++number)
        {
            int level = 0;
            int64_t path = 0;
            OctreeBlocks::LevelAndPath(4, number, level, path);
            const glm::ivec3 origin = OctreeBlocks::BlockCoordinates(4, level, path) * m_blockSize;
            Raster block = Raster::ConstructEmpty(Raster::R32, m_blockSize);
            for (int z = 0; z < m_blockSize.z; ++z)
                for (int y = 0; y < m_blockSize.y; ++y)
                    for (int x = 0; x < m_blockSize.x; ++x)
                    {
                        const uint32_t value = Expected(0, level, origin + glm::ivec3(x, y, z));
                        std::memcpy(block.GetScanLinePtr(y, z) + 4 * x, &value, 4);
                    }
            // The key is the number counted through all levels. With K = 4 the levels start at 0,
            // 1 and 5, so height 2 gives 1 + 4 + 16 = 21 blocks. The parameter called `path` in
            // both read methods is this number, not the path within a level.
            m_blocks[int(number)] = block;
        }
    }

    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::tvec3<int>, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    // The poll is counted first and the status may change before delivery is considered, so the
    // poll that reaches the limit returns nothing. An empty raster stands for "not yet" as well as
    // "unreadable", and only GetStatus tells a polling caller which it is. With the default of 3,
    // polls 3, 6, 9 and so on deliver.
    Raster GetBlock(int timePoint, int path, bool, std::function<bool()>) override
    {
        ++m_polls;
        if (m_pollsUntilUnreadable > 0 && m_polls >= m_pollsUntilUnreadable)
            m_status = ProjectIO::PS_INVALID;
        if (m_status != ProjectIO::PS_VALID || m_polls % m_pollsPerDelivery != 0)
            return Raster();
        return Stored(timePoint, path);
    }
    // Answers at once, without counting a poll or looking at the status, so the delay settings
    // affect the cached read only.
    Raster GetBlockSynchronous(int timePoint, int path, MemoryReservation, bool) override
    {
        return Stored(timePoint, path);
    }
    void FinalizeConversion() override {}
    bool FreeBlock() override { return false; }
    void UpdateCacheSize() override {}
    void SetCacheSize(uint64_t) override {}
    ProjectIO::ProjectStatus GetStatus() override { return m_status; }
    MemoryReserver GetReserver() override { return m_reserver; }
    int GetFrameCount() override { return 1; }
    int GetPyramidHeight() override { return m_height; }
    int GetTreeK() override { return 4; }
    glm::tvec3<int> GetBlockSize() override { return m_blockSize; }
    ProjectIO::Channels GetChannelCount() override { return ProjectIO::SingleChannel; }
    ProjectIO::DataType GetDataType() override { return ProjectIO::UINT32; }
    boost::filesystem::path GetPathToTsjFile() override { return {}; }
    uint64_t GetCacheSize() override { return 0; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() override { return 0; }
    glm::tmat4x4<float> GetSWCTransform() override { return glm::mat4(1.0f); }
    glm::tvec3<float> GetVoxelSize() override { return glm::vec3(1.0f); }
    void CreateIndex() override {}

    // Public so that a test can set the delay and read the count directly. A value of 0 in
    // m_pollsUntilUnreadable turns the failure off.
    int m_polls = 0;
    int m_pollsPerDelivery = 3;
    int m_pollsUntilUnreadable = 0;
    ProjectIO::ProjectStatus m_status = ProjectIO::PS_VALID;

private:
    // Only time point 0 holds data; another time point or an unknown number gives an empty raster.
    Raster Stored(int timePoint, int path)
    {
        auto found = m_blocks.find(path);
        return timePoint == 0 && found != m_blocks.end() ? found->second : Raster();
    }

    glm::ivec3 m_blockSize;
    int m_height;
    MemoryReserver m_reserver;
    std::map<int, Raster> m_blocks;
};

TEST(CustomBlocksQuadtree, BoxesOfAQuadtreeNeverSplitDepth)
{
    // Three different sides, so a mix-up of any two axes changes the result.
    const glm::ivec3 blockSize(8, 4, 6);
    auto backEnd = std::make_shared<QuadtreeBackEnd>(blockSize, 2);
    backEnd->Fill();
    const ProjectIO::Project project(backEnd);

    // Path 3 selects the upper half in x and in y. There is no digit for z in a quadtree, so the z
    // offset stays 0.
    EXPECT_EQ(GetBlockOffset(project, 0, 1, 3), glm::vec3(8, 4, 0));
    // Digit 1 = 2 (upper y at depth 1), digit 0 = 1 (upper x at depth 2).
    EXPECT_EQ(GetBlockOffset(project, 0, 2, 9), glm::vec3(8, 8, 0));

    struct Case
    {
        const char* name;
        int level;
        glm::vec3 offset, size;
    };
    // The third case asks for z from 3 to 10 while the level has 6 slices, so the result holds 3
    // slices of voxels followed by 5 of zeros.
    const Case cases[] = {
        {"whole level 2", 2, {0, 0, 0}, {32, 16, 6}},
        {"across blocks", 2, {5, 3, 1}, {20, 9, 4}},
        {"deeper than the level", 1, {4, 2, 3}, {10, 5, 8}},
        {"one slice", 2, {3, 1, 5}, {25, 13, 1}},
        {"partly left", 1, {-3, -1, -2}, {12, 6, 5}},
    };
    for (const Case& c : cases)
        for (bool synchronous : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.name << (synchronous ? " sync" : " async"));
            const Raster box = GetCustomBlock(project, 0, c.level, c.offset, c.size, synchronous);
            ASSERT_EQ(box.GetSize(), glm::ivec3(c.size));
            // Depth is one block on each level, so z always ends at 6 here, while x and y grow
            // with the level.
            const glm::ivec3 extent = OctreeBlocks::LevelBlockCounts(4, c.level) * blockSize;
            int wrong = 0;
            for (int z = 0; z < box.GetSize().z; ++z)
                for (int y = 0; y < box.GetSize().y; ++y)
                    for (int x = 0; x < box.GetSize().x; ++x)
                    {
                        const glm::ivec3 p = glm::ivec3(c.offset) + glm::ivec3(x, y, z);
                        const bool inside = glm::all(glm::greaterThanEqual(p, glm::ivec3(0))) &&
                                            glm::all(glm::lessThan(p, extent));
                        const uint32_t expected = inside ? Expected(0, c.level, p) : 0;
                        if (Voxel(box, {x, y, z}) != expected && ++wrong <= 3)
                            ADD_FAILURE() << "voxel " << x << ", " << y << ", " << z;
                    }
            EXPECT_EQ(wrong, 0);
        }
}

TEST(CustomBlocksQuadtree, CachedReadsPollUntilDeliveredOrUnreadable)
{
    auto backEnd = std::make_shared<QuadtreeBackEnd>(glm::ivec3(8, 4, 4), 1);
    backEnd->Fill();
    const ProjectIO::Project project(backEnd);

    // The fifth poll is the first to deliver. A count of exactly 5 shows that the reader kept
    // asking and stopped as soon as it had the block.
    backEnd->m_pollsPerDelivery = 5;
    const Block block = GetBlockAtPosition(project, 0, 1, {9, 1, 2}, false);
    EXPECT_EQ(backEnd->m_polls, 5);
    // Position (9, 1, 2) lies in the second block along x, which starts at 8.
    EXPECT_EQ(block.offset, glm::vec3(8, 0, 0));
    EXPECT_EQ(Voxel(block.raster, {0, 0, 0}), Expected(0, 1, {8, 0, 0}));

    // A store that never delivers and stops being readable ends the loop.
    backEnd->m_polls = 0;
    backEnd->m_pollsPerDelivery = 1 << 30;
    // The status changes inside the 40th poll itself, so the end of the loop is repeatable and
    // needs no second thread. A count of 40 means the reader noticed before asking again.
    backEnd->m_pollsUntilUnreadable = 40;
    EXPECT_FALSE(GetBlockAtPosition(project, 0, 1, {9, 1, 2}, false).raster.Valid());
    EXPECT_EQ(backEnd->m_polls, 40);
}

TEST(GetMaxValue, LargestByteOfTheBox)
{
    Raster r8 = Raster::ConstructEmpty(Raster::R8, {5, 3, 2});
    // A row is addressed by y and z and then indexed by byte, so this is position (2, 1, 0).
    r8.GetScanLinePtr(1, 0)[2] = 3;
    r8.GetScanLinePtr(2, 1)[4] = 200;
    r8.GetScanLinePtr(0, 1)[0] = 7;
    r8.GetScanLinePtr(0, 0)[0] = 250;  // outside the boxes below that start at (0, 1, 0) or (1, 0, 0)

    Raster r16 = Raster::ConstructEmpty(Raster::R16, {3, 1, 1});
    const uint16_t values[3] = {0x0102, 0x7F03, 0x0004};
    std::memcpy(r16.GetScanLinePtr(0, 0), values, sizeof values);

    struct Case
    {
        const char* name;
        Raster* raster;
        glm::ivec3 from, to;
        uint8_t maximum;
    };
    // `to` is exclusive on each axis. In "200 excluded" the box ends at column 4, just where 200
    // sits, so the 250 at the origin wins. "3 only" covers columns 1 to 3 of one row. A box with
    // no extent, or with its ends reversed, gives 0.
    const Case cases[] = {
        {"3, 200 and 7", &r8, {0, 1, 0}, {5, 3, 2}, 200},
        {"corner excluded", &r8, {1, 0, 0}, {5, 3, 2}, 200},
        {"200 excluded", &r8, {0, 0, 0}, {4, 3, 2}, 250},
        {"3 only", &r8, {1, 1, 0}, {4, 2, 1}, 3},
        {"empty", &r8, {2, 2, 2}, {2, 3, 2}, 0},
        {"reversed", &r8, {4, 2, 1}, {0, 0, 0}, 0},
        // Columns are bytes: 16-bit voxels give their low and high bytes in turn.
        {"bytes of 16-bit voxels", &r16, {0, 0, 0}, {6, 1, 1}, 0x7F},
        {"first three bytes", &r16, {0, 0, 0}, {3, 1, 1}, 0x03},
        {"first voxel", &r16, {0, 0, 0}, {2, 1, 1}, 0x02},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMaxValue(*c.raster, c.from, c.to), c.maximum) << c.name;

    // A box past the raster is cut to it and reported.
    TestSupport::LogLines log;
    // Cutting gives (0, 1, 0) to (5, 3, 2), the box of the first case. The 250 stays out because y
    // still starts at 1.
    EXPECT_EQ(GetMaxValue(r8, {-3, 1, 0}, {50, 50, 50}), 200);
    EXPECT_TRUE(log.Contains("outside the raster"));
    Raster none;
    // A raster without voxels gives 0, the same answer as an empty box.
    EXPECT_EQ(GetMaxValue(none, {0, 0, 0}, {4, 4, 4}), 0);
}
}

/*
 * Exercises the conversions between a tree block's running number, its level and path, its grid
 * coordinates and its voxel offset, for trees that split eight ways or four ways. A path is read
 * as base-K digits, the most significant choosing the half at depth 1, with bit 0 of a digit for
 * x, bit 1 for y and bit 2 for z. Fixed tables pin worked values first, then a walk over whole
 * trees checks that the conversions invert one another, and the last test covers rejected input.
 * The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>

#include "Volumes/OctreeBlocks.h"
#include "Volumes/Raster.h"

using namespace OctreeBlocks;

namespace
{
// One table row: the arguments of BlockOffset and the corner expected from them. The offset is in
// voxels of the block's own level, so the same path gives a larger offset when the block size
// grows.
struct OffsetCase
{
    int treeK;
    glm::ivec3 blockSize;
    int level;
    int64_t path;
    glm::vec3 offset;
};

TEST(OctreeBlocks, BlockOffsetOfWorkedExamples)
{
    const OffsetCase cases[] = {
        // Digits 1 and 1: upper x at depth 1 and at depth 2.
        {8, {64, 64, 64}, 2, 9, {192, 0, 0}},
        {8, {64, 64, 64}, 1, 7, {64, 64, 64}},
        {8, {64, 64, 64}, 0, 0, {0, 0, 0}},
        // Digit 1 = 6 (upper y and z at depth 1), digit 0 = 5 (upper x and z at depth 2).
        {8, {64, 32, 16}, 2, 8 * 6 + 5, {64, 64, 32 + 16}},
        {4, {256, 256, 32}, 1, 3, {256, 256, 0}},
        {4, {256, 256, 32}, 0, 0, {0, 0, 0}},
        // Digit 1 = 2 (upper y at depth 1), digit 0 = 1 (upper x at depth 2).
        {4, {256, 256, 32}, 2, 4 * 2 + 1, {256, 512, 0}},
    };
    for (const OffsetCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "K " << c.treeK << " level " << c.level << " path " << c.path);
        // Exact float comparison works because the expected offsets are small whole numbers, which
        // a float holds without rounding.
        EXPECT_EQ(BlockOffset(c.treeK, c.blockSize, c.level, c.path), c.offset);
    }
}

TEST(OctreeBlocks, PathAtPositionOfWorkedExample)
{
    // With 64-voxel blocks the position falls in block (3, 0, 1). The high bits of those
    // coordinates give digit 1 = 1 and the low bits give 1 + 4 = 5, so the path is 8 * 1 + 5 = 13.
    // Nine blocks precede level 2, which makes the number 9 + 13 = 22.
    const int64_t path = PathAtPosition(8, {64, 64, 64}, 2, {200, 10, 70});
    EXPECT_EQ(path, 13);  // digit 1 = 1, digit 0 = 5
    EXPECT_EQ(BlockCoordinates(8, 2, path), glm::ivec3(3, 0, 1));
    EXPECT_EQ(BlockNumber(8, 2, path), 22);
    EXPECT_EQ(BlockOffset(8, {64, 64, 64}, 2, path), glm::vec3(192, 0, 64));

    // K = 4 never splits z: any depth inside the one block layer gives the same path.
    EXPECT_EQ(PathAtPosition(4, {256, 256, 32}, 1, {300, 10, 0}), 1);
    EXPECT_EQ(PathAtPosition(4, {256, 256, 32}, 1, {300, 10, 31}), 1);
    EXPECT_EQ(PathAtPosition(4, {256, 256, 32}, 1, {300, 300, 20}), 3);
}

TEST(OctreeBlocks, LevelCountsAndExtents)
{
    struct Case
    {
        int treeK, level;
        int64_t onLevel, first, perTimePoint;
        glm::ivec3 counts;
    };
    // Numbers run level by level, so a level's first number is the block count of all the levels
    // above it. For K = 8, level 2 starts at 1 + 8 = 9 and the tree down to it holds 9 + 64 = 73
    // blocks, which is also where level 3 starts.
    const Case cases[] = {
        {8, 0, 1, 0, 1, {1, 1, 1}},
        {8, 1, 8, 1, 9, {2, 2, 2}},
        {8, 2, 64, 9, 73, {4, 4, 4}},
        {8, 3, 512, 73, 585, {8, 8, 8}},
        {4, 0, 1, 0, 1, {1, 1, 1}},
        {4, 1, 4, 1, 5, {2, 2, 1}},
        {4, 2, 16, 5, 21, {4, 4, 1}},
        {4, 3, 64, 21, 85, {8, 8, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "K " << c.treeK << " level " << c.level);
        EXPECT_EQ(BlocksOnLevel(c.treeK, c.level), c.onLevel);
        EXPECT_EQ(FirstBlockOfLevel(c.treeK, c.level), c.first);
        EXPECT_EQ(BlocksPerTimePoint(c.treeK, c.level), c.perTimePoint);
        EXPECT_EQ(LevelBlockCounts(c.treeK, c.level), c.counts);
        EXPECT_EQ(LevelExtent(c.treeK, {64, 32, 16}, c.level), glm::vec3(c.counts) * glm::vec3(64, 32, 16));
    }
    // The largest trees still count without overflow.
    EXPECT_EQ(BlocksPerTimePoint(8, MaxLevel(8)), ((int64_t(1) << 60) - 1) / 7);
    EXPECT_EQ(BlocksPerTimePoint(4, MaxLevel(4)), ((int64_t(1) << 62) - 1) / 3);
}

// Every block of small whole trees: number <-> (level, path) <-> coordinates <-> offset, the parent and
// child links, and the position walk all agree with one another.
TEST(OctreeBlocks, WholeTreesRoundTrip)
{
    const glm::ivec3 blockSize(16, 8, 4);
    for (int treeK : {8, 4})
    {
        // These heights keep the full walk short: 585 blocks for K = 8 and 341 for K = 4.
        const int height = treeK == 8 ? 3 : 4;
        const int64_t total = BlocksPerTimePoint(treeK, height);
        for (int64_t number = 0; number < total; ++number)
        {
            SCOPED_TRACE(testing::Message() << "K " << treeK << " block " << number);
            int level = -1;
            int64_t path = -1;
            // A fatal assertion, since the checks below use the level and path filled in here.
            ASSERT_TRUE(LevelAndPath(treeK, number, level, path));
            ASSERT_EQ(BlockNumber(treeK, level, path), number);

            const glm::ivec3 coordinates = BlockCoordinates(treeK, level, path);
            ASSERT_EQ(PathOfBlockCoordinates(treeK, level, coordinates), path);
            ASSERT_TRUE(glm::all(glm::lessThan(coordinates, LevelBlockCounts(treeK, level))));
            const glm::vec3 offset = BlockOffset(treeK, blockSize, level, path);
            ASSERT_EQ(offset, glm::vec3(coordinates * blockSize));

            // Both corners of the block lead back to it.
            ASSERT_EQ(PathAtPosition(treeK, blockSize, level, offset), path);
            // A block's upper faces belong to its neighbours, so the far corner is taken half a
            // voxel inside.
            ASSERT_EQ(PathAtPosition(treeK, blockSize, level, offset + glm::vec3(blockSize) - 0.5f), path);

            if (level == 0)
            {
                EXPECT_EQ(ParentBlock(treeK, number), -1);
                EXPECT_EQ(ChildIndex(treeK, number), -1);
            }
            else
            {
                // The child's place in its parent is the path's least significant digit, as GetMask lays out.
                const int child = ChildIndex(treeK, number);
                const int64_t parent = ParentBlock(treeK, number);
                ASSERT_EQ(child, int(path % treeK));
                ASSERT_EQ(ChildBlock(treeK, parent, child), number);
                const glm::ivec3 parentCoordinates = BlockCoordinates(treeK, level - 1, path / treeK);
                // Each level doubles the grid, so a child sits at twice its parent's coordinates
                // plus 0 or 1 per axis.
                ASSERT_EQ(coordinates, parentCoordinates * 2 + Raster::GetMask(child));
            }
        }
        // One past the last block opens a level below the tree.
        int level = -1;
        int64_t path = -1;
        // LevelAndPath takes no tree height and still succeeds here, so a caller must compare the
        // number with BlocksPerTimePoint itself.
        ASSERT_TRUE(LevelAndPath(treeK, total, level, path));
        EXPECT_EQ(level, height + 1);
        EXPECT_EQ(path, 0);
    }
}

TEST(OctreeBlocks, EveryBlockOfALevelHasOneDistinctOffset)
{
    for (int treeK : {8, 4})
    {
        std::set<std::tuple<float, float, float>> seen;
        const int64_t blocks = BlocksOnLevel(treeK, 3);
        for (int64_t path = 0; path < blocks; ++path)
        {
            const glm::vec3 offset = BlockOffset(treeK, {10, 10, 10}, 3, path);
            // The insertion fails on a repeated offset, which names the first path that collides.
            EXPECT_TRUE(seen.emplace(offset.x, offset.y, offset.z).second) << "path " << path;
            if (treeK == 4)
            {
                EXPECT_EQ(offset.z, 0.0f);
            }
        }
        EXPECT_EQ(int64_t(seen.size()), blocks);
    }
}

TEST(OctreeBlocks, OutOfRangeAnswersNeutralValues)
{
    // Arbitrary starting values, compared again after the loop to show that a failed lookup leaves
    // its outputs untouched.
    int level = 7;
    int64_t path = 7;
    for (int badK : {0, 1, 2, 3, 5, 16, -8})
    {
        SCOPED_TRACE(badK);
        EXPECT_FALSE(IsValidTreeK(badK));
        EXPECT_EQ(BlocksOnLevel(badK, 1), 0);
        EXPECT_EQ(FirstBlockOfLevel(badK, 1), -1);
        EXPECT_EQ(BlockNumber(badK, 1, 0), -1);
        EXPECT_FALSE(LevelAndPath(badK, 3, level, path));
        EXPECT_EQ(ParentBlock(badK, 3), -1);
        EXPECT_EQ(PathAtPosition(badK, {8, 8, 8}, 1, {1, 1, 1}), -1);
        EXPECT_EQ(BlockOffset(badK, {8, 8, 8}, 1, 1), glm::vec3(0));
    }
    EXPECT_EQ(level, 7);
    EXPECT_EQ(path, 7);

    EXPECT_EQ(BlockNumber(8, -1, 0), -1);
    EXPECT_EQ(BlockNumber(8, MaxLevel(8) + 1, 0), -1);
    EXPECT_EQ(BlockNumber(8, 1, 8), -1);
    EXPECT_EQ(BlockNumber(4, 1, 4), -1);
    EXPECT_EQ(BlockNumber(8, 1, -1), -1);
    EXPECT_FALSE(LevelAndPath(8, -1, level, path));
    // Numbers start at 0, so the total count is the first number past the deepest level.
    EXPECT_FALSE(LevelAndPath(8, BlocksPerTimePoint(8, MaxLevel(8)), level, path));
    EXPECT_EQ(ChildBlock(8, 0, 8), -1);
    EXPECT_EQ(ChildBlock(8, 0, -1), -1);
    EXPECT_EQ(ChildBlock(8, FirstBlockOfLevel(8, MaxLevel(8)), 0), -1);
    EXPECT_EQ(BlockCoordinates(4, 2, 16), glm::ivec3(-1));
    // With K = 4 there is a single block layer, so z = 1 is already outside.
    EXPECT_EQ(PathOfBlockCoordinates(4, 2, {0, 0, 1}), -1);
    EXPECT_EQ(PathOfBlockCoordinates(8, 2, {4, 0, 0}), -1);
    EXPECT_EQ(PathOfBlockCoordinates(8, 2, {0, -1, 0}), -1);
    EXPECT_EQ(PathAtPosition(8, {0, 64, 64}, 1, {1, 1, 1}), -1);
    // A negative position stays on the lower half of its axis.
    EXPECT_EQ(PathAtPosition(8, {64, 64, 64}, 1, {-5, 70, 0}), 2);
}
}

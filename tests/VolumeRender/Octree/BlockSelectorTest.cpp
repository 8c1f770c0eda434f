// The block selector's cell geometry and node ids, without a project to point into.

#include <gtest/gtest.h>

#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"

// Checks how the selector maps between points, cells and boxes through its static functions, then
// how a selector without an opened project keeps its selection. The later tests build it from a
// project description and two null pointers, change levels and compare the node ids, bit counts
// and flags it hands out.
TEST(BlockSelector, CellsOfALevelDivideTheTreeBox)
{
    EXPECT_EQ(BlockSelector::CellCounts(8, 0), glm::ivec3(1));
    EXPECT_EQ(BlockSelector::CellCounts(8, 3), glm::ivec3(8));
    EXPECT_EQ(BlockSelector::CellCounts(4, 3), glm::ivec3(8, 8, 1));

    // The volume takes the lower 3/4 of the tree box in x (padding above it).
    const OctreeBox tree{glm::vec3(-1.0f), glm::vec3(1.0f)};
    const OctreeBox volume{glm::vec3(-1.0f), glm::vec3(0.5f, 1.0f, 1.0f)};
    struct Case
    {
        const char* name;
        glm::vec3 point;
        glm::ivec3 cells;
        std::optional<glm::ivec3> cell;
    };
    // A cell index is the point's share of the tree box times the cell count, rounded down: (0.1,
    // -0.6, 0.9) gives 2.2, 0.8, 3.8 and so (2, 0, 3). The upper face at y = 1 would give 4 and is
    // held at 3. The volume decides whether there is a cell, so x = 0.6 has none although the tree
    // reaches 1.
    const Case cases[] = {
        {"lowest corner", glm::vec3(-1.0f), glm::ivec3(4), glm::ivec3(0)},
        {"inside", {0.1f, -0.6f, 0.9f}, glm::ivec3(4), glm::ivec3(2, 0, 3)},
        {"on the volume's upper face", {0.5f, 1.0f, 1.0f}, glm::ivec3(4), glm::ivec3(3, 3, 3)},
        {"in the padding", {0.6f, 0.0f, 0.0f}, glm::ivec3(4), std::nullopt},
        {"below", {0.0f, -1.01f, 0.0f}, glm::ivec3(4), std::nullopt},
        {"a tree of arity 4 has one cell in z", {0.0f, 0.2f, 0.99f}, glm::ivec3(8, 8, 1), glm::ivec3(4, 4, 0)},
        {"arity 4, lowest z", {0.0f, 0.2f, -0.99f}, glm::ivec3(8, 8, 1), glm::ivec3(4, 4, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BlockSelector::CellAt(c.point, volume, tree, c.cells), c.cell);
    }
    const OctreeBox box = BlockSelector::CellBox(glm::ivec3(2, 0, 3), tree, glm::ivec3(4));
    // Exact comparison works because cells half a unit wide have corners that floats hold exactly.
    EXPECT_EQ(box.min, glm::vec3(0.0f, -1.0f, 0.5f));
    EXPECT_EQ(box.max, glm::vec3(0.5f, -0.5f, 1.0f));
}

TEST(BlockSelector, SelectingAllHandsOutEveryNodeOfTheLevel)
{
    struct Case
    {
        int treeK, height, level;
        // The first id equals the number of nodes on the coarser levels, 1 + 4 = 5 for level 2 of
        // a quadtree; the count is treeK to the power of the level, 4 * 4 = 16.
        uint64_t first, count;
    };
    // Level 0 is the root alone; level 1 of an octree is nodes 1 to 8; level 2 of a quadtree nodes 5 to 20.
    for (const Case& c : {Case{8, 2, 0, 0, 1}, Case{8, 2, 1, 1, 8}, Case{4, 3, 2, 5, 16}, Case{8, 2, 2, 9, 64}})
    {
        ProjectIO::Project project;
        OctreeTest::MakeDelayed(project, c.treeK, c.height, 1, glm::ivec3(16), 0);
        BlockSelector selector(nullptr, nullptr, project);
        selector.SetResolutionLevel(c.level);
        selector.SelectAll();
        EXPECT_TRUE(selector.GetHasSelection());
        std::vector<uint64_t> expected;
        for (uint64_t i = 0; i < c.count; ++i)
            expected.push_back(c.first + i);
        // Compared as vectors, so the ids must come in ascending order without duplicates.
        EXPECT_EQ(selector.GetSelectedNodeIDs(), expected) << c.treeK << " " << c.level;
        // Carried to another level and back, everything stays selected.
        selector.SetResolutionLevel(c.level == 0 ? c.height : 0);
        // From level 0 the trip goes to the deepest level, from the others to the root, so
        // carrying is tried both downwards and upwards.
        selector.SetResolutionLevel(c.level);
        EXPECT_EQ(selector.GetSelectedNodeIDs(), expected);
        selector.UnselectAll();
        EXPECT_TRUE(selector.GetSelectedNodeIDs().empty());
        EXPECT_FALSE(selector.GetHasSelection());
    }
}

TEST(BlockSelector, LevelsAreClampedToThePyramid)
{
    ProjectIO::Project project;
    OctreeTest::MakeDelayed(project, 8, 3, 1, glm::ivec3(16), 0);
    BlockSelector selector(nullptr, nullptr, project);
    for (const auto& [requested, level] : {std::pair{-5, 0}, std::pair{2, 2}, std::pair{99, 3}, std::pair{1, 1}})
    {
        selector.SetResolutionLevel(requested);
        EXPECT_EQ(selector.GetResolutionLevel(), level);
        // The bit count must follow the clamped level, not the requested one: 99 has to give the
        // bits of level 3.
        EXPECT_EQ(int64_t(selector.GetBitCount()), BlockSelector::BitCount(8, level));
    }
    selector.SetFlags({false, true});
    EXPECT_EQ(selector.GetFlags(), std::make_pair(uint8_t(0), uint8_t(1)));
    // Without a project there is nothing to point into or to draw.
    selector.HandlePointer(glm::vec3(0.0f), BlockSelector::k_select);
    EXPECT_FALSE(selector.GetHasSelection());
    // Nothing to compare; the call just has to return.
    selector.Update(0.016f);
}

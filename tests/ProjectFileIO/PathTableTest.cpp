// The path table of the foreign back-ends: worked examples and the edge cases of the recursion.

#include <map>

#include <gtest/gtest.h>

#include "ProjectFileIO/PathTable.h"

using Table = std::map<int, glm::ivec4>;

TEST(PathTableTest, OctreeOfHeightOne)
{
    Table table;
    FillTable(8, table, 0, 0, glm::ivec3(0), 9);
    // The child index i = path - 1 supplies the offsets bit by bit, x from bit 0, y from bit 1 and
    // z from bit 2: path 6 has i = 5, binary 101, hence (1, 0, 1). The fourth component is the
    // level.
    const Table expected = {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 1}}, {2, {1, 0, 0, 1}}, {3, {0, 1, 0, 1}},
                            {4, {1, 1, 0, 1}}, {5, {0, 0, 1, 1}}, {6, {1, 0, 1, 1}}, {7, {0, 1, 1, 1}},
                            {8, {1, 1, 1, 1}}};
    EXPECT_EQ(table, expected);
}

TEST(PathTableTest, QuadtreeOfHeightTwoSplitsXAndYOnly)
{
    Table table;
    FillTable(4, table, 0, 0, glm::ivec3(0), 21);
    ASSERT_EQ(table.size(), 21u);
    // Child i of path p sits at 4p + 1 + i, at twice the parent's position plus its offset: path
    // 12 is child 3 of path 2, so (1, 0) becomes (2 + 1, 0 + 1).
    const std::pair<int, glm::ivec4> samples[] = {
        {4, {1, 1, 0, 1}}, {5, {0, 0, 0, 2}}, {8, {1, 1, 0, 2}}, {9, {2, 0, 0, 2}}, {12, {3, 1, 0, 2}},
        {20, {3, 3, 0, 2}}};
    for (const auto& [path, entry] : samples)
        EXPECT_EQ(table.at(path), entry) << path;
    for (const auto& [path, entry] : table)
        EXPECT_EQ(entry.z, 0) << path;
}

TEST(PathTableTest, OctreeOfHeightFiveHasEveryNode)
{
    Table table;
    // 37449 = 1 + 8 + 64 + 512 + 4096 + 32768, the full levels 0 to 5; positions on level 5 run
    // from 0 to 31 per axis.
    FillTable(8, table, 0, 0, glm::ivec3(0), 37449);
    ASSERT_EQ(table.size(), 37449u);
    EXPECT_EQ(table.at(37448), glm::ivec4(31, 31, 31, 5));
}

TEST(PathTableTest, EdgeCases)
{
    Table table{{100, {7, 7, 7, 7}}};
    FillTable(8, table, 0, 0, glm::ivec3(0), 1);
    EXPECT_EQ(table, (Table{{0, {0, 0, 0, 0}}, {100, {7, 7, 7, 7}}})) << "one node: only the start";

    Table once;
    FillTable(8, once, 0, 0, glm::ivec3(0), 73);
    Table twice = once;
    twice[500] = glm::ivec4(1);
    FillTable(8, twice, 0, 0, glm::ivec3(0), 73);
    twice.erase(500);
    EXPECT_EQ(twice, once) << "refilling writes the same values and leaves other entries";

    Table subtree;
    // Path 2's children are 17 to 24. Their own children would start at 8 * 17 + 1 = 137, past the
    // limit of 73, so nine entries remain.
    FillTable(8, subtree, 2, 1, glm::ivec3(1, 0, 0), 73);
    EXPECT_EQ(subtree.at(2), glm::ivec4(1, 0, 0, 1));
    EXPECT_EQ(subtree.at(17), glm::ivec4(2, 0, 0, 2)) << "first child of path 2";
    EXPECT_EQ(subtree.at(24), glm::ivec4(3, 1, 1, 2));
    EXPECT_EQ(subtree.size(), 9u);

    Table wide;
    FillTable(9, wide, 0, 0, glm::ivec3(3), 10);
    // The start's 3 doubles to 6, and an index above 7 adds -1000 on each axis.
    EXPECT_EQ(wide.at(9), glm::ivec4(6 - 1000, 6 - 1000, 6 - 1000, 1)) << "child index 8";

    Table unary;
    // With one child per node the paths would form a chain 0, 1, 2 and on to the limit; only the
    // start is expected.
    FillTable(1, unary, 0, 0, glm::ivec3(0), 1000000);
    EXPECT_EQ(unary.size(), 1u);
}

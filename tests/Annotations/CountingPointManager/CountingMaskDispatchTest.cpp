// The work groups of the mask raster from counting points: one invocation per point in rows of 512 points and
// layers of 512 rows, four invocations per group and axis.

#include <gtest/gtest.h>

#include "Annotations/CountingPointManager/CountingPointManager.h"

TEST(CountingMaskDispatch, WorkGroupsCoverEveryPointInRowsAndLayers)
{
    const struct
    {
        size_t points;
        glm::uvec3 groups;
    } cases[] = {
        {0, {0, 1, 1}},           // no point: no group along x
        {1, {1, 1, 1}},
        {300, {75, 1, 1}},
        {512, {128, 1, 1}},
        {513, {128, 1, 1}},       // two rows: 512 by 2
        {1000, {128, 1, 1}},
        {2049, {128, 2, 1}},      // five rows
        {300000, {128, 128, 1}},  // 512 by 512 by 2
        {size_t(512) * 512 * 512 + 1, {128, 128, 128}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountingPointManager::MaskRasterWorkGroups(c.points), c.groups) << c.points << " points";
}

// The stored axis columns of a scatter plot: an all-zero record keeps the plot's own, and indices that name
// no column (a damaged or hostile shared project) fall back instead of being used.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Tables/MultivariateData/Visualization.h"

namespace
{
MVD::DataTable ScatterAxisTable(int columns)
{
    std::vector<MVD::ColumnPtr> list;
    for (int i = 0; i < columns; ++i)
        list.push_back(std::make_shared<MVD::FloatColumn>("c" + std::to_string(i)));
    return MVD::DataTable("t", list);
}

TEST(ScatterAxisIndexTest, StoredIndicesAreTakenOnlyWhenTheyNameAColumn)
{
    struct Case
    {
        glm::ivec4 stored;
        int columns;
        glm::ivec4 expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 3, {0, 1, 2, -1}},     // nothing stored that way: the initial index stays
        {{5, 1, 0, 2}, 3, {0, 1, 0, 2}},      // 5 is past the columns: x shows column 0
        {{-5, -1, 2, 3}, 3, {0, -1, 2, -1}},  // -1 means none; -5 is no index; no column 3 to fall back on
        {{2, 2, 2, 9}, 5, {2, 2, 2, 3}},
    };
    for (const Case& c : cases)
    {
        MeasuringTest::ScratchStore store;
        ASSERT_TRUE(store.db.SetValueInExperiment("mvdAxisIndex", c.stored));
        MVD::Visualization plot(nullptr, nullptr, ScatterAxisTable(c.columns));
        plot.LoadAxisIndex(store.db);
        EXPECT_EQ(plot.GetAxisIndex(), c.expected) << c.stored.x << "," << c.stored.y << "," << c.stored.z << ","
                                                    << c.stored.w << " over " << c.columns << " columns";
    }
}
} // namespace

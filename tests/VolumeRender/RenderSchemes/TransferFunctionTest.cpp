// The transfer function's table: the walk over sorted anchors, edits, the lock and anchors from peers.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "VolumeRender/RenderSchemes/TransferFunction.h"

namespace
{
// Widens the four bytes of a one-texel row to integers, so that comparisons and failure messages
// show numbers. The raster is kept in a local because the pointer into it is used for all four
// reads.
glm::ivec4 Row(const TransferFunction& function, int row)
{
    const Raster table = function.GetTable();
    const uint8_t* texel = table.GetScanLinePtr(row, 0);
    return glm::ivec4(texel[0], texel[1], texel[2], texel[3]);
}

const glm::vec3 k_black(0.0f), k_white(1.0f), k_red(1.0f, 0.0f, 0.0f);
} // namespace

TEST(TransferFunctionTest, TableShapeAndDefaults)
{
    TransferFunction blank;
    // One texel wide and 255 rows high, so valid rows run from 0 to 254.
    EXPECT_EQ(blank.GetTable().GetSize(), glm::ivec3(1, 255, 1));
    EXPECT_EQ(blank.GetTable().GetDataType(), Raster::RGBA8);
    // Zero until the first rebuild; no anchors then give white and opaque everywhere.
    EXPECT_EQ(Row(blank, 100), glm::ivec4(0));
    blank.Rebuild();
    for (int row : {0, 127, 254})
        EXPECT_EQ(Row(blank, row), glm::ivec4(255));
}

TEST(TransferFunctionTest, BlackToWhiteRampRunsFromRow254Upwards)
{
    // Row r is sampled at position (254 - r) / 255. Row 254 gives 0, row 127 gives 127/255 and so
    // byte 127, and row 0 gives 254/255 and so byte 254. Position 1 is never sampled, so a full
    // ramp ends at 254 and not at 255.
    TransferFunction ramp({{0.0f, k_black}, {1.0f, k_white}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    EXPECT_EQ(glm::ivec3(Row(ramp, 254)), glm::ivec3(0));
    EXPECT_EQ(glm::ivec3(Row(ramp, 127)), glm::ivec3(127));
    EXPECT_EQ(glm::ivec3(Row(ramp, 0)), glm::ivec3(254));
    EXPECT_EQ(Row(ramp, 254).a, 0);
    EXPECT_EQ(Row(ramp, 0).a, 254);
}

TEST(TransferFunctionTest, AnchorsAreSortedForTheWalkOnly)
{
    TransferFunction function({{0.5f, k_red}}, {{1.0f, 1.0f}, {0.0f, 0.0f}});
    // One colour anchor: its colour everywhere. Opacities given out of order still ramp upwards.
    EXPECT_EQ(Row(function, 0), glm::ivec4(255, 0, 0, 254));
    EXPECT_EQ(Row(function, 254), glm::ivec4(255, 0, 0, 0));
    // The list handed back keeps the order it was given in, with the anchor at 1.0 still first;
    // sorting must not reach it, or indices held by callers would point at other anchors.
    ASSERT_EQ(function.GetOpacityAnchors().size(), 2u);
    EXPECT_EQ(function.GetOpacityAnchors()[0].first, 1.0f);

    TransferFunction added({{0.0f, k_black}}, {});
    // Without a position the new anchor lands at 1.0, which turns the constant black into a ramp
    // to red.
    added.AddColorAnchor(k_red);
    EXPECT_EQ(added.GetColorAnchors().back(), ColorAnchor(1.0f, k_red));
    EXPECT_EQ(glm::ivec3(Row(added, 0)), glm::ivec3(254, 0, 0));
    // The arguments are value, then position, while the stored pair is position, then value.
    added.AddOpacityAnchor(0.25f, 0.75f);
    EXPECT_EQ(added.GetOpacityAnchors().back(), OpacityAnchor(0.75f, 0.25f));
}

TEST(TransferFunctionTest, TwoAnchorsAtOnePositionMakeAStep)
{
    // The two anchors at 0.5 must keep their given order when sorted, or the step would turn into
    // two ramps.
    TransferFunction step({{0.0f, k_black}, {0.5f, k_black}, {0.5f, k_white}, {1.0f, k_white}}, {});
    for (int i = 0; i < 255; ++i)
    {
        const glm::ivec4 texel = Row(step, 254 - i);
        SCOPED_TRACE(i);
        // Position 0.5 itself still belongs to the lower side: i = 127 gives 0.498 and black, i =
        // 128 gives 0.502 and white.
        EXPECT_EQ(texel.r, i / 255.0f <= 0.5f ? 0 : 255);
        EXPECT_EQ(texel.a, 255);
    }
}

TEST(TransferFunctionTest, EditsIgnoreBadIndicesAndTheLockStopsSetAnchors)
{
    TransferFunction function({{0.0f, k_black}, {1.0f, k_white}}, {});
    const Raster before = function.GetTable();
    // A copy of the bytes, so the reference cannot change along with the table.
    const std::vector<uint8_t> bytes(before.m_data.get(), before.m_data.get() + before.GetDataSize());
    // Below the range, just past the two colour anchors, and far outside. The opacity list is
    // empty, so there even the first index would be out of range.
    for (int index : {-1, 2, 100})
    {
        function.RemoveColorAnchor(index);
        function.SetColorAnchorColor(index, k_red);
        function.SetColorAnchorPosition(index, 0.5f);
        function.RemoveOpacityAnchor(index);
        function.SetOpacityAnchorValue(index, 0.5f);
        function.SetOpacityAnchorPosition(index, 0.5f);
    }
    EXPECT_EQ(function.GetColorAnchors().size(), 2u);
    const Raster after = function.GetTable();
    EXPECT_EQ(std::vector<uint8_t>(after.m_data.get(), after.m_data.get() + after.GetDataSize()), bytes);

    function.SetColorAnchorColor(1, k_red);
    EXPECT_EQ(glm::ivec3(Row(function, 0)), glm::ivec3(254, 0, 0));

    function.SetLocked(true);
    function.SetAnchors({}, {{0.0f, 0.0f}});
    EXPECT_EQ(function.GetColorAnchors().size(), 2u);
    EXPECT_EQ(glm::ivec3(Row(function, 0)), glm::ivec3(254, 0, 0));
    function.SetLocked(false);
    // Once unlocked, empty lists are accepted and replace the anchors, which brings back opaque
    // white.
    function.SetAnchors({}, {});
    EXPECT_EQ(Row(function, 0), glm::ivec4(255));
}

TEST(TransferFunctionTest, CopiesKeepTheirOwnTables)
{
    TransferFunction original({{0.0f, k_black}, {1.0f, k_white}}, {});
    TransferFunction copy = original;
    // Taken before the edit, so that the last check can tell whether an edit of the copy reaches a
    // raster already handed out.
    const Raster handedOut = original.GetTable();
    copy.SetColorAnchorColor(1, k_red);
    EXPECT_EQ(glm::ivec3(Row(original, 0)), glm::ivec3(254));
    EXPECT_EQ(glm::ivec3(Row(copy, 0)), glm::ivec3(254, 0, 0));
    // Green tells the two apart: 254 on the white ramp, 0 on the red one.
    EXPECT_EQ(handedOut.GetScanLinePtr(0, 0)[1], 254);
}

TEST(TransferFunctionTest, SharedAnchorsAreClampedFilteredAndLimited)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first anchor is clamped to position 0 and colour (1, 0, 0.5). The second has no usable
    // position and the third no finite colour, so both are dropped.
    std::vector<ColorAnchor> colors = {{-1.0f, glm::vec3(2.0f, -1.0f, 0.5f)}, {nan, k_white}, {0.5f, glm::vec3(inf)}};
    std::vector<OpacityAnchor> opacities(300, {2.0f, -3.0f});
    // The infinite entry is dropped first; the 300 left are then cut to 256, each clamped from (2,
    // -3) to (1, 0).
    opacities.insert(opacities.begin(), {inf, 0.5f});
    TransferFunction function;
    function.SetSharedAnchors(colors, opacities);
    ASSERT_EQ(function.GetColorAnchors().size(), 1u);
    EXPECT_EQ(function.GetColorAnchors()[0], ColorAnchor(0.0f, glm::vec3(1.0f, 0.0f, 0.5f)));
    ASSERT_EQ(function.GetOpacityAnchors().size(), 256u);
    EXPECT_EQ(function.GetOpacityAnchors()[0], OpacityAnchor(1.0f, 0.0f));

    // Locally edited anchors that are not numbers never overflow the table's bytes.
    function.SetColorAnchorPosition(0, nan);
    // With a single anchor its colour fills every row, and 1e30 has to saturate at 255 when it is
    // turned into a byte.
    function.SetColorAnchorColor(0, glm::vec3(1e30f));
    EXPECT_EQ(glm::ivec3(Row(function, 0)), glm::ivec3(255));
}

// The automatic window of a channel from its histogram: the bins it picks, their parameters, and the histograms
// of 8- and 16-bit rasters.

#include <gtest/gtest.h>

#include <cstring>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/AutoWindow.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"

namespace
{
AutoWindow::Histogram Bins(std::initializer_list<std::pair<int, double>> counts)
{
    AutoWindow::Histogram bins{};
    for (const auto& [bin, count] : counts)
        bins[size_t(bin)] = count;
    return bins;
}

AutoWindow::Histogram Uniform(int from, int to)
{
    AutoWindow::Histogram bins{};
    for (int b = from; b <= to; ++b)
        bins[size_t(b)] = 1.0;
    return bins;
}
} // namespace

TEST(AutoWindowTest, BinsFromTheSaturatedShares)
{
    struct Case
    {
        const char* name;
        AutoWindow::Histogram bins;
        glm::vec2 saturated;
        std::optional<glm::ivec2> expected;
    };
    const Case cases[] = {
        {"only background", Bins({{0, 500.0}}), {0.0f, 0.0f}, std::nullopt},
        {"nothing counted", Bins({}), {0.0f, 0.0f}, std::nullopt},
        // One value beside the background: the window opens just below it and ends on it.
        {"one value", Bins({{0, 1e6}, {100, 3.0}}), {0.0f, 0.0f}, glm::ivec2(99, 100)},
        {"the whole range", Uniform(1, 255), {0.0f, 0.0f}, glm::ivec2(0, 255)},
        // 1 % per bin over 1..100: the lowest tenth and the highest fifth saturate (cumulative shares must
        // exceed the given ones).
        {"saturated ends", Uniform(1, 100), {0.1f, 0.2f}, glm::ivec2(10, 80)},
        // Bin 0 counts for neither end.
        {"background ignored", [] { auto b = Uniform(1, 100); b[0] = 1e9; return b; }(), {0.1f, 0.2f},
         glm::ivec2(10, 80)},
        // A thousandth of the voxels above: one voxel in 2000 at the top does not move the upper end.
        {"outlier above", [] { auto b = Bins({{50, 1999.0}, {255, 1.0}}); return b; }(), {0.0f, 0.001f},
         glm::ivec2(49, 50)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::optional<glm::ivec2> bins = AutoWindow::WindowBins(c.bins, c.saturated);
        ASSERT_EQ(bins.has_value(), c.expected.has_value());
        if (bins)
            EXPECT_EQ(*bins, *c.expected);
        const glm::vec2 parameters = AutoWindow::WindowParameters(c.bins, c.saturated);
        if (!c.expected)
            EXPECT_EQ(parameters, glm::vec2(-4.0f));
        else
            EXPECT_EQ(parameters, glm::vec2(AutoWindow::BinParameter(float(c.expected->x)),
                                            AutoWindow::BinParameter(float(c.expected->y))));
    }
}

// A bin's parameter is what the render schemes turn back into bin/255 (logScale, unit, range -4 .. 0).
TEST(AutoWindowTest, BinParametersGiveTheBinsShareOfTheRange)
{
    EXPECT_FLOAT_EQ(AutoWindow::BinParameter(0.0f), -4.0f);
    EXPECT_NEAR(AutoWindow::BinParameter(255.0f), 0.0f, 1e-6f);
    for (int bin : {0, 1, 17, 128, 254, 255})
        EXPECT_NEAR(RenderSchemesDetail::Effective(AutoWindow::BinParameter(float(bin)), -4.0f, 0.0f, true, true),
                    float(bin) / 255.0f, 1e-5f)
            << bin;
}

TEST(AutoWindowTest, HistogramsPerChannel)
{
    // Two 16-bit channels: (0x1234, 0xFF00) and (0x0001, 0x8000): bins by the high byte.
    Raster wide = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(2, 1, 1));
    const uint16_t values[] = {0x1234, 0xFF00, 0x0001, 0x8000};
    std::memcpy(wide.GetScanLinePtr(0, 0), values, sizeof(values));
    const std::vector<AutoWindow::Histogram> channels = AutoWindow::ChannelHistograms(wide);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0][0x12], 1.0);
    EXPECT_EQ(channels[0][0x00], 1.0);
    EXPECT_EQ(channels[1][0xFF], 1.0);
    EXPECT_EQ(channels[1][0x80], 1.0);

    // 8 bits, rows padded to four bytes: the padding is not counted.
    Raster narrow = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 2, 1));
    for (int y = 0; y < 2; ++y)
        std::memset(narrow.GetScanLinePtr(y, 0), 200, 3);
    const std::vector<AutoWindow::Histogram> grey = AutoWindow::ChannelHistograms(narrow);
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_EQ(grey[0][200], 6.0);
    EXPECT_EQ(grey[0][0], 0.0);

    // Types without a 256-bin form: none.
    EXPECT_TRUE(AutoWindow::ChannelHistograms(Raster::ConstructEmpty(Raster::RF, glm::ivec3(2))).empty());
    EXPECT_TRUE(AutoWindow::ChannelHistograms(Raster()).empty());
}

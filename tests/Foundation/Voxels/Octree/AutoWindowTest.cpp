// The automatic window and threshold of one channel's histogram, and the parameters their bins become.

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Octree/AutoWindow.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"

namespace
{
// 256 bins with `count` voxels in each of the bins from..to.
std::vector<double> Flat(int from, int to, double count = 1.0)
{
    std::vector<double> bins(256, 0.0);
    for (int b = from; b <= to; ++b)
        bins[size_t(b)] = count;
    return bins;
}
} // namespace

TEST(AutoWindow, BinsAndParameters)
{
    struct Case
    {
        float value;
        int bin;
    };
    for (const Case& c : {Case{0.0f, 0}, Case{1.0f, 255}, Case{0.5f, 128}, Case{0.499f, 127}, Case{-0.2f, 0},
                          Case{7.0f, 255}, Case{100.0f / 255.0f, 100}})
        EXPECT_EQ(AutoWindow::HistogramBin(c.value), c.bin) << c.value;
    EXPECT_EQ(AutoWindow::HistogramBin(1.0f, 65536), 65535);
    EXPECT_EQ(AutoWindow::HistogramBin(1234.0f / 65535.0f, 65536), 1234);

    EXPECT_NEAR(AutoWindow::BinToParameter(0.0f), -4.0f, 1e-6f);
    EXPECT_NEAR(AutoWindow::BinToParameter(255.0f), 0.0f, 1e-7f);
    // A window parameter of range -4 .. 0 stored as a normalised exponent gives the shaders bin / 255 back.
    for (int bin : {0, 1, 64, 200, 255})
        EXPECT_NEAR(RenderSchemesDetail::Effective(AutoWindow::BinToParameter(float(bin)), -4.0f, 0.0f, true, true),
                    bin / 255.0f, 1e-6f)
            << bin;
}

TEST(AutoWindow, WindowFromTheShareOfVoxelsLeftOutAtEachEnd)
{
    std::vector<double> withBackground = Flat(11, 20);
    withBackground[0] = 1000.0;
    struct Case
    {
        const char* name;
        std::vector<double> bins;
        glm::vec2 saturated;
        std::optional<glm::ivec2> window;
    };
    const Case cases[] = {
        {"nothing", Flat(0, -1), {0.0f, 0.0f}, std::nullopt},
        {"background only", Flat(0, 0, 5.0), {0.0f, 0.0f}, std::nullopt},
        {"first and last bin with data, the low end one below", Flat(10, 20), {0.0f, 0.0f}, glm::ivec2(9, 20)},
        // Ten equal bins: 15 % below passes two bins (the low end is the second minus 1), 25 % above three.
        {"saturated ends", Flat(11, 20), {0.15f, 0.25f}, glm::ivec2(11, 18)},
        {"the background does not count", withBackground, {0.15f, 0.25f}, glm::ivec2(11, 18)},
        {"any unit", Flat(11, 20, 0.003), {0.15f, 0.25f}, glm::ivec2(11, 18)},
        {"data up to the top bin", Flat(250, 255), {0.0f, 0.0f}, glm::ivec2(249, 255)},
        {"nothing left above the low end", Flat(100, 100), {0.0f, 0.5f}, glm::ivec2(99, 100)},
        {"more saturated than there is", Flat(10, 20), {1.5f, 0.0f}, glm::ivec2(254, 255)},
        {"the whole range", Flat(1, 255), {0.0f, 0.0f}, glm::ivec2(0, 255)},
        // One voxel in 2000 at the top does not move the upper end when a thousandth may saturate.
        {"an outlier above", [] { auto b = Flat(50, 50, 1999.0); b[255] = 1.0; return b; }(), {0.0f, 0.001f},
         glm::ivec2(49, 50)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto window = AutoWindow::AutoWindowFromHistogram(c.bins, c.saturated);
        ASSERT_EQ(window.has_value(), c.window.has_value());
        if (window)
            EXPECT_EQ(*window, *c.window);
        // The parameters the first picture takes are the same window's.
        const glm::vec2 parameters = AutoWindow::WindowParameters(c.bins, c.saturated);
        if (!c.window)
            EXPECT_EQ(parameters, glm::vec2(AutoWindow::k_noData));
        else
            EXPECT_EQ(parameters, glm::vec2(AutoWindow::BinToParameter(float(c.window->x)),
                                            AutoWindow::BinToParameter(float(c.window->y))));
    }
    // Fewer bins than a channel holds are read as they are.
    EXPECT_EQ(AutoWindow::AutoWindowFromHistogram(std::vector<double>{0, 0, 3, 1}, {0.0f, 0.0f}),
              std::optional<glm::ivec2>(glm::ivec2(1, 3)));
}

TEST(AutoWindow, ThresholdSeparatesTheTwoClassesBest)
{
    // Two narrow modes: every split between them separates them equally well; the first one is taken.
    std::vector<double> twoModes(256, 0.0);
    twoModes[50] = 100;
    twoModes[200] = 100;
    EXPECT_EQ(AutoWindow::AutoThresholdFromHistogram(twoModes), 51);

    // Two broad modes of different sizes around 60 and 180: the split falls between them.
    std::vector<double> broad(256, 0.0);
    for (int b = 1; b < 256; ++b)
        broad[size_t(b)] = 300.0 * std::exp(-0.5 * std::pow((b - 60) / 12.0, 2)) +
                           100.0 * std::exp(-0.5 * std::pow((b - 180) / 12.0, 2));
    const auto split = AutoWindow::AutoThresholdFromHistogram(broad);
    ASSERT_TRUE(split);
    EXPECT_GT(*split, 95);
    EXPECT_LT(*split, 140);

    // The background bin plays no part; nothing outside it gives no threshold; one bin gives the lowest.
    std::vector<double> background = twoModes;
    background[0] = 1e6;
    EXPECT_EQ(AutoWindow::AutoThresholdFromHistogram(background), 51);
    EXPECT_EQ(AutoWindow::AutoThresholdFromHistogram(Flat(0, 0, 9.0)), std::nullopt);
    EXPECT_EQ(AutoWindow::AutoThresholdFromHistogram(Flat(77, 77)), 1);
}

// The CPU histograms of a raster bin each value as the analysis pass does.
TEST(AutoWindow, HistogramsPerChannelOfARaster)
{
    // Two 16-bit channels: (0x1234, 0xFF00) and (0x0001, 0x8000).
    Raster wide = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(2, 1, 1));
    const uint16_t values[] = {0x1234, 0xFF00, 0x0001, 0x8000};
    std::memcpy(wide.GetScanLinePtr(0, 0), values, sizeof(values));
    const std::vector<AutoWindow::Histogram> channels = AutoWindow::ChannelHistograms(wide);
    ASSERT_EQ(channels.size(), 2u);
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < 2; ++x)
        {
            const uint16_t value = values[2 * x + c];
            EXPECT_EQ(channels[size_t(c)][size_t(AutoWindow::HistogramBin(value / 65535.0f))], 1.0) << value;
        }
    EXPECT_EQ(channels[1][254], 1.0); // 0xFF00 lies nearer 254/255 of the range than the top
    EXPECT_EQ(channels[1][128], 1.0);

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

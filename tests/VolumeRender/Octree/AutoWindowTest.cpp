// The automatic window and threshold of one channel's histogram, and the parameters their bins become.

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "VolumeRender/Octree/AutoWindow.h"
#include "Volumes/Raster.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"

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
        {
            EXPECT_EQ(*window, *c.window);
        }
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

namespace
{
// A one-row raster of `type` holding `values` (one component each), as the type stores them.
Raster Row(Raster::DataType type, const std::vector<double>& values)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(int(values.size()), 1, 1));
    uint8_t* row = raster.GetScanLinePtr(0, 0);
    for (size_t i = 0; i < values.size(); ++i)
    {
        switch (type)
        {
        case Raster::R8: row[i] = uint8_t(values[i]); break;
        case Raster::R16:
        {
            const uint16_t v = uint16_t(values[i]);
            std::memcpy(row + 2 * i, &v, 2);
            break;
        }
        case Raster::RF:
        {
            const float v = float(values[i]);
            std::memcpy(row + 4 * i, &v, 4);
            break;
        }
        default: ADD_FAILURE() << "type " << int(type);
        }
    }
    return raster;
}

// `count` copies of `value`.
std::vector<double> Many(double value, int count)
{
    return std::vector<double>(size_t(count), value);
}

std::vector<double> Join(std::initializer_list<std::vector<double>> parts)
{
    std::vector<double> all;
    for (const std::vector<double>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
} // namespace

// The first picture's window keeps a zero background and a dim structure in, leaves hot and saturated pixels
// out, and gives a volume of one value the range up to it.
TEST(AutoWindow, FirstPictureWindowFromRobustQuantiles)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case
    {
        const char* name;
        Raster::DataType type;
        std::vector<double> values;
        std::optional<glm::vec2> window; // normalised
    };
    const Case cases[] = {
        // Zeros around a dim and a bright structure: both in the window.
        {"dim beside bright", Raster::R8, Join({Many(0, 8000), Many(100, 1000), Many(250, 1000)}),
         glm::vec2(0.0f, 250.0f / 255.0f)},
        // 0.5 % of the voxels saturated: the structure at 3000 sets the top.
        {"saturated", Raster::R16, Join({Many(0, 8000), Many(3000, 1950), Many(65535, 50)}),
         glm::vec2(0.0f, 3000.0f / 65535.0f)},
        // A few hot pixels below the top of the range: the 99.5 % quantile leaves them out.
        {"hot", Raster::R16, Join({Many(0, 5000), Many(1000, 5000), Many(40000, 20)}),
         glm::vec2(0.0f, 1000.0f / 65535.0f)},
        // A background offset: the low end.
        {"offset", Raster::R8, Join({Many(60, 9000), Many(250, 1000)}), glm::vec2(60.0f / 255.0f, 250.0f / 255.0f)},
        {"one value", Raster::R8, Many(200, 64), glm::vec2(0.0f, 200.0f / 255.0f)},
        {"only saturated", Raster::R8, Join({Many(0, 100), Many(255, 10)}), glm::vec2(0.0f, 1.0f)},
        {"zeros", Raster::R8, Many(0, 64), std::nullopt},
        // Float values under their map (0 .. 500 here), NaN and infinities left out.
        {"float", Raster::RF, Join({Many(0, 9000), Many(500, 990), Many(nan, 5), Many(inf, 5)}), glm::vec2(0.0f, 1.0f)},
        {"all NaN", Raster::RF, Many(nan, 8), std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Raster raster = Row(c.type, c.values);
        const AutoWindow::ValueMap map = AutoWindow::FloatValueMap(raster).value_or(AutoWindow::ValueMap{});
        const std::vector<std::optional<glm::vec2>> windows = AutoWindow::FirstPictureWindows(raster, map);
        ASSERT_EQ(windows.size(), 1u);
        ASSERT_EQ(windows[0].has_value(), c.window.has_value());
        if (c.window)
        {
            EXPECT_NEAR(windows[0]->x, c.window->x, 1e-6f);
            EXPECT_NEAR(windows[0]->y, c.window->y, 1e-6f);
        }
    }
    EXPECT_TRUE(AutoWindow::FirstPictureWindows(Raster()).empty());
}

// Beside the window, the first picture takes the level of a channel's typical structure (the median voxel above
// the floor, in the window) and the share of the voxels above the floor: a dim structure beside a bright one of
// the same size is typical at its own level, one structure at the window's top.
TEST(AutoWindow, FirstPictureLevelsGiveTheTypicalStructure)
{
    struct Case
    {
        const char* name;
        std::vector<double> values;
        float typicalLevel;
        float structureShare;
    };
    const Case cases[] = {
        // Floor 100, balls of 300 and 3000 of equal size: the window 100 .. 3000, the dim one at 200 / 2900.
        {"dim beside bright", Join({Many(100, 8000), Many(300, 1000), Many(3000, 1000)}), 200.0f / 2900.0f, 0.2f},
        {"one structure", Join({Many(0, 9000), Many(1000, 1000)}), 1.0f, 0.1f},
        {"mostly dim", Join({Many(0, 7000), Many(500, 2000), Many(4000, 1000)}), 500.0f / 4000.0f, 0.3f},
        {"one value", Many(200, 64), 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::optional<AutoWindow::FirstPictureChannel>> levels =
            AutoWindow::FirstPictureLevels(Row(Raster::R16, c.values));
        ASSERT_EQ(levels.size(), 1u);
        ASSERT_TRUE(levels[0]);
        EXPECT_NEAR(levels[0]->typicalLevel, c.typicalLevel, 1e-4f);
        EXPECT_NEAR(levels[0]->structureShare, c.structureShare, 1e-6f);
    }
}

// Each channel of an interleaved raster of several rows and planes (rows padded to four bytes) gets the levels its
// own values give alone, as one row of one channel: the values are counted per channel, the padding not at all.
TEST(AutoWindow, FirstPictureLevelsOfEachChannelOfAVolume)
{
    struct Case
    {
        const char* name;
        Raster::DataType type;
        Raster::DataType single;
        int channels;
        int bytes;
    };
    const Case cases[] = {
        {"RGB 8-bit", Raster::RGB8, Raster::R8, 3, 1},
        {"two 16-bit", Raster::RG16, Raster::R16, 2, 2},
    };
    const glm::ivec3 size(7, 5, 3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Raster volume = Raster::ConstructEmpty(c.type, size);
        std::vector<std::vector<double>> values(size_t(c.channels));
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint8_t* row = volume.GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x)
                    for (int k = 0; k < c.channels; ++k)
                    {
                        // Channel 0 a floor with a bright ball, 1 a ramp, 2 zeros but one voxel.
                        const int i = (z * size.y + y) * size.x + x;
                        int v = k == 0 ? (x > 3 && y > 2 ? 240 : 12) : k == 1 ? (i * 3) % 250 : (i == 40 ? 99 : 0);
                        if (c.bytes == 2)
                            v *= 251;
                        values[size_t(k)].push_back(double(v));
                        const size_t at = size_t(x * c.channels + k) * size_t(c.bytes);
                        row[at] = uint8_t(v & 0xFF);
                        if (c.bytes == 2)
                            row[at + 1] = uint8_t(v >> 8);
                    }
                // What lies past the row's voxels is not counted.
                for (uint64_t b = uint64_t(size.x * c.channels * c.bytes); b < volume.GetScanLineSizeAligned(); ++b)
                    row[b] = 0xEE;
            }
        const auto levels = AutoWindow::FirstPictureLevels(volume);
        ASSERT_EQ(levels.size(), size_t(c.channels));
        for (int k = 0; k < c.channels; ++k)
        {
            SCOPED_TRACE(k);
            const auto alone = AutoWindow::FirstPictureLevels(Row(c.single, values[size_t(k)]));
            ASSERT_EQ(alone.size(), 1u);
            ASSERT_EQ(levels[size_t(k)].has_value(), alone[0].has_value());
            ASSERT_TRUE(alone[0]);
            EXPECT_EQ(levels[size_t(k)]->window, alone[0]->window);
            EXPECT_EQ(levels[size_t(k)]->typicalLevel, alone[0]->typicalLevel);
            EXPECT_EQ(levels[size_t(k)]->structureShare, alone[0]->structureShare);
        }
    }
}

// Float voxels are normalised by their finite range on the way to the GPU, NaN and infinities become 0; other
// types have no map and pass unchanged.
TEST(AutoWindow, FloatValuesMapOntoTheirFiniteRange)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    const Raster values = Row(Raster::RF, {-100.0, nan, 400.0, inf, 150.0, -inf});
    const std::optional<AutoWindow::ValueMap> map = AutoWindow::FloatValueMap(values);
    ASSERT_TRUE(map);
    EXPECT_FLOAT_EQ(map->offset, -100.0f);
    EXPECT_FLOAT_EQ(map->scale, 1.0f / 500.0f);
    const Raster mapped = AutoWindow::MapFloatValues(values, *map);
    ASSERT_EQ(mapped.GetDataType(), Raster::RF);
    float out[6];
    std::memcpy(out, mapped.GetScanLinePtr(0, 0), sizeof(out));
    const float expected[6] = {0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    // The source is left as it was.
    float first;
    std::memcpy(&first, values.GetScanLinePtr(0, 0), 4);
    EXPECT_FLOAT_EQ(first, -100.0f);

    // Half floats: the same map, stored as halves.
    Raster half = Raster::ConstructEmpty(Raster::RHF, glm::ivec3(3, 1, 1));
    const uint16_t halves[3] = {0x0000, 0x5640 /* 100 */, 0x7e00 /* NaN */};
    std::memcpy(half.GetScanLinePtr(0, 0), halves, sizeof(halves));
    const std::optional<AutoWindow::ValueMap> halfMap = AutoWindow::FloatValueMap(half);
    ASSERT_TRUE(halfMap);
    EXPECT_FLOAT_EQ(halfMap->scale, 0.01f);
    uint16_t mappedHalves[3];
    std::memcpy(mappedHalves, AutoWindow::MapFloatValues(half, *halfMap).GetScanLinePtr(0, 0), sizeof(mappedHalves));
    EXPECT_EQ(mappedHalves[0], 0x0000);
    EXPECT_EQ(mappedHalves[1], 0x3c00); // 1.0
    EXPECT_EQ(mappedHalves[2], 0x0000);

    // One value: 0 .. that value; a constant below zero sits at 0.
    EXPECT_FLOAT_EQ(AutoWindow::FloatValueMap(Row(Raster::RF, Many(8.0, 4)))->scale, 0.125f);
    EXPECT_FLOAT_EQ(AutoWindow::FloatValueMap(Row(Raster::RF, Many(-3.0, 4)))->offset, -4.0f);
    // No finite value, or not float: no map; the raster passes unchanged.
    EXPECT_FALSE(AutoWindow::FloatValueMap(Row(Raster::RF, {nan, inf})));
    const Raster bytes = Row(Raster::R8, {1, 2, 3});
    EXPECT_FALSE(AutoWindow::FloatValueMap(bytes));
    EXPECT_EQ(AutoWindow::MapFloatValues(bytes, AutoWindow::ValueMap{5.0f, 2.0f}).m_data, bytes.m_data);
}

// The mask statistics rows and the colours of mask points, against references computed here.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"

namespace
{

double Number(const std::string& text)
{
    return std::stod(text);
}

// One mask's histogram from its voxels: bin i counts, per channel, the voxels of intensity i.
std::vector<glm::vec4> HistogramOf(const std::vector<glm::ivec4>& voxels, int channels)
{
    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    for (const glm::ivec4& v : voxels)
        for (int c = 0; c < channels; ++c)
            histogram[size_t(v[c])][c] += 1.0f;
    return histogram;
}

// The 8-bit scale with the full window: bin b stands for the data values b - 0.5 .. b + 0.5.
const ShownValueMap k_eightBit(ShownLevels{}, 255.0, ProjectIO::ValueScale());

std::array<std::optional<double>, 4> Means(const glm::vec4& means, int channels)
{
    std::array<std::optional<double>, 4> result;
    for (int c = 0; c < channels; ++c)
        result[size_t(c)] = double(means[c]);
    return result;
}

TEST(MaskStatisticsRowTest, RowsOfTwoKnownMasksEqualAReferenceFromTheirVoxels)
{
    // Two masks of a two-channel project. The octree driver reports the mean intensities per channel; the ROI
    // is 2 x 1.5 x 1 units, so every voxel count is weighted by its volume 3.
    const struct
    {
        uint16_t id;
        std::vector<glm::ivec4> voxels;
        float maskedVolume;
    } masks[] = {
        {1, {{10, 200, 0, 0}, {20, 200, 0, 0}, {30, 100, 0, 0}}, 0.75f},
        {7, {{5, 0, 0, 0}, {5, 0, 0, 0}, {5, 0, 0, 0}, {9, 0, 0, 0}}, 1.5f},
    };
    const double roi = 2.0 * 1.5 * 1.0;
    for (const auto& mask : masks)
    {
        SCOPED_TRACE(mask.id);
        glm::vec4 mean(0.0f);
        for (const glm::ivec4& v : mask.voxels)
            mean += glm::vec4(v) / float(mask.voxels.size());
        const std::vector<std::string> row = VoxelProject::MaskStatisticsRow(
            mask.id, HistogramOf(mask.voxels, 2), 2, Means(mean, 2), roi, mask.maskedVolume, k_eightBit);
        ASSERT_EQ(row.size(), 2u + 2u * 5u);
        EXPECT_EQ(row[0], std::to_string(mask.id));
        EXPECT_DOUBLE_EQ(Number(row[1]), double(mask.maskedVolume));
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE(c);
            int minimum = 255, maximum = 0;
            double sum = 0.0;
            for (const glm::ivec4& v : mask.voxels)
            {
                minimum = std::min(minimum, v[c]);
                maximum = std::max(maximum, v[c]);
                sum += v[c] * roi;
            }
            double spread = 0.0;
            for (const glm::ivec4& v : mask.voxels)
                spread += (v[c] - double(mean[c])) * (v[c] - double(mean[c])) / double(mask.voxels.size());
            const std::vector<std::string> cells(row.begin() + 2 + c * 5, row.begin() + 7 + c * 5);
            // The outer edges of the lowest and highest bin (bin 0 begins at the window's low end).
            EXPECT_EQ(Number(cells[0]), std::max(minimum - 0.5, 0.0));
            EXPECT_EQ(Number(cells[1]), maximum + 0.5);
            EXPECT_NEAR(Number(cells[2]), sum, 1e-6);
            EXPECT_NEAR(Number(cells[3]), mean[c], 1e-5);
            EXPECT_NEAR(Number(cells[4]), std::sqrt(spread), 1e-5);
        }
    }
}

TEST(MaskStatisticsRowTest, BinsAreMappedBackThroughTheWindowAndTheValueScale)
{
    // A signed 16-bit source (stored with 32768 added) shown through the window 0.25 .. 0.75 of the stored
    // range: bin b of 256 is the data value 65535 (0.25 + 0.5 b / 255) - 32768 at its centre.
    ShownLevels levels;
    levels.windowLow = glm::vec4(0.25f);
    levels.windowHigh = glm::vec4(0.75f);
    const ShownValueMap values(levels, 65535.0, ProjectIO::ValueScale(1.0, -32768.0));
    const auto data = [](double bin) { return 65535.0 * (0.25 + 0.5 * bin / 255.0) - 32768.0; };
    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    histogram[10] = glm::vec4(2, 0, 0, 0);
    histogram[255] = glm::vec4(2, 0, 0, 0);
    const std::vector<std::string> row =
        VoxelProject::MaskStatisticsRow(9, histogram, 1, {}, 1.0, 1.0f, values);
    ASSERT_EQ(row.size(), 7u);
    EXPECT_NEAR(Number(row[2]), data(9.5), 1e-3);
    // The top bin ends at the window's high end.
    EXPECT_NEAR(Number(row[3]), data(255.0), 1e-3);
    EXPECT_NEAR(Number(row[4]), 2.0 * data(10.0) + 2.0 * data(255.0), 1e-2);
    // No mean reported: the mean of the bin centres, and the spread about it.
    const double mean = (data(10.0) + data(255.0)) / 2.0;
    EXPECT_NEAR(Number(row[5]), mean, 1e-3);
    EXPECT_NEAR(Number(row[6]), (data(255.0) - data(10.0)) / 2.0, 1e-3);
    EXPECT_LT(Number(row[2]), 0.0) << "data values below zero are shown as they are";

    // A contrast other than 1 and a brightness map the shown value back through both.
    levels = ShownLevels{};
    levels.contrast = glm::vec4(2.0f);
    levels.intensity = glm::vec4(0.5f);
    const ShownValueMap curved(levels, 255.0, ProjectIO::ValueScale());
    EXPECT_NEAR(curved.ToData(0, 0.125), 255.0 * std::sqrt(0.25), 1e-9);
    EXPECT_NEAR(curved.ToData(0, 0.9), 255.0, 1e-9) << "held to the window";
}

TEST(MaskStatisticsRowTest, EdgeCases)
{
    // One channel: seven texts. A single non-empty bin b gives the edges b - 0.5 and b + 0.5.
    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    histogram[40] = glm::vec4(6, 0, 0, 0);
    const std::vector<std::string> row =
        VoxelProject::MaskStatisticsRow(3, histogram, 1, Means(glm::vec4(38, 0, 0, 0), 1), 1.0, 2.0f, k_eightBit);
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[1], "2.000000");
    EXPECT_EQ(row[2], "39.500000");
    EXPECT_EQ(row[3], "40.500000");
    EXPECT_EQ(row[4], "240.000000");
    EXPECT_EQ(row[5], "38.000000");
    // The deviation from the driver's mean 38.
    EXPECT_NEAR(Number(row[6]), 2.0, 1e-6);

    // Nothing in the mask: zeros throughout.
    const std::vector<std::string> empty = VoxelProject::MaskStatisticsRow(
        4, std::vector<glm::vec4>(256, glm::vec4(0.0f)), 1, {}, 1.0, 0.0f, k_eightBit);
    EXPECT_EQ(empty, (std::vector<std::string>{"4", "0.000000", "0.000000", "0.000000", "0.000000", "0.000000",
                                               "0.000000"}));
    // Channel counts outside 0..4 are held to it.
    EXPECT_EQ(VoxelProject::MaskStatisticsRow(5, histogram, 9, {}, 1.0, 0.0f, k_eightBit).size(), 22u);
    EXPECT_EQ(VoxelProject::MaskStatisticsRow(5, {}, -1, {}, 1.0, 0.0f, k_eightBit).size(), 2u);
}

TEST(MaskPointColourTest, SixteenColoursRepeatFromMaskOneAndMaskZeroTakesTheFirstEntry)
{
    const struct
    {
        int id;
        int index;
    } cases[] = {{1, 1}, {16, 16}, {17, 1}, {33, 1}, {0, 0}, {2, 2}};
    for (const auto& c : cases)
    {
        const glm::vec4 colour = VoxelProject::MaskPointColour(c.id);
        EXPECT_EQ(glm::vec3(colour), GetVec3Color(c.index)) << c.id;
        EXPECT_EQ(colour.a, 0.0f) << c.id;
    }
}

} // namespace

// The mask statistics rows and the colours of mask points, against references computed here.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Projects/VoxelProject.h"
#include "QV/ColorPalette.h"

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
        const std::vector<std::string> row =
            VoxelProject::MaskStatisticsRow(mask.id, HistogramOf(mask.voxels, 2), 2, mean, roi, mask.maskedVolume);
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
            // The spread about the reported mean, weighted by the intensity sum the row reports.
            double spread = 0.0;
            for (const glm::ivec4& v : mask.voxels)
                spread += (v[c] - double(mean[c])) * (v[c] - double(mean[c])) * roi / sum;
            const std::vector<std::string> cells(row.begin() + 2 + c * 5, row.begin() + 7 + c * 5);
            EXPECT_EQ(Number(cells[0]), minimum);
            EXPECT_EQ(Number(cells[1]), maximum);
            EXPECT_NEAR(Number(cells[2]), sum, 1e-6);
            EXPECT_NEAR(Number(cells[3]), mean[c], 1e-5);
            // A channel without intensity (sum 0) has no spread: written as 0.
            EXPECT_NEAR(Number(cells[4]), sum == 0.0 ? 0.0 : std::sqrt(spread), 1e-5);
        }
    }
}

TEST(MaskStatisticsRowTest, EdgeCases)
{
    // One channel: seven texts. A single non-empty bin b gives min = max = b.
    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    histogram[40] = glm::vec4(6, 0, 0, 0);
    const std::vector<std::string> row =
        VoxelProject::MaskStatisticsRow(3, histogram, 1, glm::vec4(38, 0, 0, 0), 1.0, 2.0f);
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[1], "2.000000");
    EXPECT_EQ(row[2], "40.000000");
    EXPECT_EQ(row[3], "40.000000");
    EXPECT_EQ(row[4], "240.000000");
    EXPECT_EQ(row[5], "38.000000");
    // The deviation from the driver's mean 38: sqrt(4 * 6 / 240).
    EXPECT_NEAR(Number(row[6]), std::sqrt(24.0 / 240.0), 1e-6);

    // Nothing in the mask: no min or max found, sum 0, deviation 0 (not a number otherwise).
    const std::vector<std::string> empty = VoxelProject::MaskStatisticsRow(
        4, std::vector<glm::vec4>(256, glm::vec4(0.0f)), 1, glm::vec4(0.0f), 1.0, 0.0f);
    EXPECT_EQ(empty, (std::vector<std::string>{"4", "0.000000", "255.000000", "0.000000", "0.000000", "0.000000",
                                               "0.000000"}));
    // Channel counts outside 0..4 are held to it.
    EXPECT_EQ(VoxelProject::MaskStatisticsRow(5, histogram, 9, glm::vec4(0.0f), 1.0, 0.0f).size(), 22u);
    EXPECT_EQ(VoxelProject::MaskStatisticsRow(5, {}, -1, glm::vec4(0.0f), 1.0, 0.0f).size(), 2u);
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

// The panorama sampler: its configuration rules, where panorama pixels land on the cube, and the averaging.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "App/CubeToEquirect.h"

namespace
{

constexpr double k_pi = 3.14159265358979323846;

TEST(CubeToEquirectTest, ConfigureSizesAndRefusals)
{
    const struct
    {
        unsigned face;
        double vertical;
        double horizontal;
        int width;
        int height;
    } cases[] = {
        {480, k_pi, 2 * k_pi, 1920, 960}, {480, k_pi, k_pi, 960, 960}, {4, k_pi, 2 * k_pi, 16, 8},
        {0, k_pi, 2 * k_pi, 0, 0},        {4, 0.005, 2 * k_pi, 0, 0},  {4, 3.2, 2 * k_pi, 0, 0},
        {4, k_pi, 0.005, 0, 0},           {4, k_pi, 6.3, 0, 0},
    };
    for (const auto& c : cases)
    {
        CubeToEquirect sampler;
        const double width = sampler.Configure(c.face, c.vertical, c.horizontal);
        EXPECT_NEAR(width, c.horizontal * 2.0 / k_pi * c.face, 1e-9);
        EXPECT_EQ(sampler.GetPanoramaWidth(), c.width) << c.face << " " << c.vertical << " " << c.horizontal;
        EXPECT_EQ(sampler.GetPanoramaHeight(), c.height) << c.face << " " << c.vertical << " " << c.horizontal;
        EXPECT_EQ(sampler.GetFaceSize(), c.width ? int(c.face) : 0);
    }
}

TEST(CubeToEquirectTest, PixelsLandOnTheirFaces)
{
    CubeToEquirect full;
    full.ConfigureFullSphere(4); // 16 x 8
    ASSERT_EQ(full.GetPanoramaWidth(), 16);
    ASSERT_EQ(full.GetPanoramaHeight(), 8);
    const struct
    {
        int column;
        int row;
        int face;
    } cases[] = {
        {8, 4, 2},  // straight ahead
        {0, 4, 4},  // column 0 looks backwards
        {4, 4, 1},  // a quarter turn left
        {12, 4, 3}, // a quarter turn right
        {8, 0, 0},  // row 0 is the bottom
        {8, 7, 5},  // near the top
    };
    for (const auto& c : cases)
    {
        full.MapPixel(c.column, c.row);
        EXPECT_EQ(full.GetFace(), c.face) << c.column << "," << c.row;
    }
    full.MapPixel(8, 4);
    EXPECT_DOUBLE_EQ(full.GetFaceX(), 2.0);
    EXPECT_DOUBLE_EQ(full.GetFaceY(), 2.0);

    // The half panorama starts at a quarter turn left.
    CubeToEquirect half;
    half.Configure(4, k_pi, k_pi);
    half.MapPixel(0, 4);
    EXPECT_EQ(half.GetFace(), 1);
    half.MapPixel(4, 4);
    EXPECT_EQ(half.GetFace(), 2);
}

// The table holds, for every panorama pixel, its 16 samples as MapPixel places them, one by one.
TEST(CubeToEquirectTest, TheSampleTableHoldsWhatMapPixelGivesForEverySample)
{
    const struct
    {
        unsigned face;
        double vertical;
        double horizontal;
    } cases[] = {{7, k_pi, 2 * k_pi}, {16, 2.0, 3.0}, {9, 0.4, 0.5}, {33, k_pi, 1.1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.face << " " << c.vertical << " " << c.horizontal);
        CubeToEquirect sampler;
        sampler.Configure(c.face, c.vertical, c.horizontal);
        ASSERT_GT(sampler.GetPanoramaWidth(), 0);
        sampler.BuildSampleTable();
        const std::vector<CubeToEquirect::Sample> table = sampler.GetSamples();
        const int width = sampler.GetPanoramaWidth(), height = sampler.GetPanoramaHeight();
        ASSERT_EQ(table.size(), size_t(width) * size_t(height) * 16);
        CubeToEquirect direct;
        direct.Configure(c.face, c.vertical, c.horizontal);
        for (int j = 0; j < width; ++j)
            for (int k = 0; k < height; ++k)
                for (int l = 0; l < 16; ++l)
                {
                    direct.MapPixel(int(float(j) - 0.375f + 0.25f * float(l % 4)),
                                    int(float(k) - 0.375f + 0.25f * float(l / 4)));
                    const auto clamp = [](double v) { return int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0)); };
                    const CubeToEquirect::Sample& s = table[(size_t(j) * size_t(height) + size_t(k)) * 16 + size_t(l)];
                    ASSERT_EQ(s.face, direct.GetFace()) << j << " " << k << " " << l;
                    ASSERT_EQ(s.x, clamp(direct.GetFaceX())) << j << " " << k << " " << l;
                    ASSERT_EQ(s.y, clamp(direct.GetFaceY())) << j << " " << k << " " << l;
                }
        // What MapPixel last gave is the last sample's place, as when each sample was mapped in turn.
        EXPECT_EQ(sampler.GetFace(), direct.GetFace());
        EXPECT_EQ(sampler.GetFaceX(), direct.GetFaceX());
        EXPECT_EQ(sampler.GetFaceY(), direct.GetFaceY());
    }
}

TEST(CubeToEquirectTest, ResampleAveragesTheFaces)
{
    const int f = 8;
    CubeToEquirect sampler;
    sampler.ConfigureFullSphere(f);
    sampler.BuildSampleTable();
    ASSERT_EQ(sampler.GetSamples().size(), size_t(4 * f) * size_t(2 * f) * 16);
    // Every sample lies on its face or at most on its far edge (which the average drops).
    for (const CubeToEquirect::Sample& s : sampler.GetSamples())
    {
        ASSERT_GE(s.face, 0);
        ASSERT_LE(s.face, 5);
        ASSERT_GE(s.x, 0);
        ASSERT_LE(s.x, f);
        ASSERT_GE(s.y, 0);
        ASSERT_LE(s.y, f);
    }

    // Each face one grey level; within a face, the column's parity adds 1 to the red byte.
    Raster faces[6];
    for (int face = 0; face < 6; ++face)
    {
        faces[face] = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(f, f, 1));
        for (int y = 0; y < f; ++y)
            for (int x = 0; x < f; ++x)
            {
                uint8_t* pixel = faces[face].GetScanLinePtr(y, 0) + 3 * x;
                pixel[0] = uint8_t(40 * face + 10 + (x % 2));
                pixel[1] = pixel[2] = uint8_t(40 * face + 10);
            }
    }
    const Raster panorama = sampler.Resample(faces);
    ASSERT_EQ(panorama.GetSize(), glm::ivec3(4 * f, 2 * f, 1));
    ASSERT_EQ(panorama.GetDataType(), Raster::RGB8);
    const struct
    {
        int column;
        int row;
        int face;
    } cases[] = {{2 * f, f, 2}, {1, f, 4}, {f, f, 1}, {3 * f, f, 3}, {2 * f, 0, 0}, {2 * f, 2 * f - 1, 5}};
    for (const auto& c : cases)
    {
        const uint8_t* pixel = panorama.GetScanLinePtr(c.row, 0) + 3 * c.column;
        EXPECT_EQ(pixel[1], 40 * c.face + 10) << c.column << "," << c.row;
        EXPECT_EQ(pixel[2], 40 * c.face + 10) << c.column << "," << c.row;
        // Samples straddle two face columns, so the red byte is the grey level or one more.
        EXPECT_GE(pixel[0], 40 * c.face + 10);
        EXPECT_LE(pixel[0], 40 * c.face + 11);
    }
}

} // namespace

// The counter's GPU passes on volumes made in the test, read back and compared with what the test computes on
// the CPU: the smoothing (its extent per axis, the region's offset into the input, the threshold, a flat
// region kept flat), the distance field against an exact brute-force distance to the nearest background
// voxel (at least 128 exactly on the objects), a one-voxel region, and the GPU climbers against the CPU
// climbers over the same field.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Annotations/AutoCounter/ImageFilters.h"
#include "Annotations/AutoCounter/PeakClimber.h"
#include "Platform/MessageBox.h"
#include "Framework/GLTestSupport.h"
#include "Render/Shader/QVShaderManager.h"
#include "Support/LogCapture.h"
#include "Support/ShippedRendering.h"

namespace
{

using VoxelFunction = std::function<uint8_t(const glm::ivec3&)>;

Raster FilterTestRaster(const glm::ivec3& size, const VoxelFunction& value)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                raster.GetScanLinePtr(y, z)[x] = value({x, y, z});
    return raster;
}

uint8_t At(const Raster& raster, const glm::ivec3& p)
{
    return raster.GetScanLinePtr(p.y, p.z)[p.x];
}

class CountingFiltersGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    }
    static void TearDownTestSuite()
    {
        QV::ShaderManager::GetInstance().Release();
        GLTest::TearDownTestSuite();
    }

    // The smoothed region of `input` (uploaded as a node's texture is) and its distance field.
    std::pair<Raster, Raster> Filter(const Raster& input, const glm::vec3& kernel, float threshold,
                                     const glm::ivec3& offset, const glm::ivec3& size)
    {
        VolumeTexture texture;
        texture.Init();
        texture.Upload(input);
        SeparableConvFilter smoothing(threshold);
        smoothing.SetKernelSize(kernel);
        smoothing.SetChannel(0);
        smoothing.SetRegion(offset, size, glm::vec3(1.0f));
        smoothing.SetInputTexture(&texture);
        auto output = std::make_shared<VolumeTexture>();
        output->Init();
        smoothing.SetOutputTexture(output);
        Raster smoothed;
        smoothing.Apply(smoothed);
        // The distance field overwrites the raster it is given: keep a copy of the smoothed one.
        Raster kept = Raster::ConstructEmpty(smoothed);
        std::copy_n(smoothed.m_data.get(), smoothed.GetDataSize(), kept.m_data.get());
        DistanceFieldFilter field(glm::vec3(1.0f), threshold);
        field.SetTexture(output);
        field.SetRaster(smoothed);
        Raster distance;
        field.Apply(distance);
        EXPECT_EQ(distance.m_data.get(), smoothed.m_data.get()) << "the field is written into the given raster";
        m_lastField = output;
        return {kept, distance};
    }

    std::shared_ptr<VolumeTexture> m_lastField;
};

TEST_F(CountingFiltersGLTest, TheSmoothingSpansTheKernelAtTheRegionsOffsetAndKeepsAFlatRegionFlat)
{
    // One bright voxel at input (13, 9, 6); the region starts at (8, 4, 2), so it lies at (5, 5, 4) there.
    const glm::ivec3 bright(13, 9, 6);
    const Raster dot = FilterTestRaster({24, 20, 12}, [&](const glm::ivec3& p) { return p == bright ? 255 : 0; });
    struct Case
    {
        glm::vec3 kernel;
        glm::ivec3 extent;
    };
    const Case cases[] = {{{1, 1, 1}, {1, 1, 1}}, {{3, 5, 1}, {3, 5, 1}}, {{4, 2, 2.5f}, {5, 3, 3}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kernel " << c.kernel.x << ", " << c.kernel.y << ", " << c.kernel.z);
        const Raster smoothed = Filter(dot, c.kernel, 1.0f / 255.0f, {8, 4, 2}, {12, 12, 8}).first;
        ASSERT_EQ(smoothed.GetSize(), glm::ivec3(12, 12, 8));
        const glm::ivec3 centre = bright - glm::ivec3(8, 4, 2);
        const glm::ivec3 reach = c.extent / 2;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x)
                {
                    const glm::ivec3 p(x, y, z);
                    const bool within = glm::all(glm::lessThanEqual(glm::abs(p - centre), reach));
                    // The farthest corner of a 5-voxel Gaussian still holds a little of the dot.
                    if (within)
                        EXPECT_GT(At(smoothed, p), 0) << x << ", " << y << ", " << z;
                    else
                        EXPECT_EQ(At(smoothed, p), 0) << x << ", " << y << ", " << z;
                }
        // The weights sum to one: the dot's brightness is spread, not lost or gained (rounding per pass aside).
        int sum = 0;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x)
                    sum += At(smoothed, {x, y, z});
        EXPECT_NEAR(sum, 255, 0.1 * 255 + 2 * c.extent.x * c.extent.y * c.extent.z);
    }

    // A flat region stays flat, edges included (reads beyond the input repeat its edge); below the threshold it
    // is empty.
    const Raster flat = FilterTestRaster({16, 16, 8}, [](const glm::ivec3&) { return 200; });
    for (const auto& [threshold, expected] : {std::pair<float, int>{0.5f, 200}, {0.9f, 0}})
    {
        const Raster smoothed = Filter(flat, glm::vec3(5.0f), threshold, {0, 0, 0}, {16, 16, 8}).first;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_NEAR(At(smoothed, {x, y, z}), expected, 1) << x << ", " << y << ", " << z;
    }
}

TEST_F(CountingFiltersGLTest, TheDistanceFieldIsTheDistanceToTheNearestBackgroundVoxel)
{
    // Two balls and a slab: objects of several sizes, one touching the region's edge.
    const glm::ivec3 size(40, 32, 24);
    const Raster input = FilterTestRaster(size,
                                          [](const glm::ivec3& p)
                                          {
                                              const glm::vec3 q(p);
                                              if (glm::distance(q, glm::vec3(10, 12, 12)) < 7.5f)
                                                  return uint8_t(220);
                                              if (glm::distance(q, glm::vec3(28, 20, 9)) < 4.2f)
                                                  return uint8_t(180);
                                              if (p.x >= 20 && p.x < 38 && p.y < 5)
                                                  return uint8_t(90);
                                              return uint8_t(30);
                                          });
    const float threshold = 60.0f / 255.0f;
    const auto [smoothed, field] = Filter(input, glm::vec3(1.0f), threshold, {0, 0, 0}, size);
    ASSERT_EQ(field.GetSize(), size);

    std::vector<glm::ivec3> background;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                if (At(smoothed, {x, y, z}) < 60)
                    background.push_back({x, y, z});
    ASSERT_FALSE(background.empty());
    int objects = 0, exact = 0, within = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const glm::ivec3 p(x, y, z);
                const int value = At(field, p);
                if (At(smoothed, p) < 60)
                {
                    ASSERT_EQ(value, 0) << "background at " << x << ", " << y << ", " << z;
                    continue;
                }
                ++objects;
                ASSERT_GE(value, 128) << "object at " << x << ", " << y << ", " << z;
                // Squared distances between voxels are whole numbers, exact in float: the nearest distance is the
                // root of the least of them (compared as integers, a debug build's vector calls took seconds).
                int least = std::numeric_limits<int>::max();
                for (const glm::ivec3& b : background)
                {
                    const int dx = b.x - x, dy = b.y - y, dz = b.z - z;
                    least = std::min(least, dx * dx + dy * dy + dz * dz);
                }
                const float nearest = std::sqrt(float(least));
                const int expected = int(std::min(255.0f, 128.0f + 8.0f * nearest) + 0.5f);
                exact += std::abs(value - expected) <= 1;
                within += std::abs(value - expected) <= 8;
            }
    // Jump flooding may pick a seed a little farther than the nearest one for a few voxels.
    ASSERT_GT(objects, 1000);
    EXPECT_GE(exact, objects * 97 / 100) << exact << " of " << objects;
    EXPECT_EQ(within, objects);

    // A region of one voxel floods nothing: an object voxel has no background at all, a background voxel is 0.
    const Raster one = FilterTestRaster({4, 4, 4}, [](const glm::ivec3& p) { return p.x == 1 ? 255 : 0; });
    EXPECT_EQ(At(Filter(one, glm::vec3(1.0f), 0.5f, {1, 0, 0}, {1, 1, 1}).second, {0, 0, 0}), 255);
    EXPECT_EQ(At(Filter(one, glm::vec3(1.0f), 0.5f, {2, 0, 0}, {1, 1, 1}).second, {0, 0, 0}), 0);
}

TEST_F(CountingFiltersGLTest, GPUClimbersFindTheObjectsTheCPUClimbersFind)
{
    // Eight balls on a grid in a 48 x 48 x 24 field: the merged GPU points and the merged CPU points agree
    // within a voxel (the CPU adds half a voxel, the GPU does not).
    const glm::ivec3 size(48, 48, 24);
    std::vector<glm::vec3> centres;
    for (int z : {6, 17})
        for (int y : {10, 35})
            for (int x : {11, 36})
                centres.emplace_back(x, y, z);
    const Raster input = FilterTestRaster(size,
                                          [&](const glm::ivec3& p)
                                          {
                                              for (const glm::vec3& c : centres)
                                                  if (glm::distance(glm::vec3(p), c) < 4.5f)
                                                      return uint8_t(200);
                                              return uint8_t(0);
                                          });
    const Raster field = Filter(input, glm::vec3(3.0f), 0.3f, {0, 0, 0}, size).second;
    const glm::vec3 tileCentre(1.0f, 2.0f, 3.0f);
    PeakClimber gpu(glm::vec3(1.0f), glm::vec3(5.0f));
    gpu.SetInput(m_lastField, field, tileCentre, glm::vec3(1.0f));
    const std::vector<glm::vec3> onGpu = gpu.ClimbOnGPU();
    PeakClimber cpu(glm::vec3(1.0f), glm::vec3(5.0f));
    const std::vector<glm::vec3> onCpu = cpu.FilterPeaks(cpu.ClimbOnCPU(field, tileCentre, glm::vec3(1.0f)));
    EXPECT_NEAR(gpu.GetProgress(), 1.0f, 1e-5f);
    ASSERT_EQ(onGpu.size(), centres.size());
    ASSERT_EQ(onCpu.size(), centres.size());
    for (const glm::vec3& c : centres)
    {
        // The ball's centre in project coordinates, as the CPU converts it.
        const glm::vec3 expected = c + 0.5f - glm::vec3(size) * 0.5f + tileCentre;
        const auto nearest = [&](const std::vector<glm::vec3>& points)
        {
            float best = 1e9f;
            for (const glm::vec3& p : points)
                best = std::min(best, glm::distance(p, expected));
            return best;
        };
        EXPECT_LT(nearest(onCpu), 1.0f) << c.x << ", " << c.y << ", " << c.z;
        EXPECT_LT(nearest(onGpu), 1.5f) << c.x << ", " << c.y << ", " << c.z;
    }
}

TEST_F(CountingFiltersGLTest, TheAsynchronousOperationsOnlyAssert)
{
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    const auto previous = Platform::SetMessageBoxPresenter(presenter);
    TestSupport::LogCapture log;
    SeparableConvFilter filter(0.5f);
    IFilter& any = filter;
    Raster result;
    any.StartAsync();
    EXPECT_FALSE(any.IsAsyncDone());
    any.FetchAsyncResult(result);
    EXPECT_TRUE(log.Contains("No async implemented")) << log.Text();
    EXPECT_TRUE(log.Contains("No asyc implemented")) << log.Text();
    EXPECT_FALSE(result.Valid());
    Platform::SetMessageBoxPresenter(previous);
}

} // namespace

// The CPU side of the automatic counter: the climbers over distance rasters made in the test (a plateau, a
// field below the object level, two objects), the merging of their peaks (the sphere-overlap weight, repeated
// peaks, objects far apart, progress), how a box is cut into tiles and which octree node each tile is read
// from, and the kernel and flooding sizes the GPU passes get.

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "Annotations/AutoCounter/ImageFilters.h"
#include "Annotations/AutoCounter/PeakClimber.h"

namespace
{

Raster ClimbRaster(const glm::ivec3& size, uint8_t (*value)(const glm::ivec3&))
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                raster.GetScanLinePtr(y, z)[x] = value({x, y, z});
    return raster;
}

// A cone of objects around `centre`: 128 plus 8 per voxel inside radius 4, 0 outside.
uint8_t ConeAt(const glm::ivec3& p, const glm::vec3& centre)
{
    const float d = glm::distance(glm::vec3(p), centre);
    return d < 4.0f ? uint8_t(160.0f - 8.0f * d) : 0;
}

TEST(PeakClimberTest, ClimbersEndOnTheMaximaOfObjectsAndNowhereElse)
{
    const glm::vec3 voxel(1.0f);
    PeakClimber climber(voxel, glm::vec3(3.0f));
    const glm::vec3 centre(10.0f, 20.0f, 30.0f);

    // Two cones: every climber that reaches one ends on its tip; with a half-voxel offset and the tile's centre
    // the tips land at (x + 0.5 - 8, ...) + centre.
    const Raster two = ClimbRaster({16, 16, 16}, [](const glm::ivec3& p)
                                   { return std::max(ConeAt(p, {4, 4, 4}), ConeAt(p, {11, 11, 11})); });
    const std::vector<glm::vec3> peaks = climber.ClimbOnCPU(two, centre, glm::vec3(1.0f));
    ASSERT_FALSE(peaks.empty());
    int first = 0, second = 0;
    for (const glm::vec3& p : peaks)
    {
        if (glm::distance(p, centre + glm::vec3(-3.5f)) < 1e-4f)
            ++first;
        else if (glm::distance(p, centre + glm::vec3(3.5f)) < 1e-4f)
            ++second;
        else
            ADD_FAILURE() << "a peak off both tips at " << p.x << ", " << p.y << ", " << p.z;
    }
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    // Merged, they are the two tips.
    std::vector<glm::vec3> merged = climber.FilterPeaks(peaks);
    ASSERT_EQ(merged.size(), 2u);
    std::sort(merged.begin(), merged.end(), [](const glm::vec3& a, const glm::vec3& b) { return a.x < b.x; });
    EXPECT_LT(glm::distance(merged[0], centre + glm::vec3(-3.5f)), 1e-4f);
    EXPECT_LT(glm::distance(merged[1], centre + glm::vec3(3.5f)), 1e-4f);

    // A field below the object level everywhere climbs to nothing.
    const Raster low = ClimbRaster({12, 12, 12}, [](const glm::ivec3& p) { return uint8_t(std::min(127, p.x * 10)); });
    EXPECT_TRUE(climber.ClimbOnCPU(low, centre, glm::vec3(1.0f)).empty());

    // A plateau of equal maxima from x 4 to 7: the climbers stop at its rounded centre (5.5 rounds away to 6).
    const Raster plateau = ClimbRaster({12, 4, 4}, [](const glm::ivec3& p)
                                       { return uint8_t(p.x >= 4 && p.x <= 7 ? 200 : 130); });
    PeakClimber wide(voxel, glm::vec3(12.0f, 4.0f, 4.0f));
    const std::vector<glm::vec3> flat = wide.ClimbOnCPU(plateau, glm::vec3(0.0f), glm::vec3(1.0f));
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_FLOAT_EQ(flat[0].x, 6.0f + 0.5f - 6.0f);

    // Scale and voxel size stretch the coordinates: a level of 2-voxel steps, voxels of 0.5 units.
    PeakClimber coarse(glm::vec3(0.5f), glm::vec3(6.0f));
    const std::vector<glm::vec3> scaled = coarse.ClimbOnCPU(two, glm::vec3(0.0f), glm::vec3(2.0f));
    ASSERT_FALSE(scaled.empty());
    for (const glm::vec3& p : scaled)
        EXPECT_TRUE(glm::distance(p, glm::vec3(-3.5f)) < 1e-4f || glm::distance(p, glm::vec3(3.5f)) < 1e-4f)
            << p.x;
}

// The climb as the plain box scan it stands for: per step the box's greatest value, then the float sum of the
// positions holding it, voxel by voxel in z, y, x order, rounded half away from zero.
std::vector<glm::vec3> ClimbByBoxScan(const Raster& distance, const glm::vec3& voxelSize, const glm::vec3& kernel,
                                      const glm::vec3& tileCentre, const glm::vec3& scale)
{
    std::vector<glm::vec3> peaks;
    const glm::ivec3 size = distance.GetSize();
    const glm::ivec3 spacing = PeakClimber::SeedSpacing(kernel, scale);
    const auto value = [&distance](const glm::ivec3& p) { return distance.GetScanLinePtr(p.y, p.z)[p.x]; };
    for (int sx = 0; sx < size.x; sx += spacing.x)
        for (int sy = 0; sy < size.y; sy += spacing.y)
            for (int sz = 0; sz < size.z; sz += spacing.z)
            {
                glm::ivec3 p(sx, sy, sz);
                for (int steps = 1;; ++steps)
                {
                    const glm::ivec3 lo = glm::max(p - spacing, glm::ivec3(0));
                    const glm::ivec3 hi = glm::min(p + spacing, size - 1);
                    uint8_t top = 0;
                    for (int z = lo.z; z <= hi.z; ++z)
                        for (int y = lo.y; y <= hi.y; ++y)
                            for (int x = lo.x; x <= hi.x; ++x)
                                top = std::max(top, value({x, y, z}));
                    glm::vec3 sum(0.0f);
                    float count = 0.0f;
                    for (int z = lo.z; z <= hi.z; ++z)
                        for (int y = lo.y; y <= hi.y; ++y)
                            for (int x = lo.x; x <= hi.x; ++x)
                                if (value({x, y, z}) == top)
                                {
                                    sum += glm::vec3(float(x), float(y), float(z));
                                    count += 1.0f;
                                }
                    const glm::vec3 mean = sum * (1.0f / count);
                    const glm::ivec3 next(int(std::round(mean.x)), int(std::round(mean.y)), int(std::round(mean.z)));
                    const bool still = next == p;
                    p = next;
                    if (still || steps > 200)
                        break;
                }
                if (value(p) < 128)
                    continue;
                glm::vec3 point;
                for (int a = 0; a < 3; ++a)
                    point[a] = (float(p[a]) + 0.5f - float(size[a]) * 0.5f) * voxelSize[a] * scale[a] + tileCentre[a];
                peaks.push_back(point);
            }
    return peaks;
}

TEST(PeakClimberTest, ClimbersEndWhereAPlainBoxScanEnds)
{
    // The climbers find a box's greatest value from per-row window maxima, step over rows without it and sum
    // positions in integers where that is exact: fields of sparse objects (empty boxes), ties everywhere,
    // windows reaching past the tile, and a box so large that the sums are floats, taken voxel by voxel.
    struct Case
    {
        const char* what;
        glm::ivec3 size;
        glm::vec3 kernel;
        glm::vec3 scale;
        uint8_t (*value)(const glm::ivec3&, uint32_t random);
    };
    const Case cases[] = {
        {"sparse cones", {40, 33, 21}, glm::vec3(3.0f), glm::vec3(1.0f),
         [](const glm::ivec3& p, uint32_t) {
             return std::max({ConeAt(p, {6, 7, 8}), ConeAt(p, {30, 20, 10}), ConeAt(p, {21, 30, 3})});
         }},
        {"three levels, ties everywhere", {23, 19, 17}, glm::vec3(2.0f, 4.0f, 3.0f), glm::vec3(1.0f),
         [](const glm::ivec3&, uint32_t random) { return uint8_t(random % 3 == 0 ? 0 : 126 + random % 3); }},
        {"noise on a coarser level", {30, 30, 12}, glm::vec3(6.0f), glm::vec3(2.0f, 2.0f, 1.0f),
         [](const glm::ivec3&, uint32_t random) { return uint8_t(random >> 24); }},
        {"empty boxes past the float sums' exact range", {100, 100, 100}, glm::vec3(50.0f), glm::vec3(1.0f),
         [](const glm::ivec3& p, uint32_t random) { return uint8_t(p.x > 90 && p.y < 5 ? 200 + random % 2 : 0); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Raster field = Raster::ConstructEmpty(Raster::R8, c.size);
        uint32_t random = 12345;
        for (int z = 0; z < c.size.z; ++z)
            for (int y = 0; y < c.size.y; ++y)
                for (int x = 0; x < c.size.x; ++x)
                {
                    random = random * 1664525u + 1013904223u;
                    field.GetScanLinePtr(y, z)[x] = c.value({x, y, z}, random);
                }
        const glm::vec3 voxel(0.5f, 1.0f, 2.0f);
        const glm::vec3 centre(3.0f, -4.0f, 5.0f);
        const PeakClimber climber(voxel, c.kernel);
        const std::vector<glm::vec3> peaks = climber.ClimbOnCPU(field, centre, c.scale);
        const std::vector<glm::vec3> expected = ClimbByBoxScan(field, voxel, c.kernel, centre, c.scale);
        EXPECT_FALSE(expected.empty());
        ASSERT_EQ(peaks.size(), expected.size());
        for (size_t i = 0; i < peaks.size(); ++i)
            ASSERT_EQ(peaks[i], expected[i]) << "peak " << i;
    }
}

TEST(PeakClimberTest, PeaksMergeByTheOverlapOfTheirSpheres)
{
    const float pi = 3.14159265358979f;
    // Weight at distance 0, r, 2r and beyond; at r the lens is 5/12 pi r^3 and the weight 5/27.
    for (float r : {1.0f, 2.5f, 7.0f})
    {
        SCOPED_TRACE(r);
        EXPECT_FLOAT_EQ(PeakClimber::PairWeight(0.0f, r), 1.0f);
        EXPECT_NEAR(PeakClimber::PairWeight(r, r), 5.0f / 27.0f, 1e-5f);
        const float lens = PeakClimber::PairWeight(r, r) * (4.0f * pi / 3.0f * r * r * 2 * r) /
                           (1.0f + PeakClimber::PairWeight(r, r));
        EXPECT_NEAR(lens, 5.0f * pi / 12.0f * r * r * r, 1e-3f * r * r * r);
        EXPECT_EQ(PeakClimber::PairWeight(2.0f * r, r), 0.0f);
        EXPECT_EQ(PeakClimber::PairWeight(3.0f * r, r), 0.0f);
        EXPECT_GT(PeakClimber::PairWeight(0.5f * r, r), PeakClimber::PairWeight(r, r));
    }

    struct Case
    {
        const char* what;
        std::vector<glm::vec3> peaks;
        std::vector<glm::vec3> expected;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one peak from many seeds", std::vector<glm::vec3>(9, glm::vec3(1, 2, 3)), {{1, 2, 3}}},
        // 2r = 4 apart: no weight, two objects.
        {"two objects at twice the radius", {{0, 0, 0}, {4, 0, 0}}, {{0, 0, 0}, {4, 0, 0}}},
        // At distance r (weight 5/27 > 0.1) the two are one object, at their count-weighted mean.
        {"neighbours at the radius", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}}, {{0.5f, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PeakClimber climber(glm::vec3(1.0f), glm::vec3(2.0f));
        std::vector<glm::vec3> merged = climber.FilterPeaks(c.peaks);
        std::sort(merged.begin(), merged.end(), [](const glm::vec3& a, const glm::vec3& b) { return a.x < b.x; });
        ASSERT_EQ(merged.size(), c.expected.size());
        for (size_t i = 0; i < merged.size(); ++i)
            EXPECT_LT(glm::distance(merged[i], c.expected[i]), 1e-5f) << i;
        // One merge takes the progress from 0 to 1, empty or not.
        EXPECT_NEAR(climber.GetProgress(), 1.0f, 1e-5f);
        climber.FilterPeaks(c.peaks);
        EXPECT_NEAR(climber.GetProgress(), 2.0f, 1e-5f) << "the progress accumulates over the merges";
    }
}

TEST(AutoCounterTilingTest, TilesEndOnBlockBoundariesTheyCross)
{
    using Span = std::pair<int, int>;
    struct Case
    {
        int start, extent, block;
        std::vector<Span> spans;
    };
    const Case cases[] = {
        {0, 512, 128, {{0, 128}, {128, 256}, {256, 384}, {384, 512}}},
        // 266 crosses two boundaries and moves back twice by its last 10 voxels; 310 moves back by 54.
        {10, 300, 128, {{10, 246}, {246, 256}, {256, 310}}},
        {0, 100, 128, {{0, 100}}},
        {0, 600, 512, {{0, 256}, {256, 512}, {512, 600}}},
        {5, 0, 128, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.extent << ", blocks of " << c.block);
        const std::vector<AutoCounterDisField::Tile> tiles =
            AutoCounterDisField::CutTiles({c.start, 0, 0}, {c.extent, 8, 8}, {c.block, 64, 64});
        std::vector<Span> spans;
        for (const auto& t : tiles)
        {
            spans.emplace_back(t.begin.x, t.end.x);
            EXPECT_EQ(t.begin.y, 0);
            EXPECT_EQ(t.end.z, 8);
        }
        EXPECT_EQ(spans, c.spans);
    }
    // x outermost, z innermost.
    const auto grid = AutoCounterDisField::CutTiles({0, 0, 0}, {20, 20, 20}, {10, 10, 10});
    ASSERT_EQ(grid.size(), 8u);
    EXPECT_EQ(grid[1].begin, glm::ivec3(0, 0, 10));
    EXPECT_EQ(grid[2].begin, glm::ivec3(0, 10, 0));
    EXPECT_EQ(grid[4].begin, glm::ivec3(10, 0, 0));
}

TEST(AutoCounterTilingTest, EachTileIsReadFromTheFinestNodeThatHoldsIt)
{
    // A volume of 4 x 4 blocks of 64 voxels per axis (height 2), voxels of 1 unit: it spans -128 .. 128.
    const glm::vec3 dims(256.0f);
    const glm::vec3 voxel(1.0f);
    struct Case
    {
        const char* what;
        int treeK;
        glm::vec3 min, max;
        int node, level;
        glm::ivec3 offset, size;
    };
    const Case cases[] = {
        // The first leaf (child 0 of child 0): its own voxels, scale 1.
        {"inside the first leaf", 8, {-128, -128, -128}, {-96, -100, -70}, 9, 2, {0, 0, 0}, {32, 28, 60}},
        // The last leaf of the octree: node 8 * 8 + 8 = 72.
        {"inside the last leaf", 8, {70, 70, 70}, {128, 128, 128}, 72, 2, {6, 6, 6}, {60, 60, 60}},
        // Across the middle plane on x: no child of the root holds it.
        {"across the middle", 8, {-10, -128, -128}, {10, -100, -100}, 0, 0, {30, 0, 0}, {8, 8, 8}},
        // A quadtree never splits z: the whole depth fits every node.
        {"quadtree leaf", 4, {-128, -128, -128}, {-96, -96, 128}, 5, 2, {0, 0, 0}, {32, 32, 256}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto box = AutoCounterDisField::FindNodeForBox(c.min, c.max, dims, 2, c.treeK);
        EXPECT_EQ(box.node, c.node);
        EXPECT_EQ(box.level, c.level);
        const auto [offset, size] = AutoCounterDisField::RegionOf(box, voxel);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(size, c.size);
    }

    // The fallback to the parent: the last leaf's box in its parent (node 8) lies in the parent's upper half,
    // at half the resolution; one more step reaches the root, where the box is an eighth of the volume.
    auto leaf = AutoCounterDisField::FindNodeForBox({70, 70, 70}, {128, 128, 128}, dims, 2, 8);
    auto parent = AutoCounterDisField::ParentNodeBox(leaf, dims, 2, 8);
    EXPECT_EQ(parent.node, 8);
    EXPECT_EQ(parent.level, 1);
    EXPECT_EQ(AutoCounterDisField::RegionOf(parent, voxel).first, glm::ivec3(35));
    auto root = AutoCounterDisField::ParentNodeBox(parent, dims, 2, 8);
    EXPECT_EQ(root.node, 0);
    EXPECT_EQ(root.level, 0);
    const auto [rootOffset, rootSize] = AutoCounterDisField::RegionOf(root, voxel);
    EXPECT_EQ(rootOffset, glm::ivec3(50));
    EXPECT_EQ(rootSize, glm::ivec3(16)) << "14 voxels rounded up to a multiple of 4";
    EXPECT_EQ(AutoCounterDisField::ParentNodeBox(root, dims, 2, 8).node, 0) << "the root has no parent";

    // A quadtree's parent halves x and y only.
    auto quadLeaf = AutoCounterDisField::FindNodeForBox({96, 96, -128}, {128, 128, 128}, dims, 2, 4);
    EXPECT_EQ(quadLeaf.node, 20);
    auto quadParent = AutoCounterDisField::ParentNodeBox(quadLeaf, dims, 2, 4);
    EXPECT_EQ(quadParent.node, 4);
    EXPECT_FLOAT_EQ(quadParent.min.x, 48.0f);
    EXPECT_FLOAT_EQ(quadParent.min.z, quadLeaf.min.z);
    EXPECT_FLOAT_EQ(quadParent.max.z, quadLeaf.max.z);
}

TEST(AutoCounterTilingTest, KernelExtentsSeedSpacingsAndFloodStrides)
{
    struct Kernel
    {
        glm::vec3 kernel, scale;
        glm::ivec3 extent, spacing;
    };
    const Kernel kernels[] = {
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {{4, 4, 4}, {2, 2, 1}, {3, 3, 5}, {2, 2, 4}},
        {{1.5f, 6, 9.9f}, {4, 1, 1}, {1, 7, 9}, {1, 6, 9}},
        // Settings that are not positive numbers span one voxel; a scale of 0 counts as 1; at most 256 voxels.
        {{std::nanf(""), 0, -3}, {1, 0, 1}, {1, 1, 1}, {1, 1, 1}},
        {{1e9f, INFINITY, 300}, {1, 1, 2}, {257, 257, 151}, {256, 256, 150}},
    };
    for (const Kernel& k : kernels)
    {
        EXPECT_EQ(SeparableConvFilter::KernelExtent(k.kernel, k.scale), k.extent);
        EXPECT_EQ(PeakClimber::SeedSpacing(k.kernel, k.scale), k.spacing);
    }
    EXPECT_EQ(DistanceFieldFilter::FloodStrides({8, 8, 4}),
              (std::vector<glm::ivec3>{{4, 4, 2}, {2, 2, 1}, {1, 1, 1}}));
    EXPECT_TRUE(DistanceFieldFilter::FloodStrides({1, 1, 1}).empty());
    EXPECT_EQ(DistanceFieldFilter::FloodStrides({256, 4, 4}).size(), 8u);
}

} // namespace

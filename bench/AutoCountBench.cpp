// The CPU halves of the automatic counter beside bare references on the same data:
// - the point search tree's radius query (KDTree::RadiusSearchIndices over N random 3-D points, radius giving
//   about 8 neighbours a query) beside a brute-force scan of a packed array of the same points, N = 10,000 and
//   100,000: the ratio printed is the scan's time over the tree's (how many times faster the tree answers);
// - the CPU climbers (PeakClimber::ClimbOnCPU over a 128 x 128 x 64 distance field of 200 cones, object size
//   5 voxels) beside one bare pass over the same raster that finds its largest byte: the ratio printed is the
//   climbers' time over that pass's (how many raster passes the climbing costs).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <glm/glm.hpp>

#include "BenchSupport.h"
#include "Foundation/AutoCounter/KDTree.h"
#include "Foundation/AutoCounter/PeakClimber.h"

namespace
{
constexpr int k_queries = 4096;

struct Cloud
{
    std::vector<std::vector<double>> points;
    std::vector<glm::dvec3> packed;
    std::vector<std::vector<double>> queries;
    double radius = 0.0;
};

Cloud MakeCloud(int count)
{
    std::mt19937 random(111);
    std::uniform_real_distribution<double> coordinate(0.0, 1.0);
    Cloud cloud;
    for (int i = 0; i < count; ++i)
    {
        const glm::dvec3 p(coordinate(random), coordinate(random), coordinate(random));
        cloud.points.push_back({p.x, p.y, p.z});
        cloud.packed.push_back(p);
    }
    for (int i = 0; i < k_queries; ++i)
        cloud.queries.push_back({coordinate(random), coordinate(random), coordinate(random)});
    // A ball of radius r holds N (4/3) pi r^3 points on average.
    cloud.radius = std::cbrt(8.0 / (double(count) * 4.18879));
    return cloud;
}

void RadiusSearch_Tree(benchmark::State& state)
{
    const Cloud cloud = MakeCloud(int(state.range(0)));
    KDTree tree;
    tree.Build(cloud.points);
    size_t next = 0, found = 0;
    for (auto _ : state)
    {
        const std::vector<uint64_t> indices = tree.RadiusSearchIndices(cloud.queries[next], cloud.radius);
        found += indices.size();
        benchmark::DoNotOptimize(indices.data());
        next = (next + 1) % cloud.queries.size();
    }
    state.counters["found per query"] = double(found) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(RadiusSearch_Tree)->Arg(10000)->Arg(100000);

void RadiusSearch_BruteForce(benchmark::State& state)
{
    const Cloud cloud = MakeCloud(int(state.range(0)));
    const double radius2 = cloud.radius * cloud.radius;
    std::vector<uint64_t> indices;
    size_t next = 0, found = 0;
    for (auto _ : state)
    {
        indices.clear();
        const glm::dvec3 q(cloud.queries[next][0], cloud.queries[next][1], cloud.queries[next][2]);
        for (size_t i = 0; i < cloud.packed.size(); ++i)
        {
            const glm::dvec3 d = cloud.packed[i] - q;
            if (glm::dot(d, d) <= radius2)
                indices.push_back(i);
        }
        found += indices.size();
        benchmark::DoNotOptimize(indices.data());
        next = (next + 1) % cloud.queries.size();
    }
    state.counters["found per query"] = double(found) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(RadiusSearch_BruteForce)->Arg(10000)->Arg(100000);

// 200 cones of radius 5 (128 at their rim, 8 more per voxel inwards) on a jittered grid, 0 between them.
Raster MakeField()
{
    const glm::ivec3 size(128, 128, 64);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> jitter(-2.0f, 2.0f);
    std::vector<glm::vec3> centres;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8 && centres.size() < 200; ++x)
                centres.push_back((glm::vec3(x, y, z) + 0.5f) * glm::vec3(size) / glm::vec3(8, 7, 4) +
                                  glm::vec3(jitter(random), jitter(random), jitter(random)));
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (const glm::vec3& c : centres)
                {
                    const float d = glm::distance(glm::vec3(x, y, z), c);
                    if (d < 5.0f)
                        row[x] = std::max(row[x], uint8_t(168.0f - 8.0f * d));
                }
        }
    return raster;
}

void Climb_CPU(benchmark::State& state)
{
    const Raster field = MakeField();
    const PeakClimber climber(glm::vec3(1.0f), glm::vec3(5.0f));
    size_t peaks = 0;
    for (auto _ : state)
    {
        const std::vector<glm::vec3> found = climber.ClimbOnCPU(field, glm::vec3(0.0f), glm::vec3(1.0f));
        peaks = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["peaks"] = double(peaks);
    const glm::ivec3 size = field.GetSize();
    state.SetItemsProcessed(int64_t(state.iterations()) * size.x * size.y * size.z);
}
BENCHMARK(Climb_CPU)->Unit(benchmark::kMillisecond);

void RasterPass_Bare(benchmark::State& state)
{
    const Raster field = MakeField();
    const glm::ivec3 size = field.GetSize();
    for (auto _ : state)
    {
        uint8_t top = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const uint8_t* row = field.GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x)
                    top = std::max(top, row[x]);
            }
        benchmark::DoNotOptimize(top);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size.x * size.y * size.z);
}
BENCHMARK(RasterPass_Bare)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("RadiusSearch_BruteForce/100000", "RadiusSearch_Tree/100000");
    reporter.PrintRatio("RadiusSearch_BruteForce/10000", "RadiusSearch_Tree/10000");
    reporter.PrintRatio("Climb_CPU", "RasterPass_Bare");
    benchmark::Shutdown();
    return 0;
}

// Rebuilding the tracing helper graph of 100,000 candidate points (about six neighbours each within the
// linking radius), beside a bare hash-map build of the same points (exact coordinates to their first index:
// the least a rebuild that names each end by its coordinates must do). The same rebuild at 10,000 points of
// the same density shows how it grows: ten times the points should cost a little over ten times the time, where
// a walk over every pair would cost a hundred times.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <unordered_map>

#include "BenchSupport.h"
#include "Annotations/SWCManager/SWCManager.h"

namespace
{
constexpr float k_radius = 15.0f;

// Uniform points in a cube whose side gives every point about six others within the radius.
const SWCManager::pointVec& Points(int count)
{
    static std::unordered_map<int, SWCManager::pointVec> s_points;
    SWCManager::pointVec& points = s_points[count];
    if (points.empty())
    {
        const double side = std::cbrt(double(count) * (4.0 / 3.0) * M_PI * std::pow(k_radius, 3) / 6.0);
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> coordinate(0.0, side);
        points.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            points.push_back({coordinate(random), coordinate(random), coordinate(random)});
    }
    return points;
}

void RebuildHelperGraph(benchmark::State& state)
{
    const int count = int(state.range(0));
    SWCManager manager;
    manager.SetHelperNodes(Points(count));
    manager.SetHelperGraphRadius(k_radius);
    size_t pairs = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(pairs = manager.RecalculateHelperGraph());
    state.counters["pairs per node"] = double(pairs) / double(count);
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(RebuildHelperGraph)->Arg(10000)->Arg(100000)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

struct BenchKey
{
    double x, y, z;
    bool operator==(const BenchKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct BenchKeyHash
{
    size_t operator()(const BenchKey& k) const
    {
        size_t seed = std::hash<double>()(k.x);
        seed ^= std::hash<double>()(k.y) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= std::hash<double>()(k.z) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};

void Reference_HashMapBuild(benchmark::State& state)
{
    const SWCManager::pointVec& points = Points(int(state.range(0)));
    for (auto _ : state)
    {
        std::unordered_map<BenchKey, int64_t, BenchKeyHash> first;
        first.reserve(points.size());
        for (size_t i = 0; i < points.size(); ++i)
            first.try_emplace(BenchKey{points[i][0], points[i][1], points[i][2]}, int64_t(i));
        benchmark::DoNotOptimize(first.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Reference_HashMapBuild)->Arg(100000)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("(rebuild time over the bare hash-map build of the same 100,000 points)\n");
    reporter.PrintRatio("RebuildHelperGraph/100000/min_time:2.000/real_time", "Reference_HashMapBuild/100000/min_time:2.000/real_time");
    std::printf("(rebuild time at 100,000 points over 10,000: 10 is linear, 100 quadratic)\n");
    reporter.PrintRatio("RebuildHelperGraph/100000/min_time:2.000/real_time", "RebuildHelperGraph/10000/min_time:2.000/real_time");
    benchmark::Shutdown();
    return 0;
}

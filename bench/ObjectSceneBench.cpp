// Picking among the points of the multivariate-data plot: ObjectScene::FindNearest through its k-d tree over
// N points, beside a brute-force scan of the same N positions (a bare loop over a packed array of them, which
// is the fastest a scan can be). Each iteration answers one query at a random place; about half the queries
// meet a point. Rows for N = 1,000, 10,000 and 100,000; the ratio at 100,000 is printed after the runs (the
// scan's time over the tree's: how many times faster the tree answers).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <glm/glm.hpp>

#include "BenchSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"

namespace
{
constexpr int k_queries = 4096;

struct Plot
{
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> queries;
    float radius = 0.0f;
};

// N points uniformly in the unit cube, with a radius that gives a query about an even chance of a hit.
Plot MakePlot(int count)
{
    std::mt19937 random(116);
    std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
    Plot plot;
    for (int i = 0; i < count; ++i)
        plot.positions.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    for (int i = 0; i < k_queries; ++i)
        plot.queries.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    // A ball of radius r holds on average N (4/3) pi r^3 points; 0.7 of them gives a hit about half the time.
    plot.radius = std::cbrt(0.7f / (float(count) * 4.18879f));
    return plot;
}

void FindNearest_KdTree(benchmark::State& state)
{
    const Plot plot = MakePlot(int(state.range(0)));
    ObjectScene scene;
    ObjectScene::ObjectList points;
    for (const glm::vec3& position : plot.positions)
    {
        auto point = std::make_shared<InteractivePoint>();
        point->m_position = position;
        point->SetRadius(plot.radius);
        point->m_priority = 1;
        points.push_back(point);
    }
    scene.AddObjects(points, ObjectScene::k_multivariateGroup);
    size_t next = 0, hits = 0;
    for (auto _ : state)
    {
        const std::shared_ptr<InteractiveObject> found = scene.FindNearest(plot.queries[next], 0.0f);
        hits += found != nullptr;
        benchmark::DoNotOptimize(found.get());
        next = (next + 1) % plot.queries.size();
    }
    state.counters["hit share"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(FindNearest_KdTree)->Arg(1000)->Arg(10000)->Arg(100000);

void BruteForceScan(benchmark::State& state)
{
    const Plot plot = MakePlot(int(state.range(0)));
    const float radius2 = plot.radius * plot.radius;
    size_t next = 0, hits = 0;
    for (auto _ : state)
    {
        const glm::vec3 query = plot.queries[next];
        float best = radius2;
        size_t nearest = plot.positions.size();
        for (size_t i = 0; i < plot.positions.size(); ++i)
        {
            const glm::vec3 d = plot.positions[i] - query;
            const float distance2 = glm::dot(d, d);
            if (distance2 < best)
            {
                best = distance2;
                nearest = i;
            }
        }
        hits += nearest != plot.positions.size();
        benchmark::DoNotOptimize(nearest);
        next = (next + 1) % plot.queries.size();
    }
    state.counters["hit share"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BruteForceScan)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("scan time over tree time: the tree's speed-up");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BruteForceScan/100000", "FindNearest_KdTree/100000");
    reporter.PrintRatio("BruteForceScan/10000", "FindNearest_KdTree/10000");
    // With --benchmark_repetitions: the medians.
    reporter.PrintRatio("BruteForceScan/100000_median", "FindNearest_KdTree/100000_median");
    benchmark::Shutdown();
    return 0;
}

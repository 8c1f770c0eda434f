// Assisted tracing's detection on one 512 x 512 patch, as it runs every frame while the skeleton tool snaps: a
// bright disc of radius 40 pixels on a dim, noisy background. The reference is the least any detection must
// do with the patch: one pass summing its bytes. The ratio of the median real times is printed at the end
// (at 90 frames a second the frame has 11 ms; the detection is meant to take well under one).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "Toolchain/Components/SWCTool/SWCPatchDetector.h"

namespace
{
constexpr int k_side = SWCPatchDetector::k_side;

const std::vector<uint8_t>& Patch()
{
    static std::vector<uint8_t> s_patch;
    if (s_patch.empty())
    {
        s_patch.resize(size_t(k_side) * k_side);
        std::mt19937 random(5);
        std::uniform_int_distribution<int> noise(0, 12);
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
            {
                const int dx = x - 230, dy = y - 280;
                s_patch[size_t(y) * k_side + size_t(x)] =
                    uint8_t(dx * dx + dy * dy < 40 * 40 ? 180 + noise(random) : noise(random));
            }
    }
    return s_patch;
}

void DetectPatch(benchmark::State& state)
{
    SWCPatchDetector detector;
    const std::vector<uint8_t>& patch = Patch();
    PatchDetection found;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = detector.Detect(patch.data(), k_side));
    state.counters["radius px"] = found.radiusPixels;
}
BENCHMARK(DetectPatch)->MinTime(2.0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void Reference_ByteSum(benchmark::State& state)
{
    const std::vector<uint8_t>& patch = Patch();
    for (auto _ : state)
    {
        uint64_t sum = 0;
        for (uint8_t v : patch)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(Reference_ByteSum)->MinTime(2.0)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("(detection on one patch over one pass summing its bytes)\n");
    reporter.PrintRatio("DetectPatch/min_time:2.000/real_time", "Reference_ByteSum/min_time:2.000/real_time");
    benchmark::Shutdown();
    return 0;
}

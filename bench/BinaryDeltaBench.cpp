// The world-state delta of a busy room: an 8,210-byte block in which 8, 16 or 31 users' pose matrices moved a
// little since the acknowledged state. Creating the patch (search, emission and the check that applies it once
// more) and applying it, beside the bare row a server could do instead: memcmp of the two blocks and a copy of
// the new one. Past the search bound (16 and 31 users) creation gives up and sends the block whole.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Multiplayer/bdelta.h"

namespace
{

constexpr size_t k_blockSize = 8210;
constexpr size_t k_userStride = 256;

struct BlockPair
{
    std::vector<uint8_t> old_;
    std::vector<uint8_t> new_;
};

// Every user's 256 bytes start with a 4x4 matrix of floats; the rest of the block is other state that holds
// still. Between the two blocks each moving user's matrix turns and shifts by a few thousandths.
BlockPair BusyRoom(int users)
{
    BlockPair pair;
    pair.old_.resize(k_blockSize);
    for (size_t i = 0; i < k_blockSize; ++i)
        pair.old_[i] = uint8_t(i * 2654435761u >> 13);
    pair.new_ = pair.old_;
    for (int user = 0; user < users; ++user)
    {
        float before[16];
        float after[16];
        const float angle = 0.3f * float(user);
        for (int e = 0; e < 16; ++e)
        {
            before[e] = std::cos(angle + 0.7f * float(e)) * (e % 4 == 3 ? 2.5f : 1.0f);
            after[e] = before[e] * 1.003f + 0.001f;
        }
        std::memcpy(pair.old_.data() + size_t(user) * k_userStride, before, sizeof(before));
        std::memcpy(pair.new_.data() + size_t(user) * k_userStride, after, sizeof(after));
    }
    return pair;
}

void BinaryDelta_Create(benchmark::State& state)
{
    const BlockPair pair = BusyRoom(int(state.range(0)));
    uint64_t size = 0;
    for (auto _ : state)
    {
        void* patch = nullptr;
        if (bdelta_create(pair.old_.data(), pair.old_.size(), pair.new_.data(), pair.new_.size(), &patch, &size) != 0)
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(patch);
        std::free(patch);
    }
    state.counters["patch_bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_blockSize));
}

void BinaryDelta_Apply(benchmark::State& state)
{
    const BlockPair pair = BusyRoom(int(state.range(0)));
    void* patch = nullptr;
    uint64_t patchSize = 0;
    if (bdelta_create(pair.old_.data(), pair.old_.size(), pair.new_.data(), pair.new_.size(), &patch, &patchSize))
        std::abort();
    for (auto _ : state)
    {
        void* data = nullptr;
        uint64_t size = 0;
        if (bdelta_apply(pair.old_.data(), pair.old_.size(), patch, patchSize, &data, &size) != 0)
            state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
    std::free(patch);
    state.counters["patch_bytes"] = double(patchSize);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_blockSize));
}

// The reference row: comparing the two blocks and copying the new one into a fresh buffer.
void Reference_MemcmpAndCopy(benchmark::State& state)
{
    const BlockPair pair = BusyRoom(int(state.range(0)));
    for (auto _ : state)
    {
        const int differs = std::memcmp(pair.old_.data(), pair.new_.data(), k_blockSize);
        benchmark::DoNotOptimize(differs);
        void* copy = std::malloc(k_blockSize + 1);
        std::memcpy(copy, pair.new_.data(), k_blockSize);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        std::free(copy);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_blockSize));
}

BENCHMARK(BinaryDelta_Create)->Arg(8)->Arg(16)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(BinaryDelta_Apply)->Arg(8)->Arg(16)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(Reference_MemcmpAndCopy)->Arg(8)->Arg(16)->Arg(31)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("cores available: %d; load before: %s\n", cores, BenchSupport::LoadText().c_str());
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Single runs by name; with --benchmark_repetitions also their medians.
    for (const char* users : {"8", "16", "31"})
        for (const char* suffix : {"", "_median"})
        {
            const std::string reference = std::string("Reference_MemcmpAndCopy/") + users + suffix;
            reporter.PrintRealAndCPURatio(std::string("BinaryDelta_Create/") + users + suffix, reference);
            reporter.PrintRealAndCPURatio(std::string("BinaryDelta_Apply/") + users + suffix, reference);
        }
    std::printf("load after: %s\n", BenchSupport::LoadText().c_str());
    benchmark::Shutdown();
    return 0;
}

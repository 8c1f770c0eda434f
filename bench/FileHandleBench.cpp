// The LZ4 block of QV::FileHandle over a memory file, each beside the bare liblz4 call it wraps on the same
// buffer (the reference rows), so the cost of the handle, the count and the scratch buffer shows as the gap.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>

#include "BenchSupport.h"
#include "Framework/QVFileHandle.h"

namespace
{

// Both reference rows compress at this level, so their ratios compare equal work only while it
// matches the level used inside the handle.
constexpr int k_level = 9;

// Voxel-like data: a smooth 16-bit ramp with a little noise, which LZ4 shrinks by about half.
std::vector<char> MakeData(size_t size)
{
    // The generator has a fixed seed, so rows of equal size work on identical bytes. Samples are
    // stored low byte first: at i = 8190 the ramp gives 4095 plus 0 to 7, at most 4102, and at i =
    // 8192 it restarts from 0. An odd size leaves its last byte zero.
    std::vector<char> data(size);
    std::mt19937 random(11);
    for (size_t i = 0; i + 1 < size; i += 2)
    {
        const uint16_t value = static_cast<uint16_t>((i / 2) % 4096 + (random() & 7));
        data[i] = static_cast<char>(value & 0xFF);
        data[i + 1] = static_cast<char>(value >> 8);
    }
    return data;
}

void FileHandleWriteCompressed(benchmark::State& state)
{
    const std::vector<char> data = MakeData(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        // A new memory file for each iteration makes every write start from empty instead of
        // growing one file. Its construction falls inside the timed loop and so counts as part of
        // the handle's cost.
        QV::FileHandle file(new MemoryFileAppenable(), {});
        if (!file.WriteCompressed(data.data(), data.size()))
            state.SkipWithError("WriteCompressed failed");
        benchmark::DoNotOptimize(file.GetPointerConst());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ReferenceLz4CompressHC(benchmark::State& state)
{
    const std::vector<char> data = MakeData(static_cast<size_t>(state.range(0)));
    // The bound is the worst case for incompressible input (65809 bytes for 65536), so compression
    // cannot run out of room. The buffer is allocated once, outside the timing.
    const int bound = LZ4_compressBound(static_cast<int>(data.size()));
    std::vector<char> out(static_cast<size_t>(bound));
    for (auto _ : state)
    {
        const int n = LZ4_compress_HC(data.data(), out.data(), static_cast<int>(data.size()), bound, k_level);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void FileHandleReadCompressed(benchmark::State& state)
{
    const std::vector<char> data = MakeData(static_cast<size_t>(state.range(0)));
    QV::FileHandle file(new MemoryFileAppenable(), {});
    // Compressed once before the loop, so that only reading is timed.
    file.WriteCompressed(data.data(), data.size());
    std::vector<char> out(data.size());
    for (auto _ : state)
    {
        // Each read has to start at the block written above, so the position is put back first.
        file.Seek(0);
        if (!file.ReadCompressed(out.data(), out.size()))
            state.SkipWithError("ReadCompressed failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ReferenceLz4DecompressSafe(benchmark::State& state)
{
    const std::vector<char> data = MakeData(static_cast<size_t>(state.range(0)));
    const int bound = LZ4_compressBound(static_cast<int>(data.size()));
    std::vector<char> block(static_cast<size_t>(bound));
    // n is the compressed length. The decoder must be given n and not block.size(), which is the
    // larger worst-case bound.
    const int n = LZ4_compress_HC(data.data(), block.data(), static_cast<int>(data.size()), bound, k_level);
    std::vector<char> out(data.size());
    for (auto _ : state)
    {
        const int decoded = LZ4_decompress_safe(block.data(), out.data(), n, static_cast<int>(out.size()));
        // The decoder returns a negative number for a malformed block and the decoded byte count
        // otherwise, so this one comparison catches both failure and a short result.
        if (decoded != static_cast<int>(out.size()))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

// The arguments become part of the row names: 64 << 10 gives /65536 and 4 << 20 gives /4194304.
// The pairs in main spell these names out, so a size changed here must change there and in the
// matching reference row.
BENCHMARK(FileHandleWriteCompressed)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceLz4CompressHC)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(FileHandleReadCompressed)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenceLz4DecompressSafe)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"FileHandleWriteCompressed/65536", "ReferenceLz4CompressHC/65536"},
                                        {"FileHandleWriteCompressed/4194304", "ReferenceLz4CompressHC/4194304"},
                                        {"FileHandleReadCompressed/65536", "ReferenceLz4DecompressSafe/65536"},
                                        {"FileHandleReadCompressed/4194304", "ReferenceLz4DecompressSafe/4194304"}});
}

// A ~512 MB OME-Zarr store (format 2, 640^3 uint16, blosc-lz4 with byte shuffle, 64^3 chunks), written once
// with c-blosc into a private temporary folder, read on all cores in two ways:
//   ZarrReadBlock:      ZarrReader::ReadBlock of level 0 in the conversion's block size (the largest
//                       halving of the volume under the conversion's block voxel limit), one block per
//                       thread at a time, as the conversion's workers read it.
//   BareChunkDecode:    the reference: every chunk file read whole and blosc-decoded into a buffer, the
//                       chunks shared out over the same number of threads, nothing else.
// Both report MB/s of decoded voxels; the second row also prints the ratio (bare / ReadBlock; the aim is
// at most 1.5).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <blosc.h>
#include <boost/filesystem.hpp>

#include "Import/Conversion/ConversionDriverImpl.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "Platform/ProcessorCount.h"

namespace fs = boost::filesystem;

namespace
{
// 640 / 64 gives 10 chunks along an axis and 1000 chunk files. The side must stay a multiple of
// the chunk, and the .zarray text below repeats both numbers as literals, so they change together.
constexpr int k_side = 640;
constexpr int k_chunk = 64;
constexpr int k_chunks = k_side / k_chunk;
// Decoded size of one pass: 640 * 640 * 640 samples of 2 bytes are 524.288 MB.
constexpr double k_megabytes = double(k_side) * k_side * k_side * 2 / 1e6;

// Used by the writers and by both benchmarks, so that the two rates compare at equal thread
// counts.
int Threads()
{
    return Platform::UsableProcessorCount();
}

// The store, written on first use and removed at exit.
class BenchStore
{
public:
    static const BenchStore& Get()
    {
        // Built by whichever benchmark asks first and shared with the other, so running a single
        // row through a filter works as well.
        static const BenchStore s_store;
        return s_store;
    }
    const fs::path& Path() const { return m_path; }
    const std::vector<std::string>& ChunkFiles() const { return m_chunks; }
    double StoredMB() const { return double(m_storedBytes) / 1e6; }

    ~BenchStore()
    {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the program.
        boost::system::error_code error;
        fs::remove_all(m_path, error);
    }

private:
    BenchStore()
    {
        // mkdtemp writes the chosen letters over the six X in place, so the string must be
        // writable and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "ts-zarr-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
        // The stream is a temporary and closes at the end of the statement, so the text is on file
        // before a reader opens the store. It lists one dataset, "0", hence level 0 is the only
        // level.
        std::ofstream((m_path / ".zattrs").string())
            << R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},{"name":"y","type":"space"},)"
               R"({"name":"x","type":"space"}],"datasets":[{"path":"0"}]}]})";
        // Needed before the next write: a file stream does not create missing folders.
        fs::create_directories(m_path / "0");
        // The dtype, the codec settings and the separator must agree with the samples, the
        // compress call and the file names below. "<u2" is little-endian, which the samples are on
        // a little-endian machine, as they are written in memory order.
        std::ofstream((m_path / "0" / ".zarray").string())
            << R"({"zarr_format":2,"shape":[640,640,640],"chunks":[64,64,64],"dtype":"<u2","compressor":)"
               R"({"id":"blosc","cname":"lz4","clevel":5,"shuffle":1,"blocksize":0},"fill_value":0,"filters":null,)"
               R"("order":"C","dimension_separator":"."})";
        // Listed with x running fastest, so the position in the list encodes the chunk: entry 345
        // is "3.4.5".
        std::vector<std::string> names;
        for (int z = 0; z < k_chunks; ++z)
            for (int y = 0; y < k_chunks; ++y)
                for (int x = 0; x < k_chunks; ++x)
                    names.push_back((m_path / "0" / (std::to_string(z) + "." + std::to_string(y) + "." + std::to_string(x)))
                                        .string());
        // Smooth structures with 8 bits of noise, so that the chunks compress about as well as microscope data
        // (the stored size is the counter stored_MB).
        std::atomic<size_t> next{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < Threads(); ++t)
            writers.emplace_back([&] {
                // Buffers of one thread, reused for all its chunks. The overhead on top of the
                // 524,288 sample bytes is the room blosc asks for so that even incompressible data
                // fits.
                std::vector<uint16_t> samples(size_t(k_chunk) * k_chunk * k_chunk);
                std::vector<char> compressed(samples.size() * 2 + BLOSC_MAX_OVERHEAD);
                // The atomic counter hands an index to one thread only; a thread stops at its
                // first index past the end.
                for (size_t i = next++; i < names.size(); i = next++)
                {
                    // Undoes the order of the name list: 345 / 100 = 3, 345 / 10 % 10 = 4, 345 %
                    // 10 = 5.
                    const int cz = int(i) / (k_chunks * k_chunks), cy = int(i) / k_chunks % k_chunks, cx = int(i) % k_chunks;
                    // Seeded by the chunk index and not by the thread, so the store has the same
                    // content however the chunks are shared out.
                    uint32_t noise = uint32_t(i) * 2654435761u;
                    for (int z = 0; z < k_chunk; ++z)
                        for (int y = 0; y < k_chunk; ++y)
                            for (int x = 0; x < k_chunk; ++x)
                            {
                                noise = noise * 1664525u + 1013904223u;
                                // Positions in the whole volume, so the structure runs on across
                                // chunk borders.
                                const int gx = cx * k_chunk + x, gy = cy * k_chunk + y, gz = cz * k_chunk + z;
                                // C order, x fastest, as .zarray declares. The sum stays below
                                // 820,000 and fits an int; a sample is at most 3999 + 255 = 4254
                                // and fits 16 bits.
                                samples[size_t((z * k_chunk + y) * k_chunk + x)] =
                                    uint16_t(((gx * gx + gy * 3 + gz * gz) >> 6) % 4000 + (noise >> 24));
                            }
                    // Level 5, byte shuffle, 2-byte items and lz4, as in .zarray. The _ctx call
                    // keeps no global blosc state, so the writers can call it at the same time;
                    // the final 1 keeps blosc itself to one thread.
                    const int size = blosc_compress_ctx(5, 1, 2, samples.size() * 2, samples.data(), compressed.data(),
                                                        compressed.size(), "lz4", 0, 1);
                    std::ofstream(names[i], std::ios::binary).write(compressed.data(), size);
                }
            });
        // The file sizes below are only right once the last writer has finished.
        for (std::thread& writer : writers)
            writer.join();
        m_chunks = names;
        for (const std::string& name : names)
            m_storedBytes += fs::file_size(name);
    }

    fs::path m_path;
    std::vector<std::string> m_chunks;
    uint64_t m_storedBytes = 0;
};

// Halves the whole cube, rounding up, until it fits the limit, then rounds the side up to a
// multiple of 4. From 640 down to 20 the halves are multiples of 4 already; a side of 10 would
// become 12.
glm::ivec3 ConversionBlockSize()
{
    glm::ivec3 size(k_side);
    // The cast makes the whole product 64-bit; in int it would overflow from a side of 1291.
    while (uint64_t(size.x) * size.y * size.z > ConversionDetail::k_maxBlockVoxels)
        size = (size + 1) / 2;
    return (size + 3) / 4 * 4;
}

// Left by ZarrReadBlock for the ratio in BareChunkDecode; 0 means that it has not finished a run
// in this process.
double s_readBlockMBps = 0.0;

// Wall-clock seconds of one pass.
template <typename F>
double Seconds(F pass)
{
    const auto start = std::chrono::steady_clock::now();
    pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ZarrReadBlock(benchmark::State& state)
{
    // Fetched before the timed loop, so writing the store is not measured.
    const BenchStore& store = BenchStore::Get();
    ZarrReader reader;
    if (!reader.OpenFile(store.Path().string()))
    {
        state.SkipWithError("the store did not open");
        return;
    }
    const glm::ivec3 block = ConversionBlockSize();
    // Rounds up, so a partial block at the far side counts: a side of 320 gives 2 blocks an axis,
    // a side of 12 gives 54, the last of which starts at voxel 636.
    const glm::ivec3 blocks = (glm::ivec3(k_side) + block - 1) / block;
    const int count = blocks.x * blocks.y * blocks.z;
    std::atomic<bool> failed{false};
    double seconds = 0.0;
    for (auto _ : state)
        seconds += Seconds([&] {
        // Starts again at 0 in each pass. Starting the threads falls inside the measured time, in
        // BareChunkDecode too.
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads(); ++t)
            threads.emplace_back([&] {
                for (int i = next++; i < count; i = next++)
                {
                    // x runs fastest: with 2 blocks an axis, block 5 is at (1, 0, 1). Multiplied
                    // by the block size this gives the voxel origin.
                    const glm::ivec3 at(i % blocks.x, i / blocks.x % blocks.y, i / (blocks.x * blocks.y));
                    const Raster raster = reader.ReadBlock(at * block, block, 0);
                    // Several threads may set the flag, hence the atomic; the error is reported
                    // after the joins, from the benchmark's own thread.
                    if (!raster.Valid())
                        failed = true;
                    benchmark::DoNotOptimize(raster.GetScanLinePtr(0, 0));
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        });
    if (failed)
        state.SkipWithError("a block did not read");
    state.counters["MB/s"] = benchmark::Counter(k_megabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["block"] = block.x;
    state.counters["stored_MB"] = store.StoredMB();
    // Taken from the summed pass times, as the library works out its own rate only after this
    // function returns.
    s_readBlockMBps = k_megabytes * double(state.iterations()) / seconds;
}

void BareChunkDecode(benchmark::State& state)
{
    const std::vector<std::string>& files = BenchStore::Get().ChunkFiles();
    double seconds = 0.0;
    for (auto _ : state)
        seconds += Seconds([&] {
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads(); ++t)
            threads.emplace_back([&] {
                // Kept across the chunks of a thread, so memory is allocated only when a chunk is
                // larger than those before it.
                std::vector<char> compressed;
                std::vector<char> decoded(size_t(k_chunk) * k_chunk * k_chunk * 2);
                for (size_t i = next++; i < files.size(); i = next++)
                {
                    std::FILE* file = std::fopen(files[i].c_str(), "rb");
                    // The size comes from seeking to the end; the second seek goes back for the
                    // read of the whole file.
                    std::fseek(file, 0, SEEK_END);
                    compressed.resize(size_t(std::ftell(file)));
                    std::fseek(file, 0, SEEK_SET);
                    const size_t got = std::fread(compressed.data(), 1, compressed.size(), file);
                    std::fclose(file);
                    benchmark::DoNotOptimize(got);
                    // One blosc thread, so the parallelism comes from the outer threads alone.
                    blosc_decompress_ctx(compressed.data(), decoded.data(), decoded.size(), 1);
                    benchmark::DoNotOptimize(decoded.data());
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        });
    state.counters["MB/s"] = benchmark::Counter(k_megabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    const double bareMBps = k_megabytes * double(state.iterations()) / seconds;
    // Skipped when ZarrReadBlock was filtered out or failed. A bare 3000 MB/s against 2000 MB/s
    // through the reader gives 1.5.
    if (s_readBlockMBps > 0.0)
    {
        state.counters["ReadBlock_MB/s"] = s_readBlockMBps;
        state.counters["ratio"] = bareMBps / s_readBlockMBps;
    }
}
}

// Benchmarks run in the order of registration, which the ratio of the second row depends on. Real
// time is used because the work happens on threads whose CPU time the benchmark's thread does not
// show.
BENCHMARK(ZarrReadBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BareChunkDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The native project store's block path beside bare loops over the same blocks and the same record codec:
//   writing:  AddBlock + Wait (encoding on the pool, appending to the volume file) against all cores encoding
//             the blocks and appending the records to a file in the same folder;
//   reading:  GetBlockSynchronous of uncached and of cached blocks against one thread reading each record with
//             pread and decoding it.
// Figures are MB/s of raw voxels.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/VolumeFile.h"

using namespace ProjectIO;
namespace fs = boost::filesystem;

namespace
{
constexpr glm::ivec3 k_blockSize(64, 64, 64);
constexpr int k_levels = 1; // root and 8 children: 9 blocks per frame
// Must equal the block count of a tree of k_levels: 1 root + 8 children. The loops below run over
// one flat number b and split it as frame b / 9 and node b % 9, so b = 20 is node 2 of frame 2.
constexpr int k_nodes = 9;
constexpr int k_frames = 8;
constexpr int k_blockCount = k_frames * k_nodes;

// Noisy, smooth 16-bit microscopy-like voxels: LZ4 on byte planes shrinks them to about half.
std::vector<Raster> MakeBlocks()
{
    std::vector<Raster> blocks;
    // A fixed seed gives every run the same voxels, so sizes and speeds can be compared between
    // runs.
    std::mt19937 random(5);
    for (int b = 0; b < k_blockCount; ++b)
    {
        Raster block = Raster::ConstructEmpty(Raster::R16, k_blockSize);
        auto* voxels = reinterpret_cast<uint16_t*>(block.m_data.get());
        const uint64_t count = block.GetDataSize() / 2;
        for (uint64_t i = 0; i < count; ++i)
        {
            // Unfolds the flat index with x running fastest: i = 4225 gives x = 1, y = 2, z = 1.
            const uint64_t x = i % 64, y = (i / 64) % 64, z = i / 4096;
            // The largest sum is 400 + 189 + 126 + 63 + 355 + 63 = 1196, so the cast loses
            // nothing. The low six bits of the random number are the noise, and b * 5 makes the
            // blocks differ.
            voxels[i] = static_cast<uint16_t>(400 + 3 * x + 2 * y + z + b * 5 + (random() & 63));
        }
        blocks.push_back(block);
    }
    return blocks;
}

const std::vector<Raster>& Blocks()
{
    // Built on the first call only. The language makes this initialisation safe when several
    // encoding threads arrive at once, and afterwards they only read.
    static const std::vector<Raster> s_blocks = MakeBlocks();
    return s_blocks;
}

int64_t RawBytes()
{
    // The blocks all have one size, so the first stands for the rest: 524,288 bytes x 72 =
    // 37,748,736 bytes per iteration.
    return static_cast<int64_t>(Blocks().front().GetDataSize()) * k_blockCount;
}

class ScratchFolder
{
public:
    ScratchFolder()
    {
        // mkdtemp replaces the X's in place, so it needs a writable string; m_path is set only
        // once the folder exists.
        std::string pattern = (fs::temp_directory_path() / "ts-store-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        // Passing an error code keeps remove_all from throwing out of the destructor.
        boost::system::error_code error;
        fs::remove_all(m_path, error);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

void StoreAddBlockAndWait(benchmark::State& state)
{
    ScratchFolder folder;
    int round = 0;
    for (auto _ : state)
    {
        // Creating and later deleting the project stay outside the clock; only adding and waiting
        // are measured.
        state.PauseTiming();
        Project project = CreateProject(folder.Path(), "Write" + std::to_string(round++), false);
        project.Init(UINT16, SingleChannel, k_blockSize, k_frames, k_levels);
        state.ResumeTiming();

        for (int b = 0; b < k_blockCount; ++b)
            project.AddBlock(Blocks()[b], b / k_nodes, b % k_nodes, MemoryReservation(), false);
        // Belongs inside the timed part: the blocks are encoded on the pool, so returning from the
        // last AddBlock does not mean that they are written.
        project.Wait();

        state.PauseTiming();
        // The path has to be taken before the handle is replaced by an empty project, and the
        // handle is dropped before its files are deleted. Removing them each round keeps disk use
        // from growing with the iteration count.
        const fs::path path = project.GetPathToTsjFile();
        project = Project();
        fs::remove_all(path.parent_path());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * RawBytes());
}

void ReferenceEncodeAndAppendOnAllCores(benchmark::State& state)
{
    ScratchFolder folder;
    const int threads = Platform::UsableProcessorCount();
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const std::string path = (folder.Path() / ("bare" + std::to_string(round++))).string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        state.ResumeTiming();

        // Hands out the block numbers: each increment returns a different value, so no block is
        // encoded twice, and a thread stops at the first number past the end.
        std::atomic<int> next{0};
        // The next free file offset. With records of 1000 and 1200 bytes the first goes to 128,
        // the second to 1128, and the counter then stands at 2328.
        std::atomic<uint64_t> append{128};
        std::vector<std::thread> workers;
        for (int w = 0; w < threads; ++w)
            workers.emplace_back(
                [&]
                {
                    // One buffer per thread, reused from block to block, so the threads share no
                    // encoding state.
                    RecordBuffer record;
                    for (int b = next++; b < k_blockCount; b = next++)
                    {
                        EncodeBlock(Blocks()[b], record);
                        FinishVolumeRecord(record, b / k_nodes, b % k_nodes);
                        // The space is reserved only after the record is finished, because its
                        // size is not known earlier. Records therefore lie in the file in order of
                        // completion, not of block number.
                        const uint64_t offset = append.fetch_add(record.Size());
                        // pwrite takes its own offset and leaves the shared file position alone,
                        // so the threads need no lock around the write.
                        if (::pwrite(fd, record.Bytes(), record.Size(), static_cast<off_t>(offset)) < 0)
                            std::abort();
                    }
                });
        // Joining is timed as the counterpart of Wait, and it must come before the counters that
        // the threads hold by reference go out of scope.
        for (std::thread& worker : workers)
            worker.join();

        state.PauseTiming();
        ::close(fd);
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * RawBytes());
}

// One finished project holding every block, shared by the read benchmarks.
struct ReadFixture
{
    ReadFixture()
    {
        Project writer = CreateProject(m_folder.Path(), "Read", false);
        writer.Init(UINT16, SingleChannel, k_blockSize, k_frames, k_levels);
        for (int b = 0; b < k_blockCount; ++b)
            writer.AddBlock(Blocks()[b], b / k_nodes, b % k_nodes, MemoryReservation(), false);
        writer.Wait();
        writer.FinilizeConversion();
        m_path = writer.GetPathToTsjFile();
        m_project = writer;
        // The bare reader needs to know where each record lies, which only the standard
        // implementation's volume file tells. The offsets are stored by the same flat number b
        // that the read loops use.
        std::shared_ptr<VolumeFile> file =
            std::dynamic_pointer_cast<ProjectImplStandard>(m_project.GetImpl())->GetVolumeFile();
        for (int b = 0; b < k_blockCount; ++b)
            m_offsets.push_back(file->GetRecordOffset(b / k_nodes, b % k_nodes));
    }

    // Declared first so that the folder exists before the constructor body creates the project in
    // it.
    ScratchFolder m_folder;
    fs::path m_path;
    Project m_project;
    std::vector<uint64_t> m_offsets;
};

ReadFixture& Fixture()
{
    // The first read benchmark to run pays for writing the project, before its timed loop starts;
    // later ones get the same object.
    static ReadFixture* s_fixture = new ReadFixture();
    return *s_fixture;
}

void StoreGetBlockSynchronousUncached(benchmark::State& state)
{
    const Project& project = Fixture().m_project;
    for (auto _ : state)
    {
        for (int b = 0; b < k_blockCount; ++b)
        {
            // The final false is the sole difference from the timed loop of the cached benchmark,
            // which passes true.
            Raster block = project.GetBlockSynchronous(b / k_nodes, b % k_nodes, MemoryReservation(), false);
            benchmark::DoNotOptimize(block.m_data.get());
        }
    }
    state.SetBytesProcessed(state.iterations() * RawBytes());
}

void StoreGetBlockSynchronousCached(benchmark::State& state)
{
    const Project& project = Fixture().m_project;
    // An untimed pass that brings the blocks into the cache, so that the first timed iteration
    // does not pay for decoding them.
    for (int b = 0; b < k_blockCount; ++b)
        project.GetBlockSynchronous(b / k_nodes, b % k_nodes, MemoryReservation(), true);
    for (auto _ : state)
    {
        for (int b = 0; b < k_blockCount; ++b)
        {
            Raster block = project.GetBlockSynchronous(b / k_nodes, b % k_nodes, MemoryReservation(), true);
            benchmark::DoNotOptimize(block.m_data.get());
        }
    }
    state.SetBytesProcessed(state.iterations() * RawBytes());
    // Leave the uncached benchmark (should it run again) uncached.
    std::dynamic_pointer_cast<ProjectImplStandard>(project.GetImpl())->SetCacheSize(1);
    project.SetCacheSize(project.GetMaxCacheSize());
}

void ReferencePreadAndDecode(benchmark::State& state)
{
    ReadFixture& fixture = Fixture();
    const int fd = ::open(fixture.m_path.c_str(), O_RDONLY);
    const uint64_t blockBytes = Blocks().front().GetDataSize();
    // Room for the largest body the codec can produce plus the framing, so one buffer serves every
    // record without growing.
    std::vector<uint8_t> record(MaxEncodedBodySize(blockBytes) + k_recordFramingSize);
    for (auto _ : state)
    {
        for (int b = 0; b < k_blockCount; ++b)
        {
            const off_t offset = static_cast<off_t>(fixture.m_offsets[b]);
            uint8_t header[k_recordHeaderSize];
            // A failed read returns -1, which becomes a huge unsigned number in this comparison
            // and so also counts as a mismatch.
            if (::pread(fd, header, sizeof header, offset) != sizeof header)
                std::abort();
            int32_t bodySize = 0;
            // The body's length sits in bytes 4 to 7 of the header, hence two reads per record:
            // the header first, then the body and the 4 bytes after it. memcpy avoids an unaligned
            // access.
            std::memcpy(&bodySize, header + 4, 4);
            if (::pread(fd, record.data(), static_cast<size_t>(bodySize) + 4, offset + k_recordHeaderSize) < 0)
                std::abort();
            // A new output buffer for each block, so allocation is part of the reference's time.
            // The array deleter is required, since this shared_ptr would otherwise call plain
            // delete on memory from new[].
            std::shared_ptr<uint8_t> out(new uint8_t[blockBytes], std::default_delete<uint8_t[]>());
            if (!DecodeBody(record.data(), static_cast<uint64_t>(bodySize), 2, out.get(), blockBytes))
                std::abort();
            benchmark::DoNotOptimize(out.get());
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * RawBytes());
}

} // namespace

// One block of 128 MB (a CT series converted as a single block) encoded on one thread, and in chunks on one
// thread per core; both give the same record. "warm" reuses one record buffer, whose pages are then mapped
// already; otherwise each encoding fills a fresh one.
void EncodeOneLargeBlock(benchmark::State& state)
{
    // Static, so that the four argument combinations encode the same bytes and the data is
    // generated once.
    static const std::vector<uint8_t> s_raw = []
    {
        std::vector<uint8_t> raw(size_t(128) << 20);
        std::mt19937 random(3);
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
        {
            // i counts bytes, so i / 2 is the voxel and i / 1024 the row of 512 voxels. At i =
            // 2050 that is column 1 of row 2, giving 3 + 4 = 7 plus noise of 0 to 63.
            const uint16_t v = uint16_t(((i / 2) % 512) * 3 + ((i / 1024) % 512) * 2 + (random() & 63));
            std::memcpy(&raw[i], &v, 2);
        }
        return raw;
    }();
    const bool parallel = state.range(0) != 0;
    const unsigned threads = unsigned(Platform::UsableProcessorCount());
    // Calls job once for each number below count and returns only when all calls have finished.
    // Each thread draws one number too many before it stops: 3 chunks on 8 threads leave the
    // counter at 11. Starting the threads is part of the measured time.
    const ChunkRunner onThreads = [threads](uint64_t count, const std::function<void(uint64_t)>& job)
    {
        std::atomic<uint64_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&] { for (uint64_t c; (c = next.fetch_add(1)) < count;) job(c); });
        for (std::thread& worker : workers)
            worker.join();
    };
    const bool warm = state.range(1) != 0;
    // Lives outside the loop, so from the second iteration on a warm run writes into memory it has
    // already used.
    RecordBuffer kept;
    for (auto _ : state)
    {
        RecordBuffer fresh;
        RecordBuffer& record = warm ? kept : fresh;
        const bool done = parallel ? EncodeBodyInParallel(s_raw.data(), s_raw.size(), 2, record, onThreads)
                                   : EncodeBody(s_raw.data(), s_raw.size(), 2, record);
        // SkipWithError does not leave the loop by itself, so the function returns here.
        if (!done)
            return state.SkipWithError("encoding failed");
        // Raw size over encoded size: 2 means that the body took half the space. Each iteration
        // overwrites it with the same input's figure.
        state.counters["ratio"] = double(s_raw.size()) / double(record.BodySize());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_raw.size()));
}

// Real time is needed because much of the work runs on other threads, which the main thread's CPU
// time would not show.
BENCHMARK(StoreAddBlockAndWait)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceEncodeAndAppendOnAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreGetBlockSynchronousUncached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreGetBlockSynchronousCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferencePreadAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
// Four runs, one for each pair of values: range(0) is "parallel" and range(1) is "warm".
BENCHMARK(EncodeOneLargeBlock)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"parallel", "warm"})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Each pair names the measured benchmark first and its reference second. The strings must
    // follow the registered function names, so renaming a function means changing them here too.
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"StoreAddBlockAndWait", "ReferenceEncodeAndAppendOnAllCores"},
                                        {"StoreGetBlockSynchronousUncached", "ReferencePreadAndDecode"},
                                        {"StoreGetBlockSynchronousCached", "ReferencePreadAndDecode"}});
}

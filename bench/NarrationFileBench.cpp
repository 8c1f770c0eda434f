// Writing and reading a long narration file (a 30-minute recording's size: record stream, voice, 600 seek
// snapshots and 1,800 seek thumbnails), each beside a bare loop moving the same number of bytes through the same
// system calls (write, fsync and rename of a temporary file; read into one buffer), so the gap is the cost of the
// codec and its copies.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "Media/Narration/NarrationFileWriter.h"

namespace
{

const std::string k_folder = [] {
    std::string pattern = "/tmp/ts-narration-bench.XXXXXX";
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and it
    // holds the new folder's name afterwards.
    return ::mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
}();
// Constants at namespace scope are initialised in the order they stand in the file, so both paths
// must stay below k_folder.
const std::string k_path = k_folder + "/long.tsn";
const std::string k_barePath = k_folder + "/bare.bin";

QV::FileHandle Filled(size_t size, char value)
{
    QV::FileHandle file(new MemoryFileAppenable(size), {});
    std::fill(file.GetPointer(), file.GetPointer() + size, value);
    return file;
}

const NarrationFile& LongNarration()
{
    // Built once, on the first call, and shared by all four benchmarks. Each one calls this before
    // its timed loop, so the construction is never measured.
    static const NarrationFile narration = [] {
        NarrationFile n;
        n.header.formatVersion = NarrationFileWriter::k_formatVersion;
        n.narration.narrationDurationSeconds = 1800;
        n.narration.recording = Filled(48u << 20, 'r');      // the record stream
        n.audioTrack = Filled(size_t(5.76 * 30 * (1 << 20)), 'a'); // 48 kHz mono 16-bit voice
        n.preview = Filled(160 * 90 * 4, 'p');
        for (int i = 0; i < 600; ++i)
        {
            NarrationFile::NarrationIndexEntry entry;
            // The last entry, at 1797 s, points to 599 * 80000 = 47,920,000, which is still inside
            // the 50,331,648-byte recording.
            entry.fileOffset = size_t(i) * 80000;
            n.narrationIndex.emplace(i * 3.0, std::move(entry));
        }
        for (int i = 0; i < 1800; ++i)
            n.seekThumbnails.emplace(double(i), Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(160, 90, 1)));
        return n;
    }();
    return narration;
}

size_t StoredSize()
{
    // Taken from the file on disk, so a narration must have been written to k_path first.
    return size_t(boost::filesystem::file_size(k_path));
}

void NarrationWrite(benchmark::State& state)
{
    const NarrationFile& narration = LongNarration();
    for (auto _ : state)
        NarrationFileWriter::WriteFileWorkingDir(narration, k_path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(StoredSize()));
}

void ReferenceBareWrite(benchmark::State& state)
{
    // Written here, untimed, so that the size is known even when a filter leaves NarrationWrite
    // out.
    NarrationFileWriter::WriteFileWorkingDir(LongNarration(), k_path);
    const std::vector<char> bytes(StoredSize(), 'x');
    const std::string temporary = k_barePath + ".tmp";
    for (auto _ : state)
    {
        // The rename below takes the temporary name away, so every iteration creates a new file.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (size_t done = 0; done < bytes.size();)
            done += size_t(::write(fd, bytes.data() + done, std::min<size_t>(1 << 20, bytes.size() - done)));
        ::fsync(fd);
        ::close(fd);
        std::rename(temporary.c_str(), k_barePath.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void NarrationRead(benchmark::State& state)
{
    NarrationFileWriter::WriteFileWorkingDir(LongNarration(), k_path);
    for (auto _ : state)
    {
        // The result is destroyed at the end of each iteration, so freeing it is timed along with
        // reading it.
        const NarrationFile read = NarrationFileWriter::ReadFileWorkingDir(k_path);
        benchmark::DoNotOptimize(read.narrationIndex.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(StoredSize()));
}

void ReferenceBareRead(benchmark::State& state)
{
    NarrationFileWriter::WriteFileWorkingDir(LongNarration(), k_path);
    // Allocated and zero-filled once, outside the loop, so the bare row pays for neither.
    std::vector<char> buffer(StoredSize());
    for (auto _ : state)
    {
        const int fd = ::open(k_path.c_str(), O_RDONLY | O_CLOEXEC);
        for (size_t done = 0; done < buffer.size();)
            done += size_t(::read(fd, buffer.data() + done, std::min<size_t>(1 << 20, buffer.size() - done)));
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

} // namespace

// Wall-clock time is used because waiting on the disk hardly shows in CPU time.
BENCHMARK(NarrationWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceBareWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NarrationRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceBareRead)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Must come before the run: it parses the flags, such as --benchmark_filter, that choose the
    // rows.
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("NarrationWrite", "ReferenceBareWrite");
    reporter.PrintRatio("NarrationRead", "ReferenceBareRead");
    boost::system::error_code error;
    boost::filesystem::remove_all(k_folder, error);
    benchmark::Shutdown();
    return 0;
}

// Converting a 16-bit multi-page TIFF stack into a project, beside the least work any conversion must do and
// beside the pipeline a user would otherwise run:
//   conversion: OpenTIFF, CreateProject, ConversionDriver::StartAsynchronous (plane-wise: the TIFF reader
//               serves whole planes), timed to the end of Close (the project's data and metadata are synced
//               by then); the time after the last block was handed to the project (draining the writers,
//               committing, syncing, closing) is reported apart as sync_s;
//   reference:  every plane read with libtiff, LZ4-compressed on all cores and appended to one file, then
//               fsync; its sync time is reported the same way;
//   python:     Debian's python3 with tifffile and zarr (skipped without them): the stack read with tifffile,
//               written as zarr format 2 with 4 levels of 64^3 chunks, blosc lz4 with byte shuffle, each
//               level the 2x2x2 mean of the one before (the shared reference pipeline, ref-convert.py), timed
//               to the end of one syncfs of its output (`sync -f`), as durable as an fsync of each of its
//               thousand-odd chunk files and a fraction of their time;
//   host command against python: `tessaly-host convert` and the Python pipeline as users run them, each a
//               fresh process (fork and exec) timed to the end of one syncfs of its output, in turn five
//               times; medians of wall time, CPU-seconds, minor page faults and cores used, with the machine's
//               load. The speed aim is judged on these figures;
//   host command against the write floor: `tessaly-host convert` beside `dd` writing as many bytes as the
//               project holds and fsyncing them (conv=fsync), each a fresh process, in turn five times: the
//               least any conversion that writes that output can take on this disk, under the same load;
//               with the command's seconds per GB of input and its peak resident memory, so that runs at
//               several TS_CONVERSION_BENCH_MB show how time and memory grow with the stack.
//   wide planes: `tessaly-host convert` of a stack of 4096 x 4096 planes (TS_CONVERSION_BENCH_WIDE_PLANES of
//               them, 32 by default; written once beside the other stack) beside `dd` writing and fsyncing
//               as many bytes as its project holds, in turn five times, with the command's peak resident
//               memory beside its time and a quarter of the machine's memory, the most it may take.
// The conversion rows also give the resident memory the run added at its peak and the budget it ran with.
// Each runs five times; the summary row gives the medians: MB/s of input (the stack's voxel bytes) for the
// conversion and the reference, their ratio, and the end-to-end seconds of the conversion and of the Python
// pipeline. The stack is written once, plane by plane, into a temporary folder; TS_CONVERSION_BENCH_MB sets its size in MB
// (default 512, 1024 x 1024 planes). TS_CONVERSION_BENCH_STACK names a 16-bit multi-page TIFF to convert instead
// (of any plane size; it is left in place), and TS_CONVERSION_BENCH_PIPELINE a Python script run as
// `SCRIPT STACK OUTPUT` in place of the built-in pipeline, so that both sides can be given from outside.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <lz4.h>
#include <tiffio.h>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/ConversionDriverImpl.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/ProjectIO.h"
#include "BenchSupport.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int k_width = 1024;
constexpr int k_height = 1024;

struct Sample
{
    fs::path folder;
    fs::path stack;
    int width = k_width;
    int height = k_height;
    int depth = 0;
    uint64_t bytes = 0;
};

// The plane size and count of a given 16-bit stack (false when it cannot be read as one).
bool MeasureGivenStack(Sample& sample)
{
    TIFF* tiff = TIFFOpen(sample.stack.c_str(), "r");
    if (tiff == nullptr)
        return false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    sample.width = int(width);
    sample.height = int(height);
    sample.depth = int(TIFFNumberOfDirectories(tiff));
    TIFFClose(tiff);
    sample.bytes = uint64_t(2) * width * height * uint64_t(sample.depth);
    return bits == 16 && sample.bytes > 0;
}

// Smooth 16-bit voxels with noise in the low bits, as microscopes give them.
const Sample& GetSample()
{
    static const Sample s_sample = []
    {
        Sample sample;
        sample.folder = fs::temp_directory_path() / fs::unique_path("ts-conversion-bench-%%%%%%%%");
        fs::create_directories(sample.folder);
        if (const char* given = std::getenv("TS_CONVERSION_BENCH_STACK"))
        {
            sample.stack = given;
            if (!MeasureGivenStack(sample))
            {
                std::fprintf(stderr, "%s is not a 16-bit TIFF stack\n", given);
                std::exit(1);
            }
            return sample;
        }
        const char* megabytes = std::getenv("TS_CONVERSION_BENCH_MB");
        const double mb = megabytes ? std::max(1.0, std::atof(megabytes)) : 512.0;
        sample.depth = std::max(1, int(mb * 1e6 / (2.0 * k_width * k_height)));
        sample.bytes = uint64_t(2) * k_width * k_height * uint64_t(sample.depth);
        sample.stack = sample.folder / "stack.tif";
        // Written plane by plane (as the engine's stack writer lays its pages out), so that stacks of many
        // gigabytes need no more memory than a plane.
        TIFF* tiff = TIFFOpen(sample.stack.c_str(), sample.bytes >= (uint64_t(1) << 32) ? "w8" : "w");
        bool written = tiff != nullptr;
        std::vector<uint16_t> plane(size_t(k_width) * k_height);
        std::mt19937 random(7);
        for (int z = 0; written && z < sample.depth; ++z)
        {
            for (int y = 0; y < k_height; ++y)
                for (int x = 0; x < k_width; ++x)
                    plane[size_t(y) * k_width + size_t(x)] = uint16_t(400 + 3 * (x / 4) + 2 * (y / 4) + z + (random() & 63));
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(k_width));
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(k_height));
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
            TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_UINT));
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, uint32_t(k_width)));
            for (int y = 0; written && y < k_height; ++y)
                written = TIFFWriteScanline(tiff, plane.data() + size_t(y) * k_width, uint32_t(y), 0) >= 0;
            written = written && TIFFWriteDirectory(tiff);
        }
        written = written && TIFFFlush(tiff);
        if (tiff != nullptr)
            TIFFClose(tiff);
        if (!written)
        {
            std::fprintf(stderr, "the sample stack could not be written to %s\n", sample.stack.string().c_str());
            std::exit(1);
        }
        return sample;
    }();
    // Registered once the sample is whole, so that it runs before the sample is destroyed (a handler
    // registered inside the initialiser would run after, with the folder's name gone, and leave the stack).
    static const bool s_removedAtExit = (std::atexit([] { fs::remove_all(GetSample().folder); }), true);
    (void)s_removedAtExit;
    return s_sample;
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Seconds per repetition, kept for the summary.
struct Runs
{
    std::vector<double> total;
    std::vector<double> beforeSync;
};
Runs s_reference;
Runs s_conversion;
std::vector<double> s_python;

// A field of /proc/self/status in bytes (0 when it cannot be read).
uint64_t StatusBytes(const char* name)
{
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    uint64_t kib = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof(line), file))
        if (std::strncmp(line, name, length) == 0)
            kib = std::strtoull(line + length, nullptr, 10);
    std::fclose(file);
    return kib * 1024;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

double MB(const Sample& sample)
{
    return double(sample.bytes) / 1e6;
}

void BM_ReferenceReadCompressAppend(benchmark::State& state)
{
    const Sample& sample = GetSample();
    const fs::path output = sample.folder / "reference.lz4";
    const unsigned threads = unsigned(Platform::UsableProcessorCount());
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::mutex appendMutex;
        std::vector<std::thread> workers;
        // Each thread reads a contiguous run of pages with a handle of its own, stepping forward page by page.
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back(
                [&, t]
                {
                    const int first = int(uint64_t(sample.depth) * t / threads);
                    const int last = int(uint64_t(sample.depth) * (t + 1) / threads);
                    if (first >= last)
                        return;
                    TIFF* tiff = TIFFOpen(sample.stack.c_str(), "r");
                    TIFFSetDirectory(tiff, tdir_t(first));
                    const tmsize_t stripSize = TIFFStripSize(tiff);
                    const uint32_t strips = TIFFNumberOfStrips(tiff);
                    std::vector<char> plane(size_t(stripSize) * strips);
                    std::vector<char> packed(size_t(LZ4_compressBound(int(plane.size()))));
                    for (int page = first; page < last; ++page)
                    {
                        tmsize_t read = 0;
                        for (uint32_t s = 0; s < strips; ++s)
                            read += TIFFReadEncodedStrip(tiff, s, plane.data() + read, stripSize);
                        const int bytes = LZ4_compress_default(plane.data(), packed.data(), int(read), int(packed.size()));
                        {
                            std::lock_guard lock(appendMutex);
                            if (::write(file, packed.data(), size_t(bytes)) != bytes)
                                std::abort();
                        }
                        if (page + 1 < last)
                            TIFFReadDirectory(tiff);
                    }
                    TIFFClose(tiff);
                });
        for (std::thread& worker : workers)
            worker.join();
        const Clock::time_point beforeSync = Clock::now();
        ::fsync(file);
        ::close(file);
        const Clock::time_point end = Clock::now();
        s_reference.total.push_back(Seconds(start, end));
        s_reference.beforeSync.push_back(Seconds(start, beforeSync));
        state.SetIterationTime(Seconds(start, end));
        state.counters["input_MBps"] = MB(sample) / Seconds(start, end);
        state.counters["sync_s"] = Seconds(beforeSync, end);
    }
    fs::remove(output);
}

void BM_ConvertTIFFStack(benchmark::State& state)
{
    const Sample& sample = GetSample();
    static int s_run = 0;
    for (auto _ : state)
    {
        const fs::path folder = sample.folder / ("projects" + std::to_string(s_run++));
        // The peak resident memory counts from here (writing 5 resets it to the current size).
        if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w"))
        {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        const uint64_t baseline = StatusBytes("VmRSS:");
        uint64_t budget = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point handedOver = Clock::time_point::max();
        {
            DataProvider input = OpenTIFF(sample.stack.string());
            ProjectIO::Project project = ProjectIO::CreateProject(folder, "bench", false);
            ConversionDriver driver;
            driver.SetInput(input);
            driver.SetOutput(project);
            driver.StartAsynchronous();
            // Once the last block is handed over the percentage reads 98 (T - 1) / T for T work units; it
            // reads 100 once the project is finalised.
            const ConversionDetail::Geometry geometry =
                ConversionDetail::ComputeGeometry(input.GetSize(), driver.GetMaxBlockSize());
            const double units = double(ConversionDetail::TotalWork(input.GetFrameCount(), geometry.blockCountPerFrame));
            const float lastBlock = float((units - 1.0) * 98.0 / units) - 0.01f;
            float percent = 0.0f;
            while ((percent = driver.GetPercentage()) < 100.0f)
            {
                if (percent >= lastBlock && handedOver == Clock::time_point::max())
                    handedOver = Clock::now();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (!driver.GetError().empty())
            {
                state.SkipWithError(driver.GetError().c_str());
                break;
            }
            budget = driver.GetRAMLimit();
            project.Close();
        }
        const uint64_t peak = StatusBytes("VmHWM:");
        const Clock::time_point end = Clock::now();
        if (handedOver == Clock::time_point::max())
            handedOver = end;
        s_conversion.total.push_back(Seconds(start, end));
        s_conversion.beforeSync.push_back(Seconds(start, handedOver));
        state.SetIterationTime(Seconds(start, end));
        state.counters["input_MBps"] = MB(sample) / Seconds(start, end);
        state.counters["before_sync_MBps"] = MB(sample) / Seconds(start, handedOver);
        state.counters["sync_s"] = Seconds(handedOver, end);
        // Resident memory the run added at its peak, beside the budget it ran with.
        state.counters["peak_added_MB"] = double(peak > baseline ? peak - baseline : 0) / 1e6;
        state.counters["budget_MB"] = double(budget) / 1e6;
        fs::remove_all(folder);
    }
}

const char* const k_pipeline = R"PY(
import os, sys, numpy, tifffile, zarr
from numcodecs import Blosc
stack, out = sys.argv[1], sys.argv[2]
level = tifffile.imread(stack)
root = zarr.open_group(zarr.DirectoryStore(out), mode="w", zarr_version=2)
compressor = Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE)
for index in range(4):
    root.create_dataset(str(index), data=level, chunks=(64, 64, 64), compressor=compressor)
    if index < 3:
        z, y, x = (s - s % 2 for s in level.shape)
        level = level[:z, :y, :x].reshape(z // 2, 2, y // 2, 2, x // 2, 2).mean(axis=(1, 3, 5)).astype(level.dtype)
)PY";

// The pipeline's script: the one TS_CONVERSION_BENCH_PIPELINE names, else the built-in one written beside the stack.
fs::path PipelineScript(const Sample& sample)
{
    if (const char* given = std::getenv("TS_CONVERSION_BENCH_PIPELINE"))
        return given;
    const fs::path script = sample.folder / "pipeline.py";
    if (std::FILE* file = std::fopen(script.c_str(), "w"))
    {
        std::fputs(k_pipeline, file);
        std::fclose(file);
    }
    return script;
}

bool PythonPipelineAvailable()
{
    return std::system("/usr/bin/python3 -c 'import tifffile, zarr, numcodecs' > /dev/null 2>&1") == 0;
}

void BM_PythonPipeline(benchmark::State& state)
{
    const Sample& sample = GetSample();
    if (!PythonPipelineAvailable())
    {
        state.SkipWithError("Debian's python3 lacks tifffile, zarr or numcodecs");
        return;
    }
    const fs::path script = PipelineScript(sample);
    static int s_run = 0;
    for (auto _ : state)
    {
        const fs::path out = sample.folder / ("zarr" + std::to_string(s_run++));
        const std::string command =
            "/usr/bin/python3 " + script.string() + " " + sample.stack.string() + " " + out.string();
        const Clock::time_point start = Clock::now();
        const int status = std::system(command.c_str());
        BenchSupport::SyncFileSystemOf(out.string());
        const Clock::time_point end = Clock::now();
        if (status != 0)
        {
            state.SkipWithError("the Python pipeline failed");
            return;
        }
        s_python.push_back(Seconds(start, end));
        state.SetIterationTime(Seconds(start, end));
        fs::remove_all(out);
    }
}

// The command users run, `tessaly-host convert STACK FOLDER`, and the Python pipeline, each in a fresh process and
// timed to the end of syncing what it wrote, taken in turn so that both see the same load. The aim is judged on
// these figures: the pipeline's time over the command's.
void BM_HostCommandAgainstPython(benchmark::State& state)
{
    const Sample& sample = GetSample();
    if (!PythonPipelineAvailable())
    {
        state.SkipWithError("Debian's python3 lacks tifffile, zarr or numcodecs");
        return;
    }
    static const bool s_home = (BenchSupport::UsePrivateHome("ConversionBench"), true);
    (void)s_home;
    const fs::path script = PipelineScript(sample);
    const std::string load = BenchSupport::LoadText();
    BenchSupport::AlternatingRuns runs;
    for (auto _ : state)
    {
        const int rounds = int(state.range(0));
        for (int round = 0; round < rounds; ++round)
        {
            const fs::path project = sample.folder / "host";
            const fs::path zarr = sample.folder / "host-zarr";
            const BenchSupport::ProcessRun host = BenchSupport::RunProcess(
                {TS_BINARY_DIR "/examples/tessaly-host", "convert", sample.stack.string(), project.string()},
                project.string());
            fs::remove_all(project);
            const BenchSupport::ProcessRun python = BenchSupport::RunProcess(
                {"/usr/bin/python3", script.string(), sample.stack.string(), zarr.string()}, zarr.string());
            fs::remove_all(zarr);
            if (!host.ok || !python.ok)
                return state.SkipWithError(host.ok ? "the Python pipeline failed" : "tessaly-host convert failed");
            runs.Add(host, python);
        }
        state.SetIterationTime(runs.A().wall);
    }
    const BenchSupport::AlternatingRuns::Medians host = runs.A(), python = runs.B();
    state.counters["host_s"] = host.wall;
    state.counters["host_MBps"] = MB(sample) / host.wall;
    state.counters["host_cpu_s"] = host.cpu;
    state.counters["host_faults"] = host.faults;
    state.counters["host_cores"] = host.cores;
    state.counters["python_s"] = python.wall;
    state.counters["python_over_host"] = runs.MedianRatio();
    std::printf("%.0f MB 16-bit TIFF stack, %d planes of %d x %d, on %s\n", MB(sample), sample.depth,
                sample.width, sample.height, BenchSupport::CoresText().c_str());
    runs.Print("tessaly-host convert", "Python pipeline", load);
}

// Bytes of the files under `folder`.
uint64_t TreeBytes(const fs::path& folder)
{
    uint64_t bytes = 0;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (fs::is_regular_file(it->status()))
            bytes += fs::file_size(it->path(), error);
    return bytes;
}

// `tessaly-host convert` against the floor of writing what it writes: dd of as many bytes, fsynced, in turn.
void BM_HostCommandAgainstWriteFloor(benchmark::State& state)
{
    const Sample& sample = GetSample();
    static const bool s_home = (BenchSupport::UsePrivateHome("ConversionBench"), true);
    (void)s_home;
    const std::string load = BenchSupport::LoadText();
    BenchSupport::AlternatingRuns runs;
    uint64_t outputBytes = 0;
    for (auto _ : state)
    {
        const int rounds = int(state.range(0));
        for (int round = 0; round < rounds; ++round)
        {
            const fs::path project = sample.folder / "host";
            const fs::path floor = sample.folder / "floor";
            const BenchSupport::ProcessRun host = BenchSupport::RunProcess(
                {TS_BINARY_DIR "/examples/tessaly-host", "convert", sample.stack.string(), project.string()},
                project.string());
            outputBytes = TreeBytes(project);
            fs::remove_all(project);
            const uint64_t megabytes = (outputBytes + (1 << 20) - 1) >> 20;
            const BenchSupport::ProcessRun dd = BenchSupport::RunProcess(
                {"dd", "if=/dev/zero", "of=" + floor.string(), "bs=1M", "count=" + std::to_string(megabytes),
                 "conv=fsync"},
                sample.folder.string());
            fs::remove(floor);
            if (!host.ok || !dd.ok)
                return state.SkipWithError(host.ok ? "dd failed" : "tessaly-host convert failed");
            runs.Add(dd, host);
        }
        state.SetIterationTime(runs.B().wall);
    }
    const BenchSupport::AlternatingRuns::Medians dd = runs.A(), host = runs.B();
    state.counters["host_s"] = host.wall;
    state.counters["host_cpu_s"] = host.cpu;
    state.counters["host_faults"] = host.faults;
    state.counters["host_cores"] = host.cores;
    state.counters["floor_s"] = dd.wall;
    state.counters["output_MB"] = double(outputBytes) / 1e6;
    state.counters["host_over_floor"] = runs.MedianRatio();
    state.counters["host_s_per_GB"] = host.wall / (MB(sample) / 1e3);
    state.counters["host_peak_MB"] = host.peakResident / 1e6;
    std::printf("%.0f MB 16-bit TIFF stack (%d planes of %d x %d) into a project of %.0f MB, on %s: "
                "%.2f s per GB of input, %.0f MB peak resident\n",
                MB(sample), sample.depth, sample.width, sample.height, double(outputBytes) / 1e6,
                BenchSupport::CoresText().c_str(), host.wall / (MB(sample) / 1e3), host.peakResident / 1e6);
    runs.Print("dd + fsync of the output size", "tessaly-host convert", load);
}

// A 16-bit stack of `planes` planes of 4096 x 4096 (smooth values with noise in the low bits), written
// plane by plane into the sample's folder once.
fs::path WideStack(int planes)
{
    const fs::path path = GetSample().folder / ("wide-" + std::to_string(planes) + ".tif");
    if (fs::exists(path))
        return path;
    constexpr int k_side = 4096;
    TIFF* tiff = TIFFOpen(path.c_str(), uint64_t(planes) * k_side * k_side * 2 >= (uint64_t(1) << 32) ? "w8" : "w");
    bool written = tiff != nullptr;
    std::vector<uint16_t> plane(size_t(k_side) * k_side);
    std::mt19937 random(11);
    for (int z = 0; written && z < planes; ++z)
    {
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
                plane[size_t(y) * k_side + size_t(x)] = uint16_t(400 + x / 8 + y / 8 + z + (random() & 63));
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(k_side));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(k_side));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
        for (int y = 0; written && y < k_side; ++y)
            written = TIFFWriteScanline(tiff, plane.data() + size_t(y) * k_side, uint32_t(y), 0) >= 0;
        written = written && TIFFWriteDirectory(tiff);
    }
    if (tiff != nullptr)
        TIFFClose(tiff);
    if (!written)
    {
        std::fprintf(stderr, "the wide stack could not be written to %s\n", path.string().c_str());
        std::exit(1);
    }
    return path;
}

// `tessaly-host convert` of 4096 x 4096 planes against the write floor of its project, with its peak memory.
void BM_HostCommandWidePlanes(benchmark::State& state)
{
    const char* given = std::getenv("TS_CONVERSION_BENCH_WIDE_PLANES");
    const int planes = given ? std::max(1, std::atoi(given)) : 32;
    const fs::path stack = WideStack(planes);
    static const bool s_home = (BenchSupport::UsePrivateHome("ConversionBench"), true);
    (void)s_home;
    const std::string load = BenchSupport::LoadText();
    BenchSupport::AlternatingRuns runs;
    uint64_t outputBytes = 0;
    double largestPeak = 0.0;
    for (auto _ : state)
    {
        for (int round = 0; round < int(state.range(0)); ++round)
        {
            const fs::path project = GetSample().folder / "wide-host";
            const fs::path floor = GetSample().folder / "wide-floor";
            const BenchSupport::ProcessRun host = BenchSupport::RunProcess(
                {TS_BINARY_DIR "/examples/tessaly-host", "convert", stack.string(), project.string()}, project.string());
            outputBytes = TreeBytes(project);
            fs::remove_all(project);
            const uint64_t megabytes = (outputBytes + (1 << 20) - 1) >> 20;
            const BenchSupport::ProcessRun dd = BenchSupport::RunProcess(
                {"dd", "if=/dev/zero", "of=" + floor.string(), "bs=1M", "count=" + std::to_string(megabytes),
                 "conv=fsync"},
                GetSample().folder.string());
            fs::remove(floor);
            if (!host.ok || !dd.ok)
                return state.SkipWithError(host.ok ? "dd failed" : "tessaly-host convert failed");
            runs.Add(dd, host);
            largestPeak = std::max(largestPeak, host.peakResidentBytes);
        }
        state.SetIterationTime(runs.B().wall);
    }
    const BenchSupport::AlternatingRuns::Medians dd = runs.A(), host = runs.B();
    const double stackMB = 2.0 * 4096.0 * 4096.0 * planes / 1e6;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double machineKiB = 0.0;
    while (meminfo >> key >> machineKiB && key != "MemTotal:")
    {
    }
    state.counters["host_s"] = host.wall;
    state.counters["host_peak_MB"] = host.peakResident / 1e6;
    state.counters["floor_s"] = dd.wall;
    state.counters["host_over_floor"] = runs.MedianRatio();
    std::printf("%.0f MB 16-bit TIFF stack of %d planes of 4096 x 4096 into a project of %.0f MB, on %s: "
                "%.2f s, %.0f MB peak resident (the largest of the runs %.0f MB; a quarter of the machine %.0f MB)\n",
                stackMB, planes, double(outputBytes) / 1e6, BenchSupport::CoresText().c_str(), host.wall,
                host.peakResident / 1e6, largestPeak / 1e6, machineKiB * 1024.0 / 4.0 / 1e6);
    runs.Print("dd + fsync of the output size", "tessaly-host convert", load);
}

// The medians of the rows above, side by side.
void BM_Summary(benchmark::State& state)
{
    const Sample& sample = GetSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(sample.bytes);
    const double mb = MB(sample);
    const double conversion = Median(s_conversion.total);
    const double conversionBeforeSync = Median(s_conversion.beforeSync);
    const double reference = Median(s_reference.total);
    const double referenceBeforeSync = Median(s_reference.beforeSync);
    const double python = Median(s_python);
    if (conversion <= 0.0 || reference <= 0.0)
        return state.SkipWithError("the conversion or the reference did not run");
    state.counters["conversion_MBps"] = mb / conversion;
    state.counters["conversion_before_sync_MBps"] = mb / conversionBeforeSync;
    state.counters["reference_MBps"] = mb / reference;
    state.counters["ratio_to_reference"] = reference / conversion;
    state.counters["conversion_s"] = conversion;
    if (python > 0.0)
    {
        state.counters["python_s"] = python;
        state.counters["python_over_conversion"] = python / conversion;
    }
    std::printf("Medians of %zu runs, %.0f MB of input, on %d processors (load %s): conversion %.3f s end to end "
                "(%.0f MB/s; %.0f MB/s before the sync), reference %.3f s (%.0f MB/s; %.0f MB/s before the sync), "
                "ratio %.2f; ",
                s_conversion.total.size(), mb, Platform::UsableProcessorCount(), BenchSupport::LoadText().c_str(),
                conversion, mb / conversion, mb / conversionBeforeSync, reference, mb / reference,
                mb / referenceBeforeSync, reference / conversion);
    if (python > 0.0)
        std::printf("Python pipeline (tifffile + zarr) %.3f s, %.2fx the conversion's time\n", python,
                    python / conversion);
    else
        std::printf("Python pipeline not run (python3-tifffile, python3-zarr, python3-numcodecs)\n");
}
}  // namespace

BENCHMARK(BM_ReferenceReadCompressAppend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ConvertTIFFStack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_PythonPipeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Summary)->Iterations(1);
BENCHMARK(BM_HostCommandAgainstWriteFloor)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HostCommandAgainstPython)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HostCommandWidePlanes)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Converting a 16-bit multi-page TIFF stack into a project, beside the least work any conversion must do:
//   conversion: OpenTIFF, CreateProject, ConversionDriver::Start (plane-wise: the TIFF reader serves whole
//               planes), timed to the end of FinilizeConversion; the time after the last block was handed to
//               the project (draining the writers, committing, syncing) is reported apart as sync_s;
//   reference:  every plane read with libtiff, LZ4-compressed on all cores and appended to one file, then
//               fsync; its sync time is reported the same way.
// Figures are MB/s of input (the stack's voxel bytes); the conversion row also gives its ratio to the
// reference row. The stack is written once into a temporary folder; TS_CONVERSION_BENCH_MB sets its size in
// MB (default 320, 1024 x 1024 planes).

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <lz4.h>
#include <tiffio.h>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/ConversionDriverImpl.h"
#include "Foundation/Voxels/Readers/TIFF/TIFFReader.h"
#include "Foundation/Voxels/TIFFWriter.h"
#include "ProjectFileIO/ProjectIO.h"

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
    int depth = 0;
    uint64_t bytes = 0;
};

// Smooth 16-bit voxels with noise in the low bits, as microscopes give them.
const Sample& GetSample()
{
    static const Sample s_sample = []
    {
        Sample sample;
        const char* megabytes = std::getenv("TS_CONVERSION_BENCH_MB");
        const double mb = megabytes ? std::max(1.0, std::atof(megabytes)) : 320.0;
        sample.depth = std::max(1, int(mb * 1e6 / (2.0 * k_width * k_height)));
        sample.bytes = uint64_t(2) * k_width * k_height * uint64_t(sample.depth);
        sample.folder = fs::temp_directory_path() / fs::unique_path("ts-conversion-bench-%%%%%%%%");
        fs::create_directories(sample.folder);
        sample.stack = sample.folder / "stack.tif";
        std::vector<uint16_t> voxels(size_t(k_width) * k_height * size_t(sample.depth));
        std::mt19937 random(7);
        for (int z = 0; z < sample.depth; ++z)
            for (int y = 0; y < k_height; ++y)
                for (int x = 0; x < k_width; ++x)
                    voxels[(size_t(z) * k_height + size_t(y)) * k_width + size_t(x)] =
                        uint16_t(400 + 3 * (x / 4) + 2 * (y / 4) + z + (random() & 63));
        if (WriteTiffStack(reinterpret_cast<const uint8_t*>(voxels.data()), k_width, k_height, sample.depth, 2, 1, 1,
                           sample.stack.wstring()) != k_tiffWritten)
        {
            std::fprintf(stderr, "the sample stack could not be written to %s\n", sample.stack.string().c_str());
            std::exit(1);
        }
        std::atexit([] { fs::remove_all(GetSample().folder); });
        return sample;
    }();
    return s_sample;
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double s_referenceMBps = 0.0;

void BM_ReferenceReadCompressAppend(benchmark::State& state)
{
    const Sample& sample = GetSample();
    const fs::path output = sample.folder / "reference.lz4";
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    double total = 0.0, sync = 0.0;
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
        total += Seconds(start, end);
        sync += Seconds(beforeSync, end);
        state.SetIterationTime(Seconds(start, end));
    }
    fs::remove(output);
    const double mb = double(sample.bytes) / 1e6 * double(state.iterations());
    s_referenceMBps = mb / total;
    state.counters["input_MBps"] = s_referenceMBps;
    state.counters["before_sync_MBps"] = mb / (total - sync);
    state.counters["sync_s"] = sync / double(state.iterations());
}

void BM_ConvertTIFFStack(benchmark::State& state)
{
    const Sample& sample = GetSample();
    double total = 0.0, sync = 0.0;
    int run = 0;
    for (auto _ : state)
    {
        const fs::path folder = sample.folder / ("projects" + std::to_string(run++));
        const Clock::time_point start = Clock::now();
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
            Clock::time_point handedOver = Clock::time_point::max();
            float percent = 0.0f;
            while ((percent = driver.GetPercentage()) < 100.0f)
            {
                if (percent >= lastBlock && handedOver == Clock::time_point::max())
                    handedOver = Clock::now();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            const Clock::time_point end = Clock::now();
            if (!driver.GetError().empty())
            {
                state.SkipWithError(driver.GetError().c_str());
                break;
            }
            if (handedOver == Clock::time_point::max())
                handedOver = end;
            total += Seconds(start, end);
            sync += Seconds(handedOver, end);
            state.SetIterationTime(Seconds(start, end));
        }
        fs::remove_all(folder);
    }
    if (total <= 0.0)
        return;
    const double mb = double(sample.bytes) / 1e6 * double(state.iterations());
    state.counters["input_MBps"] = mb / total;
    state.counters["before_sync_MBps"] = mb / (total - sync);
    state.counters["sync_s"] = sync / double(state.iterations());
    if (s_referenceMBps > 0.0)
        state.counters["ratio_to_reference"] = (mb / total) / s_referenceMBps;
}
}  // namespace

BENCHMARK(BM_ReferenceReadCompressAppend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvertTIFFStack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

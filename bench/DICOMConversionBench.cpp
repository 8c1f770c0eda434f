// A CT-sized DICOM series (256 slices of 512 x 512 signed 16-bit samples, explicit VR little-endian, written
// once by pydicom into a private temporary folder) converted into a native project, beside the reference
// converter dcm2niix (Debian package) writing the same folder as uncompressed NIfTI (-z n).
//   DICOMSeriesToProject: OpenDICOMs, ConversionDriver::Start (which ends after the project is finalised);
//                         the time to close the project and sync the file system is the counter sync_s.
//   DICOMSeriesRead:      OpenDICOMs and every plane read through the reader, no project: the reader's share;
//                         DICOMSeriesReadParallel the same reads on one thread per core.
//   Dcm2niixReference:    dcm2niix -z n, the sync of its output folder included.
//   HostCommandAgainstDcm2niix: `tessaly-host convert` and dcm2niix -z n as users run them, each a fresh
//                         process (fork and exec) timed to the end of syncing its output folder, in turn nine
//                         times; medians of wall time, CPU-seconds, minor page faults and cores used, with the
//                         machine's load, for this series, for one of 24 slices (where the fixed costs
//                         weigh most) and for one of 1024 slices (five rounds). The speed aim is judged on
//                         these figures. The cold rows do the same with the series' files dropped from the
//                         page cache before every run (as a series fresh from a disk or a network share is),
//                         which only this benchmark's own files are.
// Each runs five times; the last row prints the medians of both conversions, synced, and their ratio (ours /
// dcm2niix; below 1 is faster), and the median time of reading the planes alone.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Readers/DICOM/DICOMReader.h"
#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/ProjectIO.h"
#include "BenchSupport.h"

namespace fs = boost::filesystem;

namespace
{
constexpr int k_slices = 256;
constexpr int k_side = 512;

const char* const k_writer = R"PY(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out, slices, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
y, x = np.mgrid[0:side, 0:side]
study, series = generate_uid(), generate_uid()
for i in range(slices):
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2"; ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = study; ds.SeriesInstanceUID = series; ds.Modality = "CT"; ds.PatientName = "Bench"
    ds.PatientID = "1"; ds.StudyID = "1"; ds.SeriesNumber = 1; ds.InstanceNumber = i + 1
    ds.ImagePositionPatient = [0, 0, 0.8 * i]; ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.7, 0.7]; ds.SliceThickness = 0.8; ds.Rows = side; ds.Columns = side
    ds.PhotometricInterpretation = "MONOCHROME2"; ds.SamplesPerPixel = 1; ds.BitsAllocated = 16
    ds.BitsStored = 16; ds.HighBit = 15; ds.PixelRepresentation = 1
    ds.RescaleIntercept = 0; ds.RescaleSlope = 1; ds.WindowCenter = 40; ds.WindowWidth = 400
    ds.PixelData = (((x - side // 2) ** 2 + (y - side // 2) ** 2 + 7 * i) % 3000 - 1024).astype("<i2").tobytes()
    meta = FileMetaDataset(); meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID; meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False; ds.preamble = b"\0" * 128
    ds.save_as("%s/IM%04d.dcm" % (out, i), write_like_original=False)
)PY";

struct Scratch
{
    fs::path root;
    fs::path series;
    std::vector<std::string> files;
    bool ready = false;

    explicit Scratch(int slices = k_slices)
    {
        std::string pattern = (fs::temp_directory_path() / "ts-dicom-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        root = pattern;
        series = root / "series";
        fs::create_directories(series);
        const fs::path script = root / "write.py";
        std::FILE* file = std::fopen(script.c_str(), "w");
        if (file == nullptr)
            return;
        std::fputs(k_writer, file);
        std::fclose(file);
        const std::string command = "/usr/bin/python3 " + script.string() + " " + series.string() + " " +
                                    std::to_string(slices) + " " + std::to_string(k_side);
        if (std::system(command.c_str()) != 0)
            return;
        for (int i = 0; i < slices; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "IM%04d.dcm", i);
            files.push_back((series / name).string());
        }
        ready = true;
    }
    ~Scratch()
    {
        boost::system::error_code error;
        fs::remove_all(root, error);
    }
};

Scratch& Shared()
{
    static Scratch s_scratch;
    return s_scratch;
}

// A short series of the same planes, where the fixed costs (the process's start, the series' classification,
// the project's creation) outweigh the voxels.
constexpr int k_shortSlices = 24;

Scratch& SharedShort()
{
    static Scratch s_scratch(k_shortSlices);
    return s_scratch;
}

// A long series (a high-resolution CT or a whole-body scan), stored in several blocks.
constexpr int k_longSlices = 1024;

Scratch& SharedLong()
{
    static Scratch s_scratch(k_longSlices);
    return s_scratch;
}

std::vector<double> s_ours;
std::vector<double> s_oursSynced;
std::vector<double> s_reads;
std::vector<double> s_reference;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void DICOMSeriesToProject(benchmark::State& state)
{
    Scratch& scratch = Shared();
    if (!scratch.ready)
    {
        state.SkipWithError("the series could not be written (python3-pydicom)");
        return;
    }
    int run = 0;
    double syncSeconds = 0.0;
    for (auto _ : state)
    {
        const fs::path folder = scratch.root / ("project" + std::to_string(run++));
        fs::create_directories(folder);
        const auto start = std::chrono::steady_clock::now();
        DataProvider input = OpenDICOMs(scratch.files);
        ProjectIO::Project project = ProjectIO::CreateProject(folder, "bench", false);
        ConversionDriver driver;
        driver.SetInput(input);
        driver.SetOutput(project);
        driver.Start();
        const double seconds = Since(start);
        if (!driver.GetError().empty())
        {
            state.SkipWithError(driver.GetError().c_str());
            return;
        }
        const auto syncStart = std::chrono::steady_clock::now();
        project.Close();
        ::sync();
        syncSeconds = Since(syncStart);
        state.SetIterationTime(seconds);
        s_ours.push_back(seconds);
        s_oursSynced.push_back(seconds + syncSeconds);
        boost::system::error_code error;
        fs::remove_all(folder, error);
    }
    state.counters["sync_s"] = syncSeconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * k_slices * k_side * k_side * 2);
}

void DICOMSeriesRead(benchmark::State& state)
{
    Scratch& scratch = Shared();
    if (!scratch.ready)
    {
        state.SkipWithError("the series could not be written (python3-pydicom)");
        return;
    }
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        DataProvider input = OpenDICOMs(scratch.files);
        const glm::ivec3 size = input.GetSize();
        for (int z = 0; z < size.z; ++z)
            benchmark::DoNotOptimize(input.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0));
        state.SetIterationTime(Since(start));
        s_reads.push_back(Since(start));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k_slices * k_side * k_side * 2);
}

// The same reads spread over one thread per core, as the conversion's plane tasks make them.
void DICOMSeriesReadParallel(benchmark::State& state)
{
    Scratch& scratch = Shared();
    if (!scratch.ready)
    {
        state.SkipWithError("the series could not be written (python3-pydicom)");
        return;
    }
    const unsigned threads = unsigned(Platform::UsableProcessorCount());
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        DataProvider input = OpenDICOMs(scratch.files);
        const glm::ivec3 size = input.GetSize();
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back(
                [&]
                {
                    for (int z; (z = next.fetch_add(1)) < size.z;)
                        benchmark::DoNotOptimize(
                            input.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0));
                });
        for (std::thread& worker : workers)
            worker.join();
        state.SetIterationTime(Since(start));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k_slices * k_side * k_side * 2);
}

void Dcm2niixReference(benchmark::State& state)
{
    Scratch& scratch = Shared();
    if (!scratch.ready || std::system("command -v dcm2niix > /dev/null 2>&1") != 0)
    {
        state.SkipWithError("dcm2niix is not installed");
        return;
    }
    int run = 0;
    for (auto _ : state)
    {
        const fs::path out = scratch.root / ("nifti" + std::to_string(run++));
        fs::create_directories(out);
        // Synced as the project is: its own output, not everything the machine has written.
        const BenchSupport::ProcessRun run =
            BenchSupport::RunProcess({"dcm2niix", "-z", "n", "-o", out.string(), scratch.series.string()}, out.string());
        const double seconds = run.wallSeconds;
        if (!run.ok)
        {
            state.SkipWithError("dcm2niix failed");
            return;
        }
        state.SetIterationTime(seconds);
        s_reference.push_back(seconds);
        boost::system::error_code error;
        fs::remove_all(out, error);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k_slices * k_side * k_side * 2);
}

// Drops the series' files from the page cache (their pages are clean, written long before), so that the next
// run reads them from the disk.
void DropFromPageCache(const Scratch& scratch)
{
    for (const std::string& path : scratch.files)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The command users run, `tessaly-host convert SERIES FOLDER`, and dcm2niix -z n, each in a fresh process and
// timed to the end of syncing what it wrote, taken in turn so that both see the same load. The aim is judged on
// these figures.
void HostCommandAgainstDcm2niix(benchmark::State& state)
{
    const int slices = int(state.range(1));
    const bool cold = state.range(2) != 0;
    Scratch& scratch = slices == k_slices ? Shared() : slices == k_longSlices ? SharedLong() : SharedShort();
    if (!scratch.ready || std::system("command -v dcm2niix > /dev/null 2>&1") != 0)
    {
        state.SkipWithError("dcm2niix is not installed");
        return;
    }
    static const bool s_home = (BenchSupport::UsePrivateHome("DICOMConversionBench"), true);
    (void)s_home;
    const std::string load = BenchSupport::LoadText();
    BenchSupport::AlternatingRuns runs;
    for (auto _ : state)
    {
        const int rounds = int(state.range(0));
        for (int round = 0; round < rounds; ++round)
        {
            const fs::path project = scratch.root / "host";
            const fs::path nifti = scratch.root / "host-nifti";
            if (cold)
                DropFromPageCache(scratch);
            const BenchSupport::ProcessRun host = BenchSupport::RunProcess(
                {TS_BINARY_DIR "/examples/tessaly-host", "convert", scratch.series.string(), project.string()},
                project.string());
            fs::remove_all(project);
            fs::create_directories(nifti);
            if (cold)
                DropFromPageCache(scratch);
            const BenchSupport::ProcessRun reference = BenchSupport::RunProcess(
                {"dcm2niix", "-z", "n", "-o", nifti.string(), scratch.series.string()}, nifti.string());
            fs::remove_all(nifti);
            if (!host.ok || !reference.ok)
                return state.SkipWithError(host.ok ? "dcm2niix failed" : "tessaly-host convert failed");
            runs.Add(host, reference);
        }
        state.SetIterationTime(runs.A().wall);
    }
    const BenchSupport::AlternatingRuns::Medians host = runs.A(), reference = runs.B();
    state.counters["host_s"] = host.wall;
    state.counters["host_cpu_s"] = host.cpu;
    state.counters["host_faults"] = host.faults;
    state.counters["host_cores"] = host.cores;
    state.counters["dcm2niix_s"] = reference.wall;
    state.counters["dcm2niix_over_host"] = runs.MedianRatio();
    std::printf("DICOM series of %d slices of %d x %d, signed 16-bit, %son %s\n", slices, k_side, k_side,
                cold ? "read from the disk (dropped from the page cache before each run), " : "",
                BenchSupport::CoresText().c_str());
    runs.Print("tessaly-host convert", "dcm2niix -z n", load);
}

void Summary(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(s_ours.size());
    const double ours = Median(s_ours);
    const double synced = Median(s_oursSynced);
    const double reference = Median(s_reference);
    if (ours <= 0.0 || reference <= 0.0)
        return state.SkipWithError("a conversion did not run");
    state.counters["ratio_synced"] = synced / reference;
    std::printf("Medians of %zu runs on %d processors (load %s): DICOM series to project %.3f s to the end of the "
                "finalisation, %.3f s closed and synced; dcm2niix -z n %.3f s synced; ratio %.2f (synced); reading "
                "the planes alone %.3f s\n",
                s_ours.size(), Platform::UsableProcessorCount(), BenchSupport::LoadText().c_str(), ours, synced,
                reference, synced / reference, Median(s_reads));
}
}

BENCHMARK(DICOMSeriesToProject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(DICOMSeriesRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(DICOMSeriesReadParallel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(Dcm2niixReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(Summary)->Iterations(1);
BENCHMARK(HostCommandAgainstDcm2niix)->Args({9, k_slices, 0})->Args({9, k_shortSlices, 0})->Args({5, k_longSlices, 0})->Args({5, k_slices, 1})->Args({3, k_longSlices, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

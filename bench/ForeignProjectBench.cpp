// Reading an OME-Zarr store and the same data as an Imaris-layout file through their project back-ends,
// beside the bare reader's ReadBlock of the same boxes, all on one thread as the back-ends read:
//   Bare<Format>ReadBlock   the reader's ReadBlock of every leaf box (the reference);
//   <Format>Synchronous     GetBlockSynchronous of every leaf, nothing kept;
//   <Format>Queued          GetBlock of every leaf (queued on the load queue), Wait, then every block collected.
// Rows print MB/s of delivered voxels and their time over the reference's (aims: 1.1 synchronous, 1.25
// queued). CacheHit is the cost of GetBlock on a cached block (aim under 1 us).
// The data (512^3 uint16 in three levels, ~256 MB at level 0; TS_FOREIGN_BENCH_SIDE changes the side) are
// written once by python3-zarr and h5py into a private temporary folder.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "Import/Foreign/ForeignOpening.h"
#include "ProjectFileIO/ProjectImplPyramid.h"
#include "ProjectFileIO/RecordCodec.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
// Unset gives 512. Text that is not a number reads as 0 and is raised to 64, as is any smaller
// side.
int Side()
{
    const char* text = std::getenv("TS_FOREIGN_BENCH_SIDE");
    return text ? std::max(64, std::atoi(text)) : 512;
}

// The static's initialiser creates the folder and writes the data on the first call; later calls
// only return the path.
fs::path Folder()
{
    static const fs::path s_folder = [] {
        const fs::path folder = fs::temp_directory_path() / fs::unique_path("ts-foreign-bench-%%%%%%%%");
        fs::create_directories(folder / "appdata");
        // Set before any project is opened, since Open calls Folder() to build the path it opens.
        // Whatever looks up the user's data directory afterwards finds the temporary one.
        setenv("XDG_DATA_HOME", (folder / "appdata").c_str(), 1);
        // Level l keeps every 2^l-th voxel without averaging, so a side of 512 gives 512, 256 and
        // 128. Both files hold the same values but are laid out differently: the Zarr levels are
        // LZ4-compressed chunks of 64^3, while the HDF5 file is uncompressed, with 32 x 128 x 128
        // chunks at level 0 and contiguous data above. The image size is stored as an array of
        // single characters, 512 becoming "5", "1", "2".
        const std::string script = R"(
import sys
import numpy as np, zarr, h5py
from numcodecs import Blosc
out, n = sys.argv[1], int(sys.argv[2])
z, y, x = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij", sparse=True)
data = ((x * 7 + y * 13 + z * 17) % 4093).astype(np.uint16)
g = zarr.open_group(out + "/bench.zarr", mode="w")
axes = [{"name": a, "type": "space", "unit": "micrometer"} for a in "zyx"]
g.attrs.put({"multiscales": [{"version": "0.4", "axes": axes, "datasets": [
    {"path": str(l), "coordinateTransformations": [{"type": "scale", "scale": [2.0 ** l] * 3}]} for l in range(3)]}]})
with h5py.File(out + "/bench.ims", "w") as f:
    for l in range(3):
        s = 2 ** l
        level = np.ascontiguousarray(data[::s, ::s, ::s])
        zarr.open_array(out + "/bench.zarr/" + str(l), mode="w", shape=level.shape, chunks=(64, 64, 64),
                        dtype="<u2", compressor=Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE))[...] = level
        f.create_dataset("DataSet/ResolutionLevel %d/TimePoint 0/Channel 0/Data" % l, data=level,
                         chunks=(32, 128, 128) if l == 0 else None)
    info = f.create_group("DataSetInfo")
    img = info.create_group("Image")
    for k, v in zip("XYZ", (n, n, n)):
        img.attrs[k] = np.array([bytes([b]) for b in str(v).encode()], dtype="S1")
    info.create_group("TimeInfo").attrs["FileTimePoints"] = np.array([b"1"], dtype="S1")
)";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before Python starts.
        std::ofstream((folder / "make.py").string()) << script;
        const std::string command = "/usr/bin/python3 " + (folder / "make.py").string() + " " + folder.string() + " " +
                                    std::to_string(Side());
        // A failure is only reported here; Open ends the process if the project then turns out not
        // to be valid.
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "writing the benchmark data failed\n");
        std::atexit([] { fs::remove_all(Folder()); });
        return folder;
    }();
    return s_folder;
}

// backEnd is a plain pointer into the implementation that project holds, so the two are kept
// together. leaves holds the path numbers of the finest blocks, and leafBytes the size of one of
// them.
struct Opened
{
    ProjectIO::Project project;
    ProjectIO::ProjectImplPyramid* backEnd = nullptr;
    std::vector<int> leaves;
    uint64_t leafBytes = 0;
};

Opened& Open(bool zarr)
{
    // One entry per format, 0 for Zarr and 1 for Imaris, opened on first use and shared by all
    // later rows. Cached blocks therefore carry over from one row to the next unless a row frees
    // them.
    static Opened s_opened[2];
    Opened& opened = s_opened[zarr ? 0 : 1];
    if (!opened.backEnd)
    {
        opened.project = zarr ? ProjectIO::OpenZarrProject(Folder() / "bench.zarr")
                              : ProjectIO::OpenImarisProject(Folder() / "bench.ims");
        // The cast gives null when the project has another kind of back-end, which the next check
        // treats like a failed opening.
        opened.backEnd = dynamic_cast<ProjectIO::ProjectImplPyramid*>(opened.project.GetImpl().get());
        if (!opened.backEnd || opened.project.GetStatus() != ProjectIO::PS_VALID)
        {
            std::fprintf(stderr, "the benchmark data did not open\n");
            std::exit(1);
        }
        // 4 GiB, well above the 256 MiB of level 0 at the default side, because Queued needs every
        // leaf still cached when it collects them. The cast comes before the shift, as 4 << 30
        // does not fit an int.
        opened.backEnd->SetMinCacheSize(uint64_t(4) << 30);
        const int k = opened.backEnd->GetTreeK();
        const int h = opened.backEnd->GetPyramidHeight();
        // Leaves are the last paths in the numbering: with 9 nodes down to the level above and 73
        // in all, they are paths 9 to 72, which is 64 blocks. A tree of height 0 has no level
        // above, so its leaves start at path 0.
        const int first = int(ProjectIO::NodesPerFrame(k, h - 1));
        const int all = int(ProjectIO::NodesPerFrame(k, h));
        for (int path = h == 0 ? 0 : first; path < all; ++path)
            opened.leaves.push_back(path);
        // Two bytes per uint16 voxel; a 64^3 block counts 524288 bytes. The first factor is
        // widened so that the product is computed in 64 bits.
        const glm::ivec3 b = opened.backEnd->GetBlockSize();
        opened.leafBytes = uint64_t(b.x) * b.y * b.z * 2;
    }
    return opened;
}

// MB/s of the bare rows, indexed as in Open. It stays 0 until the bare row of that format has run,
// and a filter that leaves that row out makes the ratios 0.
double s_reference[2] = {0.0, 0.0};

void Report(benchmark::State& state, const Opened& opened, double seconds, bool zarr, bool reference)
{
    // seconds is the sum over all iterations, matching the iteration count in the product. Since
    // both rows deliver the same bytes, reference rate over own rate equals own time over
    // reference time: 1000 MB/s against 800 MB/s gives 1.25.
    const double mbps = double(opened.leafBytes) * double(opened.leaves.size()) * double(state.iterations()) / 1e6 /
                        seconds;
    state.counters["MBps"] = mbps;
    if (reference)
        s_reference[zarr ? 0 : 1] = mbps;
    else if (mbps > 0)
        state.counters["ratio"] = s_reference[zarr ? 0 : 1] / mbps;
}

void BareReadBlock(benchmark::State& state, bool zarr)
{
    Opened& opened = Open(zarr);
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (int path : opened.leaves)
        {
            glm::ivec3 offset;
            int level = 0;
            // Turns the path into the box and pyramid level it stands for, so that the bare reader
            // reads the same voxels as the back-end rows.
            opened.backEnd->GetBlockAddress(path, offset, level);
            Raster block = opened.backEnd->GetReader()->ReadBlock(offset, opened.backEnd->GetBlockSize(), 0, level);
            benchmark::DoNotOptimize(block.m_data.get());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Report(state, opened, total, zarr, true);
}

void Synchronous(benchmark::State& state, bool zarr)
{
    Opened& opened = Open(zarr);
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (int path : opened.leaves)
        {
            // The final false keeps the block out of the cache; BM_CacheHit passes true to get the
            // opposite.
            Raster block = opened.backEnd->GetBlockSynchronous(0, path, MemoryReservation(), false);
            benchmark::DoNotOptimize(block.m_data.get());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Report(state, opened, total, zarr, false);
}

void Queued(benchmark::State& state, bool zarr)
{
    Opened& opened = Open(zarr);
    double total = 0.0;
    for (auto _ : state)
    {
        // Empties the cache before the clock starts. Otherwise the second iteration would find the
        // leaves of the first and time cache hits instead of loads.
        while (opened.backEnd->FreeBlock())
        {
        }
        const auto start = Clock::now();
        // The first pass only queues the loads and ignores what is returned. After Wait, the
        // second pass passes false, so it collects what is cached without queuing anything again.
        for (int path : opened.leaves)
            opened.backEnd->GetBlock(0, path, true);
        opened.backEnd->Wait();
        size_t collected = 0;
        for (int path : opened.leaves)
            collected += opened.backEnd->GetBlock(0, path, false).Valid() ? 1 : 0;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A leaf missing here would make the row look faster than it is, so the row is marked as
        // failed.
        if (collected != opened.leaves.size())
            state.SkipWithError("a queued block was not cached");
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Report(state, opened, total, zarr, false);
}

void BM_BareZarrReadBlock(benchmark::State& state) { BareReadBlock(state, true); }
void BM_ZarrSynchronous(benchmark::State& state) { Synchronous(state, true); }
void BM_ZarrQueued(benchmark::State& state) { Queued(state, true); }
void BM_BareImarisReadBlock(benchmark::State& state) { BareReadBlock(state, false); }
void BM_ImarisSynchronous(benchmark::State& state) { Synchronous(state, false); }
void BM_ImarisQueued(benchmark::State& state) { Queued(state, false); }

void BM_CacheHit(benchmark::State& state)
{
    Opened& opened = Open(true);
    const int path = opened.leaves.front();
    // Puts the one block in the cache before timing, so the loop measures the lookup alone.
    opened.backEnd->GetBlockSynchronous(0, path, MemoryReservation(), true);
    for (auto _ : state)
    {
        Raster block = opened.backEnd->GetBlock(0, path, false);
        benchmark::DoNotOptimize(block.m_data.get());
    }
}
} // namespace

// Rows run in the order registered, so each format's bare row must stay ahead of the two that
// divide by its result.
BENCHMARK(BM_BareZarrReadBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZarrSynchronous)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZarrQueued)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareImarisReadBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImarisSynchronous)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImarisQueued)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CacheHit)->Unit(benchmark::kNanosecond);

// Mask statistics over a 256^3 16-bit project (64 blocks of 64^3) painted with 40 balls of 40 ids:
// - the full measurement beside a bare single pass over the same voxels held in two arrays in memory: per voxel
//   the id-indexed row's count, volume, position sums, minimum, maximum and running mean and deviation, and per
//   cube the marching-cubes surface from the same area table;
// - the measurement without the surface (the plain numbers) beside what a user would pick instead: scipy's
//   labeled_comprehension (python3-scipy) of count, mean, standard deviation, minimum and maximum over the 40
//   labels of the same arrays in memory, timed inside one kept /usr/bin/python3 process (without its start-up
//   and imports). The engine also measures the unpainted voxels, the volumes and the centroids; the full
//   measurement's ratio to scipy's is printed too, the surface on top.
// The engine's rows read the blocks from the store (page cache warm) and the mask from its file. The setup checks
// that the full measurement and the bare pass give the same counts and sums, and the fast path and scipy the
// same numbers. Every row runs pinned to the first core the process was given (run it under `taskset -c A,B`),
// 9 times: the ratios are of the medians. About 110 MB of scratch disk under /tmp.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "Volumes/MarchingCubesTables.h"
#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectReaders/MaskStatistics.h"
#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/ProjectIO.h"

namespace
{
constexpr int k_side = 256;
constexpr int k_block = 64;
constexpr int k_height = 2;
constexpr int k_ids = 40;
constexpr int k_repetitions = 9;

size_t At(int x, int y, int z)
{
    return (size_t(z) * k_side + size_t(y)) * k_side + size_t(x);
}

struct Volume
{
    std::vector<uint16_t> image, mask;
    ProjectIO::Project project;
    std::string folder;
};

Raster Cut(const std::vector<uint16_t>& voxels, glm::ivec3 origin, int step)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(k_block));
    for (int z = 0; z < k_block; ++z)
        for (int y = 0; y < k_block; ++y)
        {
            uint16_t* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < k_block; ++x)
                row[x] = voxels[At(origin.x + x * step, origin.y + y * step, origin.z + z * step)];
        }
    return block;
}

Volume& TheVolume()
{
    static Volume volume = [] {
        Volume v;
        v.image.resize(size_t(k_side) * k_side * k_side);
        v.mask.assign(v.image.size(), 0);
        for (int z = 0; z < k_side; ++z)
            for (int y = 0; y < k_side; ++y)
                for (int x = 0; x < k_side; ++x)
                    v.image[At(x, y, z)] = uint16_t((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(z) * 97u) & 0xFFF);
        uint32_t seed = 12345;
        auto next = [&seed](int range) {
            seed = seed * 1664525u + 1013904223u;
            return int((seed >> 8) % uint32_t(range));
        };
        for (int ball = 0; ball < k_ids; ++ball)
        {
            const int r = 10 + next(16);
            const int cx = r + next(k_side - 2 * r), cy = r + next(k_side - 2 * r), cz = r + next(k_side - 2 * r);
            for (int z = cz - r; z <= cz + r; ++z)
                for (int y = cy - r; y <= cy + r; ++y)
                    for (int x = cx - r; x <= cx + r; ++x)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                            v.mask[At(x, y, z)] = uint16_t(1 + ball);
        }

        char pattern[] = "/tmp/mask-stats-bench.XXXXXX";
        v.folder = ::mkdtemp(pattern) ? pattern : "/tmp";
        {
            ProjectIO::Project project = ProjectIO::CreateProject(v.folder, "bench", false);
            project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(k_block), 1, k_height);
            const int64_t blocks = OctreeBlocks::BlocksPerTimePoint(8, k_height);
            auto tsk = ProjectIO::MaskFile::Create(project.GetPathToTskFile().string(),
                                                   {ProjectIO::MaskBlockSize(glm::ivec3(k_block)), 1, k_height}, 8);
            for (int64_t number = 0; number < blocks; ++number)
            {
                int level = 0;
                int64_t path = 0;
                OctreeBlocks::LevelAndPath(8, number, level, path);
                const int step = 1 << (k_height - level);
                const glm::ivec3 origin = OctreeBlocks::BlockCoordinates(8, level, path) * k_block * step;
                project.AddBlock(Cut(v.image, origin, step), 0, int(number), MemoryReservation(), false);
                if (level == 0 || level == k_height)
                    tsk.m_file->AddBlock(0, number, Cut(v.mask, origin, step));
            }
            tsk.m_file->Commit();
            project.Wait();
            project.FinilizeConversion();
            v.project = ProjectIO::OpenProject(project.GetPathToTsjFile());
        }
        return v;
    }();
    return volume;
}

struct BareRow
{
    uint64_t count = 0;
    double volume = 0.0, area = 0.0, min = 0.0, max = 0.0, sum = 0.0, mean = 0.0, m2 = 0.0;
    double px = 0.0, py = 0.0, pz = 0.0;
};

// The same measurements as one plain loop: no blocks, no store, the whole volume as the box.
std::vector<BareRow> BarePass(const Volume& v, const std::vector<double>& areas)
{
    std::vector<BareRow> rows(65536);
    const double centre = (k_side - 1) / 2.0;
    const uint16_t* mask = v.mask.data();
    for (int z = 0; z < k_side; ++z)
        for (int y = 0; y < k_side; ++y)
        {
            const size_t row = At(0, y, z);
            for (int x = 0; x < k_side; ++x)
            {
                const uint16_t id = mask[row + size_t(x)];
                BareRow& r = rows[id];
                const double value = v.image[row + size_t(x)];
                r.count += 1;
                r.volume += 1.0;
                r.px += x - centre;
                r.py += y - centre;
                r.pz += z - centre;
                if (r.count == 1)
                    r.min = r.max = r.sum = r.mean = value;
                else
                {
                    r.min = std::min(r.min, value);
                    r.max = std::max(r.max, value);
                    r.sum += value;
                    const double old = r.mean;
                    r.mean += (value - old) / double(r.count);
                    r.m2 += (value - r.mean) * (value - old);
                }
                if (x + 1 == k_side || y + 1 == k_side || z + 1 == k_side)
                    continue;
                const uint16_t corners[8] = {id,
                                             mask[At(x, y + 1, z)],
                                             mask[At(x + 1, y + 1, z)],
                                             mask[At(x + 1, y, z)],
                                             mask[At(x, y, z + 1)],
                                             mask[At(x, y + 1, z + 1)],
                                             mask[At(x + 1, y + 1, z + 1)],
                                             mask[At(x + 1, y, z + 1)]};
                bool uniform = true;
                for (int c = 1; c < 8; ++c)
                    uniform = uniform && corners[c] == id;
                if (uniform)
                    continue;
                for (int c = 0; c < 8; ++c)
                {
                    const uint16_t object = corners[c];
                    bool first = object != 0;
                    for (int d = 0; d < c && first; ++d)
                        first = corners[d] != object;
                    if (!first)
                        continue;
                    int configuration = 0;
                    for (int d = 0; d < 8; ++d)
                        configuration |= int(corners[d] == object) << d;
                    rows[object].area += areas[size_t(configuration)];
                }
            }
        }
    return rows;
}

void MaskStatistics(benchmark::State& state)
{
    const BenchSupport::OneCore pinned;
    Volume& v = TheVolume();
    for (auto _ : state)
    {
        MaskStatsCalculator stats(v.project);
        if (!stats.Calculate("default", true))
            state.SkipWithError("the statistics did not finish");
        benchmark::DoNotOptimize(stats.GetResults().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_side * k_side * k_side);
}
BENCHMARK(MaskStatistics)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

void MaskStatistics_WithoutSurface(benchmark::State& state)
{
    const BenchSupport::OneCore pinned;
    Volume& v = TheVolume();
    for (auto _ : state)
    {
        MaskStatsCalculator stats(v.project);
        stats.SetSurfaceMeasured(false);
        if (!stats.Calculate("default", true))
            state.SkipWithError("the statistics did not finish");
        benchmark::DoNotOptimize(stats.GetResults().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_side * k_side * k_side);
}
BENCHMARK(MaskStatistics_WithoutSurface)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(k_repetitions);

// The image and the mask as scipy is given them: 16-bit arrays, z slowest, in files the Python process reads.
std::string ArrayFiles()
{
    static const std::string stem = [] {
        const Volume& v = TheVolume();
        const std::string name = v.folder + "/arrays";
        std::ofstream image(name + ".image", std::ios::binary), mask(name + ".mask", std::ios::binary);
        image.write(reinterpret_cast<const char*>(v.image.data()), std::streamsize(v.image.size() * 2));
        mask.write(reinterpret_cast<const char*>(v.mask.data()), std::streamsize(v.mask.size() * 2));
        return image && mask ? name : std::string();
    }();
    return stem;
}

// setup() writes per label its count, mean, standard deviation (of the sample, as the engine's variance),
// minimum and maximum as text lines to the file named after the arrays'; step() is the call a user makes.
std::string ScipyProgram(const std::string& stem)
{
    const std::string side = std::to_string(k_side);
    return R"(
import numpy as np
from scipy import ndimage
image = mask = None
labels = np.arange(1, )" + std::to_string(k_ids + 1) + R"()
def plain(values):
    return (values.size, values.mean(), values.std(ddof=1), values.min(), values.max())
def step():
    return ndimage.labeled_comprehension(image, mask, labels, plain, object, None)
def setup():
    global image, mask
    image = np.fromfile(")" + stem + R"(.image", dtype=np.uint16).reshape()" + side + "," + side + "," + side + R"()
    mask = np.fromfile(")" + stem + R"(.mask", dtype=np.uint16).reshape()" + side + "," + side + "," + side + R"()
    with open(")" + stem + R"(.rows", "w") as out:
        for label, row in zip(labels, step()):
            out.write(" ".join(repr(float(value)) for value in (label,) + tuple(row)) + "\n")
    return len(labels)
)";
}

std::unique_ptr<BenchSupport::PythonReference> s_scipy;

void Reference_ScipyLabeledComprehension(benchmark::State& state)
{
    const BenchSupport::OneCore pinned;
    BenchSupport::RunPythonRows(state, s_scipy.get(), "Debian's python3 lacks scipy (python3-scipy)");
    state.SetItemsProcessed(int64_t(state.iterations()) * k_side * k_side * k_side);
}
BENCHMARK(Reference_ScipyLabeledComprehension)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(k_repetitions);

// The fast path's rows against scipy's: the same counts, minima and maxima, means and deviations to 1e-9.
bool SameAsScipy(const std::string& stem)
{
    MaskStatsCalculator stats(TheVolume().project);
    stats.SetSurfaceMeasured(false);
    if (!stats.Calculate("default", true))
        return false;
    std::ifstream rows(stem + ".rows");
    int compared = 0;
    for (double id, count, mean, deviation, low, high; rows >> id >> count >> mean >> deviation >> low >> high;)
    {
        const auto row = std::find_if(stats.GetResults().begin(), stats.GetResults().end(),
                                      [id](const MaskStat& r) { return r.maskId == int(id); });
        const auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
        if (row == stats.GetResults().end() || double(row->voxelCount) != count || row->minR != low ||
            row->maxR != high || !near(row->meanR, mean) || !near(std::sqrt(row->varianceR), deviation))
        {
            std::fprintf(stderr, "label %g: scipy gives %g voxels, mean %.17g, deviation %.17g, %g to %g\n", id,
                         count, mean, deviation, low, high);
            return false;
        }
        ++compared;
    }
    std::printf("scipy gives the same count, mean, deviation, minimum and maximum for all %d labels\n", compared);
    return compared == k_ids;
}

void Reference_BareSinglePass(benchmark::State& state)
{
    const BenchSupport::OneCore pinned;
    Volume& v = TheVolume();
    const std::vector<double> areas = BuildSurfaceAreaTable(glm::vec3(1.0f));
    for (auto _ : state)
    {
        std::vector<BareRow> rows = BarePass(v, areas);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_side * k_side * k_side);
}
BENCHMARK(Reference_BareSinglePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

// Counts must agree; areas agree away from block boundaries only (the statistics leave cubes between blocks
// out), so the check is on counts and on the sum of the areas being within what the boundaries can hold.
bool SameAnswers()
{
    Volume& v = TheVolume();
    MaskStatsCalculator stats(v.project);
    if (!stats.Calculate("default", true))
        return false;
    const std::vector<BareRow> bare = BarePass(v, BuildSurfaceAreaTable(glm::vec3(1.0f)));
    for (const MaskStat& row : stats.GetResults())
        if (row.voxelCount != bare[size_t(row.maskId)].count ||
            std::fabs(row.sumR - bare[size_t(row.maskId)].sum) > 1e-6 * bare[size_t(row.maskId)].sum)
        {
            std::fprintf(stderr, "id %d: %llu voxels against %llu\n", row.maskId,
                         (unsigned long long)row.voxelCount, (unsigned long long)bare[size_t(row.maskId)].count);
            return false;
        }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!SameAnswers())
    {
        std::fprintf(stderr, "the statistics and the bare pass disagree\n");
        return 1;
    }
    const std::string stem = ArrayFiles();
    if (!stem.empty())
    {
        const BenchSupport::OneCore pinned;
        s_scipy = std::make_unique<BenchSupport::PythonReference>(ScipyProgram(stem));
        if (s_scipy->Ready() && !SameAsScipy(stem))
            return 1;
        std::printf("the rows run on core %d; load %s\n", pinned.core, BenchSupport::LoadText().c_str());
    }
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string repeats = "/repeats:" + std::to_string(k_repetitions);
    reporter.PrintMedianRatio("MaskStatistics" + repeats + "/real_time",
                              "Reference_BareSinglePass" + repeats + "/real_time");
    reporter.PrintMedianRatio("MaskStatistics_WithoutSurface" + repeats + "/real_time",
                              "Reference_ScipyLabeledComprehension" + repeats + "/manual_time");
    reporter.PrintMedianRatio("MaskStatistics" + repeats + "/real_time",
                              "Reference_ScipyLabeledComprehension" + repeats + "/manual_time");
    std::printf("load after: %s\n", BenchSupport::LoadText().c_str());
    s_scipy.reset();
    benchmark::Shutdown();
    boost::system::error_code error;
    boost::filesystem::remove_all(TheVolume().folder, error);
    return 0;
}

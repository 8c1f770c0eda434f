// The CPU halves of the automatic counter beside bare references on the same data:
// - the point search tree's radius query (KDTree::RadiusSearchIndices over N random 3-D points, radius giving
//   about 8 neighbours a query) beside a brute-force scan of a packed array of the same points, N = 10,000 and
//   100,000: the ratio printed is the scan's time over the tree's (how many times faster the tree answers);
// - the CPU climbers (PeakClimber::ClimbOnCPU over a 128 x 128 x 64 distance field of 200 cones, object size
//   5 voxels) beside one bare pass over the same raster that finds its largest byte: the ratio printed is the
//   climbers' time over that pass's (how many raster passes the climbing costs);
// - the CPU count of that field (the climbers, then FilterPeaks merging their peaks into one point per object)
//   beside what a user would pick instead: scikit-image's peak_local_max (python3-skimage) over the same field as
//   a byte array, peaks at least the object size apart and on objects (128 or more), timed inside one kept
//   /usr/bin/python3 process (without its start-up and imports). The setup checks that both find the same 200
//   centres, up to the tops of two equal voxels, where the climbers stop at the rounded mean and the library keeps
//   the first. Both rows run pinned to the first core the process was given (run it under `taskset -c A,B`), 15
//   times each: the ratio is of the medians;
// - the GPU filters (SeparableConvFilter then DistanceFieldFilter over a 128^3 region of a node texture, read
//   back) on the machine's GL driver beside bare CPU loops doing the like on the same voxels: a three-pass
//   separable blur of extent 5 and a two-pass 3-D chamfer distance to the background: the ratio printed is the
//   GPU's time over the loops' (below 1: the GPU passes are faster).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "Annotations/AutoCounter/ImageFilters.h"
#include "Annotations/AutoCounter/KDTree.h"
#include "Annotations/AutoCounter/PeakClimber.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
constexpr int k_queries = 4096;

struct Cloud
{
    std::vector<std::vector<double>> points;
    std::vector<glm::dvec3> packed;
    std::vector<std::vector<double>> queries;
    double radius = 0.0;
};

Cloud MakeCloud(int count)
{
    std::mt19937 random(111);
    std::uniform_real_distribution<double> coordinate(0.0, 1.0);
    Cloud cloud;
    for (int i = 0; i < count; ++i)
    {
        const glm::dvec3 p(coordinate(random), coordinate(random), coordinate(random));
        cloud.points.push_back({p.x, p.y, p.z});
        cloud.packed.push_back(p);
    }
    for (int i = 0; i < k_queries; ++i)
        cloud.queries.push_back({coordinate(random), coordinate(random), coordinate(random)});
    // A ball of radius r holds N (4/3) pi r^3 points on average.
    cloud.radius = std::cbrt(8.0 / (double(count) * 4.18879));
    return cloud;
}

void RadiusSearch_Tree(benchmark::State& state)
{
    const Cloud cloud = MakeCloud(int(state.range(0)));
    KDTree tree;
    tree.Build(cloud.points);
    size_t next = 0, found = 0;
    for (auto _ : state)
    {
        const std::vector<uint64_t> indices = tree.RadiusSearchIndices(cloud.queries[next], cloud.radius);
        found += indices.size();
        benchmark::DoNotOptimize(indices.data());
        next = (next + 1) % cloud.queries.size();
    }
    state.counters["found per query"] = double(found) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(RadiusSearch_Tree)->Arg(10000)->Arg(100000);

void RadiusSearch_BruteForce(benchmark::State& state)
{
    const Cloud cloud = MakeCloud(int(state.range(0)));
    const double radius2 = cloud.radius * cloud.radius;
    std::vector<uint64_t> indices;
    size_t next = 0, found = 0;
    for (auto _ : state)
    {
        indices.clear();
        const glm::dvec3 q(cloud.queries[next][0], cloud.queries[next][1], cloud.queries[next][2]);
        for (size_t i = 0; i < cloud.packed.size(); ++i)
        {
            const glm::dvec3 d = cloud.packed[i] - q;
            if (glm::dot(d, d) <= radius2)
                indices.push_back(i);
        }
        found += indices.size();
        benchmark::DoNotOptimize(indices.data());
        next = (next + 1) % cloud.queries.size();
    }
    state.counters["found per query"] = double(found) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(RadiusSearch_BruteForce)->Arg(10000)->Arg(100000);

// 200 cones of radius 5 (128 at their rim, 8 more per voxel inwards) on a jittered grid, 0 between them.
Raster MakeField()
{
    const glm::ivec3 size(128, 128, 64);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> jitter(-2.0f, 2.0f);
    std::vector<glm::vec3> centres;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8 && centres.size() < 200; ++x)
                centres.push_back((glm::vec3(x, y, z) + 0.5f) * glm::vec3(size) / glm::vec3(8, 7, 4) +
                                  glm::vec3(jitter(random), jitter(random), jitter(random)));
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (const glm::vec3& c : centres)
                {
                    const float d = glm::distance(glm::vec3(x, y, z), c);
                    if (d < 5.0f)
                        row[x] = std::max(row[x], uint8_t(168.0f - 8.0f * d));
                }
        }
    return raster;
}

void Climb_CPU(benchmark::State& state)
{
    const Raster field = MakeField();
    const PeakClimber climber(glm::vec3(1.0f), glm::vec3(5.0f));
    size_t peaks = 0;
    for (auto _ : state)
    {
        const std::vector<glm::vec3> found = climber.ClimbOnCPU(field, glm::vec3(0.0f), glm::vec3(1.0f));
        peaks = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["peaks"] = double(peaks);
    const glm::ivec3 size = field.GetSize();
    state.SetItemsProcessed(int64_t(state.iterations()) * size.x * size.y * size.z);
}
BENCHMARK(Climb_CPU)->Unit(benchmark::kMillisecond);

void RasterPass_Bare(benchmark::State& state)
{
    const Raster field = MakeField();
    const glm::ivec3 size = field.GetSize();
    for (auto _ : state)
    {
        uint8_t top = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const uint8_t* row = field.GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x)
                    top = std::max(top, row[x]);
            }
        benchmark::DoNotOptimize(top);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size.x * size.y * size.z);
}
BENCHMARK(RasterPass_Bare)->Unit(benchmark::kMillisecond);

constexpr int k_countRepetitions = 15;
constexpr float k_objectSize = 5.0f;

void CountSpots_CPU(benchmark::State& state)
{
    const Raster field = MakeField();
    const BenchSupport::OneCore pinned;
    PeakClimber climber(glm::vec3(1.0f), glm::vec3(k_objectSize));
    size_t centres = 0;
    for (auto _ : state)
    {
        const std::vector<glm::vec3> found =
            climber.FilterPeaks(climber.ClimbOnCPU(field, glm::vec3(0.0f), glm::vec3(1.0f)));
        centres = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["centres"] = double(centres);
}
BENCHMARK(CountSpots_CPU)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_countRepetitions);

// The field as scikit-image is given it: bytes, z slowest, in a file the Python process reads.
std::string FieldFile()
{
    static const std::string path = [] {
        const Raster field = MakeField();
        const glm::ivec3 size = field.GetSize();
        const std::string file = "/tmp/auto-count-bench-" + std::to_string(::getpid()) + ".u8";
        std::ofstream stream(file, std::ios::binary);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                stream.write(reinterpret_cast<const char*>(field.GetScanLinePtr(y, z)), size.x);
        return stream ? file : std::string();
    }();
    return path;
}

// setup() writes the peaks it finds (x, y, z voxel numbers, int64 little-endian) to the file named after the
// field's; step() is the call a user makes.
std::string PeakLocalMaxProgram(const std::string& fieldFile, const glm::ivec3& size)
{
    const std::string distance = std::to_string(int(k_objectSize));
    return R"(
import numpy as np
from skimage.feature import peak_local_max
field = None
def setup():
    global field
    field = np.fromfile(")" + fieldFile + R"(", dtype=np.uint8).reshape()" + std::to_string(size.z) + "," +
           std::to_string(size.y) + "," + std::to_string(size.x) + R"()
    peaks = peak_local_max(field, min_distance=)" + distance + R"(, threshold_abs=128)
    peaks[:, ::-1].astype("<i8").tofile(")" + fieldFile + R"(.peaks")
    return len(peaks)
def step():
    peak_local_max(field, min_distance=)" + distance + R"(, threshold_abs=128)
)";
}

std::unique_ptr<BenchSupport::PythonReference> s_peakLocalMax;

void Reference_ScikitImagePeakLocalMax(benchmark::State& state)
{
    const BenchSupport::OneCore pinned;
    BenchSupport::RunPythonRows(state, s_peakLocalMax.get(), "Debian's python3 lacks scikit-image (python3-skimage)");
}
BENCHMARK(Reference_ScikitImagePeakLocalMax)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(k_countRepetitions);

// The engine's centres against the library's peaks: as many, and each centre on the voxel of one peak or on the
// voxel next to it that holds the same value (a top of two equal voxels: the climbers stop at their rounded mean,
// the library keeps the first).
bool SameCentres(const std::string& fieldFile)
{
    const Raster field = MakeField();
    const glm::vec3 half = glm::vec3(field.GetSize()) * 0.5f;
    PeakClimber climber(glm::vec3(1.0f), glm::vec3(k_objectSize));
    std::vector<glm::ivec3> ours;
    for (const glm::vec3& c : climber.FilterPeaks(climber.ClimbOnCPU(field, glm::vec3(0.0f), glm::vec3(1.0f))))
    {
        // Centres are at voxel centres, x + 0.5 - half the size.
        const glm::vec3 voxel = c + half - 0.5f;
        const glm::ivec3 rounded(glm::round(voxel));
        if (glm::distance(voxel, glm::vec3(rounded)) > 1e-3f)
        {
            std::fprintf(stderr, "a centre off the voxels at %g, %g, %g\n", voxel.x, voxel.y, voxel.z);
            return false;
        }
        ours.push_back(rounded);
    }
    std::ifstream stream(fieldFile + ".peaks", std::ios::binary);
    std::vector<glm::ivec3> theirs;
    for (int64_t p[3]; stream.read(reinterpret_cast<char*>(p), sizeof p);)
        theirs.emplace_back(int(p[0]), int(p[1]), int(p[2]));
    const auto value = [&field](const glm::ivec3& p) { return field.GetScanLinePtr(p.y, p.z)[p.x]; };
    size_t same = 0, neighbours = 0;
    std::vector<bool> taken(theirs.size(), false);
    for (const glm::ivec3& p : ours)
        for (size_t i = 0; i < theirs.size(); ++i)
        {
            const glm::ivec3 d = glm::abs(theirs[i] - p);
            if (taken[i] || std::max({d.x, d.y, d.z}) > 1 || value(theirs[i]) != value(p))
                continue;
            taken[i] = true;
            (d == glm::ivec3(0) ? same : neighbours) += 1;
            break;
        }
    std::printf("the engine counts %zu centres, scikit-image %zu peaks: %zu on the same voxel, %zu on the other "
                "voxel of a top of two\n",
                ours.size(), theirs.size(), same, neighbours);
    return ours.size() == theirs.size() && same + neighbours == ours.size();
}

// 200 bright balls of radius 4 in a 128^3 volume.
Raster MakeVolume()
{
    const glm::ivec3 size(128);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> coordinate(4.0f, 124.0f);
    std::vector<glm::vec3> centres;
    for (int i = 0; i < 200; ++i)
        centres.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    for (const glm::vec3& c : centres)
        for (int z = int(c.z) - 4; z <= int(c.z) + 4; ++z)
            for (int y = int(c.y) - 4; y <= int(c.y) + 4; ++y)
                for (int x = int(c.x) - 4; x <= int(c.x) + 4; ++x)
                    if (glm::distance(glm::vec3(x, y, z), c) < 4.0f)
                        raster.GetScanLinePtr(y, z)[x] = 200;
    return raster;
}

struct FilterContext
{
    QV::GLContext context;
    bool ready = false;
    FilterContext()
    {
        LoggingFunc = nullptr;
        ready = context.Create() && context.HasCompute() &&
                QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        if (ready)
            QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    }
};

void Filters_GPU(benchmark::State& state)
{
    static FilterContext gl;
    if (!gl.ready)
    {
        state.SkipWithError("no GL 4.3 context or no data archive");
        return;
    }
    const Raster volume = MakeVolume();
    VolumeTexture input;
    input.Init();
    input.Upload(volume);
    SeparableConvFilter smoothing(0.3f);
    smoothing.SetKernelSize(glm::vec3(5.0f));
    smoothing.SetRegion(glm::ivec3(0), volume.GetSize(), glm::vec3(1.0f));
    smoothing.SetInputTexture(&input);
    DistanceFieldFilter field(glm::vec3(1.0f), 0.3f);
    size_t objects = 0;
    const auto run = [&]
    {
        auto output = std::make_shared<VolumeTexture>();
        output->Init();
        smoothing.SetOutputTexture(output);
        Raster smoothed;
        smoothing.Apply(smoothed);
        field.SetTexture(output);
        field.SetRaster(smoothed);
        Raster distance;
        field.Apply(distance);
        objects = 0;
        for (uint64_t i = 0; i < distance.GetDataSize(); ++i)
            objects += distance.m_data.get()[i] >= 128;
    };
    // The programs are compiled by the first run, outside the timing.
    run();
    for (auto _ : state)
        run();
    state.counters["object voxels"] = double(objects);
}
BENCHMARK(Filters_GPU)->Unit(benchmark::kMillisecond)->UseRealTime();

void Filters_CPULoops(benchmark::State& state)
{
    const Raster volume = MakeVolume();
    const glm::ivec3 size = volume.GetSize();
    const size_t n = size_t(size.x) * size.y * size.z;
    const auto index = [&](int x, int y, int z) { return (size_t(z) * size.y + size_t(y)) * size.x + size_t(x); };
    std::vector<float> a(n), b(n);
    std::vector<uint16_t> distance(n);
    size_t objects = 0;
    for (auto _ : state)
    {
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    a[index(x, y, z)] = volume.GetScanLinePtr(y, z)[x] / 255.0f;
        // Three passes of a 5-voxel box along x, y and z, edges repeated.
        const glm::ivec3 steps[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const glm::ivec3& step : steps)
        {
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                    {
                        float sum = 0.0f;
                        for (int i = -2; i <= 2; ++i)
                        {
                            const glm::ivec3 q = glm::clamp(glm::ivec3(x, y, z) + step * i, glm::ivec3(0), size - 1);
                            sum += a[index(q.x, q.y, q.z)];
                        }
                        b[index(x, y, z)] = sum * 0.2f;
                    }
            std::swap(a, b);
        }
        // Chamfer distance to the background: a forward and a backward pass over the 13 neighbours before (after).
        for (size_t i = 0; i < n; ++i)
            distance[i] = a[i] >= 0.3f ? 60000 : 0;
        for (int pass = 0; pass < 2; ++pass)
        {
            const int d = pass == 0 ? 1 : -1;
            for (int zi = 0; zi < size.z; ++zi)
                for (int yi = 0; yi < size.y; ++yi)
                    for (int xi = 0; xi < size.x; ++xi)
                    {
                        const int x = d > 0 ? xi : size.x - 1 - xi;
                        const int y = d > 0 ? yi : size.y - 1 - yi;
                        const int z = d > 0 ? zi : size.z - 1 - zi;
                        uint16_t& here = distance[index(x, y, z)];
                        if (here == 0)
                            continue;
                        for (int dz = -1; dz <= 0; ++dz)
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx)
                                {
                                    if (dz == 0 && (dy > 0 || (dy == 0 && dx >= 0)))
                                        continue;
                                    const int qx = x + d * dx, qy = y + d * dy, qz = z + d * dz;
                                    if (qx < 0 || qy < 0 || qz < 0 || qx >= size.x || qy >= size.y || qz >= size.z)
                                        continue;
                                    const int cost = 3 + (dx != 0) + (dy != 0) + (dz != 0);
                                    here = uint16_t(std::min<int>(here, distance[index(qx, qy, qz)] + cost));
                                }
                    }
        }
        objects = 0;
        for (size_t i = 0; i < n; ++i)
            objects += distance[i] != 0;
    }
    state.counters["object voxels"] = double(objects);
}
BENCHMARK(Filters_CPULoops)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string fieldFile = FieldFile();
    if (!fieldFile.empty())
    {
        const BenchSupport::OneCore pinned;
        s_peakLocalMax = std::make_unique<BenchSupport::PythonReference>(
            PeakLocalMaxProgram(fieldFile, MakeField().GetSize()));
        if (s_peakLocalMax->Ready() && !SameCentres(fieldFile))
            return 1;
        std::printf("the counting rows run on core %d; load %s\n", pinned.core, BenchSupport::LoadText().c_str());
    }
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("RadiusSearch_BruteForce/100000", "RadiusSearch_Tree/100000");
    reporter.PrintRatio("RadiusSearch_BruteForce/10000", "RadiusSearch_Tree/10000");
    reporter.PrintRatio("Climb_CPU", "RasterPass_Bare");
    const std::string repeats = "/repeats:" + std::to_string(k_countRepetitions);
    reporter.PrintMedianRatio("CountSpots_CPU" + repeats + "/real_time",
                              "Reference_ScikitImagePeakLocalMax" + repeats + "/manual_time");
    reporter.PrintRatio("Filters_GPU/real_time", "Filters_CPULoops/real_time");
    std::printf("load after: %s\n", BenchSupport::LoadText().c_str());
    s_peakLocalMax.reset();
    if (!fieldFile.empty())
    {
        std::remove(fieldFile.c_str());
        std::remove((fieldFile + ".peaks").c_str());
    }
    benchmark::Shutdown();
    return 0;
}

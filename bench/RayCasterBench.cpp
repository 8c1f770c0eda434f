// Measuring 10,000 rays (a 100 x 100 grid, 512 samples each) through a resident 512^3 8-bit volume holding a
// porous slab, beside a bare CPU march over the same raster.
//
//   RayCaster_Measure   the samples of the cast are marched on the CPU (nearest voxel, as the reference does),
//                       handed to the ray caster and processed: mean intensities, the average profile, the
//                       surfaces of every ray, the meshes, and the thickness of every ray along the mean normal.
//   BareMarch           the same marching with the entry and exit search at 10 % of a fixed level, nothing else.
// The ratio is RayCaster_Measure over BareMarch: what the measurement costs beyond walking the rays.
//
// A second pair weighs the voxel classification of one measurement, the part that reads the volume: a 128^3
// project with a porous slab, a box of 96^3 voxels (the largest box read at full resolution is 10^6 bytes), 64 x 64
// rays.
//   RayCaster_MeasureVoxels   the same measurement with the project: the box read from the store and every voxel
//                             tested against the slab and the box meshes (one or two ray queries each).
//   BareVoxelPass             the same box read from the store and every voxel's gray level summed and the empty
//                             voxels of the slab's known rows counted: what any porosity needs at least.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <stdlib.h>

#include <filesystem>

#include "BenchSupport.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/RayCaster/RayCaster.h"

namespace
{

constexpr int k_side = 512;
constexpr int k_grid = 100;
constexpr int k_samples = 512;

const std::vector<uint8_t>& Volume()
{
    static const std::vector<uint8_t> volume = [] {
        std::vector<uint8_t> v(size_t(k_side) * k_side * k_side, 0);
        for (int z = 0; z < k_side; ++z)
            for (int y = 224; y < 288; ++y)
                for (int x = 0; x < k_side; ++x)
                    v[(size_t(z) * k_side + y) * k_side + x] = (x + y + z) % 4 != 0 ? 200 : 0;
        return v;
    }();
    return volume;
}

// The box: 400 voxels wide, the whole height, about the centre (project frame centred, one unit per voxel).
const glm::mat4 k_box = glm::scale(glm::mat4(1.0f), glm::vec3(200.0f, 255.0f, 200.0f));

// Marches ray r of the grid: `visit(s, value)` for every sample.
template <class Visit> void March(int r, Visit&& visit)
{
    const std::vector<uint8_t>& volume = Volume();
    const int j = r / k_grid, k = r % k_grid;
    const glm::vec3 top(k_box * glm::vec4((k + 0.5f) * 2.0f / k_grid - 1.0f, 1.0f, (j + 0.5f) * 2.0f / k_grid - 1.0f, 1.0f));
    const glm::vec3 step(k_box * glm::vec4(0.0f, -2.0f / k_samples, 0.0f, 0.0f));
    glm::vec3 p = top + 0.5f * step + glm::vec3(k_side / 2);
    for (int s = 0; s < k_samples; ++s, p += step)
    {
        const glm::ivec3 v(p);
        const bool inside = v.x >= 0 && v.y >= 0 && v.z >= 0 && v.x < k_side && v.y < k_side && v.z < k_side;
        visit(s, inside ? volume[(size_t(v.z) * k_side + size_t(v.y)) * k_side + size_t(v.x)] : uint8_t(0), inside);
    }
}

void RayCaster_Measure(benchmark::State& state)
{
    Volume();
    std::vector<std::vector<float>> sums(size_t(k_grid) * k_grid, std::vector<float>(k_samples));
    std::vector<std::vector<float>> weights = sums;
    float thickness = 0.0f;
    for (auto _ : state)
    {
        for (int r = 0; r < k_grid * k_grid; ++r)
            March(r, [&](int s, uint8_t value, bool inside) {
                sums[size_t(r)][size_t(s)] = float(value);
                weights[size_t(r)][size_t(s)] = inside ? 1.0f : 0.0f;
            });
        RayCaster rayCaster(nullptr);
        rayCaster.SetTransform(k_box);
        rayCaster.SetRayResults(sums, sums, weights);
        rayCaster.ProcessResults(nullptr);
        thickness = rayCaster.GetAverageThickness();
        benchmark::DoNotOptimize(thickness);
    }
}
BENCHMARK(RayCaster_Measure)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BareMarch(benchmark::State& state)
{
    Volume();
    double sum = 0.0;
    for (auto _ : state)
    {
        sum = 0.0;
        for (int r = 0; r < k_grid * k_grid; ++r)
        {
            int entry = -1, exit = -1;
            March(r, [&](int s, uint8_t value, bool) {
                if (value > 15)
                {
                    if (entry < 0)
                        entry = s;
                    exit = s;
                }
            });
            if (entry >= 0)
                sum += double(exit - entry + 1);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BareMarch)->Unit(benchmark::kMillisecond)->Repetitions(5);

constexpr int k_projectSide = 128;
constexpr int k_voxelGrid = 64;
constexpr int k_voxelSamples = 96;
const glm::mat4 k_voxelBox = glm::scale(glm::mat4(1.0f), glm::vec3(48.0f));

uint8_t SlabVoxel(int x, int y, int z)
{
    return y >= 48 && y < 80 && (x + y + z) % 4 != 0 ? 200 : 0;
}

// The project, written once into a private folder that is removed at exit.
const RayCasterVolume& SlabProject()
{
    static std::filesystem::path folder;
    static const RayCasterVolume volume = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "ts-raycaster-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
        const glm::ivec3 size(k_projectSide);
        ProjectIO::Project project = ProjectIO::CreateProject(folder.string(), "slab", false);
        project.Init(ProjectIO::UINT8, ProjectIO::Channels(1), size, 1, 0);
        Raster block = Raster::ConstructEmpty(Raster::R8, size);
        for (int z = 0; z < k_projectSide; ++z)
            for (int y = 0; y < k_projectSide; ++y)
                for (int x = 0; x < k_projectSide; ++x)
                    block.GetScanLinePtr(y, z)[x] = SlabVoxel(x, y, z);
        project.AddBlock(block, 0, 0, MemoryReservation(), false);
        project.Wait();
        project.FinilizeConversion();
        project.GetDBAccessor().SetValue<uint16_t>("medianFilterSize", 0);
        RayCasterVolume made;
        made.project = project;
        made.stackSize = glm::vec3(size);
        made.name = "slab";
        return made;
    }();
    return volume;
}

void RayCaster_MeasureVoxels(benchmark::State& state)
{
    const RayCasterVolume& volume = SlabProject();
    std::vector<std::vector<float>> sums(size_t(k_voxelGrid) * k_voxelGrid, std::vector<float>(k_voxelSamples));
    const std::vector<std::vector<float>> weights(sums.size(), std::vector<float>(k_voxelSamples, 1.0f));
    const float half = k_projectSide / 2.0f;
    for (int j = 0; j < k_voxelGrid; ++j)
        for (int k = 0; k < k_voxelGrid; ++k)
            for (int s = 0; s < k_voxelSamples; ++s)
            {
                const glm::vec4 local((k + 0.5f) * 2.0f / k_voxelGrid - 1.0f, 1.0f - (2.0f * s + 1.0f) / k_voxelSamples,
                                      (j + 0.5f) * 2.0f / k_voxelGrid - 1.0f, 1.0f);
                const glm::ivec3 v(glm::vec3(k_voxelBox * local) + half);
                sums[size_t(j * k_voxelGrid + k)][size_t(s)] = SlabVoxel(v.x, v.y, v.z);
            }
    double porosity = 0.0;
    for (auto _ : state)
    {
        RayCaster rayCaster(nullptr);
        rayCaster.SetTransform(k_voxelBox);
        rayCaster.SetRayResults(sums, sums, weights);
        rayCaster.ProcessResults(&volume);
        porosity = rayCaster.GetPorosity();
        benchmark::DoNotOptimize(porosity);
    }
    state.counters["porosity"] = porosity;
}
BENCHMARK(RayCaster_MeasureVoxels)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BareVoxelPass(benchmark::State& state)
{
    const RayCasterVolume& volume = SlabProject();
    double porosity = 0.0;
    for (auto _ : state)
    {
        const Raster block = GetCustomBlock(volume.project, 0, volume.project.GetPyramidHeight(), glm::vec3(16.0f),
                                            glm::vec3(96.0f), true);
        double sum = 0.0, empty = 0.0, band = 0.0;
        for (int z = 0; z < 96; ++z)
            for (int y = 0; y < 96; ++y)
            {
                const uint8_t* row = block.GetScanLinePtr(y, z);
                const bool inBand = y + 16 >= 52 && y + 16 < 76;
                for (int x = 0; x < 96; ++x)
                {
                    sum += row[x];
                    if (inBand)
                    {
                        band += 1.0;
                        empty += row[x] == 0;
                    }
                }
            }
        porosity = empty / band;
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(porosity);
    }
    state.counters["porosity"] = porosity;
}
BENCHMARK(BareVoxelPass)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintMedianRatio("RayCaster_Measure/repeats:5", "BareMarch/repeats:5");
    reporter.PrintMedianRatio("RayCaster_MeasureVoxels/repeats:5", "BareVoxelPass/repeats:5");
    benchmark::Shutdown();
    return 0;
}

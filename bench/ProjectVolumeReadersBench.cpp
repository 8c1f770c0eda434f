// The reader over two placed projects against the plain box reads of the same projects: two 128^3 8-bit
// projects (blocks of 64^3) side by side, read by the combined reader in slabs of 16 whole planes at one cell
// per voxel (256 x 128 x 128 cells of two channels), beside GetCustomBlock reading both volumes whole. Both
// rows start from warm block caches. About 10 MB of scratch disk under /tmp.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "ProjectFileIO/ProjectReaders/ProjectVolumeReaders.h"
#include "ProjectFileIO/ProjectIO.h"

namespace
{
constexpr int k_side = 128;
constexpr int k_block = 64;
// Divides k_side evenly, giving 8 slabs per volume; four successive slabs cut through the same
// layer of 64-voxel blocks.
constexpr int k_slab = 16;

struct Projects
{
    boost::filesystem::path folder;
    ProjectIO::Project first;
    ProjectIO::Project second;
};

ProjectIO::Project MakeProject(const boost::filesystem::path& folder, const std::string& name, int seed)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name, false);
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(k_block), 1, 1);
    // Starts at 1, so block number 0 is not added.
    for (int64_t number = 1; number < OctreeBlocks::BlocksPerTimePoint(8, 1); ++number)
    {
        int level = 0;
        int64_t path = 0;
        OctreeBlocks::LevelAndPath(8, number, level, path);
        // Turns block coordinates into the voxel position of the block's corner: (1, 0, 1) becomes
        // (64, 0, 64).
        const glm::ivec3 origin = OctreeBlocks::BlockCoordinates(8, level, path) * k_block;
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(k_block));
        for (int z = 0; z < k_block; ++z)
            for (int y = 0; y < k_block; ++y)
                for (int x = 0; x < k_block; ++x)
                    block.GetScanLinePtr(y, z)[x] =
                        uint8_t((origin.x + x) * 3 + (origin.y + y) * 5 + (origin.z + z) * 7 + seed);
        project.AddBlock(block, 0, int(number), MemoryReservation(), false);
    }
    // All added blocks have to be written before the conversion is finished.
    project.Wait();
    project.FinilizeConversion();
    project.SetUnpaddedImageDimensions(glm::ivec3(k_side));
    return project;
}

Projects& TheProjects()
{
    // Both benchmarks and the cleanup in main share this one pair, so it is written once per run.
    static Projects projects = []
    {
        Projects made;
        made.folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("ts-combined-%%%%%%");
        boost::filesystem::create_directories(made.folder);
        made.first = MakeProject(made.folder, "first", 0);
        made.second = MakeProject(made.folder, "second", 100);
        return made;
    }();
    return projects;
}

// Shifts a project along x. The two transforms must stay inverses of each other, while the box is
// given in the project's own centred frame and is the same for both. With x = 128 the second box
// spans 64 to 192 in the world and meets the first, which ends at 64.
ProjectPlacement Placed(ProjectIO::Project project, float x)
{
    ProjectPlacement placement;
    placement.project = project;
    const glm::vec3 shift(x, 0.0f, 0.0f);
    // Captures shift by value because the function object outlives this call.
    placement.objectToWorld = [shift](const glm::vec3& p) { return p + shift; };
    placement.worldToObject = glm::translate(glm::mat4(1.0f), -shift);
    placement.boxMin = glm::vec3(-k_side / 2);
    placement.boxMax = glm::vec3(k_side / 2);
    return placement;
}

void CombinedSlabs(benchmark::State& state)
{
    Projects& projects = TheProjects();
    CombinedVolumeReader reader(Placed(projects.first, 0.0f), Placed(projects.second, float(k_side)));
    // The diagonal of the joined 256 x 128 x 128 box, about 313.5.
    reader.SetSampleMagnitude(glm::length(glm::vec3(2 * k_side, k_side, k_side)));
    const glm::ivec3 size = reader.GetSize();
    // The comparison holds only if both rows deliver equally many voxels, so any other grid size
    // ends the benchmark before the timed loop.
    if (size != glm::ivec3(2 * k_side, k_side, k_side))
    {
        state.SkipWithError("the combined reader does not have one cell per voxel");
        return;
    }
    for (auto _ : state)
        for (int z = 0; z < size.z; z += k_slab)
        {
            Raster slab = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, k_slab), 0);
            benchmark::DoNotOptimize(slab.GetScanLinePtr(0, 0));
        }
    // 256 x 128 x 128 = 4,194,304 cells, the same count as the reference's 2 x 128^3. The cast
    // comes first so that the product is formed in 64 bits.
    state.SetItemsProcessed(state.iterations() * int64_t(size.x) * size.y * size.z);
}
// The repetition count and the real-time setting become part of the benchmark's reported name,
// which main looks up as text.
BENCHMARK(CombinedSlabs)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void Reference_CustomBlocks(benchmark::State& state)
{
    Projects& projects = TheProjects();
    for (auto _ : state)
        for (const ProjectIO::Project& project : {projects.first, projects.second})
            for (int z = 0; z < k_side; z += k_slab)
            {
                // Reads the same 16-plane slabs as the combined reader, but from one project at a
                // time and in that project's own voxel coordinates.
                Raster slab = GetCustomBlock(project, 0, 1, glm::vec3(0, 0, z), glm::vec3(k_side, k_side, k_slab), true);
                benchmark::DoNotOptimize(slab.GetScanLinePtr(0, 0));
            }
    state.SetItemsProcessed(state.iterations() * int64_t(2) * k_side * k_side * k_side);
}
BENCHMARK(Reference_CustomBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("ProjectVolumeReadersBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time over the box reads' time for the same voxels");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These names must match the registrations exactly: changing Repetitions(5) or dropping
    // UseRealTime there calls for the same change here.
    reporter.PrintMedianRatio("CombinedSlabs/repeats:5/real_time", "Reference_CustomBlocks/repeats:5/real_time");
    benchmark::Shutdown();
    // The projects are closed before their folder is deleted, and the error code keeps a failed
    // removal from throwing.
    TheProjects().first.Close();
    TheProjects().second.Close();
    boost::system::error_code error;
    boost::filesystem::remove_all(TheProjects().folder, error);
    return 0;
}

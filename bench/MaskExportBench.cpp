// Exporting a 2 GB mask (1024^3 16-bit ids in 512 blocks of 128^3) as TIFF planes, with the peak resident memory
// of the exporting process, beside a bare loop that writes the same number of planes of the same size from one
// buffer with the engine's TIFF writer. The project and its mask file are made by a child process, block by
// block, so the figure is the export's alone. Needs about 4.5 GB of scratch disk under /tmp, removed at the end.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "Volumes/OctreeBlocks.h"
#include "Volumes/TIFFWriter.h"
#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/MaskOctreeRasterExtractor.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_side = 1024;
constexpr int k_block = 128;
constexpr int k_height = 3;

std::string& Folder()
{
    static std::string folder;
    return folder;
}

// The project (its root image block only: the export reads masks) and a mask of balls of ids in every block.
void MakeProject(const std::string& folder)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "big", false);
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(k_block), 1, k_height);
    project.AddBlock(Raster::ConstructEmpty(Raster::R8, glm::ivec3(k_block)), 0, 0, MemoryReservation(), false);
    project.Wait();
    project.FinilizeConversion();
    auto mask = ProjectIO::MaskFile::Create(project.GetPathToTskFile().string(),
                                            {ProjectIO::MaskBlockSize(glm::ivec3(k_block)), 1, k_height}, 8);
    const int64_t first = OctreeBlocks::FirstBlockOfLevel(8, k_height);
    Raster body = Raster::ConstructEmpty(Raster::R16, glm::ivec3(k_block));
    for (int64_t node = 0; node < OctreeBlocks::BlocksPerTimePoint(8, k_height); ++node)
    {
        if (node != 0 && node < first)
            continue;
        for (int z = 0; z < k_block; ++z)
            for (int y = 0; y < k_block; ++y)
            {
                uint16_t* row = reinterpret_cast<uint16_t*>(body.GetScanLinePtr(y, z));
                for (int x = 0; x < k_block; ++x)
                    row[x] = uint16_t(((x / 16 + y / 16 + z / 16) % 7) * (1 + node % 97));
            }
        mask.m_file->AddBlock(0, node, body);
    }
    mask.m_file->Commit();
}

void MaskExport(benchmark::State& state)
{
    for (auto _ : state)
    {
        const fs::path out = fs::path(Folder()) / "export";
        fs::remove_all(out);
        ProjectIO::Project project = ProjectIO::OpenProject(fs::path(Folder()) / "big" / "big.tsj");
        MaskOctreeRasterExtractor extractor(nullptr);
        extractor.ExportTiffFile(project, out.string(), {});
        TaskManager::GetInstance()->WaitAll();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["peak_resident_MB"] = double(usage.ru_maxrss) / 1024.0;
        state.counters["mask_MB"] = double(k_side) * k_side * k_side * 2 / 1048576.0;
        state.counters["files"] = double(std::distance(fs::directory_iterator(out / "Mask"), fs::directory_iterator()));
    }
}
BENCHMARK(MaskExport)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void Reference_PlaneWrites(benchmark::State& state)
{
    std::vector<uint8_t> plane(size_t(k_side) * k_side * 2, 3);
    for (auto _ : state)
    {
        const fs::path out = fs::path(Folder()) / "reference";
        fs::remove_all(out);
        fs::create_directories(out);
        for (int z = 0; z < k_side; ++z)
        {
            char name[64];
            std::snprintf(name, sizeof(name), "plane_%05d.tiff", z);
            WriteTiffStack16(plane.data(), k_side, k_side, 1, nullptr, (out / name).wstring());
        }
    }
}
BENCHMARK(Reference_PlaneWrites)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/mask-export-bench.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    Folder() = pattern;
    const pid_t child = ::fork();
    if (child == 0)
    {
        MakeProject(Folder());
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    BenchSupport::RatioReporter reporter("export time over the bare plane writes' time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("MaskExport/iterations:1/real_time", "Reference_PlaneWrites/iterations:1/real_time");
    benchmark::Shutdown();
    boost::system::error_code error;
    fs::remove_all(Folder(), error);
    return 0;
}

// Opening a 200-time-point project as a volume project, beside the store's own opening of it:
//   Open/VoxelProjectFirst:  construct, Init and OpenProjectFile with no block hash stored (the hash is made
//                            from the 200 root records) and no estimates, then destruction;
//   Open/VoxelProjectReopen: the same once the hash is stored;
//   Open/StoreOnly:          ProjectIO::OpenProject of the same file and its release.
// The ratios are printed after the runs. Needs a display for the GL context (Xvfb will do).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Projects/VoxelProject.h"
#include "QV/QVAssert.h"
#include "QV/QVGLContext.h"
#include "TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;
constexpr int k_frames = 200;
const glm::ivec3 k_block(16);

std::string& ProjectPath()
{
    static std::string s_path;
    return s_path;
}

bool MakeProject()
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("ts-voxelbench-%%%%%%");
    fs::create_directories(folder);
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "movie", false);
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, k_block, k_frames, 1);
    for (int t = 0; t < k_frames; ++t)
        for (int path = 0; path < 9; ++path)
        {
            Raster block = Raster::ConstructEmpty(Raster::R16, k_block);
            for (uint64_t i = 0; i < block.GetDataSize(); ++i)
                block.m_data.get()[i] = uint8_t(i * 7 + t + path);
            if (!project.AddBlock(block, t, path, MemoryReservation(), false))
                return false;
        }
    project.Wait();
    project.FinilizeConversion();
    ProjectPath() = project.GetPathToTsjFile().string();
    return true;
}

void ForgetHash()
{
    ProjectIO::Project project = ProjectIO::OpenProject(ProjectPath());
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    db.SetString("blockHash", "");
}

void OpenOnce()
{
    VoxelProject project(nullptr, false);
    project.Init();
    project.ResetFrameHz();
    project.OpenProjectFile(ProjectPath().c_str(), false, true);
    benchmark::DoNotOptimize(project.GetOctree());
}

void Open_VoxelProjectFirst(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        TaskManager::GetInstance()->WaitAll();
        ForgetHash();
        state.ResumeTiming();
        OpenOnce();
    }
    TaskManager::GetInstance()->WaitAll();
}
BENCHMARK(Open_VoxelProjectFirst)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Open_VoxelProjectReopen(benchmark::State& state)
{
    OpenOnce();
    TaskManager::GetInstance()->WaitAll();
    for (auto _ : state)
        OpenOnce();
}
BENCHMARK(Open_VoxelProjectReopen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Open_StoreOnly(benchmark::State& state)
{
    for (auto _ : state)
    {
        ProjectIO::Project project = ProjectIO::OpenProject(ProjectPath());
        benchmark::DoNotOptimize(project.GetFrameCount());
    }
}
BENCHMARK(Open_StoreOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Quiet(const char*, va_list) {}
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("VoxelProjectBench");
    LoggingFunc = &Quiet;
    QV::GLContext context;
    if (!context.Create())
    {
        std::printf("no display: nothing measured\n");
        return 0;
    }
    context.MakeCurrent();
    if (!MakeProject())
        return 1;
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Open_VoxelProjectReopen", "Open_StoreOnly");
    reporter.PrintRatio("Open_VoxelProjectFirst", "Open_VoxelProjectReopen");
    benchmark::Shutdown();
    return 0;
}

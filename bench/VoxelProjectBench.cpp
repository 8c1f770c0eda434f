// Opening a 200-time-point project as a volume project, beside the store's own opening of it:
//   Open/VoxelProjectFirst:  construct, Init and OpenProjectFile with no block hash stored (the hash is made
//                            from the 200 root records) and no estimates, then destruction;
//   Open/VoxelProjectReopen: the same once the hash is stored;
//   Open/StoreOnly:          ProjectIO::OpenProject of the same file and its release.
// and the per-frame update of an opened project whose shown frame is wholly resident, under a Core holding the
// scene's stand-ins (room, key frames, world state, client, tablet, menus, narration player, screen saver),
// beside the frame budget of a 90 Hz headset:
//   Frame/UpdateBound:       VoxelProject::Update of the bound project;
//   Frame/UpdateAttached:    the same for an attached project (it reads and writes the attached entries);
//   Frame/Budget90Hz:        1/90 s, the time a headset leaves for a whole frame (manual time).
// The ratios are printed after the runs. Needs a display for the GL context (Xvfb will do).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>
#include <sstream>

#include "App/Core.h"
#include "BenchSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemesTestSupport.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/TaskManager/TaskManager.h"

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


namespace
{
struct Scene
{
    std::unique_ptr<Core> core;
    std::unique_ptr<VoxelProject> bound;
    std::unique_ptr<VoxelProject> attached;
};

Scene& TheScene()
{
    static Scene s_scene;
    return s_scene;
}

// Opened as the owners do, then run until the first frame is complete: every wanted block resident.
std::unique_ptr<VoxelProject> OpenResident(Core* core, bool attached)
{
    auto project = std::make_unique<VoxelProject>(core, attached);
    project->Init();
    project->ResetFrameHz();
    project->OpenProjectFile(ProjectPath().c_str(), attached, true);
    project->LoadFirstFrame();
    for (int frame = 0; frame < 1000 && project->IsBusy(); ++frame)
    {
        project->Update(1.0f / 90.0f);
        project->GetProjectFile().Wait();
    }
    return project->IsBusy() ? nullptr : std::move(project);
}

void RunFrames(benchmark::State& state, VoxelProject* project)
{
    if (!project)
    {
        state.SkipWithError("the project did not load");
        return;
    }
    for (auto _ : state)
        project->Update(1.0f / 90.0f);
    if (project->GetOctree()->GetCountOfMissingBlock() != 0)
        state.SkipWithError("blocks went missing during the run");
}

void Frame_UpdateBound(benchmark::State& state)
{
    RunFrames(state, TheScene().bound.get());
}
BENCHMARK(Frame_UpdateBound)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void Frame_UpdateAttached(benchmark::State& state)
{
    RunFrames(state, TheScene().attached.get());
}
BENCHMARK(Frame_UpdateAttached)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void Frame_Budget90Hz(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(1.0 / 90.0);
}
BENCHMARK(Frame_Budget90Hz)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(100);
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
    // The projects' renderers load their textures (the noise, the colour maps) from the data archive.
    if (!QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv"))
    {
        std::printf("no data archive in %s: nothing measured\n", TS_BINARY_DIR);
        return 1;
    }
    QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    QV::TextureManager::GetInstance().SetResourcePath("Textures/");
    if (!MakeProject() || !RenderSchemesTestSupport::InstallOurRenderModes())
        return 1;
    Scene& scene = TheScene();
    scene.core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
    CoreTestAccess::InstallSceneServices(*scene.core);
    CoreTestAccess::InstallVoxelServices(*scene.core);
    CoreTestAccess::InstallVRWorldTransform(*scene.core);
    scene.bound = OpenResident(scene.core.get(), false);
    scene.attached = OpenResident(scene.core.get(), true);
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Open_VoxelProjectReopen", "Open_StoreOnly");
    reporter.PrintRatio("Open_VoxelProjectFirst", "Open_VoxelProjectReopen");
    reporter.PrintCPUToRealRatio("Frame_UpdateBound", "Frame_Budget90Hz");
    reporter.PrintCPUToRealRatio("Frame_UpdateAttached", "Frame_Budget90Hz");
    benchmark::Shutdown();
    scene.attached.reset();
    scene.bound.reset();
    scene.core.reset();
    RenderSchemes::GetRenderArray().clear();
    return 0;
}

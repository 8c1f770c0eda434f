// The volume menu's rebuild, beside a copy of a GUI tree of the same size and the frame budget of a headset:
//   Menu/Refresh:        DenseVoxelActionMenuState::Refresh of the menu of a four-channel project whose render
//                        mode has its channel parameters active (slider panel with the channel controls, option
//                        row, mask boxes, time series, presets);
//   Menu/CloneTree:      GUIElement::CloneTree of the menu's page as Refresh leaves it (the same elements);
//   Menu/Budget90Hz:     1/90 s, the time a headset leaves for a whole frame (manual time).
// The project runs under a Core holding the scene's stand-ins, the page is "VolumeActionMenu.xml" of the source
// tree. The ratios are printed after the runs. Needs a display for the GL context (Xvfb will do).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "App/Core.h"
#include "BenchSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/RenderSchemes/RenderSchemesTestSupport.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVGLContext.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;

struct VolumeMenuScene
{
    std::unique_ptr<Core> core;
    std::unique_ptr<MenuStateMachine> menus;
    DenseVoxelActionMenuState* menu = nullptr;
};

VolumeMenuScene& TheMenuScene()
{
    static VolumeMenuScene s_scene;
    return s_scene;
}

fs::path& BenchProjectFolder()
{
    static fs::path s_folder;
    return s_folder;
}

std::string MakeFourChannelProject()
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("ts-volumemenubench-%%%%%%");
    BenchProjectFolder() = folder;
    fs::create_directories(folder);
    const glm::ivec3 block(16);
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "channels", false);
    project.Init(ProjectIO::UINT8, ProjectIO::Channels(4), block, 1, 0);
    Raster raster = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8,
                                                                                      ProjectIO::Channels(4)), block);
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        raster.m_data.get()[i] = uint8_t(i * 13);
    if (!project.AddBlock(raster, 0, 0, MemoryReservation(), false))
        return {};
    project.Wait();
    project.FinilizeConversion();
    const std::string path = project.GetPathToTsjFile().string();
    project.Close();
    return path;
}

void Menu_Refresh(benchmark::State& state)
{
    DenseVoxelActionMenuState* menu = TheMenuScene().menu;
    if (!menu || !menu->GetGUIRoot())
    {
        state.SkipWithError("no menu");
        return;
    }
    for (auto _ : state)
        menu->Refresh();
}
BENCHMARK(Menu_Refresh)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void Menu_CloneTree(benchmark::State& state)
{
    DenseVoxelActionMenuState* menu = TheMenuScene().menu;
    if (!menu || !menu->GetGUIRoot())
    {
        state.SkipWithError("no menu");
        return;
    }
    for (auto _ : state)
    {
        std::unique_ptr<QV::GUIElement> copy(menu->GetGUIRoot()->CloneTree());
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(Menu_CloneTree)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void Menu_Budget90Hz(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(1.0 / 90.0);
}
BENCHMARK(Menu_Budget90Hz)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(100);

void QuietVolumeMenuBench(const char*, va_list) {}
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("VolumeMenuBench");
    LoggingFunc = &QuietVolumeMenuBench;
    QV::GLContext context;
    if (!context.Create())
    {
        std::printf("no display: nothing measured\n");
        return 0;
    }
    context.MakeCurrent();
    const std::string path = MakeFourChannelProject();
    if (path.empty() || !RenderSchemesTestSupport::InstallOurRenderModes())
        return 1;
    QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
    VolumeMenuScene& scene = TheMenuScene();
    scene.core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
    CoreTestAccess::InstallSceneServices(*scene.core);
    CoreTestAccess::InstallVoxelServices(*scene.core);
    auto project = std::make_unique<VoxelProject>(scene.core.get(), false);
    project->Init();
    project->ResetFrameHz();
    project->OpenProjectFile(path.c_str(), false, true);
    // The parameters a four-channel variant's program uses.
    for (int r = 0; r < project->GetRenderSchemes()->GetRenderCount(); ++r)
    {
        RenderSchemes::Render* render = project->GetRenderSchemes()->GetRender(r);
        for (auto& p : render->GetFloatVect())
            p.status = true;
        for (auto& p : render->GetVect2())
            p.status = true;
        for (auto& p : render->GetVect3())
            p.status = true;
        for (auto& p : render->GetVect4())
            p.status = true;
    }
    scene.core->SetProject(project.release());
    scene.menus = std::make_unique<MenuStateMachine>();
    scene.menus->InjectCore(scene.core.get());
    scene.menus->PushState(k_menuTypeRoot);
    scene.menus->PushState(k_menuTypeProjectViewer);
    scene.menus->OnMenuButton();
    scene.menu = dynamic_cast<DenseVoxelActionMenuState*>(scene.menus->GetFrontState());

    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Menu_Refresh", "Menu_CloneTree");
    reporter.PrintCPUToRealRatio("Menu_Refresh", "Menu_Budget90Hz");
    benchmark::Shutdown();
    scene.menus.reset();
    scene.core.reset();
    TaskManager::GetInstance()->WaitAll();
    RenderSchemes::GetRenderArray().clear();
    fs::remove_all(BenchProjectFolder());
    return 0;
}

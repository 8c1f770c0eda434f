// The main menu over a library of 1,000 projects: collecting the shown folder's items from the library with an
// exhibit-keyword filter and sorting them (folders first, names ignoring case), against std::sort of the same
// 1,000 names; and the whole list rebuild of the menu (a headless Core: items cloned from the template, letter
// table, letter bar; no pictures), against one frame's budget at 90 Hz (11.1 ms of a bare sleep).

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "App/Core.h"
#include "BenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Interface/MenuStates/MainMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Support/FakeMenuDisplay.h"

namespace
{
constexpr int k_entries = 1000;

// 1,000 projects with mixed-case names, a tenth filed in a library folder, every third one tagged for exhibits.
struct MenuLibrary
{
    MenuLibrary()
    {
        folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("MainMenuBench-%%%%%%%%");
        boost::filesystem::create_directories(folder);
        core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
        library = core->GetVolumeLibrary();
        library->AddFolder("archive", false, false);
        for (int i = 0; i < k_entries; ++i)
        {
            // Spread first letters and case: "Kidney 0417", "liver 0003", "7 cells 0999" ...
            static const char* const stems[] = {"Kidney", "liver", "Brain", "zebrafish", "7 cells", "Organoid",
                                                "mouse", "Heart", "tumour", "Embryo", "retina", "Lung"};
            VolumeLibrary::LibraryEntry entry;
            char number[8];
            std::snprintf(number, sizeof(number), "%04d", (i * 7919) % 10000);
            entry.name = std::string(stems[i % 12]) + " " + number;
            entry.path = (folder / (entry.name + ".tsj")).string();
            entry.displayPath = i % 10 == 0 ? "archive" : "";
            entry.notes = i % 3 == 0 ? "shown at the exhibit" : "lab only";
            std::ofstream(entry.path) << "{}";
            library->PutEntry(entry, "", false);
            names.push_back(entry.name);
        }
    }
    ~MenuLibrary()
    {
        boost::system::error_code error;
        boost::filesystem::remove_all(folder, error);
    }

    boost::filesystem::path folder;
    std::unique_ptr<Core> core;
    VolumeLibrary* library = nullptr;
    std::vector<std::string> names;
};

MenuLibrary& Library()
{
    static MenuLibrary library;
    return library;
}

void MainMenuCollectFilterSort(benchmark::State& state)
{
    const VolumeLibrary& library = *Library().library;
    for (auto _ : state)
    {
        std::vector<MainMenuItem> items = CollectMainMenuProjectItems(library, "", true, "exhibit,keynote");
        SortMainMenuItems(items, 0);
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(MainMenuCollectFilterSort)->Unit(benchmark::kMicrosecond);

void StdSortOfTheNames(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<std::string> names = Library().names;
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names.data());
    }
}
BENCHMARK(StdSortOfTheNames)->Unit(benchmark::kMicrosecond);

// The rebuild the menu runs on the frame thread when its list changes: all 900 top-level projects listed.
void MainMenuRebuild(benchmark::State& state)
{
    MenuLibrary& data = Library();
    Core& core = *data.core;
    QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
    auto text = TestSupport::MakeTextEngine();
    QV::GUIServices::SetTextEngine(text.get());
    CoreTestAccess::InstallVoxelServices(core);
    TestSupport::FakeMenuDisplay display;
    MenuStateMachine menus;
    menus.SetMenuDisplay(&display);
    menus.InjectCore(&core);
    ConfigManager::SetBoolVariable("useProjectGridView", false);
    menus.PushState(k_menuTypeRoot);
    auto* menu = menus.PushState<MainMenuState>();
    // Each rebuild logs its generation on standard output: to /dev/null here, so the table stays readable.
    std::fflush(stdout);
    const int savedOut = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (auto _ : state)
        menu->RefreshScrollItems();
    std::fflush(stdout);
    ::dup2(savedOut, 1);
    ::close(savedOut);
    ::close(null);
    state.counters["items"] = double(menu->GetListedNames().size());
    menus.Reset();
    QV::GUIServices::SetTextEngine(nullptr);
}
BENCHMARK(MainMenuRebuild)->Unit(benchmark::kMicrosecond);

// One frame's budget at 90 Hz.
void FrameBudgetSleep(benchmark::State& state)
{
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::microseconds(11111));
}
BENCHMARK(FrameBudgetSleep)->Unit(benchmark::kMicrosecond)->Iterations(20);
}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("MainMenuBench");
    benchmark::Initialize(&argc, argv);
    // The rebuild prints a line per run; the figures follow the runs.
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("MainMenuCollectFilterSort", "StdSortOfTheNames");
    reporter.PrintRatio("MainMenuCollectFilterSort", "FrameBudgetSleep");
    reporter.PrintRatio("MainMenuRebuild", "FrameBudgetSleep");
    benchmark::Shutdown();
    return 0;
}

// The key-frame page's per-frame cost: Refresh over a world-state track of 100 key frames, once while the time
// moves every frame (the time line's items are rebuilt each time: 100 markers, labels and the highlight) and
// once while it rests (only the cursor, the duration and the controls), beside a bare loop that copies the
// track's 100 spans and formats their 100 names, the least a rebuild has to do. The ratios are printed after
// the runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"

namespace
{
constexpr int k_keyFrames = 100;

struct KeyFramePage
{
    KeyFramePage()
    {
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        QV::GUILoader::GetInstance()->SetResourcePath("");
        ConfigManager::SetStringVariable("tool_0_primary", "KeyFrameTool");
        for (const char* key : {"tool_0_secondary", "tool_1_primary", "tool_2_primary", "tool_1_secondary",
                                "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        kit->AssignControllers();
        kit->Project();
        KeyFrameManager& manager = *kit->GetCore().GetKeyFrameManager();
        for (int i = 0; i < k_keyFrames; ++i)
            manager.GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack)->AddKeyFrame(1000 * i, 300, true);
        menu = kit->GetActiveTool(true)->GetComponent<KeyFrameToolMenuHandler>();
        page = menu->BuildMenu();
    }
    std::unique_ptr<TestSupport::TwoHandToolchain> kit;
    KeyFrameToolMenuHandler* menu = nullptr;
    std::unique_ptr<QV::GUIElement> page;
};

KeyFramePage& Page()
{
    static KeyFramePage* page = new KeyFramePage();
    return *page;
}

void RefreshMovingTime(benchmark::State& state)
{
    KeyFramePage& page = Page();
    KeyFrameManager& manager = *page.kit->GetCore().GetKeyFrameManager();
    int32_t time = 0;
    for (auto _ : state)
    {
        time = (time + 100) % (k_keyFrames * 1000);
        manager.SetTime(time, false);
        page.menu->Refresh();
    }
}
BENCHMARK(RefreshMovingTime);

void RefreshRestingTime(benchmark::State& state)
{
    KeyFramePage& page = Page();
    page.kit->GetCore().GetKeyFrameManager()->SetTime(50000, false);
    page.menu->Refresh();
    page.menu->Refresh();
    for (auto _ : state)
        page.menu->Refresh();
}
BENCHMARK(RefreshRestingTime);

void BareSpanNames(benchmark::State& state)
{
    const std::map<int32_t, int32_t> frames =
        Page().kit->GetCore().GetKeyFrameManager()->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack)->GetKeyFrames();
    for (auto _ : state)
    {
        const std::map<int32_t, int32_t> copy = frames;
        for (const auto& [time, hold] : copy)
        {
            char name[32];
            std::snprintf(name, sizeof name, "keyframe_event_%d", time);
            benchmark::DoNotOptimize(name);
        }
    }
}
BENCHMARK(BareSpanNames);
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("KeyFrameMenuBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("Refresh over the bare copy and names of the spans");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("RefreshMovingTime", "BareSpanNames");
    reporter.PrintRatio("RefreshRestingTime", "BareSpanNames");
    benchmark::Shutdown();
    return 0;
}

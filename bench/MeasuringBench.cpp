// The frame thread's cost of measurements: MeasuringToolManager::Update with 10,000 distance measurements of two
// anchors each (points, one dash each, a label vertex each, no label textures) into the scene's geometry
// renderer, beside a bare loop pushing exactly the calls Update makes (recorded once) into the same kind of
// renderer. The ratio (Update's time over the loop's) is printed after the runs: what the manager adds to the
// drawing it asks for.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{
constexpr int k_measurements = 10000;

struct MeasuringScene
{
    MeasuringScene()
    {
        manager.InjectCore(core.Get());
        for (int i = 0; i < k_measurements; ++i)
        {
            const glm::vec3 start(0.001f * float(i % 100), 0.001f * float(i / 100), 0.0f);
            manager.SaveLengthMeasurements({start, start + glm::vec3(0.01f, 0, 0)}, {0.0f, 0.01f});
        }
    }
    MeasuringTest::MeasuringCore core;
    MeasuringToolManager manager;
};

MeasuringScene& Scene()
{
    static MeasuringScene* scene = new MeasuringScene();
    return *scene;
}

void MeasuringUpdate(benchmark::State& state)
{
    MeasuringScene& scene = Scene();
    GeometryRenderer renderer(10);
    for (auto _ : state)
    {
        renderer.Clear(false);
        scene.manager.Update(&renderer, scene.core.project, nullptr);
        benchmark::DoNotOptimize(renderer.GetVertices().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_measurements);
}
BENCHMARK(MeasuringUpdate)->Unit(benchmark::kMillisecond);

void BarePushLoop(benchmark::State& state)
{
    MeasuringScene& scene = Scene();
    TestSupport::RecordingGeometryRenderer recording;
    scene.manager.Update(&recording, scene.core.project, nullptr);
    const std::vector<TestSupport::RecordingGeometryRenderer::Call>& calls = recording.GetCalls();
    GeometryRenderer renderer(10);
    for (auto _ : state)
    {
        renderer.Clear(false);
        for (const auto& call : calls)
        {
            if (call.name[0] == 'A')
                renderer.AddVertex(call.a, call.value, call.colour);
            else if (call.name == "EndPoints")
                renderer.EndPoints();
            else if (call.name == "EndLines")
                renderer.EndLines();
            else if (call.name == "SetLabelTexture")
                renderer.SetLabelTexture(call.texture, call.size.x, call.size.y, call.size.z, call.size.w);
            else if (call.name == "EndBillboards")
                renderer.EndBillboards();
        }
        benchmark::DoNotOptimize(renderer.GetVertices().data());
    }
    state.counters["calls"] = double(calls.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * k_measurements);
}
BENCHMARK(BarePushLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("MeasuringBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("Update time over the bare loop's: what the manager adds");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("MeasuringUpdate", "BarePushLoop");
    reporter.PrintRatio("MeasuringUpdate_median", "BarePushLoop_median");
    benchmark::Shutdown();
    return 0;
}

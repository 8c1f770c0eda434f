// The histogram analysis pass over a resident 512^3 16-bit volume (64 blocks of 128^3, every one drawn) beside a
// plain CPU loop binning the same voxels from one array in memory, in the same run. The pass runs inside
// OctreeDriver::Draw (after the blocks are drawn, into a 16 x 16 target so that drawing costs little); the frame
// without a request is timed too, and the pass's own time is the difference. Each row is repeated and the ratios
// of the medians are printed with their spread; pairs run in turn (a frame with the pass, one without, then the
// loop) give the ratio of the pass alone under the same load. The setup checks that both histograms are equal.
// Needs a display (Xvfb will do) and about 0.6 GB of scratch disk under /tmp, removed at the end.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "BenchSupport.h"
#include "DrawingBenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/AutoWindow.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_side = 512;
constexpr int k_block = 128;
constexpr int k_height = 2; // 512 = 128 x 2^2
constexpr int k_repetitions = 5;
constexpr int k_pairs = 9;
constexpr int k_target = 16;

int Value(int x, int y, int z)
{
    return int((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(z) * 97u) & 0xFFFFu);
}

struct Setup
{
    QV::GLContext context;
    fs::path folder;
    ProjectIO::Project project;
    UserCoordinateFrameTransformation placement;
    QV::Camera camera;
    std::unique_ptr<DenseVoxelRenderer> dvr;
    std::unique_ptr<RenderSchemes> schemes;
    std::shared_ptr<OctreeDriver> driver;
    QV::FBO scene;
    GLuint vao = 0;
    std::vector<uint16_t> voxels; // the finest level, x fastest
    bool ready = false;
    bool equal = false;

    Setup()
    {
        if (!BenchSupport::StartDrawing(context))
            return;
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        folder = fs::temp_directory_path() / fs::unique_path("HistogramBench-%%%%%%%%");
        fs::create_directories(folder);
        std::fprintf(stderr, "Writing the %d^3 16-bit project...\n", k_side);
        project = ProjectIO::OpenProject(OctreeTest::MakeFunctionProject(
            folder, "Bench", OctreeTest::Layout{ProjectIO::UINT16, 1, k_height, k_block},
            [](int x, int y, int z, int) { return Value(x, y, z); }));
        if (project.GetStatus() != ProjectIO::PS_VALID)
            return;
        project.SetCacheSize(uint64_t(1) << 30);
        voxels.resize(size_t(k_side) * k_side * k_side);
        for (int z = 0; z < k_side; ++z)
            for (int y = 0; y < k_side; ++y)
                for (int x = 0; x < k_side; ++x)
                    voxels[(size_t(z) * k_side + y) * k_side + x] = uint16_t(Value(x, y, z));

        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        dvr = std::make_unique<DenseVoxelRenderer>();
        dvr->Init(100, 100);
        schemes = std::make_unique<RenderSchemes>();
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        camera.Update();
        driver = std::make_shared<OctreeDriver>();
        driver->SetFreeVideoMemoryReader([] { return int64_t(4) << 20; });
        driver->Init(project, &placement, schemes.get(), dvr.get(), nullptr, false);
        driver->SetCamera(camera);
        driver->SetUseFakeHeadPosition(true);
        driver->SetFakeHeadPosition(camera.GetPosition());
        driver->SetUseHeadClipping(false);
        std::fprintf(stderr, "Making every block resident...\n");
        for (int i = 0; i < 200; ++i)
        {
            driver->Update();
            project.Wait();
            bool all = true;
            for (int node = 0; node < driver->GetNodeCount() && all; ++node)
                all = driver->GetNodeByID(node)->texture.IsLoaded();
            if (all)
                break;
        }
        // Every finest block is drawn.
        const int nodes = driver->GetNodeCount();
        driver->GetLeafNodeFlags().assign(size_t(nodes), false);
        driver->GetInRoiNodeFlags().assign(size_t(nodes), true);
        driver->GetEmptyNodeFlags().assign(size_t(nodes), false);
        for (int node = 0; node < nodes; ++node)
            driver->GetLeafNodeFlags()[size_t(node)] = OctreeDriver::NodeLevel(node, 8) == k_height;
        scene.Init(k_target, k_target, true, false, true, false);
        DrawFrame(true);
        ready = driver->GetDrawList().size() == 64 && driver->GetIsHistogramReady();
        // The pass's histogram (fractions on the display scale) against the loop's counts.
        const std::vector<uint64_t> counts = CpuHistogram();
        const std::vector<glm::vec4> histogram = driver->GetHistogram();
        equal = histogram.size() == counts.size();
        for (size_t b = 0; equal && b < counts.size(); ++b)
        {
            const double fraction = (std::exp2(double(histogram[b].x) * std::log2(101.0)) - 1.0) / 100.0;
            equal = std::abs(fraction * double(voxels.size()) - double(counts[b])) < 0.5;
        }
    }
    ~Setup()
    {
        driver.reset();
        project = ProjectIO::Project();
        if (vao)
            glDeleteVertexArrays(1, &vao);
        scene.Release();
        dvr.reset();
        schemes.reset();
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        boost::system::error_code error;
        fs::remove_all(folder, error);
    }

    void DrawFrame(bool histogram)
    {
        if (histogram)
            driver->SetCreateHistogram(true, 0, false);
        scene.Bind();
        glViewport(0, 0, k_target, k_target);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        driver->Draw(scene.GetDepthTexture()->GetName(), false, &camera);
        glFinish();
    }

    // The reference: 256 bins, each voxel at round(v / 65535 x 255) as the pass bins it.
    std::vector<uint64_t> CpuHistogram() const
    {
        std::vector<uint64_t> bins(256, 0);
        for (const uint16_t v : voxels)
            ++bins[(uint32_t(v) * 255u + 32767u) / 65535u];
        return bins;
    }
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

bool Ready(benchmark::State& state)
{
    if (GetSetup().ready)
        return true;
    state.SkipWithError("no GL context, data archive or resident project");
    return false;
}

void Histogram_GPUPassFrame(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        GetSetup().DrawFrame(true);
    state.counters["voxels"] = double(GetSetup().voxels.size());
}

void Histogram_FrameWithoutPass(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        GetSetup().DrawFrame(false);
}

void Histogram_CPULoop(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetSetup().CpuHistogram());
}

void Repeated(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(k_repetitions);
}

BENCHMARK(Histogram_GPUPassFrame)->Apply(Repeated);
BENCHMARK(Histogram_FrameWithoutPass)->Apply(Repeated);
BENCHMARK(Histogram_CPULoop)->Apply(Repeated);

// Each pair: a frame with the pass, a frame without, the loop; the pass alone is the frames' difference.
void Pairs_PassAgainstLoop(benchmark::State& state)
{
    if (!Ready(state))
        return;
    Setup& setup = GetSetup();
    for (auto _ : state)
    {
        const double with = BenchSupport::Seconds([&] { setup.DrawFrame(true); });
        const double without = BenchSupport::Seconds([&] { setup.DrawFrame(false); });
        const double loop = BenchSupport::Seconds([&] { benchmark::DoNotOptimize(setup.CpuHistogram()); });
        BenchSupport::Pairs().Add("Histogram pass alone / Histogram_CPULoop", with - without, loop);
        BenchSupport::Pairs().Add("Histogram_GPUPassFrame / Histogram_CPULoop", with, loop);
    }
}
BENCHMARK(Pairs_PassAgainstLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("HistogramBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time per histogram");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto name = [](const char* function)
    { return std::string(function) + "/min_time:1.000/repeats:" + std::to_string(k_repetitions) + "/real_time"; };
    reporter.PrintMedianRatio(name("Histogram_GPUPassFrame"), name("Histogram_CPULoop"));
    reporter.PrintMedianRatio(name("Histogram_FrameWithoutPass"), name("Histogram_CPULoop"));
    BenchSupport::Pairs().Print("time per histogram");
    std::printf("The pass's histogram %s the loop's.\n", GetSetup().equal ? "equals" : "DIFFERS FROM");
    benchmark::Shutdown();
    return 0;
}

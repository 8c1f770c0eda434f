// Casting 10,000 rays (76 x 76 asked for, widened by the volume renderer to 100 x 100, 512 samples each) through
// a resident 512^3 8-bit volume holding a porous slab, beside a bare CPU march over the same voxels in memory, in
// the same run. The cast is the volume renderer's ray pass inside OctreeDriver::Draw (every finest block drawn into
// a 16 x 16 target, so that drawing costs little), read back and handed to the project's ray caster; the frame
// without the pass is timed too, and the pass's own time is the difference. The measurement that follows a cast
// (surfaces, meshes, thickness, and the voxels of the box read from the store) is a row of its own. Pairs run in
// turn give the ratios under the same load. The setup checks the measured thickness against the slab's.
// Needs a display (Xvfb will do) and about 0.2 GB of scratch disk under /tmp, removed at the end.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "DrawingBenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Scene/RayCaster/RayCaster.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_side = 512;
constexpr int k_block = 128;
constexpr int k_height = 2; // 512 = 128 x 2^2
constexpr int k_repetitions = 5;
constexpr int k_pairs = 7;
constexpr int k_target = 16;
constexpr int k_rays = 100;    // a side, after widening
constexpr int k_samples = 512;

int Value(int x, int y, int z)
{
    return y >= 224 && y < 288 && !(y >= 226 && y < 286 && (x + y + z) % 4 == 0) ? 200 : 0;
}

// 76 rays across at one per 1.25 voxels (the grid the ray caster asks for), 512 samples down 128 voxels.
const glm::mat4 k_box = glm::scale(glm::mat4(1.0f), glm::vec3(47.5f, 64.0f, 47.5f));

struct Setup
{
    QV::GLContext context;
    fs::path folder;
    ProjectIO::Project project;
    UserCoordinateFrameTransformation placement;
    QV::Camera camera;
    std::unique_ptr<DenseVoxelRenderer> dvr;
    std::unique_ptr<RenderSchemes> schemes;
    std::unique_ptr<Core> core;
    std::shared_ptr<OctreeDriver> driver;
    RayCaster* rayCaster = nullptr;
    RayCasterVolume volume;
    QV::FBO scene;
    GLuint vao = 0;
    std::vector<uint8_t> voxels; // the finest level, x fastest
    glm::mat4 widened{1.0f};
    bool ready = false;
    float thickness = 0.0f;

    Setup()
    {
        if (!BenchSupport::StartDrawing(context))
            return;
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        folder = fs::temp_directory_path() / fs::unique_path("RayCasterCastBench-%%%%%%%%");
        fs::create_directories(folder);
        std::fprintf(stderr, "Writing the %d^3 8-bit project...\n", k_side);
        project = ProjectIO::OpenProject(OctreeTest::MakeFunctionProject(
            folder, "Bench", OctreeTest::Layout{ProjectIO::UINT8, 1, k_height, k_block},
            [](int x, int y, int z, int) { return Value(x, y, z); }));
        if (project.GetStatus() != ProjectIO::PS_VALID)
            return;
        project.SetCacheSize(uint64_t(1) << 30);
        // No median filter: the grid is still widened by the renderer and cropped back by the ray caster.
        project.GetDBAccessor().SetValue<uint16_t>("medianFilterSize", 0);
        volume = RayCasterVolume{project, glm::vec3(float(k_side)), "Bench"};
        voxels.resize(size_t(k_side) * k_side * k_side);
        for (int z = 0; z < k_side; ++z)
            for (int y = 0; y < k_side; ++y)
                for (int x = 0; x < k_side; ++x)
                    voxels[(size_t(z) * k_side + y) * k_side + x] = uint8_t(Value(x, y, z));

        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        dvr = std::make_unique<DenseVoxelRenderer>();
        dvr->Init(100, 100);
        schemes = std::make_unique<RenderSchemes>();
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        camera.Update();
        // The ray caster the pass hands its samples to: the one of the Core's bound project.
        core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
        CoreTestAccess::InstallSceneServices(*core);
        CoreTestAccess::InstallVoxelServices(*core);
        core->SetProject(new VoxelProject(core.get(), false));
        rayCaster = core->GetProject()->GetRayCaster();
        // The project frame, as a voxel project places its volume: centred, one unit per voxel.
        placement.SetBoundingBox({glm::vec3(-k_side / 2.0f), glm::vec3(k_side / 2.0f)});
        driver = std::make_shared<OctreeDriver>();
        driver->SetFreeVideoMemoryReader([] { return int64_t(4) << 20; });
        driver->Init(project, &placement, schemes.get(), dvr.get(), core.get(), false);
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
        const int nodes = driver->GetNodeCount();
        driver->GetLeafNodeFlags().assign(size_t(nodes), false);
        driver->GetInRoiNodeFlags().assign(size_t(nodes), true);
        driver->GetEmptyNodeFlags().assign(size_t(nodes), false);
        for (int node = 0; node < nodes; ++node)
            driver->GetLeafNodeFlags()[size_t(node)] = OctreeDriver::NodeLevel(node, 8) == k_height;
        scene.Init(k_target, k_target, true, false, true, false);
        DrawFrame(true);
        widened = rayCaster->GetTransform();
        const bool cast = rayCaster->HasResults() && rayCaster->GetRayGridSize() == glm::vec2(float(k_rays)) &&
                          driver->GetSamplesPerRay() == k_samples;
        Measure();
        thickness = rayCaster->GetAverageThickness();
        std::fprintf(stderr, "Cast %s: %g x %g rays of %d samples; measured thickness %g (the slab: 64)\n",
                     cast ? "done" : "NOT DONE", rayCaster->GetRayGridSize().x, rayCaster->GetRayGridSize().y,
                     driver->GetSamplesPerRay(), thickness);
        ready = cast && std::abs(thickness - 64.0f) <= 1.0f;
    }
    ~Setup()
    {
        driver.reset();
        core.reset();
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

    // A frame of the volume renderer, with the ray pass asked for the box (as the tool's cast does) or without.
    void DrawFrame(bool cast)
    {
        if (cast)
        {
            rayCaster->ClearResults();
            rayCaster->SetTransform(k_box);
            driver->SetGetIntenVsDis(true);
        }
        scene.Bind();
        glViewport(0, 0, k_target, k_target);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        driver->Draw(scene.GetDepthTexture()->GetName(), false, &camera);
        glFinish();
    }

    // The measurement of the last cast (it crops the results back to the box: a copy keeps them for the next).
    void Measure()
    {
        rayCaster->ProcessResults(&volume);
    }

    // The reference: the same rays of the widened box, nearest voxel per sample, the first and last sample above
    // 10 % of the solid value.
    double CpuMarch() const
    {
        double sum = 0.0;
        const glm::vec3 step(widened * glm::vec4(0.0f, -2.0f / k_samples, 0.0f, 0.0f));
        for (int j = 0; j < k_rays; ++j)
            for (int k = 0; k < k_rays; ++k)
            {
                const glm::vec3 top(widened * glm::vec4((k + 0.5f) * 2.0f / k_rays - 1.0f, 1.0f,
                                                        (j + 0.5f) * 2.0f / k_rays - 1.0f, 1.0f));
                glm::vec3 p = top + 0.5f * step + glm::vec3(k_side / 2);
                int entry = -1, exit = -1;
                for (int s = 0; s < k_samples; ++s, p += step)
                {
                    const glm::ivec3 v(p);
                    if (v.x < 0 || v.y < 0 || v.z < 0 || v.x >= k_side || v.y >= k_side || v.z >= k_side)
                        continue;
                    if (voxels[(size_t(v.z) * k_side + size_t(v.y)) * k_side + size_t(v.x)] > 20)
                    {
                        if (entry < 0)
                            entry = s;
                        exit = s;
                    }
                }
                if (entry >= 0)
                    sum += double(exit - entry + 1);
            }
        return sum;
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
    state.SkipWithError("no GL context, data archive, resident project or cast");
    return false;
}

void RayCaster_CastFrame(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        GetSetup().DrawFrame(true);
}

void RayCaster_FrameWithoutCast(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        GetSetup().DrawFrame(false);
}

void RayCaster_MeasureCast(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
    {
        state.PauseTiming();
        GetSetup().DrawFrame(true);
        state.ResumeTiming();
        GetSetup().Measure();
    }
}

void RayCaster_CPUMarch(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetSetup().CpuMarch());
}

void Repeated(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(k_repetitions);
}

BENCHMARK(RayCaster_CastFrame)->Apply(Repeated);
BENCHMARK(RayCaster_FrameWithoutCast)->Apply(Repeated);
BENCHMARK(RayCaster_MeasureCast)->Apply(Repeated);
BENCHMARK(RayCaster_CPUMarch)->Apply(Repeated);

// Each pair: a frame with the cast, its measurement, a frame without, the march.
void Pairs_CastAgainstMarch(benchmark::State& state)
{
    if (!Ready(state))
        return;
    Setup& setup = GetSetup();
    for (auto _ : state)
    {
        const double with = BenchSupport::Seconds([&] { setup.DrawFrame(true); });
        const double measure = BenchSupport::Seconds([&] { setup.Measure(); });
        const double without = BenchSupport::Seconds([&] { setup.DrawFrame(false); });
        const double march = BenchSupport::Seconds([&] { benchmark::DoNotOptimize(setup.CpuMarch()); });
        BenchSupport::Pairs().Add("Cast alone / RayCaster_CPUMarch", with - without, march);
        BenchSupport::Pairs().Add("RayCaster_CastFrame / RayCaster_CPUMarch", with, march);
        BenchSupport::Pairs().Add("Cast alone + measurement / RayCaster_CPUMarch", with - without + measure, march);
    }
}
BENCHMARK(Pairs_CastAgainstMarch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("RayCasterCastBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time per cast");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto name = [](const char* function)
    { return std::string(function) + "/min_time:1.000/repeats:" + std::to_string(k_repetitions) + "/real_time"; };
    reporter.PrintMedianRatio(name("RayCaster_CastFrame"), name("RayCaster_CPUMarch"));
    reporter.PrintMedianRatio(name("RayCaster_FrameWithoutCast"), name("RayCaster_CPUMarch"));
    reporter.PrintMedianRatio(name("RayCaster_MeasureCast"), name("RayCaster_CPUMarch"));
    BenchSupport::Pairs().Print("time per cast");
    std::printf("Measured thickness %g (the slab: 64).\n", double(GetSetup().thickness));
    benchmark::Shutdown();
    return 0;
}

// OctreeDriver::Draw of a fully resident volume at 1280 x 720 (per frame and per drawn block), with and without
// the block scissor, beside a bare full-screen ray-cast pass over one 3-D texture holding the same voxels with
// the same step length, through the same program, in the same run. A frame takes tens of milliseconds on a
// software renderer and its time varies with the machine's load: each benchmark draws frames for at least a
// second per repetition and is repeated, and the ratios of the medians are printed with each side's spread.
// Needs a display (Xvfb will do).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/OctreeTestSupport.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "QV/QVDataArchive.h"
#include "QV/QVFBO.h"
#include "QV/QVGLContext.h"
#include "QV/Shader/QVShaderManager.h"
#include "QV/Texture/QVTexture.h"
#include "QV/Texture/QVTextureManager.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_width = 1280;
constexpr int k_height = 720;
const glm::ivec3 k_blockSize(64); // root and eight children of 64^3: the leaves tile a 128^3 volume
constexpr int k_repetitions = 5;
constexpr int k_pairs = 21;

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
    GLuint wholeVolume = 0;
    bool ready = false;

    Setup()
    {
        if (!context.Create())
            return;
        context.MakeCurrent();
        if (!QV::DataArchive::Mount(fs::path(TS_BINARY_DIR) / "data.qv"))
            return;
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        folder = fs::temp_directory_path() / fs::unique_path("OctreeDrawBench-%%%%%%%%");
        fs::create_directories(folder);
        project = ProjectIO::OpenProject(OctreeTest::MakeValueProject(folder, "Bench", 1, 1, k_blockSize));
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        dvr = std::make_unique<DenseVoxelRenderer>();
        dvr->Init(100, 100);
        schemes = std::make_unique<RenderSchemes>();
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(60.0f, float(k_width) / k_height);
        camera.SetPosition(glm::vec3(0.3f, 0.2f, 3.0f));
        camera.SetTarget(glm::vec3(0.0f));
        camera.Update();
        driver = std::make_shared<OctreeDriver>();
        driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 21; });
        driver->Init(project, &placement, schemes.get(), dvr.get(), nullptr, false);
        driver->SetCamera(camera);
        driver->SetUseFakeHeadPosition(true);
        driver->SetFakeHeadPosition(camera.GetPosition());
        driver->SetUseHeadClipping(false);
        for (int i = 0; i < 6; ++i)
        {
            driver->Update();
            project.Wait();
        }
        scene.Init(k_width, k_height, true, false, true, false);

        // The same voxels in one texture: the leaves' values at their places.
        std::vector<uint16_t> voxels(size_t(128) * 128 * 128);
        for (int z = 0; z < 128; ++z)
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x)
                {
                    const int child = (x >= 64 ? 1 : 0) + (y >= 64 ? 2 : 0) + (z >= 64 ? 4 : 0);
                    voxels[(size_t(z) * 128 + y) * 128 + x] = OctreeTest::BlockValue(0, 1 + child);
                }
        glGenTextures(1, &wholeVolume);
        glBindTexture(GL_TEXTURE_3D, wholeVolume);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, 128, 128, 128, 0, GL_RED, GL_UNSIGNED_SHORT, voxels.data());
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_3D, 0);
        ready = true;
    }
    ~Setup()
    {
        if (!ready)
            return;
        driver.reset();
        project = ProjectIO::Project();
        glDeleteTextures(1, &wholeVolume);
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

    void BindScene()
    {
        scene.Bind();
        glViewport(0, 0, k_width, k_height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

// One frame of the octree's drawing pass; the blocks it drew.
size_t DrawOctreeFrame(Setup& setup, bool scissor)
{
    setup.dvr->SetBlockScissor(scissor);
    setup.BindScene();
    setup.driver->Draw(setup.scene.GetDepthTexture()->GetName(), false, &setup.camera);
    glFinish();
    return setup.driver->GetDrawList().size();
}

// The reference: one block spanning the volume box over the 128^3 texture, one full-screen grid, the same
// program and step (one texel of 128 over the box is one texel of 64 over a leaf).
void DrawBareFrame(Setup& setup)
{
    DenseVoxelRenderer& dvr = *setup.dvr;
    dvr.SetBlockScissor(false);
    RenderSchemes::Render* render = setup.schemes->GetCurrentRender();
    const auto box = setup.placement.GetBoundingBox();
    const glm::mat4 world = setup.placement.GetTransform();
    setup.BindScene();
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, setup.scene.GetDepthTexture()->GetName());
    dvr.BeginVolumePass(setup.camera, false, glm::ivec2(0));
    setup.schemes->ApplyCurrentRender();
    dvr.SetWorldTransforms(glm::inverse(world), world);
    dvr.SetBlockExtent(box.second - box.first);
    dvr.BindColorTargetTexture();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, setup.wholeVolume);
    dvr.SetVolumeUniforms(setup.camera, render->GetShader(), setup.camera.GetPosition());
    glBindTexture(GL_TEXTURE_3D, 0);
    dvr.EndVolumePass();
    glFinish();
}

void Octree_Draw(benchmark::State& state, bool scissor)
{
    Setup& setup = GetSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    size_t blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        blocks += DrawOctreeFrame(setup, scissor);
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["blocks"] = double(setup.driver->GetDrawList().size());
    state.counters["ms_per_block"] = blocks ? elapsedMs / double(blocks) : 0.0;
}

void Octree_DrawScissored(benchmark::State& state) { Octree_Draw(state, true); }
void Octree_DrawFullGrid(benchmark::State& state) { Octree_Draw(state, false); }

void Bare_FullScreenRayCast(benchmark::State& state)
{
    Setup& setup = GetSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    for (auto _ : state)
        DrawBareFrame(setup);
}

void Repeated(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(k_repetitions);
}

BENCHMARK(Octree_DrawScissored)->Apply(Repeated);
BENCHMARK(Octree_DrawFullGrid)->Apply(Repeated);
BENCHMARK(Bare_FullScreenRayCast)->Apply(Repeated);

// The ratios from frames drawn in turn: each pair (engine frame, reference frame, in alternating order) sees
// the same load on the machine, so the median of the pairs' ratios holds still where separate runs drift.
BenchSupport::PairedRatios& Pairs()
{
    static BenchSupport::PairedRatios pairs;
    return pairs;
}

void Paired(benchmark::State& state, const std::string& name, const std::function<void(Setup&)>& engine,
            const std::function<void(Setup&)>& reference)
{
    Setup& setup = GetSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    bool engineFirst = true;
    for (auto _ : state)
    {
        const auto time = [&setup](const std::function<void(Setup&)>& draw)
        {
            const auto start = std::chrono::steady_clock::now();
            draw(setup);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double engineSeconds = 0.0, referenceSeconds = 0.0;
        if (engineFirst)
        {
            engineSeconds = time(engine);
            referenceSeconds = time(reference);
        }
        else
        {
            referenceSeconds = time(reference);
            engineSeconds = time(engine);
        }
        engineFirst = !engineFirst;
        Pairs().Add(name, engineSeconds, referenceSeconds);
    }
}

const auto k_scissored = [](Setup& setup) { DrawOctreeFrame(setup, true); };
const auto k_fullGrid = [](Setup& setup) { DrawOctreeFrame(setup, false); };
const auto k_bare = [](Setup& setup) { DrawBareFrame(setup); };

void Pairs_ScissoredAgainstBare(benchmark::State& state)
{
    Paired(state, "Octree_DrawScissored / Bare_FullScreenRayCast", k_scissored, k_bare);
}
void Pairs_FullGridAgainstBare(benchmark::State& state)
{
    Paired(state, "Octree_DrawFullGrid / Bare_FullScreenRayCast", k_fullGrid, k_bare);
}
void Pairs_ScissoredAgainstFullGrid(benchmark::State& state)
{
    Paired(state, "Octree_DrawScissored / Octree_DrawFullGrid", k_scissored, k_fullGrid);
}
BENCHMARK(Pairs_ScissoredAgainstBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);
BENCHMARK(Pairs_FullGridAgainstBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);
BENCHMARK(Pairs_ScissoredAgainstFullGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("OctreeDrawBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time per frame");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto name = [](const char* function)
    { return std::string(function) + "/min_time:1.000/repeats:" + std::to_string(k_repetitions) + "/real_time"; };
    reporter.PrintMedianRatio(name("Octree_DrawScissored"), name("Bare_FullScreenRayCast"));
    reporter.PrintMedianRatio(name("Octree_DrawFullGrid"), name("Bare_FullScreenRayCast"));
    reporter.PrintMedianRatio(name("Octree_DrawScissored"), name("Octree_DrawFullGrid"));
    Pairs().Print("time per frame");
    benchmark::Shutdown();
    return 0;
}

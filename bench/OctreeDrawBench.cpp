// OctreeDriver::Draw of a fully resident volume at 1920 x 1080 (`--size=WxH` for another; per frame and per drawn block), with and without
// the block scissor, beside a full-screen pass over one 3-D texture holding the same voxels with the same step
// length, through the same program, in the same run. Then every render mode's frame beside a bare ray-cast of
// that mode's formula (doc/volume-shaders.md) written here: one full-screen pass straight into the picture, no
// blocks, no depth conversion, no composite, no cut planes, no jitter. A frame takes tens of milliseconds on a
// software renderer and its time varies with the machine's load: each benchmark draws frames for at least a
// second per repetition and is repeated, and the ratios of the medians are printed with each side's spread.
// Needs a display (Xvfb will do).

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "DrawingBenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/BareRayCast.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
namespace fs = boost::filesystem;

// The picture's size: 1920 x 1080 unless the command line says otherwise (before the first frame).
int k_width = 1920;
int k_height = 1080;
const glm::ivec3 k_blockSize(64); // root and eight children of 64^3: the leaves tile a 128^3 volume
constexpr int k_repetitions = 5;
constexpr int k_pairs = 21;

// The render modes the benchmark draws: index, its name, the bare program's define.
struct BenchMode
{
    int index;
    const char* name;
    const char* define;
};
const BenchMode k_modes[] = {{0, "Multipurpose", ""}, {1, "Surface", "SURFACE"}, {2, "Cinematic", "CINEMATIC"},
                             {3, "Slice", "SLICE"}};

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
    GLuint quad = 0;
    GLuint barePrograms[4] = {};
    bool ready = false;

    Setup()
    {
        if (!BenchSupport::StartDrawing(context))
            return;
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
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_3D, 0);
        const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenBuffers(1, &quad);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (const BenchMode& mode : k_modes)
            barePrograms[mode.index] = BareRayCast::Compile(mode.define);
        ready = true;
    }
    ~Setup()
    {
        if (!ready)
            return;
        driver.reset();
        project = ProjectIO::Project();
        glDeleteTextures(1, &wholeVolume);
        glDeleteBuffers(1, &quad);
        for (GLuint program : barePrograms)
            glDeleteProgram(program);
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

    // The next volume pass bounded as the drawing pass bounds it: by the volume's box.
    void BoundPass()
    {
        const auto box = placement.GetBoundingBox();
        const glm::vec3 centre = 0.5f * (box.first + box.second);
        dvr->SetPassBounds(*camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * placement.GetTransform(),
                           box.first - centre, box.second - centre);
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
    if (setup.schemes->GetCurrentRenderID() != 0)
        setup.schemes->ActivateRender(0, false);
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
    setup.BoundPass();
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

// One frame of the octree's drawing pass in a render mode (its default options, the window narrowed to the
// blocks' values so that every mode sees structure).
void DrawModeFrame(Setup& setup, int mode)
{
    if (setup.schemes->GetCurrentRenderID() != mode)
        setup.schemes->ActivateRender(mode, false);
    setup.schemes->GetCurrentRender()->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.9f);
    setup.dvr->SetBlockScissor(true);
    setup.BindScene();
    setup.driver->Draw(setup.scene.GetDepthTexture()->GetName(), false, &setup.camera);
    glFinish();
}

// The bare ray-cast of the mode's formula over the whole-volume texture, straight into the picture.
void DrawBareModeFrame(Setup& setup, int mode)
{
    setup.BindScene();
    const GLuint program = setup.barePrograms[mode];
    QV::Shader::SetCurrentProgram(GLint(program));
    const auto box = setup.placement.GetBoundingBox();
    // Volume space to the unit box the bare program marches.
    const glm::mat4 unitToVolume = glm::translate(glm::mat4(1.0f), 0.5f * (box.first + box.second)) *
                                   glm::scale(glm::mat4(1.0f), box.second - box.first);
    const glm::mat4 clipFromUnit = *setup.camera.GetProjectionMatrix() * *setup.camera.GetViewProjectionMatrix() *
                                   setup.placement.GetTransform() * unitToVolume;
    // The window of the engine's frames: effective values of (-4, -3.9); the thresholds of the modes' defaults,
    // (-4, 0): all of the range.
    const float high = (std::exp(-3.9f) - std::exp(-4.0f)) / (1.0f - std::exp(-4.0f));
    BareRayCast::Draw(program, clipFromUnit, glm::ivec2(k_width, k_height), glm::vec2(0.0f, high), glm::vec2(0.0f, 1.0f),
                      setup.wholeVolume, setup.quad);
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
        BenchSupport::Pairs().Add(name, engineSeconds, referenceSeconds);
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
// Every render mode against the bare ray-cast of its formula, frames drawn in turn.
void Pairs_ModeAgainstBare(benchmark::State& state)
{
    const BenchMode& mode = k_modes[state.range(0)];
    state.SetLabel(mode.name);
    Paired(state, std::string("Mode") + std::to_string(mode.index) + "_" + mode.name + " / Bare_" + mode.name,
           [&mode](Setup& setup) { DrawModeFrame(setup, mode.index); },
           [&mode](Setup& setup) { DrawBareModeFrame(setup, mode.index); });
}
// Where a mode's frame goes, pass by pass: the depth conversion (BeginVolumePass alone, bounded by the volume's
// box as the drawing pass bounds it) and the composite (EndVolumePass alone) timed on their own, each followed by
// glFinish; the blocks are the frame less the two. Beside them the same program ray-casting the whole volume as
// one block (less the same two passes), which
// separates what the program does per step from what drawing the volume as blocks adds; and the bare pass.
struct PassTimes
{
    std::vector<double> frame, depth, composite, blocks, oneBlock, bare;
};
std::map<int, PassTimes>& Passes()
{
    static std::map<int, PassTimes> passes;
    return passes;
}

double Seconds(const std::function<void()>& draw)
{
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    draw();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Passes_Mode(benchmark::State& state)
{
    Setup& setup = GetSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    const BenchMode& mode = k_modes[state.range(0)];
    state.SetLabel(mode.name);
    PassTimes& times = Passes()[mode.index];
    for (auto _ : state)
    {
        const double frame = Seconds([&] { DrawModeFrame(setup, mode.index); });
        setup.BindScene();
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, setup.scene.GetDepthTexture()->GetName());
        glActiveTexture(GL_TEXTURE0);
        setup.BoundPass();
        const double depth = Seconds([&] { setup.dvr->BeginVolumePass(setup.camera, false, glm::ivec2(0)); });
        const double composite = Seconds([&] { setup.dvr->EndVolumePass(); });
        const double oneBlock = Seconds([&] { DrawBareFrame(setup); });
        const double bare = Seconds([&] { DrawBareModeFrame(setup, mode.index); });
        times.frame.push_back(frame);
        times.depth.push_back(depth);
        times.composite.push_back(composite);
        times.blocks.push_back(frame - depth - composite);
        times.oneBlock.push_back(oneBlock - depth - composite);
        times.bare.push_back(bare);
    }
}

void PrintPasses()
{
    const auto median = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n == 0 ? 0.0 : 1000.0 * (n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
    };
    if (Passes().empty())
        return;
    const auto ratio = [&median](const std::vector<double>& engine, const std::vector<double>& reference)
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < engine.size() && i < reference.size(); ++i)
            ratios.push_back(reference[i] > 0.0 ? engine[i] / reference[i] : 0.0);
        return median(ratios) / 1000.0;
    };
    std::printf("Per pass, ms (medians of %d frames): mode: frame = depth conversion + blocks + composite; "
                "program as one block; bare (frame / bare, one block / bare: medians of the frames' ratios)\n",
                k_pairs);
    for (const auto& [index, times] : Passes())
        std::printf("  Mode%d_%s: %.1f = %.1f + %.1f + %.1f; one block %.1f; bare %.1f (%.2f, %.2f)\n", index,
                    k_modes[index].name, median(times.frame), median(times.depth), median(times.blocks),
                    median(times.composite), median(times.oneBlock), median(times.bare),
                    ratio(times.frame, times.bare), ratio(times.oneBlock, times.bare));
}
BENCHMARK(Passes_Mode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);

BENCHMARK(Pairs_ModeAgainstBare)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);

BENCHMARK(Pairs_ScissoredAgainstBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);
BENCHMARK(Pairs_FullGridAgainstBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);
BENCHMARK(Pairs_ScissoredAgainstFullGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(k_pairs);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("OctreeDrawBench");
    // --size=WxH, taken out before Google Benchmark reads the rest.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--size=", 7) == 0)
        {
            int width = 0, height = 0;
            if (std::sscanf(argv[i] + 7, "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 8192 ||
                height > 8192)
            {
                std::fprintf(stderr, "--size wants WIDTHxHEIGHT, each 16 to 8192\n");
                return 2;
            }
            k_width = width;
            k_height = height;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            --i;
        }
    std::printf("Picture %d x %d\n", k_width, k_height);
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time per frame");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto name = [](const char* function)
    { return std::string(function) + "/min_time:1.000/repeats:" + std::to_string(k_repetitions) + "/real_time"; };
    reporter.PrintMedianRatio(name("Octree_DrawScissored"), name("Bare_FullScreenRayCast"));
    reporter.PrintMedianRatio(name("Octree_DrawFullGrid"), name("Bare_FullScreenRayCast"));
    reporter.PrintMedianRatio(name("Octree_DrawScissored"), name("Octree_DrawFullGrid"));
    BenchSupport::Pairs().Print("time per frame");
    PrintPasses();
    benchmark::Shutdown();
    return 0;
}

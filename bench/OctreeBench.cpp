// Blocks per second through OctreeDriver::Update with full refinement and an injected budget, from the
// project's RAM cache and from a project just opened (its RAM cache cold; the file may still be in the
// system's page cache), beside a bare glTexImage3D loop over the same rasters in the same program. Between the
// runs from the RAM cache the cache is cleared, so every block is evicted and uploaded again (into the textures
// evicted blocks left). Each benchmark is repeated; the ratios of the medians are printed after the runs with
// each side's spread. Needs a display (Xvfb will do).

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "BenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Render/GL/QVGLContext.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_height = 2; // 73 blocks of 64^3 R16 (512 KiB each)
constexpr int k_repetitions = 9;
constexpr int k_blocks = 73;
const glm::ivec3 k_blockSize(64);

struct Setup
{
    QV::GLContext context;
    fs::path folder;
    fs::path projectPath;
    UserCoordinateFrameTransformation placement;
    QV::Camera camera;
    std::vector<Raster> rasters;
    bool ready = false;

    Setup()
    {
        if (!context.Create())
            return;
        context.MakeCurrent();
        folder = fs::temp_directory_path() / fs::unique_path("OctreeBench-%%%%%%%%");
        fs::create_directories(folder);
        projectPath = OctreeTest::MakeValueProject(folder, "Bench", 1, k_height, k_blockSize);
        for (int node = 0; node < k_blocks; ++node)
            rasters.push_back(OctreeTest::MakeValueBlock(k_blockSize, OctreeTest::BlockValue(0, node)));
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        camera.SetPerspective(90.0f, 1.0f);
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        ready = true;
    }
    ~Setup()
    {
        boost::system::error_code error;
        fs::remove_all(folder, error);
    }

    std::shared_ptr<OctreeDriver> Bind(const ProjectIO::Project& project)
    {
        auto driver = std::make_shared<OctreeDriver>();
        driver->SetFreeVideoMemoryReader([] { return int64_t(4) << 20; });
        driver->Init(project, &placement, nullptr, nullptr, nullptr, false);
        driver->SetCamera(camera);
        driver->SetUseFakeHeadPosition(true);
        driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        return driver;
    }
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

// Frames until every block is resident; false when that takes unreasonably long. `waitForReads`: between
// frames, wait for the reads the frame queued (a cold cache); from the RAM cache every block is answered at once.
bool RefineFully(OctreeDriver& driver, ProjectIO::Project& project, bool waitForReads)
{
    for (int frame = 0; frame < 100; ++frame)
    {
        driver.Update();
        if (driver.GetCachedBlockCount() == k_blocks && driver.GetRequests().empty())
            return true;
        if (waitForReads)
            project.Wait();
    }
    return false;
}

void Octree_UpdateFromRamCache(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    ProjectIO::Project project = ProjectIO::OpenProject(setup.projectPath);
    project.SetCacheSize(uint64_t(256) << 20);
    std::shared_ptr<OctreeDriver> driver = setup.Bind(project);
    RefineFully(*driver, project, true); // fills the project's RAM cache
    for (auto _ : state)
    {
        driver->ClearCache();
        if (!RefineFully(*driver, project, false))
            state.SkipWithError("not every block became resident");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * k_blocks);
}
BENCHMARK(Octree_UpdateFromRamCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

void Octree_UpdateColdFromDisk(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            ProjectIO::Project project = ProjectIO::OpenProject(setup.projectPath);
            project.SetCacheSize(uint64_t(256) << 20);
            std::shared_ptr<OctreeDriver> driver = setup.Bind(project);
            state.ResumeTiming();
            if (!RefineFully(*driver, project, true))
                state.SkipWithError("not every block became resident");
            glFinish();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_blocks);
}
BENCHMARK(Octree_UpdateColdFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

void Bare_TexImage3D(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    std::vector<GLuint> names(k_blocks);
    glGenTextures(k_blocks, names.data());
    for (auto _ : state)
    {
        for (int i = 0; i < k_blocks; ++i)
        {
            glBindTexture(GL_TEXTURE_3D, names[i]);
            glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, k_blockSize.x, k_blockSize.y, k_blockSize.z, 0, GL_RED,
                         GL_UNSIGNED_SHORT, setup.rasters[i].m_data.get());
        }
        glFinish();
    }
    glBindTexture(GL_TEXTURE_3D, 0);
    glDeleteTextures(k_blocks, names.data());
    state.SetItemsProcessed(state.iterations() * k_blocks);
}
BENCHMARK(Bare_TexImage3D)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

// The same loop over textures that held a 4 x 4 x 4 image before, as the cache's textures do after an eviction:
// the GL then allocates (and clears) new storage for every block.
void Bare_TexImage3DAfterPlaceholder(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    std::vector<GLuint> names(k_blocks);
    glGenTextures(k_blocks, names.data());
    const std::vector<uint8_t> placeholder(4 * 4 * 4 * 4, 0);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < k_blocks; ++i)
        {
            glBindTexture(GL_TEXTURE_3D, names[i]);
            glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, placeholder.data());
        }
        glFinish();
        state.ResumeTiming();
        for (int i = 0; i < k_blocks; ++i)
        {
            glBindTexture(GL_TEXTURE_3D, names[i]);
            glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, k_blockSize.x, k_blockSize.y, k_blockSize.z, 0, GL_RED,
                         GL_UNSIGNED_SHORT, setup.rasters[i].m_data.get());
        }
        glFinish();
    }
    glBindTexture(GL_TEXTURE_3D, 0);
    glDeleteTextures(k_blocks, names.data());
    state.SetItemsProcessed(state.iterations() * k_blocks);
}
BENCHMARK(Bare_TexImage3DAfterPlaceholder)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("OctreeBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time per block");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto name = [](const char* function)
    { return std::string(function) + "/repeats:" + std::to_string(k_repetitions) + "/real_time"; };
    reporter.PrintMedianRatio(name("Octree_UpdateFromRamCache"), name("Bare_TexImage3D"));
    reporter.PrintMedianRatio(name("Octree_UpdateColdFromDisk"), name("Bare_TexImage3D"));
    reporter.PrintMedianRatio(name("Octree_UpdateFromRamCache"), name("Bare_TexImage3DAfterPlaceholder"));
    benchmark::Shutdown();
    return 0;
}

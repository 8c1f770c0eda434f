// The time from a zoom step to the settled picture of a 2 GB stack at 1920 x 1080 (`--size=WxH` for another): 1024^3
// voxels of 16 bits, stored as the conversion stores them (73 blocks of 256^3, 32 MB each, two levels below the
// root), drawn in render mode 0 under the default budget (1024 MB: 819 MB, 25 blocks). Each repetition opens the
// project afresh (the store's RAM cache empty, the volume file's pages in the page cache, as for a stack a user has
// just looked at), settles the view of the whole stack, then moves the camera 60 % of the way to the upper face of
// one of its octants (2.5 times the zoom there) and times the frames (the driver's update, its drawing pass and
// glFinish) until the settled picture is drawn: the frame after it finds nothing missing and uploads nothing.
// What that picture costs the renderer is printed beside it: the blocks it draws and their levels, the rays that
// meet the volume, the samples their marches take (one per texel of the block a ray crosses), and how many rays
// the volume makes opaque before its far side (from the finest voxels), which is what ending rays early could
// save.
//
// Beside it, for the blocks that step brought, each alone on the frame thread: reading their records (pread from
// the page cache), decompressing them (the store's record codec) and uploading them into textures of fixed storage
// (glTexSubImage3D); and one frame of the settled zoomed view. Together they say where the step's time goes. The
// stack is written once per run into a folder under /tmp and removed at the end. Needs a display (Xvfb will do).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "BenchSupport.h"
#include "DrawingBenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/RenderBudget.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/Octree/VolumeTexture.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/VolumeFile.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
namespace fs = boost::filesystem;

int k_width = 1920;
int k_height = 1080;
constexpr int k_side = 1024;
constexpr int k_block = 256;
constexpr int k_repetitions = 5;
constexpr int k_maxFrames = 600;

// Cells of bright structure over a dim floor, with a little noise: what LZ4 of the store makes about half as large.
int Voxel(int x, int y, int z)
{
    static const auto table = [](double frequency)
    {
        std::vector<double> values(k_side);
        for (int i = 0; i < k_side; ++i)
            values[size_t(i)] = std::sin(i * frequency);
        return values;
    };
    static const std::vector<double> sx = table(0.071), sy = table(0.053), sz = table(0.061);
    const double s = sx[size_t(x)] * sy[size_t(y)] * sz[size_t(z)];
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return 100 + int(3000.0 * s * s * s * s) + int((h >> 16) & 63u);
}

struct Setup
{
    QV::GLContext context;
    fs::path folder;
    fs::path path;
    UserCoordinateFrameTransformation placement;
    std::unique_ptr<DenseVoxelRenderer> dvr;
    std::unique_ptr<RenderSchemes> schemes;
    QV::FBO scene;
    GLuint vao = 0;
    double writeSeconds = 0.0;
    bool ready = false;
    // What the last zoom step brought, and its settled view's camera.
    std::vector<int> zoomBlocks;
    QV::Camera zoomed;

    Setup()
    {
        if (!BenchSupport::StartDrawing(context))
            return;
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable(RenderBudget::k_volumeCacheBudgetMB, RenderBudget::k_defaultMB);
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        folder = fs::temp_directory_path() / fs::unique_path("OctreeZoomBench-%%%%%%%%");
        fs::create_directories(folder);
        const auto start = std::chrono::steady_clock::now();
        OctreeTest::Layout layout;
        layout.type = ProjectIO::UINT16;
        layout.height = 2;
        layout.block = k_block;
        path = OctreeTest::MakeFunctionProject(folder, "Zoom", layout,
                                               [](int x, int y, int z, int) { return Voxel(x, y, z); });
        writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        dvr = std::make_unique<DenseVoxelRenderer>();
        dvr->Init(100, 100);
        // Optical lengths in finest voxels: the placement's box of 2 units holds 1024 voxels a side.
        dvr->SetVoxelScale(glm::vec3(2.0f / float(k_side)));
        dvr->SetUseV2Preset(true);
        schemes = std::make_unique<RenderSchemes>();
        // A window over the structure; the default opacity.
        schemes->GetCurrentRender()->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.0f);
        scene.Init(k_width, k_height, true, false, true, false);
        ready = true;
    }
    ~Setup()
    {
        if (!ready)
            return;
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

    QV::Camera Camera(const glm::vec3& position, const glm::vec3& target) const
    {
        QV::Camera camera;
        camera.SetClipPlanes(0.05f, 20.0f);
        camera.SetPerspective(60.0f, float(k_width) / float(k_height));
        // The detail the selection asks for: the picture's pixels per radian, as the application's drawing sets it.
        camera.SetPixelsPerRadian(float(k_height) / glm::radians(60.0f));
        camera.SetPosition(position);
        camera.SetTarget(target);
        camera.Update();
        return camera;
    }

    // One frame of the view: the driver's update for `camera`, its drawing pass, glFinish.
    void Frame(OctreeDriver& driver, QV::Camera& camera)
    {
        driver.SetCamera(camera);
        driver.SetFakeHeadPosition(camera.GetPosition());
        driver.Update();
        scene.Bind();
        glViewport(0, 0, k_width, k_height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        driver.Draw(scene.GetDepthTexture()->GetName(), false, &camera);
        glFinish();
    }

    // Frames until the view has settled (a frame that found nothing missing and uploaded nothing); false when it
    // did not in k_maxFrames. `pictureEnd`, when given, is when the frame before that one ended: the settled
    // picture was on the screen then, the last frame only shows that nothing changes any more.
    bool Settle(OctreeDriver& driver, QV::Camera& camera, int& frames,
                std::chrono::steady_clock::time_point* pictureEnd = nullptr)
    {
        std::chrono::steady_clock::time_point previousEnd = std::chrono::steady_clock::now();
        for (frames = 1; frames <= k_maxFrames; ++frames)
        {
            Frame(driver, camera);
            if (frames > 1 && driver.GetCountOfMissingBlock() == 0 && driver.GetUploadsThisFrame() == 0)
            {
                if (pictureEnd)
                    *pictureEnd = previousEnd;
                return true;
            }
            previousEnd = std::chrono::steady_clock::now();
        }
        return false;
    }
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

// Each row's times (seconds, one per repetition) and counters, for the summary after the runs.
struct Row
{
    std::vector<double> seconds;
    double blocks = 0.0;
    double frames = 0.0;
};
std::map<std::string, Row>& Rows()
{
    static std::map<std::string, Row> rows;
    return rows;
}

double MedianMs(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return 1000.0 * (n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

// Times one pass of `body` into the row `name`.
template <class Body> void Timed(const std::string& name, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    Rows()[name].seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

std::set<int> Resident(OctreeDriver& driver)
{
    std::set<int> nodes;
    for (int node = 0; node < driver.GetNodeCount(); ++node)
        if (driver.GetNodeByID(node)->loaded)
            nodes.insert(node);
    return nodes;
}

void Zoom_ToSettled(benchmark::State& state)
{
    Setup& setup = GetSetup();
    if (!setup.ready)
        return state.SkipWithError("no GL context or data archive");
    int frames = 0;
    size_t blocks = 0;
    for (auto _ : state)
    {
        ProjectIO::Project project = ProjectIO::OpenProject(setup.path);
        auto driver = std::make_shared<OctreeDriver>();
        driver->Init(project, &setup.placement, setup.schemes.get(), setup.dvr.get(), nullptr, false);
        driver->SetUseFakeHeadPosition(true);
        driver->SetUseHeadClipping(false);
        // The whole stack from above, then 60 % of the way to one of its octants' upper face, looking at it.
        const glm::vec3 far(0.3f, 0.2f, 3.0f), octant(0.5f, 0.5f, 1.0f);
        QV::Camera whole = setup.Camera(far, glm::vec3(0.0f));
        if (!setup.Settle(*driver, whole, frames))
            return state.SkipWithError("the whole stack's view did not settle");
        const std::set<int> before = Resident(*driver);
        QV::Camera near = setup.Camera(far + 0.6f * (octant - far), octant + glm::vec3(0.0f, 0.0f, -1.0f));
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point pictureEnd = start;
        const bool settled = setup.Settle(*driver, near, frames, &pictureEnd);
        const double seconds = std::chrono::duration<double>(pictureEnd - start).count();
        state.SetIterationTime(seconds);
        Rows()["zoom"].seconds.push_back(seconds);
        // The frames until the settled picture, without the one that found nothing new.
        Rows()["zoom"].frames = frames - 1;
        if (!settled)
            return state.SkipWithError("the zoomed view did not settle");
        setup.zoomBlocks.clear();
        for (int node : Resident(*driver))
            if (!before.count(node))
                setup.zoomBlocks.push_back(node);
        blocks = setup.zoomBlocks.size();
        Rows()["zoom"].blocks = double(blocks);
        setup.zoomed = near;
    }
    state.counters["frames"] = double(frames - 1);
    state.counters["blocks"] = double(blocks);
}

// The records of the zoom step's blocks, with their volume file's descriptor and each record's place.
struct Records
{
    int fd = -1;
    std::vector<uint64_t> offsets;
    uint64_t rawBytes = 0;
    Records()
    {
        Setup& setup = GetSetup();
        ProjectIO::Project project = ProjectIO::OpenProject(setup.path);
        const auto impl = std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(project.GetImpl());
        if (!impl || !impl->GetVolumeFile())
            return;
        for (int node : setup.zoomBlocks)
            offsets.push_back(impl->GetVolumeFile()->GetRecordOffset(0, node));
        rawBytes = uint64_t(k_block) * k_block * k_block * 2;
        fd = ::open(setup.path.c_str(), O_RDONLY);
    }
    ~Records()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Record i's body into `body`; its size.
    int32_t Read(size_t i, std::vector<uint8_t>& body) const
    {
        uint8_t header[ProjectIO::k_recordHeaderSize];
        if (::pread(fd, header, sizeof header, off_t(offsets[i])) != sizeof header)
            return -1;
        int32_t size = 0;
        std::memcpy(&size, header + 4, 4);
        body.resize(size_t(size) + 4);
        if (::pread(fd, body.data(), body.size(), off_t(offsets[i] + ProjectIO::k_recordHeaderSize)) < 0)
            return -1;
        return size;
    }
};

void Reference_ReadRecords(benchmark::State& state)
{
    if (GetSetup().zoomBlocks.empty())
        return state.SkipWithError("no zoom step ran");
    const Records records;
    std::vector<uint8_t> body;
    for (auto _ : state)
        Timed("read", [&] {
            for (size_t i = 0; i < records.offsets.size(); ++i)
                if (records.Read(i, body) < 0)
                    std::abort();
        });
    state.counters["blocks"] = double(records.offsets.size());
}

void Reference_DecodeRecords(benchmark::State& state)
{
    if (GetSetup().zoomBlocks.empty())
        return state.SkipWithError("no zoom step ran");
    const Records records;
    std::vector<std::vector<uint8_t>> bodies(records.offsets.size());
    std::vector<int32_t> sizes;
    for (size_t i = 0; i < bodies.size(); ++i)
        sizes.push_back(records.Read(i, bodies[i]));
    std::vector<uint8_t> out(records.rawBytes);
    for (auto _ : state)
        Timed("decode", [&] {
            for (size_t i = 0; i < bodies.size(); ++i)
                if (!ProjectIO::DecodeBody(bodies[i].data(), uint64_t(sizes[i]), 2, out.data(), records.rawBytes))
                    std::abort();
        });
    state.counters["blocks"] = double(bodies.size());
}

void Reference_UploadBlocks(benchmark::State& state)
{
    Setup& setup = GetSetup();
    if (setup.zoomBlocks.empty())
        return state.SkipWithError("no zoom step ran");
    ProjectIO::Project project = ProjectIO::OpenProject(setup.path);
    std::vector<Raster> rasters;
    for (int node : setup.zoomBlocks)
        rasters.push_back(project.GetBlockSynchronous(0, node, MemoryReservation(), false));
    std::vector<VolumeTexture> textures(rasters.size());
    for (VolumeTexture& texture : textures)
        texture.InitStorage(Raster::R16, glm::ivec3(k_block));
    for (auto _ : state)
        Timed("upload", [&] {
            for (size_t i = 0; i < rasters.size(); ++i)
                textures[i].Upload(rasters[i]);
            glFinish();
        });
    state.counters["blocks"] = double(rasters.size());
}

// The settled zoomed view's work, worked out from its draw list and camera on the CPU.
struct ViewWork
{
    size_t blocks = 0;
    std::map<int, int> blocksPerLevel;
    double rays = 0.0, raysInVolume = 0.0, samples = 0.0, maxSamples = 0.0;
    std::map<int, double> samplesPerLevel;
    double opaqueRays = 0.0, estimatedRays = 0.0, meanTransparency = 0.0;
    float leastIntensity = 0.0f;
};
ViewWork& Work()
{
    static ViewWork work;
    return work;
}

// Every `stride`-th ray in each direction stands for its stride x stride neighbours.
void CountViewWork(OctreeDriver& driver, const QV::Camera& camera)
{
    constexpr int stride = 4;
    ViewWork work;
    const glm::mat4 roomFromClip = glm::inverse(*camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix());
    const std::vector<DrawListEntry>& list = driver.GetDrawList();
    work.blocks = list.size();
    for (const DrawListEntry& entry : list)
        ++work.blocksPerLevel[OctreeDriver::NodeLevel(entry.node, 8)];
    // The window and the opacity as the programs get them; the optical length of a sample is its intensity times
    // its length in finest voxels over 32 (the programs' k_densityLength).
    RenderSchemes::Render* render = GetSetup().schemes->GetCurrentRender();
    const glm::vec2 window = render->FindVect2Parameter("Window")->GetValue();
    const float opacity = render->FindFloatParameter("Opacity")->GetValue();
    const auto intensity = [&window](int value)
    { return std::clamp((float(value) / 65535.0f - window.x) / std::max(window.y - window.x, 1e-6f), 0.0f, 1.0f); };
    // The stack's floor: 100 and its noise; the least intensity any voxel has.
    work.leastIntensity = intensity(100);
    const auto crossing = [](const glm::vec3& origin, const glm::vec3& segment, const glm::vec3& min,
                             const glm::vec3& max, float& enter, float& exit)
    {
        const glm::vec3 inverse = 1.0f / segment;
        const glm::vec3 t0 = (min - origin) * inverse, t1 = (max - origin) * inverse;
        const glm::vec3 low = glm::min(t0, t1), high = glm::max(t0, t1);
        enter = std::max(std::max(std::max(low.x, low.y), low.z), 0.0f);
        exit = std::min(std::min(std::min(high.x, high.y), high.z), 1.0f);
        return exit > enter;
    };
    for (int y = stride / 2; y < k_height; y += stride)
        for (int x = stride / 2; x < k_width; x += stride)
        {
            const glm::vec2 ndc(2.0f * (float(x) + 0.5f) / float(k_width) - 1.0f,
                                2.0f * (float(y) + 0.5f) / float(k_height) - 1.0f);
            const glm::vec4 near = roomFromClip * glm::vec4(ndc, -1.0f, 1.0f);
            const glm::vec4 far = roomFromClip * glm::vec4(ndc, 1.0f, 1.0f);
            const glm::vec3 origin = glm::vec3(near) / near.w, segment = glm::vec3(far) / far.w - origin;
            work.rays += 1.0;
            double samples = 0.0;
            for (const DrawListEntry& entry : list)
            {
                float enter = 0.0f, exit = 0.0f;
                if (!crossing(origin, segment, entry.Drawn().min, entry.Drawn().max, enter, exit))
                    continue;
                const double texel = entry.box.Extent().x / double(k_block);
                const double count = double(exit - enter) * glm::length(segment) / texel;
                samples += count;
                work.samplesPerLevel[OctreeDriver::NodeLevel(entry.node, 8)] += count;
            }
            if (samples <= 0.0)
                continue;
            work.raysInVolume += 1.0;
            work.samples += samples;
            work.maxSamples = std::max(work.maxSamples, samples);
            // The light left at the far side, marched over the finest voxels (the volume spans -1 to 1).
            if ((x / stride) % 4 != 0 || (y / stride) % 4 != 0)
                continue;
            float enter = 0.0f, exit = 0.0f;
            if (!crossing(origin, segment, glm::vec3(-1.0f), glm::vec3(1.0f), enter, exit))
                continue;
            const float voxel = 2.0f / float(k_side);
            const float length = (exit - enter) * glm::length(segment);
            const glm::vec3 direction = glm::normalize(segment);
            const glm::vec3 start = origin + enter * segment;
            double optical = 0.0;
            bool opaque = false;
            for (float d = 0.5f * voxel; d < length; d += voxel)
            {
                const glm::ivec3 at = glm::clamp(glm::ivec3(glm::floor((start + d * direction + 1.0f) / voxel)),
                                                 glm::ivec3(0), glm::ivec3(k_side - 1));
                optical += double(opacity * intensity(Voxel(at.x, at.y, at.z))) / 32.0;
                if (std::exp(-optical) < 1.0 / 1024.0)
                {
                    opaque = true;
                    break;
                }
            }
            work.estimatedRays += 1.0;
            work.opaqueRays += opaque ? 1.0 : 0.0;
            work.meanTransparency += opaque ? 0.0 : std::exp(-optical);
        }
    const double scale = double(stride) * stride;
    work.rays *= scale;
    work.raysInVolume *= scale;
    work.samples *= scale;
    for (auto& [level, samples] : work.samplesPerLevel)
        samples *= scale;
    if (work.estimatedRays > 0.0)
        work.meanTransparency /= work.estimatedRays;
    Work() = work;
}

void PrintViewWork()
{
    const ViewWork& work = Work();
    if (work.rays <= 0.0)
        return;
    std::string levels;
    for (const auto& [level, count] : work.blocksPerLevel)
    {
        char part[96];
        std::snprintf(part, sizeof part, "%s%d of level %d (%.2f G samples)", levels.empty() ? "" : ", ", count, level,
                      work.samplesPerLevel.count(level) ? work.samplesPerLevel.at(level) / 1e9 : 0.0);
        levels += part;
    }
    std::printf("The settled view's work: %zu blocks drawn (%s); %.0f %% of %.0f rays meet the volume, %.0f samples a "
                "ray on average (at most %.0f), %.2f G samples in all; of %.0f rays marched over the finest voxels, "
                "%.1f %% become opaque (under 1/1024 of the light left) before the far side, the others keep %.2f of "
                "it on average; the least voxel's intensity is %.3f, so no block is transparent\n",
                work.blocks, levels.c_str(), 100.0 * work.raysInVolume / work.rays, work.rays,
                work.raysInVolume > 0.0 ? work.samples / work.raysInVolume : 0.0, work.maxSamples, work.samples / 1e9,
                work.estimatedRays, work.estimatedRays > 0.0 ? 100.0 * work.opaqueRays / work.estimatedRays : 0.0,
                work.estimatedRays > work.opaqueRays
                    ? work.meanTransparency * work.estimatedRays / (work.estimatedRays - work.opaqueRays)
                    : 0.0,
                double(work.leastIntensity));
}

void Reference_DrawZoomedFrame(benchmark::State& state)
{
    Setup& setup = GetSetup();
    if (setup.zoomBlocks.empty())
        return state.SkipWithError("no zoom step ran");
    ProjectIO::Project project = ProjectIO::OpenProject(setup.path);
    auto driver = std::make_shared<OctreeDriver>();
    driver->Init(project, &setup.placement, setup.schemes.get(), setup.dvr.get(), nullptr, false);
    driver->SetUseFakeHeadPosition(true);
    driver->SetUseHeadClipping(false);
    int frames = 0;
    if (!setup.Settle(*driver, setup.zoomed, frames))
        return state.SkipWithError("the zoomed view did not settle");
    if (Work().rays <= 0.0)
        CountViewWork(*driver, setup.zoomed);
    for (auto _ : state)
        Timed("frame", [&] { setup.Frame(*driver, setup.zoomed); });
    state.counters["blocks drawn"] = double(driver->GetDrawList().size());
}

BENCHMARK(Zoom_ToSettled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(k_repetitions);
BENCHMARK(Reference_ReadRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);
BENCHMARK(Reference_DecodeRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);
BENCHMARK(Reference_UploadBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);
BENCHMARK(Reference_DrawZoomedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("OctreeZoomBench");
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--size=", 7) == 0)
        {
            if (std::sscanf(argv[i] + 7, "%dx%d", &k_width, &k_height) != 2 || k_width < 16 || k_height < 16 ||
                k_width > 8192 || k_height > 8192)
            {
                std::fprintf(stderr, "--size wants WIDTHxHEIGHT, each 16 to 8192\n");
                return 2;
            }
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            --i;
        }
    std::printf("Picture %d x %d; the stack of %d^3 voxels of 16 bits is written first\n", k_width, k_height, k_side);
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time of the zoom step");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("Stack written in %.1f s\n", GetSetup().writeSeconds);
    const Row& zoom = Rows()["zoom"];
    std::printf("Zoom step to the settled view: %.0f ms (median of %zu), %.0f frames, %.0f blocks brought; of it, "
                "alone on the frame thread: one frame of the settled view %.0f ms, reading the blocks' records %.1f ms, "
                "decompressing them %.1f ms, uploading them %.1f ms\n",
                MedianMs(zoom.seconds), zoom.seconds.size(), zoom.frames, zoom.blocks, MedianMs(Rows()["frame"].seconds),
                MedianMs(Rows()["read"].seconds), MedianMs(Rows()["decode"].seconds), MedianMs(Rows()["upload"].seconds));
    PrintViewWork();
    const auto name = [](const char* function, const char* timing)
    { return std::string(function) + "/repeats:" + std::to_string(k_repetitions) + timing; };
    const std::string zoomName = name("Zoom_ToSettled/iterations:1", "/manual_time");
    for (const char* reference : {"Reference_ReadRecords", "Reference_DecodeRecords", "Reference_UploadBlocks",
                                  "Reference_DrawZoomedFrame"})
        reporter.PrintMedianRatio(zoomName, name(reference, "/real_time"));
    benchmark::Shutdown();
    return 0;
}

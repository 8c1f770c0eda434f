// Painting 1,000 sphere strokes into the finest blocks of a 512^3 project (64^3 blocks, three levels below the
// root) through OctreeDriver::PaintMaskBlock and HandleUpdatedMaskBlocks, as the drawing pass applies a stroke
// to its blocks, beside a bare loop that dispatches a minimal sphere-writing compute program over the same
// blocks' mask textures. Both sides end with glFinish. Only the root block of the project is stored: the mask
// blocks are made on the first stroke that reaches them (a warm-up pass before timing). Needs a display (Xvfb).

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "BenchSupport.h"
#include "DrawingBenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_strokes = 1000;
constexpr int k_height = 3;

const char* const k_bareSphere = R"(#version 430
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(binding = 0, r16) uniform image3D u_target;
uniform ivec3 u_offset;
uniform vec3 u_min;
uniform vec3 u_step;
uniform vec3 u_centre;
uniform float u_radius;
uniform float u_id;
void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID) + u_offset;
    vec3 p = u_min + (vec3(voxel) + 0.5) * u_step;
    if (distance(p, u_centre) <= u_radius)
        imageStore(u_target, voxel, vec4(u_id));
}
)";

// Both fields are in the coordinates of the driver's root box, so BareAll can compare them with
// the block boxes directly.
struct Stroke
{
    glm::vec3 centre;
    float radius;
};

// Holds everything the two benchmarks share, so that both work on the same strokes, boxes and mask
// textures. The constructor ends with a painting pass, because BareAll fetches its textures from
// the driver and does not make them. If any step fails, ready stays false and the benchmarks skip.
struct PaintSetup
{
    // Declared first and so destroyed last: members that hold GL objects are destroyed while the
    // context still exists.
    QV::GLContext context;
    fs::path folder;
    ProjectIO::Project project;
    // Passed to the driver by address, as the renderer is, so both are declared before the driver
    // and outlive it.
    UserCoordinateFrameTransformation placement;
    std::unique_ptr<DenseVoxelRenderer> dvr;
    std::shared_ptr<OctreeDriver> driver;
    std::vector<Stroke> strokes;
    // Indexed by node number, with the root at 0 and the finest blocks at the end.
    std::vector<OctreeBox> boxes;
    GLuint bare = 0;
    bool ready = false;

    PaintSetup()
    {
        if (!BenchSupport::StartDrawing(context))
            return;
        ConfigManager::SetBoolVariable("maskBlank", true);
        ConfigManager::SetBoolVariable("demoMode", false);
        folder = fs::temp_directory_path() / fs::unique_path("MaskPaintBench-%%%%%%%%");
        fs::create_directories(folder);
        std::set<int> missing;
        for (int node = 1; node < OctreeDriver::NodeCount(8, k_height); ++node)
            missing.insert(node);
        project = ProjectIO::OpenProject(OctreeTest::MakeValueProject(folder, "Paint", 1, k_height, glm::ivec3(64), missing));
        GLuint vao = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        dvr = std::make_unique<DenseVoxelRenderer>();
        dvr->Init(4, 4);
        driver = std::make_shared<OctreeDriver>();
        driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 21; });
        driver->Init(project, &placement, nullptr, dvr.get(), nullptr, false);
        boxes.resize(size_t(OctreeDriver::NodeCount(8, k_height)));
        boxes[0] = driver->RootBox();
        // Children of node n are numbered 8n + 1 to 8n + 8, so a parent's box is filled in before
        // its children need it. Node 10, for example, is child 1 of node 1.
        for (size_t node = 1; node < boxes.size(); ++node)
            boxes[node] = driver->GetChildBox(boxes[(node - 1) / 8], int((node - 1) % 8));
        const OctreeBox root = boxes[0];
        // The fixed seed repeats the strokes from run to run with the same build. Centres keep 5%
        // away from the root's faces and the radius is 2% of its x extent, so along x no sphere
        // reaches outside the root. Over 512 voxels that is a radius of about 10 voxels.
        std::mt19937 random(55);
        std::uniform_real_distribution<float> unit(0.05f, 0.95f);
        for (int i = 0; i < k_strokes; ++i)
            strokes.push_back({root.min + glm::vec3(unit(random), unit(random), unit(random)) * root.Extent(),
                               root.Extent().x * 0.02f});
        const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
        glShaderSource(shader, 1, &k_bareSphere, nullptr);
        glCompileShader(shader);
        bare = glCreateProgram();
        glAttachShader(bare, shader);
        glLinkProgram(bare);
        GLint linked = 0;
        glGetProgramiv(bare, GL_LINK_STATUS, &linked);
        // A shader that failed to compile also fails the link, so the link status covers both
        // steps. The engine's own mask program is checked as well, since a ratio needs both sides.
        ready = linked != 0 && dvr->GetMaskOctreeShader() && dvr->GetMaskOctreeShader()->IsValid();
        if (ready)
            PaintAll(1); // makes every mask block a stroke reaches, and its record
    }
    ~PaintSetup()
    {
        // The driver was initialised with the project, so it goes first. The project is then
        // replaced by an empty one before its folder is deleted.
        driver.reset();
        project = ProjectIO::Project();
        // The error code overload reports a failed removal here instead of throwing out of the
        // destructor.
        boost::system::error_code error;
        fs::remove_all(folder, error);
    }

    // Counts the nodes of the levels above the finest one: 1 + 8 + 64 = 73, so the 512 finest
    // blocks are nodes 73 to 584.
    int FirstLeaf() const { return OctreeDriver::NodeCount(8, k_height - 1); }

    // Every stroke offers all the finest blocks to the driver with no box test here, so the cost
    // of turning away blocks the sphere misses is part of the engine's time. The set of painted
    // nodes starts empty for each stroke, and the updated blocks are handled before the next brush
    // is set.
    void PaintAll(uint16_t id)
    {
        driver->SetMaskID(id);
        for (const Stroke& stroke : strokes)
        {
            dvr->SetBrush(stroke.centre, stroke.radius, false, 0);
            driver->ResetMaskRasterUpdated(false);
            std::unordered_set<int> painted;
            for (int node = FirstLeaf(); node < int(boxes.size()); ++node)
                driver->PaintMaskBlock(node, boxes[size_t(node)], glm::mat4(1.0f), painted);
            driver->HandleUpdatedMaskBlocks(true);
        }
        // GL queues its commands, so without this wait the timing could stop before the GPU has
        // done the work.
        glFinish();
    }

    // Needs the mask textures to exist already, which the constructor's painting pass sees to.
    void BareAll(uint16_t id)
    {
        glUseProgram(bare);
        // An r16 image holds normalized values, so the shader has to write id / 65535 for the
        // texel to hold the integer id.
        glUniform1f(glGetUniformLocation(bare, "u_id"), float(id) / 65535.0f);
        const GLint minAt = glGetUniformLocation(bare, "u_min"), stepAt = glGetUniformLocation(bare, "u_step");
        const GLint centreAt = glGetUniformLocation(bare, "u_centre"), radiusAt = glGetUniformLocation(bare, "u_radius");
        const GLint offsetAt = glGetUniformLocation(bare, "u_offset");
        for (const Stroke& stroke : strokes)
        {
            glUniform3fv(centreAt, 1, &stroke.centre.x);
            glUniform1f(radiusAt, stroke.radius);
            for (int node = FirstLeaf(); node < int(boxes.size()); ++node)
            {
                const OctreeBox& box = boxes[size_t(node)];
                const glm::vec3 low = stroke.centre - stroke.radius, high = stroke.centre + stroke.radius;
                // A sphere box that merely touches a block's face is skipped, as it has no volume
                // inside the block.
                if (glm::any(glm::greaterThanEqual(low, box.max)) || glm::any(glm::greaterThanEqual(box.min, high)))
                    continue;
                const glm::vec3 step = box.Extent() / 64.0f;
                glUniform3fv(minAt, 1, &box.min.x);
                glUniform3fv(stepAt, 1, &step.x);
                // GL_TRUE binds all layers of the 3D texture; otherwise the shader would reach a
                // single slice. Unit 0 matches the binding in the shader.
                glBindImageTexture(0, driver->GetMaskOctreeVoxelGrid(node).GetTextureID(), 0, GL_TRUE, 0,
                                   GL_READ_WRITE, GL_R16);
                // The voxels of the sphere's box only, as the engine's pass takes them.
                const glm::ivec3 first = glm::clamp(glm::ivec3(glm::floor((low - box.min) / step)), glm::ivec3(0), glm::ivec3(64));
                const glm::ivec3 end = glm::clamp(glm::ivec3(glm::ceil((high - box.min) / step)), glm::ivec3(0), glm::ivec3(64));
                // Rounds up to whole groups of 4 voxels. A span from 19 to 41 is 22 voxels, giving
                // 25 / 4 = 6 groups, or 24 voxels. The surplus fails the shader's distance test,
                // and stores beyond the texture's edge have no effect.
                const glm::ivec3 groups = (end - first + glm::ivec3(3)) / 4;
                glUniform3iv(offsetAt, 1, &first.x);
                glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
                // Strokes can overlap in one texture, so each dispatch's writes are made visible
                // to the image accesses that follow.
                glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
            }
        }
        glFinish();
    }
};

// Built on the first call, which both benchmarks make before their timed loop, so neither the
// project nor the warm-up is measured.
PaintSetup& Setup()
{
    static PaintSetup setup;
    return setup;
}

void Engine_PaintThousandStrokes(benchmark::State& state)
{
    PaintSetup& setup = Setup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context, data archive or mask program");
        return;
    }
    // The warm-up used id 1. Three iterations write 2, 3 and 4, so each pass paints a different id
    // from the one before it, also across repetitions.
    uint16_t id = 2;
    for (auto _ : state)
        setup.PaintAll(id++);
}

void Bare_DispatchThousandStrokes(benchmark::State& state)
{
    PaintSetup& setup = Setup();
    if (!setup.ready)
    {
        state.SkipWithError("no GL context, data archive or mask program");
        return;
    }
    uint16_t id = 2;
    for (auto _ : state)
        setup.BareAll(id++);
}

// Wall time is used because the GPU's work does not show up as CPU time. The repetitions produce
// the median rows that main names for its ratio.
BENCHMARK(Engine_PaintThousandStrokes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(Bare_DispatchThousandStrokes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    // Comes before any benchmark runs, and therefore before Setup changes configuration variables
    // and makes the project.
    BenchSupport::UsePrivateHome("MaskPaintBench");
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"Engine_PaintThousandStrokes_median", "Bare_DispatchThousandStrokes_median"}});
}

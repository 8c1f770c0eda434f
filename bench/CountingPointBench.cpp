// 100,000 counting points, loaded and drawn, each beside a bare reference in the same run:
//   Load/InjectDB:          a manager loading the points from a project store (records decoded, scaled by the
//                           voxel size, counted per colour);
//   Load/BareIterator:      a bare LevelDB iterator over a copy of the same store, touching every value;
//   Draw/ManagerFrame:      the manager's per-frame update queuing the points into the geometry renderer, which
//                           draws them into a 256 x 256 target;
//   Draw/BareInstanced:     the same positions and colours uploaded once per frame and drawn with one instanced
//                           draw of a minimal point program.
// Both draws end with glFinish, so the times include the software rasteriser's work. The ratios of the median
// real times are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <leveldb/db.h>

#include "BenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
// Both load benchmarks check their result against this count, so a store that lost records fails
// the run instead of looking fast. The "100,000" printed in main is plain text and has to be
// changed with it.
constexpr int k_points = 100000;
constexpr int k_size = 256;
namespace fs = boost::filesystem;

// Two LevelDB stores with identical records, plus the positions and colour ids in plain vectors.
// Index i in both vectors is the point stored under "default::countingPoints::i", which lets the
// bare draw show the same points as the manager.
struct Stores
{
    fs::path folder;
    ProjectIO::DBAccessor db;
    std::unique_ptr<leveldb::DB> bare;
    std::vector<glm::vec3> positions;
    std::vector<int32_t> colours;

    Stores()
    {
        LoggingFunc = nullptr;
        folder = fs::temp_directory_path() / fs::unique_path("ts-counting-bench-%%%%%%");
        fs::create_directories(folder);
        db.SetPath(folder / "store");
        db.Open();
        db.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        // A fixed seed makes the points repeat from run to run, so timings can be compared.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-0.9f, 0.9f);
        std::vector<std::pair<std::string, std::string>> puts;
        for (int i = 0; i < k_points; ++i)
        {
            // The third coordinate is scaled by 0.1, so the points form a flat slab within 0.09 of
            // z = 0, facing the camera. Colour ids cycle through 0 to 6; point 9 gets colour 2.
            const CountingPointManager::ColorPoint point{glm::vec3(unit(random), unit(random), unit(random) * 0.1f),
                                                         i % 7, i};
            positions.push_back(point.position);
            colours.push_back(point.color);
            puts.emplace_back("default::countingPoints::" + std::to_string(i), ProjectIO::DBAccessor::Encode(point));
        }
        db.ApplyBatch({}, {}, puts);
        // The store is closed before its files are copied, since LevelDB may still be writing its
        // log and tables while open. It is opened again below for the manager.
        db.Close();
        fs::create_directories(folder / "bare");
        // LOCK only marks a store as held by a process; LevelDB makes a new one when the copy is
        // opened.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / "store"))
            if (entry.path().filename() != "LOCK")
                fs::copy_file(entry.path(), folder / "bare" / entry.path().filename());
        db.Open();
        db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        // The default options do not create a missing database, so a failed copy ends as a null
        // bare pointer rather than an empty store that reads quickly. BM_LoadBareIterator tests
        // for that null.
        leveldb::DB* opened = nullptr;
        leveldb::Options options;
        if (leveldb::DB::Open(options, (folder / "bare").string(), &opened).ok())
            bare.reset(opened);
    }
    // Both databases let go of their files before the folder is deleted. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    ~Stores()
    {
        bare.reset();
        db.Close();
        boost::system::error_code error;
        fs::remove_all(folder, error);
    }
};

// Built on the first call and shared after that, so the records are written once and outside the
// timed loops. Drawing's constructor calls this too; the stores are then complete before Drawing
// is, and static destruction in reverse order removes Drawing first.
Stores& GetStores()
{
    static Stores s_stores;
    return s_stores;
}

void BM_LoadInjectDB(benchmark::State& state)
{
    Stores& stores = GetStores();
    CountingPointManager manager;
    for (auto _ : state)
    {
        manager.InjectDB(stores.db);
        benchmark::DoNotOptimize(manager.GetTotalCount());
    }
    // The same manager is loaded again in each iteration, so this also proves that a reload
    // replaces the points: two loads added together would count 200,000.
    if (manager.GetTotalCount() != k_points)
        state.SkipWithError("not every point was loaded");
}

void BM_LoadBareIterator(benchmark::State& state)
{
    Stores& stores = GetStores();
    if (!stores.bare)
    {
        state.SkipWithError("the bare store cannot be opened");
        return;
    }
    const std::string prefix = "default::countingPoints::";
    for (auto _ : state)
    {
        std::unique_ptr<leveldb::Iterator> it(stores.bare->NewIterator(leveldb::ReadOptions()));
        size_t count = 0, bytes = 0;
        // LevelDB keeps keys in byte order, so all records with the prefix lie side by side and
        // the scan can stop at the first key without it. Record 10 comes before record 2, which
        // does not matter for a count.
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
        {
            ++count;
            // Reading the last byte makes the loop really touch the value; it relies on records
            // not being empty. The sum goes to DoNotOptimize so that the read is not dropped.
            bytes += static_cast<unsigned char>(it->value().data()[it->value().size() - 1]);
        }
        benchmark::DoNotOptimize(bytes);
        if (count != k_points)
            state.SkipWithError("not every record was read");
    }
}

// The colour attribute arrives as unnormalised bytes, so the shader divides by 255: 51 becomes
// 0.2. The point size written here counts only while GL_PROGRAM_POINT_SIZE is enabled, which the
// Drawing constructor does.
const char* const k_vertexSource = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_colour;
uniform mat4 u_viewProjection;
out vec4 v_colour;
void main()
{
    gl_Position = u_viewProjection * vec4(a_position, 1.0);
    gl_PointSize = 3.0;
    v_colour = a_colour / 255.0;
})";
const char* const k_fragmentSource = R"(#version 330 core
in vec4 v_colour;
out vec4 o_colour;
void main() { o_colour = v_colour; })";

// The context is declared first and so destroyed last, after the members that may hold GL objects.
// Anything added here that owns GL objects belongs below it.
struct Drawing
{
    QV::GLContext context;
    QV::FBO target;
    QV::Camera camera;
    std::unique_ptr<GeometryRenderer> renderer;
    CountingPointManager manager;
    GLuint program = 0, vertexArray = 0, positions = 0, colours = 0;
    std::vector<glm::u8vec4> colourBytes;
    bool ready = false;

    Drawing()
    {
        // Leaving early keeps ready false, and both draw benchmarks then skip with an error
        // instead of calling GL without a context.
        if (!context.Create() || !QV::DataArchive::Mount(fs::path(TS_BINARY_DIR) / "data.qv"))
            return;
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        target.Init(k_size, k_size, true, false, true, true);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 2.5f));
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        camera.SetPerspective(60.0f, 1.0f);
        camera.Update();
        renderer = std::make_unique<GeometryRenderer>(0);
        renderer->InitShaders();
        ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
        manager.InjectDB(GetStores().db);
        for (int i = 0; i < k_points; ++i)
        {
            // Colour ids are turned into bytes once, here, so the lookup is not part of the
            // reference's frame time.
            const glm::tvec3<int> c = CountingPointManager::GetColorByID(GetStores().colours[size_t(i)]);
            colourBytes.emplace_back(c.r, c.g, c.b, 255);
        }

        // Compile errors are not read here. A shader that failed to compile makes the link fail,
        // and the link status decides ready.
        auto compile = [](GLenum kind, const char* source) {
            const GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            return shader;
        };
        program = glCreateProgram();
        const GLuint vertex = compile(GL_VERTEX_SHADER, k_vertexSource);
        const GLuint fragment = compile(GL_FRAGMENT_SHADER, k_fragmentSource);
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(1, &positions);
        glGenBuffers(1, &colours);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, positions);
        // The vertex array remembers the buffer name, not its storage, so glBufferData can fill
        // the buffer later, every frame, without setting the attributes again. The stride of 12 is
        // three 4-byte floats.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        // A divisor of 1 moves the attribute on once per instance instead of once per vertex,
        // which makes each instance one point.
        glVertexAttribDivisor(0, 1);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, colours);
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_FALSE, 4, nullptr);
        glVertexAttribDivisor(1, 1);
        glEnableVertexAttribArray(1);
        glBindVertexArray(0);
        glEnable(GL_PROGRAM_POINT_SIZE);
        ready = linked == GL_TRUE;
    }

    // Both draws start with this, so the bind and the clear weigh equally on each side of the
    // ratio.
    void Begin()
    {
        target.Bind();
        glViewport(0, 0, k_size, k_size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

Drawing& GetDrawing()
{
    static Drawing s_drawing;
    return s_drawing;
}

void BM_DrawManagerFrame(benchmark::State& state)
{
    Drawing& d = GetDrawing();
    if (!d.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    for (auto _ : state)
    {
        d.Begin();
        // Update queues the points that Draw then renders, so it has to come first in the frame.
        d.manager.Update(0.016f, d.renderer.get(), nullptr, nullptr);
        d.renderer->Draw(d.camera);
        d.renderer->Clear(false);
        // GL calls may return before the work is done; waiting here keeps the drawing inside the
        // iteration that asked for it.
        glFinish();
    }
}

void BM_DrawBareInstanced(benchmark::State& state)
{
    Drawing& d = GetDrawing();
    if (!d.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    const std::vector<glm::vec3>& positions = GetStores().positions;
    for (auto _ : state)
    {
        d.Begin();
        glUseProgram(d.program);
        const glm::mat4 viewProjection = *d.camera.GetProjectionMatrix() * *d.camera.GetViewProjectionMatrix();
        glUniformMatrix4fv(glGetUniformLocation(d.program, "u_viewProjection"), 1, GL_FALSE, &viewProjection[0][0]);
        glBindBuffer(GL_ARRAY_BUFFER, d.positions);
        // The upload is repeated on purpose as part of the measured frame: 100,000 points make
        // 1,200,000 bytes of positions and, below, 400,000 bytes of colours.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 12), positions.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, d.colours);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(d.colourBytes.size() * 4), d.colourBytes.data(), GL_STREAM_DRAW);
        glBindVertexArray(d.vertexArray);
        // One vertex per instance and as many instances as points, matching the divisors set in
        // the constructor.
        glDrawArraysInstanced(GL_POINTS, 0, 1, GLsizei(positions.size()));
        glBindVertexArray(0);
        glUseProgram(0);
        glFinish();
    }
}

} // namespace

// Nine repetitions give the median its samples. Real time is used because work done on other
// threads, such as a software rasteriser's, would not show in the main thread's CPU time.
BENCHMARK(BM_LoadInjectDB)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_LoadBareIterator)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_DrawManagerFrame)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_DrawBareInstanced)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("ts-counting-bench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCounting points, 100,000:\n");
    // The names must match what the library builds from the registration: Repetitions(9) adds
    // "/repeats:9" and UseRealTime adds "/real_time". Changing either above means changing these
    // strings.
    reporter.PrintMedianRatio("BM_LoadInjectDB/repeats:9/real_time", "BM_LoadBareIterator/repeats:9/real_time");
    reporter.PrintMedianRatio("BM_DrawManagerFrame/repeats:9/real_time", "BM_DrawBareInstanced/repeats:9/real_time");
    benchmark::Shutdown();
    return 0;
}

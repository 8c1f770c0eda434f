// A frame of 10,000 mixed primitives through the geometry renderer beside a bare loop drawing the same vertex
// arrays:
//   Frame/GeometryRenderer: 2,500 glow points, 2,500 glow lines, 2,500 glow cylinders and 2,500 lit spheres
//                           added, committed, drawn into a 256 x 256 target and cleared, as the scene does
//                           every frame;
//   Frame/BareDrawArrays:   the same vertices, laid out per kind beforehand, uploaded and drawn with the same
//                           programs and uniforms, one glDrawArrays per kind.
// Both end with glFinish, so the times include the software rasteriser's work. The ratio of the median real
// times is printed at the end (aim: within 1.5).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
// Two benchmarks replay one static Scene, so both send the same vertices to the same off-screen
// target. The Scene is built on the first GetScene call and sets ready only once its setup has run
// to the end; each benchmark tests that flag before touching the renderer. An iteration starts
// with Begin, then one benchmark hands the vertices to GeometryRenderer one at a time while the
// other uploads each kind's array whole. main runs both and finds their timings by registered
// name.
constexpr int k_perKind = 2500;
constexpr int k_size = 256;

// Members are destroyed in reverse order, so with context declared first the renderer and target
// go while the context object still exists.
struct Scene
{
    QV::GLContext context;
    QV::FBO target;
    QV::Camera camera;
    std::unique_ptr<GeometryRenderer> renderer;
    // Per kind: points, line pairs, cylinder pairs, spheres.
    std::vector<GeometryVertex> kinds[4];
    // Used only by the bare draw; the one buffer serves all four kinds in turn.
    GLuint vertexArray = 0, buffer = 0;
    bool ready = false;

    Scene()
    {
        LoggingFunc = nullptr;
        // If either step fails, ready stays false and renderer stays null. The archive is not
        // mounted when the context fails.
        if (!context.Create() || !QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv"))
            return;
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        target.Init(k_size, k_size, true, false, true, true);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 30.0f));
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        camera.SetPerspective(60.0f, 1.0f);
        camera.Update();
        renderer = std::make_unique<GeometryRenderer>(0);
        renderer->InitShaders();
        // A 50 x 50 grid per kind, each kind in its own quarter of the view.
        for (int kind = 0; kind < 4; ++kind)
            for (int i = 0; i < k_perKind; ++i)
            {
                // kind % 2 picks the half in x and kind / 2 the half in y. For i = 51 (column 1,
                // row 1), kind 0 lands at (-19.6, -19.6) and kind 3 at (0.4, 0.4).
                const glm::vec3 base(float(i % 50) * 0.4f - 20.0f + 20.0f * float(kind % 2),
                                     float(i / 50) * 0.4f - 20.0f + 20.0f * float(kind / 2), 0.0f);
                GeometryVertex v;
                v.position = base;
                v.size = kind == 3 ? 0.15f : 0.05f;
                // The casts wrap modulo 256, so i = 40 gives red 280 - 256 = 24. Blue is constant
                // within a kind: 255, 195, 135, 75.
                v.colour[0] = uint8_t(i * 7);
                v.colour[1] = uint8_t(i * 13);
                v.colour[2] = uint8_t(255 - kind * 60);
                v.colour[3] = 255;
                kinds[kind].push_back(v);
                if (kind == 1 || kind == 2)
                {
                    // The second end keeps the size and colour of the first. The offset is below
                    // the 0.4 grid step, so a segment stays within its own cell.
                    v.position += glm::vec3(0.3f, 0.2f, 0.0f);
                    kinds[kind].push_back(v);
                }
            }
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(1, &buffer);
        ready = true;
    }

    // Clearing depth as well as colour matters: the target is reused, and depths left by the
    // previous frame would reject fragments of the next.
    void Begin()
    {
        target.Bind();
        glViewport(0, 0, k_size, k_size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

Scene& GetScene()
{
    static Scene s_scene;
    return s_scene;
}

void Add(GeometryRenderer& renderer, const GeometryVertex& v)
{
    renderer.AddVertex(v.position, v.size, int(v.colour[0]), int(v.colour[1]), int(v.colour[2]), int(v.colour[3]));
}

void BM_FrameGeometryRenderer(benchmark::State& state)
{
    Scene& scene = GetScene();
    // Without this return the null renderer would be dereferenced just below.
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    GeometryRenderer& renderer = *scene.renderer;
    for (auto _ : state)
    {
        scene.Begin();
        for (const GeometryVertex& v : scene.kinds[0])
            Add(renderer, v);
        renderer.EndPoints();
        // Points are committed once for all 2,500, but lines and cylinders once per pair, so their
        // 5,000 vertices make 2,500 End calls per kind.
        for (int kind : {1, 2})
            for (size_t i = 0; i + 1 < scene.kinds[kind].size(); i += 2)
            {
                Add(renderer, scene.kinds[kind][i]);
                Add(renderer, scene.kinds[kind][i + 1]);
                if (kind == 1)
                    renderer.EndLines();
                else
                    renderer.EndCylinders();
            }
        for (const GeometryVertex& v : scene.kinds[3])
            Add(renderer, v);
        renderer.EndSpheres();
        renderer.Draw(scene.camera);
        // Drops this frame's primitives; otherwise each iteration would draw those of the earlier
        // ones too.
        renderer.Clear(false);
        glFinish();
    }
    // Counts primitives, not vertices: 10,000 per iteration, although 15,000 vertices are sent.
    state.SetItemsProcessed(state.iterations() * 4 * k_perKind);
}

void SetMatrix(const QV::Shader& program, QV::Shader::StandardUniform uniform, const glm::mat4& value)
{
    // A location of -1 means the program has no such active uniform, and the matrix is skipped.
    // glm stores columns first, as GL expects, hence no transpose.
    if (const GLint location = program.GetUniformLocation(uniform); location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

// The same programs, uniforms and GL state, the arrays as they lie, one draw per kind.
void BM_FrameBareDrawArrays(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
    // Indexed by kind, like modes and scene.kinds. Fetched before the timed loop, so the lookup is
    // not measured, and after GetScene, which sets the shader path.
    QV::Shader* programs[4] = {
        shaders.GetShader("GlowGeometryPoint.fs", "GlowGeometry.vs", "GlowGeometryPoint.gs"),
        shaders.GetShader("GlowGeometryLine.fs", "GlowGeometry.vs", "GlowGeometryLine.gs"),
        shaders.GetShader("GlowGeometryCylinder.fs", "GlowGeometry.vs", "GlowGeometryCylinder.gs"),
        shaders.GetShader("SWCSphere.fs", "SWCVertexCommon.vs", "SWCSphere.gs"),
    };
    const GLenum modes[4] = {GL_POINTS, GL_LINES, GL_LINES, GL_POINTS};
    const glm::mat4 view = *scene.camera.GetViewProjectionMatrix();
    const glm::mat4 projection = *scene.camera.GetProjectionMatrix();
    for (auto _ : state)
    {
        scene.Begin();
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindVertexArray(scene.vertexArray);
        // Must be bound before the glVertexAttribPointer calls, which record the buffer bound at
        // that moment.
        glBindBuffer(GL_ARRAY_BUFFER, scene.buffer);
        // Spheres, lines, points, then cylinders. With blending and depth testing on, the order
        // can change overlapping pixels.
        for (int kind : {3, 1, 0, 2})
        {
            const std::vector<GeometryVertex>& vertices = scene.kinds[kind];
            QV::Shader& program = *programs[kind];
            glUseProgram(program.GetProgram());
            SetMatrix(program, QV::Shader::u_WV, view);
            SetMatrix(program, QV::Shader::u_P, projection);
            if (kind == 3)
            {
                glUniform3f(program.GetUniformLocation(QV::Shader::u_sunLuminance), 0.7f, 0.7f, 0.7f);
                glUniform3f(program.GetUniformLocation(QV::Shader::u_skyLuminance), 0.3f, 0.3f, 0.3f);
                // Adding columns 0 and 2 equals multiplying the matrix by (1, 0, 1, 0); the zero w
                // keeps the translation column out of the direction.
                glUniform4fv(program.GetUniform("u_sunDirectionWV").location, 1, glm::value_ptr(view[0] + view[2]));
                glUniform1f(program.GetUniform("u_swcAlpha").location, 1.0f);
                glUniform1f(program.GetUniform("u_radiusScale").location, 1.0f);
            }
            // Replaces the buffer's whole contents for each kind, so the upload is part of the
            // measured time.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(GeometryVertex)), vertices.data(),
                         GL_STREAM_DRAW);
            // Locations belong to a program, so they are looked up again for each kind.
            const GLint position = program.GetAttributeLocation(QV::Shader::a_pos);
            const GLint size = program.GetAttributeLocation(QV::Shader::a_weight);
            const GLint colour = program.GetAttributeLocation(QV::Shader::a_color);
            glEnableVertexAttribArray(GLuint(position));
            glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, sizeof(GeometryVertex), nullptr);
            glEnableVertexAttribArray(GLuint(size));
            // Byte offsets into GeometryVertex: three floats of position take 0 to 11, the size
            // starts at 12 and the colour at 16. The colour is not normalised, so a byte of 255
            // reaches the shader as 255.0, not 1.0.
            glVertexAttribPointer(GLuint(size), 1, GL_FLOAT, GL_FALSE, sizeof(GeometryVertex),
                                  reinterpret_cast<const void*>(12));
            glEnableVertexAttribArray(GLuint(colour));
            glVertexAttribPointer(GLuint(colour), 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(GeometryVertex),
                                  reinterpret_cast<const void*>(16));
            glDrawArrays(modes[kind], 0, GLsizei(vertices.size()));
            // The next program may place its attributes elsewhere, so none of these arrays stays
            // enabled for it.
            for (GLint attribute : {position, size, colour})
                glDisableVertexAttribArray(GLuint(attribute));
        }
        glBindVertexArray(0);
        glUseProgram(0);
        // The programs were bound with glUseProgram directly, past QV::Shader, so the class must
        // not go on relying on an earlier current program.
        QV::Shader::ResetCurrentProgram();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 4 * k_perKind);
}
} // namespace

// UseRealTime and Repetitions(9) add "/repeats:9/real_time" to the registered name; main looks the
// rows up by that full name, so change both together.
BENCHMARK(BM_FrameGeometryRenderer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);
BENCHMARK(BM_FrameBareDrawArrays)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nGeometryRenderer frame / bare glDrawArrays frame (10,000 primitives):\n");
    reporter.PrintMedianRatio("BM_FrameGeometryRenderer/repeats:9/real_time",
                              "BM_FrameBareDrawArrays/repeats:9/real_time");
    benchmark::Shutdown();
    return 0;
}

// A frame of a mesh set holding one 1,000,000-triangle sphere beside one bare glDrawElements of the same
// vertex and index arrays:
//   Frame/MeshSet:          the set's update (sort keys, world boxes, draw order) and its mesh pass (frustum
//                           test, uniforms, attribute set-up, draw, GL state put back) into a 256 x 256 target;
//   Frame/BareDrawElements: the same program with its uniforms set once, the arrays in buffers of their own
//                           with the attributes pointed once, one glDrawElements per frame.
// Both end with glFinish, so the times include the software rasteriser's work. The ratio of the median real
// times is printed at the end (aim: within 1.3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Support/SurfaceMeshShapes.h"

namespace
{
// The target is square, which is why the camera's aspect ratio is 1.0.
constexpr int k_size = 256;
// 500 bands of 1,000 segments: 1,000,000 triangles over 501,501 vertices (32-bit indices).
constexpr int k_rings = 500;
constexpr int k_segments = 1000;

// The GL state and meshes both benchmarks share. Members are destroyed in reverse order, so the
// context, declared first, outlives the target, the set and the sphere.
struct MeshScene
{
    QV::GLContext context;
    QV::FBO target;
    QV::Camera camera;
    std::unique_ptr<MeshSet> set;
    std::shared_ptr<SurfaceMesh> sphere;
    GLuint vertexArray = 0, vertexBuffer = 0, indexBuffer = 0;
    GLsizei indexCount = 0;
    bool ready = false;

    // An early return leaves ready false, and each benchmark checks it before touching any other
    // member.
    MeshScene()
    {
        LoggingFunc = nullptr;
        if (!context.Create() || !QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv"))
            return;
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        target.Init(k_size, k_size, true, false, true, true);
        camera.SetClipPlanes(0.1f, 20.0f);
        // From three units away the unit sphere spans about 19.5 degrees to each side of the view
        // axis, inside the 30 that a 60 degree view allows. Its depths, 2 to 4, lie between the
        // clip planes, so the whole sphere is in view.
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        camera.SetPerspective(60.0f, 1.0f);
        camera.Update();
        sphere = TestSupport::MakeSphereSurfaceMesh("sphere", glm::vec3(0.0f), 1.0f, k_rings, k_segments);
        sphere->SetColor(glm::vec3(200, 120, 40));
        // The bare draw's own copy of the arrays, before the mesh lets them go.
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(1, &vertexBuffer);
        glGenBuffers(1, &indexBuffer);
        // The index buffer binding below is recorded in the bound vertex array, so the array is
        // bound first and released before any other code can bind an index buffer into it.
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sphere->GetVertices().size() * sizeof(float)),
                     sphere->GetVertices().data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(sphere->GetIndices32().size() * sizeof(uint32_t)),
                     sphere->GetIndices32().data(), GL_STATIC_DRAW);
        glBindVertexArray(0);
        indexCount = GLsizei(sphere->GetIndices32().size());
        sphere->Upload(true);
        set = std::make_unique<MeshSet>(nullptr, false);
        // The two corners are the bounding box of the unit sphere.
        set->SetMeshesForTest({sphere}, glm::vec3(-1.0f), glm::vec3(1.0f));
        // Two triangles of three indices for each grid cell make 3,000,000 indices. Any other
        // count would mean the two benchmarks no longer draw the triangles their item counts
        // claim.
        ready = sphere->IsUploaded() && indexCount == 6 * k_rings * k_segments;
    }

    // The common start of both frames. The target, viewport, clear and depth test are set every
    // time, so neither benchmark depends on the state the previous frame left.
    void Begin()
    {
        target.Bind();
        glViewport(0, 0, k_size, k_size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
    }
};

// The scene is made by whichever benchmark runs first, before its timed loop, and is reused by
// later repetitions.
MeshScene& GetMeshScene()
{
    static MeshScene s_scene;
    return s_scene;
}

void BM_FrameMeshSet(benchmark::State& state)
{
    MeshScene& scene = GetMeshScene();
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    for (auto _ : state)
    {
        scene.Begin();
        scene.set->Update(nullptr, scene.camera.GetPosition(), 0.016f);
        scene.set->Draw(&scene.camera);
        // Waits until the GL has finished the frame; without it the time would cover little more
        // than handing over the commands.
        glFinish();
    }
    // The iteration count is a 64-bit number and comes first, so the product stays in 64 bits; at
    // 1,000,000 triangles a frame, 32 bits would overflow after 2,147 frames.
    state.SetItemsProcessed(state.iterations() * k_rings * k_segments * 2);
}

void BM_FrameBareDrawElements(benchmark::State& state)
{
    MeshScene& scene = GetMeshScene();
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or data archive");
        return;
    }
    QV::Shader& program = *QV::ShaderManager::GetInstance().GetShader("Mesh.fs", "Mesh.vs", "", "SURFACE_MESH");
    glUseProgram(program.GetProgram());
    const glm::mat4 viewProjection = *scene.camera.GetProjectionMatrix() * *scene.camera.GetViewProjectionMatrix();
    // Both the world and the set transform are the identity, so the sphere is drawn where its
    // vertices lie.
    const glm::mat4 identity(1.0f);
    glUniformMatrix4fv(program.GetUniformLocation(QV::Shader::u_WVP), 1, GL_FALSE, glm::value_ptr(viewProjection));
    glUniformMatrix4fv(program.GetUniformLocation(QV::Shader::u_W), 1, GL_FALSE, glm::value_ptr(identity));
    glUniformMatrix4fv(program.GetUniform("u_meshSetTransform").location, 1, GL_FALSE, glm::value_ptr(identity));
    // The colour given to SetColor in the scene, in units of 0 to 255; the factor of 1/255 set
    // next corresponds to that range.
    glUniform4f(program.GetUniformLocation(QV::Shader::u_color), 200.0f, 120.0f, 40.0f, 1.0f);
    glUniform1f(program.GetUniform("u_colorScale").location, 1.0f / 255.0f);
    glUniform3f(program.GetUniform("u_sunDirection").location, 0.7071068f, 0.0f, 0.7071068f);
    glUniform3f(program.GetUniform("u_sunLuminance").location, 0.7f, 0.7f, 0.7f);
    glUniform3f(program.GetUniform("u_skyLuminance").location, 0.3f, 0.3f, 0.3f);
    glUniform3fv(program.GetUniformLocation(QV::Shader::u_eyePosition), 1, glm::value_ptr(scene.camera.GetPosition()));
    glBindVertexArray(scene.vertexArray);
    // The vertex array does not record this binding. glVertexAttribPointer takes the buffer bound
    // at the time of its call, so the bind must come before the pointers.
    glBindBuffer(GL_ARRAY_BUFFER, scene.vertexBuffer);
    const GLint position = program.GetAttributeLocation(QV::Shader::a_pos);
    const GLint normal = program.GetAttributeLocation(QV::Shader::a_normal);
    glEnableVertexAttribArray(GLuint(position));
    // A vertex is 16 bytes: three floats of position, then four signed bytes of normal at offset
    // 12. The bytes are not normalised, so 127 reaches the shader as 127.0 and not as 1.0.
    glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(GLuint(normal));
    glVertexAttribPointer(GLuint(normal), 4, GL_BYTE, GL_FALSE, 16, reinterpret_cast<const void*>(12));
    glEnable(GL_CULL_FACE);
    for (auto _ : state)
    {
        scene.Begin();
        glBindVertexArray(scene.vertexArray);
        glDrawElements(GL_TRIANGLES, scene.indexCount, GL_UNSIGNED_INT, nullptr);
        glFinish();
    }
    // Puts back what was set by raw GL calls. These bypass QV::Shader, so its current program is
    // reset too, and the next repetition or benchmark starts from no program.
    glDisableVertexAttribArray(GLuint(position));
    glDisableVertexAttribArray(GLuint(normal));
    glBindVertexArray(0);
    glUseProgram(0);
    QV::Shader::ResetCurrentProgram();
    state.SetItemsProcessed(state.iterations() * k_rings * k_segments * 2);
}
} // namespace

// The nine repetitions are part of the name main looks up for the median, so both must change
// together.
BENCHMARK(BM_FrameMeshSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);
BENCHMARK(BM_FrameBareDrawElements)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMesh set frame / bare glDrawElements frame (1,000,000 triangles):\n");
    reporter.PrintMedianRatio("BM_FrameMeshSet/repeats:9/real_time", "BM_FrameBareDrawElements/repeats:9/real_time");
    benchmark::Shutdown();
    return 0;
}

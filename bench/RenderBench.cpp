// The render layer's CPU cost beside bare GL and bare tinygltf doing the same work:
//   Submit/Model:     AddNode + Draw of 1,000 proxies (one shared sphere mesh, one material) per iteration;
//   Submit/BareEpoxy: the same 1,000 draws issued directly (one program, per draw the world matrix, the colour,
//                     the vertex array and the draw call).
//   PVR/LoadUpload:   parsing a 512 x 512 RGBA8 PVR file in memory and uploading it;
//   PVR/MemcpyTexImage: copying the same pixels and one glTexImage2D.
//   GLB/ModelFile:    reading the sphere model into the engine's description;
//   GLB/BareTinyGLTF: tinygltf alone on the same bytes.
// Timings are CPU time of the submitting thread; Mesa's software renderer rasterises on its own threads and
// each iteration ends with glFinish so that work does not pile up.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <tiny_gltf.h>

#include "BenchSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Materials/MaterialFactory.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelFile.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
// Number of proxies in the scene and of items reported per iteration by both Submit benchmarks, so
// changing it keeps their rates comparable.
constexpr int k_proxies = 1000;

// Shared fixture for all the benchmarks here. Members are destroyed in reverse order of
// declaration, so context, declared first, outlives the target, the managers and the mesh. An
// early return in the constructor leaves ready false, and each benchmark must test that, directly
// or through SphereBytes, before it relies on the rest.
struct Scene
{
    QV::GLContext context;
    QV::FBO target;
    QV::ShaderManager shaders;
    QV::TextureManager textures;
    QV::MaterialManager materials;
    std::unique_ptr<MaterialFactory> factory;
    QV::SceneNode root{"root"};
    QV::Camera camera;
    std::shared_ptr<QV::Mesh> mesh;
    QV::MaterialPtr material;
    bool ready = false;

    Scene()
    {
        // The || stops at the first failure: without a context the archive is not mounted at all.
        if (!context.Create() || !QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv"))
            return;
        shaders.SetResourcePath("shaders/");
        textures.SetResourcePath("Textures/");
        target.Init(32, 32, true, false, true, true);
        target.Bind();
        // Matches the 32 x 32 target. So few pixels keep rasterising small beside the cost of
        // submitting 1,000 draws.
        glViewport(0, 0, 32, 32);
        glEnable(GL_DEPTH_TEST);
        factory = std::make_unique<MaterialFactory>(shaders, textures, materials);
        factory->LoadMaterialList();
        QV::ModelLoader loader;
        loader.SetMaterialFactory(factory.get());
        // The loaded tree lives only until the constructor ends. The mesh and material handles
        // copied from it below are what the benchmarks go on using.
        std::unique_ptr<QV::SceneNode> sphere(loader.Load("models/FlipMenu/Sphere.bdae", false));
        QV::SceneNode* node = sphere->FindNode("Sphere");
        if (!node)
            return;
        mesh = node->m_renderProxies[0]->GetMesh();
        material = node->m_renderProxies[0]->GetMaterial();
        // Uploaded here so that the first timed iteration does not pay for the transfer.
        mesh->Upload();
        for (int i = 0; i < k_proxies; ++i)
        {
            auto* child = new QV::SceneNode("s" + std::to_string(i));
            // Lays the spheres out as a grid of 40 columns and 25 rows in the plane y = 30. For i
            // = 999 the column is 39 and the row 24, which gives (19, 30, 12). The scale is
            // multiplied in after the translation, so it shrinks the sphere and not its offset.
            child->SetLocalMatrix(glm::scale(glm::translate(glm::mat4(1.0f), {float(i % 40) - 20.0f, 30.0f,
                                                                              float(i / 40) - 12.0f}),
                                             glm::vec3(0.3f)));
            // One proxy per node, all pointing at the same mesh and material, so the draws differ
            // only in their world matrix.
            auto proxy = std::make_shared<QV::RenderProxy>(mesh, material);
            proxy->SetColor({0.8f, 0.6f, 0.4f, 1.0f});
            child->m_renderProxies.push_back(proxy);
            root.AddChild(child);
        }
        // Looks along +Y with Z up, straight at the grid: its distance of 30 lies between the clip
        // planes at 0.1 and 100.
        camera.SetUp({0, 0, 1});
        camera.SetDirection({0, 1, 0});
        camera.SetClipPlanes(0.1f, 100.0f);
        camera.SetPerspective(60.0f, 1.0f);
        // Set last, so true means that every step above was reached.
        ready = true;
    }
};

// Builds the scene on the first call, which each benchmark makes before its timed loop, so the
// set-up is not measured. A failed set-up is not tried again: later calls return the same scene
// with ready still false.
Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void Submit_Model(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ready)
        return state.SkipWithError("no GL context or data archive");
    QV::Model model;
    model.SetManagers(&scene.shaders, &scene.textures, &scene.materials);
    for (auto _ : state)
    {
        // AddNode is inside the timed loop, so gathering the proxies from the tree counts as well
        // as drawing them.
        model.AddNode(&scene.root).Draw(scene.camera);
        glFinish();
        QV::Shader::ResetCurrentProgram();
    }
    // Counts draws, not frames: 10 iterations report 10,000 items. Submit_BareEpoxy counts the
    // same way.
    state.SetItemsProcessed(state.iterations() * k_proxies);
}
BENCHMARK(Submit_Model)->Unit(benchmark::kMillisecond);

// Draws the same nodes with the same mesh and program as Submit_Model, but takes the matrices, the
// program and the vertex array from the engine beforehand. Inside the loop the engine is asked
// only for uniform locations, the program name and the index count and type.
void Submit_BareEpoxy(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ready)
        return state.SkipWithError("no GL context or data archive");
    QV::Shader* shader = scene.material->GetShader();
    // Collected before the loop, so walking the tree and working out world matrices is not charged
    // to the bare side.
    std::vector<glm::mat4> worlds;
    for (size_t i = 0; i < scene.root.GetChildCount(); ++i)
        worlds.push_back(scene.root.GetChild(i)->GetWorldMatrix());
    const glm::mat4 viewProjection = *scene.camera.GetProjectionMatrix() * *scene.camera.GetViewProjectionMatrix();
    const glm::vec4 color(0.6f, 0.3f, 0.1f, 1.0f);
    // One Mesh::Draw binds the vertex layout for this program; the bare loop then reuses that vertex array.
    scene.material->Apply(scene.materials);
    scene.mesh->Draw(*shader);
    const GLuint vao = scene.mesh->GetVertexArray();
    for (auto _ : state)
    {
        // The program and the view-projection matrix are set once per iteration, since they are
        // the same for all draws. The world matrix, colour and vertex array are set again for each
        // draw.
        glUseProgram(shader->GetProgram());
        glUniformMatrix4fv(shader->GetUniformLocation(QV::Shader::u_VP), 1, GL_FALSE, glm::value_ptr(viewProjection));
        for (const glm::mat4& world : worlds)
        {
            glUniformMatrix4fv(shader->GetUniformLocation(QV::Shader::u_W), 1, GL_FALSE, glm::value_ptr(world));
            glUniform4fv(shader->GetUniformLocation(QV::Shader::u_color), 1, glm::value_ptr(color));
            glBindVertexArray(vao);
            // The null pointer is an offset of 0 into the index buffer that the bound vertex array
            // records, so the vertex array must be bound first. One instance makes it an ordinary
            // single draw.
            glDrawElementsInstanced(GL_TRIANGLES, GLsizei(scene.mesh->GetIndexCount()), scene.mesh->GetIndexType(),
                                    nullptr, 1);
        }
        // While a vertex array is bound, binding an index buffer changes it. Unbinding keeps later
        // GL code from altering the mesh's array.
        glBindVertexArray(0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * k_proxies);
}
BENCHMARK(Submit_BareEpoxy)->Unit(benchmark::kMillisecond);

// Makes the input of both PVR benchmarks: 512 x 512 x 4 = 1,048,576 bytes of pixels written out as
// a PVR file. The bytes wrap at 256, so i = 20 gives 260 - 256 = 4.
std::string PvrBytes()
{
    QV::PVR::Image image;
    image.width = image.height = 512;
    image.data.resize(512 * 512 * 4);
    for (size_t i = 0; i < image.data.size(); ++i)
        image.data[i] = uint8_t(i * 13);
    return QV::PVR::Write(image);
}

void PVR_LoadUpload(benchmark::State& state)
{
    if (!GetScene().ready)
        return state.SkipWithError("no GL context");
    const std::string bytes = PvrBytes();
    for (auto _ : state)
    {
        // A new image for each iteration, so allocating its pixel storage is part of the measured
        // time.
        QV::PVR::Image image;
        std::string error;
        QV::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, error);
        // The handle goes out of scope at the end of the iteration, after glFinish.
        QV::TexturePtr texture = QV::TextureManager::Upload(image, true);
        glFinish();
    }
    // The size includes the file header. PVR_MemcpyTexImage uses the same figure, so the two rates
    // can be compared directly.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(PVR_LoadUpload)->Unit(benchmark::kMillisecond);

void PVR_MemcpyTexImage(benchmark::State& state)
{
    if (!GetScene().ready)
        return state.SkipWithError("no GL context");
    const std::string bytes = PvrBytes();
    for (auto _ : state)
    {
        // What follows the header is the pixel data. It must hold at least 512 x 512 x 4 bytes,
        // because glTexImage2D reads that many from the pointer.
        std::vector<uint8_t> pixels(bytes.size() - QV::PVR::k_headerSize);
        std::memcpy(pixels.data(), bytes.data() + QV::PVR::k_headerSize, pixels.size());
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // A row is 2,048 bytes, a multiple of GL's default unpack alignment of 4, so the rows are
        // read without padding.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Deleted within the iteration, so textures do not pile up however many iterations are
        // run.
        glDeleteTextures(1, &name);
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(PVR_MemcpyTexImage)->Unit(benchmark::kMillisecond);

// Needs the scene only because its constructor mounts the data archive. Returns an empty string if
// that failed, which both GLB benchmarks test for.
std::string SphereBytes()
{
    if (!GetScene().ready)
        return {};
    return QV::FileSystem::OpenFile("models/FlipMenu/Sphere.bdae").ReadAll();
}

void GLB_ModelFile(benchmark::State& state)
{
    const std::string bytes = SphereBytes();
    if (bytes.empty())
        return state.SkipWithError("no data archive");
    for (auto _ : state)
    {
        // Built and destroyed in each iteration, so both are timed, as they are for tinygltf's
        // model below.
        QV::ModelFile::Description description;
        std::string error;
        // Keeps the compiler from dropping a parse whose result is not used.
        benchmark::DoNotOptimize(
            QV::ModelFile::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), description, error));
    }
}
BENCHMARK(GLB_ModelFile)->Unit(benchmark::kMicrosecond);

void GLB_BareTinyGLTF(benchmark::State& state)
{
    const std::string bytes = SphereBytes();
    if (bytes.empty())
        return state.SkipWithError("no data archive");
    for (auto _ : state)
    {
        // The loader too is made anew each time, so nothing is carried over from one parse to the
        // next.
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string error, warning;
        benchmark::DoNotOptimize(loader.LoadBinaryFromMemory(&model, &error, &warning,
                                                             reinterpret_cast<const unsigned char*>(bytes.data()),
                                                             unsigned(bytes.size())));
    }
}
BENCHMARK(GLB_BareTinyGLTF)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Pairs each engine benchmark with its reference. BENCHMARK registers a function under its own
    // name, so renaming one means changing the string here as well.
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"Submit_Model", "Submit_BareEpoxy", true},
                                        {"PVR_LoadUpload", "PVR_MemcpyTexImage", true},
                                        {"GLB_ModelFile", "GLB_BareTinyGLTF", true}});
}

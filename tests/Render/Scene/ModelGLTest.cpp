// Models drawn from the data archive: a lit instanced sphere against its golden image, what Draw does with
// the gathered proxies, hidden children, the render statistics, materials and global parameters.

#include <glm/gtc/matrix_transform.hpp>

#include "Render/GL/QVGLContext.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVMesh.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "SceneGLTestSupport.h"

namespace
{

// Builds the material factory on the managers of the base class and sets the global light values
// and the camera once per test. A test then loads the sphere, adds the node tree to m_model and
// draws it.
class ModelGLTest : public TestSupport::SceneGLTest
{
protected:
    void SetUp() override
    {
        SceneGLTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be checked here before its members are used.
        if (IsSkipped() || HasFailure())
            return;
        m_factory = std::make_unique<MaterialFactory>(m_shaders, m_textures, m_materials);
        ASSERT_TRUE(m_factory->LoadMaterialList());
        m_materials.GetGlobalParameter("u_sunDirection")->SetVec3(m_materials.GetGlobalValues(), {1, -1, 1});
        m_materials.GetGlobalParameter("u_sunLuminance")->SetVec3(m_materials.GetGlobalValues(), {1, 1, 1});
        m_materials.GetGlobalParameter("u_skyLuminance")->SetVec3(m_materials.GetGlobalValues(), {0.3f, 0.3f, 0.3f});
        m_model.SetManagers(&m_shaders, &m_textures, &m_materials);
        // Looking along +y from y = -6, z up.
        m_camera.SetUp({0, 0, 1});
        m_camera.SetPosition({0, -6, 0});
        m_camera.SetDirection({0, 1, 0});
        m_camera.SetClipPlanes(0.1f, 50.0f);
        // At distance 6 a 45 degree view reaches 6 * tan(22.5) = 2.49 units to each side, which
        // takes in sphere centres at x = -2.2 and 2.2.
        m_camera.SetPerspective(45.0f, 1.0f);
    }
    void TearDown() override
    {
        // Released from the users down to what they use: gathered proxies, the node tree, the
        // loader's cached meshes, then the factory. Left to the destructor, the members would
        // outlive the base class's tear-down.
        m_model.Clear();
        m_root.reset();
        QV::ModelLoader::ClearCache();
        m_factory.reset();
        SceneGLTest::TearDown();
    }

    // The node returned belongs to m_root, so it is valid until the next LoadSphere or the
    // tear-down. It is null when the tree has no node of that name, which callers check before
    // using it.
    QV::SceneNode* LoadSphere(bool instanced)
    {
        QV::ModelLoader loader;
        loader.SetMaterialFactory(m_factory.get());
        m_root.reset(loader.Load("models/FlipMenu/Sphere.bdae", instanced));
        m_root->BuildMeshes(true);
        return m_root->FindNode("Sphere");
    }

    std::unique_ptr<MaterialFactory> m_factory;
    std::unique_ptr<QV::SceneNode> m_root;
    QV::Model m_model;
    QV::Camera m_camera;
};

TEST_F(ModelGLTest, LitInstancedSphereMatchesGolden)
{
    QV::SceneNode* sphere = LoadSphere(true);
    ASSERT_NE(sphere, nullptr);
    auto& proxy = *sphere->m_renderProxies[0];
    const glm::mat4 instances[3] = {glm::translate(glm::mat4(1.0f), {-2.2f, 0, 0}),
                                    glm::scale(glm::mat4(1.0f), glm::vec3(0.8f)),
                                    glm::translate(glm::mat4(1.0f), {2.2f, 0, 0.5f})};
    const std::shared_ptr<QV::Mesh>& mesh = proxy.GetMesh();
    // Matrices and colours pair up by order: the first matrix and the first colour make the left,
    // reddish sphere. The matrices are set before the upload that sends them to GL.
    mesh->SetInstanceMatrices(instances);
    mesh->SetInstanceCount(3);
    mesh->UploadInstanceMatrices();
    proxy.AddColor({1.0f, 0.5f, 0.5f, 1.0f});
    proxy.AddColor({0.5f, 1.0f, 0.5f, 1.0f});
    proxy.AddColor({0.5f, 0.5f, 1.0f, 1.0f});

    RenderStats* stats = RenderStats::GetInstance();
    // Closes the frame counted so far, so that the next EndFrame reports this Draw alone.
    stats->EndFrame(0.0f);
    m_model.AddNode(m_root.get());
    EXPECT_EQ(m_model.GetProxyCount(), 1u);
    m_model.Draw(m_camera);
    EXPECT_EQ(m_model.GetProxyCount(), 0u) << "Draw empties the model";
    stats->EndFrame(0.0f);
    // Instancing draws the three spheres in one call, but the triangles are counted for each
    // instance: those of the mesh times three.
    EXPECT_EQ(stats->GetLastFrameDrawCalls(), 1);
    EXPECT_EQ(stats->GetLastFrameTriangles(), int(mesh->GetIndexCount() / 3) * 3);

    const TestSupport::Picture picture = Read();
    EXPECT_TRUE(TestSupport::MatchesGolden(picture, "lit_instanced_spheres"));
    // The left sphere is reddish, the right one bluish; the lit side faces the sun (+x, -y, +z).
    const unsigned char* left = picture.At(12, 32);
    const unsigned char* right = picture.At(52, 28);
    EXPECT_GT(left[0], left[2]);
    EXPECT_GT(right[2], right[0]);
}

TEST_F(ModelGLTest, DrawWithShaderKeepsOrEmptiesAndHiddenChildrenAreSkipped)
{
    QV::SceneNode* sphere = LoadSphere(false);
    ASSERT_NE(sphere, nullptr);
    QV::Shader* flat = m_shaders.GetShader("Mesh.fs", "Mesh.vs", "", "FLAT");
    ASSERT_TRUE(flat->IsValid());
    m_model.AddNode(m_root.get());
    // The last argument decides whether the gathered proxies are dropped after drawing. Keeping
    // them lets the same set be drawn again without adding the node.
    m_model.DrawWithShader(m_camera, flat, false);
    EXPECT_EQ(m_model.GetProxyCount(), 1u);
    m_model.DrawWithShader(m_camera, flat, true);
    EXPECT_EQ(m_model.GetProxyCount(), 0u);

    // The root is added as before; only its child is hidden, so the visibility test has to happen
    // while the tree is walked.
    sphere->m_visible = false;
    m_model.AddNode(m_root.get());
    EXPECT_EQ(m_model.GetProxyCount(), 0u);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_model.Draw(m_camera);
    const TestSupport::Picture picture = Read();
    EXPECT_EQ(picture.At(32, 32)[1], 0) << "a hidden node drew";
}

// The parsed models outlive GL contexts (a process may make several one after the other): a shared mesh is
// handed out uploaded only in the context it was uploaded in; elsewhere it comes back to be uploaded again.
TEST_F(ModelGLTest, ASharedMeshIsHandedOutUploadedOnlyInItsOwnContext)
{
    QV::SceneNode* sphere = LoadSphere(false);
    ASSERT_NE(sphere, nullptr);
    ASSERT_FALSE(sphere->m_renderProxies.empty());
    // Held for the whole test, so that each later load can be compared with this very mesh.
    const std::shared_ptr<QV::Mesh> shared = sphere->m_renderProxies[0]->GetMesh();
    ASSERT_TRUE(shared->IsUploaded());
    const uint64_t first = QV::GLContext::GetCurrentSerial();
    EXPECT_EQ(shared->GetContextSerial(), first);

    // Create leaves the new context current, which is why the serial read after it differs from
    // the first.
    auto other = std::make_unique<QV::GLContext>();
    ASSERT_TRUE(other->Create());
    const uint64_t second = QV::GLContext::GetCurrentSerial();
    EXPECT_NE(second, first);
    struct Step
    {
        const char* what;
        QV::GLContext* current; // null: the test's own context
        bool dropOther;         // the other context goes first
        bool handedOutUploaded;
    };
    // The steps build on one another, as each ends with the mesh uploaded in its context. The mesh
    // remembers only the last one: the third step finds it not uploaded although the first context
    // had it before, and the fifth finds the same in the other. Reordering the steps changes the
    // expected values.
    const Step steps[] = {
        {"in the other context", other.get(), false, false},
        {"there again, once uploaded there", other.get(), false, true},
        {"back in the first, the other still there", nullptr, false, false},
        {"there again, once uploaded there", nullptr, false, true},
        {"in the other context again, last uploaded in the first", other.get(), false, false},
        {"in the first, the other gone", nullptr, true, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        // Only the last step drops the other context, and its own pointer is null, so the pointers
        // taken from other.get() are not used after this.
        if (step.dropOther)
            other.reset();
        (step.current ? *step.current : Context()).MakeCurrent();
        QV::ModelLoader loader;
        // The context has to be current before the load, because whether the mesh counts as
        // uploaded is judged against it. The node tree is new in each step while the mesh comes
        // from the cache.
        std::unique_ptr<QV::SceneNode> root(loader.Load("models/FlipMenu/Sphere.bdae", false));
        QV::SceneNode* node = root->FindNode("Sphere");
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->m_renderProxies[0]->GetMesh(), shared) << "the cache's own mesh";
        EXPECT_EQ(shared->IsUploaded(), step.handedOutUploaded);
        root->BuildMeshes(true);
        EXPECT_TRUE(shared->IsUploaded());
        EXPECT_EQ(shared->GetContextSerial(), QV::GLContext::GetCurrentSerial());
    }
    // Drawn in the test's context with the names made there (a GL error fails the test on tear-down).
    QV::Shader* flat = m_shaders.GetShader("Mesh.fs", "Mesh.vs", "", "FLAT");
    ASSERT_TRUE(flat->IsValid());
    RenderStats* stats = RenderStats::GetInstance();
    stats->EndFrame(0.0f);
    // The tree from the start of the test still holds the shared mesh, which the last step
    // uploaded again in this context.
    m_model.AddNode(m_root.get());
    m_model.DrawWithShader(m_camera, flat, true);
    stats->EndFrame(0.0f);
    EXPECT_EQ(stats->GetLastFrameDrawCalls(), 1);
}

TEST_F(ModelGLTest, MaterialsGlobalsAndUnknownNames)
{
    {
        TestSupport::LogCapture log;
        QV::MaterialPtr fallback = m_factory->GetMaterial("NoSuchMaterial");
        // The second request for the same unknown name must add no further message; the count
        // below stays at 1.
        m_factory->GetMaterial("NoSuchMaterial");
        EXPECT_EQ(fallback->GetName(), "Default");
        EXPECT_EQ(log.Count("Unknown material \"NoSuchMaterial\""), 1u) << log.Text();
    }
    QV::MaterialPtr material = m_factory->GetMaterial("FlipMenuSphere");
    QV::Shader* shader = material->GetShader();
    ASSERT_TRUE(shader->IsValid());
    // The definition comes from the program: its own uniforms, not the per-draw ones.
    EXPECT_GE(material->GetParameterIndex("u_materialColor"), 0);
    EXPECT_GE(material->GetParameterIndex("u_fullyLit"), 0);
    EXPECT_EQ(material->GetParameterIndex("u_VP"), -1);
    EXPECT_EQ(material->GetParameterIndex("u_W"), -1);
    // Setters check both name and type and return false on a mismatch. The value set here is read
    // back from the program further down, where 0.5 also shows that the refused vec3 of ones did
    // not overwrite it.
    EXPECT_TRUE(material->SetVec4Parameter("u_materialColor", {0.25f, 0.5f, 1.0f, 1.0f}));
    EXPECT_FALSE(material->SetVec3Parameter("u_materialColor", {1, 1, 1})) << "wrong type";
    EXPECT_FALSE(material->SetVec3Parameter("u_nothing", {1, 1, 1}));

    // A second instance of the same definition keeps its own values.
    QV::MaterialPtr other = material->GetDefinition()->CreateInstance("AutoGenerated Material");
    EXPECT_TRUE(other->m_textures.empty());
    EXPECT_EQ(other->GetShader(), shader);

    // An unknown global gives null, so the chained SetVec3 calls in this fixture suit only names
    // known to exist.
    EXPECT_EQ(m_materials.GetGlobalParameter("u_unknown"), nullptr);
    m_materials.GetGlobalParameter("u_skyLuminance")->SetVec3(m_materials.GetGlobalValues(), {0.5f, 0.25f, 0.125f});
    // Sends the global values and the material's own to the shader program; the two queries below
    // read one of each back from GL.
    material->Apply(m_materials);
    float values[4] = {};
    glGetUniformfv(shader->GetProgram(), shader->GetUniform("u_skyLuminance").location, values);
    EXPECT_FLOAT_EQ(values[0], 0.5f);
    EXPECT_FLOAT_EQ(values[2], 0.125f);
    glGetUniformfv(shader->GetProgram(), shader->GetUniform("u_materialColor").location, values);
    EXPECT_FLOAT_EQ(values[1], 0.5f);

    // A proxy drawn with a fully lit material shows the colour itself.
    QV::SceneNode* sphere = LoadSphere(false);
    auto& proxy = *sphere->m_renderProxies[0];
    proxy.SetMaterial(m_factory->GetMaterial("Unlit"));
    proxy.SetColor({0.5f, 0.5f, 0.5f, 1.0f});
    // AddNode returns the model, which allows the draw to be chained.
    m_model.AddNode(m_root.get()).Draw(m_camera);
    const TestSupport::Picture picture = Read();
    // sRGB 0.5 stored as linear 0.5^2.2 and written back through the sRGB frame buffer.
    EXPECT_NEAR(picture.At(32, 32)[0], 128, 2);
    // 0.5^2.2 is about 0.218, and the sRGB curve turns that into about 0.504, or 128.5 of 255. The
    // tolerance of 2 covers the small difference between the plain power and the sRGB curve.
    EXPECT_NEAR(picture.At(32, 32)[1], 128, 2);
}

} // namespace

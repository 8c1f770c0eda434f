// The data archive built from data/: mounted like start-up does, it serves a program, a texture, a model and
// the material list through the managers' folders.

#include <boost/filesystem.hpp>

#include "GLTestSupport.h"
#include "Render/Materials/MaterialFactory.h"
#include "Framework/QVDataArchive.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{

// Adds nothing to its base; the empty class gives the test a suite name of its own while GLTest
// supplies the set-up.
class DataArchiveGLTest : public TestSupport::GLTest
{
};

TEST_F(DataArchiveGLTest, MountedArchiveServesProgramsTexturesModelsAndMaterials)
{
    const boost::filesystem::path archive = boost::filesystem::path(TS_BINARY_DIR) / "data.qv";
    ASSERT_TRUE(boost::filesystem::exists(archive)) << "the build makes " << archive;
    {
        // The capture is confined to this block, so it judges the mount by itself: a single line
        // logged while mounting fails the test and is printed.
        TestSupport::LogCapture log;
        ASSERT_TRUE(QV::DataArchive::Mount(archive));
        EXPECT_TRUE(log.Text().empty()) << log.Text();
    }
    QV::ShaderManager shaders;
    shaders.SetResourcePath("shaders/");
    QV::TextureManager textures;
    textures.SetResourcePath("Textures/");
    QV::MaterialManager materials;

    QV::Shader* mesh = shaders.GetShader("Mesh.fs", "Mesh.vs");
    EXPECT_TRUE(mesh->IsValid());
    // OpenGL reports -1 for an attribute that the linked program does not use, so any other value
    // shows that the vertex shader really reads the instance matrix.
    EXPECT_NE(mesh->GetAttributeLocation(QV::Shader::a_instanceMatrix), -1);
    EXPECT_TRUE(shaders.GetShader("skybox.fs", "skybox.vs")->IsValid());
    EXPECT_TRUE(shaders.GetShader("FXAA.fs", "FXAA.vs")->IsValid());

    for (int sky = 0; sky < 8; ++sky)
    {
        // The target check below tells a real cube map from a plain 2D texture that happens to
        // carry the name.
        QV::TexturePtr texture = textures.GetTexture("Skybox_" + std::to_string(sky) + ".pvr", true);
        EXPECT_EQ(texture->GetTarget(), GLenum(GL_TEXTURE_CUBE_MAP)) << sky;
        EXPECT_GT(texture->m_width, 0) << sky;
    }

    MaterialFactory factory(shaders, textures, materials);
    // Opened after the shader and texture loads, so the check for "W: " further down covers the
    // material list and the first model load, not the earlier steps.
    TestSupport::LogCapture log;
    ASSERT_TRUE(factory.LoadMaterialList());
    EXPECT_TRUE(log.Contains("I: Reading material list: Materials.xml")) << log.Text();
    EXPECT_TRUE(factory.HasMaterial("FlipMenuSphere"));

    QV::ModelLoader loader;
    loader.SetMaterialFactory(&factory);
    // Load hands over a raw pointer; the unique_ptr takes ownership of the whole tree.
    std::unique_ptr<QV::SceneNode> root(loader.Load("models/FlipMenu/Sphere.bdae", true));
    EXPECT_EQ(root->GetName(), "root");
    QV::SceneNode* sphere = root->FindNode("Sphere");
    ASSERT_NE(sphere, nullptr);
    ASSERT_EQ(sphere->m_renderProxies.size(), 1u);
    EXPECT_EQ(sphere->m_renderProxies[0]->GetMaterial()->GetName(), "FlipMenuSphere");
    EXPECT_TRUE(sphere->m_renderProxies[0]->GetMesh()->IsInstanced());
    EXPECT_FALSE(log.Contains("W: ")) << log.Text();
    root->BuildMeshes(true);
    EXPECT_TRUE(sphere->m_renderProxies[0]->GetMesh()->IsUploaded());
    // Parsed once: a second tree comes from the cache and shares nothing instanced.
    EXPECT_EQ(QV::ModelLoader::GetCacheSize(), 1u);
    std::unique_ptr<QV::SceneNode> again(loader.Load("models/FlipMenu/Sphere.bdae", false));
    std::unique_ptr<QV::SceneNode> third(loader.Load("models/FlipMenu/Sphere.bdae", false));
    EXPECT_EQ(QV::ModelLoader::GetCacheSize(), 1u);
    // The two trees loaded with false share one mesh object, while the first tree, loaded with
    // true, has a mesh of its own.
    EXPECT_EQ(again->FindNode("Sphere")->m_renderProxies[0]->GetMesh(),
              third->FindNode("Sphere")->m_renderProxies[0]->GetMesh());
    EXPECT_NE(again->FindNode("Sphere")->m_renderProxies[0]->GetMesh(),
              sphere->m_renderProxies[0]->GetMesh());

    // An unreadable file gives an empty root.
    log.Clear();
    std::unique_ptr<QV::SceneNode> missing(loader.Load("models/None/None.bdae", false));
    EXPECT_EQ(missing->GetName(), "root");
    EXPECT_EQ(missing->GetChildCount(), 0u);
    EXPECT_TRUE(log.Contains("Missing file: models/None/None.bdae")) << log.Text();
    // This path does exist in the archive, as LoadMaterialList read it above, so the refusal comes
    // from its content and not from a missing file.
    std::unique_ptr<QV::SceneNode> notAModel(loader.Load("Materials.xml", false));
    EXPECT_EQ(notAModel->GetChildCount(), 0u);
    EXPECT_TRUE(log.Contains("Model 'Materials.xml' refused: ")) << log.Text();

    root.reset();
    again.reset();
    third.reset();
    // The cache is static and would outlive this test, so it is emptied here, after the loaded
    // sphere trees are gone.
    QV::ModelLoader::ClearCache();
    EXPECT_EQ(QV::ModelLoader::GetCacheSize(), 0u);
    shaders.Release();
}

} // namespace

// The radial menu's icons under a GL context: an icon becomes a material of the sprite program that takes the
// picture's gamma out, on every part of its section, and a missing icon falls back to the blank one.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "GLTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Materials/QVMaterial.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
class RadialIconGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped())
            return;
        static bool s_added = false;
        if (!s_added)
        {
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_BINARY_DIR) + "/data-generated");
        }
        s_added = true;
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    }
    void TearDown() override
    {
        if (!IsSkipped())
            QV::ShaderManager::GetInstance().Release();
        TestSupport::GLTest::TearDown();
    }
};

TEST_F(RadialIconGLTest, IconsAreSpritesOfTheGammaUndoingProgram)
{
    Tool tool(nullptr, "radialTool");
    RadialMenuComponent* menu = tool.AddComponent<RadialMenuComponent>();
    menu->LoadParameters(pugi::xml_node());
    ASSERT_NE(menu->GetGUIRoot(), nullptr);
    QV::GUIElement* up = menu->GetGUIRoot()->GetElement("Up");
    ASSERT_NE(up, nullptr);
    ASSERT_FALSE(up->GetChildren().empty());

    const QV::TexturePtr picture = QV::Texture::Create();
    menu->SetButtonIcon(RadialUp, picture);
    for (QV::GUIElement* part : up->GetChildren())
    {
        const QV::MaterialPtr& material = part->GetRenderProxy().GetMaterial();
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetDefinition()->GetName(), "Radial Icon Material");
        ASSERT_NE(material->GetShader(), nullptr);
        EXPECT_TRUE(material->GetShader()->IsValid());
        ASSERT_EQ(material->m_textures.size(), 1u);
        EXPECT_EQ(material->m_textures[0], picture);
    }

    // No picture: the blank icon of the data, never nothing.
    menu->SetButtonIcon(RadialUp, nullptr);
    const QV::MaterialPtr& blank = up->GetChildren().front()->GetRenderProxy().GetMaterial();
    ASSERT_EQ(blank->m_textures.size(), 1u);
    EXPECT_NE(blank->m_textures[0], nullptr);
    EXPECT_NE(blank->m_textures[0], picture);

    // The shader manager released (its programs freed, as on a new context): new icons take the program the
    // manager makes now, not the freed one.
    QV::ShaderManager::GetInstance().Release();
    // Another program first, so that the new icon program does not happen to take the freed one's place.
    ASSERT_NE(QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs"), nullptr);
    menu->SetButtonIcon(RadialUp, picture);
    QV::Shader* current =
        QV::ShaderManager::GetInstance().GetShader("SpriteTexturedUndoGamma.fs", "SpriteTexturedUndoGamma.vs");
    for (QV::GUIElement* part : up->GetChildren())
    {
        const QV::MaterialPtr& material = part->GetRenderProxy().GetMaterial();
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetShader(), current);
        EXPECT_TRUE(material->GetShader()->IsValid());
    }
}
} // namespace

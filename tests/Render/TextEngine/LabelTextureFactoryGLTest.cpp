// Label textures: the text rendered centred over its background, the cache keyed by the text alone with its
// first-in-first-out bound of 1,500, and the GL state a render leaves.

#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"

namespace
{
class LabelTextureFactoryGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped())
            return;
        static bool s_added = false;
        if (!s_added)
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
        s_added = true;
        m_manager = std::make_unique<QV::ShaderManager>();
        m_manager->SetResourcePath("shaders/");
        TextEngine* engine = TextEngine::GetInstance();
        engine->Release();
        ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
        engine->AddStyle("Regular", 12, 0, 0);
        engine->AddStyle("Large", 24, 0, 0);
        engine->SetShader(m_manager->GetShader("textShader.fs", "textShader.vs"));
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            TextEngine::GetInstance()->SetShader(nullptr);
            TextEngine::GetInstance()->Release();
            m_manager->Release();
            glDisable(GL_BLEND);
            glViewport(0, 0, 64, 64);
        }
        TestSupport::GLTest::TearDown();
    }

    // The texture's pixels, bottom row first.
    static std::vector<unsigned char> Read(const QV::Texture& texture)
    {
        std::vector<unsigned char> pixels(size_t(texture.m_width) * texture.m_height * 4);
        texture.Bind(0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        texture.Unbind();
        return pixels;
    }

    std::unique_ptr<QV::ShaderManager> m_manager;
};
} // namespace

// White text over a red background: the corners keep the background, the middle has text, and the render
// leaves the default frame buffer, the label's viewport, blending on, depth test off and 72 dpi.
TEST_F(LabelTextureFactoryGLTest, RendersTheTextOverItsBackground)
{
    LabelTextureFactory factory;
    factory.Init();
    TextEngine::GetInstance()->SetDPI(96, 96);
    glEnable(GL_DEPTH_TEST);
    glm::ivec2 size(120, 40);
    const std::shared_ptr<QV::Texture> label =
        factory.GetLabelTexture("HHHH", glm::vec4(255.0f), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 1, &size, false);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->m_width, 120);
    EXPECT_EQ(label->m_height, 40);

    GLint framebuffer = -1, viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_EQ(viewport[2], 120);
    EXPECT_EQ(viewport[3], 40);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(TextEngine::GetInstance()->GetDPI(), glm::ivec2(72, 72));

    const std::vector<unsigned char> pixels = Read(*label);
    auto at = [&](int x, int y) { return &pixels[(size_t(y) * 120 + size_t(x)) * 4]; };
    for (const glm::ivec2 corner : {glm::ivec2(0, 0), glm::ivec2(119, 0), glm::ivec2(0, 39), glm::ivec2(119, 39)})
    {
        EXPECT_EQ(int(at(corner.x, corner.y)[0]), 255);
        EXPECT_EQ(int(at(corner.x, corner.y)[1]), 0);
    }
    int white = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 100; ++x)
            white += at(x, y)[1] > 200;
    EXPECT_GT(white, 50) << "the text is drawn in the middle";
}

// The cache as a table of requests: the key is the text alone, a lookup does not renew, the 1,501st distinct
// text evicts the first inserted, which is rendered anew when asked again.
TEST_F(LabelTextureFactoryGLTest, CacheHoldsFifteenHundredFirstInFirstOut)
{
    LabelTextureFactory factory;
    factory.Init();
    glm::ivec2 size(2, 2);
    auto get = [&](const std::string& text, const glm::vec4& colour = glm::vec4(255.0f))
    { return factory.GetLabelTexture(text, colour, glm::vec4(0.0f), 0, &size, false); };

    std::vector<std::shared_ptr<QV::Texture>> first;
    for (size_t i = 0; i < LabelTextureFactory::k_capacity; ++i)
        first.push_back(get("label " + std::to_string(i)));
    EXPECT_EQ(factory.GetCachedCount(), 1500u);

    const struct
    {
        const char* step;
        std::string text;
        bool sameAsFirst;    // the texture handed out is the first one made for this text
        size_t cached;
        std::vector<std::pair<std::string, bool>> present;
    } steps[] = {
        {"a lookup of the first, in another colour", "label 0", true, 1500, {{"label 0", true}}},
        {"the 1,501st evicts the first", "label 1500", false, 1500, {{"label 0", false}, {"label 1", true}}},
        {"the first again is new and evicts the second", "label 0", false, 1500,
         {{"label 0", true}, {"label 1", false}, {"label 2", true}}},
        {"a lookup of the third", "label 2", true, 1500, {{"label 2", true}}},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        const std::shared_ptr<QV::Texture> texture = get(s.text, glm::vec4(10.0f, 20.0f, 30.0f, 255.0f));
        const size_t index = std::stoul(s.text.substr(6));
        if (index < first.size())
        {
            EXPECT_EQ(texture == first[index], s.sameAsFirst);
        }
        EXPECT_EQ(factory.GetCachedCount(), s.cached);
        for (const auto& [text, cached] : s.present)
            EXPECT_EQ(factory.IsCached(text), cached) << text;
    }
    EXPECT_NE(first[0]->GetName(), 0u) << "a texture a caller holds outlives its eviction";
}

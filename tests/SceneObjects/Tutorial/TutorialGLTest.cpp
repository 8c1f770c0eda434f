// The tutorial's text drawn in front of the viewer with a real label texture: one billboard one Z-axis length
// from the tracked point against the world's Z axis, 900 by 300 pixels anchored at its middle, cached by its
// text. The texture is written to <build>/tool-frames/tutorial_text.png.

#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/VRWorldTransform.h"
#include "Support/RecordingGeometryRenderer.h"
#include "SceneObjects/Tutorial/Tutorial.h"

namespace
{
using TestSupport::RecordingGeometryRenderer;

// The fixture sets up everything a real label needs: shaders, the text engine, the label factory
// and a recording renderer. Tutorial and TextEngine are process-wide instances that outlive it, so
// whatever SetUp or a test lends them must be taken back in TearDown.
class TutorialGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        // A skip inside the base's SetUp only returns from that function, so this one has to check
        // for itself before it goes on.
        if (IsSkipped())
            return;
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
        m_manager = std::make_unique<QV::ShaderManager>();
        m_manager->SetResourcePath("shaders/");
        TextEngine* engine = TextEngine::GetInstance();
        // The engine is shared by the whole process, so what an earlier user left is dropped
        // before Init.
        engine->Release();
        ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
        for (const char* style : {"Regular", "Medium", "Large", "Heading1"})
            engine->AddStyle(style, 40, 0, 0);
        engine->SetShader(m_manager->GetShader("textShader.fs", "textShader.vs"));
        m_labels.Init();
    }
    void TearDown() override
    {
        // TearDown runs even after a skip, and then m_manager is still null.
        if (!IsSkipped())
        {
            // The test lent the tutorial the addresses of this fixture's members, so they are
            // withdrawn before those members die. Loading no steps and updating once then ends a
            // tutorial that still runs.
            Tutorial::GetInstance().Init({});
            Tutorial::GetInstance().LoadFromText("<tutorial/>");
            Tutorial::GetInstance().Update(0.0f);
            TextEngine::GetInstance()->SetShader(nullptr);
            TextEngine::GetInstance()->Release();
            m_manager->Release();
        }
        TestSupport::GLTest::TearDown();
    }
    // The texture as a picture, top row first.
    static TestSupport::Picture Read(const QV::Texture& texture)
    {
        TestSupport::Picture picture{texture.m_width, texture.m_height,
                                     std::vector<unsigned char>(size_t(texture.m_width) * texture.m_height * 4)};
        std::vector<unsigned char> rows(picture.rgba.size());
        texture.Bind(0);
        // Rows are packed without padding, which the size of the buffer counts on.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        texture.Unbind();
        // OpenGL returns the bottom row first, so the rows are turned over: of 300 rows, picture
        // row 0 comes from row 299.
        for (int y = 0; y < picture.height; ++y)
            std::copy_n(&rows[size_t(picture.height - 1 - y) * picture.width * 4], size_t(picture.width) * 4,
                        picture.At(0, y));
        return picture;
    }

    std::unique_ptr<QV::ShaderManager> m_manager;
    LabelTextureFactory m_labels;
    QV::VRWorldTransform m_world;
    RecordingGeometryRenderer m_geometry;
};

TEST_F(TutorialGLTest, TheStepsTextFloatsInFrontOfTheViewer)
{
    m_world.SetStoredPoint(glm::vec3(0.2f, 0.3f, 1.6f));
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.Init({&m_labels, &m_world, &m_geometry});
    // The second step has no text; the end of the test moves on to it.
    tutorial.LoadFromText(R"(<tutorial><step text="Point at the box" endevent="Next"/><step endevent="Next"/></tutorial>)");
    tutorial.Start();
    // Two frames of the same step: the first makes the label, the second must find it again.
    tutorial.Update(0.01f);
    tutorial.Update(0.01f);

    const std::vector<RecordingGeometryRenderer::Call>& calls = m_geometry.GetCalls();
    // Each frame records three calls, AddVertex, SetLabelTexture and EndBillboards, so calls[4] is
    // the second frame's SetLabelTexture.
    ASSERT_EQ(calls.size(), 6u);
    // The third column is the world's Z axis as it stands, not normalised, so a scaled world
    // scales the distance too.
    const glm::vec3 expected = m_world.TransformStoredPoint() - glm::vec3(m_world.GetMatrix()[2]);
    EXPECT_EQ(calls[0].name, "AddVertex");
    EXPECT_EQ(calls[0].a, expected);
    EXPECT_FLOAT_EQ(calls[0].value, 0.0012f);
    EXPECT_EQ(calls[0].colour, glm::ivec4(255, 255, 255, 255));
    EXPECT_EQ(calls[1].name, "SetLabelTexture");
    EXPECT_EQ(calls[1].size, glm::ivec4(900, 300, 450, 150));
    EXPECT_EQ(calls[2].name, "EndBillboards");
    ASSERT_NE(calls[1].texture, nullptr);
    EXPECT_EQ(calls[4].texture, calls[1].texture) << "the factory's cached texture";

    const TestSupport::Picture picture = Read(*calls[1].texture);
    // Written as the room shows it over a dark scene: composited over black.
    TestSupport::Picture shown = picture;
    // Each colour is weighted by its alpha: background 102 at alpha 26 becomes 102 * 26 / 255 =
    // 10. Alpha is set to 255 only after the three colours have used it.
    for (size_t i = 0; i < shown.rgba.size(); i += 4)
    {
        for (size_t c = 0; c < 3; ++c)
            shown.rgba[i + c] = (unsigned char)(shown.rgba[i + c] * shown.rgba[i + 3] / 255);
        shown.rgba[i + 3] = 255;
    }
    // The picture is written before the checks on size and colour, so a run that fails them still
    // leaves it to look at.
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "tutorial_text.png", shown);
    ASSERT_EQ(picture.width, 900);
    ASSERT_EQ(picture.height, 300);
    // A grey, nearly clear background; white text across the middle row.
    const unsigned char* corner = picture.At(2, 2);
    EXPECT_NEAR(corner[0], 102, 2);
    EXPECT_NEAR(corner[3], 26, 2);
    // Counts pixels by their red value; the background's 102 stays well under 200, so only text
    // adds to the sum.
    int white = 0;
    for (int x = 0; x < picture.width; ++x)
        white += picture.At(x, 150)[0] > 200;
    EXPECT_GT(white, 20);

    // A step without text draws nothing.
    m_geometry.ClearCalls();
    tutorial.OnEvent("Next");
    tutorial.Update(0.01f);
    EXPECT_TRUE(m_geometry.GetCalls().empty());
}

} // namespace

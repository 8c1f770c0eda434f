// A GUI template laid out and drawn through the GL GUI renderer into a frame buffer, against a golden
// picture; and the GL state a triangle-mesh drawable's Begin and End leave.

#include "GLTestSupport.h"

#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace GUIRenderGLTestLocal
{

namespace
{
constexpr int k_width = 320;
constexpr int k_height = 240;

const char* const k_template = R"(<GUI name="Template">
  <Element name="Background" color="$Background"/>
  <Element name="Header" color="$AccentDark" left.abs="0" right.abs="0" top.abs="0" height.pt="36">
    <Label name="Title" text="&lt;b&gt;Settings&lt;/b&gt;" style="Large" color="$White" align0="LEFT"
           align1="VCENTER" left.pt="10" top.abs="0" bottom.abs="0" width.abs="0"/>
  </Element>
  <Element name="Row0" color="$Button" left.pt="10" right.pt="10" top.pt="50" height.pt="40">
    <Label name="Row0Label" text="Brightness" color="$OffWhite" align0="LEFT" align1="VCENTER" left.pt="8"
           top.abs="0" bottom.abs="0" width.abs="0"/>
    <Element name="Knob" color="$Accent" cright.rel="30" ctop.rel="50" height.rel="60" constAspect.abs="1"/>
  </Element>
  <Element name="Row1" color="$Button" left.pt="10" right.pt="10" top.pt="100" height.pt="40">
    <Label name="Row1Label" text="&lt;c#ff8080ff&gt;Warning&lt;/c&gt; level" align1="VCENTER" right.pt="8"
           top.abs="0" bottom.abs="0" width.abs="0"/>
  </Element>
  <Label name="Footer" text="right and bottom" style="Regular" color="9A9FA5FF" right.rel="3" bottom.rel="3"
         width.abs="0" height.abs="0"/>
</GUI>)";

class GUIRenderGLTest : public TestSupport::GLTest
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
        m_engine = TestSupport::MakeTextEngine();
        m_engine->SetShader(m_manager->GetShader("textShader.fs", "textShader.vs"));
        QV::GUIServices::SetTextEngine(m_engine.get());
        QV::Shader* quad = m_manager->GetShader("GUIQuad.fs", "GUIQuad.vs");
        ASSERT_TRUE(quad->IsValid());
        m_renderer = std::make_unique<QV::GUIRendererGL>(quad);
        QV::GUIServices::SetRenderer(m_renderer.get());
        ASSERT_EQ(m_fbo.Init(k_width, k_height, false, false, true, true), 0);
    }
    void TearDown() override
    {
        QV::GUIServices::SetRenderer(nullptr);
        QV::GUIServices::SetTextEngine(nullptr);
        m_renderer.reset();
        m_engine.reset();
        if (m_manager)
            m_manager->Release();
        m_fbo.Release();
        TestSupport::GLTest::TearDown();
    }

    std::unique_ptr<QV::ShaderManager> m_manager;
    std::unique_ptr<TextEngine> m_engine;
    std::unique_ptr<QV::GUIRendererGL> m_renderer;
    QV::FBO m_fbo;
};
}  // namespace

TEST_F(GUIRenderGLTest, TemplateDrawnIntoAFrameBuffer)
{
    QV::GUILoader loader;
    loader.SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
    std::unique_ptr<QV::GUIElement> root(loader.LoadFromMemory(k_template, std::strlen(k_template)));
    ASSERT_NE(root, nullptr);

    // As the head-up display does: lay out for the target, bind it, give the text engine the target, draw
    // the tree with the view's projection, flush the text.
    QV::GUISurface surface;
    surface.aspect = float(k_width) / k_height;
    surface.width = k_width;
    surface.height = k_height;
    root->Layout(surface, 0.0f, false);
    m_fbo.Bind();
    glViewport(0, 0, k_width, k_height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    m_engine->SetScreenSize(glm::ivec2(k_width, k_height));
    glm::mat4 projection(1.0f);
    projection[0][0] = float(k_height) / k_width;
    root->Draw(projection, false);
    m_engine->Flush();
    EXPECT_TRUE(TestSupport::MatchesGolden(TestSupport::ReadPixels(k_width, k_height), "gui_template"));
}

namespace
{
class NothingDrawn : public QV::GUIMeshGeometry
{
public:
    void Render(const glm::mat4&) override {}
};

GLint Integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}
}  // namespace

TEST_F(GUIRenderGLTest, DrawableBeginAndEndSetTheirState)
{
    NothingDrawn drawable;
    for (const bool cullFront : {true, false})
    {
        drawable.SetCullFront(cullFront);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_FALSE);
        drawable.Begin(0.0f);
        EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
        EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_TRUE);
        EXPECT_EQ(Integer(GL_CULL_FACE_MODE), cullFront ? GL_FRONT : GL_BACK);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        drawable.End();
        EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_BACK);
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    }

    // With a change of at least 0.5 the own camera is aimed back at the menu camera from one unit in front.
    QV::Camera menu;
    menu.SetPosition(glm::vec3(1, 2, 3));
    menu.SetDirection(glm::vec3(0, 1, 0));
    menu.SetUp(glm::vec3(0, 0, 1));
    drawable.SetCamera(&menu);
    drawable.Begin(0.4f);
    drawable.End();
    EXPECT_EQ(drawable.GetOwnCamera()->GetPosition(), glm::vec3(0.0f));
    drawable.Begin(-0.5f);
    drawable.End();
    const QV::Camera& own = *drawable.GetOwnCamera();
    EXPECT_NEAR(glm::distance(own.GetPosition(), glm::vec3(1, 3, 3)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(own.GetDirection(), glm::vec3(0, -1, 0)), 0.0f, 1e-5f);
    EXPECT_NEAR(own.GetAspect(), 1.0f, 1e-6f);
    // A 60-degree vertical field: the projection's [1][1] is 1 / tan(30 degrees).
    EXPECT_NEAR((*own.GetProjectionMatrix())[1][1], 1.0f / std::tan(glm::radians(30.0f)), 1e-4f);
}

} // namespace GUIRenderGLTestLocal

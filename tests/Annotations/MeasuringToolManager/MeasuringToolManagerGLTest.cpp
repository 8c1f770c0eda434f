// A distance measurement with its label and the scale bar, drawn through the scene's geometry renderer into a
// frame buffer and read back: the points and dashes where the projection puts them, the label's text, the bar's
// three coloured axes and its label.

#include <algorithm>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "MeasuringTestSupport.h"
#include "Framework/ColorPalette.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"

using namespace MeasuringTest;

namespace
{
constexpr int k_measurePixels = 160;
// The camera looks down -z from this distance: the view is about 0.35 world units across at z = 0.
constexpr float k_measureCameraDistance = 0.3f;

class MeasuringToolManagerGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        static const bool mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        TextEngine* engine = TextEngine::GetInstance();
        engine->Release();
        ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
        engine->AddStyle("ScaleBar", 16, 1, 0);
        engine->AddStyle("Large", 32, 0, 0);
        engine->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        ASSERT_EQ(m_target.Init(k_measurePixels, k_measurePixels, true, false, true, true), 0);
        m_camera.SetClipPlanes(0.01f, 10.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, k_measureCameraDistance));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.Update();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_target.Release();
            TextEngine::GetInstance()->SetShader(nullptr);
            TextEngine::GetInstance()->Release();
            QV::TextureManager::GetInstance().Clear();
            QV::ShaderManager::GetInstance().Release();
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
        }
        GLTest::TearDown();
    }

    TestSupport::Picture Draw(GeometryRenderer& renderer)
    {
        m_target.Bind();
        glViewport(0, 0, k_measurePixels, k_measurePixels);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer.Draw(m_camera);
        m_target.BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_measurePixels, k_measurePixels);
        QV::FBO::BindDefault();
        return picture;
    }

    // The pixel (x right, y down from the top row) a world point lands on.
    glm::ivec2 Project(const glm::vec3& point) const
    {
        const glm::vec4 clip =
            *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2((ndc.x + 1.0f) * 0.5f * k_measurePixels, (1.0f - ndc.y) * 0.5f * k_measurePixels);
    }

    // The brightest pixel within `radius` of where `point` lands.
    glm::ivec3 Brightest(const TestSupport::Picture& picture, const glm::vec3& point, int radius = 2) const
    {
        const glm::ivec2 centre = Project(point);
        glm::ivec3 best(0);
        for (int y = centre.y - radius; y <= centre.y + radius; ++y)
            for (int x = centre.x - radius; x <= centre.x + radius; ++x)
            {
                if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
                    continue;
                const unsigned char* p = picture.At(x, y);
                const glm::ivec3 rgb(p[0], p[1], p[2]);
                if (rgb.r + rgb.g + rgb.b > best.r + best.g + best.b)
                    best = rgb;
            }
        return best;
    }

    // Whether a pixel within 2 of where `point` lands has `colour` (each channel within 40).
    bool HasColourNear(const TestSupport::Picture& picture, const glm::vec3& point, const glm::ivec3& colour) const
    {
        const glm::ivec2 centre = Project(point);
        for (int y = centre.y - 2; y <= centre.y + 2; ++y)
            for (int x = centre.x - 2; x <= centre.x + 2; ++x)
            {
                if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
                    continue;
                const unsigned char* p = picture.At(x, y);
                if (std::abs(p[0] - colour.r) <= 40 && std::abs(p[1] - colour.g) <= 40 && std::abs(p[2] - colour.b) <= 40)
                    return true;
            }
        return false;
    }

    QV::FBO m_target;
    QV::Camera m_camera;
};

} // namespace

TEST_F(MeasuringToolManagerGLTest, MeasurementAndScaleBarAreDrawnWhereTheyBelong)
{
    MeasuringCore core(true);
    core.project->unit = "mm";
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("scaleBar", true);
    MeasuringToolManager manager;
    manager.InjectCore(core.Get());
    // A poly-line of 0.12 units along x below the centre, its label 0.012 behind its last anchor.
    const glm::vec3 a(-0.06f, -0.06f, 0.0f), b(0.06f, -0.06f, 0.0f);
    manager.SaveLengthMeasurements({a, b}, {0.0f, 0.12f});
    manager.CreateLengthLabel(b);
    // The bar, 0.12 world units of a millimetre project: "120 μm", its corner up left.
    manager.ResetInteractiveObject();
    const glm::vec3 corner(-0.15f, 0.03f, 0.0f);
    const float bar = 0.12f;
    manager.GetInteractiveObject()->SetTransform(glm::translate(glm::mat4(1.0f), corner) *
                                                 glm::scale(glm::mat4(1.0f), glm::vec3(bar)));
    ASSERT_EQ(manager.GetScaleBarText(), "120 \xCE\xBCm");

    GeometryRenderer renderer(10);
    renderer.InitShaders();
    manager.Update(&renderer, core.project, core.Get()->GetLabelTextureFactory());
    const TestSupport::Picture picture = Draw(renderer);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "measuring" / "measurement-and-scale-bar.png",
                          picture);

    // The two anchors in the first palette colour.
    const glm::ivec3 colour = glm::ivec3(GetiVec3Color(0));
    for (const glm::vec3& anchor : {a, b})
        EXPECT_TRUE(HasColourNear(picture, anchor, colour)) << "anchor at x " << anchor.x;
    // Between the anchors, the dashes: lit along the line, not above or below it.
    int litOnLine = 0;
    const glm::ivec2 left = Project(a), right = Project(b);
    for (int x = left.x + 4; x < right.x - 4; ++x)
    {
        const unsigned char* p = picture.At(x, left.y);
        litOnLine += (p[0] + p[1] + p[2]) > 60;
    }
    EXPECT_GT(litOnLine, (right.x - left.x - 8) / 2);
    EXPECT_EQ(Brightest(picture, glm::vec3(0.0f, -0.09f, 0.0f), 1), glm::ivec3(0));

    // The bar's axes: x cyan-ish, y magenta-ish, in their colours a quarter along each.
    const glm::ivec3 xAxis = Brightest(picture, corner + glm::vec3(bar / 4, 0, 0));
    EXPECT_GT(xAxis.g, 2 * xAxis.r / 3);
    EXPECT_GT(xAxis.b, xAxis.r);
    const glm::ivec3 yAxis = Brightest(picture, corner + glm::vec3(0, bar / 4, 0));
    EXPECT_GT(yAxis.r, yAxis.g);
    EXPECT_GT(yAxis.b, yAxis.g);
    // Its label: white text halfway along the first axis, pushed back along the third.
    const glm::ivec2 barLabel = Project(corner + glm::vec3(0.5f * bar, 0, -0.15f * bar));
    int barText = 0;
    for (int y = barLabel.y - 8; y <= barLabel.y + 8; ++y)
        for (int x = barLabel.x - 12; x <= barLabel.x + 12; ++x)
        {
            const unsigned char* p = picture.At(x, y);
            barText += p[0] > 150 && p[1] > 150 && p[2] > 150;
        }
    EXPECT_GE(barText, 4);

    // The distance label: white text on black in a 75 x 15 rectangle of 0.0012 units a pixel, anchored at its
    // middle on the label's point.
    const glm::vec3 labelPoint = manager.GetLengthLabels().at(0)->m_secondPosition;
    const glm::ivec2 low = Project(labelPoint + glm::vec3(-37 * 0.0012f, 7 * 0.0012f, 0));
    const glm::ivec2 high = Project(labelPoint + glm::vec3(37 * 0.0012f, -7 * 0.0012f, 0));
    int white = 0, black = 0;
    for (int y = low.y + 1; y < high.y - 1; ++y)
        for (int x = low.x + 1; x < high.x - 1; ++x)
        {
            const unsigned char* p = picture.At(x, y);
            white += p[0] > 200 && p[1] > 200 && p[2] > 200;
            black += p[0] < 30 && p[1] < 30 && p[2] < 30;
        }
    EXPECT_GT(white, 20);
    EXPECT_GT(black, white);
}

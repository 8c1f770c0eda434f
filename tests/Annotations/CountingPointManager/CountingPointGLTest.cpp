// Counting points drawn through the engine's geometry renderer: three colour series, each point found in its
// own colour where the camera projects it, and the hidden series absent.

#include <cmath>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
// Renders counting points into an offscreen target and checks the pixels that come back. The
// fixture mounts the data archive, sets up the framebuffer and places a camera on the z axis
// looking at the origin. The test fills a manager, hands its points to a renderer through Update,
// draws, and reads the picture back. Project then maps each world position to a pixel, so the
// checks look only where a point should be. Target, viewport, readback and Project must all use
// the same k_size, or the sampled pixels no longer match the drawn ones.
constexpr int k_size = 96;

class CountingPointGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or failure in the base SetUp returns only from that function, so it has to be
        // tested again here before any GL work.
        if (IsSkipped() || HasFailure())
            return;
        // The static initialiser mounts the archive once per process; later tests in this fixture
        // reuse the result.
        static const bool mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        ASSERT_EQ(m_target.Init(k_size, k_size, true, false, true, true), 0);
        m_camera.SetClipPlanes(0.1f, 100.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 2.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.Update();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a skipped SetUp, when there is nothing here to
        // release.
        if (!IsSkipped())
        {
            m_target.Release();
            QV::TextureManager::GetInstance().Clear();
            QV::ShaderManager::GetInstance().Release();
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
        }
        GLTest::TearDown();
    }

    glm::ivec2 Project(const glm::vec3& point) const
    {
        const glm::vec4 clip =
            *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        // Y is flipped because row 0 is the top of the picture: ndc (0, 0) gives pixel (48, 48),
        // and ndc.y 0.5 gives row 24.
        return glm::ivec2(int((ndc.x + 1.0f) * 0.5f * k_size), int((1.0f - ndc.y) * 0.5f * k_size));
    }

    QV::FBO m_target;
    QV::Camera m_camera;
};

} // namespace

TEST_F(CountingPointGLTest, EachSeriesIsDrawnInItsColourWhereItsPointsProject)
{
    ConfigManager::SetFloatVariable("radiusMultiplier", 12.0f); // 0.06 units: a few pixels at this distance
    ConfigManager::SetBoolVariable("demoMode", true);           // no store: nothing to write
    CountingPointManager manager;
    struct Series
    {
        int32_t colour;
        std::vector<glm::vec3> points;
    };
    const Series series[] = {
        {0, {{-0.6f, 0.5f, 0.0f}, {-0.6f, 0.0f, 0.0f}, {-0.6f, -0.5f, 0.0f}}},
        {3, {{0.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, -0.5f, 0.0f}}},
        {5, {{0.6f, 0.5f, 0.0f}, {0.6f, 0.0f, 0.0f}, {0.6f, -0.5f, 0.0f}}},
    };
    for (const Series& s : series)
        for (const glm::vec3& p : s.points)
            manager.InsertPoint(p, s.colour);
    // Inserted first and hidden afterwards, with a colour no series uses, so hiding it leaves the
    // others drawn. It sits midway between two columns, clear of their points.
    manager.InsertPoint(glm::vec3(0.3f, 0.25f, 0.0f), 6);
    manager.SetColorVisible(6, false);
    // The setting is shared by the whole process, so it is put back once the last insert is done.
    ConfigManager::SetBoolVariable("demoMode", false);

    GeometryRenderer renderer(0);
    renderer.InitShaders();
    // Must precede Draw, which receives only the camera.
    manager.Update(0.0f, &renderer, nullptr, nullptr);
    m_target.Bind();
    glViewport(0, 0, k_size, k_size);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer.Draw(m_camera);
    m_target.BindForRead();
    const TestSupport::Picture picture = TestSupport::ReadPixels(k_size, k_size);
    QV::FBO::BindDefault();
    // Written before the checks, so a failing run still leaves its picture.
    TestSupport::WritePng(boost::filesystem::path(::testing::TempDir()) / "counting-points.png", picture);

    for (const Series& s : series)
    {
        const glm::tvec3<int> expected = CountingPointManager::GetColorByID(s.colour);
        for (const glm::vec3& p : s.points)
        {
            // The glow point's core is whitish; around it the series' own channels dominate.
            const glm::ivec2 at = Project(p);
            glm::ivec3 sum(0);
            // The 7 by 7 window is not clipped, so points must project at least 3 pixels inside
            // the picture.
            for (int y = at.y - 3; y <= at.y + 3; ++y)
                for (int x = at.x - 3; x <= at.x + 3; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += picture.At(x, y)[c];
            // Compares only channel pairs where the series colour is strong (200 or more) and weak
            // (20 or less); a colour without such a pair is not checked at all.
            for (int hi = 0; hi < 3; ++hi)
                for (int lo = 0; lo < 3; ++lo)
                    if (expected[hi] >= 200 && expected[lo] <= 20)
                    {
                        // The added 200 makes a black window fail, since 0 is not above 200; with
                        // a weak sum of 1000 the strong one must exceed 2200.
                        EXPECT_GT(sum[hi], 2 * sum[lo] + 200)
                            << "colour " << s.colour << " at " << at.x << "," << at.y << ": " << sum.r << " "
                            << sum.g << " " << sum.b;
                    }
        }
    }
    const glm::ivec2 hidden = Project(glm::vec3(0.3f, 0.25f, 0.0f));
    int hiddenSum = 0;
    for (int y = hidden.y - 3; y <= hidden.y + 3; ++y)
        for (int x = hidden.x - 3; x <= hidden.x + 3; ++x)
            hiddenSum += picture.At(x, y)[0] + picture.At(x, y)[1] + picture.At(x, y)[2];
    // The background clears to black, so the sum should stay near 0; a single pixel of (10, 10,
    // 10) already fails.
    EXPECT_LT(hiddenSum, 30);
}

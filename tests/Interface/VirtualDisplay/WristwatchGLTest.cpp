// The watch Core makes, with the shipped model and digit textures, drawn at 10:42 on a wrist in front of the
// camera: each digit's seven segments are lit or dark as the digit asks, read back at their projected places.

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Platform/Clock.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Render/Scene/QVSceneNode.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/ShippedRendering.h"
#include "Interface/VirtualDisplay/Wristwatch.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace WristwatchGLTestLocal
{

namespace
{
constexpr int k_w = 400, k_h = 300;

// Segment centres in the digit picture (x right over 32, y up over 64), in the order a .. g, and the segments
// each digit lights (as in the asset tool).
const glm::vec2 k_segmentCentres[7] = {{16, 57.5f}, {25.5f, 44.5f}, {25.5f, 19.5f}, {16, 6.5f},
                                       {6.5f, 19.5f}, {6.5f, 44.5f}, {16, 32.5f}};
const unsigned k_litSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Where the digit quads lie in the watch model: the face plane x = -0.0015, centred on these y, up along -z.
const float k_digitCentres[4] = {-0.0138f, -0.0062f, 0.0062f, 0.0138f};
constexpr float k_digitWidth = 0.0068f, k_digitHeight = 0.0136f;

class WristwatchGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("WristwatchGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shipped assets: the window's file and icons, the watch's model and digits.
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Platform::SetManualClockSource(&m_clock);
        TestSupport::RecordSceneObjects();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), true);
    }
    void TearDown() override
    {
        m_core.reset();
        Platform::SetManualClockSource(nullptr);
        TestSupport::GLTest::TearDown();
    }

    Platform::ManualClockSource m_clock;
    std::unique_ptr<Core> m_core;
};

TEST_F(WristwatchGLTest, ShowsTheTimeOnTheWrist)
{
    Wristwatch* watch = m_core->GetWristwatch();
    ASSERT_NE(watch, nullptr);
    ASSERT_NE(watch->GetModel(), nullptr);
    for (const char* node : {"WatchBody", "WatchBody2", "segDisplay_0", "segDisplay_1", "segDisplay_2", "segDisplay_3"})
        ASSERT_NE(watch->GetModel()->FindNode(node), nullptr) << node;
    m_clock.SetWallOrigin(10 * 3600 + 42 * 60);
    watch->Update();

    // A wrist whose watch face looks along world -y, its digits upright (model -z to world +z) and reading
    // along world +x; the camera stands 9 cm in front of the face.
    glm::mat4 wrist(glm::vec4(0, 1, 0, 0), glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, -1, 0), glm::vec4(0.1f, 1.0f, 1.2f, 1));
    watch->SetTransform(wrist);
    const glm::mat4 placed = watch->GetTransform();
    const glm::vec3 face = glm::vec3(placed * glm::vec4(-1, 0, 0, 0));
    const glm::vec3 centre = glm::vec3(placed[3]);
    QV::Camera* camera = m_core->GetCamera();
    camera->SetPosition(centre + 0.09f * face);
    camera->SetDirection(-face);
    camera->SetUp(glm::vec3(placed * glm::vec4(0, 0, -1, 0)));
    camera->SetClipPlanes(0.01f, 10.0f);
    camera->SetPerspective(40.0f, float(k_w) / float(k_h));
    camera->Update();

    QV::FBO target;
    ASSERT_EQ(target.Init(k_w, k_h, true, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, k_w, k_h);
    glClearColor(0.02f, 0.02f, 0.02f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    watch->Draw();
    glDisable(GL_DEPTH_TEST);
    target.BindForRead();
    const TestSupport::Picture picture = TestSupport::ReadPixels(k_w, k_h);
    QV::FBO::BindDefault();
    if (const char* folder = std::getenv("TS_TEST_PICTURES"))
        TestSupport::WritePng(std::string(folder) + "/Wristwatch1042.png", picture);

    const glm::mat4 toClip = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix() * placed;
    const int digits[4] = {1, 0, 4, 2};
    for (int node = 0; node < 4; ++node)
        for (int segment = 0; segment < 7; ++segment)
        {
            const glm::vec2 uv = k_segmentCentres[segment] / glm::vec2(32.0f, 64.0f);
            const glm::vec3 local(-0.0015f, k_digitCentres[node] - k_digitWidth / 2 + uv.x * k_digitWidth,
                                  k_digitHeight / 2 - uv.y * k_digitHeight);
            const glm::vec4 clip = toClip * glm::vec4(local, 1.0f);
            const glm::vec2 ndc = glm::vec2(clip) / clip.w;
            const int x = int((ndc.x * 0.5f + 0.5f) * k_w), y = int((0.5f - ndc.y * 0.5f) * k_h);
            ASSERT_TRUE(x >= 0 && x < k_w && y >= 0 && y < k_h) << x << "," << y;
            const bool lit = (k_litSegments[digits[node]] >> segment) & 1;
            const int green = picture.At(x, y)[1];
            if (lit)
                EXPECT_GT(green, 180) << "digit " << node << " segment " << segment;
            else
                EXPECT_LT(green, 110) << "digit " << node << " segment " << segment;
        }
}
} // namespace

} // namespace WristwatchGLTestLocal

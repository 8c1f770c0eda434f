// The sky box: ids -1 and -2, the eight cube maps from the data archive, which face shows where, reloading,
// and an id without a texture.

#include <cstdlib>

#include <boost/filesystem.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Platform/MessageBox.h"
#include "QV/Scene/QVCamera.h"
#include "QV/Scene/QVModel.h"
#include "SceneGLTestSupport.h"

namespace
{
namespace fs = boost::filesystem;

// Gives each test a model wired to the managers of the base fixture and a camera with a square 60
// degree view. The suite hooks redirect the home directory once for all tests here.
class SkyboxGLTest : public TestSupport::SceneGLTest
{
protected:
    static void SetUpTestSuite()
    {
        SceneGLTest::SetUpTestSuite();
        // The configuration file of this run lives in a private home.
        s_home = fs::temp_directory_path() / fs::unique_path("ts-sky-%%%%%%");
        fs::create_directories(s_home);
        setenv("HOME", s_home.string().c_str(), 1);
        // These two variables would take precedence over the paths derived from HOME and lead out
        // of the temporary directory.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }
    static void TearDownTestSuite()
    {
        // With an error code remove_all reports a failure instead of throwing, so the base
        // teardown still runs.
        boost::system::error_code ec;
        fs::remove_all(s_home, ec);
        SceneGLTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        SceneGLTest::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so it has to be
        // tested here before the managers are used.
        if (IsSkipped() || HasFailure())
            return;
        m_model.SetManagers(&m_shaders, &m_textures, &m_materials);
        m_camera.SetUp({0, 0, 1});
        m_camera.SetPosition({0.3f, 0.2f, 1.7f});
        m_camera.SetClipPlanes(0.07f, 100.0f);
        m_camera.SetPerspective(60.0f, 1.0f);
    }
    // The up vector must not be parallel to the direction, so callers looking along z pass another
    // one than the default.
    void Look(const glm::vec3& direction, const glm::vec3& up = {0, 0, 1})
    {
        m_camera.SetUp(up);
        m_camera.SetDirection(direction);
        m_camera.UpdateView();
    }

    static inline fs::path s_home;
    QV::Model m_model;
    QV::Camera m_camera;
};

TEST_F(SkyboxGLTest, MinusOneDrawsNothingAndMinusTwoClearsToTheConfiguredColour)
{
    ASSERT_TRUE(m_model.SetUpSkybox(true, 0));
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The grey clear gives a known picture; the draw with -1 must leave each of its bytes
    // unchanged.
    const TestSupport::Picture before = Read();
    m_model.DrawSkybox(m_camera, -1);
    EXPECT_EQ(Read().rgba, before.rgba);

    // ARGB 0xFF804020: exact bytes, because sRGB writes are off during the clear.
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF804020u));
    // The value is above the int range, so the cast keeps its bit pattern as a negative number.
    // Read as ARGB it gives red 0x80, green 0x40, blue 0x20 and alpha 0xFF, while the picture
    // holds the bytes in RGBA order.
    m_model.DrawSkybox(m_camera, -2);
    const TestSupport::Picture cleared = Read();
    for (int y : {0, 31, 63})
        for (int x : {0, 40, 63})
        {
            const unsigned char* pixel = cleared.At(x, y);
            EXPECT_EQ(pixel[0], 0x80);
            EXPECT_EQ(pixel[1], 0x40);
            EXPECT_EQ(pixel[2], 0x20);
            EXPECT_EQ(pixel[3], 0xFF);
        }
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB)) << "sRGB writes restored";
}

TEST_F(SkyboxGLTest, RoomAxesShowTheirFacesAndTheViewMatchesGolden)
{
    // Full brightness, so that the drawn colours can be compared with the authored ones.
    ConfigManager::SetFloatVariable("skyboxBrightness", 1.0f);
    ASSERT_TRUE(m_model.SetUpSkybox(true, 0));
    GLboolean depthMask = GL_FALSE;
    struct Case
    {
        glm::vec3 direction, up;
        unsigned char expected[3]; // the face's colour at its middle, as authored
    };
    // Sky 0: xp (200, 60, 50), xn (50, 180, 190), yp (70, 190, 60), zp (60, 110, 220), zn (110, 80, 50),
    // shaded 0.8 to 1.0 from bottom to top of each face picture.
    const Case cases[] = {
        {{1, 0, 0}, {0, 0, 1}, {200, 60, 50}},
        {{-1, 0, 0}, {0, 0, 1}, {50, 180, 190}},
        {{0, 1, 0}, {0, 0, 1}, {70, 190, 60}},
        {{0, 0, 1}, {0, 1, 0}, {60, 110, 220}},
        {{0, 0, -1}, {0, 1, 0}, {110, 80, 50}},
    };
    for (const Case& c : cases)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        Look(c.direction, c.up);
        m_model.DrawSkybox(m_camera, 0);
        // Queried after each draw, since a depth mask left off would also make the next glClear
        // skip the depth buffer.
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        EXPECT_TRUE(depthMask) << "depth writes restored";
        const TestSupport::Picture picture = Read();
        const unsigned char* middle = picture.At(32, 32);
        for (int channel = 0; channel < 3; ++channel)
        {
            // The range allows for the shading and a little rounding: an authored 200 passes from
            // 156 to 202, an authored 50 from 39 to 52.
            EXPECT_LE(middle[channel], c.expected[channel] + 2);
            EXPECT_GE(middle[channel], c.expected[channel] * 0.78);
        }
    }
    // Depth writes stay off during the draw: the depth buffer still holds the clear value.
    float depth = 0.0f;
    // Has to be read before the clear below, while the buffer still shows what the last case left.
    glReadPixels(32, 32, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // This direction is about 17 degrees from the corner (1, 1, 1), inside the 30 degree half
    // angle, so the golden picture shows three faces and the edges between them.
    Look({1, 0.8f, 0.45f});
    m_model.DrawSkybox(m_camera, 0);
    EXPECT_TRUE(TestSupport::MatchesGolden(Read(), "skybox_0"));
}

TEST_F(SkyboxGLTest, BrightnessAndReloadOnANewId)
{
    ASSERT_TRUE(m_model.SetUpSkybox(true, 0));
    Look({1, 0, 0});
    // Brightness is changed between two draws without another SetUpSkybox, so a draw has to pick
    // up the current value.
    ConfigManager::SetFloatVariable("skyboxBrightness", 0.5f);
    m_model.DrawSkybox(m_camera, 0);
    const unsigned char half = Read().At(32, 32)[0];
    ConfigManager::SetFloatVariable("skyboxBrightness", 1.0f);
    m_model.DrawSkybox(m_camera, 0);
    const unsigned char full = Read().At(32, 32)[0];
    // The bytes are promoted to int, so the subtraction cannot wrap around.
    EXPECT_LT(half, full - 20);

    // Sky 7 is darker (tint 0.5) than sky 0; sky 3 darker too.
    m_model.DrawSkybox(m_camera, 7);
    const unsigned char seven = Read().At(32, 32)[0];
    EXPECT_LT(seven, full - 40);
    m_model.DrawSkybox(m_camera, 0);
    // Going back to sky 0 must give the very same byte as before the switch to 7.
    EXPECT_EQ(Read().At(32, 32)[0], full);
}

TEST_F(SkyboxGLTest, AnIdWithoutTextureLogsOnce)
{
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    // The previous presenter is kept and put back at the end, because the setting is not tied to
    // this test.
    auto old = Platform::SetMessageBoxPresenter(presenter);
    ASSERT_TRUE(m_model.SetUpSkybox(true, 0));
    Look({1, 0, 0});
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    TestSupport::LogCapture log;
    m_model.DrawSkybox(m_camera, 12);
    // The repeated draw is the point here: a second lookup of the same missing id would raise the
    // counts to 2.
    m_model.DrawSkybox(m_camera, 12);
    EXPECT_EQ(log.Count("Skybox 12 has no cube texture"), 1u) << log.Text();
    EXPECT_EQ(log.Count("Texture 'Skybox_12.pvr' can not be found."), 1u) << log.Text();
    // Red is still 0 from the black clear, so nothing was painted over it.
    EXPECT_EQ(Read().At(32, 32)[0], 0);
    Platform::SetMessageBoxPresenter(old);
}

} // namespace

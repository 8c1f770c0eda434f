// The sky box: ids -1 and -2, the cube maps from the data archive, which face shows where, reloading, and an id
// without a texture.

#include <algorithm>
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Platform/MessageBox.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Scene/QVModel.h"
#include "Render/Texture/QVPVR.h"
#include "SceneGLTestSupport.h"

namespace
{
namespace fs = boost::filesystem;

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
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }
    static void TearDownTestSuite()
    {
        boost::system::error_code ec;
        fs::remove_all(s_home, ec);
        SceneGLTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        SceneGLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        m_model.SetManagers(&m_shaders, &m_textures, &m_materials);
        m_camera.SetUp({0, 0, 1});
        m_camera.SetPosition({0.3f, 0.2f, 1.7f});
        m_camera.SetClipPlanes(0.07f, 100.0f);
        m_camera.SetPerspective(60.0f, 1.0f);
    }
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
    const TestSupport::Picture before = Read();
    m_model.DrawSkybox(m_camera, -1);
    EXPECT_EQ(Read().rgba, before.rgba);

    // ARGB 0xFF804020: exact bytes, because sRGB writes are off during the clear.
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF804020u));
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

// The sky's texel in a direction of the room (z up), looked up on the processor in the archive's file with the
// cube-map face convention: what the middle of a view along that direction must show.
glm::ivec3 SkyTexel(int sky, const glm::vec3& d)
{
    const std::string bytes =
        QV::FileSystem::OpenFile("Textures/Skybox_" + std::to_string(sky) + ".pvr").ReadAll();
    QV::PVR::Image image;
    std::string error;
    EXPECT_TRUE(QV::PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, error)) << error;
    const glm::vec3 a = glm::abs(d);
    int face = 0;
    float sc = 0, tc = 0, ma = 0;
    if (a.x >= a.y && a.x >= a.z)
        face = d.x > 0 ? 0 : 1, ma = a.x, sc = d.x > 0 ? -d.z : d.z, tc = -d.y;
    else if (a.y >= a.z)
        face = d.y > 0 ? 2 : 3, ma = a.y, sc = d.x, tc = d.y > 0 ? d.z : -d.z;
    else
        face = d.z > 0 ? 4 : 5, ma = a.z, sc = d.z > 0 ? d.x : -d.x, tc = -d.y;
    const int n = int(image.width);
    const int i = std::clamp(int((sc / ma + 1.0f) / 2.0f * float(n)), 0, n - 1);
    const int j = std::clamp(int((tc / ma + 1.0f) / 2.0f * float(n)), 0, n - 1);
    const size_t channels = QV::PVR::BytesPerPixel(image.format);
    const uint8_t* texel = image.data.data() + image.LevelOffset(0, uint32_t(face)) + (size_t(j) * n + size_t(i)) * channels;
    return glm::ivec3(texel[0], texel[1], texel[2]);
}

TEST_F(SkyboxGLTest, EveryViewShowsTheSkyOfItsDirectionAndTheViewMatchesGolden)
{
    ConfigManager::SetFloatVariable("skyboxBrightness", 1.0f);
    GLboolean depthMask = GL_FALSE;
    const struct
    {
        glm::vec3 direction, up;
    } cases[] = {
        // Above and below the horizon, where the skies change fast, on each side.
        {{1, 0, 0.25f}, {0, 0, 1}},  {{-1, 0, 0.25f}, {0, 0, 1}}, {{0, 1, 0.25f}, {0, 0, 1}},
        {{0, -1, -0.4f}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},      {{0, 0, -1}, {0, 1, 0}},
        {{0.6f, -0.5f, 0.3f}, {0, 0, 1}},
        // Ten degrees below the day's sun, in its glow: a mirrored or turned face would miss it.
        {{0.6943f, 0.5826f, 0.4226f}, {0, 0, 1}},
    };
    // The clear day (a sun and the ground below) and the sunset (the sun low in the west) tell the axes apart.
    for (int sky : {0, 1})
    {
        ASSERT_TRUE(m_model.SetUpSkybox(true, sky));
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "sky " << sky << " direction " << c.direction.x << " " << c.direction.y
                                            << " " << c.direction.z);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            Look(glm::normalize(c.direction), c.up);
            m_model.DrawSkybox(m_camera, sky);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
            EXPECT_TRUE(depthMask) << "depth writes restored";
            const TestSupport::Picture picture = Read();
            const unsigned char* middle = picture.At(32, 32);
            const glm::ivec3 expected = SkyTexel(sky, glm::normalize(c.direction));
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(int(middle[channel]), expected[channel], 8) << "channel " << channel;
        }
    }
    // Depth writes stay off during the draw: the depth buffer still holds the clear value.
    float depth = 0.0f;
    glReadPixels(32, 32, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Look({1, 0.8f, 0.45f});
    m_model.DrawSkybox(m_camera, 0);
    EXPECT_TRUE(TestSupport::MatchesGolden(Read(), "skybox_0"));
}

TEST_F(SkyboxGLTest, BrightnessAndReloadOnANewId)
{
    ASSERT_TRUE(m_model.SetUpSkybox(true, 0));
    Look({1, 0, 0});
    ConfigManager::SetFloatVariable("skyboxBrightness", 0.5f);
    m_model.DrawSkybox(m_camera, 0);
    const unsigned char half = Read().At(32, 32)[0];
    ConfigManager::SetFloatVariable("skyboxBrightness", 1.0f);
    m_model.DrawSkybox(m_camera, 0);
    const unsigned char full = Read().At(32, 32)[0];
    EXPECT_LT(half, full - 20);

    // The night sky is far darker than the day's horizon; back to the day the same picture.
    m_model.DrawSkybox(m_camera, 3);
    const unsigned char night = Read().At(32, 32)[0];
    EXPECT_LT(night, full - 100);
    m_model.DrawSkybox(m_camera, 0);
    EXPECT_EQ(Read().At(32, 32)[0], full);
}

TEST_F(SkyboxGLTest, AnIdWithoutTextureLogsOnce)
{
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto old = Platform::SetMessageBoxPresenter(presenter);
    ASSERT_TRUE(m_model.SetUpSkybox(true, 0));
    Look({1, 0, 0});
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    TestSupport::LogCapture log;
    m_model.DrawSkybox(m_camera, 12);
    m_model.DrawSkybox(m_camera, 12);
    EXPECT_EQ(log.Count("Skybox 12 has no cube texture"), 1u) << log.Text();
    EXPECT_EQ(log.Count("Texture 'Skybox_12.pvr' can not be found."), 1u) << log.Text();
    EXPECT_EQ(Read().At(32, 32)[0], 0);
    Platform::SetMessageBoxPresenter(old);
}

} // namespace

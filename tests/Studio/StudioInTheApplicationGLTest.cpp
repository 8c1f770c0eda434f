// The studio camera in the whole application (the driver's start-up, its Core, its frame): the Core made the
// camera and gave the director its controls; a switch-on asked through those controls happens in the frame's
// update, the window's size reaches the camera, the frame's drawing renders the view into the capture manager at
// that size (without a headset the desktop's camera stays where it is, so this is the room as the window shows
// it), and the next update puts that picture on the mirror. The picture is written to
// <build>/tool-frames/studio_camera_in_application.png. In a headset the desktop window shows the camera's
// picture, and the camera films the presenter: with the built-in head until the presenter's avatar model has
// loaded, then with the model (<build>/tool-frames/studio_presenter_face.png and studio_presenter_avatar.png),
// and the volume the presenter stands in whole, where the headset's eyes clip it at the head.

#include <unistd.h>

#include <algorithm>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Capture/CaptureManager.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "GLTestSupport.h"
#include "Platform/VRRuntimes.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/DroneCamera.h"
#include "Studio/Teleprompter.h"
#include "Support/ConvertedStack.h"
#include "Support/LocalAvatar.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"

namespace
{
// The picture as the test support's pictures are held: rows from the top (a read-back raster's first row is the
// bottom one), four channels.
TestSupport::Picture PictureOfRaster(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    TestSupport::Picture picture{size.x, size.y, std::vector<unsigned char>(size_t(size.x) * size.y * 4, 255)};
    for (int y = 0; y < size.y; ++y)
    {
        const uint8_t* row = raster.GetScanLinePtr(size.y - 1 - y, 0);
        for (int x = 0; x < size.x; ++x)
            std::copy(row + 3 * x, row + 3 * x + 3, picture.At(x, y));
    }
    return picture;
}
} // namespace

namespace
{
class StudioInTheApplicationGLTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("StudioInTheApplicationGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
        ConfigManager::SetBoolVariable("cameraToolAnaglyph", false);
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        m_app = m_driver.GetApp();
        m_core = m_app->GetCore();
    }

    ExecutionDriver m_driver;
    tsApplication* m_app = nullptr;
    Core* m_core = nullptr;
};

TEST_F(StudioInTheApplicationGLTest, SwitchedOnThroughTheDirectorsControlsItsViewIsRenderedAtTheWindowsSize)
{
    DroneCamera* studio = m_core->GetDroneCamera();
    ASSERT_NE(studio, nullptr);
    IStudioCameraControls* controls = DroneDirectorToolLogic::GetStudioControls(m_core);
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls, m_core->GetStudioControls());
    EXPECT_TRUE(controls->HasTeleprompter()) << "the same controls reach the teleprompter";
    ASSERT_NE(m_core->GetTeleprompter(), nullptr);
    controls->SetTeleprompterVisible(true);
    EXPECT_TRUE(m_core->GetTeleprompter()->GetIsVisible());
    controls->SetTeleprompterVisible(false);
    EXPECT_FALSE(m_core->GetTeleprompter()->GetIsVisible());

    controls->SetDronePosition({0.0f, -1.5f, 1.4f});
    controls->SetShouldEnableDrone();
    QV::ScreenBufferSizes window;
    window.m_windowWidth = window.m_framebufferWidth = 320;
    window.m_windowHeight = window.m_framebufferHeight = 180;
    m_app->SetScreenViewportSize(window);
    m_app->Update(0.016f);
    ASSERT_TRUE(controls->GetIsDroneEnabled());
    EXPECT_EQ(m_core->GetCaptureManager()->GetCaptureReceiver(), studio->GetCaptureReceiver());
    m_app->Update(0.016f);
    EXPECT_EQ(studio->GetCaptureReceiver()->GetSize(), glm::tvec2<int>(320, 180));

    m_app->DrawAll();
    const Raster picture = m_core->GetCaptureManager()->GetLastRaster();
    ASSERT_TRUE(picture.Valid());
    EXPECT_EQ(picture.GetSize(), glm::ivec3(320, 180, 1));
    const boost::filesystem::path out = boost::filesystem::path(TS_BINARY_DIR) / "tool-frames";
    boost::filesystem::create_directories(out);
    WritePngFile(picture, (out / "studio_camera_in_application.png").string(), QV::Location::WorkingDir, false);

    m_app->Update(0.016f);
    const std::shared_ptr<ImagePanel> mirror = studio->GetMirrorPanel();
    ASSERT_TRUE(mirror);
    EXPECT_EQ(mirror->GetSize(), glm::vec2(320.0f, 180.0f));

    controls->SetDroneEnabled(false);
    EXPECT_FALSE(m_core->GetCaptureManager()->GetCaptureReceiver());
}

TEST_F(StudioInTheApplicationGLTest, InAHeadsetTheDesktopLooksThroughTheStudioCamera)
{
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
    std::string error;
    const bool headset = m_core->GetVRSelector()->TrySetState(3, error);
    if (!headset)
    {
        Platform::VRRuntimes::ResetKind();
        GTEST_SKIP() << "no simulated headset: " << error;
    }
    ASSERT_TRUE(m_core->GetVRSelector()->ShouldUseVirtualDisplay());
    DroneCamera* studio = m_core->GetDroneCamera();
    // In front of the viewer, facing them.
    studio->SetDronePosition({0.0f, 1.0f, 2.6f});
    studio->SetDroneEnabled(true);
    QV::ScreenBufferSizes window;
    window.m_windowWidth = window.m_framebufferWidth = 320;
    window.m_windowHeight = window.m_framebufferHeight = 180;
    m_app->SetScreenViewportSize(window);
    m_app->Update(0.016f);
    const QV::Camera* camera = m_core->GetCamera();
    EXPECT_LT(glm::length(camera->GetPosition() - studio->GetDronePosition()), 1e-5f);
    // It looks at the viewer's head.
    EXPECT_LT(glm::length(camera->GetDirection() -
                          glm::normalize(studio->GetFocusPoint() - studio->GetDronePosition())), 1e-5f);
    m_app->DrawAll();
    const Raster picture = m_core->GetCaptureManager()->GetLastRaster();
    ASSERT_TRUE(picture.Valid());
    EXPECT_EQ(picture.GetSize(), glm::ivec3(320, 180, 1));
    const boost::filesystem::path out = boost::filesystem::path(TS_BINARY_DIR) / "tool-frames";
    boost::filesystem::create_directories(out);
    WritePngFile(picture, (out / "studio_camera_in_headset.png").string(), QV::Location::WorkingDir, false);
    // The window shows that picture (the headset's mirror is not copied over it), under the device choice's
    // buttons, which leave its upper left quarter alone.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const TestSupport::Picture shown = TestSupport::ReadPixels(320, 180);
    TestSupport::WritePng(out / "studio_camera_in_headset_window.png", shown);
    const TestSupport::Picture filmed = PictureOfRaster(picture);
    int same = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
            same += std::equal(filmed.At(x, y), filmed.At(x, y) + 3, shown.At(x, y));
    EXPECT_GT(same, 160 * 90 * 99 / 100);

    // While it films, the key frames' reset of the view leaves the room where it is; once off, it turns the
    // room to face the viewer again.
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    world->SetPosition({0.3f, 0.7f, world->GetPosition().z});
    world->SetAngle(1.0f);
    const glm::vec3 placed = world->GetPosition();
    m_core->GetKeyFrameManager()->ResetCameraTransformation();
    EXPECT_EQ(world->GetPosition(), placed);
    EXPECT_EQ(world->GetAngle(), 1.0f);
    studio->SetDroneEnabled(false);
    m_core->GetKeyFrameManager()->ResetCameraTransformation();
    EXPECT_TRUE(world->GetPosition() != placed || world->GetAngle() != 1.0f);
    m_core->GetVRSelector()->TrySetState(0, error);
    Platform::VRRuntimes::ResetKind();
}
} // namespace


// The presenter as the studio camera films them in a headset: without an avatar model of theirs the camera
// leaves the head to the built-in one (which the geometry renderer draws), and once the model has loaded the
// picture shows the model at the presenter's head, facing the camera (golden/studio_presenter_avatar.png, the
// head's part of the picture).
TEST_F(StudioInTheApplicationGLTest, ThePresenterIsFilmedWithTheirAvatarOnceItHasLoadedElseWithTheBuiltInHead)
{
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
    std::string error;
    if (!m_core->GetVRSelector()->TrySetState(3, error))
    {
        Platform::VRRuntimes::ResetKind();
        GTEST_SKIP() << "no simulated headset: " << error;
    }
    DroneCamera* studio = m_core->GetDroneCamera();
    AvatarManager* avatars = m_core->GetAvatarManager();
    ASSERT_NE(avatars, nullptr);
    ASSERT_FALSE(avatars->HasUserAvatar(-1));
    QV::ScreenBufferSizes window;
    window.m_windowWidth = window.m_framebufferWidth = 320;
    window.m_windowHeight = window.m_framebufferHeight = 240;
    m_app->SetScreenViewportSize(window);
    m_app->Update(0.016f);
    // The presenter stands with their head 1.6 above the floor; the camera is a metre in front of their face
    // (the head's third column points backwards).
    QV::VRWorldTransform* placement = m_core->GetVRWorldTransform();
    const float height = placement->TransformStoredPoint().z;
    placement->SetPosition(placement->GetPosition() - glm::vec3(0.0f, 0.0f, height - 1.6f));
    m_app->Update(0.016f);
    const glm::vec3 head = placement->TransformStoredPoint();
    studio->SetDronePosition(head - glm::normalize(glm::vec3(placement->GetMatrix()[2])));
    studio->SetDroneEnabled(true);
    const boost::filesystem::path out = boost::filesystem::path(TS_BINARY_DIR) / "tool-frames";
    boost::filesystem::create_directories(out);
    const auto film = [&](const char* name)
    {
        m_app->Update(0.016f);
        m_app->DrawAll();
        const Raster picture = m_core->GetCaptureManager()->GetLastRaster();
        EXPECT_TRUE(picture.Valid());
        WritePngFile(picture, (out / name).string(), QV::Location::WorkingDir, false);
        return picture.Valid() ? PictureOfRaster(picture) : TestSupport::Picture{};
    };

    // The head's part of the picture, and how much of the model's green skin it shows.
    const auto crop = [](const TestSupport::Picture& picture)
    {
        TestSupport::Picture part{112, 128, std::vector<unsigned char>(size_t(112) * 128 * 4)};
        for (int y = 0; y < part.height && picture.width > 0; ++y)
            for (int x = 0; x < part.width; ++x)
                std::copy(picture.At(104 + x, 40 + y), picture.At(104 + x, 40 + y) + 4, part.At(x, y));
        return part;
    };
    const auto skin = [](const TestSupport::Picture& picture)
    {
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
            {
                const unsigned char* p = picture.At(x, y);
                count += int(p[1]) > int(p[0]) + 60 && int(p[1]) > int(p[2]) + 60;
            }
        return count;
    };

    const TestSupport::Picture face = crop(film("studio_presenter_face.png"));
    EXPECT_FALSE(studio->GetShouldDrawAvatarMesh());
    EXPECT_EQ(skin(face), 0);

    ASSERT_TRUE(
        TestSupport::LoadLocalAvatar(*avatars, TestSupport::GreenFace(), "https://models.example/presenter.glb"));
    const TestSupport::Picture avatar = crop(film("studio_presenter_avatar.png"));
    EXPECT_TRUE(studio->GetShouldDrawAvatarMesh());
    EXPECT_GT(skin(avatar), 4000) << "the model fills the middle of the picture";
    EXPECT_TRUE(TestSupport::MatchesGolden(avatar, "studio_presenter_avatar"));

    studio->SetDroneEnabled(false);
    m_core->GetVRSelector()->TrySetState(0, error);
    Platform::VRRuntimes::ResetKind();
}

// The presenter stands inside the volume, which head clipping opens around the head in the headset's eyes; the
// studio camera a metre away films the volume whole, and the eyes clip again afterwards.
TEST_F(StudioInTheApplicationGLTest, TheStudioCameraFilmsTheVolumeAroundThePresentersHeadWhole)
{
    constexpr int n = 32;
    TestSupport::ConvertedStack stack("Ball", {n, n, n},
                                      [](int x, int y, int z)
                                      {
                                          const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - n / 2.0f;
                                          return uint8_t(glm::length(d) < 0.4f * n ? 200 : 0);
                                      });
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
    std::string error;
    if (!m_core->GetVRSelector()->TrySetState(3, error))
    {
        Platform::VRRuntimes::ResetKind();
        GTEST_SKIP() << "no simulated headset: " << error;
    }
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    // Clipping reaches well past the volume: whatever it cuts is gone.
    ConfigManager::SetFloatVariable("headClippingRadius", 5.0f);
    ASSERT_TRUE(m_app->OpenProjectByPath(stack.ProjectFile(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        m_app->Update(0.016f);
        project = m_core->GetCurrentProject();
    }
    ASSERT_TRUE(project && project->GetOctree());
    QV::ScreenBufferSizes window;
    window.m_windowWidth = window.m_framebufferWidth = 160;
    window.m_windowHeight = window.m_framebufferHeight = 120;
    m_app->SetScreenViewportSize(window);
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    render->EnableOption("MAXPROJECTION", true);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, 0.0f);

    m_app->Update(0.016f);
    const glm::vec3 head = m_core->GetVRWorldTransform()->TransformStoredPoint();
    project->GetTransformation()->SetTranslation(head);
    DroneCamera* studio = m_core->GetDroneCamera();
    studio->SetDronePosition(head + glm::vec3(0.0f, -1.0f, 0.0f));
    studio->SetDroneEnabled(true);
    const auto bright = [](const Raster& picture)
    {
        int count = 0;
        for (int y = 0; picture.Valid() && y < picture.GetSize().y; ++y)
            for (int x = 0; x < picture.GetSize().x; ++x)
                count += picture.GetScanLinePtr(y, 0)[3 * x] > 60;
        return count;
    };
    Raster picture;
    for (int frame = 0; frame < 300; ++frame)
    {
        m_app->Update(0.016f);
        m_app->DrawAll();
        picture = m_core->GetCaptureManager()->GetLastRaster();
        if (frame > 3 && project->GetOctree()->GetCountOfMissingBlock() == 0 && bright(picture) > 0)
            break;
    }
    ASSERT_TRUE(picture.Valid());
    const boost::filesystem::path out = boost::filesystem::path(TS_BINARY_DIR) / "tool-frames";
    boost::filesystem::create_directories(out);
    WritePngFile(picture, (out / "studio_camera_head_in_volume.png").string(), QV::Location::WorkingDir, false);
    EXPECT_EQ(project->GetOctree()->GetCountOfMissingBlock(), 0);
    EXPECT_GT(bright(picture), 160 * 120 / 20) << "the ball fills the middle of the picture";
    EXPECT_TRUE(project->GetOctree()->GetUseHeadClipping()) << "the eyes clip at the head";

    studio->SetDroneEnabled(false);
    m_app->CloseOpenedProject();
    m_core->GetVRSelector()->TrySetState(0, error);
    Platform::VRRuntimes::ResetKind();
}

// The studio camera in the whole application (the driver's start-up, its Core, its frame): the Core made the
// camera and gave the director its controls; a switch-on asked through those controls happens in the frame's
// update, the window's size reaches the camera, the frame's drawing renders the view into the capture manager at
// that size (without a headset the desktop's camera stays where it is, so this is the room as the window shows
// it), and the next update puts that picture on the mirror. The picture is written to
// <build>/tool-frames/studio_camera_in_application.png.

#include <unistd.h>

#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Application/AppTestSupport.h"
#include "Application/Core.h"
#include "Application/ExecutionDriver.h"
#include "Application/tsApplication.h"
#include "Capture/CaptureManager.h"
#include "Capture/SaveImage.h"
#include "ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Platform/VRRuntimes.h"
#include "QV/Scene/QVCamera.h"
#include "InteractiveObject/ImagePanel.h"
#include "KeyFrames/KeyFrameManager.h"
#include "QV/VRWorldTransform.h"
#include "Studio/DroneCamera.h"
#include "Studio/Teleprompter.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"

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

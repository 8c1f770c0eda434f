// A world-state key frame placed at the desktop window starts from the desktop camera's view: the head the frame
// shares with the world state is the camera's place and look, and a key frame that takes the live head plays
// back (as a movie capture applies it) to the camera the user had.

#include <unistd.h>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
class KeyFrameDesktopGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("KeyFrameDesktopGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

TEST_F(KeyFrameDesktopGLTest, TheSharedHeadIsTheDesktopCamerasViewAndAKeyFramePlaysItBack)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    ASSERT_TRUE(core && core->HasGraphics());
    driver.BringForeground();
    driver.Update();
    QV::Camera* camera = core->GetCamera();
    QV::CameraFreeFlightController* controller = core->GetCameraController();
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(controller, nullptr);
    // Turned and tilted, as a right drag leaves the view.
    controller->SetLook(0.7f, -0.4f);
    driver.Update();
    const glm::vec3 direction = camera->GetDirection();
    const glm::vec3 position = camera->GetPosition();
    const glm::mat4 head = core->GetWorldState()->Get(StateSync::Global::HeadTransform, 0);
    EXPECT_LT(glm::distance(-glm::vec3(head[2]), direction), 1e-3f) << "the head looks where the camera looks";
    EXPECT_LT(glm::distance(glm::vec3(head[3]), position), 1e-3f) << "the head stands where the camera stands";

    // A key frame of the live head, placed now; the view turns elsewhere; a capture of the key frames flies the
    // camera back to where the key frame was placed.
    KeyFrameManager& keyFrames = *core->GetKeyFrameManager();
    keyFrames.SetAreKeyFramesActive(true);
    keyFrames.GetWorldStateTrack()->AddKeyFrame(0, 0, true);
    controller->SetLook(-1.2f, 0.3f);
    driver.Update();
    ASSERT_GT(glm::distance(camera->GetDirection(), direction), 0.5f);
    keyFrames.SetIsCapturing(true);
    keyFrames.GetWorldStateTrack()->Apply(0);
    keyFrames.SetIsCapturing(false);
    EXPECT_LT(glm::distance(camera->GetDirection(), direction), 1e-3f);
    EXPECT_LT(glm::distance(camera->GetPosition(), position), 1e-3f);
    keyFrames.SetAreKeyFramesActive(false);
}
} // namespace

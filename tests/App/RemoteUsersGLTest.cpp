// The other users of a room in the application's own frame: a user whose avatar model is cached is drawn with
// it, one without with the built-in face in the user's colour; none while passthrough is on.

#include <unistd.h>

#include <algorithm>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Multiplayer/AvatarManager/AvatarCache.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/AvatarFixtures.h"
#include "Support/ClientRecording.h"

namespace RemoteUsersGLTestLocal
{
namespace
{
class RemoteUsersGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("RemoteUsersGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("demoMode", false);
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        ASSERT_TRUE(m_driver.IsWindowEnabled());
        m_core = m_driver.GetApp()->GetCore();
        m_driver.BringForeground();
        m_driver.Update();
    }

    const QV::ScreenBufferSizes& Window() { return m_driver.GetApp()->GetScreenViewportSize(); }

    // A head `ahead` metres in front of the camera and `side` to its right, facing the camera, in room space.
    glm::mat4 HeadInView(float ahead, float side, glm::vec3& drawnAt)
    {
        const QV::Camera* camera = m_core->GetCamera();
        const glm::vec3 eye = camera->GetPosition();
        const glm::vec3 forward = glm::normalize(camera->GetDirection());
        const glm::vec3 right = glm::normalize(glm::cross(forward, camera->GetUp()));
        const glm::vec3 up = glm::cross(right, forward);
        drawnAt = eye + ahead * forward + side * right;
        // Looking at the camera: forward (minus the third column) towards it, its right the viewer's left. Heads
        // travel in room space, the camera's: the world transform of this window (turned and moved as the
        // window's view placed it) plays no part.
        return glm::mat4(glm::vec4(-right, 0), glm::vec4(up, 0), glm::vec4(forward, 0), glm::vec4(drawnAt, 1));
    }

    // The window pixel of a point of the last frame's camera, and the colour drawn there.
    const unsigned char* ColourAt(const TestSupport::Picture& picture, const glm::vec3& point)
    {
        const QV::Camera* camera = m_core->GetCamera();
        const glm::vec4 clip = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix() * glm::vec4(point, 1);
        const glm::vec2 device = glm::vec2(clip) / clip.w;
        const int x = int((device.x * 0.5f + 0.5f) * float(picture.width));
        const int y = int((0.5f - device.y * 0.5f) * float(picture.height));
        return picture.At(std::clamp(x, 0, picture.width - 1), std::clamp(y, 0, picture.height - 1));
    }

    // Whether a pixel of strong blue lies within 40 pixels of where the point is drawn.
    bool BlueNear(const TestSupport::Picture& picture, const glm::vec3& point)
    {
        const unsigned char* centre = ColourAt(picture, point);
        const size_t at = size_t(centre - picture.rgba.data()) / 4;
        const int cx = int(at % size_t(picture.width));
        const int cy = int(at / size_t(picture.width));
        for (int y = std::max(0, cy - 40); y < std::min(picture.height, cy + 40); ++y)
            for (int x = std::max(0, cx - 40); x < std::min(picture.width, cx + 40); ++x)
            {
                const unsigned char* p = picture.At(x, y);
                if (int(p[2]) > int(p[0]) + 80 && int(p[2]) > int(p[1]) + 80)
                    return true;
            }
        return false;
    }

    TestSupport::Picture Look()
    {
        m_driver.GetApp()->DrawAll();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        return TestSupport::ReadPixels(Window().m_framebufferWidth, Window().m_framebufferHeight);
    }

    ExecutionDriver m_driver;
    Core* m_core = nullptr;
};
} // namespace

TEST_F(RemoteUsersGLTest, AUserWithACachedAvatarIsDrawnWithItAndOneWithoutWithTheFaceInTheirColour)
{
    StateSync::WorldState& world = *m_core->GetWorldState();
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    TestSupport::AvatarFixture model;
    model.targets = 0;
    model.glasses = false;
    model.hands = false;
    ASSERT_TRUE(AvatarCache::Write("abc.1.glb", TestSupport::MakeAvatarGlb(model)));

    TestSupport::EnterClientStateKeepingWorld(client, world, MultiplayerClient::Connected);
    client.SetUserId(1);
    client.SetClientSlots((1u << 1) | (1u << 2) | (1u << 3));
    StateSync::StringList urls(32);
    urls[2] = "https://models.example/abc.glb";
    world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
    world.Set(StateSync::Global::UserAvatarVersions, 2, uint8_t(1));
    world.Set(StateSync::Global::UserColors, 2, int32_t(0xFF00FF00u)); // green, unused under an avatar
    world.Set(StateSync::Global::UserColors, 3, int32_t(0xFF0000FFu)); // blue
    world.SetChanged(true);
    AvatarManager* avatars = m_core->GetAvatarManager();
    ASSERT_NE(avatars, nullptr);
    avatars->Update(0.0f);
    avatars->WaitForBackgroundWork();
    avatars->Update(0.0f);
    ASSERT_TRUE(avatars->HasUserAvatar(2));
    EXPECT_FALSE(avatars->HasUserAvatar(3));

    // The window's view turned and moved, as placing a desktop view does: the heads stay where the room has them.
    m_core->GetVRWorldTransform()->SetAngle(0.6f);
    m_core->GetVRWorldTransform()->SetPosition(glm::vec3(0.4f, -0.3f, 0.1f));
    m_driver.Update();
    glm::vec3 withAvatar(0.0f);
    glm::vec3 withFace(0.0f);
    // The avatar's skin disc is centred 0.1 above the head's pivot.
    world.Set(StateSync::Global::HeadTransform, 2, HeadInView(1.6f, -0.35f, withAvatar));
    world.Set(StateSync::Global::HeadTransform, 3, HeadInView(1.6f, 0.35f, withFace));
    withAvatar += 0.1f * glm::normalize(glm::cross(glm::cross(m_core->GetCamera()->GetDirection(), m_core->GetCamera()->GetUp()),
                                                   m_core->GetCamera()->GetDirection()));
    const TestSupport::Picture picture = Look();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "remote-users" / "two-users.png", picture);
    const unsigned char* skin = ColourAt(picture, withAvatar);
    EXPECT_GT(int(skin[0]), int(skin[2]) + 40) << "the avatar's skin at slot 2's head";
    EXPECT_LT(int(skin[1]), int(skin[0]));
    // The built-in face is outlined in the user's colour: blue near slot 3's head, nothing of it without slot 3.
    EXPECT_TRUE(BlueNear(picture, withFace));
    client.SetClientSlots((1u << 1) | (1u << 2));
    EXPECT_FALSE(BlueNear(Look(), withFace));
    client.SetClientSlots((1u << 1) | (1u << 2) | (1u << 3));

    // Passthrough hides the other users.
    world.Set(StateSync::Global::IsPassthroughModeEnabled, true);
    const TestSupport::Picture hidden = Look();
    EXPECT_FALSE(BlueNear(hidden, withFace));
    const unsigned char* wall = ColourAt(hidden, withAvatar);
    EXPECT_LT(int(wall[0]), int(wall[2]) + 40) << "no skin where slot 2's avatar was";
}
} // namespace RemoteUsersGLTestLocal

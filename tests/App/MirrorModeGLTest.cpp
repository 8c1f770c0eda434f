// Where the application's frame puts and draws this user's head, observed where the studio camera has the
// presenter's built-in head drawn: the (recording) geometry renderer. In mirror mode the users meet at the
// conference table, so the frame's update holds the tracked head at the table's centre, unturned, wherever the
// head is tracked and however the room was placed before; without mirror mode the placement is the user's own.
// Once the user's avatar model has loaded the camera draws no built-in head: the model stands in for it, with
// the party hat for the party emotion.

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/TableSeating.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Studio/DroneCamera.h"
#include "Support/LocalAvatar.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/RecordingSceneObjects.h"

namespace MirrorModeGLTestLocal
{
namespace
{
// A headset whose tracked head is where the test puts it.
class TrackedHeadset final : public TestSupport::StubDevice
{
public:
    glm::vec3 GetHeadPosition() override { return head; }
    glm::vec3 head{0.0f, 0.0f, 1.7f};
};

class MirrorModeGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MirrorModeGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
        TestSupport::RecordSceneObjects();
    }
    void SetUp() override { AppTest::RequireDisplay(); }
    void TearDown() override { VRSelector::SetDeviceFactory(3, {}); }
};

// The points added to a geometry renderer since its calls were last cleared.
std::vector<glm::vec3> Points(const TestSupport::RecordingGeometryRenderer& renderer)
{
    std::vector<glm::vec3> points;
    for (const auto& call : renderer.GetCalls())
        if (call.name == "AddVertex")
            points.push_back(call.a);
    return points;
}
// How many of the points lie within 0.35 of a place: a head's reach.
size_t PointsNear(const std::vector<glm::vec3>& points, const glm::vec3& place)
{
    return size_t(std::count_if(points.begin(), points.end(),
                                [&](const glm::vec3& point) { return glm::distance(point, place) < 0.35f; }));
}

// How many points the built-in head is made of, the studio camera's way (no voice, the configured emotion).
size_t HeadPoints()
{
    TestSupport::RecordingGeometryRenderer probe;
    probe.DrawFace(glm::ivec3(255), glm::mat4(1.0f), 0.0f, true, ConfigManager::GetIntVariable("avatarEmotion"));
    return Points(probe).size();
}
} // namespace

TEST_F(MirrorModeGLTest, TheFrameHoldsTheLocalHeadAtTheTableCentreUnturnedOnlyInMirrorMode)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    auto headset = std::make_shared<TrackedHeadset>();
    VRSelector::SetDeviceFactory(3, [headset](std::string&) { return headset; });
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(3));
    DroneCamera* studio = core->GetDroneCamera();
    ASSERT_NE(studio, nullptr);
    studio->SetDronePosition(glm::vec3(3.0f, 3.0f, 1.5f));
    studio->SetDroneEnabled(true);
    driver.BringForeground();
    QV::VRWorldTransform* placement = core->GetVRWorldTransform();
    StateSync::WorldState* world = core->GetWorldState();
    const glm::vec3 centre = GetTableSeatingCenter();
    const size_t headPoints = HeadPoints();
    ASSERT_GT(headPoints, 10u);

    const struct
    {
        bool mirror;
        glm::vec3 head;     // tracked, in the device's space
        glm::vec3 position; // the room's placement before the frame
        float angle;
    } cases[] = {
        {true, {0.4f, -0.3f, 1.6f}, {0.0f, 0.0f, 0.0f}, 0.0f},
        {true, {-1.2f, 2.0f, 1.1f}, {5.0f, -4.0f, 0.5f}, 1.3f},
        {true, {0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f}, -2.0f},
        {false, {0.4f, -0.3f, 1.6f}, {2.0f, 1.0f, 0.0f}, 0.7f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mirror " << c.mirror << ", head (" << c.head.x << ", " << c.head.y
                                        << ", " << c.head.z << "), angle " << c.angle);
        world->Set(StateSync::Global::IsMirrorModeEnabled, c.mirror);
        headset->head = c.head;
        placement->StopAnimation();
        placement->SetPosition(c.position);
        placement->SetAngle(c.angle);
        TestSupport::Recorded(core->GetGeometryRenderer())->ClearCalls();
        driver.Update();

        // Where this user's head is in the room, and where the frame drew it.
        const glm::vec3 expected = c.mirror ? centre : placement->TransformPoint(c.head);
        EXPECT_LT(glm::distance(placement->TransformStoredPoint(), expected), 1e-5f);
        EXPECT_FLOAT_EQ(placement->GetAngle(), c.mirror ? 0.0f : c.angle);
        // The frame's geometry holds more than the head: at least the head's points lie around the place.
        EXPECT_GE(PointsNear(Points(*TestSupport::Recorded(core->GetGeometryRenderer())), expected), headPoints);
    }
    studio->SetDroneEnabled(false);
    std::string error;
    core->GetVRSelector()->TrySetState(0, error);
}
TEST_F(MirrorModeGLTest, OnceThePresentersAvatarHasLoadedTheStudioCameraDrawsNoBuiltInHeadOnlyThePartyHat)
{
    ConfigManager::SetStringVariable("avatarGlbURL", "");
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    DroneCamera* studio = core->GetDroneCamera();
    AvatarManager* avatars = core->GetAvatarManager();
    ASSERT_TRUE(studio && avatars);
    studio->SetDronePosition(glm::vec3(3.0f, 3.0f, 1.5f));
    studio->SetDroneEnabled(true);
    driver.BringForeground();
    TestSupport::RecordingGeometryRenderer& geometry = *TestSupport::Recorded(core->GetGeometryRenderer());
    // The points drawn around the presenter's head in one frame (its update and its drawing).
    const auto pointsAtHead = [&]
    {
        geometry.ClearCalls();
        driver.Update();
        return PointsNear(Points(geometry), core->GetVRWorldTransform()->TransformStoredPoint());
    };
    ConfigManager::SetIntVariable("avatarEmotion", 0);
    EXPECT_GE(pointsAtHead(), HeadPoints());
    EXPECT_FALSE(studio->GetShouldDrawAvatarMesh());

    ASSERT_TRUE(TestSupport::LoadLocalAvatar(*avatars, TestSupport::AvatarFixture()));
    EXPECT_EQ(pointsAtHead(), 0u) << "the model alone";
    EXPECT_TRUE(studio->GetShouldDrawAvatarMesh());
    // With the party emotion the camera's picture adds the hat over the model, and nothing else.
    ConfigManager::SetIntVariable("avatarEmotion", 4);
    TestSupport::RecordingGeometryRenderer hat;
    hat.DrawPartyHat(glm::ivec3(255), glm::mat4(1.0f));
    EXPECT_EQ(pointsAtHead(), Points(hat).size());
    ConfigManager::SetIntVariable("avatarEmotion", 0);
    studio->SetDroneEnabled(false);
}
} // namespace MirrorModeGLTestLocal

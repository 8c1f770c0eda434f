// The studio camera over a Core with the scene services, the capture manager and the image panels: where a new
// camera stands and what it keeps, switching on (also by request) and off around movie captures, the picture
// size, the viewer standing at the camera, narration recording freezing it, what rides beside it when it moves,
// its look-at frame, and the capture manager returning to its view after a one-shot picture.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Scene/Projects/SceneTestSupport.h"
#include "App/AppTestSupport.h"
#include "App/tsApplication.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/DroneCamera.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Renders a plain frame of the asked size whose first byte counts the renders.
class CountingViewApplication : public tsApplication
{
public:
    // The size is recorded before the first byte is written, so the first render carries 1, the
    // second 2; the byte wraps to 0 at the 256th. Clearing the sizes restarts the count. Only the
    // alpha flag changes the pixel type; field of view and the last flag are ignored.
    Raster OffScreenRender(glm::tvec2<int> size, bool alpha, float, bool) override
    {
        sizes.push_back(size);
        Raster frame = Raster::ConstructEmpty(alpha ? Raster::RGBA8 : Raster::RGB8, glm::ivec3(size.x, size.y, 1));
        frame.GetScanLinePtr(0, 0)[0] = uint8_t(sizes.size());
        return frame;
    }
    std::vector<glm::tvec2<int>> sizes;
};

// Drives the camera without a window or GL: Core is built with the fixture, SetUp adds the
// services to it, and the application only notes which renders were asked for.
class DroneCameraTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("DroneCameraTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
        // This has to be stored before the camera is installed below, because a new camera takes
        // its position from it.
        ConfigManager::SetVec3Variable("lastDronePosition", glm::vec3(1.0f, -2.0f, 1.5f));
        CoreTestAccess::InstallSceneServices(core);
        CoreTestAccess::InstallVRWorldTransform(core);
        CoreTestAccess::InstallObjectSceneAndNarration(core);
        CoreTestAccess::InstallCaptureServices(core, new CaptureManager(), nullptr);
        CoreTestAccess::InstallImagePanels(core);
        CoreTestAccess::InstallStudio(core);
        // The viewer's head a little in front of the origin.
        core.GetVRWorldTransform()->SetStoredPoint(glm::vec3(0.2f, 0.3f, 1.6f));
    }
    // Core is a fixture member and so still exists here; the task manager gets one more update
    // before Core is destroyed.
    void TearDown() override { TaskManager::GetInstance()->Update(); }

    DroneCamera& Studio() { return *core.GetDroneCamera(); }
    glm::vec3 Head() const { return core.GetVRWorldTransform()->TransformStoredPoint(); }
    // The order matters: the camera updates before the render step, so a receiver it has put into
    // the capture manager is there when that step runs.
    void Frame()
    {
        core.GetCaptureFrame()->Update(0.016f);
        Studio().Update();
        core.GetCaptureFrame()->DoOffScreenRender(&app);
    }
    // A failed ASSERT leaves only this helper, not the calling test, which would then go on with
    // the camera off.
    void SwitchOn()
    {
        Studio().SetDroneEnabled(true);
        ASSERT_TRUE(Studio().GetIsDroneEnabled());
    }

    Core core{glm::tvec2<int>(96, 96), false};
    CountingViewApplication app;
};

TEST_F(DroneCameraTest, NewCameraStandsAtTheStoredPlaceAndStoresItsPlaceWhenItGoes)
{
    EXPECT_EQ(Studio().GetDronePosition(), glm::vec3(1.0f, -2.0f, 1.5f));
    EXPECT_EQ(Studio().GetFocusPoint(), glm::vec3(0.0f, 0.0f, 2.0f));
    EXPECT_FALSE(Studio().GetIsDroneEnabled());
    EXPECT_FALSE(Studio().GetCaptureReceiver());
    ASSERT_TRUE(Studio().GetMirrorPanel());
    EXPECT_EQ(Studio().GetMirrorPanel()->GetKind(), 2);
    EXPECT_FALSE(Studio().GetMirrorPanel()->GetInteractiveObject());

    // Off, an update only hides the camera and its mirror.
    Frame();
    EXPECT_FALSE(Studio().GetIsModelVisible());
    EXPECT_FALSE(Studio().GetMirrorPanel()->GetVisible());
    // With the camera off the capture manager has no receiver, so the render step asks the
    // application for nothing.
    EXPECT_TRUE(app.sizes.empty());

    // The coordinates are exact in binary and short in decimal, so the exact comparison after the
    // round trip through the file holds.
    Studio().SetDronePosition({-1.0f, 2.5f, 1.25f});
    int changes = 0;
    // The callback refers to a local, so it is cleared right after the deletion. That also limits
    // the count to changes made while the camera is destroyed.
    ConfigManager::SetVariableChangedCallback([&] { ++changes; });
    CoreTestAccess::DeleteStudio(core);
    ConfigManager::SetVariableChangedCallback({});
    EXPECT_GE(changes, 1);
    // Saved: a fresh load of the configuration file has it.
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    // SetUp had put (1, -2, 1.5) here, so the new value shows that destroying the camera stored
    // its last place.
    EXPECT_EQ(ConfigManager::GetVec3Variable("lastDronePosition"), glm::vec3(-1.0f, 2.5f, 1.25f));
}

TEST_F(DroneCameraTest, RequestedSwitchOnTakesTheWholeFrameAndTheViewIsRenderedFromTheNext)
{
    // This only leaves a request; the next Update carries it out.
    Studio().SetShouldEnableDrone();
    const glm::vec3 panelBefore = Studio().GetMirrorPanel()->GetPosition();
    // The camera is updated alone, without the render step, so the single render counted further
    // down belongs to the full frame that follows.
    Studio().Update();
    EXPECT_TRUE(Studio().GetIsDroneEnabled());
    ASSERT_TRUE(Studio().GetCaptureReceiver());
    EXPECT_EQ(core.GetCaptureManager()->GetCaptureReceiver(), Studio().GetCaptureReceiver());
    EXPECT_EQ(Studio().GetFocusPoint(), glm::vec3(0.0f, 0.0f, 2.0f)) << "the switch-on frame does nothing else";
    EXPECT_EQ(Studio().GetMirrorPanel()->GetPosition(), panelBefore);

    Frame();
    EXPECT_EQ(Studio().GetFocusPoint(), Head()) << "focus mode 0 follows the viewer's head";
    EXPECT_TRUE(Studio().GetIsModelVisible());
    EXPECT_TRUE(Studio().GetMirrorPanel()->GetVisible());
    EXPECT_EQ(app.sizes.size(), 1u);
    // The mirror hangs behind the camera, looking along it.
    const glm::mat4 frame = Studio().GetTransform();
    const glm::vec3 behind = Studio().GetMirrorPanel()->GetPosition() - Studio().GetDronePosition();
    // The third column of the frame is the viewing direction, so a negative dot product means
    // behind: a camera looking along +y would have its mirror 0.075 lower in y. Only this
    // component is checked, not any sideways or vertical offset.
    EXPECT_NEAR(glm::dot(behind, glm::vec3(frame[2])), -0.075f, 1e-5f);
    // The panel's second axis, not its third, runs along the camera's viewing direction.
    EXPECT_EQ(glm::vec3(Studio().GetMirrorPanel()->GetRotation()[1]), glm::vec3(frame[2]));
}

// One missing dimension replaces both: 0 x 400 gives 870 x 546, not 870 x 400.
TEST_F(DroneCameraTest, PictureSizeFollowsTheWindowAndFallsBackWhenItHasNoArea)
{
    struct Case
    {
        int width, height;
        glm::tvec2<int> expected;
    };
    for (const Case& c : {Case{640, 400, {640, 400}}, Case{0, 400, {870, 546}}, Case{640, 0, {870, 546}},
                          Case{0, 0, {870, 546}}})
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        QV::ScreenBufferSizes size;
        size.m_windowWidth = c.width;
        size.m_windowHeight = c.height;
        // The framebuffer is made twice the window, as on a high-density display, so the expected
        // 640 x 400 can only come from the window's size; the framebuffer's would be 1280 x 800.
        size.m_framebufferWidth = 2 * c.width;
        size.m_framebufferHeight = 2 * c.height;
        Studio().SetCaptureSize(size);
        // Only the first case switches the camera on. The later ones change the size while it
        // runs, so the size of the receiver in use has to follow.
        if (!Studio().GetIsDroneEnabled())
            SwitchOn();
        app.sizes.clear();
        Frame();
        ASSERT_EQ(app.sizes.size(), 1u);
        EXPECT_EQ(app.sizes[0], c.expected);
        EXPECT_EQ(Studio().GetCaptureReceiver()->GetSize(), c.expected);
        const QV::ScreenBufferSizes kept = Studio().GetCaptureSize();
        // The fallback covers the framebuffer fields too: for 640 x 0 they went in as 1280 x 0 and
        // come back as 870 x 546.
        if (c.expected.x == 870)
        {
            EXPECT_EQ(kept.m_framebufferWidth, 870);
            EXPECT_EQ(kept.m_framebufferHeight, 546);
        }
    }
}

TEST_F(DroneCameraTest, ViewerAtTheCameraHidesItAndItsMirrorTheFrameAfter)
{
    SwitchOn();
    // The limit itself counts as far: 0.39 is near, 0.4 is not. Going from near to far also shows
    // the model and mirror coming back.
    for (const auto& [distance, near] : {std::pair{0.39f, true}, std::pair{0.4f, false}, std::pair{2.0f, false}})
    {
        SCOPED_TRACE(distance);
        Studio().SetDronePosition(Head() + glm::vec3(0.0f, -distance, 0.0f));
        // The first frame measures the distance; what is shown follows from that result only in
        // the second, hence two frames before visibility is checked.
        Frame();
        EXPECT_EQ(Studio().GetIsViewerNear(), near);
        Frame();
        EXPECT_EQ(Studio().GetIsModelVisible(), !near);
        EXPECT_EQ(Studio().GetMirrorPanel()->GetVisible(), !near);
    }
}

TEST_F(DroneCameraTest, MovieCaptureKeepsItsReceiverWhateverTheSwitchSays)
{
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    keyFrames->SetIsCapturing(true);
    Studio().SetDroneEnabled(true);
    EXPECT_FALSE(Studio().GetIsDroneEnabled()) << "switching on during a movie is ignored";
    EXPECT_FALSE(core.GetCaptureManager()->GetCaptureReceiver());
    keyFrames->SetIsCapturing(false);

    SwitchOn();
    // Holding this pointer keeps the first receiver alive, so a later one cannot reuse its address
    // and the inequality below really means a new object.
    const std::shared_ptr<CaptureReciever> mine = Studio().GetCaptureReceiver();
    auto movie = std::make_shared<DroneCameraCaptureReceiver>(glm::tvec2<int>(8, 8));
    core.GetCaptureManager()->SetReciever(movie);
    keyFrames->SetIsCapturing(true);
    // During a movie, switching off changes the camera's own state but leaves the capture
    // manager's receiver alone; without a movie, as at the end of this test, it empties it.
    Studio().SetDroneEnabled(false);
    EXPECT_FALSE(Studio().GetIsDroneEnabled());
    EXPECT_EQ(core.GetCaptureManager()->GetCaptureReceiver(), movie) << "the movie goes on";
    keyFrames->SetIsCapturing(false);

    SwitchOn();
    EXPECT_NE(Studio().GetCaptureReceiver(), mine) << "every switch-on makes a new receiver";
    Studio().SetDroneEnabled(false);
    EXPECT_FALSE(core.GetCaptureManager()->GetCaptureReceiver());
    EXPECT_TRUE(Studio().GetCaptureReceiver()) << "the camera keeps its receiver";
}

TEST_F(DroneCameraTest, RecordingANarrationFreezesThePlace)
{
    SwitchOn();
    // One frame has to run first so that the mirror is already in its place beside the camera when
    // its position is noted.
    Frame();
    const glm::vec3 atStart = Studio().GetDronePosition();
    const glm::vec3 mirror = Studio().GetMirrorPanel()->GetPosition();
    core.GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Recording);
    // The position is read only after a frame, so the check holds whether the move is refused at
    // once or undone by the update.
    Studio().SetDronePosition(atStart + glm::vec3(0.5f, 0.5f, 0.0f));
    Frame();
    EXPECT_EQ(Studio().GetDronePosition(), atStart);
    EXPECT_EQ(Studio().GetMirrorPanel()->GetPosition(), mirror);

    core.GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
    const glm::vec3 moved = atStart + glm::vec3(0.5f, 0.5f, 0.0f);
    Studio().SetDronePosition(moved);
    Frame();
    EXPECT_EQ(Studio().GetDronePosition(), moved);
}

TEST_F(DroneCameraTest, WhatRidesBesideTheCameraKeepsItsDistanceAndSide)
{
    const glm::vec3 focus(0.0f, 0.0f, 1.5f);
    const glm::vec3 from(0.0f, -2.0f, 1.5f);
    // Beside the camera on its right (+x when it looks along +y), a little in front.
    const glm::vec3 beside = from + glm::vec3(0.4f, 0.1f, 0.0f);
    struct Case
    {
        const char* name;
        glm::vec3 to;
        // Only x and y are compared with this; the height is checked against 1.5, which the
        // camera, focus and offset point share.
        glm::vec3 expected; // where the offset points after the move
    };
    // The offset is 0.4 to the right and 0.1 forward. From (2, 0) the camera looks along -x and
    // its right is +y, giving (1.9, 0.4); from (0, 2) it looks along -y with -x on its right,
    // giving (-0.4, 1.9). Moving straight back leaves the heading, and so the offset, unchanged.
    for (const Case& c : {Case{"a quarter turn round", {2.0f, 0.0f, 1.5f}, {2.0f - 0.1f, 0.4f, 0.0f}},
                          Case{"straight back", {0.0f, -3.0f, 1.5f}, {0.4f, -3.0f + 0.1f, 0.0f}},
                          Case{"half round", {0.0f, 2.0f, 1.5f}, {-0.4f, 2.0f - 0.1f, 0.0f}}})
    {
        SCOPED_TRACE(c.name);
        const glm::vec3 carried = DroneCamera::CarriedAlong(from, c.to, focus, beside);
        EXPECT_NEAR(glm::length(carried - c.to), glm::length(beside - from), 1e-5f);
        EXPECT_NEAR(carried.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(carried.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(carried.z, 1.5f, 1e-5f);
    }
    // Looking straight down from or to the new place: the offset is kept as it is, a valid point.
    const glm::vec3 above = DroneCamera::CarriedAlong(from, {0.0f, 0.0f, 3.0f}, focus, beside);
    // From (0, 0, 3) the focus lies exactly below, so the horizontal direction to it has zero
    // length and normalising it would give NaN.
    EXPECT_FALSE(std::isnan(above.x) || std::isnan(above.y) || std::isnan(above.z));
    EXPECT_NEAR(glm::length(above - glm::vec3(0.0f, 0.0f, 3.0f)), glm::length(beside - from), 1e-5f);

    // The camera carries what is installed beside it.
    glm::vec3 prompter = Studio().GetDronePosition() + glm::vec3(0.3f, 0.0f, 0.2f);
    Studio().SetCarried(DroneCamera::Carried{[&] { return prompter; }, [&](const glm::vec3& p) { prompter = p; }});
    // This must be computed before the move, since the move changes both the camera's position and
    // the carried point that go into it.
    const glm::vec3 expected = DroneCamera::CarriedAlong(Studio().GetDronePosition(), {3.0f, 3.0f, 1.0f},
                                                         Studio().GetFocusPoint(), prompter);
    Studio().SetDronePosition({3.0f, 3.0f, 1.0f});
    // The carried point moves inside SetDronePosition, with no update needed.
    EXPECT_EQ(prompter, expected);
}

TEST_F(DroneCameraTest, LookFrameIsUprightAndAimedAtTheFocus)
{
    for (const glm::vec3 focus : {glm::vec3(0.0f, 0.0f, 2.0f), glm::vec3(3.0f, 1.0f, 0.5f), glm::vec3(-1.0f, -4.0f, 2.5f)})
    {
        // The three focus points lie above, below and above this height, so the frame is tried
        // with the camera tilted both ways.
        const glm::vec3 position(1.0f, -2.0f, 1.5f);
        const glm::mat4 m = DroneCamera::LookFrame(position, focus);
        const glm::vec3 r(m[0]), u(m[1]), f(m[2]);
        EXPECT_LT(glm::length(f - glm::normalize(focus - position)), 1e-5f);
        EXPECT_NEAR(r.z, 0.0f, 1e-6f) << "the right axis is level";
        // With the camera looking along +y, this cross product is -x. Together with the up axis it
        // makes a right-handed frame whose third column is the viewing direction; swapping the
        // operands would mirror it.
        EXPECT_LT(glm::length(r - glm::normalize(glm::cross(glm::vec3(0, 0, 1), f))), 1e-5f);
        EXPECT_GT(u.z, 0.0f) << "upright";
        EXPECT_NEAR(glm::dot(r, u), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::dot(u, f), 0.0f, 1e-5f);
        EXPECT_EQ(glm::vec3(m[3]), position);
    }
}

TEST_F(DroneCameraTest, AfterAOneShotPictureTheCaptureReturnsToTheCamerasView)
{
    SwitchOn();
    int pictures = 0;
    // The one-shot receiver displaces the camera's own, as any capture request made while the
    // camera is on would.
    core.GetCaptureManager()->SetReciever(
        std::make_shared<CallbackCaptureReceiver>(glm::tvec2<int>(16, 9), false, [&](Raster) { ++pictures; }));
    Frame();
    EXPECT_EQ(pictures, 1);
    Frame();
    EXPECT_EQ(core.GetCaptureManager()->GetCaptureReceiver(), Studio().GetCaptureReceiver());
    // The earlier frames rendered too, so the list is emptied to count the third frame alone.
    app.sizes.clear();
    Frame();
    EXPECT_EQ(app.sizes.size(), 1u) << "the view is rendered again";

    // Switched off, nothing takes over.
    Studio().SetDroneEnabled(false);
    core.GetCaptureManager()->SetReciever(
        std::make_shared<CallbackCaptureReceiver>(glm::tvec2<int>(16, 9), false, [&](Raster) { ++pictures; }));
    // The same two frames that brought the camera's receiver back above now end with none.
    Frame();
    Frame();
    EXPECT_FALSE(core.GetCaptureManager()->GetCaptureReceiver());
}
} // namespace

namespace
{
TEST_F(DroneCameraTest, FocusModeSetsTheFocusAtOnceAndWithoutAProjectTheDataFocusKeepsIt)
{
    // The eye point is set apart from the stored head point (0.2, 0.3, 1.6), so the checks at the
    // end can tell which of the two the focus took.
    core.GetVRWorldTransform()->SetEyePoint(glm::vec3(0.5f, -0.5f, 1.7f));
    const glm::vec3 eye = core.GetVRWorldTransform()->TransformEyePoint();
    // This is far from both eye and head, so any unwanted following in mode 1 would show.
    Studio().SetFocusPoint({4.0f, 4.0f, 4.0f});
    Studio().SetFocusMode(1);
    EXPECT_EQ(Studio().GetFocusMode(), 1);
    EXPECT_EQ(Studio().GetFocusPoint(), glm::vec3(4.0f, 4.0f, 4.0f)) << "no project: the focus stays";
    SwitchOn();
    Frame();
    EXPECT_EQ(Studio().GetFocusPoint(), glm::vec3(4.0f, 4.0f, 4.0f)) << "nor does the update move it";

    Studio().SetFocusMode(0);
    EXPECT_EQ(Studio().GetFocusPoint(), eye) << "the user's eye at once";
    Frame();
    EXPECT_EQ(Studio().GetFocusPoint(), Head()) << "then the head, frame by frame";
}
} // namespace

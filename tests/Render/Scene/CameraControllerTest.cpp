/*
 * Drives the free-flight and trackball camera controllers with simulated input and checks where
 * the camera ends up. Each fixture connects a real EventManager to a controller; the tests
 * dispatch key, mouse, scroll and joystick events, call Update with a time step and compare
 * positions, directions and angles. In free flight the eye point lives in the world transform and
 * the camera follows it, while the trackball moves the camera directly around a centre. Held input
 * acts over time in Update, whereas a free-flight scroll takes effect on dispatch.
 */
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/Scene/QVTrackballCameraController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/gtc/constants.hpp>

#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"

using namespace QV::BasicEvents;

namespace
{
void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The controller is declared last and so destroyed first, while the camera, the world transform
// and the event manager it was given still exist.
class FreeFlightTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_controller = std::make_unique<QV::CameraFreeFlightController>(&m_world);
        m_controller->SetCamera(&m_camera);
        m_controller->RegisterEvents(&m_events);
    }
    void Key(int key, QV::InputPhase phase) { m_events.Dispatch(OnKeyEvent{key, 0, int(phase), 0}, 1); }
    void Drag(int button, glm::vec2 from, glm::vec2 to)
    {
        // The button event carries no position, so a move has to set the starting point before the
        // press.
        m_events.Dispatch(OnMouseMoveEvent{from.x, from.y, 800, 600}, 1);
        m_events.Dispatch(OnMouseButtonEvent{button, int(QV::InputPhase::Press)}, 1);
        m_events.Dispatch(OnMouseMoveEvent{to.x, to.y, 800, 600}, 1);
        m_events.Dispatch(OnMouseButtonEvent{button, int(QV::InputPhase::Release)}, 1);
    }
    glm::vec3 Eye() const { return m_world.TransformEyePoint(); }

    QV::EventManager m_events;
    QV::VRWorldTransform m_world;
    QV::Camera m_camera;
    std::unique_ptr<QV::CameraFreeFlightController> m_controller;
};
}  // namespace

TEST_F(FreeFlightTest, HeldKeysMoveTheEyePointAtTheSpeed)
{
    struct Case
    {
        int key;
        glm::vec3 direction;  // in the room, heading +x, level
    };
    // With the view along +x and z up, left is +y, which is why D has a negative y.
    const Case cases[] = {
        {QV::KEY_W, {1, 0, 0}}, {QV::KEY_S, {-1, 0, 0}}, {QV::KEY_D, {0, -1, 0}},
        {QV::KEY_A, {0, 1, 0}}, {QV::KEY_E, {0, 0, 1}},  {QV::KEY_Q, {0, 0, -1}},
    };
    m_controller->SetSpeed(2.0f);
    for (const Case& c : cases)
    {
        const glm::vec3 start = Eye();
        Key(c.key, QV::InputPhase::Press);
        EXPECT_TRUE(m_controller->HasInput());
        m_controller->Update(0.5f);
        // A key repeat must neither add speed nor end the movement.
        Key(c.key, QV::InputPhase::Repeat);
        m_controller->Update(0.25f);
        Key(c.key, QV::InputPhase::Release);
        EXPECT_FALSE(m_controller->HasInput());
        m_controller->Update(0.25f);
        // Held for 0.5 s and 0.25 s at speed 2, the key gives 1.5 units; the update after the
        // release adds nothing.
        ExpectNear(Eye() - start, c.direction * 1.5f);
    }
}

TEST_F(FreeFlightTest, MovesFollowTheWorldTurnAndTheEyeStaysInDataSpace)
{
    // A quarter turn plus a shift of the world: W must follow the turn, while the shift drops out
    // of the difference between the two eye points.
    m_world.SetAngle(glm::half_pi<float>());
    m_world.SetPosition(glm::vec3(10, 0, 0));
    const glm::vec3 start = Eye();
    Key(QV::KEY_W, QV::InputPhase::Press);
    m_controller->Update(1.0f);
    ExpectNear(Eye() - start, glm::vec3(0, 1, 0));  // the turn heads the view along +y
    ExpectNear(m_camera.GetPosition(), Eye());
}

TEST_F(FreeFlightTest, RightDragTurnsAndPitchStopsAt85Degrees)
{
    Drag(0, {100, 100}, {300, 300});  // a left drag turns nothing
    EXPECT_EQ(m_controller->GetYaw(), 0.0f);
    Drag(1, {100, 100}, {200, 80});
    // A pixel is worth 0.005 rad. 100 pixels to the right turn the yaw by -0.5, and 20 pixels up
    // the screen, where y gets smaller, raise the pitch by 0.1.
    EXPECT_NEAR(m_controller->GetYaw(), -100 * 0.005f, 1e-6f);
    EXPECT_NEAR(m_controller->GetPitch(), 20 * 0.005f, 1e-6f);
    m_controller->ApplyHeadToCamera();
    // The view direction for pitch 0.1 and yaw -0.5, with yaw 0 along +x.
    const glm::vec3 expected(std::cos(0.1f) * std::cos(-0.5f), std::cos(0.1f) * std::sin(-0.5f), std::sin(0.1f));
    ExpectNear(m_camera.GetDirection(), expected);
    // 5000 pixels would add 25 rad, so the pitch has to stop at the limit. The drag back is long
    // enough to reach the opposite limit.
    Drag(1, {0, 0}, {0, -5000});
    EXPECT_NEAR(m_controller->GetPitch(), glm::radians(85.0f), 1e-5f);
    Drag(1, {0, 0}, {0, 10000});
    EXPECT_NEAR(m_controller->GetPitch(), -glm::radians(85.0f), 1e-5f);
}

TEST_F(FreeFlightTest, StandingKeepsMovesLevelAndIgnoresUpAndDown)
{
    Drag(1, {0, 0}, {0, -100});  // look up by 0.5 rad
    m_controller->SetStanding(true);
    const glm::vec3 start = Eye();
    Key(QV::KEY_W, QV::InputPhase::Press);
    Key(QV::KEY_E, QV::InputPhase::Press);
    m_controller->Update(1.0f);
    // E is ignored, and W covers the full unit on the level: the move is not shortened by the
    // cosine of the pitch.
    ExpectNear(Eye() - start, glm::vec3(1, 0, 0));
}

TEST_F(FreeFlightTest, ScrollStepsAndJoystickLook)
{
    const glm::vec3 start = Eye();
    m_events.Dispatch(OnScrollEvent{2.0f, true, 0}, 1);
    // Two wheel steps move the eye by 0.2 along the view, without an Update.
    ExpectNear(Eye() - start, glm::vec3(0.2f, 0, 0));
    m_events.Dispatch(OnJoystickMoveEvent{0, 1.0f, 0.0f}, 1);
    EXPECT_TRUE(m_controller->HasInput());
    m_controller->Update(0.1f);
    // Full deflection turns at 1.5 rad per second, so 0.1 s gives -0.15.
    EXPECT_NEAR(m_controller->GetYaw(), -0.15f, 1e-6f);
    // The stick counts as input until an event reports it centred again.
    m_events.Dispatch(OnJoystickMoveEvent{0, 0.0f, 0.0f}, 1);
    EXPECT_FALSE(m_controller->HasInput());
}

TEST_F(FreeFlightTest, NothingWhileTheVirtualDisplayIsInUse)
{
    Key(QV::KEY_W, QV::InputPhase::Press);
    m_controller->SetVirtualDisplayInUse(true);
    // Switching the display on drops the W that is already held.
    EXPECT_FALSE(m_controller->HasInput());
    const glm::vec3 start = Eye();
    Key(QV::KEY_D, QV::InputPhase::Press);
    m_events.Dispatch(OnScrollEvent{3.0f, true, 0}, 1);
    Drag(1, {0, 0}, {100, 100});
    m_controller->Update(1.0f);
    ExpectNear(Eye(), start);
    EXPECT_EQ(m_controller->GetYaw(), 0.0f);
    m_controller->SetVirtualDisplayInUse(false);
    // W was dropped and D was pressed while input was ignored, so neither may start moving the eye
    // once the display is released.
    m_controller->Update(1.0f);
    ExpectNear(Eye(), start);
}

TEST_F(FreeFlightTest, ApplyHeadAndSync)
{
    m_world.SetAngle(0.3f);
    m_world.SetPosition(glm::vec3(1, 2, 3));
    m_world.SetEyePoint(glm::vec3(0.5f, -1, 2));
    m_controller->ApplyHeadToCamera();
    const glm::mat4 matrix = m_world.GetMatrix();
    ExpectNear(m_camera.GetPosition(), m_world.TransformEyePoint());
    // The matrix's third column points backwards, hence the minus; the second column is up.
    ExpectNear(m_camera.GetDirection(), -glm::vec3(matrix[2]));
    ExpectNear(m_camera.GetUp(), glm::vec3(matrix[1]));
    // The view matrix was updated: it takes the eye to the origin.
    ExpectNear(glm::vec3(*m_camera.GetViewProjectionMatrix() * glm::vec4(m_world.TransformEyePoint(), 1)),
               glm::vec3(0.0f));

    Key(QV::KEY_W, QV::InputPhase::Press);
    m_events.Dispatch(OnJoystickMoveEvent{0, 0.5f, 0.5f}, 1);
    // Syncing forgets the held key and the stick, so the next Update leaves the eye in place.
    m_controller->SyncCamera();
    EXPECT_FALSE(m_controller->HasInput());
    const glm::vec3 eye = Eye();
    m_controller->Update(1.0f);
    ExpectNear(Eye(), eye);
}

namespace
{
// Starts 5 units from the centre, looking straight at it. The provider reads m_centre when it is
// called, so a test can move the centre by assigning the member.
class TrackballTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_camera.SetPosition(glm::vec3(0, -5, 0));
        m_camera.SetDirection(glm::vec3(0, 1, 0));
        m_controller = std::make_unique<TrackballCameraController>(&m_camera, true);
        m_controller->SetCentreProvider([this] { return m_centre; });
        m_controller->RegisterEvents(&m_events);
    }
    // Takes the phase as a number, so it sends releases as well as presses, for the left button.
    void Press(int phase) { m_events.Dispatch(OnMouseButtonEvent{0, phase}, 1); }
    void MoveTo(float x, float y) { m_events.Dispatch(OnMouseMoveEvent{x, y, 800, 600}, 1); }

    QV::EventManager m_events;
    QV::Camera m_camera;
    glm::vec3 m_centre{0.0f};
    std::unique_ptr<TrackballCameraController> m_controller;
};
}  // namespace

TEST_F(TrackballTest, LeftDragOrbitsTheCentre)
{
    MoveTo(100, 100);
    Press(int(QV::InputPhase::Press));
    // Half pi divided by 0.005 rad per pixel is about 314 pixels to the left, which carries the
    // camera from (0, -5, 0) to (5, 0, 0).
    MoveTo(100 - glm::half_pi<float>() / 0.005f, 100);  // a quarter turn
    Press(int(QV::InputPhase::Release));
    // The drag is already over when Update runs, and its movement must still count.
    m_controller->Update(0.016f);
    ExpectNear(m_camera.GetPosition(), glm::vec3(5, 0, 0), 1e-3f);
    ExpectNear(m_camera.GetDirection(), glm::vec3(-1, 0, 0), 1e-3f);
    MoveTo(0, 0);  // no drag any more
    m_controller->Update(0.016f);
    ExpectNear(m_camera.GetPosition(), glm::vec3(5, 0, 0), 1e-3f);
}

TEST_F(TrackballTest, ScrollScalesTheDistance)
{
    m_events.Dispatch(OnScrollEvent{1.0f, true, 0}, 1);
    // A step multiplies the distance by 0.9: 5 becomes 4.5, and two steps back divide by 0.81,
    // giving about 5.56. The distance changes on dispatch; the camera is checked after Update.
    EXPECT_NEAR(m_controller->GetDistance(), 4.5f, 1e-5f);
    m_events.Dispatch(OnScrollEvent{-2.0f, true, 0}, 1);
    EXPECT_NEAR(m_controller->GetDistance(), 5.0f / 0.9f, 1e-4f);
    m_controller->Update(0.016f);
    EXPECT_NEAR(glm::length(m_camera.GetPosition()), 5.0f / 0.9f, 1e-4f);
    // The centre comes from the provider each frame: the orbit follows it when it moves.
    m_centre = glm::vec3(1, 1, 1);
    m_controller->Update(0.016f);
    EXPECT_NEAR(glm::length(m_camera.GetPosition() - m_centre), 5.0f / 0.9f, 1e-4f);
    ExpectNear(glm::normalize(m_centre - m_camera.GetPosition()), m_camera.GetDirection(), 1e-4f);
    // Without a drag, a wheel step or a moving centre the camera is left where another controller may have put
    // it; the next step orbits from there.
    const glm::vec3 placed(0, -3, 0);
    m_camera.SetPosition(placed);
    m_camera.SetDirection(glm::vec3(0, 1, 0));
    m_controller->Update(0.016f);
    ExpectNear(m_camera.GetPosition(), placed, 1e-5f);
    m_events.Dispatch(OnScrollEvent{1.0f, true, 0}, 1);
    m_controller->Update(0.016f);
    // The step has to start from the new distance, the square root of 18 or about 4.24, giving
    // 3.82, and not from the 5.56 of the earlier orbit.
    EXPECT_NEAR(glm::length(m_camera.GetPosition() - m_centre), 0.9f * glm::length(placed - m_centre), 1e-4f);
    ExpectNear(glm::normalize(m_centre - m_camera.GetPosition()), m_camera.GetDirection(), 1e-4f);
}

TEST_F(TrackballTest, DisablingEndsADragAndAnOpenMenuIgnoresInput)
{
    MoveTo(0, 0);
    Press(int(QV::InputPhase::Press));
    EXPECT_TRUE(m_controller->IsDragging());
    m_controller->SetDisabled(true);
    EXPECT_FALSE(m_controller->IsDragging());
    // Neither the move while disabled nor the one after enabling may turn the camera: the ended
    // drag does not resume without a new press.
    MoveTo(300, 0);
    m_controller->SetDisabled(false);
    MoveTo(600, 0);
    m_controller->Update(0.016f);
    ExpectNear(m_camera.GetPosition(), glm::vec3(0, -5, 0), 1e-4f);

    m_controller->SetMenuOpen(true);
    m_events.Dispatch(OnScrollEvent{1.0f, true, 0}, 1);
    Press(int(QV::InputPhase::Press));
    EXPECT_FALSE(m_controller->IsDragging());
    // The scroll sent while the menu was open must not be saved up and applied by this Update.
    m_controller->Update(0.016f);
    ExpectNear(m_camera.GetPosition(), glm::vec3(0, -5, 0), 1e-4f);
}

// Moving around the room: the teleport ray and its landing point, the teleport component (aiming, the 100 ms
// tap, chairs, colours, the move), the swipe control's thumbstick and touchpad styles (snap turns about the
// head, teleports, free flight) and grab-to-move with its hand-over.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/MovementComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Components/TeleportArc.h"
#include "Toolchain/Components/TeleportComponent.h"
#include "Interface/VirtualDisplay/FlipMenu.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::RecordingGeometryRenderer;
using TestSupport::TwoHandToolchain;

// The walking tool carries all three movement components at once, so a test reaches each of them
// through the active tool of either hand. "None" fills the remaining tool slots.
const char* const k_moveTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="walkTool" order="1"><component class="DefaultToolScene"/><component class="TeleportComponent"/>
    <component class="SwipeControlComponent"/><component class="MovementComponent"/></tool>
</tools>)";

// Colours are written as red, green, blue and alpha in hexadecimal. The tests compare the first
// three parts: 3A9BDC for a valid floor target and for a chair in colour-blind mode, 4CD964 for a
// chair otherwise.
const char* const k_teleportColours = R"(<ColorVariables>
  <Color name="Accent" value="3A9BDCFF"/>
  <Color name="GreenTeleport" value="4CD964C0"/>
</ColorVariables>)";

// Lines of the recorded calls: each "EndLines" closes the vertices before it.
std::vector<std::vector<glm::vec3>> RecordedLines(const std::vector<RecordingGeometryRenderer::Call>& calls)
{
    // One open line is kept at the back of the list. Two vertices and an "EndLines" give one full
    // line and a new empty one, which the final pop_back removes. Vertices with no "EndLines"
    // after them are dropped with it, and no calls at all give an empty list.
    std::vector<std::vector<glm::vec3>> lines(1);
    for (const RecordingGeometryRenderer::Call& call : calls)
    {
        if (call.name == "AddVertex")
            lines.back().push_back(call.a);
        else if (call.name == "EndLines")
            lines.emplace_back();
    }
    lines.pop_back();
    return lines;
}

// A rotation whose pointing axis (the negated third column) is `pointing`.
glm::mat4 Pointing(const glm::vec3& pointing)
{
    // The direction need not be unit length, but it must not be zero, since normalising a zero
    // vector gives no usable axis.
    const glm::vec3 back = -glm::normalize(pointing);
    // The helper must not be parallel to the axis, or the cross product vanishes. For straight
    // down, back is (0, 0, 1), so the helper switches to (1, 0, 0), which gives x = (0, -1, 0) and
    // y = (1, 0, 0).
    const glm::vec3 helper = std::abs(back.z) > 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
    const glm::vec3 x = glm::normalize(glm::cross(helper, back));
    // Back and x are perpendicular unit vectors, so y is already unit length.
    const glm::vec3 y = glm::cross(back, x);
    return glm::mat4(glm::vec4(x, 0), glm::vec4(y, 0), glm::vec4(back, 0), glm::vec4(0, 0, 0, 1));
}

// Pointing `degrees` away from straight up, towards +y.
glm::mat4 Tilted(float degrees)
{
    // 0 degrees gives (0, 0, 1), straight up; 90 gives (0, 1, 0), level; 150 gives about (0, 0.5,
    // -0.87), which points down at the floor.
    const float r = glm::radians(degrees);
    return Pointing(glm::vec3(0.0f, std::sin(r), std::cos(r)));
}

// The direction here has length 2, yet the dashes keep their 0.18 length, so the length of the
// direction must not affect the drawing.
TEST(TeleportArcTest, StraightDownLandsBelowTheStartWithThreeDashes)
{
    RecordingGeometryRenderer renderer;
    TeleportArc arc;
    // The phase is static and survives from one arc and test to the next, so it is set before the
    // dash positions are checked. Drawing with 0 seconds then leaves it unscrolled.
    TeleportArc::SetPhase(0.0f);
    arc.SetRay(glm::vec3(0.25f, -0.5f, 1.0f), glm::vec3(0.0f, 0.0f, -2.0f));
    arc.Draw(renderer, 0.0f);
    const auto lines = RecordedLines(renderer.GetCalls());
    // Dashes of 0.18 with gaps of 0.18 from z = 1: [1, 0.82], [0.64, 0.46], [0.28, 0.1]; the next ends below 0.
    ASSERT_EQ(lines.size(), 3u);
    const float tops[3] = {1.0f, 0.64f, 0.28f};
    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ(lines[i].size(), 2u);
        EXPECT_NEAR(lines[i][0].z, tops[i], 1e-5f);
        EXPECT_NEAR(lines[i][1].z, tops[i] - 0.18f, 1e-5f);
    }
    EXPECT_EQ(lines[0][0], glm::vec3(0.25f, -0.5f, 1.0f)) << "phase 0: the first dash starts at the start";
    const glm::vec3 target = arc.GetTarget();
    EXPECT_NEAR(target.x, 0.25f, 1e-6f);
    EXPECT_NEAR(target.y, -0.5f, 1e-6f);
    EXPECT_NEAR(target.z, 0.0f, 1e-6f);
    for (const auto& call : renderer.GetCalls())
        if (call.name == "AddVertex")
        {
            EXPECT_FLOAT_EQ(call.value, 0.005f);
            EXPECT_EQ(call.colour, glm::ivec4(0, 0, 0, 255));
        }
}

// A ray that cannot land leaves the target at -1000 on each axis. That includes a start exactly on
// the floor with a downward direction, and a zero direction, which must not turn into invalid
// numbers.
TEST(TeleportArcTest, RaysThatCannotLandHaveNoTarget)
{
    struct Case
    {
        const char* what;
        glm::vec3 start;
        glm::vec3 direction;
    };
    const Case cases[] = {
        {"below the floor", {0, 0, -0.5f}, {0, 0, -1}},
        {"on the floor", {0, 0, 0}, {0, 1, -1}},
        {"pointing up", {0, 0, 1}, {0, 1, 0.2f}},
        {"no direction", {0, 0, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // A new arc for each case keeps a target found earlier from hiding a failure.
        RecordingGeometryRenderer renderer;
        TeleportArc arc;
        arc.SetRay(c.start, c.direction);
        arc.Draw(renderer, 0.016f);
        EXPECT_EQ(arc.GetTarget(), glm::vec3(-1000.0f)) << c.what;
    }
}

TEST(TeleportArcTest, PhaseIsSharedScrollsAndWraps)
{
    RecordingGeometryRenderer renderer;
    TeleportArc first;
    TeleportArc second;
    first.SetRay(glm::vec3(0, 0, 1), glm::vec3(0, 0, -1));
    second.SetRay(glm::vec3(0, 0, 1), glm::vec3(0, 0, -1));
    // Each draw moves the shared phase on by a tenth of its seconds. Two arcs drawing 0.1 s each
    // add 0.01 twice, so the phase reads 0.02 whichever arc drew.
    TeleportArc::SetPhase(0.0f);
    first.Draw(renderer, 0.1f);
    second.Draw(renderer, 0.1f);
    EXPECT_NEAR(TeleportArc::GetPhase(), 0.02f, 1e-7f);

    // Past 0.03 a leading part-dash from the start comes first; past 0.06 the phase starts over.
    TeleportArc::SetPhase(0.035f);
    RecordingGeometryRenderer leading;
    first.Draw(leading, 0.0f);
    const auto lines = RecordedLines(leading.GetCalls());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0][0], glm::vec3(0, 0, 1));
    // The ray runs at 6 units a second. A phase of 0.035 is 0.005 s past 0.03, so the leading part
    // is 0.03 long and ends at z = 0.97. The gap of 0.18 then puts the next dash at 0.79.
    EXPECT_NEAR(lines[0][1].z, 1.0f - 6.0f * 0.005f, 1e-5f);
    // The offset then moves on from the end of that part: the first whole dash starts 0.035 s down the ray.
    EXPECT_NEAR(lines[1][0].z, 1.0f - 6.0f * 0.035f, 1e-5f);
    // 0.3 s adds 0.03 to 0.035, and 0.065 is past the limit of 0.06. The phase goes back to
    // exactly 0 and does not keep the 0.005 left over.
    first.Draw(leading, 0.3f);
    EXPECT_EQ(TeleportArc::GetPhase(), 0.0f);
}

// Step moves the point it is given and notes where that move passes down through the floor. From z
// = 0.3 at one unit a second the floor is met after 0.3 s, so x is 1.0 + 0.3 = 1.3, while the
// point itself goes on to z = -0.2.
TEST(TeleportArcTest, StepRecordsOnlyADownwardCrossing)
{
    TeleportArc arc;
    arc.SetRay(glm::vec3(0, 0, 1), glm::vec3(0, 0, -1));
    glm::vec3 p(1.0f, 2.0f, 0.3f);
    arc.Step(p, glm::vec3(1.0f, 0.0f, -1.0f), 0.5f, 5);
    EXPECT_NEAR(p.z, -0.2f, 1e-6f);
    EXPECT_NEAR(arc.GetTarget().x, 1.3f, 1e-6f);
    EXPECT_NEAR(arc.GetTarget().z, 0.0f, 1e-6f);
    // This point rises from -0.1 to 0.4, so it crosses the floor the wrong way and the earlier
    // target has to stay.
    glm::vec3 up(0.0f, 0.0f, -0.1f);
    arc.Step(up, glm::vec3(0.0f, 0.0f, 1.0f), 0.5f, 5);
    EXPECT_NEAR(arc.GetTarget().x, 1.3f, 1e-6f) << "an upward crossing leaves the target";
}

// Fixture with the walking tool active in both hands, in a room 6 m square around the origin.
// Tests pose the scripted controllers, run the tool chain in 10 ms frames and then read the world
// transform. Moves and turns are animated there, so FinishAnimation comes before a final position
// is read.
class LocomotionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("LocomotionTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // An empty callback is installed before the settings change, so the Set calls below have
        // no listener to notify.
        ConfigManager::SetVariableChangedCallback({});
        // The swipe control stays out of the teleport's way: no teleport key, and a thumbstick at rest.
        for (const char* key : {"demoMode", "useColorBlindMode", "primaryFreeFly", "secondaryFreeFly",
                                "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        for (const char* key : {"primarySwipeToRotate", "secondarySwipeToRotate"})
            ConfigManager::SetBoolVariable(key, true);
        // The colours go into a single shared loader and must be there before a test asks for a
        // target colour. The length passed leaves out the terminating zero.
        QV::GUILoader::GetInstance()->ParseColorVariables(k_teleportColours, std::strlen(k_teleportColours));
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "walkTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        // The grab state is static and shared by both hands. It is cleared before the tools exist
        // and again in TearDown, so a grab left by one test cannot reach the next.
        MovementComponent::ResetShared();
        m_kit = std::make_unique<TwoHandToolchain>(k_moveTools);
        m_kit->Device().deviceType = QV::k_deviceOculus;
        // The display has to be installed before the next line fetches it from the core to give it
        // the two pointers.
        CoreTestAccess::InstallVirtualDisplay(m_kit->GetCore());
        m_kit->GetCore().GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
        Room().SetWalkingArea(glm::vec3(-3.0f, -3.0f, 0.0f), glm::vec3(3.0f, 3.0f, 0.0f));
        // The head 1.7 m up at (0.5, 0.3).
        World().SetStoredPoint(glm::vec3(0.5f, 0.3f, 1.7f));
    }
    void TearDown() override
    {
        // The kit and its tools are destroyed first, so the shared grab state is reset when no
        // tool of this test is left to change it.
        m_kit.reset();
        MovementComponent::ResetShared();
    }

    // This and the accessors below return references into the kit, so they are valid between SetUp
    // and TearDown.
    QV::VRWorldTransform& World() { return *m_kit->GetCore().GetVRWorldTransform(); }
    RoomManager& Room() { return *m_kit->GetCore().GetRoom(); }
    RecordingGeometryRenderer& Geometry()
    {
        // The cast is unchecked and relies on the kit's core using the recording renderer.
        return static_cast<RecordingGeometryRenderer&>(*m_kit->GetCore().GetGeometryRenderer());
    }
    // The component pointer is dereferenced without a check, which needs a tool with that
    // component to be active. The walking tool in slot 0 provides this for both hands.
    TeleportComponent& Teleport(bool right = true) { return *m_kit->GetActiveTool(right)->GetTeleport(); }
    SwipeControlComponent& Swipe(bool right = true) { return *m_kit->GetActiveTool(right)->GetSwipeControl(); }
    TestSupport::ScriptedController& Hand(bool right = true) { return m_kit->Controller(right); }
    // Runs the tool chain for `seconds` in frames of 10 ms.
    void Run(float seconds)
    {
        // The frame count is rounded because a float division such as 0.15 / 0.01 may land just
        // under 15, and truncation would then lose a frame. This matters for tests that work close
        // to the 100 ms limit.
        for (int i = 0; i < int(std::lround(seconds / 0.01f)); ++i)
            m_kit->Chain().Update(0.01f);
    }
    // Steps the world transform itself, which the tests do after Run to bring a started move or
    // turn to its end.
    void FinishAnimation() { World().Update(0.2f); }
    // Aims the right controller from 1 m up straight down at (x, y).
    void AimAt(float x, float y)
    {
        // With the controller 1 m up and pointing straight down, the landing point is (x, y, 0),
        // so tests can name their target directly.
        Hand().SetPose(glm::vec3(x, y, 1.0f), Pointing(glm::vec3(0, 0, -1)));
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

// A press held for 0.05 or 0.1 s counts as a tap and moves nothing, while 0.15 s teleports. The
// move is the horizontal part of target minus head, (0.5, 1.7), and the height stays as it was.
TEST_F(LocomotionTest, ShortTapDoesNotTeleportAndALongerPressDoes)
{
    struct Case
    {
        int state;
        float held;
        bool moves;
        glm::vec3 shift;
    };
    // Target (1, 2, 0), head (0.5, 0.3, 1.7): d = (0.5, 1.7, -1.7).
    const Case cases[] = {
        {3, 0.05f, false, {}},
        {3, 0.1f, false, {}},
        {3, 0.15f, true, {0.5f, 1.7f, 0.0f}},
        {2, 0.15f, true, {0.5f, 1.7f, 0.0f}}, // the floor target's z is 0 on the Oculus runtime too
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.held);
        m_kit->SetDeviceState(c.state);
        // The world is shared by all the cases, so the shift of an earlier one is undone before
        // the next.
        World().SetPosition(glm::vec3(0.0f));
        AimAt(1.0f, 2.0f);
        Teleport().Press();
        Run(c.held);
        // Aiming starts at once, even for a press that will turn out to be a tap. The length of
        // the press counts at the release.
        EXPECT_TRUE(Teleport().IsAiming());
        EXPECT_NEAR(Teleport().GetTarget().x, 1.0f, 1e-5f);
        Teleport().Release();
        if (!c.moves)
        {
            EXPECT_FALSE(Teleport().IsAiming());
        }
        // The first 90 ms end inside the delay after the release and the next 30 ms carry the time
        // past 100 ms, so the two checks fall on either side of the limit.
        Run(0.09f);
        EXPECT_EQ(World().GetPosition(), glm::vec3(0.0f)) << "nothing moves within 100 ms of the release";
        Run(0.03f);
        FinishAnimation();
        const glm::vec3 moved = World().GetPosition();
        EXPECT_NEAR(glm::distance(moved, c.shift), 0.0f, 1e-4f);
        EXPECT_FALSE(Teleport().IsAiming());
        EXPECT_FALSE(Teleport().IsCommitted());
    }
}

// x = 5 lies beyond the walking area's edge at 3. The press lasts 0.2 s, well over a tap, so the
// invalid target is what stops the move.
TEST_F(LocomotionTest, TargetsOutsideTheWalkingAreaAreRedAndNotTaken)
{
    AimAt(5.0f, 0.0f);
    Teleport().Press();
    Run(0.2f);
    EXPECT_FALSE(Teleport().IsTargetValid());
    // Pointing straight down is 180 degrees from up: no fade.
    EXPECT_EQ(Teleport().GetTargetColour(), glm::ivec3(100, 10, 10));
    Teleport().Release();
    Run(0.2f);
    FinishAnimation();
    EXPECT_EQ(World().GetPosition(), glm::vec3(0.0f));
}

TEST_F(LocomotionTest, ChairsInTableModeCatchTheTargetInListOrder)
{
    // Table mode 1 with four chairs: (-2, -1), (-1, -1), (-2, 1), (-1, 1).
    Room().SetTableSeating(1);
    Room().SetChairCount(4);
    // A zero-length update lets the room place its chairs before they are counted and aimed at.
    Room().Update(0.0f);
    ASSERT_EQ(Room().GetChairTransforms().size(), 4u);

    struct Case
    {
        glm::vec2 aim;
        bool seated;
        glm::vec3 target;
    };
    // A target 0.39 from a chair snaps to it, and one 0.45 from the nearest chair stays where it
    // was aimed. The middle case is 0.55 from the first chair and 0.45 from the second, so neither
    // takes it.
    const Case cases[] = {
        {{-1.61f, -1.0f}, true, {-2.0f, -1.0f, 0.0f}}, // 0.39 from the first chair, 0.61 from the second
        {{-1.45f, -1.0f}, false, {-1.45f, -1.0f, 0.0f}},
        {{-1.1f, 1.0f}, true, {-1.0f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.aim.x);
        AimAt(c.aim.x, c.aim.y);
        Teleport().Press();
        Run(0.02f);
        EXPECT_EQ(Teleport().IsSeated(), c.seated);
        EXPECT_NEAR(glm::distance(Teleport().GetTarget(), c.target), 0.0f, 1e-5f);
        // Cancelling ends the aim without a teleport, so the next case starts from an idle
        // component.
        Teleport().Cancel();
    }

    // Seated: green (straight down, no fade), and the move lifts by d.z + 1.2 with a full pulse.
    World().SetPosition(glm::vec3(0.0f));
    AimAt(-1.1f, 1.0f);
    Teleport().Press();
    Run(0.2f);
    EXPECT_EQ(Teleport().GetTargetColour(), glm::ivec3(0x4C, 0xD9, 0x64));
    // Pulses given while aiming are dropped here, so the last one recorded afterwards belongs to
    // the move.
    Hand().ClearPulses();
    Teleport().Release();
    Run(0.15f);
    FinishAnimation();
    // d is (-1.5, 0.7, -1.7), so the world is expected at (-1.5, 0.7, -0.5). Unlike a floor
    // target, a chair changes the height too.
    const glm::vec3 d = glm::vec3(-1.0f, 1.0f, 0.0f) - glm::vec3(0.5f, 0.3f, 1.7f);
    EXPECT_NEAR(glm::distance(World().GetPosition(), glm::vec3(d.x, d.y, d.z + 1.2f)), 0.0f, 1e-4f);
    ASSERT_FALSE(Hand().GetPulses().empty());
    EXPECT_FLOAT_EQ(Hand().GetPulses().back().strength, 1.0f);

    // The same chair now takes the accent colour in place of green, and the setting works without
    // rebuilding the tools.
    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    AimAt(-1.1f, 1.0f);
    Teleport().Press();
    Run(0.02f);
    EXPECT_EQ(Teleport().GetTargetColour(), glm::ivec3(0x3A, 0x9B, 0xDC));
}

TEST_F(LocomotionTest, TiltFadesTheColourTowardsDarkGreen)
{
    // Pointing above the horizon the ray cannot land: the target is invalid, and its red fades towards dark
    // green the closer the controller points to straight up. Level, the colour is the last target's.
    const glm::ivec3 accent(0x3A, 0x9B, 0xDC);
    struct Case
    {
        float degrees;
        glm::ivec3 colour;
    };
    // The fade runs from 20 to 90 degrees. At 55 it is (55 - 20) / 70 = 0.5, halfway between dark
    // green (0, 50, 0) and red (100, 10, 10), which gives (50, 30, 5). At 20 degrees or less the
    // colour is fully dark green.
    const Case cases[] = {{0.0f, {0, 50, 0}}, {20.0f, {0, 50, 0}}, {55.0f, {50, 30, 5}}, {90.0f, accent}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        // The third column of the matrix points backwards, so it is negated to get the direction
        // whose tilt is measured.
        EXPECT_NEAR(TeleportComponent::TiltDegrees(-glm::vec3(Tilted(c.degrees)[2])), c.degrees, 1e-3f);
        AimAt(0.0f, 0.0f);
        Teleport().Press();
        // One frame aimed straight down gives a valid target first. The level case depends on it,
        // because its ray finds no new landing point and keeps the colour and validity of this
        // one.
        Run(0.01f);
        Hand().SetPose(glm::vec3(0.0f, 0.0f, 1.0f), Tilted(c.degrees));
        Run(0.01f);
        EXPECT_EQ(Teleport().GetTargetColour(), c.colour);
        EXPECT_EQ(Teleport().IsTargetValid(), c.degrees >= 90.0f);
        Teleport().Cancel();
    }
}

// The first target gives a pulse by itself, which is cleared before the steps are counted.
TEST_F(LocomotionTest, HapticPulsesFollowTheTargetEveryThirtyCentimetres)
{
    AimAt(0.0f, 0.0f);
    Teleport().Press();
    Run(0.01f);
    EXPECT_EQ(Hand().GetPulses().size(), 1u);
    Hand().ClearPulses();
    size_t pulses = 0;
    for (int step = 1; step <= 4; ++step)
    {
        // Each step moves the target 0.25, and distance is measured from the last pulse. At 0.25
        // it is too short, at 0.5 a pulse comes, 0.75 is again just 0.25 further, and 1.0 brings
        // the second. The count adds up over the loop.
        AimAt(0.25f * float(step), 0.0f);
        Run(0.01f);
        pulses = Hand().GetPulses().size();
        EXPECT_EQ(pulses, step >= 2 ? (step >= 4 ? 2u : 1u) : 0u) << step;
    }
}

TEST_F(LocomotionTest, DrawsTheCrossTheOutlineAndTheGrid)
{
    // A small area with its corner at the origin keeps the number of grid crosses low enough to
    // count by hand.
    Room().SetWalkingArea(glm::vec3(0.0f, 0.0f, 0.0f), glm::vec3(1.0f, 0.8f, 0.0f));
    AimAt(0.5f, 0.4f);
    Teleport().Press();
    // A single frame is run, so the recorded calls hold one drawing of the marker and the grid.
    Run(0.01f);
    const auto& calls = Geometry().GetCalls();
    std::vector<RecordingGeometryRenderer::Call> cylinders;
    size_t gridLines = 0;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        // The recorded value tells the parts apart: 0.05 marks the vertices of the target cross
        // and 0.003 those of the grid.
        if (calls[i].name == "AddVertex" && calls[i].value == 0.05f)
            cylinders.push_back(calls[i]);
        if (calls[i].name == "AddVertex" && calls[i].value == 0.003f)
            ++gridLines;
    }
    ASSERT_EQ(cylinders.size(), 4u);
    // The first two vertices are the ends of one diagonal through the target (0.5, 0.4), each 0.2
    // away from it along both axes.
    EXPECT_NEAR(glm::distance(cylinders[0].a, glm::vec3(0.7f, 0.6f, 0.05f)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(cylinders[1].a, glm::vec3(0.3f, 0.2f, 0.05f)), 0.0f, 1e-5f);
    EXPECT_EQ(cylinders[0].colour.a, 200);
    // Grid crosses at x = 0.2, 0.6 and y = 0.2, 0.6: four crosses of two two-vertex lines.
    EXPECT_EQ(gridLines, 16u);
}

// Demo mode blocks a new press and also ends an aim already under way. Mirror mode is then tried
// with demo mode off, so it has to block the press by itself.
TEST_F(LocomotionTest, DemoModeAndMirrorModeBlockTheTeleport)
{
    ConfigManager::SetBoolVariable("demoMode", true);
    Teleport().Press();
    EXPECT_FALSE(Teleport().IsAiming());
    ConfigManager::SetBoolVariable("demoMode", false);
    Teleport().Press();
    ConfigManager::SetBoolVariable("demoMode", true);
    // 0.2 s is long enough for a normal teleport, so the release would have committed one had demo
    // mode not ended the aim.
    Run(0.2f);
    Teleport().Release();
    EXPECT_FALSE(Teleport().IsAiming());
    EXPECT_FALSE(Teleport().IsCommitted());
    ConfigManager::SetBoolVariable("demoMode", false);

    m_kit->GetCore().GetWorldState()->Set(StateSync::Global::IsMirrorModeEnabled, true);
    Teleport().Press();
    EXPECT_FALSE(Teleport().IsAiming());
}

// Adds the teleport keys to the base fixture, so the swipe control may aim the teleport as well as
// turn. They are switched on after the base SetUp, which turns them off.
class SwipeTest : public LocomotionTest
{
protected:
    void SetUp() override
    {
        LocomotionTest::SetUp();
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, true);
    }
    void UseHeadset(int32_t kind)
    {
        m_kit->Device().deviceType = kind;
        // The swipe control picks up the headset kind during an update, so a frame has to pass
        // before its style can be relied on.
        Run(0.01f);
    }
    void Stick(const glm::vec2& position, bool right = true) { Hand(right).SetAxis(0, position); }
};

TEST_F(SwipeTest, HeadsetKindPicksTheStyle)
{
    // The list returns to the Oculus kind at the end, which shows that the style can switch back
    // and leaves the thumbstick style active for the check after the loop.
    const std::pair<int32_t, bool> cases[] = {{QV::k_deviceOculus, true}, {QV::k_deviceWindowsMRSamsung, true},
                                              {QV::k_deviceHtc, false}, {QV::k_deviceOtherOpenVR, false},
                                              {QV::k_deviceOculus, true}};
    for (const auto& [kind, thumbstick] : cases)
    {
        UseHeadset(kind);
        EXPECT_EQ(Swipe().UsesThumbstick(), thumbstick) << kind;
    }
    // Not on the spatial display: the style stays as it was.
    m_kit->SetDeviceState(5);
    m_kit->Device().deviceType = QV::k_deviceHtc;
    Run(0.01f);
    EXPECT_TRUE(Swipe().UsesThumbstick());
}

// The turn comes when the stick moves back from 0.9 to 0.5, not when it is pushed out. A flick to
// the right turns the world by -45 degrees and one to the left by +45, so the two together end at
// angle 0.
TEST_F(SwipeTest, ThumbstickFlickTurnsOnceAboutTheHead)
{
    UseHeadset(QV::k_deviceOculus);
    World().SetPosition(glm::vec3(0.2f, -0.1f, 0.0f));
    // The head's place in the world is noted before the turn. It has to stay put, which means that
    // the world's position changes along with its angle.
    const glm::vec3 head = World().TransformStoredPoint();
    Stick({0.9f, 0.0f});
    Run(0.1f);
    EXPECT_EQ(World().GetPosition(), glm::vec3(0.2f, -0.1f, 0.0f)) << "no turn while the stick is held out";
    Stick({0.5f, 0.0f});
    Run(0.01f);
    FinishAnimation();
    EXPECT_NEAR(glm::distance(World().TransformStoredPoint(), head), 0.0f, 1e-5f);
    // Subtracting the transformed origin removes the translation and leaves the turned x axis,
    // whose atan2 is the world's angle.
    const glm::vec3 x = World().TransformPoint(glm::vec3(1, 0, 0)) - World().TransformPoint(glm::vec3(0));
    EXPECT_NEAR(std::atan2(x.y, x.x), -0.7853982f, 1e-5f);
    // One turn per flick.
    Run(0.1f);
    FinishAnimation();
    EXPECT_NEAR(std::atan2(x.y, x.x), -0.7853982f, 1e-5f);

    Stick({-0.9f, 0.0f});
    Run(0.01f);
    Stick({0.0f, 0.0f});
    Run(0.01f);
    FinishAnimation();
    const glm::vec3 back = World().TransformPoint(glm::vec3(1, 0, 0)) - World().TransformPoint(glm::vec3(0));
    EXPECT_NEAR(std::atan2(back.y, back.x), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(World().TransformStoredPoint(), head), 0.0f, 1e-5f);
}

TEST_F(SwipeTest, NoSnapTurnWithoutTheKeyInDemoOrInMirrorMode)
{
    UseHeadset(QV::k_deviceOculus);
    struct Case
    {
        const char* what;
        std::function<void()> set;
    };
    // Each case switches on one obstacle and is followed by the same full flick to the right. The
    // loop puts all three settings back afterwards, so one case cannot block the turn for another.
    const Case cases[] = {
        {"key off", [] { ConfigManager::SetBoolVariable("primarySwipeToRotate", false); }},
        {"demo", [] { ConfigManager::SetBoolVariable("demoMode", true); }},
        {"mirror", [this] { m_kit->GetCore().GetWorldState()->Set(StateSync::Global::IsMirrorModeEnabled, true); }},
    };
    for (const Case& c : cases)
    {
        c.set();
        Stick({0.9f, 0.0f});
        Run(0.01f);
        Stick({0.0f, 0.0f});
        Run(0.01f);
        FinishAnimation();
        const glm::vec3 x = World().TransformPoint(glm::vec3(1, 0, 0)) - World().TransformPoint(glm::vec3(0));
        EXPECT_NEAR(std::atan2(x.y, x.x), 0.0f, 1e-6f) << c.what;
        ConfigManager::SetBoolVariable("primarySwipeToRotate", true);
        ConfigManager::SetBoolVariable("demoMode", false);
        m_kit->GetCore().GetWorldState()->Set(StateSync::Global::IsMirrorModeEnabled, false);
    }
}

TEST_F(SwipeTest, GripAndStickForwardAimTheTeleportAndLettingGoReleasesIt)
{
    UseHeadset(QV::k_deviceOculus);
    // 150 degrees from up is 30 from straight down, so the ray from (1, 1, 1) lands near (1,
    // 1.58), inside the walking area.
    Hand().SetPose(glm::vec3(1.0f, 1.0f, 1.0f), Tilted(150.0f));
    Hand().SetPressed(Button::Grip, true);
    Stick({0.0f, 0.9f});
    Run(0.01f);
    EXPECT_TRUE(Teleport().IsAiming());
    // The aim is held past the tap limit, so letting the stick fall back to 0.1 commits the
    // teleport. The check comes one frame later, within the 100 ms before the move.
    Run(0.2f);
    Stick({0.0f, 0.1f});
    Run(0.01f);
    EXPECT_TRUE(Teleport().IsCommitted());

    // A press of another button while aiming without the grip cancels.
    Teleport().Cancel();
    Stick({0.0f, 0.9f});
    Run(0.01f);
    EXPECT_TRUE(Teleport().IsAiming());
    // Letting go of the grip does not end the aim in this sequence, as no frame runs in between.
    // The Trigger press that follows is what cancels it.
    Hand().SetPressed(Button::Grip, false);
    m_kit->Press(true, Button::Trigger);
    EXPECT_FALSE(Teleport().IsAiming());
}

// With free flight enabled, the grip and stick gesture that aims the teleport when pointing down
// makes the world fly when pointing 10 degrees from up, and the teleport must stay idle.
TEST_F(SwipeTest, FreeFlightWhenPointingUpAndTheRampCapsAtTwo)
{
    UseHeadset(QV::k_deviceOculus);
    ConfigManager::SetBoolVariable("primaryFreeFly", true);
    Hand().SetPose(glm::vec3(0.5f, 0.3f, 1.2f), Tilted(10.0f));
    Hand().SetPressed(Button::Grip, true);
    Stick({0.0f, 0.9f});
    Run(0.01f);
    EXPECT_TRUE(Swipe().GetThumbstickStyle().IsFlying());
    EXPECT_FALSE(Teleport().IsAiming());
    const glm::vec3 before = World().GetPosition();
    // Three seconds is long enough for the ramp to reach its limit of 2, so the exact value can be
    // compared.
    Run(3.0f);
    EXPECT_FLOAT_EQ(Swipe().GetThumbstickStyle().GetRamp(), 2.0f);
    // The world moves along the pointing direction (against the controller's third column).
    const glm::vec3 moved = World().GetPosition() - before;
    EXPECT_GT(glm::length(moved), 0.0f);
    EXPECT_LT(glm::dot(moved, glm::vec3(Tilted(10.0f)[2])), 0.0f);
    // A stick position of 0.1 counts as let go: flying stops and the ramp returns to 0, so the
    // next flight starts slowly again.
    Stick({0.0f, 0.1f});
    Run(0.01f);
    EXPECT_FALSE(Swipe().GetThumbstickStyle().IsFlying());
    EXPECT_EQ(Swipe().GetThumbstickStyle().GetRamp(), 0.0f);
}

// A reset while the stick is pushed out must not let the way back count as a flick. The stick
// stays latched at 0.5, is freed at (0.1, 0.1), and the following full flick turns the world as
// usual.
TEST_F(SwipeTest, AfterAResetTheStickIsIgnoredUntilItRests)
{
    UseHeadset(QV::k_deviceOculus);
    Stick({0.9f, 0.0f});
    Swipe().ResetTarget();
    Run(0.01f);
    Stick({0.5f, 0.0f});
    Run(0.01f);
    FinishAnimation();
    glm::vec3 x = World().TransformPoint(glm::vec3(1, 0, 0)) - World().TransformPoint(glm::vec3(0));
    EXPECT_NEAR(std::atan2(x.y, x.x), 0.0f, 1e-6f);
    EXPECT_TRUE(Swipe().GetThumbstickStyle().IsLatched());
    Stick({0.1f, 0.1f});
    Run(0.01f);
    EXPECT_FALSE(Swipe().GetThumbstickStyle().IsLatched());
    Stick({0.9f, 0.0f});
    Run(0.01f);
    Stick({0.0f, 0.0f});
    Run(0.01f);
    FinishAnimation();
    x = World().TransformPoint(glm::vec3(1, 0, 0)) - World().TransformPoint(glm::vec3(0));
    EXPECT_NEAR(std::atan2(x.y, x.x), -0.7853982f, 1e-5f);
}

TEST_F(SwipeTest, TouchpadSwipesTurnOnlyAsShortTaps)
{
    UseHeadset(QV::k_deviceHtc);
    struct Case
    {
        float seconds;
        glm::vec2 to;
        bool press;
        float angle;
    };
    // A swipe of 0.5 within 0.2 s turns 45 degrees, clockwise for a swipe to the right. Taking 0.4
    // s, covering only 0.3, moving diagonally or pressing the pad each leave the angle at 0.
    const Case cases[] = {
        {0.2f, {0.5f, 0.0f}, false, -0.7853982f},
        {0.2f, {-0.5f, 0.0f}, false, 0.7853982f},
        {0.4f, {0.5f, 0.0f}, false, 0.0f},
        {0.2f, {0.3f, 0.0f}, false, 0.0f},  // too short a swipe
        {0.2f, {0.5f, 0.5f}, false, 0.0f},  // not horizontal enough
        {0.2f, {0.5f, 0.0f}, true, 0.0f},   // a press is never a swipe
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.to.x);
        // Any turn still running is stopped before the angle is cleared, so each case measures its
        // own turn from 0.
        World().StopAnimation();
        World().SetAngle(0.0f);
        // The finger position is set to the centre before the touch begins, so the swipe is
        // measured from (0, 0) to the case's end point.
        Stick({0.0f, 0.0f});
        m_kit->Touch(true, Button::Touchpad);
        if (c.press)
            Hand().SetPressed(Button::Touchpad, true);
        Stick(c.to);
        Run(c.seconds);
        // The pad is up again before the finger leaves it. For the pressed case to give no turn,
        // the press must have been noticed during the frames in between.
        Hand().SetPressed(Button::Touchpad, false);
        m_kit->Untouch(true, Button::Touchpad);
        FinishAnimation();
        const glm::vec3 x = World().TransformPoint(glm::vec3(1, 0, 0)) - World().TransformPoint(glm::vec3(0));
        EXPECT_NEAR(std::atan2(x.y, x.x), c.angle, 1e-5f);
    }
}

// The pad press aims while the grip is held and does nothing without it. Letting go of the pad
// after 0.2 s, longer than a tap, commits the teleport.
TEST_F(SwipeTest, TouchpadTeleportNeedsGripAndPadPress)
{
    UseHeadset(QV::k_deviceHtc);
    AimAt(1.0f, 1.0f);
    m_kit->Press(true, Button::Touchpad);
    EXPECT_FALSE(Teleport().IsAiming()) << "without the grip";
    m_kit->Release(true, Button::Touchpad);
    Hand().SetPressed(Button::Grip, true);
    m_kit->Press(true, Button::Touchpad);
    EXPECT_TRUE(Teleport().IsAiming());
    Run(0.2f);
    m_kit->Release(true, Button::Touchpad);
    EXPECT_TRUE(Teleport().IsCommitted());
}

// Fixture with grab-to-move switched on through the flip menu, by calling the grab callback of its
// "GrabMove" item as a hand would. A frame runs after the switch and before a test presses
// anything.
class GrabMoveTest : public LocomotionTest
{
protected:
    void SetUp() override
    {
        LocomotionTest::SetUp();
        m_flip = std::make_unique<FlipMenu>(&m_kit->GetCore());
        CoreTestAccess::InstallFlipMenu(m_kit->GetCore(), m_flip.get());
        m_flip->GetItem("GrabMove")->GetGrabPoint()->m_grabCallback();
        ASSERT_TRUE(m_flip->IsGrabToMove());
        Run(0.01f);
    }
    void TearDown() override
    {
        // The menu's items leave the core's scene as they go: before the core, as the core's own shut-down has it.
        CoreTestAccess::InstallFlipMenu(m_kit->GetCore(), nullptr);
        m_flip.reset();
        LocomotionTest::TearDown();
    }
    // The fixture owns the menu and the core is given a plain pointer, so that pointer is cleared
    // before the menu is destroyed.
    std::unique_ptr<FlipMenu> m_flip;
};

TEST_F(GrabMoveTest, TheWorldFollowsTheGrabbingHandTurnedByTheStartAngle)
{
    struct Case
    {
        float angle;
        glm::vec3 shift;
    };
    // The hand moves 0.1 along x in both cases. At angle 0 the world shifts by (-0.1, 0), and with
    // the world turned 90 degrees that shift is turned too and becomes (0, -0.1).
    const Case cases[] = {{0.0f, {-0.1f, 0.0f, 0.0f}}, {1.5707964f, {0.0f, -0.1f, 0.0f}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        World().SetAngle(c.angle);
        // The position is set before the press, since the grab measures its movement from where
        // the world and the hand were at that moment.
        World().SetPosition(glm::vec3(1.0f, 2.0f, 0.0f));
        Hand().SetPose(glm::vec3(0.3f, 0.3f, 1.0f));
        m_kit->Press(true, Button::Trigger);
        EXPECT_TRUE(MovementComponent::IsGrabbing());
        Hand().SetPose(glm::vec3(0.4f, 0.3f, 1.0f));
        Run(0.01f);
        EXPECT_NEAR(glm::distance(World().GetPosition(), glm::vec3(1.0f, 2.0f, 0.0f) + c.shift), 0.0f, 1e-5f);
        m_kit->Release(true, Button::Trigger);
        EXPECT_FALSE(MovementComponent::IsGrabbing());
    }
}

// Right and left hold the trigger together for a moment, then the right one lets go. The grab must
// carry on with the left hand, measured from where that hand is, and not from the right hand's
// start.
TEST_F(GrabMoveTest, TheGrabPassesToTheOtherHandWithoutAJump)
{
    Hand(true).SetPose(glm::vec3(0.3f, 0.3f, 1.0f));
    Hand(false).SetPose(glm::vec3(-0.3f, 0.3f, 1.0f));
    m_kit->Press(true, Button::Trigger);
    Hand(true).SetPose(glm::vec3(0.5f, 0.3f, 1.0f));
    Run(0.01f);
    const glm::vec3 held = World().GetPosition();
    m_kit->Press(false, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(MovementComponent::IsGrabbing());
    // False stands for the left hand, as in the fixture's own helpers.
    EXPECT_FALSE(MovementComponent::GetGrabbingHand());
    // Neither hand moves in this frame, so any change of position would come from the hand-over
    // itself.
    Run(0.01f);
    EXPECT_NEAR(glm::distance(World().GetPosition(), held), 0.0f, 1e-6f) << "no jump at the hand-over";
    // The left hand moves 0.2 along y, and the world answers with -0.2 along y on top of the
    // position it had at the hand-over.
    Hand(false).SetPose(glm::vec3(-0.3f, 0.5f, 1.0f));
    Run(0.01f);
    EXPECT_NEAR(glm::distance(World().GetPosition(), held + glm::vec3(0.0f, -0.2f, 0.0f)), 0.0f, 1e-5f);
    // The grip of the grabbing hand ends the grab too.
    m_kit->Release(false, Button::Grip);
    EXPECT_FALSE(MovementComponent::IsGrabbing());
}

TEST_F(GrabMoveTest, NothingMovesWithTheToggleOffOrTheMenuOpen)
{
    Hand().SetPose(glm::vec3(0.3f, 0.3f, 1.0f));
    m_kit->Press(true, Button::Trigger);
    // Opening the view during a grab stops the world from following the hand, although the grab
    // itself stays active until the trigger is let go.
    m_kit->GetCore().GetVirtualDisplay()->SetViewVisible(11, true);
    Hand().SetPose(glm::vec3(0.6f, 0.3f, 1.0f));
    Run(0.01f);
    EXPECT_EQ(World().GetPosition(), glm::vec3(0.0f));
    EXPECT_TRUE(MovementComponent::IsGrabbing());
    m_kit->GetCore().GetVirtualDisplay()->SetViewVisible(11, false);
    m_kit->Release(true, Button::Trigger);

    // Calling the same callback a second time switches grab-to-move off. OnPress is then called
    // directly, because its false result shows that the component leaves the press to others.
    m_flip->GetItem("GrabMove")->GetGrabPoint()->m_grabCallback();
    Run(0.01f);
    EXPECT_FALSE(m_kit->GetActiveTool(true)->GetComponent<MovementComponent>()->OnPress(
        m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
}
} // namespace

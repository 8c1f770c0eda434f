// The measuring tool driven through the tool chain by scripted controllers, over a project's real measuring
// manager: poly-lines and angles placed by trigger releases, grabbing and moving a measurement point with its
// sharing pace, deleting with the grip, the radial buttons, the two hands' selections, the screen's lines and
// the menu page of each hand.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingTabletLines.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolLogic.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolMenuHandler.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;

// The name "MeasuringTool" must match the value SetUp() writes to the tool_0 slots. The scene,
// logic and menu handler classes are the components that Logic(), Scene() and Page() fetch, so
// dropping one here leaves its accessor without a component to dereference.
const char* const k_measuringTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="MeasuringTool" order="1">
    <component class="MeasuringToolScene" inputmode="always"/>
    <component class="MeasuringToolLogic" inputmode="queue" priority="20"/>
    <component class="MeasuringToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// The sharing test counts in these frames: 45 of them make half a second. Changing the step
// changes how many shares that test sees.
constexpr float k_measureFrame = 1.0f / 90.0f;

// Each hand gets its own tool instance with its own logic, scene and menu page, while both work on
// the one measuring manager of the project. Helpers default to the right hand; pass false for the
// left.
class MeasuringToolTest : public ::testing::Test
{
protected:
    // The derived menu fixture inherits this function, so GoogleTest runs it for that suite as
    // well.
    static void SetUpTestSuite()
    {
        // Has to come before the first LoadConfig(), which SetUp() calls.
        AppTest::UsePrivateHome("MeasuringToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        // The settings are reached through static functions and some tests turn switches on, so
        // every test starts by forcing them off instead of relying on what ran before.
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport", "measureLineSegments",
                                "measureWithinCutplanes"})
            ConfigManager::SetBoolVariable(key, false);
        // Radial() picks a button with a thumb position on the touchpad, for either hand, so both
        // hands are put in touchpad mode.
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        // The slots are filled before the tool chain is built below, so that the measuring tool is
        // the active one on both hands when a test starts.
        ConfigManager::SetStringVariable("tool_0_primary", "MeasuringTool");
        ConfigManager::SetStringVariable("tool_0_secondary", "MeasuringTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TwoHandToolchain>(k_measuringTools);
        // The radial menu opens on the virtual display.
        Core& core = m_kit->GetCore();
        CoreTestAccess::InstallMenus(core);
        // The display has to be installed before the next line dereferences it to hand over the
        // two pointers.
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
        // A unit cube, which holds all the points that the tests place or aim at.
        m_kit->Project().Placement().SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});
    }
    void TearDown() override { m_kit.reset(); }

    // Looks the manager up through the open project on each call, so it is not to be used after
    // CloseProject(); the tests that close the project make no further use of it.
    MeasuringToolManager& Manager() { return *m_kit->Project().GetMeasuringToolManager(); }
    MeasuringToolLogic& Logic(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<MeasuringToolLogic>();
    }
    MeasuringToolScene& Scene(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<MeasuringToolScene>();
    }
    MeasuringToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<MeasuringToolMenuHandler>();
    }

    // Puts a pointer tip on a point given in project coordinates (the unrotated tip lies 0.07 along -z).
    void AimAt(const glm::vec3& projectPoint, bool right = true)
    {
        // Tests think in project coordinates but a controller pose is in room coordinates, so the
        // point goes through the project's transformation first.
        const glm::vec3 room = m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        // The shift cancels the tip's offset: for a room point at z = 0.1 the controller stands at
        // 0.17, and the tip at 0.17 - 0.07 = 0.1. This holds only while the controller is not
        // rotated.
        m_kit->Controller(right).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    // Aims, then presses and releases the trigger with a frame between (the frame selects what is near).
    void Pull(const glm::vec3& projectPoint, bool right = true)
    {
        AimAt(projectPoint, right);
        Frame();
        // The press can grab a stored point that the frame selected; with nothing to grab, the
        // release places an anchor. No frame follows the release, so a test that reads the
        // previewed values afterwards runs one itself.
        m_kit->Press(right, Button::Trigger);
        m_kit->Release(right, Button::Trigger);
    }
    void Frame(float dt = k_measureFrame) { m_kit->Chain().Update(dt); }
    // The thumb on the touchpad toward the button, then lifted: the radial menu's click.
    void Radial(int direction, bool right = true)
    {
        // The last branch catches every value other than up, down and left, so an unexpected
        // direction acts as right.
        const glm::vec2 toward = direction == RadialUp     ? glm::vec2(0.0f, 1.0f)
                                 : direction == RadialDown ? glm::vec2(0.0f, -1.0f)
                                 : direction == RadialLeft ? glm::vec2(-1.0f, 0.0f)
                                                           : glm::vec2(1.0f, 0.0f);
        m_kit->Press(right, Button::Touchpad);
        // The frame lets the menu see the thumb's direction before the release clicks. The axis
        // goes back to the centre only after the release; centring it earlier would take away the
        // direction the click depends on.
        m_kit->Controller(right).SetAxis(0, toward);
        Frame();
        m_kit->Release(right, Button::Touchpad);
        m_kit->Controller(right).SetAxis(0, glm::vec2(0.0f));
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

// [SECTION] Placing

TEST_F(MeasuringToolTest, APolyLineIsStoredWithItsSegmentsWhenFinishedAndOneAnchorIsDropped)
{
    // The distances are easy to check by hand: a to b is 0.3 across and 0.4 up, so 0.5, and b to c
    // is 0.6 along z, which makes 1.1 in all.
    const glm::vec3 a(0.1f, 0.1f, 0.1f), b(0.4f, 0.5f, 0.1f), c(0.4f, 0.5f, 0.7f);
    Pull(a);
    Pull(b);
    // The pointer still rests on b, so a segment from the last anchor to the pointer adds nothing
    // and the total is exactly the first segment.
    Frame();
    EXPECT_FLOAT_EQ(Scene().GetTotal(), 0.5f);
    Pull(c);
    EXPECT_EQ(Logic().GetPointCount(), 3);
    Radial(RadialRight);
    ASSERT_EQ(Manager().GetLengthMeasurements().size(), 1u);
    const MeasuringToolManager::PolyLine line = Manager().GetLengthMeasurements()[0];
    ASSERT_EQ(line.size(), 3u);
    // An anchor's length is that of the segment ending at it, and totalLength is the running sum
    // up to it. The first anchor therefore has 0 for both, and the last has 0.5 + 0.6 = 1.1.
    const float expectedLocal[] = {0.0f, 0.5f, 0.6f};
    const float expectedTotal[] = {0.0f, 0.5f, 1.1f};
    const glm::vec3 expectedPosition[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(line[i].length, expectedLocal[i], 1e-5f) << i;
        EXPECT_NEAR(line[i].totalLength, expectedTotal[i], 1e-5f) << i;
        EXPECT_LT(glm::length(line[i].position - expectedPosition[i]), 1e-5f) << i;
    }
    EXPECT_EQ(Manager().GetLengthLabels().size(), 1u);
    EXPECT_EQ(Logic().GetPointCount(), 0);

    // The release that follows the finish places nothing; one anchor then finished is not stored.
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Logic().GetPointCount(), 0);
    Pull(glm::vec3(0.8f));
    EXPECT_EQ(Logic().GetPointCount(), 1);
    // A single anchor has no segment, so finishing discards it: the count returns to 0 and the
    // stored list keeps its one poly-line.
    Radial(RadialRight);
    EXPECT_EQ(Logic().GetPointCount(), 0);
    EXPECT_EQ(Manager().GetLengthMeasurements().size(), 1u);
}

TEST_F(MeasuringToolTest, WithLineSegmentsEverySecondAnchorFinishesTheMeasurement)
{
    // With the switch on, the second release stores the line by itself, so this test never uses
    // the radial finish button.
    ConfigManager::SetBoolVariable("measureLineSegments", true);
    const glm::vec3 points[] = {glm::vec3(0.1f), glm::vec3(0.2f, 0.1f, 0.1f), glm::vec3(0.6f),
                                glm::vec3(0.6f, 0.6f, 0.9f)};
    Pull(points[0]);
    Pull(points[1]);
    ASSERT_EQ(Manager().GetLengthMeasurements().size(), 1u);
    // The next release starts the next measurement (the finish lowered the placement guard at the press).
    Pull(points[2]);
    EXPECT_EQ(Logic().GetPointCount(), 1);
    Pull(points[3]);
    const std::vector<MeasuringToolManager::PolyLine> lines = Manager().GetLengthMeasurements();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 2u);
    EXPECT_NEAR(lines[0][1].totalLength, 0.1f, 1e-5f);
    EXPECT_EQ(lines[1].size(), 2u);
    // The second total starts again from zero: it is the 0.3 between z = 0.6 and z = 0.9, without
    // the first line's 0.1 or the gap between the two lines.
    EXPECT_NEAR(lines[1][1].totalLength, 0.3f, 1e-5f);
}

TEST_F(MeasuringToolTest, ThreeReleasesInAngleModeStoreOneAngleWhoseVertexIsTheSecondPoint)
{
    Radial(RadialLeft);
    ASSERT_TRUE(Manager().GetAngleMode());
    // The arms from the vertex are (0.4, 0, 0) and (0, 0.5, 0), a right angle. The preview below
    // aims along z, which is also square to the first arm, so it gives 90 degrees before the third
    // point exists.
    const glm::vec3 first(0.6f, 0.2f, 0.2f), vertex(0.2f, 0.2f, 0.2f), second(0.2f, 0.7f, 0.2f);
    Pull(first);
    Pull(vertex);
    // The preview shows the angle the pointer would make.
    AimAt(glm::vec3(0.2f, 0.2f, 0.6f));
    Frame();
    EXPECT_NEAR(Scene().GetAngle(), 90.0f, 1e-3f);
    Pull(second);
    ASSERT_EQ(Manager().GetAngleMeasurements().size(), 1u);
    const MeasuringToolManager::AngleAnchor angle = Manager().GetAngleMeasurements()[0];
    EXPECT_LT(glm::length(angle.position - vertex), 1e-5f);
    EXPECT_LT(glm::length(angle.ref1 - first), 1e-5f);
    EXPECT_LT(glm::length(angle.ref2 - second), 1e-5f);
    EXPECT_NEAR(angle.angle, 90.0f, 1e-3f);
    // Storing the angle empties the list of placed points, which is what lets the next release
    // count as a first point again.
    EXPECT_EQ(Logic().GetAnglePointCount(), 0);
    Pull(glm::vec3(0.9f));
    EXPECT_EQ(Logic().GetAnglePointCount(), 1) << "a fourth release starts a new angle";
}

TEST_F(MeasuringToolTest, AnArmWithoutLengthIsRefusedWithAPulseAndNoAngleIsEverANonNumber)
{
    Radial(RadialLeft);
    const glm::vec3 first(0.6f, 0.2f, 0.2f), vertex(0.2f, 0.2f, 0.2f);
    Pull(first);
    // Cleared so that the single pulse expected below can only come from the refused release, not
    // from placing the first point.
    m_kit->Controller(true).ClearPulses();
    Pull(first);
    EXPECT_EQ(Logic().GetAnglePointCount(), 1) << "the vertex on the first point";
    EXPECT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
    // The same point is pulled twice on purpose. The first time it is accepted as the vertex and
    // the count becomes 2; the second time it would end an arm of zero length, so the count stays
    // at 2 and no angle is stored.
    Pull(vertex);
    Pull(vertex);
    EXPECT_EQ(Logic().GetAnglePointCount(), 2) << "the second arm's end on the vertex";
    EXPECT_TRUE(Manager().GetAngleMeasurements().empty());

    // Arms that are parallel or opposite give 0 and 180 degrees, not a non-number, also where the rounded
    // cosine of parallel arms comes out above 1 (the first two).
    const glm::vec3 v(0.1f, 0.2f, 0.3f), d(0.455f, 0.6895f, 0.085f), e(0.13f, 0.697f, 0.06f);
    // Each case gives one arm's end, the vertex, the other arm's end and the expected angle. The
    // third has very short arms, one seven times the other; in the fourth the arms are (0.2, 0.5,
    // -0.2) and its exact opposite.
    struct
    {
        glm::vec3 a, v, b;
        float degrees;
    } const cases[] = {
        {v + d, v, v + d, 0.0f},
        {v + e, v, v + 2.11f * e, 0.0f},
        {glm::vec3(1e-3f, 2e-3f, 3e-3f), glm::vec3(0.0f), glm::vec3(7e-3f, 14e-3f, 21e-3f), 0.0f},
        {glm::vec3(0.3f, 0.7f, 0.1f), glm::vec3(0.1f, 0.2f, 0.3f), glm::vec3(-0.1f, -0.3f, 0.5f), 180.0f},
    };
    for (const auto& c : cases)
    {
        const float degrees = MeasuringToolManager::ComputeAngle(c.a, c.v, c.b);
        EXPECT_TRUE(std::isfinite(degrees)) << c.degrees;
        // The tolerance is wide because the arc cosine is very steep near 1 and -1: a cosine only
        // one float step (about 6e-8) below 1 already reads as roughly 0.02 degrees.
        EXPECT_NEAR(degrees, c.degrees, 0.05f);
    }
}

// [SECTION] Moving and deleting

TEST_F(MeasuringToolTest, AGrabbedAnchorFollowsThePointerItsTotalsFollowAndTheReleasePlacesNothing)
{
    TestSupport::SharedChanges shared(*m_kit->GetCore().GetMultiplayerClient());
    const glm::vec3 a(0.1f, 0.1f, 0.1f), b(0.1f, 0.5f, 0.1f), c(0.4f, 0.5f, 0.1f);
    Pull(a);
    Pull(b);
    Pull(c);
    Radial(RadialRight);
    // Placing and finishing may have been shared already, so the record is emptied to leave only
    // the changes made by the move.
    shared.Clear();

    // The pointer is 0.001 beside the anchor, so a near hit is enough to grab. That offset is not
    // kept during the move: the anchor must end on the pointer's own target to within 1e-5.
    AimAt(b + glm::vec3(0.001f, 0.0f, 0.0f));
    Frame();
    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(Logic().IsEditing());
    const glm::vec3 moved(0.1f, 0.9f, 0.1f);
    AimAt(moved);
    // 45 frames of 1/90 s: the room hears of the move every fifth frame (0.0556 s), nine times.
    for (int i = 0; i < 45; ++i)
        Frame();
    // Counted while the trigger is still down, so that anything shared at the release does not
    // enter the number.
    EXPECT_EQ(shared.Count(IStateProcessor::LengthMeasurements), 9u);
    const MeasuringToolManager::PolyLine line = Manager().GetLengthMeasurements()[0];
    EXPECT_LT(glm::length(line[1].position - moved), 1e-5f);
    // Moving the middle anchor changes both segments that meet there. From a it is now 0.8
    // straight up, and to c it is 0.3 across and 0.4 down, so 0.5; the last total becomes 1.3. The
    // screen gives 0.8, the sum up to the grabbed anchor, not the whole line.
    EXPECT_NEAR(line[1].length, 0.8f, 1e-5f);
    EXPECT_NEAR(line[2].length, 0.5f, 1e-5f);
    EXPECT_NEAR(line[2].totalLength, 1.3f, 1e-5f);
    EXPECT_NEAR(Scene().GetTotal(), 0.8f, 1e-5f) << "the screen shows the grabbed anchor";

    m_kit->Release(true, Button::Trigger);
    EXPECT_FALSE(Logic().IsEditing());
    EXPECT_EQ(Logic().GetPointCount(), 0);
    ASSERT_EQ(Manager().GetLengthMeasurements().size(), 1u);
    EXPECT_EQ(Manager().GetLengthMeasurements()[0].size(), 3u);
}

TEST_F(MeasuringToolTest, AGrabbedAnglePointMovesAndTheAngleFollows)
{
    // The arguments are the first arm's end, the vertex and the second arm's end, so the point
    // grabbed below is the one read back as ref2.
    Manager().SaveAngleMeasurement(glm::vec3(0.6f, 0.2f, 0.2f), glm::vec3(0.2f), glm::vec3(0.2f, 0.6f, 0.2f));
    AimAt(glm::vec3(0.2f, 0.6f, 0.2f));
    Frame();
    m_kit->Press(true, Button::Trigger);
    // Nothing here switched the tool to angle mode; grabbing a point of an angle is enough to make
    // this hand's screen show angles.
    EXPECT_EQ(Scene().GetMode(), 1);
    AimAt(glm::vec3(0.6f, 0.6f, 0.2f));
    Frame();
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(Manager().GetAngleMeasurements().size(), 1u);
    // The moved arm is (0.4, 0.4, 0) against the untouched (0.4, 0, 0), hence 45 degrees.
    EXPECT_NEAR(Manager().GetAngleMeasurements()[0].angle, 45.0f, 1e-3f);
    EXPECT_LT(glm::length(Manager().GetAngleMeasurements()[0].ref2 - glm::vec3(0.6f, 0.6f, 0.2f)), 1e-5f);
}

TEST_F(MeasuringToolTest, AReleaseWithTheGripHeldDeletesTheMeasurementUnderThePointerAndPlacesNothing)
{
    // The caller supplies the lengths with the positions: 0 for the first anchor, then 0.2 times
    // the square root of 3, about 0.3464.
    Manager().SaveLengthMeasurements({glm::vec3(0.1f), glm::vec3(0.3f)}, {0.0f, 0.3464f});
    Manager().SaveLengthMeasurements({glm::vec3(0.7f), glm::vec3(0.9f)}, {0.0f, 0.3464f});
    AimAt(glm::vec3(0.3f));
    Frame();
    // The order matters: the grip goes down before the trigger, so that the press does not grab,
    // and stays down until after the trigger's release, because that release is what deletes.
    m_kit->Press(true, Button::Grip);
    m_kit->Press(true, Button::Trigger);
    EXPECT_FALSE(Logic().IsEditing()) << "with the grip held a press grabs nothing";
    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);
    const std::vector<MeasuringToolManager::PolyLine> lines = Manager().GetLengthMeasurements();
    ASSERT_EQ(lines.size(), 1u);
    // The survivor is the measurement stored last, which shows that the pointer's position decides
    // what is deleted, not the order of storing.
    EXPECT_EQ(lines[0][0].position, glm::vec3(0.7f));
    EXPECT_EQ(Logic().GetPointCount(), 0);
}

TEST_F(MeasuringToolTest, AMeasurementStoredByTheOtherHandEndsAMoveInsteadOfLeavingItDangling)
{
    Manager().SaveLengthMeasurements({glm::vec3(0.1f), glm::vec3(0.3f)}, {0.0f, 0.3464f});
    AimAt(glm::vec3(0.3f), false);
    Frame();
    m_kit->Press(false, Button::Trigger);
    // The later checks mean something only if the left hand really holds the point, so the test
    // stops here if it does not.
    ASSERT_TRUE(Logic(false).IsEditing());
    // The right hand finishes a poly-line meanwhile: the list grows and may move.
    for (int i = 0; i < 8; ++i)
        Manager().SaveLengthMeasurements({glm::vec3(0.5f), glm::vec3(0.6f)}, {0.0f, 0.1732f});
    // A grab that was still active would drag its point to 0.9 in this frame. The point must stay
    // at 0.3, and none of the eight new lines may have moved in its place.
    AimAt(glm::vec3(0.9f), false);
    Frame();
    const std::vector<MeasuringToolManager::PolyLine> lines = Manager().GetLengthMeasurements();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0][1].position, glm::vec3(0.3f)) << "the grab ended with the change";
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i][1].position, glm::vec3(0.6f)) << i;
    // The trigger is still down although the grab has ended, so the late release is played too and
    // must leave the tool out of editing.
    m_kit->Release(false, Button::Trigger);
    EXPECT_FALSE(Logic(false).IsEditing());
}

// [SECTION] Radial buttons

TEST_F(MeasuringToolTest, TheRadialButtonsOfferTheOtherModeAndHideOrShowStoringAPolyLine)
{
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Angle Mode");
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Hide Measurements");
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Finish Measurement");
    // No axis was set, so this release chooses no button; the pulls that follow still work in
    // distance mode.
    m_kit->Release(true, Button::Touchpad);

    Pull(glm::vec3(0.1f));
    Pull(glm::vec3(0.2f));
    Radial(RadialUp);
    EXPECT_FALSE(Manager().GetShowMeasurements());
    // The label names what the next click will do, not the current state, so it flips as soon as
    // the measurements are hidden.
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Show Measurements");
    EXPECT_EQ(Manager().GetLengthMeasurements().size(), 1u) << "hiding stores the poly-line being placed";
    // Placing shows them again.
    m_kit->Press(true, Button::Trigger);
    // Checked between press and release: the press alone brings the measurements back, before
    // anything is placed.
    EXPECT_TRUE(Manager().GetShowMeasurements());
    m_kit->Release(true, Button::Trigger);

    Radial(RadialLeft);
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Distance Mode");
    Frame();
    EXPECT_EQ(Scene().GetMode(), 1);
    // The angle mode itself belongs to the shared manager, yet the left screen still shows
    // distance, because each scene keeps a mode of its own.
    EXPECT_EQ(Scene(false).GetMode(), 0) << "the other hand's screen follows its own tool";
    Radial(RadialLeft);
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Angle Mode");
    EXPECT_FALSE(Manager().GetAngleMode());
}

// [SECTION] Screen

TEST_F(MeasuringToolTest, TheScreenShowsTheModeAndItsValuesWithTwoDecimalsOrAskForAProject)
{
    TestSupport::RecordingTabletLines lines;
    Scene().GetTabletScreen().SetLineObserver(&lines);
    // The values go straight into the scene, without any measurement, so that only the formatting
    // and layout of the lines are tested.
    Scene().SetLocal(1234.5f);
    Scene().SetTotal(2.0f);
    Frame();
    // The preview of no anchor leaves the values as set.
    EXPECT_EQ(lines.LastTexts(), (std::vector<std::string>{"Distance Mode", "Local: <c#a0a010ff>1234.50</c>",
                                                          "Total: <c#a0a010ff>2.00</c>"}));
    ASSERT_EQ(lines.LastLines().size(), 3u);
    EXPECT_EQ(lines.LastLines()[0].y, 20);
    EXPECT_EQ(lines.LastLines()[0].colour, glm::ivec4(0, 255, 0, 255));
    EXPECT_EQ(lines.LastLines()[2].y, 65);

    Scene().SetMode(1);
    // With no valid angle the screen shows a dash instead of a number. The next value, 37.256,
    // must come out as 37.26, which shows that it is rounded and not cut off.
    Scene().SetAngle(NAN);
    Frame();
    EXPECT_EQ(lines.LastTexts(), (std::vector<std::string>{"Angle Mode", "Angle: <c#a0a010ff>-</c>"}));
    Scene().SetAngle(37.256f);
    Frame();
    EXPECT_EQ(lines.LastTexts(), (std::vector<std::string>{"Angle Mode", "Angle: <c#a0a010ff>37.26</c>"}));

    m_kit->CloseProject();
    // The scene goes on updating without a project, and replaces all its lines with a single red
    // one.
    Frame();
    EXPECT_EQ(lines.LastTexts(), (std::vector<std::string>{"Load Project"}));
    EXPECT_EQ(lines.LastLines()[0].colour, glm::ivec4(255, 0, 0, 255));
}

// [SECTION] Menu page

class MeasuringMenuTest : public MeasuringToolTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, since Page() reaches into the tool chain it builds. If
        // a page is missing, the fatal assertion keeps GoogleTest from running the test body.
        MeasuringToolTest::SetUp();
        m_right = Page(true).BuildMenu();
        m_left = Page(false).BuildMenu();
        ASSERT_NE(m_right, nullptr);
        ASSERT_NE(m_left, nullptr);
    }
    // Hands the event directly to one page's handler, without touching the check box itself. A
    // tick that a test sees later was therefore set by the tool's own code, not by a simulated
    // click.
    void Post(bool right, const std::string& action, bool checked = false)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.checked = checked;
        event.adjusting = false;
        Page(right).OnGUIAction(event);
    }
    bool Checked(bool right, const char* name)
    {
        // A missing element or one of another type fails the test and counts as unticked. EXPECT
        // is used because a fatal ASSERT cannot stand in a function that returns a value.
        auto* box = dynamic_cast<QV::GUICheckBox*>((right ? m_right : m_left)->GetElement(name));
        EXPECT_NE(box, nullptr) << name;
        return box && box->IsChecked();
    }

    // The test owns the built pages and keeps them for its whole run, because Checked() looks up
    // the boxes in them after each action.
    std::unique_ptr<QV::GUIElement> m_right;
    std::unique_ptr<QV::GUIElement> m_left;
};

TEST_F(MeasuringMenuTest, EachDeletionAsksFirstAndCancelChangesNothing)
{
    // Every case starts with two lengths and two angles, and the last two numbers say how many of
    // each remain after "Delete". An undo leaves 1, a clear leaves 0, and the other kind stays at
    // 2.
    struct
    {
        const char* action;
        const char* title;
        const char* message;
        size_t lengthsAfter;
        size_t anglesAfter;
    } const cases[] = {
        {"measuring_undo", "Delete the last measurement?",
         "The last measurement will be deleted from the Tessaly project.", 1, 2},
        {"measuring_clear", "Delete all measurements?", "All measurements will be deleted from the Tessaly project.",
         0, 2},
        {"angle_undo", "Delete the last angle?", "The last angle will be deleted from the Tessaly project.", 2, 1},
        {"angle_clear", "Delete all angles?", "All angles will be deleted from the Tessaly project.", 2, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.action);
        // The case before leaves a different number of measurements behind, so both lists are
        // emptied before being filled again.
        Manager().ClearLengthMeasurements();
        Manager().ClearAngleMeasurements();
        for (int i = 0; i < 2; ++i)
        {
            // The two lines end at 0.2 and 0.3, so the one left after an undo can be told apart by
            // its end point.
            Manager().SaveLengthMeasurements({glm::vec3(0.1f), glm::vec3(0.2f + 0.1f * float(i))}, {0.0f, 0.1f});
            Manager().SaveAngleMeasurement(glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
        }
        // A marker value: deleting lengths must reset the displayed total to 0, even when one line
        // remains, while deleting angles must leave the 5 alone.
        Scene().SetTotal(5.0f);
        m_kit->Notices().prompts.clear();
        Post(true, c.action);
        ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
        const auto prompt = m_kit->Notices().prompts[0];
        EXPECT_EQ(prompt.title, c.title);
        EXPECT_EQ(prompt.message, c.message);
        EXPECT_EQ(prompt.buttons[0], "Cancel");
        EXPECT_EQ(prompt.buttons[1], "Delete");
        // Callbacks have the same order as the buttons. Cancel runs first, while all four
        // measurements are still there to be counted, and then Delete is run from the same prompt.
        prompt.callbacks[0]();
        EXPECT_EQ(Manager().GetLengthMeasurements().size(), 2u);
        EXPECT_EQ(Manager().GetAngleMeasurements().size(), 2u);
        prompt.callbacks[1]();
        EXPECT_EQ(Manager().GetLengthMeasurements().size(), c.lengthsAfter);
        EXPECT_EQ(Manager().GetAngleMeasurements().size(), c.anglesAfter);
        if (c.lengthsAfter == 1)
        {
            EXPECT_EQ(Manager().GetLengthMeasurements().front().back().position, glm::vec3(0.2f))
                << "the last one goes";
        }
        EXPECT_EQ(Scene().GetTotal(), c.lengthsAfter < 2 ? 0.0f : 5.0f);
    }
    // A question answered after the project closed deletes nothing anywhere.
    m_kit->Notices().prompts.clear();
    Post(true, "measuring_clear");
    m_kit->CloseProject();
    // No manager is left to count in, so the check is that the callback returns normally. Using
    // at() makes a prompt that never appeared an exception instead of an invalid access.
    m_kit->Notices().prompts.at(0).callbacks[1]();
}

TEST_F(MeasuringMenuTest, ASwitchTickedOnOnePageIsTickedOnTheOtherPageInTheNextFrame)
{
    EXPECT_FALSE(Checked(true, "measure_line_segments_checkbox"));
    EXPECT_FALSE(Checked(false, "measure_line_segments_checkbox"));
    Post(false, "measure_line_segments", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("measureLineSegments"));
    // The setting changes at once, but the other page copies it into its box only during an
    // update, so the box is still unticked until the next frame.
    EXPECT_FALSE(Checked(true, "measure_line_segments_checkbox"));
    Frame();
    EXPECT_TRUE(Checked(true, "measure_line_segments_checkbox"));
    EXPECT_EQ(Manager().GetLabelMode(), 0u);

    // The same the other way round, from the right page to the left, so neither hand is the
    // leading one.
    Post(true, "measure_within_cutplanes", true);
    Frame();
    EXPECT_TRUE(Checked(false, "measure_within_cutplanes_checkbox"));

    // Without a project the switches stay.
    m_kit->CloseProject();
    // The switch is on from the steps above, so a request to turn it off shows that the page
    // ignores it when no project is open.
    Post(true, "measure_line_segments", false);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("measureLineSegments"));
}

TEST_F(MeasuringMenuTest, TheAngleCheckBoxAndTheScreenFollowTheRadialModeButton)
{
    EXPECT_FALSE(Checked(true, "angle_tool_checkbox"));
    Radial(RadialLeft);
    EXPECT_TRUE(Checked(true, "angle_tool_checkbox"));
    EXPECT_EQ(Scene().GetMode(), 1);
    // The other hand's page catches up when the menu is shown on its wrist.
    EXPECT_FALSE(Checked(false, "angle_tool_checkbox"));
    // This action makes the left page read the manager's mode again, and it brings the left hand's
    // screen along with the check box.
    Post(false, "wrist_selection_action");
    EXPECT_TRUE(Checked(false, "angle_tool_checkbox"));
    EXPECT_EQ(Scene(false).GetMode(), 1);
    // The box on the page can also leave the mode that the radial button entered, and the right
    // screen follows without another frame.
    Post(true, "angle_tool");
    EXPECT_FALSE(Manager().GetAngleMode());
    EXPECT_EQ(Scene().GetMode(), 0);
}

} // namespace

// The transformation tool driven through the tool chain by scripted controllers over projects without files:
// one hand moving and grip-scaling a project, two hands scaling it about their midpoint (also from one place),
// the haptic pulses of travel, the grab target of two whole projects by the box test and the lock, the
// touchpad's teleport rule, landmark pairs placed and registered between two projects, and the menu pages of
// both hands talking to each other.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Narration/NarrationPlayer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Components/TransformationTool/TransformationToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;

// SetUp writes these two tool names into the hands' tool slots, so a rename here must be repeated
// there. Logic() and Page() look up TransformationTool and TransformationToolMenuHandler by type
// on the active tool, so both components have to stay in transformTool.
const char* const k_transformTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="transformTool" order="1">
    <component class="TransformationToolScene" inputmode="always"/>
    <component class="DefaultToolDevices" inputmode="always"/>
    <component class="TransformationTool" inputmode="queue" priority="20"/>
    <component class="TransformationToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// A project without files that a test adds as the attached one (the core owns it).
TestSupport::ToolTestProject& AddAttachedProject(TwoHandToolchain& kit, const glm::vec3& at)
{
    // The returned reference is borrowed: the core takes the raw pointer below, so the caller must
    // neither delete it nor use it once the core has let go of the project.
    auto* project = new TestSupport::ToolTestProject(&kit.GetCore());
    // The box is in object space, so the translation carries it along: a project added at x = 0.5
    // fills x from 0.4 to 0.6 in the room. The tests choose their tip positions from these
    // numbers.
    project->Placement().SetBoundingBox({glm::vec3(-0.1f), glm::vec3(0.1f)});
    project->Placement().SetTransform(glm::translate(glm::mat4(1.0f), at));
    kit.GetCore().SetAttachedProject(project);
    return *project;
}

class TransformationToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The test framework runs this once, before the first SetUp, so the private home is in
        // place by the time ConfigManager::Init and LoadConfig run.
        AppTest::UsePrivateHome("TransformationToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // The callback is emptied before the writes below, so they reach no listener registered
        // earlier.
        ConfigManager::SetVariableChangedCallback({});
        // These are written for each test because the tests change them: the touchpad test ends
        // with secondaryTeleport on. The flag test also relies on showBoundingBox being off.
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport", "showBoundingBox"})
            ConfigManager::SetBoolVariable(key, false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        // The slots are filled before the kit is built below. Both hands get the transformation
        // tool in slot 0 and "None" in the other two, which makes it the active tool that the
        // helpers expect on either side.
        ConfigManager::SetStringVariable("tool_0_primary", "transformTool");
        ConfigManager::SetStringVariable("tool_0_secondary", "transformTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TwoHandToolchain>(k_transformTools);
        m_kit->AssignControllers();
        TestSupport::ToolTestProject& project = m_kit->Project();
        project.Placement().SetBoundingBox({glm::vec3(-0.1f), glm::vec3(0.1f)});
        // With the identity placement, object space and room space coincide, so the tests can use
        // one set of numbers for both until something moves. The bound box then spans -0.1 to 0.1
        // on each axis.
        project.Placement().SetTransform(glm::mat4(1.0f));
    }
    void TearDown() override { m_kit.reset(); }

    TransformationTool& Logic(bool right = true)
    {
        // The component pointer is dereferenced unchecked, which holds as long as the hand's
        // active tool is transformTool; "None" has no such component.
        return *m_kit->GetActiveTool(right)->GetComponent<TransformationTool>();
    }
    TransformationToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<TransformationToolMenuHandler>();
    }
    ITransformation& Placement() { return *m_kit->Project().GetTransformation(); }
    // Puts a hand's pointer tip on a room point (the controller unrotated: the tip is 0.07 along -z).
    void Aim(bool right, const glm::vec3& tip, const glm::mat4& rotation = glm::mat4(1.0f))
    {
        // The zero w component makes this a pure direction, so a translation in the matrix would
        // have no effect. Unrotated, a tip at (0.05, 0, 0) puts the controller at (0.05, 0, 0.07);
        // turned 30 degrees about y, the offset becomes about (0.035, 0, 0.061) and the tip still
        // lands on the requested point.
        const glm::vec3 back = glm::vec3(rotation * glm::vec4(0.0f, 0.0f, 0.07f, 0.0f));
        m_kit->Controller(right).SetPose(tip + back, rotation);
    }
    // Hands the action straight to the page, past any menu widget. A radio button or checkbox
    // therefore does not change through this call alone, and tests that care about a widget's
    // state set it themselves.
    void Action(bool right, const std::string& name, const std::string& argument = "", bool checked = false)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.checked = checked;
        Page(right).OnGUIAction(action);
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

glm::vec3 World(const ITransformation& t, const glm::vec3& p) { return t.TransformPositionToWorldSpace(p); }

// [SECTION] One hand

TEST_F(TransformationToolTest, OneHandMoveCarriesTheProjectWithTheHandUntilReleased)
{
    // Inside the box but off its centre, so that a turn about the tip gives a different result
    // from a turn about the project's centre.
    const glm::vec3 start(0.02f, 0.01f, 0.0f);
    Aim(true, start);
    m_kit->Frame();
    m_kit->Press(true, Button::Trigger);
    ASSERT_EQ(Logic().GetTarget(), TransformationTool::TargetBound);
    // Object points at and beside the tip, seen in the room before the move.
    const glm::vec3 held = Placement().TransformPositionToObjectSpace(start);
    // A second point is needed because the held point alone would also stay under the tip if the
    // project were moved without being turned.
    const glm::vec3 beside = held + glm::vec3(0.05f, 0.0f, 0.0f);

    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 1, 0));
    const glm::vec3 moved(0.3f, 0.2f, -0.1f);
    Aim(true, moved, turn);
    m_kit->Frame();
    EXPECT_LT(glm::length(World(Placement(), held) - moved), 1e-5f) << "the held point stays under the tip";
    // Starting 0.05 along x from the tip, the 30 degree turn about y should leave this point at
    // about (0.043, 0, -0.025) from the new tip position.
    const glm::vec3 besideNow = World(Placement(), beside) - moved;
    EXPECT_LT(glm::length(besideNow - glm::vec3(turn * glm::vec4(0.05f, 0.0f, 0.0f, 0.0f))), 1e-5f)
        << "the project turned with the hand";
    EXPECT_NEAR(Placement().GetScale(), 1.0f, 1e-6f);

    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Logic().GetTarget(), TransformationTool::TargetNone);
    // The hand goes on moving after the release, so a grab that was still active would drag the
    // project away from its last place.
    Aim(true, glm::vec3(-0.4f, 0.0f, 0.0f));
    m_kit->Frame();
    EXPECT_LT(glm::length(World(Placement(), held) - moved), 1e-5f) << "released, the project stays";
}

TEST_F(TransformationToolTest, GripScalesByTheDistanceRatioAboutTheHeldCentreAndKeepsScaleFromTheCentre)
{
    // The expected scale is the current distance from the controller to the project's centre over
    // the distance at the press: 0.4 / 0.2 = 2 and 0.15 / 0.3 = 0.5. The direction changes in both
    // cases to show that length alone counts. In the last case the start distance is zero, so
    // there is no ratio to form and the scale has to stay at 1.
    struct Case
    {
        const char* name;
        glm::vec3 pressAt, moveTo;  // of the controller itself (its tracked position)
        float scale;
    } const cases[] = {
        {"twice as far", {0.2f, 0.0f, 0.0f}, {0.0f, 0.4f, 0.0f}, 2.0f},
        {"half as far", {0.0f, 0.0f, 0.3f}, {0.15f, 0.0f, 0.0f}, 0.5f},
        {"pressed on the centre", {0.0f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The scale applies on top of the placement found at the press, so without this reset the
        // second case would start at 2 and end at 1 instead of 0.5.
        Placement().SetTransform(glm::mat4(1.0f));
        m_kit->Controller(true).SetPose(c.pressAt);
        // No frame runs between setting the pose and pressing, so the start distance has to come
        // from the pose as it is at the press.
        m_kit->Press(true, Button::Grip);
        m_kit->Controller(true).SetPose(c.moveTo);
        m_kit->Frame();
        EXPECT_NEAR(Placement().GetScale(), c.scale, 1e-5f);
        EXPECT_LT(glm::length(World(Placement(), glm::vec3(0.0f))), 1e-6f) << "the held centre stays";
        EXPECT_TRUE(TransformationMath::IsFinite(Placement().GetTransform()));
        m_kit->Release(true, Button::Grip);
    }
}

TEST_F(TransformationToolTest, TravelPulsesOncePerFiveCentimetres)
{
    m_kit->Controller(true).SetPose(glm::vec3(0.0f));
    m_kit->Press(true, Button::Trigger);
    // Drops whatever the grab itself pulsed, so that the counts below start from zero.
    m_kit->Controller(true).ClearPulses();
    // Steps of 3 cm pulse when 5 cm from the last pulse; a step of 6 cm pulses at once.
    const struct
    {
        // The counts are running totals, as the pulses are not cleared between steps. At 0.06 the
        // hand is 6 cm from the start and pulses; at 0.09 it is 3 cm from that pulse and stays
        // quiet; at 0.12 it is 6 cm away and pulses again. The two 6 cm steps that follow add one
        // each.
        float x;
        size_t pulses;
    } steps[] = {{0.03f, 0}, {0.06f, 1}, {0.09f, 1}, {0.12f, 2}, {0.18f, 3}, {0.24f, 4}};
    for (const auto& step : steps)
    {
        m_kit->Controller(true).SetPose(glm::vec3(step.x, 0.0f, 0.0f));
        m_kit->Frame();
        // Counts the pulses of strength 0.5 on axis 0, the kind that travel gives, so a pulse of
        // another strength or axis does not upset the total.
        size_t moves = 0;
        for (const auto& pulse : m_kit->Controller(true).GetPulses())
            moves += pulse.strength == 0.5f && pulse.axis == 0;
        EXPECT_EQ(moves, step.pulses) << step.x;
    }
}

TEST_F(TransformationToolTest, AProjectMovedWhileANarrationPlaysIsNotMarkedForSharing)
{
    CoreTestAccess::InstallObjectSceneAndNarration(m_kit->GetCore());
    NarrationPlayer& narration = *m_kit->GetCore().GetNarrationPlayer();
    const struct
    {
        int32_t state;
        bool dirty;
    } cases[] = {{NarrationPlayer::Idle, true}, {NarrationPlayer::Playing, false}, {NarrationPlayer::Paused, true}};
    // The grip: a trigger grab would pause the narration first (below).
    for (const auto& c : cases)
    {
        narration.SetStateForTest(c.state);
        // Cleared for each case, otherwise the mark left by the idle case would still be there
        // when the playing case is checked.
        m_kit->Project().SetIsTransformationDirty(false);
        Aim(true, glm::vec3(0.0f));
        m_kit->Press(true, Button::Grip);
        // The move does change the placement: the controller sits 0.07 behind the tip, so its
        // distance from the centre grows from 0.07 to about 0.086 and the grip scales the project
        // by about 1.23. The false result for a playing narration thus comes from the narration's
        // state, not from a hand that did nothing.
        Aim(true, glm::vec3(0.0f, 0.05f, 0.0f));
        m_kit->Frame();
        m_kit->Release(true, Button::Grip);
        EXPECT_EQ(m_kit->Project().GetIsTransformationDirty(), c.dirty) << c.state;
    }
    narration.SetStateForTest(NarrationPlayer::Idle);
}

// A trigger grab pauses a playing narration, a grip grab does not; neither touches one that does not play.
TEST_F(TransformationToolTest, ATriggerGrabPausesAPlayingNarration)
{
    CoreTestAccess::InstallObjectSceneAndNarration(m_kit->GetCore());
    NarrationPlayer& narration = *m_kit->GetCore().GetNarrationPlayer();
    const struct
    {
        int32_t state;
        Button button;
        int32_t after;
    } cases[] = {
        {NarrationPlayer::Playing, Button::Trigger, NarrationPlayer::Paused},
        {NarrationPlayer::Playing, Button::Grip, NarrationPlayer::Playing},
        {NarrationPlayer::Idle, Button::Trigger, NarrationPlayer::Idle},
        {NarrationPlayer::Paused, Button::Trigger, NarrationPlayer::Paused},
    };
    for (const auto& c : cases)
    {
        // Set again for each case, because the trigger case leaves the narration paused and the
        // grip case must start from a playing one.
        narration.SetStateForTest(c.state);
        Aim(true, glm::vec3(0.0f));
        m_kit->Press(true, c.button);
        // The grab has to succeed in all the cases, so an unchanged narration state cannot be
        // explained by a press that took hold of nothing.
        EXPECT_EQ(Logic().GetTarget(), TransformationTool::TargetBound);
        EXPECT_EQ(narration.GetState(), c.after) << c.state << " " << int(c.button);
        m_kit->Release(true, c.button);
    }
    narration.SetStateForTest(NarrationPlayer::Idle);
}

// Without the bounding boxes, the hand's controller scene and object mover say while its trigger holds a project
// taken alone out of two; a grab of both, or a released trigger, clears them.
TEST_F(TransformationToolTest, TheTriggerHoldingOneOfTwoProjectsRaisesTheGrabAndHoldingFlags)
{
    // The two boxes span x from -0.1 to 0.1 and from 0.9 to 1.1, which leaves a tip at 0.5 outside
    // both.
    AddAttachedProject(*m_kit, glm::vec3(1.0f, 0.0f, 0.0f));
    Tool& tool = *m_kit->GetActiveTool(true);
    ASSERT_NE(tool.GetScene(), nullptr);
    ASSERT_NE(tool.GetObjectMover(), nullptr);
    // Reads both flags afresh at each call and compares them as a pair, so the scene and the
    // object mover must agree with the expectation at the same moment. The assertions above guard
    // the pointers dereferenced here.
    const auto flags = [&tool]
    { return std::make_pair(tool.GetScene()->GetGrabFlag(), tool.GetObjectMover()->IsHolding()); };
    const struct
    {
        glm::vec3 tip;
        const char* what;
        bool held;
    } cases[] = {
        {glm::vec3(0.0f), "inside the bound project's box", true},
        {glm::vec3(1.0f, 0.0f, 0.0f), "inside the attached project's box", true},
        {glm::vec3(0.5f, 0.0f, 0.0f), "outside both: both projects", false},
    };
    for (const auto& c : cases)
    {
        Aim(true, c.tip);
        m_kit->Frame();
        m_kit->Press(true, Button::Trigger);
        // The flags are read after a frame has followed the press, and again after a frame has
        // followed the release; the test makes no claim about their value in between.
        m_kit->Frame();
        EXPECT_EQ(flags(), std::make_pair(c.held, c.held)) << c.what;
        m_kit->Release(true, Button::Trigger);
        m_kit->Frame();
        EXPECT_EQ(flags(), std::make_pair(false, false)) << c.what << ", released";
    }
}

// [SECTION] Two hands

TEST_F(TransformationToolTest, TwoHandsPullingApartScaleAboutTheirMidpoint)
{
    // The hands start 0.1 apart with their midpoint on the project's centre, which is why the
    // centre can stand for the start midpoint in the last check.
    Aim(true, {0.05f, 0.0f, 0.0f});
    Aim(false, {-0.05f, 0.0f, 0.0f});
    m_kit->Frame();
    m_kit->Press(true, Button::Trigger);
    m_kit->Press(false, Button::Trigger);
    ASSERT_EQ(Logic(true).GetTarget(), TransformationTool::TargetBound);
    ASSERT_EQ(Logic(false).GetTarget(), TransformationTool::TargetBound);

    // Twice as far apart about a midpoint moved to (0.1, 0.2, 0).
    const glm::vec3 midpoint(0.1f, 0.2f, 0.0f);
    // The tips are now at (0.2, 0.2, 0) and (0, 0.2, 0), so 0.2 apart: 0.2 / 0.1 gives the scale
    // of 2.
    Aim(true, midpoint + glm::vec3(0.1f, 0.0f, 0.0f));
    Aim(false, midpoint - glm::vec3(0.1f, 0.0f, 0.0f));
    m_kit->Frame();
    EXPECT_NEAR(Placement().GetScale(), 2.0f, 1e-4f);
    EXPECT_LT(glm::length(World(Placement(), glm::vec3(0.0f)) - midpoint), 1e-4f)
        << "the start midpoint (the project's centre) is carried to the current midpoint";
}

TEST_F(TransformationToolTest, TwoHandsGrabbingAtOnePlaceKeepTheScaleAndWriteNoNaN)
{
    // Both tips share this point, so the distance between the hands at the grab is zero and cannot
    // serve as the divisor of a scale ratio.
    const glm::vec3 at(0.03f, 0.02f, 0.01f);
    Aim(true, at);
    Aim(false, at);
    m_kit->Frame();
    m_kit->Press(true, Button::Trigger);
    m_kit->Press(false, Button::Trigger);
    // The first offset keeps the current distance at zero too (0 / 0), while the others move the
    // right hand 0.1 and about 0.32 away (a number over 0). The left hand stays put, and the scale
    // has to remain 1 in all three.
    for (const glm::vec3& offset : {glm::vec3(0.0f), glm::vec3(0.1f, 0.0f, 0.0f), glm::vec3(0.0f, 0.3f, 0.1f)})
    {
        Aim(true, at + offset);
        m_kit->Frame();
        const glm::mat4 transform = Placement().GetTransform();
        EXPECT_TRUE(TransformationMath::IsFinite(transform)) << offset.x << " " << offset.y;
        EXPECT_NEAR(Placement().GetScale(), 1.0f, 1e-5f) << offset.x << " " << offset.y;
    }
}

// [SECTION] Grab targets of two whole projects

TEST_F(TransformationToolTest, TwoWholeProjectsAreTakenByTheStrictBoxTestUnlessLocked)
{
    // The attached box spans x from 0.4 to 0.6, so 0.25 lies in the gap between the projects. A
    // tip at exactly 0.1 is on the bound box's face and counts as outside, because the test is
    // strict.
    AddAttachedProject(*m_kit, {0.5f, 0.0f, 0.0f});
    struct Case
    {
        const char* name;
        glm::vec3 tip;
        bool lock;
        int32_t target;
        // These flags tell of a project taken alone. A grab of both leaves both false, so they
        // cannot be used to ask whether anything is held.
        bool boundGrabbed, attachedGrabbed;
    } const cases[] = {
        {"inside the bound box", {0.05f, 0.0f, 0.0f}, false, TransformationTool::TargetBound, true, false},
        {"inside the attached box", {0.55f, 0.0f, 0.0f}, false, TransformationTool::TargetAttached, false, true},
        {"outside both", {0.25f, 0.0f, 0.0f}, false, TransformationTool::TargetBoth, false, false},
        {"on the bound box's face", {0.1f, 0.0f, 0.0f}, false, TransformationTool::TargetBoth, false, false},
        {"inside the bound box, locked", {0.05f, 0.0f, 0.0f}, true, TransformationTool::TargetBoth, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The lock is static and so shared by the two hands. It has to be set before the press,
        // since the target is already checked right after the press with no frame in between.
        TransformationTool::SetProjectLock(c.lock);
        Aim(true, c.tip);
        m_kit->Press(true, Button::Trigger);
        EXPECT_EQ(Logic().GetTarget(), c.target);
        EXPECT_EQ(TransformationTool::GetBoundGrabbed(), c.boundGrabbed);
        EXPECT_EQ(TransformationTool::GetAttachedGrabbed(), c.attachedGrabbed);
        m_kit->Release(true, Button::Trigger);
        EXPECT_FALSE(TransformationTool::GetBoundGrabbed() || TransformationTool::GetAttachedGrabbed())
            << "released with the other hand idle, nothing stays grabbed";
    }
}

TEST_F(TransformationToolTest, AProjectTakenAloneMovesAloneAndBothMoveTogetherFromOutside)
{
    TestSupport::ToolTestProject& attached = AddAttachedProject(*m_kit, {0.5f, 0.0f, 0.0f});
    const glm::vec3 shift(0.0f, 0.1f, 0.0f);
    struct Case
    {
        const char* name;
        glm::vec3 tip;
        bool boundMoves, attachedMoves;
    } const cases[] = {{"bound alone", {0.05f, 0.0f, 0.0f}, true, false},
                       {"attached alone", {0.55f, 0.0f, 0.0f}, false, true},
                       {"both", {0.25f, 0.0f, 0.0f}, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both placements go back to their start because the previous case has moved a project,
        // and the box test at the next press depends on where the boxes are.
        Placement().SetTransform(glm::mat4(1.0f));
        attached.Placement().SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 0.0f)));
        Aim(true, c.tip);
        m_kit->Press(true, Button::Trigger);
        Aim(true, c.tip + shift);
        m_kit->Frame();
        m_kit->Release(true, Button::Trigger);
        EXPECT_LT(glm::length(World(Placement(), glm::vec3(0.0f)) - (c.boundMoves ? shift : glm::vec3(0.0f))),
                  1e-5f);
        // When both are held, the attached project is expected at (0.5, 0.1, 0): it makes the same
        // shift as the bound one and the distance between them is kept.
        const glm::vec3 attachedAt = glm::vec3(0.5f, 0.0f, 0.0f) + (c.attachedMoves ? shift : glm::vec3(0.0f));
        EXPECT_LT(glm::length(World(*attached.GetTransformation(), glm::vec3(0.0f)) - attachedAt), 1e-5f);
    }
}

// [SECTION] Buttons

TEST_F(TransformationToolTest, TheTouchpadIsKeptFromTeleportingOnlyWhereTeleportIsOff)
{
    // The right hand follows primaryTeleport and the left hand secondaryTeleport. The two settings
    // are opposite in each row, so reading the other hand's setting would turn the expected result
    // round.
    struct Case
    {
        bool right;
        bool primaryTeleport, secondaryTeleport;
        bool consumed;
    } const cases[] = {{true, false, true, true}, {true, true, false, false}, {false, true, false, true},
                       {false, false, true, false}};
    for (const Case& c : cases)
    {
        ConfigManager::SetBoolVariable("primaryTeleport", c.primaryTeleport);
        ConfigManager::SetBoolVariable("secondaryTeleport", c.secondaryTeleport);
        // Calls the tool directly instead of through the kit's Press, so the return value is this
        // component's own answer. The hand's own pointer goes first and the other hand's second.
        EXPECT_EQ(Logic(c.right).OnPress(m_kit->Pointer(c.right), m_kit->Pointer(!c.right), Button::Touchpad),
                  c.consumed)
            << (c.right ? "right" : "left") << " " << c.primaryTeleport << c.secondaryTeleport;
    }
    // Without a project nothing is consumed, not even a trigger.
    m_kit->CloseProject();
    EXPECT_FALSE(Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    // The last row left primaryTeleport off, a setting under which the first row expects the right
    // touchpad to be consumed. The false here is therefore due to the closed project.
    EXPECT_FALSE(Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad));
}

TEST_F(TransformationToolTest, SurfacesOnlyOnAProjectWithoutMeshesSaysSoAndStaysOff)
{
    Logic().ToggleSurfacesOnly();
    EXPECT_FALSE(m_kit->Project().GetMoveMeshOnly());
    // An assertion rather than an expectation, because the lines below index into the messages and
    // durations.
    ASSERT_EQ(m_kit->Notices().messages.size(), 1u);
    EXPECT_EQ(m_kit->Notices().messages[0], "Project doesn't contain Meshes");
    EXPECT_EQ(m_kit->Notices().durations[0], 1000);
}

// [SECTION] Landmark pairs

TEST_F(TransformationToolTest, PairsPlacedBetweenTwoProjectsRegisterTheAttachedOneOntoTheBound)
{
    TestSupport::ToolTestProject& attached = AddAttachedProject(*m_kit, {0.5f, 0.0f, 0.0f});
    // The argument is the mode's number as text: "2" selects the pairs between projects and "1",
    // used in other tests, the surfaces.
    Action(true, "enable_point_set", "2");
    ASSERT_EQ(Logic().GetPointSetMode(), TransformationTool::PointSetProjects);
    // The attached project's points (object space) belong at these points of the bound project: a quarter turn
    // about z and a shift.
    const std::vector<glm::vec3> onAttached = {{0.05f, 0, 0}, {0, 0.05f, 0}, {0, 0, 0.05f}, {0.04f, 0.03f, 0.02f}};
    // The turn is applied first and the shift second: (0.05, 0, 0) turns to (0, 0.05, 0) and ends
    // at (0.01, 0.07, 0). The four points above do not share a plane, since the first three have
    // coordinates summing to 0.05 and the last to 0.09.
    const glm::mat4 move = glm::translate(glm::mat4(1.0f), glm::vec3(0.01f, 0.02f, 0.0f)) *
                           glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    // With the point set mode on, a trigger press places a point where it would otherwise grab a
    // project. The mode must therefore be enabled before this is called.
    auto place = [&](const glm::vec3& room)
    {
        Aim(true, room);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    };
    std::vector<glm::vec3> targets;
    for (size_t i = 0; i < onAttached.size(); ++i)
    {
        if (i == 3)
        {
            // Three pairs are too few: the confirmation pulses and nothing moves.
            m_kit->Controller(true).ClearPulses();
            // The matrices are compared exactly, so even a tiny rewrite of the placement by the
            // refused confirmation would show.
            const glm::mat4 before = attached.GetTransformation()->GetTransform();
            Action(true, "confirm_point_set");
            ASSERT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
            EXPECT_EQ(m_kit->Controller(true).GetPulses()[0].strength, 2.0f);
            EXPECT_EQ(attached.GetTransformation()->GetTransform(), before);
            // The refusal keeps the mode and the three pairs, which lets the loop go on and add
            // the fourth.
            EXPECT_EQ(Logic().GetPointSetMode(), TransformationTool::PointSetProjects);
        }
        // The order within a pair matters: the first press marks the point on the attached
        // project, the second its counterpart on the bound one. Both go through the current
        // placements, because a hand aims in room space while the points are given in object
        // space.
        place(World(*attached.GetTransformation(), onAttached[i]));
        EXPECT_TRUE(TransformationTool::IsAwaitingSecondPoint());
        targets.push_back(glm::vec3(move * glm::vec4(onAttached[i], 1.0f)));
        place(World(Placement(), targets.back()));
        EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint());
    }
    // A lone first point takes no part.
    place(glm::vec3(0.9f, 0.9f, 0.9f));
    // Four complete pairs and the half-filled one. If that last point were used in the fit, the
    // points checked below would miss their targets.
    ASSERT_EQ(TransformationTool::GetPointPairs().size(), 5u);

    Action(true, "confirm_point_set");
    EXPECT_EQ(Logic().GetPointSetMode(), TransformationTool::PointSetNone);
    // The attached project started half a metre away, so the points can meet their targets only if
    // the registration has really moved it.
    for (size_t i = 0; i < onAttached.size(); ++i)
        EXPECT_LT(glm::length(World(*attached.GetTransformation(), onAttached[i]) - World(Placement(), targets[i])),
                  1e-5f)
            << i;
    EXPECT_TRUE(attached.GetIsTransformationDirty());
    EXPECT_LT(glm::length(World(Placement(), glm::vec3(0.0f))), 1e-6f) << "the bound project stays";
}

TEST_F(TransformationToolTest, PlacementStopsAtNinetyNinePairs)
{
    Action(true, "enable_point_set", "1");
    // 202 presses are enough for 101 pairs. The first 198 fill the 99 allowed and the remaining
    // four must have no effect.
    for (int i = 0; i < 2 * 101; ++i)
    {
        // Spreads the points over a millimetre grid, 50 to a row, so that no two presses fall on
        // the same place.
        Aim(true, glm::vec3(0.001f * float(i % 50), 0.001f * float(i / 50), 0.0f));
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    // 99 complete pairs and an empty pending one: the presses after them placed nothing.
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 100u);
}

// [SECTION] Menu pages

TEST_F(TransformationToolTest, ChoosingAModeTakesTheOtherHandOutOfPointSetModeWithinAFrame)
{
    // The menu must outlive the frames below: leftRadio points into it, and the page sets that
    // radio button back during a frame.
    std::unique_ptr<QV::GUIElement> leftMenu = Page(false).BuildMenu();
    ASSERT_TRUE(leftMenu);
    auto* leftRadio = dynamic_cast<QV::GUIRadioButton*>(leftMenu->GetElement("point_set_radio_button"));
    ASSERT_TRUE(leftRadio);
    Action(false, "enable_point_set", "1");
    // The action bypasses the widget, so the option is selected by hand. Without this, finding the
    // radio at 0 later would not show that the page had reset it.
    leftRadio->SetSelected(1);
    m_kit->Frame();
    // The left hand's own choice survives a frame, so its loss further down is caused by the right
    // hand's choice.
    ASSERT_EQ(Logic(false).GetPointSetMode(), TransformationTool::PointSetSurfaces);

    Action(true, "enable_point_set", "1");
    EXPECT_EQ(Logic(true).GetPointSetMode(), TransformationTool::PointSetSurfaces);
    // The left hand gives way during this frame. The right hand, which chose last, has to keep its
    // mode through it.
    m_kit->Frame();
    EXPECT_EQ(Logic(false).GetPointSetMode(), TransformationTool::PointSetNone);
    EXPECT_EQ(leftRadio->GetSelected(), 0);
    EXPECT_EQ(Logic(true).GetPointSetMode(), TransformationTool::PointSetSurfaces);
}

TEST_F(TransformationToolTest, ArgumentsThatAreNotAModeAreIgnored)
{
    Action(true, "enable_point_set", "1");
    // The list covers text that is no number, trailing and leading characters, the numbers just
    // outside the valid range, and a value too large for a 64-bit integer, which must be turned
    // down without an exception escaping.
    for (const char* bad : {"", "x", "1x", " 2", "3", "-1", "99999999999999999999"})
    {
        Action(true, "enable_point_set", bad);
        EXPECT_EQ(Logic().GetPointSetMode(), TransformationTool::PointSetSurfaces) << "'" << bad << "'";
    }
}

TEST_F(TransformationToolTest, RadioOptionsFollowTheOpenProjects)
{
    // Builds a new menu for each count, as the options are expected to match the projects open at
    // that time. A missing menu or radio button gives 0, which cannot be mistaken for the single
    // "None" option.
    auto options = [&]
    {
        std::unique_ptr<QV::GUIElement> menu = Page().BuildMenu();
        auto* radio = menu ? dynamic_cast<QV::GUIRadioButton*>(menu->GetElement("point_set_radio_button")) : nullptr;
        return radio ? radio->GetOptionCount() : size_t(0);
    };
    EXPECT_EQ(options(), 2u) << "None, Surfaces";
    AddAttachedProject(*m_kit, {0.5f, 0.0f, 0.0f});
    EXPECT_EQ(options(), 3u) << "None, Surfaces, Projects";
    // An attached project had been added as well, yet closing takes away both the Surfaces and the
    // Projects option.
    m_kit->CloseProject();
    EXPECT_EQ(options(), 1u) << "None";
}

TEST_F(TransformationToolTest, TheProjectLockIsShownOnTheOtherHandsPage)
{
    std::unique_ptr<QV::GUIElement> rightMenu = Page(true).BuildMenu();
    std::unique_ptr<QV::GUIElement> leftMenu = Page(false).BuildMenu();
    ASSERT_TRUE(rightMenu && leftMenu);
    auto* rightBox = dynamic_cast<QV::GUICheckBox*>(rightMenu->GetElement("project_checkbox"));
    auto* leftBox = dynamic_cast<QV::GUICheckBox*>(leftMenu->GetElement("project_checkbox"));
    ASSERT_TRUE(rightBox && leftBox);
    // The box has to start unchecked, or the check after the frame would prove nothing.
    ASSERT_FALSE(leftBox->IsChecked());

    Action(true, "projectLock", "", true);
    EXPECT_TRUE(TransformationTool::GetProjectLock());
    // Index 0 is the right hand and index 1 the left. The right page made the change, so just the
    // left one is flagged.
    const std::array<bool, 2> flags = TransformationTool::GetMenuRefreshFlags();
    EXPECT_FALSE(flags[0]) << "the page that changed it is not refreshed";
    EXPECT_TRUE(flags[1]);
    // The left page handles its flag in this frame: it ticks the box from the shared lock and then
    // has no refresh outstanding.
    m_kit->Frame();
    EXPECT_TRUE(leftBox->IsChecked());
    EXPECT_FALSE(TransformationTool::GetMenuRefreshFlags()[1]);
}

TEST_F(TransformationToolTest, ResetWithoutAModeChangesNothingButResetsTheRadio)
{
    std::unique_ptr<QV::GUIElement> menu = Page().BuildMenu();
    auto* radio = dynamic_cast<QV::GUIRadioButton*>(menu->GetElement("point_set_radio_button"));
    ASSERT_TRUE(radio);
    // Selected by hand while no mode is enabled, so that the return to 0 is visible at the end.
    radio->SetSelected(1);
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, 0.0f, 0.0f));
    Placement().SetTransform(placed);
    Action(true, "reset_transformation");
    ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
    const auto& prompt = m_kit->Notices().prompts[0];
    EXPECT_EQ(prompt.title, "Reset mesh transformation?");
    EXPECT_EQ(prompt.message, "Mesh transformations will be reset to their defaults.");
    EXPECT_EQ(prompt.buttons[1], "Reset");
    // The action by itself just raises the prompt. The callback at index 1 belongs to the "Reset"
    // button at the same index, so calling it stands for the user's confirmation.
    prompt.callbacks[1]();
    EXPECT_EQ(Placement().GetTransform(), placed);
    EXPECT_EQ(radio->GetSelected(), 0);
}
} // namespace

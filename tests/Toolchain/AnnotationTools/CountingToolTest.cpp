// The counting tool driven through the tool chain by scripted controllers, over a project's real counting
// manager and proofreader: what a trigger press does to the points for every situation of the pointer, the grip
// eraser with its held-trigger erasing, the radial buttons, the review of an automatic count with its prompts,
// and the menu page of each hand (kernel size, resolution, proofreading regions, the other hand's refresh).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Studio/ConfettiManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUISlider.h"
#include "Support/LogCapture.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/CountingTool/CountingToolLogic.h"
#include "Toolchain/Components/CountingTool/CountingToolMenuHandler.h"
#include "Toolchain/Components/CountingTool/CountingToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using ColorPoint = CountingPointManager::ColorPoint;
using TestSupport::TwoHandToolchain;

// A reduced chain with just the components these tests drive. The tool "None" has to be defined as
// well, because the unused slots name it and the left hand holds it in the review tests.
const char* const k_countingTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="CountingTool" order="1">
    <component class="CountingToolScene" inputmode="always"/>
    <component class="CountingToolLogic" inputmode="queue" priority="20"/>
    <component class="CountingToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// The default time step, about 11 ms. It takes 45 such frames to reach the half second after which
// a held trigger goes on erasing, so a single default frame never gets there.
constexpr float k_frame = 1.0f / 90.0f;

// Puts the counting tool into the hands through the configured slots and gives the core real
// menus, prompts and a virtual display. Tests act through the controllers or the page handler and
// then read the result from the project's counting manager.
class CountingToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("CountingToolTest");
        // With this folder on the search path and the loader's resource path left empty in SetUp,
        // the menu pages are found by their bare file names.
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    // The variables are set first, because the slots decide which tools the hands receive when the
    // chain is built and the controllers are assigned. LeftHandCounts may be virtual here since
    // SetUp runs after the fixture is fully constructed; a call from a constructor would miss the
    // override.
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // The configuration is reached through static calls and outlives a single test. An empty
        // callback keeps the settings below from notifying a listener left by an earlier one.
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport", "showLastCountResult"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        ConfigManager::SetStringVariable("tool_0_primary", "CountingTool");
        // The review runs in each hand's tool: its tests give the left hand another tool.
        ConfigManager::SetStringVariable("tool_0_secondary", LeftHandCounts() ? "CountingTool" : "None");
        // This factor is part of the cursor size that the cursor test expects, 2 times the default
        // point radius.
        ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TwoHandToolchain>(k_countingTools);
        Core& core = m_kit->GetCore();
        // The menus, the display and the prompts have to be in place before the display is fetched
        // from the core below and before a tool opens a prompt.
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), nullptr);
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
        // The project is a unit box, so coordinates from 0 to 1 lie inside it. The mask test
        // expects exactly these bounds back.
        m_kit->Project().Placement().SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});
    }
    void TearDown() override { m_kit.reset(); }
    virtual bool LeftHandCounts() const { return true; }

    CountingPointManager& Points() { return *m_kit->Project().GetCountingPointManager(); }
    CountingToolLogic& Logic(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<CountingToolLogic>();
    }
    CountingToolScene& Scene(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<CountingToolScene>();
    }
    CountingToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<CountingToolMenuHandler>();
    }

    // Puts the right pointer tip on a point given in project coordinates.
    void AimAt(const glm::vec3& projectPoint)
    {
        // Controller poses are in room coordinates while the tests think in project coordinates.
        // At scale 2 an offset of 0.0099 project units therefore becomes 0.0198 in the room.
        const glm::vec3 room = m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        // With the controller unrotated the tip lies 0.07 along -z from it.
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    void Pull(const glm::vec3& projectPoint)
    {
        // The pose has to be set before the press, which acts on where the pointer is at that
        // moment. The release follows at once and no frame runs in between, so no time counts as
        // holding the trigger.
        AimAt(projectPoint);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    // Updates the chain alone with a time step of the caller's choice, so that half a second can
    // pass in two calls.
    void Frame(float dt = k_frame) { m_kit->Chain().Update(dt); }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

// [SECTION] Trigger presses

struct PressCase
{
    // Printed by SCOPED_TRACE, so a failure names its case.
    const char* name;
    // Room units per project unit; it changes which offsets are within the pointer's reach.
    float scale;
    bool existing;          // a point of series `existingSeries` at (0.5, 0.5, 0.5) beforehand
    int existingSeries;
    glm::vec3 offset;       // of the pointer from that point, project units
    // A touch without a press. It turns recolouring a point of another series into adding a new
    // one beside it.
    bool thumbstickTouched;
    // The total after the press, the earlier point included.
    size_t expectedPoints;
    bool recoloured;        // the old point is gone and one of the current series sits at its position
};

TEST_F(CountingToolTest, ATriggerPressAddsBesideOrRecoloursAsThePointerStands)
{
    const glm::vec3 spot(0.5f);
    // The reach is measured in the room, with its limit between 0.0198 and 0.0201. At scale 1 an
    // offset of 0.005 is inside and 0.0201 outside; at scale 2 the offset 0.0099 gives 0.0198,
    // inside, and 0.0101 gives 0.0202, outside.
    const PressCase cases[] = {
        {"no point: added at the pointer, far from the origin", 1.0f, false, 0, glm::vec3(2.5f, -3.0f, 7.0f), false,
         1, false},
        {"same series in reach: another one beside it", 1.0f, true, 3, glm::vec3(0.005f, 0.0f, 0.0f), false, 2, false},
        {"other series in reach: recoloured in place", 1.0f, true, 1, glm::vec3(0.005f, 0.0f, 0.0f), false, 1, true},
        {"other series in reach, thumbstick touched: added beside", 1.0f, true, 1, glm::vec3(0.005f, 0.0f, 0.0f),
         true, 2, false},
        {"other series out of reach: added", 1.0f, true, 1, glm::vec3(0.0201f, 0.0f, 0.0f), false, 2, false},
        {"scale 2: 0.0099 project units is in reach", 2.0f, true, 1, glm::vec3(0.0f, 0.0099f, 0.0f), false, 1,
         true},
        {"scale 2: 0.0101 project units is out of reach", 2.0f, true, 1, glm::vec3(0.0f, 0.0101f, 0.0f), false, 2,
         false},
    };
    for (const PressCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case begins with an empty manager, so the expected totals do not depend on the
        // cases before it.
        Points().EraseAllPoints();
        // Has to come before the pull, because AimAt converts the target with the project's
        // current transformation.
        m_kit->Project().SetScale(c.scale);
        Scene().SetColor(3);
        if (c.existing)
            Points().InsertPoint(spot, c.existingSeries);
        // The id is taken before the press, since a recoloured point is a new point with a new id.
        // The -1 is a filler for cases without an earlier point and is never compared there.
        const int32_t oldId = c.existing ? Points().GetCountPointList().front().uniqueID : -1;
        m_kit->Controller(true).SetTouched(Button::Touchpad, c.thumbstickTouched);

        Pull(spot + c.offset);

        const std::vector<ColorPoint> points = Points().GetCountPointList();
        ASSERT_EQ(points.size(), c.expectedPoints);
        if (c.recoloured)
        {
            // Recolouring leaves a single point, so index 0 is the replacement.
            EXPECT_EQ(points[0].color, 3);
            EXPECT_NE(points[0].uniqueID, oldId);
            // The replacement sits where the old point was and not at the pointer 0.005 away; the
            // tolerance is far below that distance, so the two cannot be confused.
            EXPECT_LT(glm::length(points[0].position - spot), 1e-6f);
        }
        else
        {
            // The newest point is of the current series at the pointer.
            const glm::vec3 tip = Logic().GetPressPosition();
            EXPECT_EQ(points.back().color, 3);
            // The stored position has to match the tool's own press position almost exactly. The
            // comparison with the intended spot below is looser, because the target goes from
            // project to room coordinates and back in float arithmetic.
            EXPECT_LT(glm::length(points.back().position - tip), 1e-6f);
            EXPECT_LT(glm::length(tip - (spot + c.offset)), 1e-4f);
            if (c.existing)
            {
                // An added point leaves the earlier one untouched and first in the list, which is
                // why the new one is read from the back.
                EXPECT_EQ(points[0].uniqueID, oldId);
            }
        }
        // The kit is shared by all cases, so the touch must not stay behind for the next one.
        m_kit->Controller(true).SetTouched(Button::Touchpad, false);
    }
}

TEST_F(CountingToolTest, TheGripMakesAnEraserThatErasesOnePointPerFrameOnceTheTriggerIsHeldHalfASecond)
{
    // Five points on one spot are all in reach together, so the count shows how many a single
    // press or frame takes. The sixth, at 0.9, is never in reach.
    const glm::vec3 spot(0.5f);
    for (int i = 0; i < 5; ++i)
        Points().InsertPoint(spot, 2);
    Points().InsertPoint(glm::vec3(0.9f), 2);
    Scene().SetColor(2);

    m_kit->Press(true, Button::Grip);
    // The press event alone switches to the eraser; no frame has run yet.
    EXPECT_EQ(Scene().GetColor(), CountingToolLogic::k_eraser);
    AimAt(spot);
    m_kit->Press(true, Button::Trigger);
    EXPECT_EQ(Points().GetTotalCount(), 5) << "the press itself erases the point in reach";

    // Frame time only: 0.25 s, 0.5 s held, then one point per frame.
    const int expected[] = {5, 5, 4, 3, 2, 1, 1};
    // The hold time reaches 0.25 and 0.5 in frames 0 and 1, which erase nothing. From 0.75 on each
    // frame takes one point: 4, 3, 2, 1. Frame 6 finds nothing in reach and the count stays at 1.
    // Steps of 0.25 add up exactly in binary, so the limit is not blurred by rounding.
    for (int frame = 0; frame < 7; ++frame)
    {
        Frame(0.25f);
        EXPECT_EQ(Points().GetTotalCount(), expected[frame]) << "frame " << frame;
    }
    EXPECT_TRUE(m_kit->GetActiveTool(true)->IsBusy());
    EXPECT_EQ(Points().GetCountPointList().front().position, glm::vec3(0.9f)) << "the point out of reach stays";

    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);
    // The frame after the releases lets the logic see both buttons up before the series, the busy
    // state and the hold time are checked.
    Frame();
    EXPECT_EQ(Scene().GetColor(), 2);
    EXPECT_FALSE(m_kit->GetActiveTool(true)->IsBusy());
    EXPECT_EQ(Logic().GetEraseHoldTime(), 0.0f);
}

TEST_F(CountingToolTest, TheSeriesFollowsTheGripWordWhenGripEventsAreLostOrLate)
{
    // A series other than 0, so that returning to it cannot be mistaken for a reset to the
    // default.
    Scene().SetColor(4);
    // The press event never comes: the next frame still gives the eraser.
    m_kit->Controller(true).SetPressed(Button::Grip, true);
    // SetPressed changes only the state of the button and sends no event, so whatever happens here
    // comes from the frame reading that state.
    Frame();
    EXPECT_EQ(Scene().GetColor(), CountingToolLogic::k_eraser);
    // The release event is lost: the next frame returns to the series.
    m_kit->Controller(true).SetPressed(Button::Grip, false);
    Frame();
    EXPECT_EQ(Scene().GetColor(), 4);

    // The frame saw the grip before its press event arrived: the release still returns to the series.
    m_kit->Controller(true).SetPressed(Button::Grip, true);
    Frame();
    // The eraser is already active when this event arrives. If the press now remembered the
    // current series as the one to return to, it would store the eraser itself and the release
    // would not lead back to 4.
    m_kit->Press(true, Button::Grip);
    m_kit->Release(true, Button::Grip);
    Frame();
    EXPECT_EQ(Scene().GetColor(), 4);
}

TEST_F(CountingToolTest, DuringProofreadingTheTriggerEditsTemporaryPointsAndMovesCountingPoints)
{
    // State 1 is the proofreading session, in which a trigger press works on temporary points
    // instead of adding to the count.
    Points().SetState(1);
    const glm::vec3 temp(0.2f), counted(0.7f);
    Points().AddTempPoint(temp);
    Points().InsertPoint(counted, 5);
    const int32_t countedId = Points().GetCountPointList().front().uniqueID;
    // The current series differs from the 5 of the counted point, so a move that keeps the series
    // can be told from a recolouring.
    Scene().SetColor(1);

    // Next to the temporary point: it moves to the pointer.
    Pull(temp + glm::vec3(0.01f, 0.0f, 0.0f));
    // Still one temporary point: the press moved it and did not add a second.
    ASSERT_EQ(Points().GetTempPoints().size(), 1u);
    EXPECT_LT(glm::length(Points().GetTempPoints()[0] - (temp + glm::vec3(0.01f, 0.0f, 0.0f))), 1e-5f);

    // Next to the counting point: it moves with its series and a new id.
    Pull(counted + glm::vec3(0.0f, 0.01f, 0.0f));
    // The list is fetched anew after the press, since the move replaces the point by one with
    // another id.
    std::vector<ColorPoint> points = Points().GetCountPointList();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].color, 5);
    EXPECT_NE(points[0].uniqueID, countedId);
    EXPECT_LT(glm::length(points[0].position - (counted + glm::vec3(0.0f, 0.01f, 0.0f))), 1e-5f);

    // Thumbstick touched next to a point, or nothing in reach: a new temporary point.
    m_kit->Controller(true).SetTouched(Button::Touchpad, true);
    Pull(counted + glm::vec3(0.0f, 0.01f, 0.0f));
    m_kit->Controller(true).SetTouched(Button::Touchpad, false);
    Pull(glm::vec3(0.45f));
    // One temporary point from the start plus the two just added. The total count stays at 1
    // because temporary points are not part of it.
    EXPECT_EQ(Points().GetTempPointCount(), 3);
    EXPECT_EQ(Points().GetTotalCount(), 1);

    // The eraser takes the temporary point in reach.
    Scene().SetColor(CountingToolLogic::k_eraser);
    // The eraser is set without the grip. That holds for this press because Pull runs no frame; a
    // frame that found the grip up would return to the series.
    Pull(glm::vec3(0.45f));
    EXPECT_EQ(Points().GetTempPointCount(), 2);
}

// [SECTION] Radial menu and cursor

TEST_F(CountingToolTest, TheTouchpadLaysOutTheRadialButtonsForTheManagersState)
{
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    // The buttons are laid out when the touchpad is pressed, so each later change of state needs a
    // new press before its labels can be read.
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Hide Counting Points");
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Show Points Outside ROI");
    EXPECT_EQ(radial.GetButtonLabel(RadialDown), "");
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "");
    m_kit->Release(true, Button::Touchpad);

    // Thumb up and release: the points are hidden and both pages asked to refresh.
    Points().SetAreMenusDirty({false, false});
    m_kit->Press(true, Button::Touchpad);
    // The frame between moving the thumb and letting go is what lets the menu see the upper button
    // chosen; the release then carries it out.
    m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f, 1.0f));
    Frame();
    m_kit->Release(true, Button::Touchpad);
    EXPECT_FALSE(Points().GetShowCount());
    EXPECT_EQ(Points().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    // With the thumb back at the centre, the following presses only show the labels and choose no
    // button.
    m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Show Counting Points");
    m_kit->Release(true, Button::Touchpad);

    Points().SetState(1);
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Next Region");
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Previous Region");
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "");
    EXPECT_EQ(radial.GetButtonLabel(RadialDown), "");
    m_kit->Release(true, Button::Touchpad);
}

TEST_F(CountingToolTest, TheCursorIsTheSeriesPointOrTheEraserCrossOnThePointInReach)
{
    TestSupport::RecordingGeometryRenderer& renderer = *TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer());
    Scene().SetColor(5);
    AimAt(glm::vec3(0.3f));
    // The recorder keeps calls from earlier drawing, so it is emptied right before the cursor is
    // drawn.
    renderer.ClearCalls();
    Logic().DrawCursor();
    std::vector<TestSupport::RecordingGeometryRenderer::Call> calls = renderer.GetCalls();
    ASSERT_GE(calls.size(), 2u);
    // The cursor is one vertex followed by the end of its batch, so the two are found by counting
    // from the back, whatever was recorded before them.
    EXPECT_EQ(calls[calls.size() - 2].name, "AddVertex");
    EXPECT_EQ(calls[calls.size() - 2].colour, glm::ivec4(0, 0, 255, 255));
    // The factor 2 is the radiusMultiplier from SetUp.
    EXPECT_FLOAT_EQ(calls[calls.size() - 2].value, 2.0f * Points().GetDefaultPointRadius());
    EXPECT_EQ(calls.back().name, "EndPoints");

    // The eraser: a cross at the tip, and a second one on the point in reach, in room coordinates.
    Points().InsertPoint(glm::vec3(0.305f, 0.3f, 0.3f), 1);
    renderer.ClearCalls();
    Logic().DrawEraserCursor();
    int ends = 0;
    std::vector<glm::vec3> centres;
    calls = renderer.GetCalls();
    // Two vertices in a row are the ends of one line, and the middle of a line through the cross
    // is its centre. Writing the bound as i + 1 < size also keeps an empty list from wrapping
    // around.
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i].name == "AddVertex" && calls[i + 1].name == "AddVertex")
            centres.push_back((calls[i].a + calls[i + 1].a) * 0.5f);
    for (const auto& call : calls)
        ends += call.name == "EndLines";
    // The line batches of both crosses together; a missing second cross would give fewer.
    EXPECT_EQ(ends, 6);
    const glm::vec3 pointInRoom =
        m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(glm::vec3(0.305f, 0.3f, 0.3f));
    ASSERT_FALSE(centres.empty());
    // The cross on the point is drawn after the one at the tip, so the last centre belongs to it.
    // The point lies only 0.005 from the aim, hence the fine tolerance.
    EXPECT_LT(glm::length(centres.back() - pointInRoom), 1e-5f);

    // A frame draws the cursor, except while a movie is captured.
    auto frameDrawsPoints = [&]
    {
        // Records one frame on its own and takes a finished point batch as the sign that the
        // cursor was drawn.
        renderer.ClearCalls();
        Frame();
        const auto& frameCalls = renderer.GetCalls();
        return std::any_of(frameCalls.begin(), frameCalls.end(), [](const auto& c) { return c.name == "EndPoints"; });
    };
    EXPECT_TRUE(frameDrawsPoints());
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(true);
    EXPECT_FALSE(frameDrawsPoints());
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(false);
}

// [SECTION] Review of an automatic count

class CountingReviewTest : public CountingToolTest
{
protected:
    bool LeftHandCounts() const override { return false; }
    ConfirmationPrompt& Prompt() { return *m_kit->GetCore().GetConfirmationPrompt(); }
    MenuStateMachine& Menus() { return *m_kit->GetCore().GetMenuStateMachine(); }
    std::string PromptLabel(const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(Menus().GetPromptRoot()->GetElement(name));
        return label ? label->GetText() : "<none>";
    }
    // A finished count as the counter hands it over.
    void Finish(const std::vector<glm::vec3>& candidates)
    {
        // Only the manager is filled here. The review starts when the tool's logic finds the
        // candidates in the next frame, so each test runs a frame before it looks for a prompt.
        Points().InsertTempPoints(candidates, {glm::vec3(0.0f), glm::vec3(1.0f)});
        Points().SetDrawTempPoints(true);
        Points().SetDrawLastTempPoints(true);
    }
    void Answer(const char* option)
    {
        // Answers as a click on the prompt would. The task manager is then updated so that work
        // left to it is done before checks that follow without a frame.
        ASSERT_TRUE(Menus().OnPromptAction(option));
        TaskManager::GetInstance()->Update();
    }
};

TEST_F(CountingReviewTest, WithoutThePreviousResultTheSavePromptComesAtOnceAndSaveKeepsTheCandidates)
{
    // The tool and the automatic count both use series 4, and the saved candidates are expected
    // there.
    Scene().SetColor(4);
    Points().SetAutoCountColor(4);
    Finish({glm::vec3(0.1f), glm::vec3(0.2f), glm::vec3(0.3f)});
    Frame();
    // SetUp switched showLastCountResult off, so there is no earlier result to compare and the
    // colour question is skipped.
    EXPECT_FALSE(Logic().IsColorPromptOpen());
    ASSERT_TRUE(Logic().IsSavePromptOpen());
    EXPECT_EQ(Prompt().GetMessage(), "Save the results?");
    EXPECT_EQ(Prompt().GetTitle(), "Indicate what to do with the generated points.");
    EXPECT_EQ(PromptLabel("option1Label"), "Cancel");
    EXPECT_EQ(PromptLabel("option2Label"), "Save");

    // While the prompt waits, presses do nothing and the label stays every frame.
    Pull(glm::vec3(0.6f));
    EXPECT_EQ(Points().GetTotalCount(), 0);
    Frame();
    Frame();
    // Two labels for two frames: the frame that opened the prompt wrote none, and each frame after
    // it writes one.
    EXPECT_EQ(m_kit->Notices().frameLabels,
              (std::vector<std::string>{"Would you like to save these points?", "Would you like to save these points?"}));

    Answer("promptOption2");
    EXPECT_EQ(Points().GetTotalCount(), 3);
    EXPECT_EQ(Points().GetCountMap()[4], 3);
    // The answer saves the points at once, but the logic notices that the prompt is closed only in
    // the next frame.
    Frame();
    EXPECT_FALSE(Logic().IsSavePromptOpen());
    EXPECT_TRUE(m_kit->Notices().messages.empty());
}

TEST_F(CountingReviewTest, ACountWithoutCandidatesShowsTheMessageOnceAndNoLabel)
{
    // An empty result still opens the review. It shows a message in place of the label, as there
    // is nothing to save.
    Finish({});
    // Several frames run so that a message repeated in each of them would be caught.
    for (int frame = 0; frame < 4; ++frame)
        Frame();
    EXPECT_TRUE(Logic().IsSavePromptOpen());
    EXPECT_EQ(m_kit->Notices().messages, (std::vector<std::string>{"Please adjust shader settings and try again."}));
    EXPECT_EQ(m_kit->Notices().durations, (std::vector<int>{3000}));
    EXPECT_TRUE(m_kit->Notices().frameLabels.empty());

    Answer("promptOption1");
    Frame();
    EXPECT_FALSE(Logic().IsSavePromptOpen());
    EXPECT_EQ(Points().GetTotalCount(), 0);
}

TEST_F(CountingReviewTest, WithThePreviousResultTheUserChoosesCyanOrMagentaBeforeSaving)
{
    // Overrides the false from SetUp; without it the second count would go straight to the save
    // prompt.
    ConfigManager::SetBoolVariable("showLastCountResult", true);
    const std::vector<glm::vec3> first = {glm::vec3(0.1f), glm::vec3(0.2f)};
    Finish(first);
    Frame();
    ASSERT_TRUE(Logic().IsSavePromptOpen()) << "the first count has no previous result";
    Answer("promptOption1");  // "Cancel": the candidates become the previous result
    Frame();
    // The cancelled candidates are kept as the previous result, and their number tells them from
    // the three of the next count.
    ASSERT_EQ(Points().GetLastTempPoints().size(), 2u);

    Finish({glm::vec3(0.5f), glm::vec3(0.6f), glm::vec3(0.7f)});
    ASSERT_TRUE(Points().GetDrawLastTempPoints());
    Frame();
    // The colour question comes first; the save prompt has to wait until it is known which set is
    // to be saved.
    ASSERT_TRUE(Logic().IsColorPromptOpen());
    EXPECT_FALSE(Logic().IsSavePromptOpen());
    EXPECT_EQ(PromptLabel("option1Label"), "Cyan Points");
    EXPECT_EQ(PromptLabel("option2Label"), "Magenta Points");
    Frame();
    EXPECT_EQ(m_kit->Notices().frameLabels.back(), "Which color looks better?");

    Answer("promptOption1");  // "Cyan Points": the previous candidates replace the new ones
    // Exact comparison is right here, because the earlier candidates are put back as they were and
    // not calculated again.
    EXPECT_EQ(Points().GetTempPoints(), first);
    // The change of prompts takes two frames: the first closes the colour question and the second
    // opens the save prompt.
    Frame();
    EXPECT_FALSE(Logic().IsColorPromptOpen());
    Frame();
    EXPECT_TRUE(Logic().IsSavePromptOpen());
}

TEST_F(CountingReviewTest, ProofreadingSuspendsTheReviewAndItResumesAfterwards)
{
    Finish({glm::vec3(0.1f)});
    Frame();
    ASSERT_TRUE(Logic().IsSavePromptOpen());
    // The session starts while the prompt is still unanswered, which is the situation this test is
    // about.
    Points().SetState(1);
    Frame();
    EXPECT_FALSE(Logic().IsSavePromptOpen());
    // Presses work during proofreading although the prompt was open.
    Pull(glm::vec3(0.8f));
    // The one candidate of the count plus the temporary point just placed.
    EXPECT_EQ(Points().GetTempPointCount(), 2);
    // The unanswered prompt is still up; the review takes it again.
    Points().SetState(0);
    Frame();
    EXPECT_TRUE(Logic().IsSavePromptOpen());
    EXPECT_TRUE(Prompt().IsShown());
}

// [SECTION] Menu page

class CountingMenuTest : public CountingToolTest
{
protected:
    // The base has to run first, because the pages are built by the menu handlers of the tools it
    // puts into the hands.
    void SetUp() override
    {
        CountingToolTest::SetUp();
        m_right = Page(true).BuildMenu();
        m_left = Page(false).BuildMenu();
        ASSERT_NE(m_right, nullptr);
        ASSERT_NE(m_left, nullptr);
    }
    // Hands the action straight to the page's handler. No element is clicked, so a check box or
    // slider changes only if the handler changes it; a test that needs the state after a real
    // click has to set it itself.
    void Post(bool right, const std::string& action, const std::string& argument = "", bool checked = false,
              float value = 0.0f)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        event.adjusting = false;
        Page(right).OnGUIAction(event);
    }
    template <typename T>
    T& Element(bool right, const char* name)
    {
        // Looks the element up in the page of the given hand. It must exist and be of type T,
        // since the result of the cast is dereferenced.
        QV::GUIElement* element = (right ? m_right : m_left)->GetElement(name);
        EXPECT_NE(element, nullptr) << name;
        return *dynamic_cast<T*>(element);
    }
    std::string Text(bool right, const char* name) { return Element<QV::GUILabel>(right, name).GetText(); }

    std::unique_ptr<QV::GUIElement> m_right;
    std::unique_ptr<QV::GUIElement> m_left;
};

TEST_F(CountingMenuTest, ThePageHoldsEveryElementItAddresses)
{
    for (const char* name :
         {"manualTab", "automatedTab", "proofreadTab", "manualTabContent", "automatedTabContent",
          "proofreadTabContent", "ManualLabel", "AutomatedLabel", "ProofreadLabel", "count_color_radio_button",
          "show_counting_points_checkbox", "show_outsideROI_checkbox", "show_outsideCutplanes_checkbox",
          "auto_channel_radio_button", "auto_res_radio_button", "auto_count_vr_option", "show_last_result_option",
          "auto_count_kernel_slider", "kernel_value", "proofread_stride_slider", "proofread_stride_value",
          "region_count_Label", "region_overlap_option", "all_proof_points_option", "show_proof_results_option",
          "calculate_subregions", "start_proofread", "save_session"})
        EXPECT_NE(m_right->GetElement(name), nullptr) << name;
    // Seven choices for the series 0 to 6; the eraser, number 7, is reached with the grip and is
    // not offered here.
    auto& colours = Element<QV::GUIRadioButton>(true, "count_color_radio_button");
    EXPECT_EQ(colours.GetOptionCount(), 7u);
    EXPECT_EQ(colours.GetSelected(), 0);
    EXPECT_EQ(Text(true, "ManualLabel"), "<b>Manual</b>");
    EXPECT_TRUE(Element<QV::GUIElement>(true, "manualTabContent").IsVisible());
    EXPECT_FALSE(Element<QV::GUIElement>(true, "automatedTabContent").IsVisible());
    // Without a project file the channel radio shows one channel.
    EXPECT_EQ(Element<QV::GUIRadioButton>(true, "auto_channel_radio_button").GetOptionCount(), 1u);

    // The series travels as text in the action's argument.
    Post(true, "select_count_color", "5");
    EXPECT_EQ(Scene(true).GetColor(), 5);
    EXPECT_EQ(Scene(false).GetColor(), 0);
}

TEST_F(CountingMenuTest, TheKernelSliderCountsInPlaneVoxelDiagonalsFromOneToSixty)
{
    // The kernel is stored as a length and shown as a number of voxel diagonals. For a 1 by 1
    // voxel the diagonal is about 1.414, so a slider value of 12 is stored as about 16.97.
    const float diagonal = std::sqrt(2.0f);  // the unit voxel of a project without a file
    // The slider value is the stored length divided by the diagonal, limited to 1 to 60: 0 becomes
    // 1, 100 becomes 60 and 7.5 passes unchanged. A stored NaN ends at 60.
    struct
    {
        float stored;
        float slider;
    } const cases[] = {{0.0f, 1.0f}, {100.0f * diagonal, 60.0f}, {7.5f * diagonal, 7.5f}, {NAN, 60.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        ConfigManager::SetFloatVariable("autoCountKernel", c.stored);
        // The variable was changed behind the page's back. Leaving the tab and returning makes the
        // page read it again.
        Post(true, "manualTab");
        Post(true, "automatedTab");
        EXPECT_FLOAT_EQ(Element<QV::GUISlider>(true, "auto_count_kernel_slider").GetValue(), c.slider);
        // The limited value is also written back, so a stored 0 turns into one diagonal and a NaN
        // does not survive.
        EXPECT_NEAR(ConfigManager::GetFloatVariable("autoCountKernel"), c.slider * diagonal, 1e-4f);
        // The label cuts off the fraction, so 7.5 is shown as "7".
        EXPECT_EQ(Text(true, "kernel_value"), std::to_string(int(c.slider)));
    }
    Post(true, "set_kernel_size", "", false, 12.0f);
    EXPECT_NEAR(ConfigManager::GetFloatVariable("autoCountKernel"), 12.0f * diagonal, 1e-4f);
    EXPECT_EQ(Text(true, "kernel_value"), "12");
}

TEST_F(CountingMenuTest, AutomatedActionsStoreTheirKeysAndWorkOnlyOnTheirTab)
{
    // On the Manual tab the Automated actions do nothing.
    ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
    // On its own tab this action would set the variable to true, so the unchanged false shows that
    // it was ignored.
    Post(true, "select_count_res", "0");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
    Points().InsertPoint(glm::vec3(0.5f), 0);
    Post(true, "delete_all_points");
    EXPECT_TRUE(m_kit->Notices().prompts.empty());

    Post(true, "automatedTab");
    Post(true, "select_count_res", "0");
    // Option 0 stands for the low resolution and option 1 for the full one, so the index is the
    // reverse of the stored flag.
    EXPECT_TRUE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
    EXPECT_EQ(Element<QV::GUIRadioButton>(true, "auto_res_radio_button").GetSelected(), 0);
    Post(true, "select_count_res", "1");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
    Post(true, "select_count_chn", "0");
    EXPECT_EQ(ConfigManager::GetIntVariable("autoCountChn"), 0);
    Post(true, "auto_count_VRoff", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("autoCountVROff"));
    // Only the other page is asked to refresh.
    EXPECT_EQ(Points().GetAreMenusDirty(), (std::pair<bool, bool>{false, true}));

    Post(true, "delete_all_points");
    ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
    const auto& prompt = m_kit->Notices().prompts[0];
    EXPECT_EQ(prompt.message, "This cannot be undone.");
    EXPECT_EQ(prompt.title, "Delete all counting points?");
    EXPECT_EQ(prompt.buttons[0], "Cancel");
    EXPECT_EQ(prompt.buttons[1], "Delete");
    // The callbacks are called in place of clicks on the buttons: the first cancels and must leave
    // the point, the second deletes it.
    prompt.callbacks[0]();
    EXPECT_EQ(Points().GetTotalCount(), 1);
    prompt.callbacks[1]();
    EXPECT_EQ(Points().GetTotalCount(), 0);
}

TEST_F(CountingMenuTest, ACountStartsWithTheScenesSeriesAndTheCursorShowsTheKernelWhileItsTabIsShown)
{
    Post(true, "automatedTab");
    Scene(true).SetColor(CountingToolLogic::k_eraser);
    {
        // Without a GL context the count is asked for and says it cannot run (the GL tests count for real).
        TestSupport::LogCapture log;
        // The action still goes through the handler, which stores the series for the count before
        // the count reports that it cannot run.
        Post(true, "run_tiled");
        EXPECT_TRUE(log.Contains("Automatic counting is not available")) << log.Text();
    }
    EXPECT_EQ(Points().GetAutoCountColor(), 0) << "the eraser counts as the first series";
    EXPECT_EQ(m_kit->Project().GetAutoCounter(), nullptr) << "no counter waits for a count that cannot run";

    // With the menu open on this tab the cursor is a sphere of half the kernel, in room units.
    Scene(true).SetColor(2);
    m_kit->Project().SetScale(2.0f);
    // A diameter of 0.25 project units at scale 2 gives a sphere radius of 2 * 0.25 * 0.5 = 0.25
    // in the room.
    ConfigManager::SetFloatVariable("autoCountKernel", 0.25f);
    m_kit->GetCore().GetMenuStateMachine()->SetIsMenuOpen(true, false);
    TestSupport::RecordingGeometryRenderer& renderer = *TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer());
    renderer.ClearCalls();
    Logic(true).DrawCursor();
    const std::vector<TestSupport::RecordingGeometryRenderer::Call> calls = renderer.GetCalls();
    // Exactly one sphere and the end of its batch, so the usual point cursor is not drawn as well.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FLOAT_EQ(calls[0].value, 2.0f * 0.25f * 0.5f);
    EXPECT_EQ(calls[0].colour, glm::ivec4(255, 240, 15, 255));
    EXPECT_EQ(calls[1].name, "EndSpheres");
    // The menu stays open; changing the tab alone is enough to bring the point cursor back.
    Post(true, "manualTab");
    renderer.ClearCalls();
    Logic(true).DrawCursor();
    EXPECT_EQ(renderer.GetCalls().back().name, "EndPoints");
}

TEST_F(CountingMenuTest, MaskFromPointsBoxesTheProjectWhenNoRoiIsShownAndLocksIt)
{
    ROIManager& roi = *m_kit->Project().GetROIManager();
    // The precondition of this case: with no region shown there is no box to start from, so the
    // project's own bounds are used.
    ASSERT_FALSE(roi.GetShowRoi());
    Post(true, "create_roi_with_points");
    EXPECT_TRUE(roi.GetShowRoi());
    EXPECT_TRUE(roi.GetLocked());
    // No points were added, so these values can come only from the unit bounding box given in
    // SetUp.
    EXPECT_EQ(roi.GetMin(), glm::vec3(0.0f));
    EXPECT_EQ(roi.GetMax(), glm::vec3(1.0f));
    EXPECT_EQ(roi.GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
}

TEST_F(CountingMenuTest, ACheckBoxOnOnePageRefreshesTheOtherPageOnTheNextFrameAndNotItsOwn)
{
    // Lets refreshes still pending from building the pages run before the flags are cleared, so
    // that they do not mix with the one under test.
    Frame();
    Points().SetAreMenusDirty({false, false});
    ASSERT_TRUE(Element<QV::GUICheckBox>(false, "show_counting_points_checkbox").IsChecked());
    // The right page's own box, as its click left it; a refresh of that page would set it back to the manager.
    Element<QV::GUICheckBox>(true, "show_counting_points_checkbox").SetChecked(true);
    // The action says unchecked while the page's own box was just set to checked. If that box is
    // still checked after the frame, no refresh has touched its page.
    Post(true, "show_counting_points", "", false);
    EXPECT_FALSE(Points().GetShowCount());
    EXPECT_EQ(Points().GetAreMenusDirty(), (std::pair<bool, bool>{false, true}));

    Frame();
    EXPECT_FALSE(Element<QV::GUICheckBox>(false, "show_counting_points_checkbox").IsChecked());
    EXPECT_TRUE(Element<QV::GUICheckBox>(true, "show_counting_points_checkbox").IsChecked());
    // A refresh clears its flag, so the page is not rebuilt again in every following frame.
    EXPECT_EQ(Points().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
}

TEST_F(CountingMenuTest, ProofreadingRegionsStrideAndButtons)
{
    // 125 points on a grid of the unit box: eight regions, strides 1 to 6 in the coverage table.
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            for (int z = 0; z < 5; ++z)
                Points().InsertPoint(glm::vec3(0.1f + 0.2f * x, 0.1f + 0.2f * y, 0.1f + 0.2f * z), 0);
    Post(true, "proofreadTab");
    auto active = [this](const char* name) { return Element<QV::GUIElement>(true, name).IsActive(); };
    // Before the regions are calculated there is nothing to start or save, so only the calculation
    // is offered.
    EXPECT_FALSE(active("start_proofread"));
    EXPECT_TRUE(active("calculate_subregions"));
    EXPECT_FALSE(active("save_session"));
    EXPECT_EQ(Text(true, "region_count_Label"), "");

    Post(true, "setup_proofread");
    CountProofreader& proofreader = *m_kit->Project().GetCountProofreader();
    // The slider limits and strides below are all worked out from this 6, so the test stops here
    // if it differs.
    ASSERT_EQ(proofreader.GetMaxStride(), 6);
    EXPECT_EQ(proofreader.GetStride(), 1);
    EXPECT_EQ(Text(true, "proofread_stride_value"), "100.00");
    EXPECT_EQ(Text(true, "region_count_Label"), "7 of 7 regions");
    auto& slider = Element<QV::GUISlider>(true, "proofread_stride_slider");
    // The slider runs against the stride: with a greatest stride of L = 6 it goes from 0 to L - 1
    // = 5, and its right end stands for stride 1, full coverage.
    EXPECT_EQ(slider.GetMax(), 5.0f);
    EXPECT_EQ(slider.GetValue(), 5.0f);
    EXPECT_TRUE(active("start_proofread"));
    EXPECT_EQ(Element<QV::GUIElement>(true, "start_proofread").GetColor(),
              QV::GUILoader::GetInstance()->GetColorVariable("Accent"));
    EXPECT_EQ(Element<QV::GUIElement>(true, "save_session").GetColor(),
              QV::GUILoader::GetInstance()->GetColorVariable("InactiveLightGray"));

    // Slider value m gives the stride max(1, L - m).
    struct
    {
        float m;
        int stride;
        const char* coverage;
        const char* regions;
    } const strides[] = {{0, 6, "25.00", "1 of 7 regions"},
                         {4, 2, "50.00", "3 of 7 regions"},
                         {5, 1, "100.00", "7 of 7 regions"},
                         {6, 1, "100.00", "7 of 7 regions"}};
    // For example, 0 gives stride 6 - 0 = 6 and 4 gives 6 - 4 = 2. The value 6 would give 0 and is
    // raised to 1.
    for (const auto& s : strides)
    {
        SCOPED_TRACE(s.m);
        Post(true, "set_proofread_stride", "", false, s.m);
        EXPECT_EQ(proofreader.GetStride(), s.stride);
        EXPECT_EQ(Text(true, "proofread_stride_value"), s.coverage);
        EXPECT_EQ(Text(true, "region_count_Label"), s.regions);
        // A value of 6 lies beyond the slider's end, so it is shown as 5.
        EXPECT_EQ(slider.GetValue(), std::min(s.m, slider.GetMax()));
    }

    // Started with the eraser held, the added points get the first series.
    Post(true, "set_proofread_stride", "", false, 4.0f);
    Scene(true).SetColor(CountingToolLogic::k_eraser);
    Post(true, "start_proofread");
    Post(true, "proofreadTab");
    EXPECT_EQ(Points().GetState(), 1);
    EXPECT_EQ(Points().GetAutoCountColor(), 0);
    EXPECT_FALSE(active("start_proofread"));
    EXPECT_FALSE(active("calculate_subregions"));
    EXPECT_TRUE(active("save_session"));
    // The stride is locked while the session runs: the slider jumps back.
    Post(true, "set_proofread_stride", "", false, 0.0f);
    // The stride is still the 6 - 4 = 2 chosen before the start, and the slider goes back to the 4
    // that belongs to it.
    EXPECT_EQ(proofreader.GetStride(), 2);
    EXPECT_EQ(slider.GetValue(), 4.0f);

    Post(true, "save_session");
    EXPECT_EQ(Points().GetState(), 0);
    EXPECT_FALSE(active("save_session"));
    EXPECT_TRUE(active("calculate_subregions"));
}

TEST_F(CountingMenuTest, NextRegionPastTheLastShowsTheFinishMessageAndShootsConfettiEveryTime)
{
    // The finish is checked by its bursts, so the core needs a confetti manager before the first
    // region step.
    CoreTestAccess::InstallConfetti(m_kit->GetCore());
    // The same grid as three nested loops, taken from one index: i = 37 gives x step 37 % 5 = 2, y
    // step 7 % 5 = 2 and z step 37 / 25 = 1, the point (0.5, 0.5, 0.3).
    for (int i = 0; i < 125; ++i)
        Points().InsertPoint(glm::vec3(0.1f + 0.2f * (i % 5), 0.1f + 0.2f * (i / 5 % 5), 0.1f + 0.2f * (i / 25)), 0);
    Post(true, "proofreadTab");
    Post(true, "setup_proofread");
    Post(true, "set_proofread_stride", "", false, 0.0f);  // stride 6 over eight regions
    Post(true, "start_proofread");
    CountProofreader& proofreader = *m_kit->Project().GetCountProofreader();
    // The start is random among the first six regions: one step fits from regions 0 and 1 only.
    const int32_t start = proofreader.GetCurrentRegion();
    // The start is random, so the expected results are derived from it. From 1 a step leads to 7
    // and fits; from 2 it would lead to 8 and does not.
    const bool oneStep = start + 6 < 8;
    // Three calls in a row. If one step fits, the first moves and the other two report the finish;
    // otherwise all three report it.
    Logic().NextRegion();
    Logic().NextRegion();
    Logic().NextRegion();
    // Reporting the finish leaves the current region where it is.
    EXPECT_EQ(proofreader.GetCurrentRegion(), oneStep ? start + 6 : start);
    EXPECT_EQ(m_kit->Notices().messages,
              std::vector<std::string>(oneStep ? 2 : 3, "Finished! Use menu to save."));
    // A ring of 48 bursts for each finish, none for the step that still moved.
    EXPECT_EQ(m_kit->GetCore().GetConfettiManager()->GetBursts().size(), (oneStep ? 2u : 3u) * 48u);
    // From start + 6 this goes back to the start. If no step fitted, start - 6 would be negative
    // and the region stays, so the same result is expected either way.
    Logic().PreviousRegion();
    EXPECT_EQ(proofreader.GetCurrentRegion(), start);
}

} // namespace

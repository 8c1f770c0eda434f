// The decorator tool driven through the tool chain by scripted controllers, over a project's real decoration
// manager: two clicks make an arrow or a box, a held second click cancels, a mode switch between the clicks
// keeps the first point, the grip's delete mode, the radial buttons, the preview drawn between the clicks, the
// size dial, and the menu page (colour, mode, clearing after a confirmation, the wrist selection).

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ToolPageKit.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolLogic.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolMenuHandler.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;
using Arrow = DecoratorToolManager::Arrow;
using Box = DecoratorToolManager::Box;

// The hand tools this suite runs with. The names must match those given in SetUp, and the
// fixture's helpers look components up by type on the active tool, so a component removed here
// leaves its helper with nothing to return. The tool "None" is there for the other hand.
const char* const k_decoratorTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="DecoratorTool" order="1">
    <component class="DecoratorToolScene" inputmode="always"/>
    <component class="DecoratorToolLogic" inputmode="queue" priority="20"/>
    <component class="DecoratorToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// Seconds per frame at 90 frames a second. The tests on holding and on the size dial count time in
// these steps, so changing it moves their limits: 66 frames are 0.733 s.
constexpr float k_decoratorFrame = 1.0f / 90.0f;

// Drives the right hand's decorator tool with a scripted controller and reads the results from the
// project's decoration manager. Input goes in through AimAt, Click and RadialLeftButton, or
// through Post for the menu page. Each test gets a kit of its own, so tool state and decorations
// do not carry over.
class DecoratorToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestSupport::SetUpToolPageSuite("DecoratorToolTest"); }

    void SetUp() override
    {
        TestSupport::ToolPageSetup setup;
        setup.tools = k_decoratorTools;
        setup.primary = "DecoratorTool";
        setup.secondary = "None";
        // The page test reads the confirmation prompts back from the kit's notices and answers
        // them itself.
        setup.prompts = true;
        m_kit = TestSupport::MakeToolPageKit(setup);
    }
    void TearDown() override { m_kit.reset(); }

    // These four helpers look their object up anew on each call and dereference it unchecked. They
    // need the project open and the decorator tool active in the right hand, as SetUp arranges.
    DecoratorToolManager& Decorations() { return *m_kit->Project().GetDecoratorToolManager(); }
    DecoratorToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<DecoratorToolLogic>(); }
    DecoratorToolScene& Scene() { return *m_kit->GetActiveTool(true)->GetComponent<DecoratorToolScene>(); }
    DecoratorToolMenuHandler& Page() { return *m_kit->GetActiveTool(true)->GetComponent<DecoratorToolMenuHandler>(); }

    // Puts the right pointer tip on a point given in project coordinates.
    void AimAt(const glm::vec3& projectPoint)
    {
        // The unrotated controller has its tip 0.07 along -z, so it is placed 0.07 towards +z from
        // the target: for a room point (0, 0, 0) it goes to (0, 0, 0.07). Only the pose is set;
        // the caller runs the frame that lets the tool act on it.
        const glm::vec3 room = m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    // One quick click: a frame at the new pose, a frame with the trigger down and a frame after
    // the release. The trigger is down for about 0.011 s, far below the hold that cancels a second
    // click.
    void Click(const glm::vec3& projectPoint)
    {
        AimAt(projectPoint);
        m_kit->Frame(k_decoratorFrame);
        m_kit->Press(true, Button::Trigger);
        m_kit->Frame(k_decoratorFrame);
        m_kit->Release(true, Button::Trigger);
        m_kit->Frame(k_decoratorFrame);
    }
    // The radial Left button: thumb to the left and release.
    void RadialLeftButton()
    {
        m_kit->Press(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(-1.0f, 0.0f));
        m_kit->Frame(k_decoratorFrame);
        // The release comes while the thumb is still at the left, since that position picks the
        // button. Centring the axis first would leave no direction to pick.
        m_kit->Release(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        m_kit->Frame(k_decoratorFrame);
    }
    // Hands the action straight to the menu handler, bypassing the page's elements. That allows
    // arguments no button of the page offers, and numbers are passed as text.
    void Post(const std::string& name, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        Page().OnGUIAction(action);
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

// Compares position only: the fourth component is dropped, so a wrong w would go unnoticed here.
bool Near(const glm::vec4& a, const glm::vec3& b)
{
    return glm::length(glm::vec3(a) - b) < 1e-5f;
}

} // namespace

TEST_F(DecoratorToolTest, TwoQuickClicksStoreOneArrowFromTheFirstClickAtTheScaledSize)
{
    // A scale other than 1 separates room units from project units: the stored radius must be
    // 0.0104 / 2 = 0.0052, while at scale 1 a missing division would pass.
    m_kit->Project().SetScale(2.0f);
    const glm::vec3 first(0.2f, 0.3f, 0.4f), second(0.5f, 0.3f, 0.4f);
    Click(first);
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::ArrowStarted);
    EXPECT_TRUE(Decorations().GetArrowContainer().empty()) << "the first click's release stores nothing";
    Click(second);
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::ArrowIdle);
    const std::vector<Arrow> arrows = Decorations().GetArrowContainer();
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_TRUE(Near(arrows[0].a, first)) << "the head is at the first click";
    EXPECT_TRUE(Near(arrows[0].b, second));
    // A new decorator's size 0.0104 room units, in project units at scale 2; red.
    EXPECT_FLOAT_EQ(arrows[0].bRadius, 0.0104f / 2.0f);
    EXPECT_EQ(arrows[0].color, glm::ivec4(240, 0, 15, 255));
    EXPECT_FALSE(Scene().HasArrowPreview());
}

TEST_F(DecoratorToolTest, AHeldSecondClickCancelsWithAPulseAndItsReleaseStoresNothing)
{
    Click(glm::vec3(0.2f));
    AimAt(glm::vec3(0.6f));
    m_kit->Press(true, Button::Trigger);
    // Drops any pulses recorded so far, so that the single one expected below can only come from
    // the cancelled hold.
    m_kit->Controller(true).ClearPulses();
    // 0.74 s held: still pending.
    for (int i = 0; i < 66; ++i)
        m_kit->Frame(k_decoratorFrame);
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::ArrowStarted);
    EXPECT_TRUE(m_kit->Controller(true).GetPulses().empty());
    // These two bring the hold to 68 frames, 0.756 s, so the cancelling limit lies between 0.733 s
    // and 0.756 s.
    for (int i = 0; i < 2; ++i)
        m_kit->Frame(k_decoratorFrame);
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::ArrowIdle);
    ASSERT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
    EXPECT_FLOAT_EQ(m_kit->Controller(true).GetPulses()[0].strength, 2.0f);
    EXPECT_EQ(m_kit->Controller(true).GetPulses()[0].axis, 0);
    // The trigger was still down when the hold cancelled. Its late release must be taken neither
    // as the second click nor as a new first one.
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(Decorations().GetArrowContainer().empty());
    EXPECT_FALSE(Scene().HasArrowPreview());
}

TEST_F(DecoratorToolTest, SwitchingToBoxModeBetweenTheClicksFinishesABoxFromTheFirstPoint)
{
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    // The pad is pressed and released with the thumb centred, which shows the label without
    // choosing a button; the tool is still in arrow mode for the first click.
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Box Mode") << "the label names the other mode";
    m_kit->Release(true, Button::Touchpad);
    // Neither point is the smaller or larger on all axes, so the box passes only if its corners
    // are sorted per axis: x gives 0.3 and 0.6, y 0.2 and 0.7, z 0.1 and 0.5.
    const glm::vec3 first(0.6f, 0.2f, 0.5f), second(0.3f, 0.7f, 0.1f);
    Click(first);
    RadialLeftButton();
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::BoxStarted);
    EXPECT_TRUE(Scene().HasBoxPreview());
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Arrow Mode");
    Click(second);
    EXPECT_TRUE(Decorations().GetArrowContainer().empty());
    const std::vector<Box> boxes = Decorations().GetBoxContainer();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(Near(boxes[0].min, glm::vec3(0.3f, 0.2f, 0.1f)));
    EXPECT_TRUE(Near(boxes[0].max, glm::vec3(0.6f, 0.7f, 0.5f)));
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::BoxIdle);

    // Back to arrows from the idle box mode.
    RadialLeftButton();
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::ArrowIdle);
    EXPECT_FALSE(Logic().GetBoxMode());
}

TEST_F(DecoratorToolTest, TheGripDropsADecorationInProgressAndDeletesWhatIsUnderThePointer)
{
    // The arrow runs along x at y = z = 0.5 with radius 0.05, and the box fills 0 to 0.2 on each
    // axis. They are far enough apart for the pointer to be over one of them at a time.
    Decorations().PushArrow(glm::vec4(0.1f, 0.5f, 0.5f, 1.0f), glm::vec4(0.9f, 0.5f, 0.5f, 1.0f), 0.05f,
                            glm::ivec4(255));
    Decorations().PushBox(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(0.2f, 0.2f, 0.2f, 1.0f), 0.01f,
                          glm::ivec4(255));
    // Leaves an arrow started, with only its first point, for the grip to drop.
    Click(glm::vec3(0.3f));
    m_kit->Press(true, Button::Grip);
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::DeleteFromArrows);
    EXPECT_TRUE(m_kit->GetActiveTool(true)->IsBusy());
    EXPECT_FALSE(Scene().HasArrowPreview());

    // Over the arrow's shaft: the press deletes the arrow, not the box elsewhere.
    AimAt(glm::vec3(0.5f, 0.52f, 0.5f));
    m_kit->Frame(k_decoratorFrame);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(Decorations().GetArrowContainer().empty());
    EXPECT_EQ(Decorations().GetBoxContainer().size(), 1u);

    // Selections end with their frame (the project's update draws the decorations and ends them): a press
    // after a frame away from the box deletes nothing.
    AimAt(glm::vec3(0.1f));
    m_kit->Frame(k_decoratorFrame);
    Decorations().Update(m_kit->GetCore().GetGeometryRenderer(), &m_kit->Project(), k_decoratorFrame);
    AimAt(glm::vec3(0.7f));
    m_kit->Frame(k_decoratorFrame);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Decorations().GetBoxContainer().size(), 1u);

    // Letting go returns to the idle state, not to the started one: the first point from before
    // the grip is gone for good.
    m_kit->Release(true, Button::Grip);
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::ArrowIdle);
    EXPECT_FALSE(m_kit->GetActiveTool(true)->IsBusy());
    EXPECT_TRUE(Decorations().GetArrowContainer().empty()) << "the dropped arrow was not stored";
}

TEST_F(DecoratorToolTest, TheRadialUpButtonHidesAndShowsTheDecorations)
{
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Hide Decorations");
    m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f, 1.0f));
    m_kit->Frame(k_decoratorFrame);
    m_kit->Release(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    EXPECT_FALSE(Decorations().GetIsShowingDecorations());
    // The label is read after a new press, once the visibility has changed, and now offers the
    // opposite action.
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Show Decorations");
    m_kit->Release(true, Button::Touchpad);
}

TEST_F(DecoratorToolTest, BetweenTheClicksTheArrowPreviewRunsFromTheFirstPointToThePointer)
{
    TestSupport::RecordingGeometryRenderer& renderer = *TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer());
    const glm::vec3 first(0.2f, 0.3f, 0.4f), pointer(0.5f, 0.3f, 0.4f);
    Click(first);
    AimAt(pointer);
    // Cleared after the first click, so the recording holds the calls of a single frame and index
    // 0 is that frame's first call.
    renderer.ClearCalls();
    m_kit->Frame(k_decoratorFrame);
    const std::vector<TestSupport::RecordingGeometryRenderer::Call> calls = renderer.GetCalls();
    // Starts at the size, meaning not found, and ends at the last EndCylinders of the frame. The
    // assertions then make sure that the four entries before it exist.
    size_t cylinders = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == "EndCylinders")
            cylinders = i;
    ASSERT_LT(cylinders, calls.size());
    ASSERT_GE(cylinders, 4u);
    const ITransformation& placement = *m_kit->Project().GetTransformation();
    const glm::vec3 a = placement.TransformPositionToWorldSpace(first);
    const glm::vec3 t = placement.TransformPositionToWorldSpace(pointer);
    // The arrow's neck, a third of the way from the head: between x = 0.2 and x = 0.5 in project
    // units it lies at 0.2 + 0.33 * 0.3 = 0.299.
    const glm::vec3 m = a + 0.33f * (t - a);
    const float s = placement.GetScale();
    const float c = 0.0104f;
    const struct
    {
        glm::vec3 at;
        float size;
    } expected[4] = {{a, s * 0.001f}, {m, c * 1.75f}, {m, c}, {t, c}};
    // Position and radius of each vertex, head first. The head widens from almost nothing at the
    // first click to 0.0104 * 1.75 = 0.0182 at the neck; the neck then appears twice, so that the
    // radius can drop at once to the shaft's 0.0104, which holds up to the pointer.
    for (size_t i = 0; i < 4; ++i)
    {
        // The four vertices directly before the end call: if that is at index 10, they are 6 to 9.
        // Their alpha of 100 sets the preview apart from a stored arrow's 255.
        const auto& call = calls[cylinders - 4 + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(call.name, "AddVertex");
        EXPECT_LT(glm::length(call.a - expected[i].at), 1e-5f);
        EXPECT_NEAR(call.value, expected[i].size, 1e-7f);
        EXPECT_EQ(call.colour, glm::ivec4(240, 0, 15, 100));
    }
    // Dashes from the pointer towards the first point, in the solid colour.
    ASSERT_EQ(calls[0].name, "AddVertex");
    EXPECT_LT(glm::length(calls[0].a - t), 1e-5f);
    EXPECT_EQ(calls[0].colour, glm::ivec4(240, 0, 15, 255));
    EXPECT_FLOAT_EQ(calls[0].value, 0.001f);
}

TEST_F(DecoratorToolTest, TheSizeDialEngagesAfterAThirdOfASecondAndStopsAtItsEnds)
{
    EXPECT_FLOAT_EQ(Scene().GetSize(), 0.0104f);
    // Turning the thumb around the pad for a number of turns, one way and then the other.
    auto turn = [this](float step, int frames)
    {
        // The angle starts at 0 on each call, which matches the thumb position (1, 0) set before
        // every touch. Starting elsewhere would add a jump to the first step.
        float angle = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            angle += step;
            m_kit->Controller(true).SetAxis(0, glm::vec2(std::cos(angle), std::sin(angle)));
            m_kit->Frame(k_decoratorFrame);
        }
    };
    m_kit->Controller(true).SetAxis(0, glm::vec2(1.0f, 0.0f));
    m_kit->Touch(true, Button::Touchpad);
    turn(0.1f, 20); // 0.22 s: a touch for the radial menu, not the dial
    EXPECT_FLOAT_EQ(Scene().GetSize(), 0.0104f);
    m_kit->Untouch(true, Button::Touchpad);

    float ends[2] = {0.0f, 0.0f};
    for (int way = 0; way < 2; ++way)
    {
        m_kit->Controller(true).SetAxis(0, glm::vec2(1.0f, 0.0f));
        m_kit->Touch(true, Button::Touchpad);
        // Holds the thumb still for 30 frames, 0.33 s, so that the dial has engaged before the
        // turning begins.
        turn(0.0f, 30);
        // 900 steps of 0.15 are 135 radians, over 21 turns, enough to run into the end of the
        // range and keep pushing against it.
        turn(way == 0 ? 0.15f : -0.15f, 900);
        m_kit->Untouch(true, Button::Touchpad);
        // The size is read 60 frames, 0.67 s, after the thumb lifts, so it must also stay within
        // the range once the touch is over.
        for (int i = 0; i < 60; ++i)
            m_kit->Frame(k_decoratorFrame);
        ends[way] = Scene().GetSize();
    }
    // Opposite turns must reach opposite ends, 0.0004 and 0.02. Which direction enlarges is left
    // open.
    EXPECT_NE(ends[0], ends[1]);
    for (float end : ends)
        EXPECT_TRUE(std::abs(end - 0.0004f) < 1e-7f || std::abs(end - 0.02f) < 1e-7f) << end;
}

TEST_F(DecoratorToolTest, ThePageChoosesColourAndModeClearsAfterAskingAndTheWristResets)
{
    // The page stays alive to the end of the test because the two radio buttons below are plain
    // pointers to its elements.
    std::unique_ptr<QV::GUIElement> page = Page().BuildMenu();
    ASSERT_NE(page, nullptr);
    auto* mode = dynamic_cast<QV::GUIRadioButton*>(page->GetElement("decorator_mode_radio_button"));
    auto* colours = dynamic_cast<QV::GUIRadioButton*>(page->GetElement("decorator_color_radio_button"));
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->GetOptionCount(), 7u);

    Post("select_decorator_color", "3");
    Post("select_decorator_color", "7"); // the eraser is no decoration colour
    Click(glm::vec3(0.1f));
    Click(glm::vec3(0.4f));
    ASSERT_EQ(Decorations().GetArrowContainer().size(), 1u);
    // Green is the colour of choice 3, so the rejected 7 left the earlier choice in place.
    EXPECT_EQ(Decorations().GetArrowContainer()[0].color, glm::ivec4(0, 240, 15, 255));

    Post("select_decorator_mode", "1");
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::BoxIdle);
    EXPECT_EQ(mode->GetSelected(), 1);
    Post("select_decorator_mode", "1"); // already boxes: nothing
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::BoxIdle);
    // Starts a box without finishing it, so the wrist selection has a first point and a preview to
    // drop as well as a mode to reset.
    Click(glm::vec3(0.1f));
    Post("wrist_selection_action");
    EXPECT_EQ(Logic().GetState(), DecoratorToolLogic::ArrowIdle);
    EXPECT_FALSE(Scene().HasBoxPreview());
    EXPECT_EQ(mode->GetSelected(), 0);
    // A release with no click in progress must not complete the box that was dropped.
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(Decorations().GetBoxContainer().empty());

    Post("arrows_clear");
    ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
    // Refers to an entry of the kit's own list, so it is used only before the next action adds a
    // second prompt.
    const auto& prompt = m_kit->Notices().prompts[0];
    EXPECT_EQ(prompt.message, "All arrows will be deleted from the Tessaly project.");
    EXPECT_EQ(prompt.title, "Delete all arrows?");
    EXPECT_EQ(Decorations().GetArrowContainer().size(), 1u) << "nothing before the answer";
    // The second callback is the one that confirms: the arrows are deleted only when it runs.
    prompt.callbacks[1]();
    EXPECT_TRUE(Decorations().GetArrowContainer().empty());

    Post("boxes_clear");
    // The answered prompt stays in the list, so the boxes' one is the second entry.
    ASSERT_EQ(m_kit->Notices().prompts.size(), 2u);
    EXPECT_EQ(m_kit->Notices().prompts[1].message, "All boxes will be deleted from the Tessaly project.");
    EXPECT_EQ(m_kit->Notices().prompts[1].title, "Delete all boxes?");
}

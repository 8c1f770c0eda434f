// The drawing tool driven through the tool chain by scripted controllers, over a project's real drawing manager:
// sampling by distance into a stroke stored on release (widths in project units), a grip press in the middle
// of a stroke, the eraser's scan, the size dial, the radial actions in and out of live mode with the colour
// steps, the brush at the tip, and the page's colour and brush choices.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ToolPageKit.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DrawingTool/DrawingToolLogic.h"
#include "Toolchain/Components/DrawingTool/DrawingToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;
using Node = DrawingManager::DrawingNode;

const char* const k_drawingTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="DrawingTool" order="1">
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="DrawingToolLogic" inputmode="queue" priority="20"/>
    <component class="DrawingToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

constexpr float k_drawingFrame = 1.0f / 90.0f;

class DrawingToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestSupport::SetUpToolPageSuite("DrawingToolTest"); }

    void SetUp() override
    {
        TestSupport::ToolPageSetup setup;
        setup.tools = k_drawingTools;
        setup.primary = "DrawingTool";
        setup.secondary = "DrawingTool";
        setup.narration = true;
        m_kit = TestSupport::MakeToolPageKit(setup);
    }
    void TearDown() override { m_kit.reset(); }

    DrawingManager& Drawings() { return *m_kit->Project().GetDrawingManager(); }
    DrawingToolLogic& Logic(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<DrawingToolLogic>();
    }
    DrawingToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<DrawingToolMenuHandler>();
    }
    // The right pointer tip at a room point (the controller unrotated, the tip 0.07 along -z from it).
    void AimRoom(const glm::vec3& room)
    {
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    glm::vec3 ToProject(const glm::vec3& room)
    {
        return m_kit->Project().GetTransformation()->TransformPositionToObjectSpace(room);
    }
    // A stroke along +x in room units from `from`, one frame per `step`.
    void DrawAlong(const glm::vec3& from, float step, int frames)
    {
        AimRoom(from);
        m_kit->Frame(k_drawingFrame);
        m_kit->Press(true, Button::Trigger);
        for (int i = 0; i <= frames; ++i)
        {
            AimRoom(from + glm::vec3(step * float(i), 0.0f, 0.0f));
            m_kit->Frame(k_drawingFrame);
        }
    }
    void RadialButton(const glm::vec2& thumb)
    {
        m_kit->Press(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, thumb);
        m_kit->Frame(k_drawingFrame);
        m_kit->Release(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        m_kit->Frame(k_drawingFrame);
    }
    void Post(bool right, const std::string& name, const std::string& argument)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        Page(right).OnGUIAction(action);
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};
} // namespace

TEST_F(DrawingToolTest, NodesAreSampledByDistanceAndTheReleaseStoresTheStrokeInProjectUnits)
{
    m_kit->Project().SetScale(2.0f);
    Drawings().StepColorIndex(3, true);
    // 0.001 room units per frame: a node at the start and then every third frame (strictly beyond 0.0025).
    const glm::vec3 start(0.1f, 0.2f, 0.3f);
    DrawAlong(start, 0.001f, 9);
    ASSERT_TRUE(Drawings().GetLocalStrokes().empty()) << "nothing stored before the release";
    const std::vector<Node> taken = Logic().GetCurrentStroke();
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(Drawings().GetLocalStrokes().size(), 1u);
    const std::vector<Node>& stroke = Drawings().GetLocalStrokes()[0];
    ASSERT_EQ(stroke.size(), taken.size());
    ASSERT_EQ(stroke.size(), 4u);
    const float expectedX[4] = {0.0f, 0.003f, 0.006f, 0.009f};
    for (size_t i = 0; i < stroke.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_LT(glm::length(stroke[i].position - ToProject(start + glm::vec3(expectedX[i], 0, 0))), 1e-5f);
        EXPECT_FLOAT_EQ(stroke[i].size, 0.02f / 2.0f) << "the first size in project units";
        EXPECT_EQ(stroke[i].color, glm::vec3(0.0f, 240.0f, 15.0f));
        EXPECT_EQ(stroke[i].command, DrawingManager::Point);
        EXPECT_EQ(stroke[i].brushType, 1);
        EXPECT_EQ(stroke[i].strokeId, 0);
    }
    // The next stroke gets the next number.
    DrawAlong(glm::vec3(0.3f), 0.003f, 2);
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(Drawings().GetLocalStrokes().size(), 2u);
    EXPECT_EQ(Drawings().GetLocalStrokes()[1].front().strokeId, 1);
    // A motionless pen adds nothing after its first node.
    DrawAlong(glm::vec3(0.5f), 0.0f, 20);
    EXPECT_EQ(Logic().GetCurrentStroke().size(), 1u);
    m_kit->Release(true, Button::Trigger);
    // On the spatial-reality display the stored width is half.
    m_kit->SetDeviceState(5);
    DrawAlong(glm::vec3(0.6f), 0.003f, 2);
    m_kit->Release(true, Button::Trigger);
    EXPECT_FLOAT_EQ(Drawings().GetLocalStrokes().back().front().size, 0.02f / 2.0f / 2.0f);
    m_kit->SetDeviceState(3);
}

TEST_F(DrawingToolTest, AGripPressInTheMiddleOfAStrokeKeepsItsNodesAndTheColourComesBack)
{
    Drawings().StepColorIndex(2, true);
    DrawAlong(glm::vec3(0.1f), 0.003f, 3);
    const size_t before = Logic().GetCurrentStroke().size();
    m_kit->Press(true, Button::Grip);
    EXPECT_EQ(Drawings().GetColorIndex(true), DrawingManager::k_eraserColour);
    m_kit->Frame(k_drawingFrame);
    EXPECT_EQ(Logic().GetCurrentStroke().size(), before);
    m_kit->Release(true, Button::Grip);
    EXPECT_EQ(Drawings().GetColorIndex(true), 2);
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(Drawings().GetLocalStrokes().size(), 1u);
    EXPECT_GE(Drawings().GetLocalStrokes()[0].size(), before);
}

TEST_F(DrawingToolTest, TheEraserRemovesTouchedStrokesOneScanStepAtATime)
{
    const glm::vec3 at = ToProject(glm::vec3(0.4f));
    auto strokeAt = [](const glm::vec3& p, uint16_t id) {
        Node node;
        node.position = p;
        node.size = 0.01f;
        node.strokeId = id;
        node.command = DrawingManager::Point;
        return DrawingManager::DrawingNodes{node};
    };
    Drawings().AddStroke(strokeAt(at, 0));
    Drawings().AddStroke(strokeAt(at + glm::vec3(0.001f, 0, 0), 1)); // slides into the freed place
    Drawings().AddStroke(strokeAt(at + glm::vec3(0.5f, 0, 0), 2));   // out of reach
    AimRoom(glm::vec3(0.4f));
    m_kit->Press(true, Button::Grip);
    m_kit->Press(true, Button::Trigger);
    m_kit->Frame(k_drawingFrame);
    ASSERT_EQ(Drawings().GetLocalStrokes().size(), 2u);
    EXPECT_EQ(Drawings().GetLocalStrokes()[0].front().strokeId, 1);
    m_kit->Frame(k_drawingFrame);
    ASSERT_EQ(Drawings().GetLocalStrokes().size(), 1u);
    EXPECT_EQ(Drawings().GetLocalStrokes()[0].front().strokeId, 2);
    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);
    EXPECT_TRUE(Logic().GetCurrentStroke().empty()) << "an eraser stroke stores nothing";
    // Erased strokes do not come back with undo.
    RadialButton({-1.0f, 0.0f});
    EXPECT_TRUE(Drawings().GetLocalStrokes().empty());
    RadialButton({1.0f, 0.0f});
    EXPECT_EQ(Drawings().GetLocalStrokes().size(), 1u);
}

TEST_F(DrawingToolTest, RadialActionsInAndOutOfLiveModeStepColoursWithoutReachingTheEraserBackwards)
{
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    m_kit->Frame(k_drawingFrame);
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Undo");
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Redo");
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Swap Brush");
    EXPECT_EQ(radial.GetButtonLabel(RadialDown), "Clear");

    // Swap brush: 1 to 0 and back.
    RadialButton({0.0f, 1.0f});
    EXPECT_EQ(Drawings().GetBrushIndex(true), 0);
    RadialButton({0.0f, 1.0f});
    EXPECT_EQ(Drawings().GetBrushIndex(true), 1);

    m_kit->GetCore().GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Recording);
    m_kit->Frame(k_drawingFrame);
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Prev Color");
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Next Color");
    struct Step
    {
        int from;
        glm::vec2 thumb;
        int to;
    };
    // Each step as the button's release leaves it (without the grip held, the next update takes the hand from
    // the eraser back to its previous colour).
    const Step steps[] = {{0, {-1, 0}, 6}, {6, {1, 0}, 7}, {3, {-1, 0}, 2}, {2, {1, 0}, 3}};
    for (const Step& step : steps)
    {
        Drawings().SetColorIndex(true, step.from);
        m_kit->Press(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, step.thumb);
        m_kit->Frame(k_drawingFrame);
        m_kit->Release(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        EXPECT_EQ(Drawings().GetColorIndex(true), step.to) << step.from;
        m_kit->Frame(k_drawingFrame);
    }
    m_kit->GetCore().GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
    m_kit->Frame(k_drawingFrame);
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Undo");
}

TEST_F(DrawingToolTest, TheSizeDialSetsTheBrushSizeAndTheBrushIsDrawnAtTheTip)
{
    TestSupport::RecordingGeometryRenderer& renderer = *TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer());
    EXPECT_FLOAT_EQ(Logic().GetBrushSize(), 0.02f);
    m_kit->Controller(true).SetAxis(0, glm::vec2(1.0f, 0.0f));
    m_kit->Touch(true, Button::Touchpad);
    // A quarter turn of the thumb moves the 20-item dial five items one way or the other.
    for (int i = 1; i <= 30; ++i)
    {
        const float angle = glm::half_pi<float>() * float(i) / 30.0f;
        m_kit->Controller(true).SetAxis(0, glm::vec2(std::cos(angle), std::sin(angle)));
        m_kit->Frame(k_drawingFrame);
    }
    const float size = Logic().GetBrushSize();
    EXPECT_NE(size, 0.02f);
    const float items = size / DrawingToolLogic::k_sizeStep;
    EXPECT_NEAR(items, std::round(items), 1e-4f) << "a size of whole dial items";
    m_kit->Untouch(true, Button::Touchpad);

    // The cube brush: one box at the tip, edge w, in the hand's colour.
    AimRoom(glm::vec3(0.2f));
    renderer.ClearCalls();
    m_kit->Frame(k_drawingFrame);
    // (Both hands hold the tool: the right hand's box is the one at its tip.)
    const auto& calls = renderer.GetCalls();
    const TestSupport::RecordingGeometryRenderer::Call* box = nullptr;
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i].name == "AddBox" && calls[i + 1].name == "EndBoxes" &&
            glm::length(glm::vec3(calls[i].transform[3]) - glm::vec3(0.2f)) < 1e-5f)
            box = &calls[i];
    ASSERT_NE(box, nullptr) << "a box committed at the tip";
    EXPECT_EQ(box->colour, glm::ivec4(255, 0, 15, 255));
    EXPECT_NEAR(glm::length(glm::vec3(box->transform[0])), 0.57735056f * size, 1e-6f);
    // The plane brush: a textured card of three corners of size w.
    Drawings().SetBrushIndex(true, 0);
    renderer.ClearCalls();
    m_kit->Frame(k_drawingFrame);
    // (The left hand's tool draws its own brush as well: the right hand's is the one committed as a plane.)
    const auto& plane = renderer.GetCalls();
    size_t end = plane.size();
    for (size_t i = 0; i < plane.size(); ++i)
        if (plane[i].name == "EndPlanes")
            end = i;
    ASSERT_LT(end, plane.size());
    ASSERT_GE(end, 4u);
    EXPECT_EQ(plane[end - 4].name, "SetLabelTexture");
    const glm::vec3 tip(0.2f);
    const glm::vec3 corners[3] = {{-size, size / 2, 0}, {size, size / 2, 0}, {-size, -size / 2, 0}};
    for (int i = 0; i < 3; ++i)
    {
        const auto& call = plane[end - 3 + size_t(i)];
        EXPECT_EQ(call.name, "AddVertex");
        EXPECT_LT(glm::length(call.a - (tip + corners[i])), 1e-5f) << i;
        EXPECT_FLOAT_EQ(call.value, size);
    }
}

TEST_F(DrawingToolTest, ThePageSetsColourAndBrushAndFollowsASwapFromTheRadialMenu)
{
    std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
    std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
    ASSERT_NE(right, nullptr);
    ASSERT_NE(left, nullptr);
    auto* brushes = dynamic_cast<QV::GUIRadioButton*>(right->GetElement("brush_radio_button"));
    auto* leftColours = dynamic_cast<QV::GUIRadioButton*>(left->GetElement("count_color_radio_button"));
    ASSERT_NE(brushes, nullptr);
    ASSERT_NE(leftColours, nullptr);
    EXPECT_EQ(leftColours->GetOptionCount(), 7u) << "no option for the eraser";
    EXPECT_EQ(brushes->GetSelected(), 1);

    Post(true, "select_count_color", "4");
    EXPECT_EQ(Drawings().GetColorIndex(true), 4);
    EXPECT_EQ(Drawings().GetAreMenusDirty(), (std::pair<bool, bool>{false, true}));
    Post(true, "select_count_color", "7"); // the eraser is not a pen colour
    EXPECT_EQ(Drawings().GetColorIndex(true), 4);
    // The other page, marked, shows its own hand's colour.
    Drawings().SetPreviousColorIndex(false, 5);
    m_kit->Frame(k_drawingFrame);
    EXPECT_EQ(leftColours->GetSelected(), 5);
    // A colour chosen on the page survives an eraser stroke.
    m_kit->Press(true, Button::Grip);
    m_kit->Release(true, Button::Grip);
    EXPECT_EQ(Drawings().GetColorIndex(true), 4);

    Post(true, "select_brush_type", "0");
    EXPECT_EQ(Drawings().GetBrushIndex(true), 0);
    m_kit->Frame(k_drawingFrame);
    RadialButton({0.0f, 1.0f});
    EXPECT_EQ(Drawings().GetBrushIndex(true), 1);
    EXPECT_EQ(brushes->GetSelected(), 1) << "the page follows the radial swap";
}

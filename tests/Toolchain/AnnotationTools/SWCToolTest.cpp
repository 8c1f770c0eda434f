// The skeleton tracing tool over a project without files: assisted tracing's detection on synthetic patches,
// the trigger's chain of vertices, holds that end a branch and move a vertex, the grip's delete sweep, type
// editing, the Sholl radius, the radial buttons per mode, the helper graph's job, and the page's per-hand
// settings.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/ColorPalette.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/BasicEvents.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SWCTool/SWCPatchDetector.h"
#include "Toolchain/Components/SWCTool/SWCToolLogic.h"
#include "Toolchain/Components/SWCTool/SWCToolMenuHandler.h"
#include "Toolchain/Components/SWCTool/SWCToolScene.h"

namespace
{
using Button = QV::VR::IController::Button;

// [SECTION] Detection on synthetic patches

struct SwcPatchCase
{
    const char* name;
    // The value of pixel (x, y).
    uint8_t (*pixel)(int x, int y);
    int centreX;
    int centreY;
    float radius; // NaN: no structure
};

uint8_t SwcDisc(int x, int y, int cx, int cy, int r, uint8_t value)
{
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy < r * r ? value : 0;
}

const SwcPatchCase k_swcPatchCases[] = {
    {"disc of radius 40 in the middle", [](int x, int y) { return SwcDisc(x, y, 256, 256, 40, 200); }, 256, 256,
     39.50f},
    {"disc of radius 12 off centre", [](int x, int y) { return SwcDisc(x, y, 140, 380, 12, 120); }, 140, 380,
     11.5f},
    // The background's rings get level 2: next to the disc's level they weigh nothing. Its own centre, 255.5,
    // pulls the centre just below 256, which truncates to 255.
    {"disc on a dim background", [](int x, int y) { return std::max<uint8_t>(SwcDisc(x, y, 256, 256, 25, 220), 1); },
     255, 255, 24.5f},
    {"all black", [](int, int) { return uint8_t(0); }, 256, 256, 5.0f},
    {"sparse bright pixels", [](int x, int y) { return uint8_t(x % 16 == 0 && y % 16 == 0 ? 200 : 0); }, 248, 248,
     NAN},
    // 255 is never a ring's level: a saturated disc shows no structure.
    {"saturated disc", [](int x, int y) { return SwcDisc(x, y, 256, 256, 40, 255); }, 256, 256, NAN},
};

TEST(SWCPatchDetectorTest, FindsTheCentreAndRadiusOfSyntheticPatches)
{
    SWCPatchDetector detector;
    constexpr int side = SWCPatchDetector::k_side;
    // Rows padded beyond the image: the stride, not the width, steps between rows.
    constexpr size_t stride = side + 4;
    std::vector<uint8_t> image(stride * side, 77);
    for (const SwcPatchCase& c : k_swcPatchCases)
    {
        SCOPED_TRACE(c.name);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image[size_t(y) * stride + size_t(x)] = c.pixel(x, y);
        const PatchDetection found = detector.Detect(image.data(), stride);
        EXPECT_EQ(found.centreX, c.centreX);
        EXPECT_EQ(found.centreY, c.centreY);
        if (std::isnan(c.radius))
            EXPECT_TRUE(std::isnan(found.radiusPixels)) << found.radiusPixels;
        else
            EXPECT_NEAR(found.radiusPixels, c.radius, 0.05f);
    }
}

TEST(SWCPatchDetectorTest, TheSnappedPositionFollowsColumnsAlongXAndRowsAhead)
{
    const glm::vec3 tip(1.0f, 2.0f, 3.0f);
    const glm::mat4 frame(1.0f);
    // Column 256 is the tip's line; row 0 the tip, row 512 half the patch size ahead (-z).
    EXPECT_LT(glm::length(SWCToolLogic::SnappedPosition(tip, frame, 0.4f, {256, 0, 1.0f}) - tip), 1e-6f);
    EXPECT_LT(glm::length(SWCToolLogic::SnappedPosition(tip, frame, 0.4f, {512, 256, 1.0f}) -
                          (tip + glm::vec3(0.1f, 0.0f, -0.1f))),
              1e-6f);
    EXPECT_LT(glm::length(SWCToolLogic::SnappedPosition(tip, frame, 0.4f, {0, 512, 1.0f}) -
                          (tip + glm::vec3(-0.1f, 0.0f, -0.2f))),
              1e-6f);
}

TEST(SWCToolTypesTest, TheFirstTypeAndThePagesEntriesComeFromTheTypeList)
{
    EXPECT_EQ(SWCToolLogic::FirstSwcType("3:dendrite;2:axon"), 3);
    EXPECT_EQ(SWCToolLogic::FirstSwcType(" -7:odd"), -7);
    EXPECT_EQ(SWCToolLogic::FirstSwcType("soma:1"), 0);
    EXPECT_EQ(SWCToolLogic::FirstSwcType("99999999999:big"), 0);
    const std::vector<SWCToolMenuHandler::SwcType> types =
        SWCToolMenuHandler::ParseSwcTypes("1:soma;x:broken;3:dendrite;;4");
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].number, 1);
    EXPECT_EQ(types[0].name, "soma");
    EXPECT_EQ(types[1].number, 3);
    EXPECT_EQ(types[1].name, "dendrite");
    EXPECT_EQ(types[2].number, 4);
    EXPECT_EQ(types[2].name, "");
}

// [SECTION] The tool in the hand

const char* const k_swcTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="SWCTool" order="1">
    <component class="SWCToolScene" inputmode="always"/>
    <component class="SWCToolLogic" inputmode="queue" priority="20"/>
    <component class="SWCToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

constexpr float k_swcFrame = 1.0f / 90.0f;

class SWCToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("SWCToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport", "lockRadiusR", "lockRadiusL",
                                "swcCutR", "swcCutL", "cylinderPreviewSWC"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
        ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
        ConfigManager::SetStringVariable("swcTypes", "3:dendrite;2:axon;1:soma");
        ConfigManager::SetStringVariable("tool_0_primary", "SWCTool");
        ConfigManager::SetStringVariable("tool_0_secondary", "SWCTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_swcTools);
        m_kit->AssignControllers();
        m_kit->Project().Placement().SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});
    }
    void TearDown() override { m_kit.reset(); }

    SWCManager& Skeleton() { return *m_kit->Project().GetSWCManager(); }
    SWCToolLogic& Logic(bool right = true) { return *m_kit->GetActiveTool(right)->GetComponent<SWCToolLogic>(); }
    SWCToolScene& Scene(bool right = true) { return *m_kit->GetActiveTool(right)->GetComponent<SWCToolScene>(); }
    SWCToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<SWCToolMenuHandler>();
    }
    RadialMenuComponent& Radial() { return *m_kit->GetActiveTool(true)->GetRadialMenu(); }

    // Puts the right pointer tip on a project point (the controller unrotated: the tip lies 0.07 along -z).
    void AimAt(const glm::vec3& projectPoint)
    {
        const glm::vec3 room = m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    void Frame(float dt = k_swcFrame) { m_kit->Frame(dt); }
    // Aims, lets a frame see the aim, then presses and releases the trigger within the next frame.
    void Click(const glm::vec3& projectPoint)
    {
        AimAt(projectPoint);
        Frame();
        m_kit->Press(true, Button::Trigger);
        Frame();
        m_kit->Release(true, Button::Trigger);
        Frame();
    }
    void Act(const std::string& name, bool checked = false, const std::string& argument = "", bool right = true)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.checked = checked;
        action.argument = argument;
        Page(right).OnGUIAction(action);
    }
    std::vector<std::pair<int64_t, int64_t>> Edges() { return Skeleton().GetEdgeIndexPairs(); }
    int32_t TypeOf(int64_t id)
    {
        for (const SWCP::Vertex& vertex : Skeleton().GetGraph().vertices)
            if (vertex.id == id)
                return vertex.type;
        return -1;
    }
    glm::vec3 PositionOf(int64_t id) { return Skeleton().GetVertex(id).position; }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};

bool SwcLinked(const std::vector<std::pair<int64_t, int64_t>>& edges, int64_t a, int64_t b)
{
    for (const auto& [x, y] : edges)
        if ((x == a && y == b) || (x == b && y == a))
            return true;
    return false;
}

TEST_F(SWCToolTest, ShortPressesBuildAChainAndAPressOnAVertexContinuesFromIt)
{
    const glm::vec3 points[] = {{0.1f, 0.1f, 0.1f}, {0.15f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}};
    for (const glm::vec3& p : points)
        Click(p);
    ASSERT_EQ(Skeleton().GetGraph().vertices.size(), 3u);
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& vertex : Skeleton().GetGraph().vertices)
        ids.push_back(vertex.id);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_LT(glm::length(PositionOf(ids[i]) - points[i]), 1e-5f);
    EXPECT_TRUE(SwcLinked(Edges(), ids[0], ids[1]));
    EXPECT_TRUE(SwcLinked(Edges(), ids[1], ids[2]));
    EXPECT_EQ(Edges().size(), 2u);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Tracing);
    EXPECT_EQ(Logic().GetCurrentNode(), ids[2]);
    // The dial was never touched: its first item, 0.003 room units, over the project's scale of 1.
    EXPECT_NEAR(Skeleton().GetVertex(ids[0]).radius, 0.003f, 1e-6f);
    EXPECT_EQ(TypeOf(ids[0]), 3) << "the first entry of the type list";

    // A press on the first vertex links the branch to it and continues from there.
    Click(points[0]);
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 3u);
    EXPECT_EQ(Logic().GetCurrentNode(), ids[0]);
    Click({0.1f, 0.2f, 0.1f});
    ASSERT_EQ(Skeleton().GetGraph().vertices.size(), 4u);
    EXPECT_TRUE(SwcLinked(Edges(), ids[0], Skeleton().GetGraph().vertices.back().id));
}

TEST_F(SWCToolTest, AOneSecondHoldEndsTheBranchAndThenMovesTheVertexUntilRelease)
{
    const glm::vec3 start(0.3f, 0.3f, 0.3f);
    AimAt(start);
    Frame();
    m_kit->Press(true, Button::Trigger);
    for (int i = 0; i < 95; ++i)
        Frame();
    EXPECT_EQ(Logic().GetCurrentNode(), -1) << "the hold ended the branch";
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Move);
    // The vertex follows the tip in steps shorter than the hover reach.
    const int64_t id = Skeleton().GetGraph().vertices.front().id;
    glm::vec3 at = start;
    for (int i = 0; i < 10; ++i)
    {
        at += glm::vec3(0.004f, 0.0f, 0.0f);
        AimAt(at);
        Frame();
    }
    m_kit->Release(true, Button::Trigger);
    Frame();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Hover) << "released over the moved vertex";
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 1u);
    EXPECT_LT(glm::length(PositionOf(id) - at), 1e-5f);
    AimAt({0.8f, 0.8f, 0.8f});
    Frame();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Idle);
}

TEST_F(SWCToolTest, ContinuingFromAVertexTurnsTheDialToItsRadiusUnlessTheRadiusIsLocked)
{
    // Each case continues from a vertex of its own radius; a locked radius leaves the dial where it was.
    const struct
    {
        bool locked;
        float radius;
        int index;
    } cases[] = {{false, 0.0301f, 10}, {true, 0.0601f, 10}, {false, 0.0901f, 30}};
    float x = 0.2f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.radius);
        ConfigManager::SetBoolVariable("lockRadiusR", c.locked);
        const glm::vec3 at(x, 0.5f, 0.5f);
        x += 0.25f;
        Skeleton().InsertPoint(at, c.radius, 3);
        Logic().FinishSegment();
        Click(at + glm::vec3(0.005f, 0.0f, 0.0f));
        EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Tracing);
        // The dial's item follows its angle while the thumb is on the pad.
        AimAt({0.9f, 0.9f, 0.1f});
        m_kit->Touch(true, Button::Touchpad);
        Frame();
        m_kit->Untouch(true, Button::Touchpad);
        Frame();
        EXPECT_EQ(Scene().GetRadiusIndex(), c.index);
        EXPECT_NEAR(Logic().GetRadius(), float(c.index) * 0.003f, 1e-6f);
    }
}

TEST_F(SWCToolTest, TheGripSweepDeletesTheVerticesTouchedWhileTheTriggerIsHeld)
{
    Click({0.2f, 0.6f, 0.2f});
    Click({0.25f, 0.6f, 0.2f});
    ASSERT_EQ(Logic().GetMode(), SWCToolLogic::Tracing);
    const glm::vec3 row[] = {{0.3f, 0.5f, 0.2f}, {0.33f, 0.5f, 0.2f}, {0.36f, 0.5f, 0.2f}};
    for (const glm::vec3& p : row)
        Skeleton().InsertPoint(p, 0.001f, 3);
    const glm::vec3 kept(0.45f, 0.5f, 0.2f);
    Skeleton().InsertPoint(kept, 0.001f, 3);

    m_kit->Press(true, Button::Grip);
    AimAt({0.25f, 0.5f, 0.2f});
    Frame();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Delete);
    EXPECT_EQ(Radial().GetButtonLabel(RadialRight), "");
    m_kit->Press(true, Button::Trigger);
    for (float x = 0.29f; x < 0.38f; x += 0.005f)
    {
        AimAt({x, 0.5f, 0.2f});
        Frame();
    }
    m_kit->Release(true, Button::Trigger);
    Frame();
    m_kit->Release(true, Button::Grip);
    Frame();
    // The branch drawn before stays, the swept row is gone, the vertex beyond the sweep stays.
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 3u);
    EXPECT_NE(Skeleton().GetNearestPoint(kept).id, -1);
    EXPECT_LT(glm::length(Skeleton().GetNearestPoint(kept).position - kept), 1e-5f);
    // The grip finished the branch: back in the mode it left, the next press starts a new branch.
    EXPECT_EQ(Logic().GetCurrentNode(), -1);
    EXPECT_NE(Logic().GetMode(), SWCToolLogic::Delete);
    EXPECT_EQ(Radial().GetButtonLabel(RadialRight), "Finish Current Segment");
}

TEST_F(SWCToolTest, EditTypeRetypesTheSweptVerticesWithThePagesType)
{
    const glm::vec3 a(0.2f, 0.2f, 0.6f), b(0.23f, 0.2f, 0.6f), c(0.4f, 0.2f, 0.6f);
    const int64_t ia = Skeleton().InsertPoint(a, 0.001f, 3);
    const int64_t ib = Skeleton().InsertPoint(b, 0.001f, 3);
    const int64_t ic = Skeleton().InsertPoint(c, 0.001f, 3);
    Act("select_swc_color", false, "2");
    EXPECT_EQ(Logic().GetSwcType(), 1) << "entry 2 of the list is type 1";
    Act("edit_node_type", true);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::EditType);
    AimAt(a);
    Frame();
    m_kit->Press(true, Button::Trigger);
    for (float x = 0.2f; x < 0.24f; x += 0.004f)
    {
        AimAt({x, 0.2f, 0.6f});
        Frame();
    }
    m_kit->Release(true, Button::Trigger);
    Frame();
    EXPECT_EQ(TypeOf(ia), 1);
    EXPECT_EQ(TypeOf(ib), 1);
    EXPECT_EQ(TypeOf(ic), 3);
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 3u) << "no vertex placed";
    // Another type index names no entry: the type stays.
    Act("select_swc_color", false, "7");
    EXPECT_EQ(Logic().GetSwcType(), 1);
}

TEST_F(SWCToolTest, NothingIsHoveredWhileTheThumbRestsOnTheTouchpad)
{
    const glm::vec3 at(0.6f, 0.2f, 0.2f);
    Skeleton().InsertPoint(at, 0.001f, 3);
    AimAt(at);
    m_kit->Touch(true, Button::Touchpad);
    Frame();
    EXPECT_EQ(Logic().GetHoveredNode(), -1);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Idle);
    m_kit->Untouch(true, Button::Touchpad);
    Frame();
    EXPECT_NE(Logic().GetHoveredNode(), -1);
    Frame();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Hover);
}

TEST_F(SWCToolTest, HidingTheSkeletonElsewhereSwitchesToHiddenAndAPressShowsItAgain)
{
    Frame();
    Skeleton().SetShowSWC(false);
    Frame();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::TracesHidden);
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Show Traces");
    AimAt({0.5f, 0.1f, 0.5f});
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(Skeleton().GetShowSWC());
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Idle);
    EXPECT_TRUE(Skeleton().GetGraph().vertices.empty()) << "the press only showed the skeleton";
}

struct SwcRadialCase
{
    int mode;
    const char* left;
    const char* right;
    const char* up;
    const char* down;
};

TEST_F(SWCToolTest, TheRadialButtonsFollowTheMode)
{
    // The tool's first frame lays out its first mode's buttons.
    Frame();
    EXPECT_EQ(Radial().GetButtonLabel(RadialLeft), "Enable Linking Mode");
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Hide Traces");
    const SwcRadialCase cases[] = {
        {SWCToolLogic::LinkTrace, "Delete Current Trace ", "Accept Current Trace", "Enable Direct Linking",
         "Undo Trace Step"},
        {SWCToolLogic::Idle, "Enable Linking Mode", "Finish Current Segment", "Hide Traces", ""},
        {SWCToolLogic::TracesHidden, "", "", "Show Traces", ""},
        {SWCToolLogic::Sholl, "Enable Linking Mode", "Finish Current Segment", "Hide Traces", ""},
        {SWCToolLogic::Linking, "Disable Linking Mode", "", "Hide Graph", ""},
    };
    for (const SwcRadialCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Logic().SetMode(c.mode);
        Logic().WaitForHelperGraphJob();
        EXPECT_EQ(Logic().GetMode(), c.mode);
        EXPECT_EQ(Radial().GetButtonLabel(RadialLeft), c.left);
        EXPECT_EQ(Radial().GetButtonLabel(RadialRight), c.right);
        EXPECT_EQ(Radial().GetButtonLabel(RadialUp), c.up);
        EXPECT_EQ(Radial().GetButtonLabel(RadialDown), c.down);
    }
    // The graph and direct-linking buttons name what a second activation would do.
    Logic().ToggleGraph();
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Show Graph");
    EXPECT_FALSE(Skeleton().GetVisualizeAllHelperGraphEdges());
    Logic().ToggleDirectLinking();
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Disable Direct Linking");
    EXPECT_TRUE(Skeleton().GetIsDirectLinkingEnabled());
}

// What the tip shows per mode: the kind of mark, its colour and size.
struct SwcMarkCase
{
    int mode;
    const char* end; // the geometry call that closes the mark
    glm::ivec4 colour;
    float size;
    int vertices; // the mark's vertices
};

TEST_F(SWCToolTest, TheTipsMarkTellsTheMode)
{
    const SwcMarkCase cases[] = {
        {SWCToolLogic::Idle, "EndSpheres", {0, 0, 255, 200}, 0.003f, 1},      // the radius of the next vertex
        {SWCToolLogic::EditType, "EndSpheres", {0, 0, 0, 0}, 0.01f, 1},       // the type's colour (below)
        {SWCToolLogic::Sholl, "EndSpheres", {50, 50, 120, 127}, 0.0025f, 1},
        {SWCToolLogic::Linking, "EndLines", {0, 0, 255, 127}, 0.001f, 6},    // a cross of three lines
        {SWCToolLogic::LinkTrace, "EndLines", {0, 255, 0, 127}, 0.001f, 6},
    };
    const glm::vec4 typeColour = GetVec4Color(Logic().GetSwcType());
    AimAt({0.7f, 0.7f, 0.7f});
    const glm::vec3 tip = m_kit->Project().GetTransformation()->TransformPositionToWorldSpace({0.7f, 0.7f, 0.7f});
    for (const SwcMarkCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Logic().SetMode(c.mode);
        Logic().WaitForHelperGraphJob();
        const glm::ivec4 colour = c.mode == SWCToolLogic::EditType
                                      ? glm::ivec4(int(typeColour.r), int(typeColour.g), int(typeColour.b),
                                                   int(typeColour.a))
                                      : c.colour;
        m_kit->Geometry().ClearCalls();
        Frame();
        int marked = 0;
        const auto& calls = m_kit->Geometry().GetCalls();
        for (const auto& call : calls)
            if (call.name == "AddVertex" && call.colour == colour && std::abs(call.value - c.size) < 1e-6f &&
                glm::length(call.a - tip) <= 0.0100001f)
                ++marked;
        EXPECT_EQ(marked, c.vertices);
        EXPECT_NE(std::find_if(calls.begin(), calls.end(), [&](const auto& call) { return call.name == c.end; }),
                  calls.end());
    }
    // The grip's cross is red; a hovered vertex of radius 0 still shows, 0.002 across.
    const glm::vec3 at(0.7f, 0.7f, 0.7f);
    Skeleton().InsertPoint(at, 0.0f, 3);
    Logic().SetMode(SWCToolLogic::Idle);
    m_kit->Press(true, Button::Grip);
    m_kit->Geometry().ClearCalls();
    Frame();
    int red = 0, hover = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
    {
        red += call.name == "AddVertex" && call.colour == glm::ivec4(255, 0, 0, 127);
        hover += call.name == "AddVertex" && call.colour == glm::ivec4(9, 255, 0, 200) &&
                 std::abs(call.value - 0.002f) < 1e-7f;
    }
    EXPECT_EQ(red, 6);
    EXPECT_EQ(hover, 1);
    m_kit->Release(true, Button::Grip);
}

TEST_F(SWCToolTest, TheShollRadiusIsTheDistanceRoundedToTheIntervalHalvesAway)
{
    // Project units 128 times the room's, so the tip's distances are tens of units (and exact in binary).
    m_kit->Project().SetScale(1.0f / 128.0f);
    ConfigManager::SetIntVariable("shollRadiusInterval", 4);
    const glm::vec3 origin(64.0f, 64.0f, 64.0f);
    const int64_t id = Skeleton().InsertPoint(origin, 1.0f, 3);
    Skeleton().InsertEdge(Skeleton().InsertPoint(origin + glm::vec3(80.0f, 0.0f, 0.0f), 1.0f, 3), id);
    Act("sholl_analysis", true);
    ASSERT_EQ(Logic().GetMode(), SWCToolLogic::Sholl);
    AimAt(origin);
    Frame();
    m_kit->Press(true, Button::Trigger);
    ASSERT_EQ(Skeleton().GetShollOrigin().id, id);
    const std::pair<float, float> drags[] = {{9.75f, 8.0f}, {10.0f, 12.0f}, {1.75f, 12.0f}, {26.0f, 28.0f}};
    for (const auto& [distance, expected] : drags)
    {
        SCOPED_TRACE(distance);
        AimAt(origin + glm::vec3(distance, 0.0f, 0.0f));
        Frame();
        // A distance that rounds to 0 leaves the radius as it was.
        EXPECT_FLOAT_EQ(Skeleton().GetShollRadius(), expected);
    }
    m_kit->Release(true, Button::Trigger);
    Frame();
    EXPECT_FLOAT_EQ(Skeleton().GetShollRadius(), 28.0f);
    Logic().FinishSegment();
    EXPECT_FLOAT_EQ(Skeleton().GetShollRadius(), 0.0f);
}

TEST_F(SWCToolTest, TheHelperGraphIsComputedOncePerActivationAndItsEndIsAnnounced)
{
    CountingPointManager& points = *m_kit->Project().GetCountingPointManager();
    for (int i = 0; i < 3; ++i)
        points.InsertPoint(glm::vec3(0.1f * float(i + 1), 0.5f, 0.5f), 0);
    Skeleton().SetHelperGraphRadius(0.15f);
    Logic().SetMode(SWCToolLogic::Linking);
    Logic().WaitForHelperGraphJob();
    EXPECT_FALSE(Logic().IsCalculating());
    EXPECT_EQ(Skeleton().GetHelperNodeCount(), 3u);
    EXPECT_TRUE(Skeleton().GetVisualizeHelperGraph());
    m_kit->Notices().messages.clear();
    Frame();
    Frame();
    ASSERT_EQ(m_kit->Notices().messages.size(), 1u) << "announced once";
    EXPECT_EQ(m_kit->Notices().messages[0], "Calculation complete. Found 4 connections between 3 nodes.");
    EXPECT_EQ(m_kit->Notices().durations.back(), 5000);

    // Leaving and entering linking mode again keeps the graph built from the first points.
    points.InsertPoint(glm::vec3(0.4f, 0.5f, 0.5f), 0);
    Logic().ToggleLinkingMode();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Idle);
    Logic().ToggleLinkingMode();
    Logic().WaitForHelperGraphJob();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Linking);
    EXPECT_EQ(Skeleton().GetHelperNodeCount(), 3u);

    // The page's recalculation starts afresh.
    Act("assistedTab");
    Act("calculate_nodes");
    Logic().WaitForHelperGraphJob();
    EXPECT_EQ(Skeleton().GetHelperNodeCount(), 4u);
}

TEST_F(SWCToolTest, APressOnAHelperNodeStartsATraceThatAReleaseInEmptySpaceCommits)
{
    CountingPointManager& points = *m_kit->Project().GetCountingPointManager();
    // Helper nodes hover within one skeleton unit: the project's units are a hundred times the room's.
    m_kit->Project().SetScale(0.01f);
    const glm::vec3 nodes[] = {{10.0f, 10.0f, 10.0f}, {14.0f, 10.0f, 10.0f}, {18.0f, 10.0f, 10.0f}};
    for (const glm::vec3& p : nodes)
        points.InsertPoint(p, 0);
    Skeleton().SetHelperGraphRadius(5.0f);
    Logic().SetMode(SWCToolLogic::Linking);
    Logic().WaitForHelperGraphJob();
    AimAt(nodes[0]);
    Frame();
    m_kit->Press(true, Button::Trigger);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::LinkTrace);
    m_kit->Release(true, Button::Trigger);
    AimAt(nodes[2]);
    Frame();
    Skeleton().FinishBackgroundWork();
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_FALSE(Skeleton().IsTempTraceEmpty()) << "the path from the first node to the third";
    AimAt({50.0f, 50.0f, 50.0f});
    Frame();
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Linking);
    EXPECT_TRUE(Skeleton().IsTempTraceEmpty());
    // Committed: three skeleton vertices along the helper nodes, joined in a chain.
    ASSERT_EQ(Skeleton().GetGraph().vertices.size(), 3u);
    EXPECT_EQ(Edges().size(), 2u);
}

TEST_F(SWCToolTest, ATraceIsUndoneStepByStepOrDeletedAndAReleaseOnItsStartDoesNotCommit)
{
    CountingPointManager& points = *m_kit->Project().GetCountingPointManager();
    m_kit->Project().SetScale(0.01f);
    const glm::vec3 nodes[] = {{10.0f, 10.0f, 10.0f}, {14.0f, 10.0f, 10.0f}, {18.0f, 10.0f, 10.0f}};
    for (const glm::vec3& p : nodes)
        points.InsertPoint(p, 0);
    Skeleton().SetHelperGraphRadius(5.0f);
    Logic().SetMode(SWCToolLogic::Linking);
    Logic().WaitForHelperGraphJob();
    auto pull = [&](const glm::vec3& at)
    {
        AimAt(at);
        Frame();
        Skeleton().FinishBackgroundWork();
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    };
    // The start node alone: releasing on it again keeps the trace open.
    pull(nodes[0]);
    ASSERT_EQ(Logic().GetMode(), SWCToolLogic::LinkTrace);
    pull(nodes[0]);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::LinkTrace);
    // One step, undone: the trace is empty and linking mode waits for a new start.
    pull(nodes[1]);
    ASSERT_FALSE(Skeleton().IsTempTraceEmpty());
    Logic().UndoTraceStep();
    EXPECT_TRUE(Skeleton().IsTempTraceEmpty());
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Linking);
    // A new trace, deleted: nothing reaches the skeleton.
    pull(nodes[0]);
    pull(nodes[2]);
    ASSERT_FALSE(Skeleton().IsTempTraceEmpty());
    Logic().DeleteTrace();
    EXPECT_TRUE(Skeleton().IsTempTraceEmpty());
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Linking);
    EXPECT_TRUE(Skeleton().GetGraph().vertices.empty());
    // The grip in the middle of a trace commits it before deleting starts.
    pull(nodes[0]);
    pull(nodes[1]);
    m_kit->Press(true, Button::Grip);
    Frame();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Delete);
    EXPECT_EQ(Skeleton().GetGraph().vertices.size(), 2u);
    m_kit->Release(true, Button::Grip);
    Frame();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Linking);
}

TEST_F(SWCToolTest, ThePageWritesEachHandsSettingsAndAProjectChangeTurnsAssistedTracingOff)
{
    Act("swctool_snapping", false, "2", true);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 2);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 0);
    Act("swctool_snapping", false, "1", false);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 1);
    // Not a channel number: nothing is stored.
    Act("swctool_snapping", false, "2x", true);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 2);
    Act("swctool_cut", true, "", false);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("swcCutL"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("swcCutR"));
    // The assisted tab's actions wait for their tab; the manual tab's then wait too.
    Act("linker_type", true);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Idle);
    Act("assistedTab");
    Act("edit_node_type", true);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Idle);
    Act("linker_type", true);
    Logic().WaitForHelperGraphJob();
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Linking);

    Page(true).ReloadProjectDependent();
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 0);
    EXPECT_EQ(Logic().GetMode(), SWCToolLogic::Idle);
}

// [SECTION] The page

bool SwcChecked(QV::GUIElement& page, const char* name)
{
    auto* box = dynamic_cast<QV::GUICheckBox*>(page.GetElement(name));
    return box && box->IsChecked();
}

std::vector<std::string> SwcOptionLabels(QV::GUIRadioButton& radio)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < radio.GetOptionCount(); ++i)
        if (auto* label = dynamic_cast<QV::GUILabel*>(radio.GetOption(i)->GetElement("CheckBoxLabel")))
            names.push_back(label->GetText());
    return names;
}

TEST_F(SWCToolTest, ThePageOffersTheTypesAndChannelsAndFollowsTheModesAndTheCountingPoints)
{
    ConfigManager::SetBoolVariable("swcCutR", true);
    ConfigManager::SetFloatVariable("patchSizeR", 0.25f);
    Logic().SetSwcType(2);
    std::unique_ptr<QV::GUIElement> page = Page().BuildMenu();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(SwcChecked(*page, "trace_cut_checkbox"));
    EXPECT_FALSE(SwcChecked(*page, "swctool_lockRadius"));
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(page->GetElement("patch_size_value"))->GetText(), "0.25");

    // Three types: a list of 210 points, the logic's type chosen.
    auto* types = dynamic_cast<QV::GUIRadioButton*>(page->GetElement("swc_color_radio_button"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(SwcOptionLabels(*types), (std::vector<std::string>{"dendrite", "axon", "soma"}));
    EXPECT_EQ(types->GetSelected(), 1);
    EXPECT_FLOAT_EQ(dynamic_cast<QV::GUIScrollWindow*>(page->GetElement("swc_types_scrollwindow"))->GetInternalLength(),
                    210.0f);
    // Off, and the project's one channel.
    auto* channels = dynamic_cast<QV::GUIRadioButton*>(page->GetElement("swc_channel_radio_button"));
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(SwcOptionLabels(*channels), (std::vector<std::string>{"None", "Ch. 1"}));
    EXPECT_EQ(channels->GetSelected(), 0);

    // The mode boxes follow the logic, whoever changed the mode.
    Logic().SetMode(SWCToolLogic::Sholl);
    EXPECT_TRUE(SwcChecked(*page, "sholl_analysis_checkbox"));
    EXPECT_FALSE(SwcChecked(*page, "edit_node_type_checkbox"));
    Act("edit_node_type", true);
    EXPECT_TRUE(SwcChecked(*page, "edit_node_type_checkbox"));
    EXPECT_FALSE(SwcChecked(*page, "sholl_analysis_checkbox"));

    // The tabs: one content shown and active at a time, its label bold.
    Act("assistedTab");
    EXPECT_FALSE(page->GetElement("manualTabContent")->IsVisible());
    EXPECT_TRUE(page->GetElement("assistedTabContent")->IsVisible());
    EXPECT_TRUE(page->GetElement("assistedTabContent")->IsActive());
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(page->GetElement("AssistedLabel"))->GetText(), "<b>Assisted</b>");
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(page->GetElement("ManualLabel"))->GetText(), "Manual");
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(page->GetElement("knn_value"))->GetText(), "15");

    // The counting points hidden from another page: the box follows at the next frame, and each hand's page
    // (the left hand holds the tool too) clears its own flag.
    CountingPointManager& points = *m_kit->Project().GetCountingPointManager();
    points.SetShowCount(true, {false, false});
    Frame();
    ASSERT_TRUE(SwcChecked(*page, "show_counting_points_checkbox")) << "built while shown";
    points.SetShowCount(false, {true, true});
    Frame();
    EXPECT_FALSE(SwcChecked(*page, "show_counting_points_checkbox"));
    EXPECT_EQ(points.GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
}

} // namespace

// The region-of-interest tool as the shipped tool chain builds it for each hand, over a project without files:
// the cell a first press fits, the handle rules and the two-hand exclusion of box editing, the radial tables,
// the record a room receives for a dab, the save-surfaces prompt of both hands, the missed trigger release, the
// brush unit of the spatial display, the brush dial, and the lines of the controller's screen.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/ColorPalette.h"
#include "Framework/VRWorldTransform.h"
#include "Support/RecordingTabletLines.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Components/ROITool/RoiToolScene.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

// [SECTION] Pure rules

TEST(RoiToolRules, TheFittedCellIsTheFinestCellHoldingThePointOrOneCellAtTheOrigin)
{
    struct Case
    {
        const char* what;
        glm::vec3 point;
        int height;
        glm::vec3 min, max;
    } cases[] = {
        {"outside on one axis: one finest cell centred on the origin", {0.5f, 3.0f, 0.0f}, 2, {-1, -0.5f, -0.25f}, {1, 0.5f, 0.25f}},
        {"height 0: the whole box", {1.0f, 0.5f, 0.25f}, 0, {-4, -2, -1}, {4, 2, 1}},
        {"on the midplanes: the lower halves", {0.0f, 0.0f, 0.0f}, 1, {-4, -2, -1}, {0, 0, 0}},
        {"inside, two halvings", {3.0f, -0.1f, 0.9f}, 2, {2, -1, 0.5f}, {4, 0, 1}},
        {"on the box's upper face: inside, upper cells", {4.0f, 2.0f, 1.0f}, 1, {0, 0, 0}, {4, 2, 1}},
    };
    for (const Case& c : cases)
    {
        glm::vec3 min(-4, -2, -1), max(4, 2, 1);
        RoiToolLogic::FitBoxToCell(c.point, c.height, min, max);
        EXPECT_EQ(min, c.min) << c.what;
        EXPECT_EQ(max, c.max) << c.what;
    }
}

TEST(RoiToolRules, HandleColoursRunFromRedAtTheHighlightDistanceToBlueAtTheCutOff)
{
    EXPECT_EQ(RoiToolLogic::HandleColour(0.0299f), glm::ivec4(25, 235, 15, 255));
    EXPECT_EQ(RoiToolLogic::HandleColour(0.03f), glm::ivec4(255, 15, 15, 235));
    EXPECT_EQ(RoiToolLogic::HandleColour(0.115f), glm::ivec4(135, 15, 135, 235));
    const glm::ivec4 far = RoiToolLogic::HandleColour(0.1999f);
    EXPECT_NEAR(far.r, 15, 1);
    EXPECT_NEAR(far.b, 255, 1);
    EXPECT_EQ(RoiToolLogic::FindNearestPoint({0, 0, 0}, {}), -1);
    EXPECT_EQ(RoiToolLogic::FindNearestPoint({0, 0, 0}, {{2, 0, 0}, {0, 1, 0}, {-1, 0, 0}}), 1) << "first of ties";
}

// The 84 bytes a room receives for a dab, read back as a peer reads them.
TEST(RoiToolRules, AStrokeIsEightyFourLittleEndianBytesWithFlagsAndAColumnMajorMatrixEndingInTheBrushType)
{
    static_assert(sizeof(MaskStroke) == 84);
    ConfigManager::Init();
    const auto flags = [](const MaskStroke& stroke)
    {
        unsigned char bytes[84];
        std::memcpy(bytes, &stroke, 84);
        return uint32_t(bytes[16]) | uint32_t(bytes[17]) << 8 | uint32_t(bytes[18]) << 16 | uint32_t(bytes[19]) << 24;
    };
    const auto floatAt = [](const MaskStroke& stroke, size_t offset)
    {
        unsigned char bytes[84];
        std::memcpy(bytes, &stroke, 84);
        const uint32_t bits =
            uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
            uint32_t(bytes[offset + 3]) << 24;
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    };
    glm::mat4 turn(1.0f);
    turn[0] = glm::vec4(0, 1, 0, 0);
    turn[1] = glm::vec4(-1, 0, 0, 0);
    turn[3] = glm::vec4(0.5f, 0.25f, 0.125f, 1.0f);
    for (const char* key : {"eraseCurrentMask", "maskBlank", "cutplaneMaskInteraction", "overwriteExistingMaskOnly"})
        ConfigManager::SetBoolVariable(key, false);

    const MaskStroke sphere = RoiToolLogic::MakeStroke({1.5f, -2.0f, 0.25f}, 0.75f, 7, false, false, 0, turn);
    EXPECT_EQ(floatAt(sphere, 0), 1.5f);
    EXPECT_EQ(floatAt(sphere, 4), -2.0f);
    EXPECT_EQ(floatAt(sphere, 8), 0.25f);
    EXPECT_EQ(floatAt(sphere, 12), 0.75f);
    EXPECT_EQ(flags(sphere), 7u);
    EXPECT_EQ(floatAt(sphere, 20 + 4 * 1), 1.0f) << "column 0, row 1";
    EXPECT_EQ(floatAt(sphere, 20 + 4 * 4), -1.0f) << "column 1, row 0";
    EXPECT_EQ(floatAt(sphere, 20 + 4 * 12), 0.5f) << "column 3, row 0";
    EXPECT_EQ(floatAt(sphere, 80), 0.0f) << "the sphere's type";

    const MaskStroke cube = RoiToolLogic::MakeStroke({0, 0, 0}, 1.0f, 0xFFFF, false, true, 1, turn);
    EXPECT_EQ(flags(cube), 0xFFFFu | 0x800000u);
    EXPECT_EQ(floatAt(cube, 80), 1.0f) << "the cube's type replaces the last element";

    ConfigManager::SetBoolVariable("eraseCurrentMask", true);
    ConfigManager::SetBoolVariable("maskBlank", true);
    ConfigManager::SetBoolVariable("cutplaneMaskInteraction", true);
    ConfigManager::SetBoolVariable("overwriteExistingMaskOnly", true);
    const MaskStroke erase = RoiToolLogic::MakeStroke({0, 0, 0}, 1.0f, 3, true, false, 0, turn);
    EXPECT_EQ(flags(erase), 3u | 0x10000u | 0x20000u | 0x100000u | 0x200000u | 0x400000u);
    for (const char* key : {"eraseCurrentMask", "maskBlank", "cutplaneMaskInteraction", "overwriteExistingMaskOnly"})
        ConfigManager::SetBoolVariable(key, false);
}

TEST(RoiToolRules, TheTabletLinesWriteTheNameAsItIsAndTheUnknownUnitAsUnits)
{
    EXPECT_EQ(RoiToolScene::MaskLine("ff0000ff", "100%s %d"), "<c#ff0000ff>\u25A0</c>  <b>100%s %d</b>");
    EXPECT_EQ(RoiToolScene::MaskLine("00ff00ff", ""), "<c#00ff00ff>\u25A0</c>  <b></b>");
    EXPECT_EQ(RoiToolScene::VolumeLine(12.345f), "<c#888888ff>12.3</c>");
    EXPECT_EQ(RoiToolScene::VolumeLine(0.0f), "<c#888888ff>0.0</c>");
    EXPECT_EQ(RoiToolScene::UnitLine("??"), "<c#888888ff>units</c>");
    EXPECT_EQ(RoiToolScene::UnitLine(""), "<c#888888ff>units</c>");
    EXPECT_EQ(RoiToolScene::UnitLine("\u00B5m"), "<c#888888ff>\u00B5m</c>");
}

// [SECTION] Both hands over the shipped tool chain

class RoiToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("RoiToolTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetBoolVariable("demoMode", false);
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        m_kit->AssignControllers();
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "RoiTool", display));
        ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "RoiTool", display));
        ASSERT_TRUE(Logic(true) && Logic(false));
        m_kit->Project().Placement().SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});
        m_kit->Project().SetScale(1.0f);
        // The left hand waits far from every box unless a test moves it.
        PointAt(false, glm::vec3(0.0f, 5.0f, 0.0f));
    }
    void TearDown() override
    {
        m_kit.reset();
    }

    RoiToolLogic* Logic(bool right) { return m_kit->GetActiveTool(right)->GetComponent<RoiToolLogic>(); }
    RoiToolScene* Scene(bool right) { return m_kit->GetActiveTool(right)->GetComponent<RoiToolScene>(); }
    ROIManager& Roi() { return *m_kit->Project().GetROIManager(); }
    bool Primary(bool right) { return m_kit->GetActiveTool(right)->IsPrimary(); }

    // Puts the hand's pointer tip at a point of the project.
    void PointAt(bool right, const glm::vec3& projectPoint)
    {
        const glm::vec3 room = m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        const QV::VRWorldTransform* world = m_kit->GetCore().GetVRWorldTransform();
        const glm::vec3 local = world ? world->InverseTransformPoint(room) : room;
        m_kit->Controller(right).SetPose(local + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    // A region in the resize state whose handles the tool shows, the manager's corners made as its frame does.
    void ResizableBox(const glm::vec3& min, const glm::vec3& max)
    {
        Roi().SetRoiBB(min, max, true);
        Roi().SetIsRoiDrawn(true);
        Roi().SetLocked(true);
        Roi().SetEnableResizingForMaskOctree(true);
        Roi().Update(nullptr, &m_kit->Project());
    }
    // The handle spheres of the last frame (size 0.0075) with their colours.
    std::vector<TestSupport::RecordingGeometryRenderer::Call> HandleSpheres()
    {
        std::vector<TestSupport::RecordingGeometryRenderer::Call> spheres;
        for (const auto& call : m_kit->Geometry().GetCalls())
            if (call.name == "AddVertex" && call.value == RoiToolLogic::k_handleSphereSize)
                spheres.push_back(call);
        return spheres;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};

TEST_F(RoiToolTest, WithoutAProjectNothingIsConsumed)
{
    m_kit->CloseProject();
    m_kit->Press(true, Button::Trigger);
    EXPECT_FALSE(Logic(true)->IsTriggerHeld());
    m_kit->Frame();
    EXPECT_FALSE(Logic(true)->IsTriggerHeld());
}

// Distances in room units from the tip to corner 0 at (-0.5, -0.5, -0.5) along x, with the nearest edge midpoint
// farther away: highlighted below 0.03, drawn up to 0.2, nothing from 0.2 on.
TEST_F(RoiToolTest, HandlesHighlightCloseToTheTipAreDrawnUpToTheCutOffAndTheCornerWinsTies)
{
    ResizableBox(glm::vec3(-0.5f), glm::vec3(0.5f));
    const bool primary = Primary(true);
    struct Case
    {
        float distance;
        bool drawn;
        int highlighted;
        int icon;
    } cases[] = {{0.02f, true, 0, 2}, {0.05f, true, -1, 0}, {0.19f, true, -1, 0}, {0.21f, false, -1, 0}};
    for (const Case& c : cases)
    {
        // Along the diagonal away from the box, so that the corner is nearer than every edge midpoint.
        PointAt(true, glm::vec3(-0.5f) - c.distance * glm::normalize(glm::vec3(1.0f)));
        m_kit->Geometry().ClearCalls();
        m_kit->Frame();
        const auto spheres = HandleSpheres();
        EXPECT_EQ(Roi().GetHighlightedCornerIndex(primary), c.highlighted) << c.distance;
        EXPECT_EQ(Roi().GetHighlightedEdgeIndex(primary), -1) << c.distance;
        EXPECT_EQ(Logic(true)->GetPointerIcon(), c.icon) << c.distance;
        EXPECT_EQ(Logic(true)->IsHandleHighlighted(), c.drawn) << c.distance;
        // The left hand's tip is far away: only the right hand draws handles.
        ASSERT_EQ(spheres.size(), c.drawn ? 1u : 0u) << c.distance;
        if (c.drawn)
        {
            EXPECT_LT(glm::length(spheres[0].a - glm::vec3(-0.5f)), 1e-5f);
            EXPECT_EQ(spheres[0].colour, RoiToolLogic::HandleColour(c.distance)) << c.distance;
        }
    }

    // An edge midpoint as near as a corner: the corner decides. Corner 0 at (-0.125, -0.125, -0.125) and the
    // midpoint of the edge along x at (0, -0.125, -0.125) are both 0.0625 from the tip between them.
    ResizableBox(glm::vec3(-0.125f), glm::vec3(0.125f));
    const glm::vec3 cornerRoom =
        m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(glm::vec3(-0.125f));
    PointAt(true, glm::vec3(-0.0625f, -0.125f, -0.125f));
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    auto spheres = HandleSpheres();
    ASSERT_EQ(spheres.size(), 1u);
    EXPECT_LT(glm::length(spheres[0].a - cornerRoom), 1e-5f) << "the corner is drawn";
    // Nearer the midpoint, the edge decides and is highlighted.
    PointAt(true, glm::vec3(-0.02f, -0.125f, -0.125f));
    m_kit->Frame();
    EXPECT_EQ(Roi().GetHighlightedCornerIndex(primary), -1);
    EXPECT_GE(Roi().GetHighlightedEdgeIndex(primary), 0);
    EXPECT_EQ(Logic(true)->GetPointerIcon(), 3);
}

// While one hand drags a corner the other neither highlights nor starts anything, and a hand that starts a drag
// clears the other hand's highlights.
TEST_F(RoiToolTest, OnlyOneHandShapesTheBoxAtATime)
{
    ResizableBox(glm::vec3(-0.5f), glm::vec3(0.5f));
    const bool right = Primary(true), left = Primary(false);
    PointAt(true, glm::vec3(-0.51f));
    PointAt(false, glm::vec3(0.51f));
    m_kit->Frame();
    ASSERT_EQ(Roi().GetHighlightedCornerIndex(right), 0);
    ASSERT_EQ(Roi().GetHighlightedCornerIndex(left), 7);

    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(Logic(true)->IsDraggingCorner());
    EXPECT_EQ(Roi().GetHighlightedCornerIndex(left), -1) << "the other hand's highlight is cleared";
    EXPECT_FALSE(Logic(false)->IsHandleHighlighted());
    EXPECT_EQ(m_kit->Controller(true).GetPulses().back().strength, 2.0f);

    // The left hand's press starts nothing, but holds the trigger.
    m_kit->Press(false, Button::Trigger);
    EXPECT_TRUE(Logic(false)->IsTriggerHeld());
    EXPECT_FALSE(Logic(false)->IsShapingBox());
    m_kit->Geometry().ClearCalls();
    PointAt(true, glm::vec3(-0.8f));
    m_kit->Frame();
    EXPECT_EQ(Roi().GetHighlightedCornerIndex(left), -1);
    EXPECT_LT(glm::length(Roi().GetMin() - glm::vec3(-0.8f)), 1e-4f) << "the corner followed the right hand";
    for (const auto& call : HandleSpheres())
        EXPECT_GT(glm::length(call.a - glm::vec3(0.5f)), 1e-3f) << "the left hand drew no handle";

    m_kit->Release(true, Button::Trigger);
    m_kit->Release(false, Button::Trigger);
    EXPECT_FALSE(Logic(true)->IsShapingBox());
}

// A trigger release the device never reported is caught by the next frame of the box.
TEST_F(RoiToolTest, AMissedReleaseEndsTheDragInTheNextFrame)
{
    ResizableBox(glm::vec3(-0.5f), glm::vec3(0.5f));
    PointAt(true, glm::vec3(-0.51f));
    m_kit->Frame();
    m_kit->Press(true, Button::Trigger);
    ASSERT_TRUE(Logic(true)->IsDraggingCorner());
    m_kit->Controller(true).SetPressed(Button::Trigger, false);
    m_kit->Frame();
    EXPECT_FALSE(Logic(true)->IsTriggerHeld());
    EXPECT_FALSE(Logic(true)->IsDraggingCorner());
}

TEST_F(RoiToolTest, TheRadialMenuOffersLockingInTheResizeStateAndTheModesWhenLocked)
{
    HexaRadialMenuComponent* menu = m_kit->GetActiveTool(true)->GetComponent<HexaRadialMenuComponent>();
    ASSERT_NE(menu, nullptr);
    Logic(true)->RefreshRadialMenu();
    for (int direction = RadialLeft; direction <= RadialDownRight; ++direction)
        EXPECT_FALSE(menu->HasCallback(direction, RadialActivate)) << "no region: " << direction;

    ResizableBox(glm::vec3(-0.5f), glm::vec3(0.5f));
    Logic(true)->RefreshRadialMenu();
    EXPECT_EQ(menu->GetButtonLabel(RadialRight), "Lock ROI");
    EXPECT_EQ(menu->GetButtonLabel(RadialLeft), "Deactivate ROI");
    for (int direction : {RadialUpLeft, RadialUpRight, RadialDownLeft, RadialDownRight})
        EXPECT_FALSE(menu->HasCallback(direction, RadialActivate)) << direction;

    Roi().SetEnableResizingForMaskOctree(false);
    Logic(true)->RefreshRadialMenu();
    const std::pair<int, const char*> locked[] = {{RadialRight, "New Mask"},     {RadialUpRight, "Paint Mode"},
                                                  {RadialLeft, "Merge Mode"},    {RadialDownLeft, "Delete Mode"},
                                                  {RadialUpLeft, "Select Mode"}, {RadialDownRight, "Unlock ROI"}};
    for (const auto& [direction, label] : locked)
    {
        EXPECT_EQ(menu->GetButtonLabel(direction), label);
        EXPECT_TRUE(menu->HasCallback(direction, RadialActivate)) << label;
    }
}

// Turning the spatial display on halves the unit and the brush together; the dial's steps stay.
TEST_F(RoiToolTest, TheBrushKeepsItsStepsWhenTheUnitChanges)
{
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushRadius(), 0.02f);
    m_kit->SetDeviceState(DeviceChoice::k_spatialRealityDisplay);
    m_kit->Frame();
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushUnit(), 0.002f);
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushRadius(), 0.01f);
    Logic(true)->SetBrushSteps(3);
    m_kit->SetDeviceState(3);
    m_kit->Frame();
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushRadius(), 0.012f);
}

// Both hands are due when the surfaces are ready; the user sees one prompt, and either answer ends the state of
// both hands.
TEST_F(RoiToolTest, SurfacesReadyAskOncePerBuildForBothHands)
{
    RoiToolLogic::SetMeshCreationPending();
    m_kit->Frame();
    ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
    const auto& prompt = m_kit->Notices().prompts[0];
    EXPECT_EQ(prompt.message, "Indicate whether you'd like to save or discard the created surfaces.");
    EXPECT_EQ(prompt.title, "Save surfaces?");
    EXPECT_EQ(prompt.buttons[0], "Discard");
    EXPECT_EQ(prompt.buttons[1], "Save");
    EXPECT_EQ(prompt.buttons[2], "");
    EXPECT_FALSE(bool(prompt.callbacks[2]));
    EXPECT_TRUE(Logic(true)->IsSavePromptActive());
    EXPECT_TRUE(Logic(false)->IsSavePromptActive());
    m_kit->Frame();
    EXPECT_EQ(m_kit->Notices().prompts.size(), 1u);

    m_kit->Notices().prompts[0].callbacks[1]();
    EXPECT_FALSE(RoiToolLogic::IsMeshCreationPending());
    m_kit->Frame();
    EXPECT_FALSE(Logic(true)->IsSavePromptActive());
    EXPECT_FALSE(Logic(false)->IsSavePromptActive());

    // The next build asks again.
    RoiToolLogic::SetMeshCreationPending();
    m_kit->Frame();
    EXPECT_EQ(m_kit->Notices().prompts.size(), 2u);
    m_kit->Notices().prompts[1].callbacks[0]();
}

// The first press with no region and the preview off fits the finest cell at the tip, locked and resizable.
TEST_F(RoiToolTest, AFirstPressOutsideTheVolumeFitsOneCellAtTheOrigin)
{
    PointAt(true, glm::vec3(3.0f, 0.0f, 0.0f));
    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(Roi().GetLocked());
    EXPECT_TRUE(Roi().GetEnableResizingForMaskOctree());
    EXPECT_TRUE(Roi().GetIsRoiDrawn());
    // A project without files has no pyramid: the cell is the whole box.
    EXPECT_EQ(Roi().GetMin(), glm::vec3(-1.0f));
    EXPECT_EQ(Roi().GetMax(), glm::vec3(1.0f));
    m_kit->Release(true, Button::Trigger);
}

TEST_F(RoiToolTest, TheScreenShowsTheLockedMaskAndRefreshesTheOtherHandOnce)
{
    TestSupport::RecordingTabletLines right, left;
    Scene(true)->GetTabletScreen().SetLineObserver(&right);
    Scene(false)->GetTabletScreen().SetLineObserver(&left);
    m_kit->Frame();
    EXPECT_TRUE(right.LastLines().empty()) << "unlocked: an empty screen";

    ResizableBox(glm::vec3(-0.5f), glm::vec3(0.5f));
    Roi().SetMaskID(25);
    Roi().UpdateExistingMaskName(25, "Nuclei 100%");
    m_kit->Frame();
    // The logic refreshes with the project's renderer alive; the scene's refresh is what it calls.
    Scene(true)->Refresh(true, true);
    EXPECT_TRUE(Scene(false)->IsTabletDirty());
    EXPECT_TRUE(Scene(false)->IsShowingMask());
    m_kit->Frame();
    const std::vector<TabletScreen::Line> lines = right.LastLines();
    ASSERT_EQ(lines.size(), 4u);
    // Id 25 has no colour of its own: palette entry 1, as id 1.
    EXPECT_EQ(lines[0].text, RoiToolScene::MaskLine(GetHexString(1), "Nuclei 100%"));
    EXPECT_EQ(lines[0].style, "Regular");
    EXPECT_EQ(glm::ivec2(lines[0].x, lines[0].y), glm::ivec2(15, 35));
    EXPECT_EQ(lines[1].text, "<c#888888ff>0.0</c>");
    EXPECT_EQ(lines[2].text, "<c#888888ff>3</c>");
    EXPECT_EQ(lines[2].flags, 16);
    EXPECT_EQ(glm::ivec2(lines[3].x, lines[3].y), glm::ivec2(130, 55));
    EXPECT_EQ(lines[3].text, "<c#888888ff>units</c>");
    EXPECT_EQ(left.LastTexts(), right.LastTexts());
}

// The touchpad turns the brush dial only in paint mode with the region locked and the pad not pressed; until it
// turns the brush keeps its size, afterwards it is 16 - item steps.
TEST_F(RoiToolTest, TheDialSetsTheBrushOnlyWhilePaintingAndOnlyOnceItTurns)
{
    ResizableBox(glm::vec3(-0.5f), glm::vec3(0.5f));
    Roi().SetEnableResizingForMaskOctree(false);
    const auto turn = [&](int frames)
    {
        float angle = 0.0f;
        m_kit->Controller(true).SetAxis(0, {1.0f, 0.0f});
        m_kit->Touch(true, Button::Touchpad);
        for (int i = 0; i < frames; ++i)
        {
            angle -= 0.35f;
            m_kit->Controller(true).SetAxis(0, {std::cos(angle), std::sin(angle)});
            m_kit->Frame();
        }
        m_kit->Untouch(true, Button::Touchpad);
    };
    m_kit->Frame();
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushRadius(), 0.02f) << "before any turn";

    Roi().SetMaskEditMode(RoiToolLogic::k_selectMode);
    turn(12);
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushRadius(), 0.02f) << "not in select mode";

    Roi().SetMaskEditMode(RoiToolLogic::k_paintMode);
    turn(12);
    const TouchpadDial& dial = Scene(true)->GetBrushDial();
    EXPECT_LT(dial.currentItem, RoiToolScene::k_dialItems - 1) << "turning backwards goes to lower items";
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushRadius(), float(RoiToolScene::k_dialItems - dial.currentItem) * 0.004f);
    EXPECT_GT(Logic(true)->GetBrushRadius(), 0.004f);

    // A pressed pad belongs to the radial menu.
    const float kept = Logic(true)->GetBrushRadius();
    m_kit->Controller(true).SetPressed(Button::Touchpad, true);
    turn(12);
    EXPECT_FLOAT_EQ(Logic(true)->GetBrushRadius(), kept);
}

} // namespace

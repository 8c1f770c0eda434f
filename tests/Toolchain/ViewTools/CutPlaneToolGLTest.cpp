// The cut-plane tool end to end over a stack converted in the test and opened as the application opens it: the
// tool in the right hand, the scripted controller holds the blade at a known pose with the trigger down, and
// the project's current slot holds the plane of the blade; the picture of the cut volume equals the picture of
// the same plane given to the project directly (the renderer's own cut) and is dark on the removed side. The
// plane goes out through the room's client, a slab takes slots 0 and 1, the radial buttons move on to the next
// slot and reset, and the planes the project stores are the ones a reopened project shows. The tool's page is
// driven through its own elements and drawn (<build>/menu-pictures/cutplane-<tab>.png).

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Multiplayer/MultiplayerClient.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/ConvertedStack.h"
#include "Support/RecordingTransport.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/CutPlaneTool/CutPlane.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolMenuHandler.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolScene.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

constexpr int k_cutPictureSide = 160;

class CutPlaneToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("CutPlaneToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        for (const char* key : {"showPatchR", "showPatchL", "useSlabClippingR", "useSlabClippingL", "showAllPlanes"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetFloatVariable("cutplaneAngleOffset", 0.0f);
        // The touchpad opens the radial menu instead of aiming a teleport.
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        // The menu handler reads its page and item template from the data's menu folder.
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        StartKit();
        // The controller's stored pose is the blade's pose (no pointer correction of the device).
        m_kit->Device().deviceType = QV::k_deviceOculus;
        // The radial menu opens on the in-room display.
        ShowInRoomDisplay();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
            m_target.reset();
            if (m_vao != 0)
                glDeleteVertexArrays(1, &m_vao);
            m_vao = 0;
        }
        TestSupport::GLTest::TearDown();
    }

    // Opens the stack with the cut-plane tool in the right hand, loaded, its object space the room's.
    VoxelProject& Open(const TestSupport::ConvertedStack& stack)
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        project.LoadFirstFrame();
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        EXPECT_FALSE(project.IsBusy());
        ITransformation* placement = project.GetTransformation();
        placement->SetTransform(glm::mat4(1.0f));
        placement->SetCorrectionScale(glm::vec3(1.0f));
        MenuToolDisplay display;
        EXPECT_TRUE(m_kit->Chain().SetHandTool(true, "CutplaneTool", display));
        const OctreeBox volume = project.GetOctree()->VolumeBox();
        m_volumeMin = volume.min;
        m_volumeMax = volume.max;
        return project;
    }
    // The thumb on the touchpad towards a radial button, then released there: the button's action runs.
    void ChooseRadial(int32_t direction)
    {
        const glm::vec2 thumb = direction == RadialUp     ? glm::vec2(0.0f, 1.0f)
                                : direction == RadialDown ? glm::vec2(0.0f, -1.0f)
                                : direction == RadialLeft ? glm::vec2(-1.0f, 0.0f)
                                                          : glm::vec2(1.0f, 0.0f);
        m_kit->Press(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, thumb);
        m_kit->Frame();
        m_kit->Release(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    }
    CutPlane& Tool() { return *m_kit->GetActiveTool(true)->GetComponent<CutPlane>(); }

    // The right controller turned by `rotation`, its blade's tip (0.07 along its -z) on a point of the project.
    void HoldBladeAt(const glm::vec3& projectPoint, const glm::mat4& rotation)
    {
        const glm::vec3 room =
            m_kit->OpenedProject()->GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        const glm::vec3 local = m_kit->GetCore().GetVRWorldTransform()->InverseTransformPoint(room);
        m_kit->Controller(true).SetPose(local + CutPlane::k_tipDistance * glm::vec3(rotation[2]), rotation);
    }
    void Cut(const glm::vec3& projectPoint, const glm::mat4& rotation)
    {
        HoldBladeAt(projectPoint, rotation);
        m_kit->Press(true, Button::Trigger);
        m_kit->Frame();
        m_kit->Release(true, Button::Trigger);
        // The cut stays where the hand let go of it.
        m_kit->Controller(true).SetPose(glm::vec3(5.0f, 5.0f, 5.0f));
        m_kit->Frame();
    }

    // The project drawn from in front (+z), the whole volume in view; with a name also written to
    // <build>/tool-frames/<name>.png.
    TestSupport::Picture DrawProject(const std::string& name = "", const glm::vec3& from = {0.0f, 0.0f, 1.0f})
    {
        VoxelProject& project = *m_kit->OpenedProject();
        for (int i = 0; i < 4; ++i)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        if (!m_target)
        {
            m_target = std::make_unique<QV::FBO>();
            m_target->Init(k_cutPictureSide, k_cutPictureSide, true, false, true, false);
            glGenVertexArrays(1, &m_vao);
        }
        glBindVertexArray(m_vao);
        const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
        const float extent = glm::length(m_volumeMax - m_volumeMin);
        QV::Camera camera;
        camera.SetClipPlanes(0.01f * extent, 20.0f * extent);
        camera.SetPerspective(60.0f, 1.0f);
        if (from.y != 0.0f)
            camera.SetUp({0.0f, 0.0f, -1.0f});
        camera.SetPosition(centre + 1.5f * extent * glm::normalize(from));
        camera.SetDirection(-glm::normalize(from));
        camera.Update();
        m_camera = camera;
        m_target->Bind();
        glViewport(0, 0, k_cutPictureSide, k_cutPictureSide);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(m_target->GetFramebuffer(), false, &camera, m_target->GetDepthTexture()->GetName());
        m_target->BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_cutPictureSide, k_cutPictureSide);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!name.empty())
            TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png"), picture);
        return picture;
    }
    // The picture column of an object x on the volume's front face.
    int ColumnOf(float x) const
    {
        const glm::vec3 p(x, (m_volumeMin.y + m_volumeMax.y) * 0.5f, m_volumeMax.z);
        const glm::vec4 clip =
            *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * glm::vec4(p, 1.0f);
        return int((clip.x / clip.w * 0.5f + 0.5f) * float(k_cutPictureSide));
    }
    // The summed brightness of a band of columns over the middle rows.
    static long Brightness(const TestSupport::Picture& picture, int from, int to)
    {
        long sum = 0;
        for (int y = k_cutPictureSide / 3; y < 2 * k_cutPictureSide / 3; ++y)
            for (int x = std::max(from, 0); x < std::min(to, k_cutPictureSide); ++x)
                sum += picture.At(x, y)[0] + picture.At(x, y)[1] + picture.At(x, y)[2];
        return sum;
    }

    std::unique_ptr<QV::FBO> m_target;
    GLuint m_vao = 0;
    QV::Camera m_camera;
    glm::vec3 m_volumeMin{0.0f};
    glm::vec3 m_volumeMax{0.0f};
};

// Turned a quarter about z: the controller's y axis points along -x, so the blade's normal (its -y) is +x and
// the renderer keeps the side x >= the blade's x.
glm::mat4 BladeFacingPlusX() { return glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)); }

void ExpectCutPlaneNear(const glm::vec4& actual, const glm::vec4& expected, float tolerance)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// The bright voxels everywhere, so that a cut shows as a dark part of the picture.
uint8_t CutPlaneBright(int, int, int) { return 200; }

TEST_F(CutPlaneToolGLTest, TheHeldBladeCutsTheVolumeWhereItLiesAndTheCutIsSharedAndSurvivesAReopen)
{
    TestSupport::ConvertedStack stack("CutCells", {32, 32, 32}, &CutPlaneBright);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Core& core = m_kit->GetCore();
    const auto sent = std::make_shared<TestSupport::TransportLog>();
    CoreTestAccess::ReplaceMultiplayerClient(
        core, new MultiplayerClient(core.GetWorldState(), TestSupport::RecordingTransport::Factory(sent)));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    VoxelProject& project = Open(stack);
    ASSERT_EQ(m_kit->GetActiveTool(true)->GetName(), "CutplaneTool");
    const glm::mat4 world = core.GetVRWorldTransform()->GetMatrix();
    ASSERT_LT(glm::length(glm::vec3(world * glm::vec4(1, 0, 0, 0)) - glm::vec3(1, 0, 0)), 1e-6f)
        << "the room is not turned against the tracking space";
    const TestSupport::Picture whole = DrawProject("cut_plane_whole");
    TestSupport::EnterClientStateKeepingWorld(client, *core.GetWorldState(), MultiplayerClient::Connected);
    client.Update(0.0f);
    const size_t before = sent->datagrams.size();

    // A third of the way across x.
    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    const float cutX = glm::mix(m_volumeMin.x, m_volumeMax.x, 1.0f / 3.0f);
    const glm::vec3 on(cutX, centre.y, centre.z);
    const glm::vec4 expected(1.0f, 0.0f, 0.0f, -cutX);
    const float tolerance = 1e-4f * glm::length(m_volumeMax - m_volumeMin);
    Cut(on, BladeFacingPlusX());
    ASSERT_FALSE(Tool().IsTriggerHeld());
    const std::vector<glm::vec4> planes = project.GetPlaneList();
    ASSERT_EQ(planes.size(), 10u);
    ExpectCutPlaneNear(planes[0], expected, tolerance);
    for (size_t i = 1; i < planes.size(); ++i)
        EXPECT_EQ(planes[i], glm::vec4(0.0f)) << "slot " << i;

    // The room's client carried the ten slots.
    client.Update(0.0f);
    bool shared = false;
    for (const TestSupport::RecordedUpdate& record : sent->Records(before))
    {
        if (record.id != IStateProcessor::Cutplanes || record.bytes.size() < 8 + 10 * sizeof(glm::vec4))
            continue;
        glm::vec4 first;
        std::memcpy(&first, record.bytes.data() + 8, sizeof(first));
        shared = shared || glm::length(first - expected) < tolerance;
    }
    EXPECT_TRUE(shared) << "the plane went out in a cut-plane record";

    // The picture: the part left of the plane is gone, and it is the renderer's own cut of that plane.
    const TestSupport::Picture cut = DrawProject("cut_plane_by_blade");
    project.ResetCutPlaneObject();
    project.SetCutPlaneObject(expected, false);
    const TestSupport::Picture direct = DrawProject("cut_plane_direct");
    int differing = 0;
    for (int y = 0; y < k_cutPictureSide; ++y)
        for (int x = 0; x < k_cutPictureSide; ++x)
            differing += std::memcmp(cut.At(x, y), direct.At(x, y), 3) != 0;
    EXPECT_EQ(differing, 0);
    const int column = ColumnOf(cutX);
    const int left = ColumnOf(m_volumeMin.x), right = ColumnOf(m_volumeMax.x);
    ASSERT_LT(left + 4, column);
    ASSERT_LT(column + 4, right);
    EXPECT_GT(Brightness(whole, left + 2, column - 2), 0) << "the whole volume is drawn there";
    EXPECT_EQ(Brightness(cut, left + 2, column - 2), 0) << "nothing of the removed side";
    EXPECT_GT(Brightness(cut, column + 2, right - 2), 0) << "the kept side is drawn";

    // What the project stores is what a reopened project cuts with.
    project.SaveSettings();
    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const std::vector<glm::vec4> stored = again.GetPlaneList();
    ASSERT_EQ(stored.size(), 10u);
    ExpectCutPlaneNear(stored[0], expected, tolerance);
    EXPECT_EQ(stored[1], glm::vec4(0.0f));
}

TEST_F(CutPlaneToolGLTest, ASlabTakesTwoSlotsAndTheRadialButtonsMoveOnAndReset)
{
    TestSupport::ConvertedStack stack("CutSlab", {16, 16, 16});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack);
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    m_kit->Frame();
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Next Cutplane");
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Reset Cuts");
    EXPECT_EQ(radial.GetButtonLabel(RadialDown), "Show Raw Data Patch");
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Use Slab Clipping");

    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    const float tolerance = 1e-4f * glm::length(m_volumeMax - m_volumeMin);
    // Two single cuts in two slots: the first stays when the Up button moves on.
    Cut(centre, BladeFacingPlusX());
    ChooseRadial(RadialUp);
    EXPECT_EQ(project.GetOctree()->GetCutplaneIndex(), 1);
    EXPECT_FALSE(m_kit->Controller(true).GetPulses().empty()) << "moving on is felt";
    // Turned half about x the controller's -y axis, the blade's normal, points up (+y).
    const glm::mat4 up = glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    Cut(centre, up);
    std::vector<glm::vec4> planes = project.GetPlaneList();
    ExpectCutPlaneNear(planes[0], {1, 0, 0, -centre.x}, tolerance);
    ExpectCutPlaneNear(planes[1], {0, 1, 0, -centre.y}, tolerance);

    // The Right button switches to slabs: the next hold writes two opposite planes a slab width apart.
    ChooseRadial(RadialRight);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useSlabClippingR"));
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Use Plane Cuts");
    const float width = 0.1f * (m_volumeMax.x - m_volumeMin.x);
    ConfigManager::SetFloatVariable("slabWidthR", width / project.GetTransformation()->GetScale());
    Cut(centre, BladeFacingPlusX());
    planes = project.GetPlaneList();
    ExpectCutPlaneNear(planes[0], {1, 0, 0, -centre.x}, tolerance);
    ExpectCutPlaneNear(planes[1], {-1, 0, 0, centre.x + width}, tolerance);
    for (size_t i = 2; i < planes.size(); ++i)
        EXPECT_EQ(planes[i], glm::vec4(0.0f)) << "the slab replaces the earlier cuts, slot " << i;
    EXPECT_TRUE(project.GetSlabActive());

    // Back to planes: a single cut replaces the slab whole.
    ChooseRadial(RadialRight);
    Cut(centre, up);
    planes = project.GetPlaneList();
    EXPECT_FALSE(project.GetSlabActive());
    EXPECT_EQ(project.GetPlaneCount(), 1);

    // The Left button empties every slot.
    ChooseRadial(RadialLeft);
    for (const glm::vec4& plane : project.GetPlaneList())
        EXPECT_EQ(plane, glm::vec4(0.0f));
}

QV::BasicEvents::GUIAction CutPlaneMenuAction(const char* name, const std::string& argument = "", bool checked = false,
                                              float value = 0.0f)
{
    QV::BasicEvents::GUIAction action;
    action.action = name;
    action.argument = argument;
    action.checked = checked;
    action.value = value;
    return action;
}

TEST_F(CutPlaneToolGLTest, TheMenuClampsTheSlabWidthRoundsTheAngleAndDeletesCutsWithTheirColours)
{
    // Voxels of 0.5 x 2 x 1: the smallest edge bounds the slab width from below.
    TestSupport::ConvertedStack stack("CutMenu", {16, 16, 16}, &TestSupport::ConvertedStack::Value,
                                      glm::vec3(0.5f, 2.0f, 1.0f));
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack);
    CutPlaneToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<CutPlaneToolMenuHandler>();
    ASSERT_EQ(menu.GetCutPlane(), &Tool());
    const auto [least, most] = CutPlaneToolMenuHandler::SlabWidthRange(project);
    EXPECT_FLOAT_EQ(least, 0.5f);
    EXPECT_FLOAT_EQ(most, 0.2f * glm::length(project.GetProjectFile().GetProjectDimensions()));
    struct WidthCase
    {
        float asked;
        float kept;
    };
    for (const WidthCase& c : {WidthCase{0.01f, least}, WidthCase{1.5f, 1.5f}, WidthCase{1e6f, most}})
    {
        SCOPED_TRACE(c.asked);
        menu.SetSlabWidth(c.asked);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), c.kept);
    }

    // The angle offset is stored in whole degrees, halves away from zero, and shared with the room.
    struct AngleCase
    {
        float slider;
        float stored;
    };
    for (const AngleCase& c : {AngleCase{12.6f, 13.0f}, AngleCase{12.5f, 13.0f}, AngleCase{-12.5f, -13.0f},
                               AngleCase{-0.4f, 0.0f}})
    {
        SCOPED_TRACE(c.slider);
        menu.OnGUIAction(CutPlaneMenuAction("cutplane_angle_offset", "", false, c.slider));
        EXPECT_EQ(ConfigManager::GetFloatVariable("cutplaneAngleOffset"), c.stored);
    }
    ConfigManager::SetFloatVariable("cutplaneAngleOffset", 0.0f);

    // Three cuts; an action of the cuts page is ignored while the settings page is shown.
    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    const glm::mat4 up = glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    Cut(centre, BladeFacingPlusX());
    ChooseRadial(RadialUp);
    Cut(centre, up);
    ChooseRadial(RadialUp);
    Cut(centre + glm::vec3(0.1f * (m_volumeMax.x - m_volumeMin.x), 0.0f, 0.0f), BladeFacingPlusX());
    ASSERT_EQ(project.GetPlaneCount(), 3);
    const std::vector<glm::vec4> before = project.GetPlaneList();
    CutPlaneManager& colours = *project.GetCutPlaneManager();
    const std::vector<glm::vec4> coloursBefore = colours.GetColors();
    menu.OnGUIAction(CutPlaneMenuAction("delete_cut_item", "0"));
    EXPECT_EQ(project.GetPlaneCount(), 3) << "not an action of the settings page";

    // On the cuts page: slot 1 goes, slot 2 moves down with its colour, the deleted colour goes to the end.
    menu.OnGUIAction(CutPlaneMenuAction("cutsTab"));
    EXPECT_EQ(menu.GetCurrentTab(), CutPlaneToolMenuHandler::k_cutsTab);
    for (const char* bad : {"", "x", "1x", "-1", "10", "99999999999"})
    {
        SCOPED_TRACE(bad);
        menu.OnGUIAction(CutPlaneMenuAction("delete_cut_item", bad));
        EXPECT_EQ(project.GetPlaneCount(), 3);
    }
    menu.OnGUIAction(CutPlaneMenuAction("delete_cut_item", "1"));
    const std::vector<glm::vec4> after = project.GetPlaneList();
    EXPECT_EQ(project.GetPlaneCount(), 2);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[2]);
    EXPECT_EQ(colours.GetColor(1), coloursBefore[2]);
    EXPECT_EQ(colours.GetColor(9), coloursBefore[1]);

    // Selecting a slot makes the next hold write there.
    menu.OnGUIAction(CutPlaneMenuAction("select_cut", "0"));
    EXPECT_EQ(project.GetOctree()->GetCutplaneIndex(), 0);
    Cut(centre, up);
    EXPECT_EQ(project.GetPlaneCount(), 2);
    EXPECT_NEAR(project.GetPlaneList()[0].y, 1.0f, 1e-5f);
}

// A second project shown beside the first and bound to it gets every cut as well: a plane of its own computed in
// its own placement (moved and twice as large here), and a slab as the same two planes.
TEST_F(CutPlaneToolGLTest, TheProjectBoundBesideTheCurrentOneIsCutInItsOwnCoordinates)
{
    TestSupport::ConvertedStack stack("CutMain", {16, 16, 16});
    TestSupport::ConvertedStack besideStack("CutBeside", {16, 16, 16});
    ASSERT_TRUE(stack.Converted() && besideStack.Converted());
    VoxelProject& project = Open(stack);
    Core& core = m_kit->GetCore();
    auto* beside = new VoxelProject(&core, true);
    beside->Init();
    beside->SetIsCurrent(false);
    beside->SetIsBound(true);
    beside->ResetFrameHz();
    beside->OpenProjectFile(besideStack.ProjectFile().c_str(), true, true);
    core.SetAttachedProject(beside);
    ASSERT_TRUE(core.HasBoundProject());
    ASSERT_EQ(core.GetCurrentProject(), &project);
    ITransformation* placement = beside->GetTransformation();
    placement->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.0f, 0.0f)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    placement->SetCorrectionScale(glm::vec3(1.0f));

    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    Cut(centre, BladeFacingPlusX());
    const float tolerance = 1e-4f * glm::length(m_volumeMax - m_volumeMin);
    ExpectCutPlaneNear(project.GetPlaneList()[0], {1, 0, 0, -centre.x}, tolerance);
    const glm::vec3 room = project.GetTransformation()->TransformPositionToWorldSpace(centre);
    const float besideX = placement->TransformPositionToObjectSpace(room).x;
    EXPECT_GT(std::abs(besideX - centre.x), 10.0f * tolerance) << "the placements differ";
    ExpectCutPlaneNear(beside->GetPlaneList()[0], {1, 0, 0, -besideX}, tolerance);

    ConfigManager::SetBoolVariable("useSlabClippingR", true);
    ConfigManager::SetFloatVariable("slabWidthR", 0.05f);
    Cut(centre, BladeFacingPlusX());
    const std::vector<glm::vec4> slab = project.GetPlaneList();
    const std::vector<glm::vec4> besideSlab = beside->GetPlaneList();
    EXPECT_EQ(besideSlab[0], slab[0]);
    EXPECT_EQ(besideSlab[1], slab[1]);
    EXPECT_TRUE(beside->GetSlabActive());

    // The Left button empties both.
    ConfigManager::SetBoolVariable("useSlabClippingR", false);
    ChooseRadial(RadialLeft);
    EXPECT_EQ(project.GetPlaneCount(), 0);
    EXPECT_EQ(beside->GetPlaneCount(), 0);
}

// The blade in the hand as the frame shows it: a textured square of 0.15 beside the controller, on the side away
// from the other hand, lying in the plane the trigger cuts with (<build>/tool-frames/cut_plane_blade.png).
TEST_F(CutPlaneToolGLTest, TheBladeIsDrawnBesideTheHandInThePlaneOfTheCut)
{
    TestSupport::ConvertedStack stack("CutBlade", {16, 16, 16});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack);
    // Unturned, the blade lies in the controller's x-z plane: seen from above (+y) it is a square from
    // x = -0.15 to 0 (the right hand's side) and z = -0.07 to -0.22.
    m_kit->Controller(true).SetPose(glm::vec3(0.0f));
    TestSupport::ToolFrame frame(*m_kit, 128, 128);
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    bool blade = false;
    for (const auto& call : m_kit->Geometry().GetCalls())
        blade = blade || call.name == "EndAlphaPlanes";
    ASSERT_TRUE(blade);
    const QV::Camera camera = frame.LookAt({-0.075f, 0.6f, -0.1451f}, {-0.075f, 0.0f, -0.145f}, 30.0f);
    const TestSupport::Picture picture = frame.Draw(camera, "cut_plane_blade");
    auto pixelOf = [&camera](const glm::vec3& p) {
        const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(p, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * 128.0f), int((0.5f - ndc.y * 0.5f) * 128.0f));
    };
    auto sum = [&picture](glm::ivec2 at) { return picture.At(at.x, at.y)[0] + picture.At(at.x, at.y)[1] + picture.At(at.x, at.y)[2]; };
    EXPECT_GT(sum(pixelOf({-0.075f, 0.0f, -0.145f})), 30) << "the blade's middle";
    EXPECT_EQ(sum(pixelOf({0.075f, 0.0f, -0.145f})), 0) << "nothing on the other hand's side";
    EXPECT_EQ(sum(pixelOf({-0.075f, 0.0f, -0.30f})), 0) << "nothing beyond the blade's far edge";
}

TEST(CutPlaneMenuRules, TheUnitShownBesideTheSlabWidth)
{
    struct
    {
        const char* stored;
        const char* shown;
    } const cases[] = {{"\xCE\xBCm", "\xB5m"}, {"mm", "mm"}, {"", ""}, {"\xCE\xBC", "\xCE\xBC"},
                       {"\xCE\xBCm ", "\xCE\xBCm "}};
    for (const auto& c : cases)
        EXPECT_EQ(CutPlaneToolMenuHandler::UnitText(c.stored), c.shown) << c.stored;
}

// The page's element `name`, of its class, from the tree the handler built.
template <typename T>
T* CutPlanePageElement(const std::unique_ptr<QV::GUIElement>& page, const std::string& name)
{
    T* element = dynamic_cast<T*>(page ? page->GetElement(name) : nullptr);
    EXPECT_NE(element, nullptr) << name;
    return element;
}

float CutPlaneItemTop(const QV::GUIElement& item)
{
    for (const QV::GUIConstraint& c : item.GetConstraints())
        if (c.kind == QV::ConstraintKind::top && c.unit == QV::ConstraintUnit::pt)
            return c.value;
    return -1.0f;
}

// The page opens on the settings tab with the stored values shown (a slab width out of the project's range is
// corrected and stored back); the cuts tab lists one item per used slot at its slot's place, and the item's own
// buttons select and delete; both tabs are drawn.
TEST_F(CutPlaneToolGLTest, ThePageShowsTheSettingsAndOneItemPerUsedSlotWhoseButtonsSelectAndDelete)
{
    TestSupport::ConvertedStack stack("CutPage", {16, 16, 16}, &TestSupport::ConvertedStack::Value,
                                      glm::vec3(0.5f, 2.0f, 1.0f));
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack);
    CutPlaneToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<CutPlaneToolMenuHandler>();
    const auto [least, most] = CutPlaneToolMenuHandler::SlabWidthRange(project);
    ConfigManager::SetFloatVariable("slabWidthR", 1e6f);
    ConfigManager::SetFloatVariable("slicePatchSizeR", 0.25f);
    ConfigManager::SetFloatVariable("cutplaneAngleOffset", -7.0f);
    ConfigManager::SetBoolVariable("snapToAxis", false);
    std::unique_ptr<QV::GUIElement> page = menu.BuildMenu();
    ASSERT_NE(page, nullptr);
    auto text = [&page](const char* name) {
        const QV::GUILabel* label = CutPlanePageElement<QV::GUILabel>(page, name);
        return label ? label->GetText() : std::string("(missing)");
    };
    auto shown = [&page](const char* name) {
        const QV::GUIElement* element = CutPlanePageElement<QV::GUIElement>(page, name);
        return element && element->IsVisible();
    };
    auto checked = [&page](const char* name) {
        const QV::GUICheckBox* box = CutPlanePageElement<QV::GUICheckBox>(page, name);
        return box && box->IsChecked();
    };
    // Every control the handler fills or the user presses is in the page.
    for (const char* name : {"slab_clipping_checkbox", "head_slab_checkbox", "slab_width_slider", "show_patch_checkbox",
                             "orthogonal_patch_checkbox", "patch_size_slider", "cutplane_angle_offset_slider",
                             "snap_to_axis_checkbox", "check_cutMesh", "cutSWC", "show_all_checkbox"})
        CutPlanePageElement<QV::GUIElement>(page, name);

    EXPECT_EQ(text("SettingsLabel"), "<b>Settings</b>");
    EXPECT_EQ(text("CutsLabel"), "Cuts");
    EXPECT_TRUE(shown("settingsTabContent"));
    EXPECT_FALSE(shown("cutsTabContent"));
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), most) << "corrected and stored back";
    if (const auto* slider = CutPlanePageElement<QV::GUISlider>(page, "slab_width_slider"))
    {
        EXPECT_FLOAT_EQ(slider->GetMin(), least);
        EXPECT_FLOAT_EQ(slider->GetMax(), most);
        EXPECT_FLOAT_EQ(slider->GetValue(), most);
    }
    const std::string unit = CutPlaneToolMenuHandler::UnitText(project.GetProjectFile().GetVoxelUnit());
    char width[64];
    std::snprintf(width, sizeof width, "%.2f %s", double(most), unit.c_str());
    EXPECT_EQ(text("slab_width_value"), width);
    EXPECT_EQ(text("patch_size_value"), "0.250");
    EXPECT_EQ(text("cutplane_angle_offset_value"), "-7");
    menu.OnGUIAction(CutPlaneMenuAction("cutplane_angle_offset", "", false, 12.6f));
    EXPECT_EQ(text("cutplane_angle_offset_value"), "13");
    menu.SetSlabWidth(0.01f);
    std::snprintf(width, sizeof width, "%.2f %s", double(least), unit.c_str());
    EXPECT_EQ(text("slab_width_value"), width);
    ConfigManager::SetFloatVariable("cutplaneAngleOffset", 0.0f);

    // The radial button that shows the raw-data patch ticks the page's box too.
    EXPECT_FALSE(checked("show_patch_checkbox"));
    ChooseRadial(RadialDown);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showPatchR"));
    EXPECT_TRUE(checked("show_patch_checkbox"));
    ChooseRadial(RadialDown);
    EXPECT_FALSE(checked("show_patch_checkbox"));

    // Slots 0 and 3 used, 1 and 2 empty; slot 3 is the current one.
    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    Cut(centre, BladeFacingPlusX());
    menu.OnGUIAction(CutPlaneMenuAction("cutsTab"));
    menu.OnGUIAction(CutPlaneMenuAction("select_cut", "3"));
    Cut(centre, glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
    const auto used = [&project] {
        std::vector<int> slots;
        const std::vector<glm::vec4> planes = project.GetPlaneList();
        for (size_t i = 0; i < planes.size(); ++i)
            if (planes[i] != glm::vec4(0.0f))
                slots.push_back(int(i));
        return slots;
    };
    ASSERT_EQ(used(), (std::vector<int>{0, 3}));
    m_kit->Frame();
    EXPECT_EQ(text("CutsLabel"), "<b>Cuts</b>");
    EXPECT_EQ(text("SettingsLabel"), "Settings");
    EXPECT_TRUE(shown("cutsTabContent"));
    EXPECT_FALSE(shown("settingsTabContent"));

    auto* list = CutPlanePageElement<QV::GUIScrollWindow>(page, "cut_list_container");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 2u);
    EXPECT_EQ(list->GetInternalLength(), 10 * CutPlaneToolMenuHandler::k_cutItemHeight);
    EXPECT_EQ(list->GetSnapLength(), CutPlaneToolMenuHandler::k_cutItemHeight);
    const CutPlaneManager& colours = *project.GetCutPlaneManager();
    for (const int slot : {0, 3})
    {
        SCOPED_TRACE(slot);
        const std::string number = std::to_string(slot);
        auto* item = CutPlanePageElement<QV::GUIButton>(page, "item_root_" + number);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetAction(), "select_cut");
        EXPECT_EQ(item->GetArgument(), number);
        QV::GUIElement* root = list->GetChildren()[slot == 0 ? 0 : 1];
        EXPECT_EQ(CutPlaneItemTop(*root), float(slot) * CutPlaneToolMenuHandler::k_cutItemHeight);
        auto* name = dynamic_cast<QV::GUILabel*>(root->GetElement("item_name"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->GetText(), "<b>#" + number + "</b>");
        const QV::GUIElement* swatch = root->GetElement("item_color");
        ASSERT_NE(swatch, nullptr);
        EXPECT_EQ(swatch->GetColor(), colours.GetColor(slot) / 255.0f);
        auto* remove = dynamic_cast<QV::GUIButton*>(root->GetElement("delete_item"));
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(remove->GetAction(), "delete_cut_item");
        EXPECT_EQ(remove->GetArgument(), number);
        EXPECT_EQ(item->GetColor() == QV::GUILoader::GetInstance()->GetColorVariable("Background"), slot == 3)
            << "the current slot stands out";
    }

    // Drawn before the list changes: the settings tab, then the cuts tab with its two items.
    constexpr int pictureWidth = 640, pictureHeight = 480;
    std::unique_ptr<TextEngine> textEngine = TestSupport::MakeTextEngine();
    textEngine->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    QV::GUIRendererGL gui(QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs"));
    QV::GUIServices::SetTextEngine(textEngine.get());
    QV::GUIServices::SetRenderer(&gui);
    QV::FBO target;
    ASSERT_EQ(target.Init(pictureWidth, pictureHeight, false, false, true, true), 0);
    auto draw = [&](const std::string& name) {
        QV::GUISurface surface;
        surface.aspect = float(pictureWidth) / pictureHeight;
        surface.width = pictureWidth;
        surface.height = pictureHeight;
        page->Layout(surface, 0.0f, false);
        target.Bind();
        glViewport(0, 0, pictureWidth, pictureHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        textEngine->SetScreenSize(glm::ivec2(pictureWidth, pictureHeight));
        glm::mat4 projection(1.0f);
        projection[0][0] = float(pictureHeight) / pictureWidth;
        page->Draw(projection, false);
        textEngine->Flush();
        TestSupport::Picture picture = TestSupport::ReadPixels(pictureWidth, pictureHeight);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / (name + ".png"), picture);
        return picture;
    };
    const TestSupport::Picture cutsPicture = draw("cutplane-cuts");
    menu.OnGUIAction(CutPlaneMenuAction("settingsTab"));
    menu.Update(0.0f);
    const TestSupport::Picture settingsPicture = draw("cutplane-settings");
    QV::FBO::BindDefault();
    target.Release();
    QV::GUIServices::SetRenderer(nullptr);
    QV::GUIServices::SetTextEngine(nullptr);
    // The tab contents cover the page below the tab row, and the two tabs look different.
    long difference = 0;
    int covered = 0;
    for (int y = pictureHeight / 4; y < pictureHeight * 3 / 4; ++y)
    {
        const auto* pixel = settingsPicture.At(pictureWidth / 2, y);
        covered += pixel[0] + pixel[1] + pixel[2] > 0;
        for (int x = 0; x < pictureWidth; x += 4)
            for (int c = 0; c < 3; ++c)
                difference += std::abs(int(settingsPicture.At(x, y)[c]) - int(cutsPicture.At(x, y)[c]));
    }
    EXPECT_GT(covered, pictureHeight / 4);
    EXPECT_GT(difference, 0);

    // Pressing the delete button of slot 0 as the page posts it: the later cut moves down a slot, and its item
    // follows it to that slot's place.
    menu.OnGUIAction(CutPlaneMenuAction("cutsTab"));
    m_kit->Frame();
    auto* remove = dynamic_cast<QV::GUIButton*>(list->GetChildren().front()->GetElement("delete_item"));
    ASSERT_NE(remove, nullptr);
    menu.OnGUIAction(CutPlaneMenuAction(remove->GetAction().c_str(), remove->GetArgument()));
    m_kit->Frame();
    const std::vector<int> remaining = used();
    ASSERT_EQ(remaining.size(), 1u);
    ASSERT_EQ(list->GetChildren().size(), 1u);
    const int left = remaining.front();
    EXPECT_EQ(CutPlanePageElement<QV::GUIButton>(page, "item_root_" + std::to_string(left))->GetArgument(),
              std::to_string(left));
    EXPECT_EQ(CutPlaneItemTop(*list->GetChildren().front()), float(left) * CutPlaneToolMenuHandler::k_cutItemHeight);

    // The select button of the remaining item makes its slot current.
    auto* select = CutPlanePageElement<QV::GUIButton>(page, "item_root_" + std::to_string(left));
    menu.OnGUIAction(CutPlaneMenuAction(select->GetAction().c_str(), select->GetArgument()));
    EXPECT_EQ(project.GetOctree()->GetCutplaneIndex(), left);
}

TEST(CutPlaneMenuRules, DialStepsWrapBetweenTheLastItemAndTheFirst)
{
    struct
    {
        int32_t previous, current, step;
    } const cases[] = {{3, 4, 1}, {4, 3, -1}, {24, 0, 1}, {0, 24, -1}, {7, 7, 0}, {2, 9, 1}, {23, 0, -1}, {0, 23, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CutPlaneToolScene::DialStep(c.previous, c.current), c.step) << c.previous << " -> " << c.current;
}

// With slab clipping on, the thumb circling the touchpad changes the slab width by one hundredth of its range per
// dial item (counter-clockwise narrows, clockwise widens, across the wrap too), and a held trigger recuts the
// slab at the new width; with slab clipping off the dial stays where it is.
TEST_F(CutPlaneToolGLTest, TheTouchpadDialStepsTheSlabWidthOnlyWhileSlabClippingIsOn)
{
    TestSupport::ConvertedStack stack("CutDial", {16, 16, 16});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack);
    m_kit->Frame();
    const CutPlaneToolScene* scene = m_kit->GetActiveTool(true)->GetComponent<CutPlaneToolScene>();
    ASSERT_NE(scene, nullptr);
    const auto [least, most] = CutPlaneToolMenuHandler::SlabWidthRange(project);
    const float step = Tool().GetSlabWidthStep();
    EXPECT_FLOAT_EQ(step, (most - least) * 0.01f);
    const float start = 0.5f * (least + most);
    ConfigManager::SetFloatVariable("slabWidthR", start);
    // Slow enough for one item at most per frame: a dial item is 2 pi / 25 = 0.25 of a turn.
    const auto turn = [&](float perFrame, int frames) {
        float angle = 0.0f;
        m_kit->Controller(true).SetAxis(0, {1.0f, 0.0f});
        m_kit->Touch(true, Button::Touchpad);
        m_kit->Frame();
        for (int i = 0; i < frames; ++i)
        {
            angle += perFrame;
            m_kit->Controller(true).SetAxis(0, {std::cos(angle), std::sin(angle)});
            m_kit->Frame();
        }
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        m_kit->Frame();
    };

    ConfigManager::SetBoolVariable("useSlabClippingR", false);
    const int32_t idle = scene->GetDialItem();
    turn(0.1f, 20);
    EXPECT_EQ(scene->GetDialItem(), idle) << "slab clipping off";
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), start);

    ConfigManager::SetBoolVariable("useSlabClippingR", true);
    const int32_t before = scene->GetDialItem();
    turn(-0.1f, 20);  // clockwise, from item `before` backwards (from 0 through the wrap)
    const int32_t back = (before - scene->GetDialItem() + CutPlaneToolScene::k_dialItems) % CutPlaneToolScene::k_dialItems;
    ASSERT_GT(back, 2);
    EXPECT_NEAR(ConfigManager::GetFloatVariable("slabWidthR"), start + float(back) * step, 1e-4f);
    EXPECT_FALSE(scene->IsDialTouched());

    const float widened = ConfigManager::GetFloatVariable("slabWidthR");
    const int32_t from = scene->GetDialItem();
    // Counter-clockwise with the blade held in the volume: the slab is recut at each narrower width.
    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    HoldBladeAt(centre, BladeFacingPlusX());
    m_kit->Press(true, Button::Trigger);
    turn(0.1f, 20);
    const int32_t forward = (scene->GetDialItem() - from + CutPlaneToolScene::k_dialItems) % CutPlaneToolScene::k_dialItems;
    ASSERT_GT(forward, 2);
    const float narrowed = ConfigManager::GetFloatVariable("slabWidthR");
    EXPECT_NEAR(narrowed, widened - float(forward) * step, 1e-4f);
    const std::vector<glm::vec4> planes = project.GetPlaneList();
    m_kit->Release(true, Button::Trigger);
    // The slab's two planes face each other, apart by the width in the room's scale.
    ASSERT_NE(planes[0], glm::vec4(0.0f));
    ASSERT_NE(planes[1], glm::vec4(0.0f));
    EXPECT_NEAR(glm::dot(glm::vec3(planes[0]), glm::vec3(planes[1])), -1.0f, 1e-4f);
    const float apart = project.GetTransformation()->GetScale() * narrowed;
    EXPECT_NEAR(std::abs(planes[0].w + planes[1].w), apart, 1e-3f * apart + 1e-4f);

    // The width never leaves its range however far the dial turns.
    turn(0.2f, 400);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), least);
    ConfigManager::SetBoolVariable("useSlabClippingR", false);
}

// Bright where x and z fall in different halves of a 32-voxel cube: the patch's picture shows on which side of
// the blade each of its corners lies.
uint8_t CutPlaneQuadrants(int x, int, int z) { return (x < 16) != (z < 16) ? 200 : 0; }

// The blade held level (its normal -y) with the raw-data patch on: the patch's picture is the volume's own slice
// under the patch, which lies in the blade's plane beside the hand, its x along the controller's x and its y
// against the controller's z; the square goes to the project's data-slice renderer with that picture, and a
// frame draws it (<build>/tool-frames/cut_plane_patch.png, the picture itself cut_plane_patch_picture.png).
TEST_F(CutPlaneToolGLTest, TheRawDataPatchShowsTheVoxelsOfThePlaneBesideTheBlade)
{
    TestSupport::ConvertedStack stack("CutPatch", {32, 32, 32}, &CutPlaneQuadrants);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack);
    const ITransformation& placement = *project.GetTransformation();
    // A patch of 24 of the 32 voxels a side, about the volume's centre.
    const glm::vec3 size = m_volumeMax - m_volumeMin;
    const float u = 24.0f / 32.0f * size.x * placement.GetScale();
    ConfigManager::SetFloatVariable("slicePatchSizeR", u * placement.GetDefaultScaleFactor() / placement.GetScale());
    ConfigManager::SetBoolVariable("showPatchR", true);
    const glm::vec3 centreObject = (m_volumeMin + m_volumeMax) * 0.5f + glm::vec3(0.0f, 0.25f, 0.0f);
    const glm::vec3 centre = placement.TransformPositionToWorldSpace(centreObject);
    // The right hand's patch lies ahead of the tip and on the hand's inner side, 0.02 + u / 2 each way.
    const float w = -(0.02f + u / 2.0f);
    const glm::vec3 hand = centre - glm::vec3(w, 0.0f, w - CutPlane::k_tipDistance);
    m_kit->Controller(true).SetPose(m_kit->GetCore().GetVRWorldTransform()->InverseTransformPoint(hand));
    std::shared_ptr<DataSliceRenderer> slices = project.GetDataSliceRenderer();
    ASSERT_NE(slices, nullptr);
    slices->Reset();
    m_kit->Press(true, Button::Trigger);
    m_kit->Frame();

    const CutPlaneToolScene* scene = m_kit->GetActiveTool(true)->GetComponent<CutPlaneToolScene>();
    ASSERT_NE(scene->GetPatchFramebuffer(), nullptr) << "no patch was rendered";
    // The square: three corners in the room, the picture as their texture.
    ASSERT_EQ(slices->GetCommits().size(), 3u);
    EXPECT_EQ(slices->GetCommits()[0].texture, scene->GetPatchFramebuffer()->GetTexture());
    const auto corner = [&](float x, float z) { return centre + u * glm::vec3(x, 0.0f, z); };
    EXPECT_LT(glm::distance(slices->GetVertices()[0].position, corner(-0.5f, 0.5f)), 1e-3f * u);
    EXPECT_LT(glm::distance(slices->GetVertices()[1].position, corner(0.5f, 0.5f)), 1e-3f * u);
    EXPECT_LT(glm::distance(slices->GetVertices()[2].position, corner(-0.5f, -0.5f)), 1e-3f * u);

    // Each texel against the voxel under it: texel (s, t) lies at corner 0 + s (corner 1 - corner 0) + t (corner
    // 2 - corner 0). Texels within a voxel of a boundary between voxels of different values are not judged.
    scene->GetPatchFramebuffer()->BindForRead();
    const int side = CutPlaneToolScene::k_patchSide;
    const TestSupport::Picture patch = TestSupport::ReadPixels(side, side);
    QV::FBO::BindDefault();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "cut_plane_patch_picture.png", patch);
    const auto voxelOf = [&](const glm::vec3& world) {
        return glm::ivec3(glm::floor((placement.TransformPositionToObjectSpace(world) - m_volumeMin) / size * 32.0f));
    };
    int judged = 0, wrong = 0, bright = 0;
    for (int row = 0; row < side; row += 3)
        for (int column = 0; column < side; column += 3)
        {
            const float s = (float(column) + 0.5f) / float(side);
            const float t = 1.0f - (float(row) + 0.5f) / float(side);
            const glm::vec3 at = corner(-0.5f + s, 0.5f - t);
            const glm::ivec3 v = voxelOf(at);
            if (std::abs(v.x - 16) < 1 || std::abs(v.x - 15) < 1 || std::abs(v.z - 16) < 1 || std::abs(v.z - 15) < 1)
                continue;
            const bool shown = CutPlaneQuadrants(v.x, v.y, v.z) != 0;
            const unsigned char* texel = patch.At(column, row);
            ++judged;
            bright += shown;
            wrong += shown ? !(texel[3] == 255 && texel[0] > 0) : texel[3] != 0;
        }
    EXPECT_GT(judged, 20000);
    EXPECT_GT(bright, judged / 3);
    EXPECT_EQ(wrong, 0);

    // Seen from above, the frame shows the square over the cut volume.
    const TestSupport::Picture frame = DrawProject("cut_plane_patch", {0.0f, 1.0f, 0.0f});
    m_kit->Release(true, Button::Trigger);
    long lit = 0;
    for (int y = 0; y < k_cutPictureSide; ++y)
        for (int x = 0; x < k_cutPictureSide; ++x)
            lit += frame.At(x, y)[0] > 0;
    EXPECT_GT(lit, 0);
}

// Snapping on, the blade held across y: beside the hand a label names the axis plane and the slice under the cut
// (<build>/tool-frames/cut_plane_slice_label.png).
TEST_F(CutPlaneToolGLTest, WhileSnappingALabelBesideTheHandNamesTheSliceOfTheCut)
{
    TestSupport::ConvertedStack stack("CutLabel", {32, 32, 32}, &CutPlaneBright);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack);
    // Label pictures as the application draws them: the text engine on the shipped fonts and styles, and the GUI
    // renderer.
    m_kit->GetCore().LoadFontStyles();
    TextEngine* text = TextEngine::GetInstance();
    text->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
    ASSERT_TRUE(quad && quad->IsValid());
    const auto gui = std::make_unique<QV::GUIRendererGL>(quad);
    QV::GUIServices::SetRenderer(gui.get());
    struct TextUndo
    {
        ~TextUndo()
        {
            QV::GUIServices::SetRenderer(nullptr);
            TextEngine::GetInstance()->SetShader(nullptr);
            TextEngine::GetInstance()->Release();
        }
    } undo;
    ASSERT_GE(text->GetStyleIndex("ScaleBar"), 0);
    // As the menu's check box sets it.
    ConfigManager::SetBoolVariable("snapToAxis", true);
    Tool().SetSnapToAxis(true);
    // Slightly tilted: snapping takes it to the y axis. The plane lies 5 voxels above the centre: slice 21.
    const glm::vec3 size = m_volumeMax - m_volumeMin;
    const glm::vec3 on = (m_volumeMin + m_volumeMax) * 0.5f + glm::vec3(0.0f, 5.0f * size.y / 32.0f, 0.0f);
    HoldBladeAt(on, glm::rotate(glm::mat4(1.0f), glm::radians(8.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
    TestSupport::ToolFrame frame(*m_kit, 256, 128);
    m_kit->Press(true, Button::Trigger);
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    m_kit->Release(true, Button::Trigger);
    const auto& calls = m_kit->Geometry().GetCalls();
    const TestSupport::RecordingGeometryRenderer::Call* label = nullptr;
    glm::vec3 at(0.0f);
    for (size_t i = 2; i < calls.size(); ++i)
        if (calls[i].name == "EndBillboards" && calls[i - 1].name == "SetLabelTexture" && calls[i - 2].name == "AddVertex")
        {
            label = &calls[i - 1];
            at = calls[i - 2].a;
        }
    ASSERT_NE(label, nullptr) << "no label drawn";
    const glm::ivec2 measured = text->MeasureText("XZ Slice 21", text->GetStyleIndex("ScaleBar"));
    EXPECT_EQ(label->size, glm::ivec4(measured, measured.x / 2, measured.y / 2));
    // Beside the tip: ahead along the controller's z and to its left.
    const glm::mat4 pose = m_kit->Controller(true).GetTransform();
    const glm::vec3 tip = Tool().GetPointerTip(m_kit->Pointer(true));
    EXPECT_LT(glm::distance(at, tip + 0.0825f * glm::vec3(pose[2]) - 0.075f * glm::vec3(pose[0])), 1e-4f);
    // The label's picture: white text on nothing.
    // From above and behind the hand, as the user holding it looks.
    const QV::Camera camera = frame.LookAt(at + glm::vec3(0.0f, 0.2f, 0.15f), at, 30.0f);
    const TestSupport::Picture picture = frame.Draw(camera, "cut_plane_slice_label");
    int white = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            white += picture.At(x, y)[0] > 200 && picture.At(x, y)[1] > 200 && picture.At(x, y)[2] > 200;
    EXPECT_GT(white, 30);
    // The controller's -y, snapped.
    EXPECT_EQ(project.GetPlaneList()[0], glm::vec4(0.0f, -1.0f, 0.0f, on.y)) << "the snapped plane";
    ConfigManager::SetBoolVariable("snapToAxis", false);
}

// Another user in the room holding the cut-plane tool: the blade is drawn at that user's hand, turned by the
// angle that user shares; an angle that is not a number turns nothing. The user's hand is drawn as shared when
// the user's device shares stored poses.
TEST_F(CutPlaneToolGLTest, AnotherUsersBladeIsDrawnAtTheirHandWithTheirAngle)
{
    Core& core = m_kit->GetCore();
    MultiplayerClient& client = *core.GetMultiplayerClient();
    StateSync::WorldState& world = *core.GetWorldState();
    TestSupport::EnterClientStateKeepingWorld(client, world, MultiplayerClient::Connected);
    client.SetUserId(0);
    client.SetClientSlots((1u << 0) | (1u << 3));
    StateSync::StringList left(32), right(32);
    right[3] = "CutplaneTool";
    world.GetSlots().Set<StateSync::Slot::FirstToolNames>(left);
    world.GetSlots().Set<StateSync::Slot::SecondToolNames>(right);
    const glm::vec3 hand(0.4f, 1.1f, -0.3f);
    world.Set(StateSync::Global::SecondHandTransform, size_t(3), glm::translate(glm::mat4(1.0f), hand));
    world.Set(StateSync::Global::HardwareType, size_t(3), uint8_t(1));
    world.Set(StateSync::Global::HeadTransform, size_t(3), glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 5)));

    struct Case
    {
        const char* name;
        float shared, turned;
    };
    const Case cases[] = {{"turned by 30 degrees", 30.0f, 30.0f},
                          {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world.Set(StateSync::Global::CutplaneAngleOffset, size_t(3), c.shared);
        m_kit->Geometry().ClearCalls();
        m_kit->Chain().DrawPeerTools(nullptr);
        std::vector<glm::vec3> corners;
        bool blade = false;
        for (const auto& call : m_kit->Geometry().GetCalls())
        {
            if (call.name == "AddVertex")
                corners.push_back(call.a);
            else if (call.name == "EndAlphaPlanes")
            {
                blade = true;
                break;
            }
            else if (call.name != "SetLabelTexture")
                corners.clear();
        }
        ASSERT_TRUE(blade);
        ASSERT_EQ(corners.size(), 3u);
        // The right hand's blade: its corner 0.07 ahead and 0.15 to the left, then 0.15 on along the turned -z.
        const glm::vec3 o = hand + glm::vec3(-0.15f, 0.0f, -0.07f);
        const glm::mat3 turn(glm::rotate(glm::mat4(1.0f), glm::radians(c.turned), glm::vec3(1, 0, 0)));
        EXPECT_LT(glm::distance(corners[2], o), 1e-4f);
        EXPECT_LT(glm::distance(corners[0], o + turn * glm::vec3(0.0f, 0.0f, -0.15f)), 1e-4f);
        EXPECT_LT(glm::distance(corners[1], o + turn * glm::vec3(0.15f, 0.0f, -0.15f)), 1e-4f);
    }
}
} // namespace

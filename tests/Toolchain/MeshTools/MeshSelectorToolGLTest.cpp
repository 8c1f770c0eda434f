// The mesh selector end to end over a converted project with two stored cube meshes: the laser picks the mesh the
// picture shows under it (<build>/tool-frames/mesh_selector_laser.png, seen from beside the hand, and
// mesh_selector_aim.png, seen along the laser), the trigger selects it and builds its label (name and tags), the
// touchpad dial sets its opacity, a held trigger moves it rigidly with the hand and the reopened project has it
// where the hand left it. Then the radial actions, the mask made from a mesh and the page of tag opacities.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/KeyFrames/WorldStateTrack.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Media/Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/ConvertedStack.h"
#include "Support/SurfaceMeshShapes.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/MeshMoverTool/MeshMover.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorToolLogic.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorToolMenuHandler.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

// Stored colours of the two cubes: blue on the left, green on the right (the laser is orange).
const glm::vec3 k_leftColour(40, 80, 220);
const glm::vec3 k_rightColour(40, 200, 60);

class MeshSelectorToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("MeshSelectorToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false);
        // The page reads its description and row template from the data's menu folder.
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        UseHandTools({{"tool_0_primary", "MeshSelectorTool"}});
        StartKit();
        m_kit->AssignControllers();
        LoadFonts();
    }

    MeshSelectorToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<MeshSelectorToolLogic>(); }
    MeshMover& Mover() { return *m_kit->GetActiveTool(true)->GetComponent<MeshMover>(); }
    MeshSelectorToolMenuHandler& Page()
    {
        return *m_kit->GetActiveTool(true)->GetComponent<MeshSelectorToolMenuHandler>();
    }

    // A converted project with the cubes "left" and "right", the tags "dividing" and "nucleus", and "left"
    // carrying both (nucleus first), opened with its meshes loaded.
    VoxelProject& OpenWithCubes(const std::string& name)
    {
        m_stack = std::make_unique<TestSupport::ConvertedStack>(name, glm::ivec3(16, 16, 4));
        EXPECT_TRUE(m_stack->Converted()) << m_stack->Error();
        {
            VoxelProject& project = m_kit->OpenProject(m_stack->ProjectFile());
            ProjectIO::Project file = project.GetProjectFile();
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            EXPECT_TRUE(TestSupport::MakeCubeSurfaceMesh("left", {4, 8, 2}, 1.5f)
                            ->Save(db, file.GetPathToMeshes(), k_leftColour, glm::mat4(1.0f)));
            EXPECT_TRUE(TestSupport::MakeCubeSurfaceMesh("right", {12, 8, 2}, 1.5f)
                            ->Save(db, file.GetPathToMeshes(), k_rightColour, glm::mat4(1.0f)));
            db.SetValueInExperiment("meshTags", std::vector<std::string>{"dividing", "nucleus"});
            db.SetValueInExperiment("meshSpecificTags::left", std::vector<std::string>{"nucleus", "dividing"});
        }
        return ReopenWithMeshes();
    }
    VoxelProject& ReopenWithMeshes()
    {
        VoxelProject& project = m_kit->ReopenProject();
        MeshManager* manager = project.GetMeshManager();
        for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
        {
            manager->WaitForLoadingJobs();
            manager->Update();
            m_kit->Frame();
        }
        EXPECT_FALSE(manager->IsLoadingStoredMeshes());
        return project;
    }

    // The room point of a mesh-space point of a mesh, as the set draws it.
    static glm::vec3 SelectorRoomPoint(const VoxelProject& project, const SurfaceMesh& mesh, const glm::vec3& p)
    {
        const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
        return glm::vec3(set->GetMeshWorldTransform(mesh) * glm::vec4(p, 1.0f));
    }
    static glm::vec3 SelectorCentre(const VoxelProject& project, const SurfaceMesh& mesh)
    {
        const auto [low, high] = mesh.GetBoundingBox();
        return SelectorRoomPoint(project, mesh, 0.5f * (low + high));
    }
    // The right controller 0.4 in front (+z) of `target`, pointing at it along -z.
    void AimAt(const glm::vec3& target) { m_kit->Controller(true).SetPose(target + glm::vec3(0.0f, 0.0f, 0.4f)); }
    // One frame as the application runs it after the input: the projects' mesh sets and managers (which let go
    // of the hovered meshes), then the tools.
    void Step(float dt = 1.0f / 90.0f)
    {
        for (VoxelProject* project : {BaseProject::ToVoxelProject(m_kit->GetCore().GetProject()),
                                      m_kit->GetCore().GetAttachedProject()})
            if (project && project->GetMeshSetPtr())
            {
                project->GetMeshSetPtr()->Update(nullptr, glm::vec3(0.0f), dt);
                project->GetMeshManager()->Update();
            }
        m_kit->Frame(dt);
    }
    void Action(const std::string& name, const std::string& argument = "", float value = 0.0f, bool adjusting = false)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.value = value;
        action.adjusting = adjusting;
        Page().OnGUIAction(action);
    }

    std::unique_ptr<TestSupport::ConvertedStack> m_stack;
};

glm::ivec2 SelectorPixelOf(const QV::Camera& camera, const glm::vec3& point, int width, int height)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * float(width)), int((0.5f - ndc.y * 0.5f) * float(height))};
}

// How many pixels within `radius` of `at` lead with channel `channel` (0 red, 1 green, 2 blue).
int SelectorLedBy(const TestSupport::Picture& picture, glm::ivec2 at, int radius, int channel)
{
    int count = 0;
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
        {
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
                continue;
            const auto* p = picture.At(x, y);
            const int lead = p[channel];
            count += lead > 60 && lead > p[(channel + 1) % 3] + 30 && lead > p[(channel + 2) % 3] + 30;
        }
    return count;
}

// Orange laser pixels (red above green above blue, all clearly apart) within `radius` of `at`.
int SelectorLaserPixels(const TestSupport::Picture& picture, glm::ivec2 at, int radius)
{
    int count = 0;
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
            {
                const auto* p = picture.At(x, y);
                count += p[0] > 100 && p[0] > p[1] + 20 && p[1] > p[2] + 20;
            }
    return count;
}

TEST_F(MeshSelectorToolGLTest, TheLaserSelectsTheMeshItShowsAndTheHeldTriggerMovesItForGood)
{
    VoxelProject& project = OpenWithCubes("SelectorCells");
    TestSupport::ToolFrame frame(*m_kit, 160, 160);
    frame.IncludeMeshes(true);
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    ASSERT_TRUE(set);
    const std::shared_ptr<SurfaceMesh> left = set->GetMeshByName("left");
    const std::shared_ptr<SurfaceMesh> right = set->GetMeshByName("right");
    ASSERT_TRUE(left && right);
    MeshManager& manager = *project.GetMeshManager();
    Step();
    const glm::vec3 leftCentre = SelectorCentre(project, *left);
    const glm::vec3 rightCentre = SelectorCentre(project, *right);
    ASSERT_GT(std::abs(rightCentre.x - leftCentre.x), 0.05f) << "the cubes stand side by side in the room";

    // Pointing at the left cube: it is this hand's hovered mesh, and the laser stops on it.
    AimAt(leftCentre);
    m_kit->Geometry().ClearCalls();
    Step();
    EXPECT_EQ(manager.GetHandMesh(0), left);
    const glm::vec3 hand = m_kit->Controller(true).GetPosition();
    std::vector<glm::vec3> laser;
    for (const auto& call : m_kit->Geometry().GetCalls())
        if (call.name == "AddVertex" && call.colour == glm::ivec4(232, 156, 56, 255))
            laser.push_back(call.a);
    {
        // From beside the hand: the laser runs from the controller to the blue cube and ends there.
        const glm::vec3 eye = hand + glm::vec3(0.5f, 0.25f, 0.1f);
        const QV::Camera camera = frame.LookAt(eye, 0.5f * (hand + leftCentre));
        const TestSupport::Picture picture = frame.Draw(camera, "mesh_selector_laser");
        const float reach = glm::distance(hand, leftCentre);
        EXPECT_GT(SelectorLaserPixels(picture, SelectorPixelOf(camera, hand + glm::vec3(0, 0, -0.1f), 160, 160), 3), 0)
            << "the laser leaves the hand";
        EXPECT_GT(SelectorLedBy(picture, SelectorPixelOf(camera, leftCentre, 160, 160), 3, 2), 10)
            << "the blue cube stands where the laser points";
        // The laser ends on the cube's face towards the hand.
        const float face = SelectorRoomPoint(project, *left, left->GetBoundingBox().second).z;
        ASSERT_EQ(laser.size(), 2u);
        EXPECT_NEAR(laser[1].z, face, 1e-4f);
        EXPECT_LT(face, hand.z);
        EXPECT_LT(reach, 0.5f);
    }
    {
        // Along the laser, from just behind the hand: the mesh under the laser is the blue one that is hovered.
        Step();
        const QV::Camera camera = frame.LookAt(hand + glm::vec3(0.0f, 0.06f, 0.05f), leftCentre);
        const TestSupport::Picture picture = frame.Draw(camera, "mesh_selector_aim");
        EXPECT_GT(SelectorLedBy(picture, {80, 80}, 4, 2), 20);
        EXPECT_EQ(SelectorLedBy(picture, {80, 80}, 4, 1), 0);
    }

    // The trigger selects the hovered cube and labels it with its name and tags.
    Step();
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(manager.GetSelectedMesh(), left);
    LabelTextureFactory& labels = *m_kit->GetCore().GetLabelTextureFactory();
    const std::string text = "<b>left</b><n>nucleus<n>dividing";
    EXPECT_TRUE(labels.IsCached(text));
    TextEngine& engine = *TextEngine::GetInstance();
    const glm::ivec2 measured = engine.MeasureText(text, engine.GetStyleIndex("Large"));
    EXPECT_EQ(manager.GetLabelSize(), std::make_pair(measured.x + 50, measured.y + 50));
    const std::shared_ptr<QV::Texture> label = manager.GetLabelTexture();
    ASSERT_TRUE(label);
    // The label is drawn beside the controller, on its +x side, while the mesh stays selected.
    m_kit->Geometry().ClearCalls();
    Step();
    int labelPlanes = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
        labelPlanes += call.name == "SetLabelTexture" && call.texture == label;
    EXPECT_EQ(labelPlanes, 1);

    // Pressing again on the selected mesh keeps it and does not make the label again.
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(manager.GetSelectedMesh(), left);
    EXPECT_EQ(manager.GetLabelTexture(), label);

    // The dial: touching the pad changes nothing; turning the thumb sets the item's opacity.
    const float before = left->GetOpacity();
    {
        TestSupport::ScriptedController& controller = m_kit->Controller(true);
        controller.SetAxis(0, {0.9f, 0.0f});
        m_kit->Touch(true, Button::Touchpad);
        Step();
        EXPECT_EQ(left->GetOpacity(), before) << "a touch alone";
        for (int step = 1; step <= 40 && Logic().GetDial().currentItem < 6; ++step)
        {
            const float angle = 0.15f * float(step);
            controller.SetAxis(0, 0.9f * glm::vec2(std::cos(angle), std::sin(angle)));
            Step();
        }
        const int item = Logic().GetDial().currentItem;
        ASSERT_GT(item, 0);
        EXPECT_FLOAT_EQ(left->GetOpacity(), MeshSelectorToolLogic::OpacityOfDialItem(item));
        EXPECT_FLOAT_EQ(set->GetMeshOpacities()["left"], left->GetOpacity()) << "shared with the room";
        m_kit->Untouch(true, Button::Touchpad);
        controller.SetAxis(0, {0.0f, 0.0f});
    }
    left->SetOpacity(1.0f);

    // A hold of 0.19 s starts no move; one of 0.2 s starts exactly one, which the release ends.
    m_kit->Press(true, Button::Trigger);
    Step(0.095f);
    Step(0.095f);
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetNone);
    m_kit->Release(true, Button::Trigger);
    m_kit->Press(true, Button::Trigger);
    Step(0.1f);
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetNone);
    Step(0.1f);
    ASSERT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetBound);
    const glm::mat4 atGrab = left->GetTransform();
    Step(0.1f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(left->GetTransform()[c][r], atGrab[c][r], 1e-5f) << "no motion, no change " << c << r;

    // The hand moves 0.12 in a straight line: two ticks. Then it turns a quarter about y: the cube turns with
    // it about the hand, rigidly.
    TestSupport::ScriptedController& controller = m_kit->Controller(true);
    controller.ClearPulses();
    const glm::vec3 start = controller.GetPosition();
    for (int step = 1; step <= 12; ++step)
    {
        controller.SetPose(start + glm::vec3(0.01f * float(step), 0.0f, 0.0f));
        Step();
    }
    int ticks = 0;
    for (const auto& pulse : controller.GetPulses())
        ticks += pulse.strength == MeshMover::k_pulseStrength;
    EXPECT_EQ(ticks, 2);
    const glm::vec3 shifted = start + glm::vec3(0.12f, 0.0f, 0.0f);
    EXPECT_LT(glm::distance(SelectorCentre(project, *left), leftCentre + glm::vec3(0.12f, 0.0f, 0.0f)), 1e-4f);
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    controller.SetPose(shifted, turn);
    Step();
    const glm::vec3 expected = shifted + glm::vec3(turn * glm::vec4(leftCentre + glm::vec3(0.12f, 0, 0) - shifted, 0.0f));
    EXPECT_LT(glm::distance(SelectorCentre(project, *left), expected), 1e-4f) << "turned about the hand";
    const auto [low, high] = left->GetBoundingBox();
    EXPECT_NEAR(glm::distance(SelectorRoomPoint(project, *left, low), SelectorRoomPoint(project, *left, high)),
                glm::distance(SelectorRoomPoint(project, *right, right->GetBoundingBox().first),
                              SelectorRoomPoint(project, *right, right->GetBoundingBox().second)),
                1e-4f)
        << "the same size as its twin";
    EXPECT_EQ(right->GetTransform(), glm::mat4(1.0f)) << "the other cube stays";
    const glm::mat4 moved = left->GetTransform();
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetNone);
    Step();
    EXPECT_EQ(left->GetTransform(), moved) << "a released mesh stays where it was left";

    // Reopened, the cube is where the hand left it.
    VoxelProject& again = ReopenWithMeshes();
    const std::shared_ptr<SurfaceMesh> reopened = again.GetMeshSetPtr()->GetMeshByName("left");
    ASSERT_TRUE(reopened);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(reopened->GetTransform()[c][r], moved[c][r], 1e-6f) << c << r;
}

TEST_F(MeshSelectorToolGLTest, PointingAtNothingClearsTheSelectionAndTheRadialActionsActOnTheSelection)
{
    VoxelProject& project = OpenWithCubes("SelectorActions");
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> left = set->GetMeshByName("left");
    const std::shared_ptr<SurfaceMesh> right = set->GetMeshByName("right");
    ASSERT_TRUE(left && right);
    MeshManager& manager = *project.GetMeshManager();
    Step();

    auto select = [&](const std::shared_ptr<SurfaceMesh>& mesh)
    {
        AimAt(SelectorCentre(project, *mesh));
        Step();
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    };
    select(right);
    ASSERT_EQ(manager.GetSelectedMesh(), right);

    // Into empty space: a 100-long laser, nothing hovered; the trigger clears the selection and is consumed.
    AimAt(SelectorCentre(project, *right) + glm::vec3(0.0f, 5.0f, 0.0f));
    m_kit->Geometry().ClearCalls();
    Step();
    EXPECT_EQ(manager.GetHandMesh(0), nullptr);
    std::vector<glm::vec3> laser;
    for (const auto& call : m_kit->Geometry().GetCalls())
        if (call.name == "AddVertex" && call.colour == glm::ivec4(232, 156, 56, 255))
            laser.push_back(call.a);
    ASSERT_EQ(laser.size(), 2u);
    EXPECT_NEAR(glm::distance(laser[0], laser[1]), 100.0f - 0.05f, 1e-3f);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(manager.GetSelectedMesh(), nullptr);

    // Hide Selection: the selected mesh disappears (opacity 0, shared) and is no longer selected.
    select(left);
    ASSERT_EQ(manager.GetSelectedMesh(), left);
    Logic().HideSelection();
    EXPECT_EQ(left->GetOpacity(), 0.0f);
    EXPECT_EQ(set->GetMeshOpacities()["left"], 0.0f);
    EXPECT_EQ(manager.GetSelectedMesh(), nullptr);
    // A hidden mesh is not picked any more.
    AimAt(SelectorCentre(project, *left));
    Step();
    EXPECT_EQ(manager.GetHandMesh(0), nullptr);

    // Reset Opacities: every mesh takes its opacity from the tags again; the lowest tag wins by default.
    manager.SetTagOpacity("nucleus", 0.6f, false);
    manager.SetTagOpacity("dividing", 0.3f, false);
    Logic().ResetOpacities();
    EXPECT_FLOAT_EQ(left->GetOpacity(), 0.3f);
    EXPECT_FLOAT_EQ(right->GetOpacity(), 1.0f);

    // Clear Selection.
    select(right);
    ASSERT_EQ(manager.GetSelectedMesh(), right);
    Logic().ClearSelection();
    EXPECT_EQ(manager.GetSelectedMesh(), nullptr);

    // Without a project nothing is consumed and nothing pulses.
    m_kit->CloseProject();
    m_kit->Controller(true).ClearPulses();
    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(m_kit->Controller(true).GetPulses().empty());
    m_kit->Release(true, Button::Trigger);
    Step();
}

TEST_F(MeshSelectorToolGLTest, CreateMaskFillsTheMeshsRegionOfTheVolume)
{
    VoxelProject& project = OpenWithCubes("SelectorMask");
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> left = set->GetMeshByName("left");
    ASSERT_TRUE(left);
    project.GetMeshManager()->SetSelectedMesh(left);
    ROIManager& roi = *project.GetROIManager();
    Logic().CreateMask();
    ASSERT_TRUE(roi.GetHasRunningTasks()) << "the mask task runs";
    // The controller shows that mask work is running.
    Step();
    EXPECT_TRUE(m_kit->GetActiveTool(true)->GetScene()->IsIndicatorVisible());
    // The task hands its result over in the manager's update once it is done.
    while (roi.GetHasRunningTasks())
    {
        roi.Update(project.GetGrFront(), &project);
        sched_yield();
    }
    ASSERT_FALSE(roi.GetHasRunningTasks());
    Step();
    EXPECT_FALSE(m_kit->GetActiveTool(true)->GetScene()->IsIndicatorVisible());
    // The region is the mesh's stored box carried into the project, inside the volume.
    const auto box = set->GetMeshBoxes().at("left");
    const glm::mat4 m = set->GetTransform() * set->GetProjectMatrix();
    const glm::vec3 low(m * glm::vec4(box.first, 1.0f));
    const glm::vec3 high(m * glm::vec4(box.second, 1.0f));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(roi.GetMin()[i], std::min(low[i], high[i]), 1e-3f) << i;
        EXPECT_NEAR(roi.GetMax()[i], std::max(low[i], high[i]), 1e-3f) << i;
    }
    EXPECT_TRUE(roi.GetLocked());
    // A second request while nothing is selected does nothing.
    project.GetMeshManager()->SetSelectedMesh(nullptr);
    Logic().CreateMask();
    EXPECT_FALSE(roi.GetHasRunningTasks());
}

// A grab pauses a playing narration; with a headset a trigger found up ends the move without its release event.
TEST_F(MeshSelectorToolGLTest, AGrabPausesANarrationAndATriggerFoundUpEndsItWithAHeadset)
{
    VoxelProject& project = OpenWithCubes("SelectorNarration");
    if (!m_kit->GetCore().GetNarrationPlayer())
        CoreTestAccess::InstallNarrationPlayer(m_kit->GetCore());
    NarrationPlayer& narration = *m_kit->GetCore().GetNarrationPlayer();
    const std::shared_ptr<SurfaceMesh> left = project.GetMeshSetPtr()->GetMeshByName("left");
    ASSERT_TRUE(left);
    Step();
    AimAt(SelectorCentre(project, *left));
    Step();
    auto grab = [&]
    {
        m_kit->Press(true, Button::Trigger);
        Step(0.1f);
        Step(0.1f);
    };

    // Without a narration a grab leaves the player as it is.
    grab();
    ASSERT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetBound);
    EXPECT_EQ(narration.GetState(), NarrationPlayer::Idle);
    // A headset: the trigger is found up in the next frame, and the move ends there.
    m_kit->Controller(true).SetPressed(Button::Trigger, false);
    m_kit->Controller(true).SetPose(m_kit->Controller(true).GetPosition() + glm::vec3(0.0f, 0.05f, 0.0f));
    Step();
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetNone);
    m_kit->Release(true, Button::Trigger);
    m_kit->Controller(true).SetPose(m_kit->Controller(true).GetPosition() + glm::vec3(0.0f, 0.05f, 0.0f));
    Step();
    const glm::mat4 ended = left->GetTransform();
    m_kit->Controller(true).SetPose(m_kit->Controller(true).GetPosition() + glm::vec3(0.0f, 0.05f, 0.0f));
    Step();
    EXPECT_EQ(left->GetTransform(), ended) << "no move after the end";

    // A narration that plays when the hold completes pauses at the grab. (A playing narration drives the meshes
    // and the selection from its recording: it starts here after the projects' update of the frame.)
    ASSERT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetNone);
    AimAt(SelectorCentre(project, *left));
    Step();
    m_kit->Press(true, Button::Trigger);
    Step(0.1f);
    narration.SetStateForTest(NarrationPlayer::Playing);
    m_kit->Frame(0.1f);
    ASSERT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetBound);
    EXPECT_EQ(narration.GetState(), NarrationPlayer::Paused);
    narration.SetStateForTest(NarrationPlayer::Idle);

    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetNone);
}

// While a key-frame capture or its preview runs the laser is not drawn but picking goes on; during a learning
// module the label is not drawn but selecting works.
TEST_F(MeshSelectorToolGLTest, ACaptureHidesTheLaserAndALessonHidesTheLabel)
{
    VoxelProject& project = OpenWithCubes("SelectorCapture");
    const std::shared_ptr<SurfaceMesh> left = project.GetMeshSetPtr()->GetMeshByName("left");
    ASSERT_TRUE(left);
    MeshManager& manager = *project.GetMeshManager();
    KeyFrameManager& keyFrames = *m_kit->GetCore().GetKeyFrameManager();
    Step();
    AimAt(SelectorCentre(project, *left));
    auto laserVertices = [&]
    {
        int count = 0;
        for (const auto& call : m_kit->Geometry().GetCalls())
            count += call.name == "AddVertex" && call.colour == glm::ivec4(232, 156, 56, 255);
        return count;
    };
    for (const bool preview : {false, true})
    {
        (preview ? keyFrames.SetIsCapturingPreview(true) : keyFrames.SetIsCapturing(true));
        m_kit->Geometry().ClearCalls();
        Step();
        EXPECT_EQ(laserVertices(), 0) << preview;
        EXPECT_EQ(manager.GetHandMesh(0), left) << preview;
        keyFrames.SetIsCapturing(false);
        keyFrames.SetIsCapturingPreview(false);
    }
    m_kit->Geometry().ClearCalls();
    Step();
    EXPECT_EQ(laserVertices(), 2);

    LearningModuleState* lesson = m_kit->GetCore().GetLearningModuleState();
    ASSERT_TRUE(lesson);
    lesson->SetIsRunningForTest(true);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(manager.GetSelectedMesh(), left);
    auto labelPlanes = [&]
    {
        int count = 0;
        for (const auto& call : m_kit->Geometry().GetCalls())
            count += call.name == "SetLabelTexture" && call.texture == manager.GetLabelTexture();
        return count;
    };
    m_kit->Geometry().ClearCalls();
    Step();
    EXPECT_EQ(labelPlanes(), 0);
    lesson->SetIsRunningForTest(false);
    m_kit->Geometry().ClearCalls();
    Step();
    EXPECT_EQ(labelPlanes(), 1);
}

// A selection cleared while the mesh is held ends the move at the release: the next mesh selected does not jump.
TEST_F(MeshSelectorToolGLTest, AMeshSelectedAfterAMoveWhoseSelectionWentStaysWhereItIs)
{
    VoxelProject& project = OpenWithCubes("SelectorStaleGrab");
    const std::shared_ptr<SurfaceMesh> left = project.GetMeshSetPtr()->GetMeshByName("left");
    const std::shared_ptr<SurfaceMesh> right = project.GetMeshSetPtr()->GetMeshByName("right");
    ASSERT_TRUE(left && right);
    Step();
    AimAt(SelectorCentre(project, *left));
    Step();
    m_kit->Press(true, Button::Trigger);
    Step(0.1f);
    Step(0.1f);
    ASSERT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetBound);
    Logic().ClearSelection();
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetNone);
    const glm::vec3 rightCentre = SelectorCentre(project, *right);
    AimAt(rightCentre);
    Step();
    m_kit->Press(true, Button::Trigger);
    ASSERT_EQ(project.GetMeshManager()->GetSelectedMesh(), right);
    Step();
    m_kit->Release(true, Button::Trigger);
    Step();
    EXPECT_EQ(right->GetTransform(), glm::mat4(1.0f));
    EXPECT_LT(glm::distance(SelectorCentre(project, *right), rightCentre), 1e-6f);
}

// A release while key frames are active writes the moved mesh into the key frame under the time cursor; with key
// frames off, or with the cursor between key frames, no key frame changes.
TEST_F(MeshSelectorToolGLTest, AReleaseRecapturesTheKeyFrameUnderTheTimeCursor)
{
    VoxelProject& project = OpenWithCubes("SelectorKeyFrames");
    const std::shared_ptr<SurfaceMesh> left = project.GetMeshSetPtr()->GetMeshByName("left");
    ASSERT_TRUE(left);
    KeyFrameManager& keyFrames = *m_kit->GetCore().GetKeyFrameManager();
    WorldStateTrack& track = *keyFrames.GetWorldStateTrack();
    track.AddKeyFrame(0, 1000, false);
    track.AddKeyFrame(5000, 0, false);
    auto storedLeft = [&](int32_t time)
    {
        StateSync::MeshTransformMap transforms;
        track.GetValueAt(time).GetSlots().GetSlot(StateSync::Slot::IndependentMeshTransforms, transforms);
        const auto found = transforms.find("left");
        return found != transforms.end() ? found->second : glm::mat4(1.0f);
    };
    Step();
    auto moveLeft = [&](const glm::vec3& by)
    {
        AimAt(SelectorCentre(project, *left));
        Step();
        m_kit->Press(true, Button::Trigger);
        Step(0.1f);
        Step(0.1f);
        ASSERT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetBound);
        m_kit->Controller(true).SetPose(m_kit->Controller(true).GetPosition() + by);
        Step();
        m_kit->Release(true, Button::Trigger);
    };

    // Key frames off: the stored key frames keep the mesh where it was.
    keyFrames.SetAreKeyFramesActive(false);
    moveLeft({0.02f, 0.0f, 0.0f});
    EXPECT_EQ(storedLeft(0), glm::mat4(1.0f));
    // On, with the cursor in the first key frame's hold: that key frame takes the moved mesh, the other not.
    keyFrames.SetAreKeyFramesActive(true);
    keyFrames.SetTime(500, false);
    moveLeft({0.0f, 0.02f, 0.0f});
    const glm::mat4 moved = left->GetTransform();
    ASSERT_NE(moved, glm::mat4(1.0f));
    EXPECT_EQ(storedLeft(0), moved);
    EXPECT_EQ(storedLeft(5000), glm::mat4(1.0f));
    // Between key frames: nothing changes.
    keyFrames.SetTime(3000, false);
    moveLeft({0.0f, 0.0f, 0.02f});
    EXPECT_EQ(storedLeft(0), moved);
    EXPECT_EQ(storedLeft(5000), glm::mat4(1.0f));
}

// A project bound beside the current one: the laser picks its meshes too (as that project's hovered mesh), the
// trigger selects in both, and with a selection in both projects only the bound project's mesh moves.
TEST_F(MeshSelectorToolGLTest, WithBothProjectsSelectedOnlyTheBoundProjectsMeshMoves)
{
    // The second project, with a cube "middle" between the first project's two, stored before it is attached.
    TestSupport::ConvertedStack besideStack("SelectorBeside", {16, 16, 4});
    ASSERT_TRUE(besideStack.Converted()) << besideStack.Error();
    {
        VoxelProject& beside = m_kit->OpenProject(besideStack.ProjectFile());
        ProjectIO::Project file = beside.GetProjectFile();
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh("middle", {8, 8, 2}, 1.5f)
                        ->Save(db, file.GetPathToMeshes(), glm::vec3(220, 40, 40), glm::mat4(1.0f)));
    }
    m_kit->CloseProject();
    VoxelProject& project = OpenWithCubes("SelectorBound");
    Core& core = m_kit->GetCore();
    auto* beside = new VoxelProject(&core, true);
    beside->Init();
    beside->SetIsCurrent(false);
    beside->SetIsBound(true);
    beside->ResetFrameHz();
    beside->OpenProjectFile(besideStack.ProjectFile().c_str(), true, true);
    core.SetAttachedProject(beside);
    ASSERT_EQ(core.GetAttachedProject(), beside);
    MeshManager& besideManager = *beside->GetMeshManager();
    for (int frame = 0; frame < 200 && besideManager.IsLoadingStoredMeshes(); ++frame)
    {
        besideManager.WaitForLoadingJobs();
        besideManager.Update();
    }
    const std::shared_ptr<SurfaceMesh> middle = beside->GetMeshSetPtr()->GetMeshByName("middle");
    const std::shared_ptr<SurfaceMesh> left = project.GetMeshSetPtr()->GetMeshByName("left");
    ASSERT_TRUE(middle && left);
    MeshManager& manager = *project.GetMeshManager();
    Step();

    // The laser on the attached project's cube: its hovered mesh there, none in the bound project.
    AimAt(SelectorCentre(*beside, *middle));
    Step();
    EXPECT_EQ(besideManager.GetHandMesh(0), middle);
    EXPECT_EQ(manager.GetHandMesh(0), nullptr);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(besideManager.GetSelectedMesh(), middle);
    // Only the attached project has a selection: the grab takes its mesh.
    m_kit->Press(true, Button::Trigger);
    Step(0.1f);
    Step(0.1f);
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetAttached);
    const glm::vec3 middleCentre = SelectorCentre(*beside, *middle);
    m_kit->Controller(true).SetPose(m_kit->Controller(true).GetPosition() + glm::vec3(0.0f, 0.03f, 0.0f));
    Step();
    EXPECT_LT(glm::distance(SelectorCentre(*beside, *middle), middleCentre + glm::vec3(0.0f, 0.03f, 0.0f)), 1e-4f);
    m_kit->Release(true, Button::Trigger);

    // Both projects with a selection: the bound project's mesh moves, the attached one's stays.
    manager.SetSelectedMesh(left);
    const glm::mat4 middleBefore = middle->GetTransform();
    const glm::vec3 leftCentre = SelectorCentre(project, *left);
    AimAt(leftCentre);
    Step();
    m_kit->Press(true, Button::Trigger);
    Step(0.1f);
    Step(0.1f);
    EXPECT_EQ(Mover().GetGrabTarget(), MeshMover::k_targetBound);
    m_kit->Controller(true).SetPose(m_kit->Controller(true).GetPosition() + glm::vec3(0.04f, 0.0f, 0.0f));
    Step();
    m_kit->Release(true, Button::Trigger);
    EXPECT_LT(glm::distance(SelectorCentre(project, *left), leftCentre + glm::vec3(0.04f, 0.0f, 0.0f)), 1e-4f);
    EXPECT_EQ(middle->GetTransform(), middleBefore);

    // Hide Selection hides and deselects in both projects.
    besideManager.SetSelectedMesh(middle);
    Logic().HideSelection();
    EXPECT_EQ(left->GetOpacity(), 0.0f);
    EXPECT_EQ(middle->GetOpacity(), 0.0f);
    EXPECT_EQ(manager.GetSelectedMesh(), nullptr);
    EXPECT_EQ(besideManager.GetSelectedMesh(), nullptr);
    core.SetAttachedProject(nullptr);
}

// Another user holding the selector: the label of the selected mesh is drawn beside that user's hand, from the
// label cache, and the selection stays as it was.
TEST_F(MeshSelectorToolGLTest, AnotherUsersHandShowsTheSelectedMeshsLabel)
{
    VoxelProject& project = OpenWithCubes("SelectorPeer");
    const std::shared_ptr<SurfaceMesh> right = project.GetMeshSetPtr()->GetMeshByName("right");
    ASSERT_TRUE(right);
    MeshManager& manager = *project.GetMeshManager();
    manager.SetSelectedMesh(right);
    m_kit->Controller(true).SetPose(glm::vec3(0.3f, 1.0f, 0.2f));
    m_kit->Geometry().ClearCalls();
    Logic().DrawForPeer(*m_kit->GetCore().GetWorldState(), 1);
    EXPECT_EQ(manager.GetSelectedMesh(), right);
    EXPECT_TRUE(m_kit->GetCore().GetLabelTextureFactory()->IsCached("<b>right</b>"));
    std::vector<glm::ivec4> planes;
    for (const auto& call : m_kit->Geometry().GetCalls())
        if (call.name == "SetLabelTexture")
            planes.push_back(call.size);
    ASSERT_EQ(planes.size(), 2u) << "the background, then the text";
    const auto [w, h] = manager.GetLabelSize();
    EXPECT_EQ(planes[0], glm::ivec4(w + 10, h + 10, w / 2, h / 2));
    EXPECT_EQ(planes[1], glm::ivec4(w, h, w / 2, h / 2));
    // The label lies on the hand's +x side, 5 cm towards its back.
    for (const auto& call : m_kit->Geometry().GetCalls())
        if (call.name == "AddVertex" && call.value == 0.0003f)
        {
            EXPECT_GT(call.a.x, 0.3f + 0.07f);
            EXPECT_NEAR(call.a.y, 1.0f, 0.0011f);
        }
    const size_t cached = m_kit->GetCore().GetLabelTextureFactory()->GetCachedCount();
    Logic().DrawForPeer(*m_kit->GetCore().GetWorldState(), 1);
    EXPECT_EQ(m_kit->GetCore().GetLabelTextureFactory()->GetCachedCount(), cached) << "the label comes from the cache";
}

TEST(MeshSelectorOpacity, DialItemsGiveTheirOpacity)
{
    const std::map<int, float> table = {{0, 0.0f},   {1, 0.1f},  {2, 0.15f}, {9, 0.5f},
                                        {17, 0.9f},  {18, 1.0f}, {19, 1.0f}};
    for (const auto& [item, opacity] : table)
        EXPECT_NEAR(MeshSelectorToolLogic::OpacityOfDialItem(item), opacity, 1e-6f) << item;
    EXPECT_EQ(MeshSelectorToolLogic::OpacityOfDialItem(18), 1.0f);
    EXPECT_EQ(MeshSelectorToolLogic::OpacityOfDialItem(0), 0.0f);
}

TEST(MeshSelectorLabel, NamesAndTagsAreShownAsWritten)
{
    EXPECT_EQ(MeshSelectorToolLogic::SelectionLabelText("cell", {}), "<b>cell</b>");
    EXPECT_EQ(MeshSelectorToolLogic::SelectionLabelText("cell", {"a", "b"}), "<b>cell</b><n>a<n>b");
    // Markup in a name or tag from a file or another user stays text.
    const std::string text = MeshSelectorToolLogic::SelectionLabelText("<c#ff0000ff>x", {"a<n>b"});
    EXPECT_EQ(text.find("<c#"), std::string::npos);
    EXPECT_EQ(text.find("<n>b"), std::string::npos);
    EXPECT_NE(text.find("c#ff0000ff>x"), std::string::npos);
}

TEST_F(MeshSelectorToolGLTest, ThePageListsTagOpacitiesAndStoresADraggedValueWhenTheDragEnds)
{
    CoreTestAccess::InstallMenus(m_kit->GetCore());
    CoreTestAccess::InstallVirtualDisplay(m_kit->GetCore());
    VirtualDisplay& display = *m_kit->GetCore().GetVirtualDisplay();
    std::vector<bool> shown;
    for (int view = 0; view < 14; ++view)
    {
        display.SetViewVisible(view, view % 3 != 0);
        shown.push_back(display.IsViewVisible(view));
    }
    VoxelProject& project = OpenWithCubes("SelectorPage");
    const std::unique_ptr<QV::GUIElement> root = Page().BuildMenu();
    ASSERT_TRUE(root);
    auto* scroll = dynamic_cast<QV::GUIScrollWindow*>(root->GetElement("mesh_tags_scrollwindow"));
    ASSERT_TRUE(scroll);
    struct Row
    {
        std::string number;
        float top = 0.0f;
    };
    std::map<std::string, Row> rows;
    for (QV::GUIElement* row : scroll->GetChildren())
    {
        ASSERT_EQ(row->GetName(), "item_root");
        const auto* name = dynamic_cast<QV::GUILabel*>(row->GetElement("tag_name"));
        const auto* number = dynamic_cast<QV::GUILabel*>(row->GetElement("tag_number"));
        ASSERT_TRUE(name && number);
        float top = -1.0f;
        for (const auto& constraint : row->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top)
                top = constraint.value;
        rows[name->GetText()] = {number->GetText(), top};
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows["<b>All Surfaces</b>"].number, "");
    EXPECT_EQ(rows["dividing"].number, "(1/3)");
    EXPECT_EQ(rows["dividing"].top, 165.0f);
    EXPECT_EQ(rows["nucleus"].number, "(2/3)");
    EXPECT_EQ(rows["nucleus"].top, 330.0f);
    EXPECT_EQ(scroll->GetInternalLength(), 495.0f);

    // Dragging the slider of "nucleus" to 40: live at once, stored only at the end; only its row shows meanwhile
    // and the in-VR views are hidden once and given back once.
    MeshManager& manager = *project.GetMeshManager();
    const std::shared_ptr<SurfaceMesh> left = project.GetMeshSetPtr()->GetMeshByName("left");
    ProjectIO::DBAccessor db = project.GetProjectFile().GetDBAccessor();
    manager.SetMenusDirty(false, false);
    Action("mesh_tag_opacity", "nucleus", 70.0f, true);
    Action("mesh_tag_opacity", "nucleus", 40.0f, true);
    EXPECT_FLOAT_EQ(manager.GetTagOpacities()["nucleus"], 0.4f);
    EXPECT_FLOAT_EQ(left->GetOpacity(), 0.4f);
    EXPECT_FLOAT_EQ(db.GetValueInExperiment("tagOpacities::nucleus", 1.0f), 1.0f) << "not stored while dragged";
    const auto* value = dynamic_cast<QV::GUILabel*>(root->GetElement("opacity_value_nucleus"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->GetText(), "40%");
    for (QV::GUIElement* row : scroll->GetChildren())
        EXPECT_EQ(row->IsVisible(), dynamic_cast<QV::GUILabel*>(row->GetElement("tag_name"))->GetText() == "nucleus");
    for (int view = 0; view < 14; ++view)
        EXPECT_EQ(display.IsViewVisible(view), view == 4) << view;
    Action("mesh_tag_opacity", "nucleus", 40.0f, false);
    EXPECT_FLOAT_EQ(db.GetValueInExperiment("tagOpacities::nucleus", 1.0f), 0.4f) << "stored at the end";
    for (int view = 0; view < 14; ++view)
        EXPECT_EQ(display.IsViewVisible(view), shown[size_t(view)]) << view;
    for (QV::GUIElement* row : scroll->GetChildren())
        EXPECT_TRUE(row->IsVisible());
    EXPECT_EQ(manager.GetMenusDirty(), std::make_pair(false, true)) << "the other hand's page refreshes";

    // The highest tag wins: saved, and every mesh's opacity follows.
    Action("opacity_precedence", "1");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
    EXPECT_FLOAT_EQ(left->GetOpacity(), 1.0f) << "dividing's 1 wins over nucleus's 0.4";
    Action("opacity_precedence", "one");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity")) << "a bad argument changes nothing";
    Action("opacity_precedence", "0");

    // "opacities" with "0": the global and every tag opacity 0, every tag stored.
    Action("opacities", "0");
    EXPECT_EQ(manager.GetGlobalOpacity(), 0.0f);
    EXPECT_FLOAT_EQ(db.GetValueInExperiment("tagOpacities::dividing", 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(db.GetValueInExperiment("tagOpacities::nucleus", 1.0f), 0.0f);
    EXPECT_EQ(value->GetText(), "0%");
    Action("opacities", "all");
    EXPECT_EQ(manager.GetGlobalOpacity(), 1.0f);

    // Closing the project empties the list once.
    m_kit->CloseProject();
    Step();
    EXPECT_TRUE(scroll->GetChildren().empty());
    EXPECT_EQ(scroll->GetInternalLength(), 0.0f);
}

} // namespace

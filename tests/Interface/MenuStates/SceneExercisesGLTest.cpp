// The exercises done in the scene over the application's own services and a real converted project: the scene
// snapshot an exercise takes and puts back (the frame and frame rate of a paused time series, nothing of time for
// a single frame, each mesh's transform and opacity once the meshes are there), and a label exercise's places
// drawn in the room. The picture is written to <build>/tool-frames/label_places.png.

#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/CoreExerciseServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LabelDraggingExercise.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ConvertedStack.h"
#include "Support/ConvertedTimeSeries.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"

namespace
{
using ExerciseRecords::WorldStatePlus;
namespace Global = StateSync::Global;

class SceneExercisesGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("SceneExercisesGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        UseHandTools({});
        StartKit();
        m_kit->AssignControllers();
        m_services = std::make_unique<CoreExerciseServices>(&m_kit->GetCore(), nullptr);
    }
    void TearDown() override
    {
        m_services.reset();
        ToolKitGLTest::TearDown();
    }
    static void Place(VoxelProject& project)
    {
        ITransformation* placement = project.GetTransformation();
        placement->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.01f)));
        placement->SetCorrectionScale(glm::vec3(1.0f));
    }

    std::unique_ptr<CoreExerciseServices> m_services;
};

// Captured on frame 7 of a paused series at rate index 2, the snapshot holds them, and putting it back after the
// learner moved to frame 2 at rate 0 brings both back.
TEST_F(SceneExercisesGLTest, ASnapshotBringsBackTheFrameAndTheRate)
{
    TestSupport::ConvertedTimeSeries series("Beats", {8, 8, 2}, 10);
    ASSERT_TRUE(series.Converted()) << series.Error();
    VoxelProject& project = m_kit->OpenProject(series.ProjectFile());
    project.LoadFirstFrame();
    project.SetPlayState(false, false);
    project.SetFrameHzIndex(2, false);
    project.LoadFrame(7, false);
    WorldStatePlus entry;
    m_services->CaptureWorldState(entry);
    EXPECT_EQ(entry.state.Get(Global::TimepointID), 7u);
    EXPECT_EQ(entry.state.Get(Global::FrameHz), 2);
    EXPECT_FALSE(entry.state.Get(Global::IsMoviePlaying));
    EXPECT_EQ(entry.fileOffset, 0u);

    project.LoadFrame(2, false);
    project.SetFrameHzIndex(0, false);
    m_services->ApplyWorldState(entry);
    EXPECT_EQ(project.GetCurrentFrameId(), 7);
    EXPECT_EQ(project.GetFrameHzIndex(), 2);
    EXPECT_FALSE(project.IsPlaying());
}

// A project of one frame leaves the time states of the snapshot as a fresh world state has them, whatever the
// shared state held before the capture.
TEST_F(SceneExercisesGLTest, ASingleFrameSnapshotHoldsNoTimeStates)
{
    TestSupport::ConvertedStack stack("Still", {8, 8, 2});
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    project.LoadFirstFrame();
    StateSync::WorldState& shared = *m_kit->GetCore().GetWorldState();
    shared.Set(Global::TimepointID, uint32_t(5));
    shared.Set(Global::FrameHz, uint8_t(3));
    shared.Set(Global::IsMoviePlaying, true);
    WorldStatePlus entry;
    m_services->CaptureWorldState(entry);
    const StateSync::WorldState fresh;
    EXPECT_EQ(entry.state.Get(Global::TimepointID), fresh.Get(Global::TimepointID));
    EXPECT_EQ(entry.state.Get(Global::FrameHz), fresh.Get(Global::FrameHz));
    EXPECT_EQ(entry.state.Get(Global::IsMoviePlaying), fresh.Get(Global::IsMoviePlaying));
}

// The meshes take the snapshot's transforms (the identity for one it does not name) only once none waits to be
// loaded; an empty opacity list leaves their opacities, a full one sets them (0 for a mesh it does not name).
TEST_F(SceneExercisesGLTest, MeshesFollowTheSnapshotOnceLoaded)
{
    TestSupport::ConvertedStack stack("Organs", {8, 8, 2});
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    project.LoadFirstFrame();
    auto named = std::make_shared<SurfaceMesh>("Heart");
    auto unnamed = std::make_shared<SurfaceMesh>("Lung");
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1));
    for (const auto& mesh : {named, unnamed})
        mesh->SetTransform(turned);
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    ASSERT_NE(set, nullptr);
    set->SetMeshesForTest({named, unnamed}, glm::vec3(-1), glm::vec3(1));

    WorldStatePlus entry;
    entry.state.GetSlots().Set<StateSync::Slot::IndependentMeshTransforms>(StateSync::MeshTransformMap{{"Heart", moved}});
    m_services->ApplyWorldState(entry);
    set->AddPendingMeshName("Kidney");
    EXPECT_FALSE(m_services->ApplyWorldStateMeshes()) << "a mesh is still loading";
    EXPECT_EQ(named->GetTransform(), turned);
    set->FinishPendingMesh("Kidney", false);
    // The opacities the mesh manager gave them as the meshes arrived, changed: the mesh step alone is watched.
    for (const auto& mesh : {named, unnamed})
        mesh->SetOpacity(0.7f);
    ASSERT_TRUE(m_services->ApplyWorldStateMeshes());
    EXPECT_EQ(named->GetTransform(), moved);
    EXPECT_EQ(unnamed->GetTransform(), glm::mat4(1.0f));
    EXPECT_FLOAT_EQ(named->GetOpacity(), 0.7f);
    EXPECT_FLOAT_EQ(unnamed->GetOpacity(), 0.7f);

    entry.state.GetSlots().Set<StateSync::Slot::MeshOpacities>(StateSync::OpacityMap{{"Heart", 0.25f}});
    m_services->ApplyWorldState(entry);
    ASSERT_TRUE(m_services->ApplyWorldStateMeshes());
    EXPECT_FLOAT_EQ(named->GetOpacity(), 0.25f);
    EXPECT_FLOAT_EQ(unnamed->GetOpacity(), 0.0f);
}

// A label exercise on the current project draws a marker at each place and the leader line to a place's
// anchor, in the room where the project stands.
TEST_F(SceneExercisesGLTest, LabelPlacesAreDrawnWhereTheProjectStands)
{
    TestSupport::ConvertedStack stack("Torso", {16, 16, 4});
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    project.LoadFirstFrame();
    Place(project);
    TestSupport::ToolFrame frame(*m_kit, 256, 256);
    // The controllers out of the picture.
    m_kit->Controller(true).SetPose(glm::vec3(50.0f, 0.0f, 0.0f));
    m_kit->Controller(false).SetPose(glm::vec3(-50.0f, 0.0f, 0.0f));
    m_kit->Frame();

    ExerciseRecords::LabelDragging labels;
    labels.projectName = project.GetProjectName();
    labels.prompt = "Place the organs";
    labels.labelTexts = {"Heart", "Lung"};
    labels.labelPositions = {{0, 0, 0}, {4, 0, 0}};
    labels.secondLabelPositions = {{0, 0, 0}, {4, 4, 0}};
    labels.labelPositionSizes = {1.0f, 1.0f};
    labels.version = 2;
    Exercises::LabelDraggingExercise exercise(std::make_shared<ExerciseRecord>(ExerciseRecord{labels}));
    exercise.Init(m_services.get());
    exercise.Start();
    m_kit->GetCore().GetGeometryRenderer()->Clear(false);
    exercise.Update(0.01f);

    const glm::vec3 heart = m_services->ProjectToWorld({0, 0, 0});
    const glm::vec3 lung = m_services->ProjectToWorld({4, 0, 0});
    const glm::vec3 anchor = m_services->ProjectToWorld({4, 4, 0});
    const float radius = std::min(m_services->GetProjectRelativeScale(), 1.0f) * 0.01f;
    ASSERT_GT(radius, 0.0f);
    const glm::vec3 middle = 0.5f * (heart + anchor);
    const float span = glm::distance(heart, anchor) + 4.0f * radius;
    const TestSupport::Picture picture =
        frame.Draw(frame.LookAt(middle + glm::vec3(0, 0, 1.4f * span), middle), "label_places");

    // Where a world point lands in the picture (top row first).
    const QV::Camera camera = frame.LookAt(middle + glm::vec3(0, 0, 1.4f * span), middle);
    const auto pixel = [&](const glm::vec3& point) {
        const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * 256.0f), int((0.5f - ndc.y * 0.5f) * 256.0f));
    };
    // The lung's leader line starts at its place: its marker is looked at just below the line.
    for (const glm::vec3& place : {heart, lung - glm::vec3(0.0f, 0.6f * radius, 0.0f)})
    {
        const glm::ivec2 at = pixel(place);
        ASSERT_TRUE(at.x >= 0 && at.x < 256 && at.y >= 0 && at.y < 256);
        const unsigned char* rgba = picture.At(at.x, at.y);
        EXPECT_GT(int(rgba[1]), int(rgba[0]) + 10) << "a green marker at " << at.x << "," << at.y;
        EXPECT_GT(int(rgba[1]), int(rgba[2]) + 10);
    }
    const unsigned char* corner = picture.At(2, 2);
    EXPECT_LT(int(corner[0]) + corner[1] + corner[2], 10) << "nothing away from the places";
    exercise.Stop();
}

} // namespace

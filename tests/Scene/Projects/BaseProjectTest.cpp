/*
 * Exercises the part of a project that comes from BaseProject through a VoxelProject, mostly
 * without a Core. Such a project still holds its placement, bounding box and frustum state, but
 * has no managers or renderers, so those accessors give null. The tests that do need renderers
 * build a SceneCore first and read back the calls the renderers recorded. A small subclass opens
 * the back renderer and the alpha step, which the project does not offer publicly. What a frame
 * update does with a Core present is not exercised here.
 */
#include "Scene/Projects/BaseProject.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "SceneTestSupport.h"

namespace
{
// The configuration the Core writes goes to a private home.
[[maybe_unused]] const bool s_privateHome = (AppTest::UsePrivateHome("BaseProjectTest"), true);

// Checked at compile time, so making the project copyable stops the build rather than failing a
// test.
static_assert(!std::is_copy_constructible_v<VoxelProject>);
static_assert(!std::is_copy_assignable_v<VoxelProject>);

TEST(BaseProjectTest, DefaultsWithoutCore)
{
    VoxelProject project;
    EXPECT_EQ(project.GetType(), BaseProject::Type::Voxel);
    EXPECT_EQ(project.GetTransformation(), nullptr);
    EXPECT_EQ(project.GetGrFront(), nullptr);
    EXPECT_FALSE(project.GetIsAttached());
    EXPECT_EQ(project.GetProjectUnit(), "");
    EXPECT_EQ(project.GetBoundingBoxColor(), glm::ivec4(76, 157, 189, 100));
    EXPECT_FALSE(project.GetBoundingBoxEnabled());
    EXPECT_FALSE(project.GetBoundingBoxFading());
    EXPECT_FALSE(project.GetHasDefaultPlacement());
    EXPECT_FALSE(project.GetRotateZ());
    EXPECT_EQ(project.GetSWCAlpha(), 1.0f);
    EXPECT_EQ(project.GetProjectDefaultScale(), glm::vec3(1.0f));

    // Managers exist only with a Core. Code that takes one from a project built without it gets
    // null and has to check for that.
    EXPECT_EQ(project.GetPointTraceManager(), nullptr);
    EXPECT_EQ(project.GetSWCManager(), nullptr);
    EXPECT_EQ(project.GetPDBManager(), nullptr);
    EXPECT_EQ(project.GetCountingPointManager(), nullptr);
    EXPECT_EQ(project.GetMeshReviewPointManager(), nullptr);
    EXPECT_EQ(project.GetCountProofreader(), nullptr);
    EXPECT_EQ(project.GetCutPlaneManager(), nullptr);
    EXPECT_EQ(project.GetROIManager(), nullptr);
    EXPECT_EQ(project.GetRayCaster(), nullptr);
    EXPECT_EQ(project.GetMeasuringToolManager(), nullptr);
    EXPECT_EQ(project.GetDecoratorToolManager(), nullptr);
    EXPECT_EQ(project.GetMeshManager(), nullptr);
    EXPECT_EQ(project.GetSlabManager(), nullptr);
    EXPECT_EQ(project.GetDVIDGrabber(), nullptr);
    EXPECT_EQ(project.GetLineageTrackingManager(), nullptr);
    EXPECT_EQ(project.GetLabelManager(), nullptr);
    EXPECT_EQ(project.GetDrawingManager(), nullptr);
    EXPECT_EQ(project.GetLandmarkManager(), nullptr);

    // Both casts accept null, and a cast to the wrong kind gives null rather than a pointer of the
    // wrong type, so callers can use the result as a type test.
    EXPECT_EQ(BaseProject::ToVoxelProject(nullptr), nullptr);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(nullptr), nullptr);
    EXPECT_EQ(BaseProject::ToVoxelProject(&project), &project);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(&project), nullptr);
    EXPECT_EQ(Constants::attached_project_offset, glm::vec3(1.42f, 0.0f, 0.0f));
}

TEST(BaseProjectTest, UpdateWithoutCoreLogsAndDoesNothing)
{
    TestSupport::LogCapture log;
    VoxelProject project;
    project.SetProjectName("cells");
    // The qualified name switches off virtual dispatch, so the base version runs directly and no
    // override can return before it logs.
    project.BaseProject::Update(0.1f);
    EXPECT_TRUE(log.Contains("project \"cells\" has no Core and must not be updated"));
}

TEST(BaseProjectTest, WithCoreBuildsTwoRenderersWithShaders)
{
    SceneTest::SceneCore core;
    VoxelProject project(core.Get(), true);
    EXPECT_TRUE(project.GetIsAttached());
    ASSERT_NE(project.GetGrFront(), nullptr);
    const auto& calls = TestSupport::Recorded(project.GetGrFront())->GetCalls();
    // Asserted rather than expected, because the next line indexes the first call and would read
    // past an empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "InitShaders");
}

TEST(BaseProjectTest, DefaultPlacementSettersMarkThePlacement)
{
    VoxelProject project;
    // The single number fills all three axes. Setting the scale alone is already enough to mark
    // the placement as present.
    project.SetProjectDefaultScale(2.0f);
    EXPECT_EQ(project.GetProjectDefaultScale(), glm::vec3(2.0f));
    EXPECT_TRUE(project.GetHasDefaultPlacement());
    project.SetProjectDefaultPosition(glm::vec3(1, 2, 3));
    project.SetProjectDefaultRotation(glm::quat(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(project.GetHasDefaultPlacement());
    EXPECT_EQ(project.GetProjectDefaultPosition(), glm::vec3(1, 2, 3));

    // A fresh project is needed because the flag on the first one is already set. The rotation
    // given is the identity, which shows that the call itself sets the flag, not a difference from
    // the default value.
    VoxelProject other;
    other.SetProjectDefaultRotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(other.GetHasDefaultPlacement());
}

TEST(BaseProjectTest, BoundingBoxFadeFlags)
{
    const glm::ivec4 defaultColour(76, 157, 189, 100);
    const glm::ivec4 red(255, 0, 0, 255);
    VoxelProject project;
    project.SetBoundingBoxEnabled(true, red);
    EXPECT_TRUE(project.GetBoundingBoxEnabled());
    EXPECT_EQ(project.GetBoundingBoxColor(), red);
    // Called without a colour, the setter goes back to the default one, so red does not survive
    // the disabling.
    project.SetBoundingBoxEnabled(false);
    EXPECT_FALSE(project.GetBoundingBoxEnabled());
    EXPECT_EQ(project.GetBoundingBoxColor(), defaultColour);

    // While fading, disabling is ignored entirely.
    project.FadeBoundingBox();
    EXPECT_TRUE(project.GetBoundingBoxEnabled());
    EXPECT_TRUE(project.GetBoundingBoxFading());
    EXPECT_EQ(project.GetFadeTimerMs(), 0);
    // The colour passed along with the ignored disable is dropped too, which is why the default
    // colour is still expected below.
    project.SetBoundingBoxEnabled(false, red);
    EXPECT_TRUE(project.GetBoundingBoxEnabled());
    EXPECT_TRUE(project.GetBoundingBoxFading());
    EXPECT_EQ(project.GetBoundingBoxColor(), defaultColour);
    // Enabling ends the fade and stores the colour.
    project.SetBoundingBoxEnabled(true, red);
    EXPECT_TRUE(project.GetBoundingBoxEnabled());
    EXPECT_FALSE(project.GetBoundingBoxFading());
    EXPECT_EQ(project.GetBoundingBoxColor(), red);

    project.FadeBoundingBox();
    // Stopping a fade hides the box as well. To keep the box visible, enable it instead, as above.
    project.StopFadingBoundingBox();
    EXPECT_FALSE(project.GetBoundingBoxEnabled());
    EXPECT_FALSE(project.GetBoundingBoxFading());

    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 1, 0));
    project.SetFrustum(glm::vec3(1, 2, 3), turn);
    EXPECT_TRUE(project.GetShowFrustum());
    EXPECT_EQ(project.GetFrustumPosition(), glm::vec3(1, 2, 3));
    EXPECT_EQ(project.GetFrustumTransform(), turn);
}

// Opens the alpha step and the back renderer to the test below. Back() hands out a plain pointer
// that is good only while the project keeps that renderer.
class AlphaProject : public VoxelProject
{
public:
    using VoxelProject::VoxelProject;
    using BaseProject::UpdateAlpha;
    IGeometryRenderer* Back() const { return m_grBack.get(); }
};

TEST(BaseProjectTest, BothRenderersGetTheSquaredAlpha)
{
    SceneTest::SceneCore core;
    AlphaProject project(core.Get());
    project.UpdateAlpha(0.5f);
    for (TestSupport::RecordingGeometryRenderer* renderer :
         {TestSupport::Recorded(project.GetGrFront()), TestSupport::Recorded(project.Back())})
    {
        ASSERT_NE(renderer, nullptr);
        // Call 0 is the InitShaders from construction, so the alpha is call 1. The argument 0.5
        // arrives as 0.5 * 0.5 = 0.25.
        ASSERT_EQ(renderer->GetCalls().size(), 2u);
        EXPECT_EQ(renderer->GetCalls()[1].name, "SetSWCAlpha");
        EXPECT_FLOAT_EQ(renderer->GetCalls()[1].value, 0.25f);
    }
    EXPECT_NE(project.GetGrFront(), project.Back());
    // The argument goes to the renderers only; the project's own alpha keeps its initial 1.
    EXPECT_EQ(project.GetSWCAlpha(), 1.0f);

    // Without a Core there are no renderers to tell.
    AlphaProject bare;
    bare.UpdateAlpha(0.5f);
}

TEST(BaseProjectTest, FrustumCornersAndProjection)
{
    VoxelProject project;
    const glm::vec3* corners = project.GetFrustumCorners();
    // The index counts x fastest, then y, then z: bit 0 selects x, bit 1 y and bit 2 z. Corner 5
    // (binary 101) is therefore (1, -1, 1). Code that draws edges by index depends on this order.
    const glm::vec3 expected[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                   {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(corners[i], expected[i]) << i;

    // GetProjection returns the inverse of a perspective matrix, so inverting it again gives the
    // familiar form. The entries fit a 60 degree vertical angle (1 / tan 30 = 1.732), a 16:9
    // aspect (1.732 / 0.9747 = 1.778), and near and far planes at 0.15 and 100.
    const glm::mat4 perspective = glm::inverse(project.GetProjection());
    const struct
    {
        int column, row;
        float value;
    } entries[] = {{0, 0, 0.9747051f}, {1, 1, 1.7320509f}, {2, 2, -1.0030046f}, {2, 3, -1.0f}, {3, 2, -0.3004507f}};
    int nonZero = 0;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            nonZero += std::abs(perspective[c][r]) > 1e-6f;
    // Exactly five entries are non-zero and the loop below pins five, so together they also prove
    // that the other eleven vanish. The threshold absorbs the rounding of the inversion.
    EXPECT_EQ(nonZero, 5);
    for (const auto& e : entries)
        EXPECT_NEAR(perspective[e.column][e.row], e.value, 1e-5f) << e.column << "," << e.row;
}
}  // namespace

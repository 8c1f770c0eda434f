// Patch grids over analytic meshes (a plane and a sphere): mean-value weights, layouts and density changes,
// border and interior interpolation, normals, snapping, laying a patch under the controller, moving anchors,
// and the per-frame drawing of landmarks and patches through a recording renderer.

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Support/AnalyticMeshes.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{

using LM = LandmarkManager;
using MeasuringTest::MeasuringCore;
using MeasuringTest::ScratchStore;

std::string AnchorMap(const LM::PatchLandmark& patch, bool locks)
{
    std::string map;
    for (int y = 0; y < patch.TotalY(); ++y)
    {
        for (int x = 0; x < patch.TotalX(); ++x)
        {
            const LM::GridPoint& g = patch.grid[size_t(patch.XY(x, y))];
            map += (locks ? g.isLocked : g.isAnchor) ? 'X' : '.';
        }
        map += '\n';
    }
    return map;
}

// A patch with a mesh and a laid-out (zero) grid of the density.
LM::PatchLandmarkPtr LaidOut(LM& manager, int extraX, int extraY)
{
    auto patch = std::make_shared<LM::PatchLandmark>();
    patch->label = "P";
    patch->targetMesh = std::make_shared<TestSupport::AnalyticPlaneMesh>("plane", 0.0f);
    patch->targetMeshName = "plane";
    EXPECT_FALSE(manager.SetGridExtraPoints(patch, extraX, extraY));
    return patch;
}

class LandmarkPatchesTest : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::SetBoolVariable("demoMode", false); }

    // The project's meshes: one set holding `meshes`, placed by `offset`.
    void GiveMeshes(std::vector<std::shared_ptr<SurfaceMesh>> meshes, const glm::mat4& offset = glm::mat4(1.0f))
    {
        auto set = std::make_shared<MeshSet>(core.Get(), false);
        set->SetMeshesForTest(std::move(meshes), glm::vec3(-1), glm::vec3(1));
        set->SetOffsetTransform(offset);
        core.project->SetMeshSet(set);
    }
    LM& Manager()
    {
        if (!m_manager)
        {
            m_manager = std::make_unique<LM>(core.Get(), false);
            m_manager->InjectDB(store.db);
        }
        return *m_manager;
    }

    ScratchStore store;
    MeasuringCore core;
    std::unique_ptr<LM> m_manager;
};

} // namespace

TEST(LandmarkPatchMath, MeanValueCoordinatesTable)
{
    struct Case
    {
        glm::vec2 x;
        glm::vec4 w;
    };
    const std::vector<Case> cases = {
        {{0.25f, 0.5f}, {0.2143f, 0.4286f, 0.2143f, 0.1429f}},
        {{0.25f, 0.25f}, {0.375f, 0.375f, 0.125f, 0.125f}},
        {{0.5f, 0.5f}, {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    for (const Case& c : cases)
    {
        const glm::vec4 w = MeanValueCoordinates({c.x.x, 0}, {0, c.x.y}, {c.x.x, 1}, {1, c.x.y}, c.x);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(w[i], c.w[i], 5e-5f) << c.x.x << "," << c.x.y << " weight " << i;
    }
    // On a vertex: weight 1 there. On an edge: the two edge weights.
    EXPECT_EQ(MeanValueCoordinates({0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0}), glm::vec4(0, 1, 0, 0));
    const glm::vec4 edge = MeanValueCoordinates({0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.25f, 0});
    EXPECT_NEAR(edge[0], 0.75f, 1e-6f);
    EXPECT_NEAR(edge[1], 0.25f, 1e-6f);
    EXPECT_EQ(edge[2], 0.0f);
}

TEST(LandmarkPatchMath, NormalsOfAFlatGridAgreeUpToSign)
{
    LM manager(nullptr, false);
    auto patch = LaidOut(manager, 0, 0);
    for (int i = 0; i < 25; ++i)
        patch->grid[size_t(i)].interpPos = glm::vec3(float(i % 5), float(i / 5) * 2.0f, 3.0f);
    // A corner: its one row and one column neighbour.
    EXPECT_EQ(patch->GetNormalVector(0), glm::normalize(glm::cross(glm::vec3(1, 0, 0), glm::vec3(0, 2, 0))));
    for (int i = 0; i < 25; ++i)
    {
        const glm::vec3 n = patch->GetNormalVector(i);
        EXPECT_NEAR(std::fabs(n.z), 1.0f, 1e-6f) << i;
        EXPECT_NEAR(n.x, 0.0f, 1e-6f) << i;
    }
}

TEST_F(LandmarkPatchesTest, LayoutsAndDensityChanges)
{
    LM manager(nullptr, false);
    auto patch = LaidOut(manager, 0, 0);
    ASSERT_EQ(patch->grid.size(), 25u);
    EXPECT_EQ(AnchorMap(*patch, false), "XXXXX\nX...X\nX...X\nX...X\nXXXXX\n");
    EXPECT_EQ(AnchorMap(*patch, true), "X...X\n.....\n.....\n.....\nX...X\n");

    auto wide = LaidOut(manager, 1, 0);
    ASSERT_EQ(wide->grid.size(), 45u);
    EXPECT_EQ(AnchorMap(*wide, false), "X.X.X.X.X\nX.......X\nX.......X\nX.......X\nX.X.X.X.X\n");

    // Unchanged density: nothing happens.
    patch->grid[7].interpPos = glm::vec3(5);
    EXPECT_FALSE(manager.SetGridExtraPoints(patch, 0, 0));
    EXPECT_EQ(patch->grid[7].interpPos, glm::vec3(5));

    // A locked top anchor at column 2 maps to column 4 of a 9 x 9 grid, with its positions.
    for (int i = 0; i < 25; ++i)
        patch->grid[size_t(i)].interpPos = patch->grid[size_t(i)].snapPos = glm::vec3(float(i % 5), float(i / 5), 1);
    patch->grid[2].isLocked = true;
    EXPECT_TRUE(manager.SetGridExtraPoints(patch, 1, 1));
    ASSERT_EQ(patch->grid.size(), 81u);
    EXPECT_EQ(AnchorMap(*patch, true),
              "X...X...X\n.........\n.........\n.........\n.........\n.........\n.........\n.........\nX.......X\n");
    EXPECT_EQ(patch->grid[4].interpPos, glm::vec3(2, 0, 1));
    EXPECT_EQ(patch->grid[80].snapPos, glm::vec3(4, 4, 1));
    // Recalculated: the top row runs through its locked points.
    EXPECT_NEAR(patch->grid[2].interpPos.x, 1.0f, 1e-3f);

    // Without a mesh only the numbers change.
    auto bare = std::make_shared<LM::PatchLandmark>();
    EXPECT_FALSE(manager.SetGridExtraPoints(bare, 2, 3));
    EXPECT_EQ(bare->extraPointsX, 2);
    EXPECT_EQ(bare->extraPointsY, 3);
    EXPECT_TRUE(bare->grid.empty());

    // A stored grid that fits no density (no anchor after index 0, or a wrong size) is cleared, not indexed.
    for (size_t size : {size_t(25), size_t(7)})
    {
        auto broken = LaidOut(manager, 0, 0);
        broken->grid.assign(size, LM::GridPoint());
        EXPECT_TRUE(manager.SetGridExtraPoints(broken, 1, 1)) << size;
        EXPECT_TRUE(broken->grid.empty());
        EXPECT_TRUE(broken->targetMeshName.empty());
    }
    // Densities are bounded.
    auto huge = LaidOut(manager, 0, 0);
    manager.SetGridExtraPoints(huge, -5, 1 << 30);
    EXPECT_EQ(huge->extraPointsX, 0);
    EXPECT_EQ(huge->extraPointsY, LM::k_maxExtraPoints);
}

TEST_F(LandmarkPatchesTest, RecalculationOfAFlatSquareIsEvenlySpaced)
{
    LM manager(nullptr, false);
    auto patch = LaidOut(manager, 0, 0);
    const glm::vec3 corners[4] = {{1, 1, 2}, {5, 1, 2}, {1, 5, 2}, {5, 5, 2}};
    const size_t index[4] = {0, 4, 20, 24};
    for (int i = 0; i < 4; ++i)
        patch->grid[index[i]].interpPos = corners[i];
    manager.RecalculateGrid(patch);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
        {
            const glm::vec3 p = patch->grid[size_t(patch->XY(x, y))].interpPos;
            EXPECT_NEAR(p.x, 1.0f + float(x), 2e-3f) << x << "," << y;
            EXPECT_NEAR(p.y, 1.0f + float(y), 2e-3f) << x << "," << y;
            EXPECT_NEAR(p.z, 2.0f, 1e-5f) << x << "," << y;
            // Without a project to snap onto, an unlocked point's snapped position is the interpolated one.
            if (!patch->grid[size_t(patch->XY(x, y))].isLocked)
            {
                EXPECT_EQ(patch->grid[size_t(patch->XY(x, y))].snapPos, p);
            }
        }

    // A dragged anchor keeps its place and the border follows it.
    patch->activeAnchor = 2;
    manager.MoveAnchorPoint(patch, {3, -1, 2});
    EXPECT_TRUE(patch->grid[2].isLocked);
    EXPECT_EQ(patch->grid[2].interpPos, glm::vec3(3, -1, 2));
    EXPECT_LT(patch->grid[1].interpPos.y, 0.5f);
    EXPECT_LT(patch->grid[3].interpPos.y, 0.5f);
    // No active anchor: only recalculated.
    patch->activeAnchor = -1;
    const glm::vec3 before = patch->grid[12].interpPos;
    manager.MoveAnchorPoint(patch, {9, 9, 9});
    EXPECT_EQ(patch->grid[12].interpPos, before);
}

TEST_F(LandmarkPatchesTest, PlacingLaysTheGridOnTheMeshUnderTheController)
{
    // The plane z = 0.5 in mesh space, placed 0.25 higher in the world.
    GiveMeshes({std::make_shared<TestSupport::AnalyticPlaneMesh>("floor", 0.5f)},
               glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 0.25f)));
    LM& manager = Manager();
    manager.CreatePatch("P");
    auto patch = manager.GetPatchLandmarks()[0];
    for (int extra : {0, 1})
    {
        patch->grid.clear();
        patch->extraPointsX = patch->extraPointsY = extra;
        manager.PlacePatch(patch, {0.1f, 0.2f, 1.0f}, glm::mat4(1.0f));
        EXPECT_EQ(patch->targetMeshName, "floor");
        const int t = patch->TotalX();
        ASSERT_EQ(patch->grid.size(), size_t(t * t));
        const float reach = 0.01f * float(t / 2);
        EXPECT_NEAR(patch->grid[0].snapPos.x, 0.1f - reach, 1e-6f);
        EXPECT_NEAR(patch->grid[0].snapPos.y, 0.2f - reach, 1e-6f);
        EXPECT_NEAR(patch->grid.back().snapPos.x, 0.1f + reach, 1e-6f);
        EXPECT_NEAR(patch->grid.back().snapPos.z, 0.75f, 1e-6f);
        EXPECT_EQ(patch->grid[size_t(t + 1)].interpPos, patch->grid[size_t(t + 1)].snapPos);
    }
    LM reloaded(nullptr, false);
    reloaded.InjectDB(store.db);
    ASSERT_EQ(reloaded.GetPatchLandmarks()[0]->grid.size(), 81u);
    EXPECT_EQ(reloaded.GetPatchLandmarks()[0]->targetMeshName, "floor");

    // A controller that points past every mesh changes and saves nothing.
    auto other = std::make_shared<LM::PatchLandmark>();
    manager.PlacePatch(other, {0, 0, 1}, glm::rotate(glm::mat4(1.0f), float(M_PI), glm::vec3(1, 0, 0)));
    EXPECT_TRUE(other->grid.empty());
    EXPECT_TRUE(other->targetMeshName.empty());
}

TEST_F(LandmarkPatchesTest, PointsWhoseRayMissesTakeTheCentreDepthAndSnappingTakesTheNearerHit)
{
    // A small sphere under the controller: the centre ray hits its top at z = 0.5, outer rays miss.
    GiveMeshes({std::make_shared<TestSupport::AnalyticSphereMesh>("ball", glm::vec3(0, 0, 0.49f), 0.01f)});
    LM& manager = Manager();
    manager.CreatePatch("P");
    auto patch = manager.GetPatchLandmarks()[0];
    manager.PlacePatch(patch, {0, 0, 1}, glm::mat4(1.0f));
    ASSERT_EQ(patch->grid.size(), 25u);
    EXPECT_NEAR(patch->grid[12].snapPos.z, 0.5f, 1e-5f);
    EXPECT_NEAR(patch->grid[0].snapPos.z, 0.5f, 1e-5f);
    EXPECT_NEAR(patch->grid[0].snapPos.x, -0.02f, 1e-6f);

    // Inside a sphere, with the surface 1 above and 2 below every point: the nearer hit wins.
    GiveMeshes({std::make_shared<TestSupport::AnalyticSphereMesh>("room", glm::vec3(0, 0, -0.5f), 1.5f)});
    patch->targetMesh = core.project->GetMeshSetPtr()->GetMeshByName("room");
    for (int i = 0; i < 25; ++i)
        patch->grid[size_t(i)].interpPos = glm::vec3(float(i % 5) * 0.001f, float(i / 5) * 0.001f, 0.0f);
    manager.SnapPointToSurface(patch, 12);
    EXPECT_NEAR(patch->grid[12].snapPos.z, 1.0f, 1e-4f);
    // No mesh hit at all: the interpolated position.
    patch->targetMesh = std::make_shared<SurfaceMesh>("nothing");
    manager.SnapPointToSurface(patch, 12);
    EXPECT_EQ(patch->grid[12].snapPos, patch->grid[12].interpPos);
}

TEST_F(LandmarkPatchesTest, UpdateDrawsSizesAndSavesUnsizedPlacementsOnce)
{
    LM& manager = Manager();
    auto a = manager.CreateLandmark("A", {10, 20, 30}, true);
    manager.PlaceLandmark(a, -1.0f, {1, 2, 3}, {1, 2, 4}, true);
    manager.PlaceLandmark(a, 0.5f, {4, 5, 6}, {4, 5, 7}, true);
    core.project->placement.scale = 2.0f;
    TestSupport::RecordingGeometryRenderer renderer;
    auto names = [&] {
        std::vector<std::string> list;
        for (const auto& call : renderer.GetCalls())
            list.push_back(call.name);
        renderer.ClearCalls();
        return list;
    };

    // Hidden: nothing drawn, nothing sized.
    manager.SetShowLandmarks(false);
    manager.Update(core.project, &renderer, nullptr);
    EXPECT_TRUE(names().empty());
    manager.SetShowLandmarks(true);

    // The pick radius is 0.002 at default scale 1: the unsized placement stays unsized.
    manager.Update(core.project, &renderer, nullptr);
    const std::vector<std::string> one = {"AddVertex", "EndSpheres", "AddVertex", "AddVertex", "EndLines",
                                          "SetLabelTexture", "AddVertex", "EndBillboards"};
    std::vector<std::string> both = one;
    both.insert(both.end(), one.begin(), one.end());
    const auto calls = renderer.GetCalls();
    EXPECT_EQ(names(), both);
    EXPECT_FLOAT_EQ(calls[0].value, -2.0f);
    EXPECT_EQ(calls[0].colour, glm::ivec4(10, 20, 30, 255));
    EXPECT_FLOAT_EQ(calls[8].value, 1.0f);
    EXPECT_FLOAT_EQ(calls[2].value, 0.002f); // k = min(2 / 1, 1)
    EXPECT_EQ(calls[3].a, glm::vec3(1, 2, 4));
    EXPECT_FLOAT_EQ(calls[6].value, 0.0005f);
    EXPECT_EQ(a->placements[0].radius, -1.0f);

    // A default scale of 2 halves the pick radius: the placement is sized to twice it and saved.
    core.project->placement.defaultScale = 2.0f;
    manager.SetLabelSizeMultiplier(2.0f);
    manager.Update(core.project, &renderer, nullptr);
    const auto sized = renderer.GetCalls();
    EXPECT_FLOAT_EQ(a->placements[0].radius, 0.002f);
    EXPECT_FLOAT_EQ(sized[0].value, 2.0f * 0.002f);
    EXPECT_FLOAT_EQ(sized[6].value, 1.0f * 0.0005f * 2.0f);
    LM reloaded(nullptr, false);
    reloaded.InjectDB(store.db);
    EXPECT_FLOAT_EQ(reloaded.GetPointLandmarks()[0]->placements[0].radius, 0.002f);
    names();

    // Labels off: only the active placement of the landmark placed last.
    manager.SetShowLandmarkLabels(false);
    manager.PlaceLandmark(a, 0.5f, {7, 7, 7}, {7, 7, 8}, false);
    manager.Update(core.project, &renderer, nullptr);
    std::vector<std::string> expected = {"AddVertex", "EndSpheres", "AddVertex", "EndSpheres"};
    expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(names(), expected);
}

TEST_F(LandmarkPatchesTest, LabelObjectsMoveOnlyWhenTheProjectMoves)
{
    LM& manager = Manager();
    auto a = manager.CreateLandmark("A", {1, 1, 1}, false);
    manager.PlaceLandmark(a, 0.5f, {0, 0, 0}, {1, 0, 0}, true);
    manager.MoveLandmarkLabel(a, {1, 0, 0}, true);
    const std::shared_ptr<InteractiveObject> object = a->placements[0].labelObject;
    ASSERT_NE(object, nullptr);
    TestSupport::RecordingGeometryRenderer renderer;

    core.project->placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)), 1.0f);
    manager.Update(core.project, &renderer, nullptr);
    EXPECT_EQ(object->m_position, glm::vec3(1, 5, 0));
    object->m_position = glm::vec3(9);
    manager.Update(core.project, &renderer, nullptr);
    EXPECT_EQ(object->m_position, glm::vec3(9));
    // Moved while hidden: the transform is taken in, so the next shown frame does not move them either.
    manager.SetShowLandmarks(false);
    core.project->placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(0, 6, 0)), 1.0f);
    manager.Update(core.project, &renderer, nullptr);
    manager.SetShowLandmarks(true);
    manager.Update(core.project, &renderer, nullptr);
    EXPECT_EQ(object->m_position, glm::vec3(9));
}

TEST_F(LandmarkPatchesTest, LoadedPatchesFindTheirMeshByNameAndAreLaidOutAgainForANewDensity)
{
    GiveMeshes({std::make_shared<TestSupport::AnalyticPlaneMesh>("floor", 0.0f)});
    {
        LM writer(nullptr, false);
        writer.InjectDB(store.db);
        writer.CreatePatch("same", {1, 2, 3});
        writer.CreatePatch("other", {4, 5, 6});
        writer.CreatePatch("lost", {7, 8, 9});
        auto patches = writer.GetPatchLandmarks();
        for (const auto& patch : patches)
        {
            patch->targetMesh = std::make_shared<TestSupport::AnalyticPlaneMesh>("floor", 0.0f);
            writer.SetGridExtraPoints(patch, 0, 0);
            patch->targetMeshName = "floor";
        }
        patches[1]->extraPointsX = 1; // stored numbers that differ from the grid
        patches[2]->targetMeshName = "nowhere";
        for (const auto& patch : patches)
            writer.SavePatchToDB(patch);
    }
    LM& manager = Manager();
    TestSupport::RecordingGeometryRenderer renderer;
    manager.Update(core.project, &renderer, nullptr);
    const auto patches = manager.GetPatchLandmarks();
    EXPECT_EQ(patches[0]->grid.size(), 25u);
    EXPECT_EQ(patches[1]->grid.size(), 45u);
    EXPECT_EQ(patches[2]->targetMesh, nullptr);
    LM reloaded(nullptr, false);
    reloaded.InjectDB(store.db);
    EXPECT_EQ(reloaded.GetPatchLandmarks()[1]->grid.size(), 45u);

    // Spheres per grid point: anchors at r x s, the others at half; the lost patch is not drawn.
    int anchors = 0, others = 0;
    for (const auto& call : renderer.GetCalls())
        if (call.name == "AddVertex")
        {
            anchors += call.value == 0.002f;
            others += call.value == 0.001f;
        }
    EXPECT_EQ(anchors, 16 * 2);
    EXPECT_EQ(others, 9 + 29);
}

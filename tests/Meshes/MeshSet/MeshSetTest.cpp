// The mesh set's bookkeeping without GL: the draw order, temporary meshes kept last, cut planes moved into the
// set's own coordinates, and the mesh list by name.

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Meshes/MeshSet/MeshSet.h"
#include "Support/SurfaceMeshShapes.h"

namespace
{

std::shared_ptr<SurfaceMesh> Cube(const std::string& name, const glm::vec3& centre, float opacity)
{
    auto mesh = TestSupport::MakeCubeSurfaceMesh(name, centre, 0.5f);
    mesh->SetOpacity(opacity);
    return mesh;
}

std::vector<std::string> Names(const MeshSet& set)
{
    std::vector<std::string> names;
    for (const auto& mesh : set.GetMeshList())
        names.push_back(mesh->GetName());
    return names;
}

} // namespace

// Opaque (opacity exactly 1) before blended; opaque farther centres first; blended farther boxes first.
TEST(MeshSetTest, DrawOrder)
{
    // Viewpoint at the origin; "box" distances differ from centre distances for a long thin mesh.
    auto near = Cube("near", glm::vec3(0, 0, -2), 1.0f);
    auto far = Cube("far", glm::vec3(0, 0, -6), 1.0f);
    auto nearBlended = Cube("nearBlended", glm::vec3(0, 0, -3), 0.5f);
    auto farBlended = Cube("farBlended", glm::vec3(0, 0, -7), 0.999f);
    auto invisibleBlended = Cube("zero", glm::vec3(0, 0, -5), 0.0f);
    for (const auto& mesh : {near, far, nearBlended, farBlended, invisibleBlended})
        mesh->UpdateDistancesAndWorldBounds(glm::vec3(0.0f), glm::mat4(1.0f));

    struct Case
    {
        std::shared_ptr<SurfaceMesh> a, b;
        bool aFirst;
    };
    const Case cases[] = {
        {near, nearBlended, true},       {nearBlended, near, false},      {far, near, true},
        {near, far, false},              {farBlended, nearBlended, true}, {nearBlended, farBlended, false},
        {invisibleBlended, near, false}, {farBlended, invisibleBlended, true},
        {near, near, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshSet::CompareDrawOrder(c.a, c.b), c.aFirst) << c.a->GetName() << " before " << c.b->GetName();

    // The update sorts by the same rule from the eye it is given; the temporary mesh stays last.
    auto temporary = Cube("temporary", glm::vec3(0, 0, -9), 1.0f);
    temporary->SetTemporary(true);
    MeshSet set(nullptr, false);
    set.SetMeshesForTest({nearBlended, near, farBlended, far, invisibleBlended, temporary}, glm::vec3(0),
                         glm::vec3(0));
    set.SetTemporaryCount(1);
    set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(Names(set),
              (std::vector<std::string>{"far", "near", "farBlended", "zero", "nearBlended", "temporary"}));
}

// A temporary count larger than the list is recounted from the meshes' flags before sorting.
TEST(MeshSetTest, ATemporaryCountBeyondTheListIsRecounted)
{
    auto blended = Cube("blended", glm::vec3(0, 0, -2), 0.5f);
    auto temporary = Cube("temporary", glm::vec3(0, 0, -2), 0.5f);
    temporary->SetTemporary(true);
    auto opaque = Cube("opaque", glm::vec3(0, 0, -4), 1.0f);
    MeshSet set(nullptr, false);
    set.SetMeshesForTest({blended, opaque, temporary}, glm::vec3(0), glm::vec3(0));
    set.SetTemporaryCount(7);
    set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(set.GetTemporaryCount(), 1u);
    EXPECT_EQ(Names(set), (std::vector<std::string>{"opaque", "blended", "temporary"}));
}

// A plane (n, w) of project coordinates becomes a unit direction and a point of mesh-set coordinates through
// the inverse of set transform x project matrix, and follows later changes of either; indices outside the
// ten planes are ignored.
TEST(MeshSetTest, CutPlanesMoveIntoTheSetsCoordinates)
{
    MeshSet set(nullptr, false);
    set.SetCutPlaneCount(2);
    // x = 2 in project coordinates, keeping x > 2.
    set.SetCutPlane(glm::vec4(1, 0, 0, -2), 0);
    EXPECT_EQ(set.GetPlaneDirections()[0], glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(set.GetPlanePoints()[0], glm::vec4(2, 0, 0, 1));

    // Mesh coordinates are scaled by 2 and shifted by 1 along x into project coordinates: x = 2 there is
    // x = 0.5 in mesh-set coordinates.
    set.SetProjectMatrix(glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)), glm::vec3(2.0f)));
    EXPECT_EQ(set.GetPlaneDirections()[0], glm::vec4(1, 0, 0, 0));
    EXPECT_FLOAT_EQ(set.GetPlanePoints()[0].x, 0.5f);
    // A set transform turning a quarter about z: the plane's normal turns back.
    set.SetProjectMatrix(glm::mat4(1.0f));
    set.SetOffsetTransform(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)));
    EXPECT_NEAR(set.GetPlaneDirections()[0].y, -1.0f, 1e-6f);
    EXPECT_NEAR(set.GetPlanePoints()[0].y, -2.0f, 1e-6f);

    for (int index : {-1, 10, 1000})
    {
        set.SetCutPlane(glm::vec4(0, 1, 0, 0), index);
        EXPECT_EQ(set.GetPlanes().count(index), 0u) << index;
    }
    EXPECT_EQ(set.GetPlaneDirections().size(), 10u);
}

// The nearest hit along a ray, passing over hidden meshes, meshes of opacity exactly 0 and hits the active cut
// planes take away. The ray runs from the origin down -z through a cube at z = -2 and one at z = -4.
TEST(MeshSetTest, RaycastFindsTheNearestHitThatIsShownAndNotCut)
{
    struct Case
    {
        const char* name;
        glm::vec3 direction;
        bool nearVisible;
        float nearOpacity;
        int planeCount;
        const char* expected; // "" for a miss
        float t;
    };
    const Case cases[] = {
        {"both shown", {0, 0, -1}, true, 1.0f, 0, "near", 1.5f},
        {"blended still picked", {0, 0, -1}, true, 0.5f, 0, "near", 1.5f},
        {"direction's length scales t", {0, 0, -2}, true, 1.0f, 0, "near", 0.75f},
        {"near hidden", {0, 0, -1}, false, 1.0f, 0, "far", 3.5f},
        {"near at opacity 0", {0, 0, -1}, true, 0.0f, 0, "far", 3.5f},
        {"near hit cut away", {0, 0, -1}, true, 1.0f, 1, "far", 3.5f},
        {"pointing away", {0, 0, 1}, true, 1.0f, 0, "", SurfaceMesh::k_noHit},
    };
    for (const Case& c : cases)
    {
        auto near = Cube("near", glm::vec3(0, 0, -2), c.nearOpacity);
        near->SetVisible(c.nearVisible);
        auto far = Cube("far", glm::vec3(0, 0, -4), 1.0f);
        near->BuildCollisionMesh();
        far->BuildCollisionMesh();
        MeshSet set(nullptr, false);
        set.SetMeshesForTest({far, near}, glm::vec3(0), glm::vec3(0));
        // Keeps z <= -3 (the side the normal (0, 0, -1) points to, past the plane z = -3) while active.
        set.SetCutPlaneCount(c.planeCount);
        set.SetCutPlane(glm::vec4(0, 0, -1, -3), 0);
        const auto [t, mesh] = set.Raycast(glm::vec3(0.0f), c.direction);
        EXPECT_EQ(mesh ? mesh->GetName() : std::string(), c.expected) << c.name;
        EXPECT_NEAR(t, c.t, 1e-5f) << c.name;
    }
}

TEST(MeshSetTest, MeshesByName)
{
    MeshSet set(nullptr, false);
    auto first = Cube("cell", glm::vec3(0), 1.0f);
    auto second = Cube("cell", glm::vec3(1), 1.0f);
    set.AddMesh(first);
    set.AddMesh(second);
    set.AddMesh(nullptr);
    EXPECT_EQ(set.GetMeshByName("cell"), first);
    EXPECT_EQ(set.GetMeshByName("Cell"), nullptr);
    EXPECT_EQ(set.GetSelectedMesh(), nullptr);
    second->SetSelected(true);
    EXPECT_EQ(set.GetSelectedMesh(), second);
    set.RemoveMesh("");
    set.RemoveMesh("none");
    EXPECT_EQ(set.GetMeshList().size(), 2u);
    set.RemoveMesh("cell");
    ASSERT_EQ(set.GetMeshList().size(), 1u);
    EXPECT_EQ(set.GetMeshList()[0], second);
}

// Announced meshes: names after the meshes in draw order, their boxes by name, the set's box their union.
TEST(MeshSetTest, AnnouncedMeshesKeepTheirBoxesAndFollowTheListInTheNames)
{
    MeshSet set(nullptr, false);
    set.AddMesh(Cube("shown", glm::vec3(0), 1.0f));
    set.AddPendingMesh("one", {glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(2.0f, 3.0f, 4.0f)});
    set.AddPendingMeshes({{"default::meshBoundingBoxes::two", {glm::vec3(-1.0f), glm::vec3(0.0f)}},
                          {"three", {glm::vec3(0.0f), glm::vec3(5.0f, 0.5f, 0.5f)}}});
    set.AddPendingMeshName("no-box");

    EXPECT_EQ(set.GetMeshNames(), (std::vector<std::string>{"shown", "one", "two", "three", "no-box"}));
    EXPECT_EQ(set.GetMeshBoxes().size(), 3u);
    EXPECT_EQ(set.GetMeshBoxes().at("one").second, glm::vec3(2.0f, 3.0f, 4.0f));
    EXPECT_TRUE(set.HasMeshBox("two"));
    EXPECT_FALSE(set.HasMeshBox("no-box"));
    EXPECT_FALSE(set.HasMeshBox("default::meshBoundingBoxes::two")) << "keys are cut after their last ':'";
    const auto [minimum, maximum] = set.GetBoundingBox();
    EXPECT_EQ(minimum, glm::vec3(-1.0f));
    EXPECT_EQ(maximum, glm::vec3(5.0f, 3.0f, 4.0f));

    set.FinishPendingMesh("one", false);
    EXPECT_EQ(set.GetMeshNames(), (std::vector<std::string>{"shown", "two", "three", "no-box"}));
}

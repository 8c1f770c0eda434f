#include "Volumes/MeshSimplifier.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Volumes/MarchingCubes.h"

namespace
{

using MarchingCubes::Mesh;

glm::vec3 SimplifiedPosition(const Mesh& mesh, uint64_t v)
{
    return {mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z};
}

glm::vec3 SimplifiedFaceNormal(const Mesh& mesh, uint64_t t)
{
    const glm::vec3 a = SimplifiedPosition(mesh, mesh.triangles[3 * t]);
    return glm::cross(SimplifiedPosition(mesh, mesh.triangles[3 * t + 1]) - a,
                      SimplifiedPosition(mesh, mesh.triangles[3 * t + 2]) - a);
}

double SimplifiedVolume(const Mesh& mesh)
{
    double volume = 0.0;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const glm::dvec3 a = SimplifiedPosition(mesh, mesh.triangles[3 * t]);
        const glm::dvec3 b = SimplifiedPosition(mesh, mesh.triangles[3 * t + 1]);
        const glm::dvec3 c = SimplifiedPosition(mesh, mesh.triangles[3 * t + 2]);
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    return volume;
}

// Every vertex number in range and used: nothing refers to a removed vertex.
::testing::AssertionResult DenselyNumbered(const Mesh& mesh)
{
    if (mesh.vertices.size() != mesh.vertexCount || mesh.triangles.size() != 3 * mesh.triangleCount)
        return ::testing::AssertionFailure() << "counts and arrays disagree";
    std::set<uint64_t> used(mesh.triangles.begin(), mesh.triangles.end());
    if (used.size() != mesh.vertexCount || (!used.empty() && *used.rbegin() != mesh.vertexCount - 1))
        return ::testing::AssertionFailure() << used.size() << " of " << mesh.vertexCount << " vertices used";
    return ::testing::AssertionSuccess();
}

// The surface of a ball of voxels, merged (with simplification when asked).
std::shared_ptr<Mesh> SimplifiedBall(bool simplify, bool withComponents = false)
{
    const int side = 40;
    Raster mask = Raster::ConstructEmpty(Raster::R8, glm::ivec3(side + 1));
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - glm::vec3(20.0f);
                if (glm::dot(d, d) <= 15.0f * 15.0f)
                    mask.GetScanLinePtr(y, z)[x] = 1;
            }
    MarchingCubes::PieceStore store;
    store.Reset(false);
    MarchingCubes::ExtractMask(mask, {glm::ivec3(0), glm::ivec3(side)}, glm::ivec3(0), glm::ivec3(side), store, 0);
    return simplify ? MarchingCubes::MergePiecesAndSimplify(store, withComponents, 1)
                    : MarchingCubes::MergePieces(store, withComponents, 1);
}

TEST(MeshSimplifierTest, BallKeepsItsShapeWithAThirdOfItsTriangles)
{
    const auto full = SimplifiedBall(false);
    const auto simplified = SimplifiedBall(true, true);
    ASSERT_GT(full->triangleCount, 3000u);
    EXPECT_LE(simplified->triangleCount, full->triangleCount / 3);
    EXPECT_GT(simplified->triangleCount, full->triangleCount / 10);
    EXPECT_TRUE(DenselyNumbered(*simplified));
    // Components are labelled on the simplified triangles.
    ASSERT_EQ(simplified->triangleComponents.size(), simplified->triangleCount);
    ASSERT_EQ(simplified->componentCount, 1u);
    EXPECT_EQ(simplified->componentTriangleCounts[0], simplified->triangleCount);
    // Collapses go to the quadric minimum: the enclosed volume and the distance from the centre hardly move.
    EXPECT_NEAR(SimplifiedVolume(*simplified), SimplifiedVolume(*full), 0.02 * SimplifiedVolume(*full));
    for (uint64_t v = 0; v < simplified->vertexCount; ++v)
    {
        const float r = glm::length(SimplifiedPosition(*simplified, v) - glm::vec3(20.0f));
        EXPECT_NEAR(r, 15.0f, 1.0f) << "vertex " << v;
    }
    // No triangle was folded over: every face still points away from the centre.
    uint64_t inward = 0;
    for (uint64_t t = 0; t < simplified->triangleCount; ++t)
    {
        const glm::vec3 centroid = (SimplifiedPosition(*simplified, simplified->triangles[3 * t]) +
                                    SimplifiedPosition(*simplified, simplified->triangles[3 * t + 1]) +
                                    SimplifiedPosition(*simplified, simplified->triangles[3 * t + 2])) /
                                   3.0f;
        // Two ends may land on one point, leaving a sliver of no area whose facing means nothing.
        const glm::vec3 n = SimplifiedFaceNormal(*simplified, t);
        if (glm::length(n) > 1e-3f && glm::dot(n, centroid - glm::vec3(20.0f)) <= 0.0f)
            ++inward;
    }
    EXPECT_EQ(inward, 0u);
}

// A flat square grid of n x n cells, two triangles per cell, facing +z.
Mesh SimplifiedGrid(int n)
{
    Mesh mesh;
    const auto id = [n](int i, int j) { return uint64_t(j * (n + 1) + i); };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh.vertices.push_back({float(i), float(j), 0.0f, {0, 0, 0, 0}});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const uint64_t cell[6] = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)};
            mesh.triangles.insert(mesh.triangles.end(), std::begin(cell), std::end(cell));
        }
    mesh.vertexCount = mesh.vertices.size();
    mesh.triangleCount = mesh.triangles.size() / 3;
    return mesh;
}

TEST(MeshSimplifierTest, OpenSheetKeepsItsOutlineAndItsFacing)
{
    Mesh mesh = SimplifiedGrid(12);
    MeshSimplifier simplifier(mesh);
    simplifier.Simplify(int32_t(mesh.triangleCount / 3), 7.0, false);
    simplifier.WriteBack(mesh);
    EXPECT_LT(mesh.triangleCount, 288u);
    EXPECT_TRUE(DenselyNumbered(mesh));
    // Inner vertices never join the outline and outline vertices move only along it (or across a corner
    // cell), so the sheet keeps nearly all of its area; every vertex stays on the sheet and inside the square,
    // and no triangle is folded over.
    double area = 0.0;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const glm::vec3 n = SimplifiedFaceNormal(mesh, t);
        EXPECT_GE(n.z, 0.0f) << "triangle " << t;
        area += 0.5 * double(n.z);
    }
    // (Joining inner vertices to the outline loses about a tenth here.)
    EXPECT_GT(area, 138.0);
    for (uint64_t v = 0; v < mesh.vertexCount; ++v)
    {
        const glm::vec3 p = SimplifiedPosition(mesh, v);
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_TRUE(p.x >= 0.0f && p.x <= 12.0f && p.y >= 0.0f && p.y <= 12.0f) << p.x << ", " << p.y;
    }
}

TEST(MeshSimplifierTest, EmptyAndTinyMeshes)
{
    Mesh empty;
    MeshSimplifier none(empty);
    none.Simplify(0, 7.0, false);
    none.WriteBack(empty);
    EXPECT_EQ(empty.vertexCount, 0u);
    EXPECT_EQ(empty.triangleCount, 0u);

    // One triangle: every vertex is on the outline, no collapse keeps a face, and nothing breaks.
    Mesh one;
    one.vertices = {{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}};
    one.vertexCount = 3;
    one.triangles = {0, 1, 2};
    one.triangleCount = 1;
    MeshSimplifier single(one);
    single.Simplify(0, 7.0, false);
    single.WriteBack(one);
    EXPECT_TRUE(DenselyNumbered(one));
    EXPECT_LE(one.triangleCount, 1u);
}

} // namespace

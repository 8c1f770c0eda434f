// A surface mesh filled from an extracted surface: the vertex words unchanged, indices in the narrowest width
// that holds the vertex count, the box, and a surface larger than the counts refused whole.

#include <gtest/gtest.h>

#include <cstring>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/MarchingCubes.h"

namespace
{

// vertexCount vertices on a line, triangles fanning from vertex 0 to the last ones (the highest numbers used).
MarchingCubes::Mesh SurfaceWithVertices(uint64_t vertexCount)
{
    MarchingCubes::Mesh surface;
    surface.vertexCount = vertexCount;
    surface.vertices.resize(vertexCount);
    for (uint64_t v = 0; v < vertexCount; ++v)
    {
        surface.vertices[v] = {float(v), 1.0f, -2.0f, {int8_t(v % 100), -127, 5, 0}};
        surface.boxMin = glm::min(surface.boxMin, glm::vec3(float(v), 1.0f, -2.0f));
        surface.boxMax = glm::max(surface.boxMax, glm::vec3(float(v), 1.0f, -2.0f));
    }
    surface.triangles = {0, vertexCount - 2, vertexCount - 1, 0, 1, vertexCount - 1};
    surface.triangleCount = 2;
    return surface;
}

TEST(SurfaceFromMaskTest, IndexWidthFollowsTheVertexCount)
{
    for (const uint64_t count : {uint64_t(6), uint64_t(65535), uint64_t(65536), uint64_t(70001)})
    {
        SCOPED_TRACE(count);
        const MarchingCubes::Mesh surface = SurfaceWithVertices(count);
        SurfaceMesh mesh("surface.obj");
        ASSERT_TRUE(mesh.SetFromMarchingCubes(surface, true));
        EXPECT_EQ(uint64_t(mesh.GetVertexCount()), count);
        EXPECT_EQ(mesh.GetFloatsPerVertex(), 4);
        EXPECT_EQ(mesh.GetIndexCount(), 6);
        ASSERT_EQ(mesh.GetVertices().size(), 4 * count);
        EXPECT_EQ(std::memcmp(mesh.GetVertices().data(), surface.vertices.data(), 16 * count), 0);
        const bool wide = count > 65535;
        EXPECT_EQ(mesh.GetIndices32().size(), wide ? 6u : 0u);
        EXPECT_EQ(mesh.GetIndices16().size(), wide ? 0u : 6u);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(wide ? uint64_t(mesh.GetIndices32()[i]) : uint64_t(mesh.GetIndices16()[i]),
                      surface.triangles[i]);
        EXPECT_EQ(mesh.GetBoundingBox().first, surface.boxMin);
        EXPECT_EQ(mesh.GetBoundingBox().second, surface.boxMax);
    }
}

TEST(SurfaceFromMaskTest, InconsistentSurfaceLeavesTheMeshEmpty)
{
    SurfaceMesh mesh("surface.obj");
    ASSERT_TRUE(mesh.SetFromMarchingCubes(SurfaceWithVertices(10), true));
    MarchingCubes::Mesh broken = SurfaceWithVertices(10);
    broken.vertexCount = 11; // one more than it holds
    EXPECT_FALSE(mesh.SetFromMarchingCubes(broken, true));
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    EXPECT_EQ(mesh.GetIndexCount(), 0);
    EXPECT_TRUE(mesh.GetVertices().empty());
    broken = SurfaceWithVertices(10);
    broken.triangleCount = 3;
    EXPECT_FALSE(mesh.SetFromMarchingCubes(broken, true));
}

} // namespace

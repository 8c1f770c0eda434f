#include "Render/Scene/QVQuadMesh.h"

#include <gtest/gtest.h>

// Build needs no GL: the corners and their texture coordinates are kept for the upload at the first Draw.
TEST(QuadMeshTest, BuildPlacesTheTextureOriginAndSize)
{
    QV::QuadMesh quad;
    quad.Build(glm::vec2(0.25f, 0.5f), glm::vec2(0.5f, -0.5f));
    const QV::Mesh& mesh = quad.GetMesh();
    ASSERT_EQ(mesh.GetVertexCount(), 4u);
    EXPECT_EQ(mesh.GetIndexCount(), 6u);
    const std::vector<float>& v = mesh.GetVertices();
    for (size_t i = 0; i < 4; ++i)
    {
        const float* vertex = &v[i * QV::Mesh::k_floatsPerVertex];
        const glm::vec2 corner(vertex[0], vertex[1]);
        const glm::vec2 uv(vertex[6], vertex[7]);
        // (-1, -1) gets the origin, (1, 1) the origin plus the size.
        const glm::vec2 expected = glm::vec2(0.25f, 0.5f) + glm::vec2(0.5f, -0.5f) * (corner + 1.0f) * 0.5f;
        EXPECT_EQ(uv, expected) << i;
        EXPECT_EQ(vertex[5], 1.0f);  // facing +z
    }
    quad.Build();
    EXPECT_EQ(quad.GetMesh().GetVertices()[6 + 3 * QV::Mesh::k_floatsPerVertex], 1.0f);
}

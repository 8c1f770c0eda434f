// Area-weighted vertex normals in both index widths.

#include <gtest/gtest.h>

#include "Render/Scene/QVVertexNormals.h"

TEST(VertexNormalsTest, NormalsAreSummedByArea)
{
    // Two triangles in z = 0 sharing vertices 0 and 2, the second twice the size; vertex 4 is used by none;
    // the third triangle is degenerate.
    const glm::vec3 p[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-2, 0, 0}, {5, 5, 5}};
    const uint16_t i16[9] = {0, 1, 2, 0, 2, 3, 1, 1, 2};
    const uint32_t i32[9] = {0, 1, 2, 0, 2, 3, 1, 1, 2};
    glm::vec3 n16[5], n32[5];
    n16[4] = n32[4] = glm::vec3(7.0f); // reset by the call
    AccumulateVertexNormals(p, n16, i16, 3, 5);
    AccumulateVertexNormals(p, n32, i32, 3, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(n16[i], n32[i]);
    // (v0 - v1) x (v0 - v2) = (-1, 0, 0) x (0, -1, 0) = (0, 0, 1); the second: (0, -1, 0) x (2, 0, 0) = (0, 0, 2).
    EXPECT_EQ(n16[1], glm::vec3(0, 0, 1));
    EXPECT_EQ(n16[0], glm::vec3(0, 0, 3));
    EXPECT_EQ(n16[3], glm::vec3(0, 0, 2));
    EXPECT_EQ(n16[4], glm::vec3(0.0f));
}

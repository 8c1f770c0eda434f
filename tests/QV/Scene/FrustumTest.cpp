// The frustum's planes and corners from a matrix, the box test with its two steps, and the area-weighted
// vertex normals.

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "QV/Scene/QVFrustum.h"

namespace
{

void ExpectNear(const glm::vec4& a, const glm::vec4& b)
{
    EXPECT_NEAR(glm::distance(a, b), 0.0f, 1e-5f) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

} // namespace

TEST(FrustumTest, TheIdentityIsTheUnitCube)
{
    const Frustum f(glm::mat4(1.0f));
    const glm::vec4 planes[6] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 6; ++i)
        ExpectNear(f.planes[size_t(i)], planes[i]);
    EXPECT_EQ(f.corners[0], glm::vec3(-1, -1, 1));
    EXPECT_EQ(f.corners[1], glm::vec3(1, -1, 1));
    EXPECT_EQ(f.corners[6], glm::vec3(1, 1, -1));
    EXPECT_EQ(f.corners[7], glm::vec3(-1, 1, -1));
    EXPECT_EQ(Frustum::IntersectPlanes({1, 0, 0, 1}, {2, 0, 0, 1}, {0, 1, 0, 0}), glm::vec3(0.0f));
}

TEST(FrustumTest, BoxCases)
{
    const Frustum cube(glm::mat4(1.0f));
    struct Case
    {
        const char* name;
        float box[6];
        bool visible;
    };
    const Case cases[] = {
        {"inside", {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}, true},
        {"containing the frustum", {-9, -9, -9, 9, 9, 9}, true},
        {"beyond the right plane", {1.5f, -0.5f, -0.5f, 2.0f, 0.5f, 0.5f}, false},
        {"touching the right plane", {1.0f, -0.5f, -0.5f, 2.0f, 0.5f, 0.5f}, true},
        {"across a corner, rejected by the corners", {1.2f, 1.2f, -9.0f, 9.0f, 9.0f, 9.0f}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cube.IntersectsBox(c.box), c.visible) << c.name;

    // A perspective view down -z: a box in front is seen, one behind the eye is not.
    const glm::mat4 m = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f) *
                        glm::lookAt(glm::vec3(0.0f), glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
    const Frustum view(m);
    const float front[6] = {-1, -1, -10, 1, 1, -8};
    const float behind[6] = {-1, -1, 8, 1, 1, 10};
    const float aside[6] = {50, -1, -10, 52, 1, -8};
    EXPECT_TRUE(view.IntersectsBox(front));
    EXPECT_FALSE(view.IntersectsBox(behind));
    EXPECT_FALSE(view.IntersectsBox(aside));
}

TEST(FrustumTest, NormalsAreSummedByArea)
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

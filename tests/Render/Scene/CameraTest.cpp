#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Render/Scene/QVCamera.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace CameraTestLocal
{

namespace
{

void ExpectNear(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(a[c][r], b[c][r], tolerance) << "column " << c << " row " << r;
}

void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(CameraTest, DefaultLooksDownNegativeZWithIdentities)
{
    QV::Camera camera;
    ExpectNear(camera.GetDirection(), {0, 0, -1});
    ExpectNear(*camera.GetProjectionMatrix(), glm::mat4(1.0f));
    ExpectNear(*camera.GetViewMatrix(), glm::mat4(1.0f));
    ExpectNear(*camera.GetViewProjectionMatrix(), glm::mat4(1.0f));
}

TEST(CameraTest, ViewTimesWorldIsIdentityAndTheNamesKeepTheirContents)
{
    QV::Camera camera;
    camera.SetUp({0, 0, 1});
    camera.SetPosition({3, -2, 1.5f});
    camera.SetDirection({-1, 2, -0.5f});
    camera.UpdateView();
    const glm::mat4& world = *camera.GetViewMatrix();          // camera to world
    const glm::mat4& view = *camera.GetViewProjectionMatrix(); // world to camera
    ExpectNear(view * world, glm::mat4(1.0f));
    ExpectNear(world * view, glm::mat4(1.0f));
    // The world matrix's columns: right, up, backward, position.
    ExpectNear(glm::vec3(world[3]), {3, -2, 1.5f});
    ExpectNear(-glm::vec3(world[2]), glm::normalize(glm::vec3(-1, 2, -0.5f)));
    // A point ahead of the camera lands on the -z axis of the camera.
    const glm::vec4 ahead = view * glm::vec4(camera.GetPosition() + camera.GetDirection() * 4.0f, 1.0f);
    ExpectNear(glm::vec3(ahead), {0, 0, -4});
}

TEST(CameraTest, LookAtAndDirection)
{
    QV::Camera camera;
    camera.SetDirection({0, 3, 0});
    ExpectNear(camera.GetDirection(), {0, 1, 0});
    ExpectNear(camera.GetTarget(), {0, 1, 0});
    camera.SetDirection({0, 0, 0}); // no direction: unchanged
    ExpectNear(camera.GetDirection(), {0, 1, 0});

    camera.SetTarget({10, 0, 0});
    ExpectNear(camera.GetDirection(), {1, 0, 0});
    // Outside look-at mode a new position keeps the direction ...
    camera.SetPosition({0, 10, 0});
    ExpectNear(camera.GetDirection(), {1, 0, 0});
    // ... in look-at mode it re-aims at the target.
    camera.SetLookAtMode(true);
    camera.SetPosition({10, 10, 0});
    ExpectNear(camera.GetDirection(), {0, -1, 0});
}

TEST(CameraTest, PerspectiveAndTangents)
{
    QV::Camera camera;
    camera.SetClipPlanes(0.07f, 100.0f);
    EXPECT_FLOAT_EQ(camera.GetNear(), 0.07f);
    EXPECT_FLOAT_EQ(camera.GetFar(), 100.0f);
    camera.SetPerspective(90.0f, 2.0f);
    ExpectNear(*camera.GetProjectionMatrix(), glm::perspective(glm::radians(90.0f), 2.0f, 0.07f, 100.0f));

    struct Case
    {
        bool isSigned;
        float left, right, up, down;
        float aspect;
        float l, r, t, b; // expected frustum edges at distance 1
    };
    const Case cases[] = {
        {false, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1, 1, 1, -1},
        {false, 0.5f, 1.5f, 1.0f, 0.5f, 2.0f / 1.5f, -0.5f, 1.5f, 1.0f, -0.5f},
        {true, -0.5f, 1.5f, 1.0f, -0.5f, 2.0f / 1.5f, -0.5f, 1.5f, 1.0f, -0.5f},
        {true, 0.2f, 1.0f, 0.8f, 0.1f, 0.8f / 0.7f, 0.2f, 1.0f, 0.8f, 0.1f}, // off-axis, both edges right/up
    };
    for (const Case& c : cases)
    {
        camera.SetSignedFrustum(c.isSigned);
        camera.SetFrustumTangents(c.left, c.right, c.up, c.down);
        EXPECT_NEAR(camera.GetAspect(), c.aspect, 1e-5f);
        const float n = camera.GetNear();
        ExpectNear(*camera.GetProjectionMatrix(), glm::frustum(c.l * n, c.r * n, c.b * n, c.t * n, n, 100.0f));
    }
    camera.SetPixelsPerRadian(900.0f);
    EXPECT_FLOAT_EQ(camera.GetPixelsPerRadian(), 900.0f);
}

} // namespace

} // namespace CameraTestLocal

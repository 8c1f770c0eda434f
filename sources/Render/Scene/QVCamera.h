#pragma once

// The scene camera.
//
// NAMING TRAP, kept on purpose because every caller is written against these names:
//   GetViewMatrix()           returns the camera's WORLD matrix (camera to world: columns right, up, backward
//                             axes and the position);
//   GetViewProjectionMatrix() returns the VIEW matrix (world to camera), WITHOUT any projection.
// The two are each other's inverse. GetProjectionMatrix() is the projection alone; the matrix that takes world
// points to clip space is *GetProjectionMatrix() * *GetViewProjectionMatrix().
//
// Members are public: callers read them and may overwrite them, then call UpdateView() or Update().

#include <cstdint>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{

class TS_API Camera
{
public:
    // Looks along -z from the origin with +y up; every matrix is the identity.
    Camera();

    glm::vec3 GetPosition() const { return m_position; }
    glm::vec3 GetDirection() const { return m_direction; }
    // The up vector as last set.
    glm::vec3 GetUp() const { return m_up; }
    glm::vec3 GetTarget() const { return m_target; }

    // In look-at mode the camera re-aims at the target.
    void SetPosition(const glm::vec3& position);
    // Normalised; the target becomes one unit ahead.
    void SetDirection(const glm::vec3& direction);
    void SetUp(const glm::vec3& up) { m_up = up; }
    // Aims at the target.
    void SetTarget(const glm::vec3& target);
    void SetLookAtMode(bool lookAt) { m_lookAt = lookAt; }

    void SetClipPlanes(float nearPlane, float farPlane);
    float GetNear() const { return m_near; }
    float GetFar() const { return m_far; }

    // Vertical field of view in degrees; a symmetric frustum. Recomputes the matrices.
    void SetPerspective(float fieldOfViewDegrees, float aspect);
    // Tangents of the four half-angles. As magnitudes (default) the frustum spans [-left, right] x [-down, up];
    // signed, they are the edge coordinates themselves ([left, right] x [down, up]). Recomputes the matrices.
    void SetFrustumTangents(float left, float right, float up, float down);
    void SetSignedFrustum(bool isSigned);
    float GetAspect() const { return m_aspect; }

    void SetPixelsPerRadian(float pixels) { m_pixelsPerRadian = pixels; }
    float GetPixelsPerRadian() const { return m_pixelsPerRadian; }
    void SetProjectionMatrix(const glm::mat4& projection) { m_projection = projection; }

    // View and world matrices from position, direction and up.
    void UpdateView();
    // Projection, then view.
    void Update();

    const glm::mat4* GetProjectionMatrix() const { return &m_projection; }
    // Camera to world (see the top of this file).
    const glm::mat4* GetViewMatrix() const { return &m_world; }
    // World to camera, without projection (see the top of this file).
    const glm::mat4* GetViewProjectionMatrix() const { return &m_view; }

    glm::vec3 m_position{0.0f};
    glm::vec3 m_target{0.0f, 0.0f, -1.0f};
    glm::vec3 m_direction{0.0f, 0.0f, -1.0f};
    glm::vec3 m_up{0.0f, 1.0f, 0.0f};
    float m_near = 0.1f;
    float m_far = 100.0f;
    float m_pixelsPerRadian = 1.0f;
    glm::mat4 m_projection{1.0f};
    glm::mat4 m_view{1.0f};  // world to camera
    glm::mat4 m_world{1.0f}; // camera to world
    // Raised by the capture manager while it renders 360 and 180 degree frames.
    uint8_t m_panoramicCapture = 0;

private:
    void UpdateProjection();

    bool m_lookAt = false;
    bool m_useTangents = false;
    bool m_signedFrustum = false;
    float m_fieldOfView = 60.0f;
    float m_aspect = 1.0f;
    float m_tangents[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // left, right, up, down
};

} // namespace QV

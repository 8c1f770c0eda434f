/*
 * Holds a camera's pose and frustum settings and derives its projection, view and world matrices
 * from them. The pose setters and SetClipPlanes only store values, so the matrices stay stale
 * until UpdateView or Update runs. SetPerspective and SetFrustumTangents recompute at once and
 * select the projection form that later updates use.
 */
#include "Render/Scene/QVCamera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace QV
{

Camera::Camera() = default;

void Camera::SetPosition(const glm::vec3& position)
{
    m_position = position;
    if (m_lookAt)
    {
        const glm::vec3 toTarget = m_target - m_position;
        // At the target itself there is no direction to normalise, so the previous one is kept.
        if (glm::dot(toTarget, toTarget) > 0.0f)
            m_direction = glm::normalize(toTarget);
    }
}

void Camera::SetDirection(const glm::vec3& direction)
{
    if (glm::dot(direction, direction) <= 0.0f)
        return;
    m_direction = glm::normalize(direction);
    m_target = m_position + m_direction;
}

void Camera::SetTarget(const glm::vec3& target)
{
    m_target = target;
    const glm::vec3 toTarget = m_target - m_position;
    if (glm::dot(toTarget, toTarget) > 0.0f)
        m_direction = glm::normalize(toTarget);
}

void Camera::SetClipPlanes(float nearPlane, float farPlane)
{
    m_near = nearPlane;
    m_far = farPlane;
}

void Camera::SetPerspective(float fieldOfViewDegrees, float aspect)
{
    m_fieldOfView = fieldOfViewDegrees;
    m_aspect = aspect;
    m_useTangents = false;
    Update();
}

void Camera::SetFrustumTangents(float left, float right, float up, float down)
{
    m_tangents[0] = left;
    m_tangents[1] = right;
    m_tangents[2] = up;
    m_tangents[3] = down;
    // As magnitudes the spans are sums; signed edges give the same width as right - left.
    m_aspect = m_signedFrustum ? (right - left) / (up - down) : (left + right) / (up + down);
    // Magnitudes 1, 1, 0.5, 0.5 and signed edges -1, 1, 0.5, -0.5 both give aspect 2.
    m_useTangents = true;
    Update();
}

void Camera::SetSignedFrustum(bool isSigned)
{
    // Call before SetFrustumTangents: the flag decides how the tangents are read, and nothing is
    // recomputed here.
    m_signedFrustum = isSigned;
}

void Camera::UpdateProjection()
{
    if (!m_useTangents)
    {
        m_projection = glm::perspective(glm::radians(m_fieldOfView), m_aspect, m_near, m_far);
        return;
    }
    const float left = m_signedFrustum ? m_tangents[0] : -m_tangents[0];
    const float right = m_tangents[1];
    const float top = m_tangents[2];
    const float bottom = m_signedFrustum ? m_tangents[3] : -m_tangents[3];
    // A tangent times the near distance is an edge on the near plane: magnitude 0.5 down with near
    // 0.1 puts the bottom at -0.05.
    m_projection = glm::frustum(left * m_near, right * m_near, bottom * m_near, top * m_near, m_near, m_far);
}

void Camera::UpdateView()
{
    // The right axis of a direction parallel to up is undefined; keep the last good matrices then.
    const glm::vec3 right = glm::cross(m_direction, m_up);
    if (glm::dot(right, right) <= 1e-12f)
        return;
    m_view = glm::lookAt(m_position, m_position + m_direction, m_up);
    m_world = glm::inverse(m_view);
}

void Camera::Update()
{
    UpdateProjection();
    UpdateView();
}

} // namespace QV

/*
 * Converts between a single matrix and the stored position, rotation and scale, and tests whether
 * a point touches a sphere or a box. SetTransform splits a matrix into the parts that GetTransform
 * multiplies together again. The dual forms pass the matrix to their base class first and then
 * notify their owner through the callback.
 */
#include "SceneObjects/InteractiveObject/InteractiveObject.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/QVAssert.h"

void InteractiveObject::SetPositionAndRotation(const glm::vec3& position, const glm::mat4& rotation)
{
    m_position = position;
    m_rotation = rotation;
    TSASSERT(m_rotation[3][3] == 1.0f, "RotationMatrix[3].w is not equal to 1.0");
}

glm::mat4 InteractivePoint::GetTransform() const
{
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation;
}

void InteractivePoint::SetTransform(const glm::mat4& transform)
{
    // A point stores no scale, so any scale in the matrix stays in m_rotation and leaves the
    // radius as it was.
    m_rotation = WithoutTranslation(transform);
    m_position = glm::vec3(transform[3]);
}

bool InteractivePoint::IsPointInside(const glm::vec3& point, float tolerance) const
{
    return m_enabled && glm::distance(point, m_position) < tolerance + m_radius;
}

glm::mat4 InteractiveCuboid::GetTransform() const
{
    // Scale and rotation act before the translation, so m_position stays the fixed corner of the
    // box.
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation * glm::scale(glm::mat4(1.0f), glm::vec3(m_scale));
}

void InteractiveCuboid::SetTransform(const glm::mat4& transform)
{
    // Axes of length 2, 2 and 2 give a scale of 2 and unit rotation columns.
    m_scale = (glm::length(glm::vec3(transform[0])) + glm::length(glm::vec3(transform[1])) +
               glm::length(glm::vec3(transform[2]))) /
              3.0f;
    m_rotation = glm::mat4(1.0f);
    for (int column = 0; column < 3; ++column)
        m_rotation[column] = glm::vec4(glm::vec3(transform[column]) / m_scale, 0.0f);
    m_position = glm::vec3(transform[3]);
}

bool InteractiveCuboid::IsPointInside(const glm::vec3& point, float tolerance) const
{
    // In the frame of the box's centre, unscaled: the box spans size / 2 on each side of the origin.
    const glm::mat4 centre = GetTransform() * glm::translate(glm::mat4(1.0f), m_size * 0.5f);
    const glm::vec3 q = glm::vec3(glm::inverse(centre) * glm::vec4(point, 1.0f));
    const glm::vec3 d = glm::abs(q) - m_size * 0.5f;
    // With half size 1, q = (1.5, 0, 0) gives d = (0.5, -1, -1) and distance 0.5; the centre gives
    // -1.
    const float distance = glm::length(glm::max(d, glm::vec3(0.0f))) + std::min(std::max({d.x, d.y, d.z}), 0.0f);
    return tolerance >= distance - 0.05f;
}

void InteractivePointDualTransformation::SetTransform(const glm::mat4& transform)
{
    // Stored before the callback runs, so the callback reads the new transform.
    InteractivePoint::SetTransform(transform);
    if (m_changeCallback)
        m_changeCallback();
}

void InteractivePointDualTransformation::SetSecondRotation(const glm::mat4& rotation)
{
    m_secondRotation = rotation;
    TSASSERT(m_secondRotation[3][3] == 1.f, "rotationMatrix[3][3] is not 1.f");
}

void InteractiveCuboidDualTransformation::SetTransform(const glm::mat4& transform)
{
    InteractiveCuboid::SetTransform(transform);
    if (m_changeCallback)
        m_changeCallback();
}

glm::mat4 InteractiveCuboidDualTransformation::GetSecondTransform() const
{
    return glm::translate(glm::mat4(1.0f), m_secondPosition) * m_secondRotation *
           glm::scale(glm::mat4(1.0f), glm::vec3(m_secondScale));
}

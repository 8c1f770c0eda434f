#include "Framework/VRWorldTransform.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

namespace QV
{
namespace
{
// Whole milliseconds in `seconds`, cut towards zero; out-of-range and NaN inputs are held to the int range
// so the conversion stays defined.
int WholeMilliseconds(float seconds)
{
    const float ms = seconds * 1000.0f;
    if (std::isnan(ms))
        return 0;
    // 2^31 is exactly representable as a float; the int range is [-2^31, 2^31).
    constexpr float k_intLimit = 2147483648.0f;
    if (ms >= k_intLimit)
        return std::numeric_limits<int>::max();
    if (ms <= -k_intLimit)
        return std::numeric_limits<int>::min();
    return static_cast<int>(ms);
}

// The timer keeps counting between animations; it saturates instead of overflowing after weeks of frames.
int SaturatingAdd(int a, int b)
{
    const long long sum = static_cast<long long>(a) + b;
    if (sum > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}
}  // namespace

glm::vec3 VRWorldTransform::TransformPoint(const glm::vec3& dataPoint) const
{
    return glm::vec3(m_matrix * glm::vec4(dataPoint, 1.0f)) + m_position;
}

glm::vec3 VRWorldTransform::InverseTransformPoint(const glm::vec3& roomPoint) const
{
    return glm::vec3(m_inverseMatrix * glm::vec4(roomPoint - m_position, 1.0f));
}

glm::mat4 VRWorldTransform::GetMatrix() const
{
    return m_matrix * m_rotation;
}

glm::mat4 VRWorldTransform::InverseTransformMatrix(const glm::mat4& m) const
{
    return m_inverseMatrix * m;
}

glm::mat4 VRWorldTransform::TransformModelMatrix(const glm::mat4& m, const glm::vec3& dataPoint) const
{
    return glm::translate(glm::mat4(1.0f), TransformPoint(dataPoint)) * m_matrix * m;
}

void VRWorldTransform::SetAngle(float radians)
{
    m_angle = radians;
    const glm::vec3 zAxis(0.0f, 0.0f, 1.0f);
    m_matrix = glm::rotate(glm::mat4(1.0f), radians, zAxis);
    m_inverseMatrix = glm::rotate(glm::mat4(1.0f), -radians, zAxis);
}

void VRWorldTransform::AnimateTo(const glm::vec3& targetPosition)
{
    m_startPosition = m_position;
    m_targetPosition = targetPosition;
    m_positionAnimationRunning = true;
    m_animationTimerMs = 0;
}

void VRWorldTransform::AnimateAngleTo(float targetAngle)
{
    m_startAngle = m_angle;
    m_targetAngle = targetAngle;
    m_angleAnimationRunning = true;
    m_animationTimerMs = 0;
}

void VRWorldTransform::StopAnimation()
{
    m_positionAnimationRunning = false;
    m_angleAnimationRunning = false;
}

void VRWorldTransform::Update(float seconds)
{
    m_animationTimerMs = SaturatingAdd(m_animationTimerMs, WholeMilliseconds(seconds));

    if (m_positionAnimationRunning)
    {
        if (m_animationTimerMs > k_animationTimeMs)
        {
            m_animationTimerMs = k_animationTimeMs;
            m_positionAnimationRunning = false;
        }
        const float t = static_cast<float>(m_animationTimerMs) / static_cast<float>(k_animationTimeMs);
        m_position = m_startPosition + (m_targetPosition - m_startPosition) * t;
    }

    if (m_angleAnimationRunning)
    {
        if (m_animationTimerMs > k_animationTimeMs)
        {
            m_animationTimerMs = k_animationTimeMs;
            m_angleAnimationRunning = false;
        }
        const float t = static_cast<float>(m_animationTimerMs) / static_cast<float>(k_animationTimeMs);
        // Blending the unit vectors of both angles, not the angles, takes the shorter arc across +-pi.
        const float s = std::sin(m_startAngle) + (std::sin(m_targetAngle) - std::sin(m_startAngle)) * t;
        const float c = std::cos(m_startAngle) + (std::cos(m_targetAngle) - std::cos(m_startAngle)) * t;
        SetAngle(std::atan2(s, c));
    }
}
}  // namespace QV

glm::mat4 MultiplyMat4(const glm::mat4& a, const glm::mat4& b)
{
    return a * b;
}

#pragma once

// The map between the data space of the scene and the space of the virtual room: a turn by an angle about
// the data z axis, then a shift by a position. Position and angle can be animated towards targets over a
// fixed 100 ms. Used from the frame thread only; no lock.

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class TS_API VRWorldTransform
{
public:
    // Shared by the position and the angle animation, in milliseconds.
    static constexpr int k_animationTimeMs = 100;

    glm::vec3 TransformPoint(const glm::vec3& dataPoint) const;
    glm::vec3 InverseTransformPoint(const glm::vec3& roomPoint) const;
    // The turn times the rotation set for the eye being drawn.
    glm::mat4 GetMatrix() const;
    glm::mat4 InverseTransformMatrix(const glm::mat4& m) const;
    // Translation to TransformPoint(dataPoint), times the turn, times m.
    glm::mat4 TransformModelMatrix(const glm::mat4& m, const glm::vec3& dataPoint) const;

    // Radians about the data z axis, stored as given (not reduced to a range).
    void SetAngle(float radians);
    float GetAngle() const { return m_angle; }

    glm::vec3 GetPosition() const { return m_position; }
    void SetPosition(const glm::vec3& position) { m_position = position; }
    glm::mat4 GetRotation() const { return m_rotation; }
    void SetRotation(const glm::mat4& rotation) { m_rotation = rotation; }
    glm::vec3 GetEyePoint() const { return m_eyePoint; }
    void SetEyePoint(const glm::vec3& eyePoint) { m_eyePoint = eyePoint; }
    // The tracked head point, in data space.
    glm::vec3 GetStoredPoint() const { return m_storedPoint; }
    void SetStoredPoint(const glm::vec3& storedPoint) { m_storedPoint = storedPoint; }

    glm::vec3 TransformEyePoint() const { return TransformPoint(m_eyePoint); }
    glm::vec3 TransformStoredPoint() const { return TransformPoint(m_storedPoint); }

    // Starting either animation restarts the shared timer, so a running animation of the other kind starts
    // over from its own start value.
    void AnimateTo(const glm::vec3& targetPosition);
    // The angle moves along the shorter arc and ends in the range -pi to pi.
    void AnimateAngleTo(float targetAngle);
    // Both animations stop where they are.
    void StopAnimation();
    void Update(float seconds);

private:
    glm::mat4 m_matrix{1.0f};         // turn by m_angle; no translation
    glm::mat4 m_inverseMatrix{1.0f};  // turn by -m_angle; no translation
    float m_angle = 0.0f;
    glm::vec3 m_position{0.0f};
    glm::mat4 m_rotation{1.0f};
    glm::vec3 m_eyePoint{0.0f};
    glm::vec3 m_storedPoint{0.0f};
    bool m_positionAnimationRunning = false;
    glm::vec3 m_targetPosition{0.0f};
    glm::vec3 m_startPosition{0.0f};
    bool m_angleAnimationRunning = false;
    float m_targetAngle = 0.0f;
    float m_startAngle = 0.0f;
    int m_animationTimerMs = 0;
};
}  // namespace QV

// a x b.
TS_API glm::mat4 MultiplyMat4(const glm::mat4& a, const glm::mat4& b);

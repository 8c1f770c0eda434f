/*
 * Works out where the desk and the things on it stand and how the desk turns after the presenter,
 * as pure functions without shared state. FlatGaze yields the unit or zero heading that
 * TurnTowards and OffsetOfHandle work with, and Frame builds the matrix whose columns ArcPoint
 * reads.
 */
#include "Studio/PodiumLayout.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

namespace PodiumLayout
{
glm::vec3 ArcPoint(const glm::mat4& frame, const glm::vec3& base, float angleDegrees, float distance, float height)
{
    const glm::vec3 right(frame[0]), forward(frame[1]), up(frame[2]);
    // The axis must have unit length, which Frame ensures. With right +X, forward +Y, base at the
    // origin, 90 degrees, distance 1 and height 0.5, the point is (0, 0.4, 0.5).
    const glm::vec3 turned = glm::angleAxis(glm::radians(angleDegrees), up) * right;
    return base + height * up - k_arcBack * forward + distance * turned;
}

glm::vec3 FlatGaze(const glm::vec3& direction)
{
    const glm::vec3 flat(direction.x, direction.y, 0.0f);
    const float length = glm::length(flat);
    return length > 1e-6f ? flat / length : glm::vec3(0.0f);
}

glm::vec3 TurnTowards(const glm::vec3& forward, const glm::vec3& gaze, float dt)
{
    if (gaze == glm::vec3(0.0f))
        return forward;
    if (forward == glm::vec3(0.0f))
        return gaze;
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN.
    const float angle = std::acos(std::clamp(glm::dot(forward, gaze), -1.0f, 1.0f));
    if (angle <= glm::radians(k_turnLimitDegrees))
        return forward;
    const glm::vec3 eased = forward + (gaze - forward) * dt;
    // A whole step onto the opposite direction has no length to normalise: turn on the next frame instead.
    const float length = glm::length(eased);
    return length > 1e-6f ? eased / length : forward;
}

glm::vec2 OffsetOfHandle(const glm::vec3& handle, const glm::vec3& head, const glm::vec3& gaze)
{
    glm::vec3 flat = handle - head;
    flat.z = 0.0f;
    return {std::max(0.0f, glm::dot(flat, gaze)), handle.z - head.z};
}

glm::mat4 Frame(const glm::vec3& right, const glm::vec3& forward, const glm::vec3& place)
{
    glm::mat4 frame(1.0f);
    frame[0] = glm::vec4(right, 0.0f);
    frame[1] = glm::vec4(forward, 0.0f);
    // Parallel or zero axes give no cross product to normalise, so up falls back to +Z.
    const glm::vec3 up = glm::cross(right, forward);
    const float length = glm::length(up);
    frame[2] = glm::vec4(length > 1e-6f ? up / length : glm::vec3(0.0f, 0.0f, 1.0f), 0.0f);
    frame[3] = glm::vec4(place, 1.0f);
    return frame;
}
} // namespace PodiumLayout

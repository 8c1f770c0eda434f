#pragma once

// The world transform's turn about the vertical axis, read back from how it maps the x axis (radians, -pi to
// pi): the same rotation as the stored angle.

#include <cmath>

#include <glm/glm.hpp>

#include "Framework/VRWorldTransform.h"

inline float WorldTurnAngle(const QV::VRWorldTransform& world)
{
    const glm::vec3 x = world.TransformPoint(glm::vec3(1.0f, 0.0f, 0.0f)) - world.TransformPoint(glm::vec3(0.0f));
    return std::atan2(x.y, x.x);
}

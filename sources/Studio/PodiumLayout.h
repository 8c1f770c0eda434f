#pragma once

// Where the presenter's desk stands and where things sit on it, as plain geometry (room axes, +Z up).
//
// The desk's frame has the columns right, forward and up (and the desk's place). Buttons, icons and labels sit on
// circles centred 0.6 behind a base point: the point for (angle a in degrees, distance r, height h) is
// base + h·up − 0.6·forward + r·(right turned by a about up), so 90 degrees lies straight ahead, smaller angles
// to the right and larger ones to the left.

#include <glm/glm.hpp>

#include "TsApi.h"

namespace PodiumLayout
{
// How far behind the base point the circles of the arc are centred.
constexpr float k_arcBack = 0.6f;
// The desk keeps its heading while the gaze stays within this many degrees of it.
constexpr float k_turnLimitDegrees = 60.0f;

TS_API glm::vec3 ArcPoint(const glm::mat4& frame, const glm::vec3& base, float angleDegrees, float distance,
                          float height);

// The viewing direction laid flat and normalised; (0, 0, 0) for a view straight up or down.
TS_API glm::vec3 FlatGaze(const glm::vec3& direction);

// The desk's next heading: the gaze at once when it has none yet (0, 0, 0); kept while the gaze is within 60
// degrees of it; otherwise eased towards the gaze by the fraction dt. A flat gaze of (0, 0, 0) keeps it.
TS_API glm::vec3 TurnTowards(const glm::vec3& forward, const glm::vec3& gaze, float dt);

// The desk's offset from a handle held at `handle`: x the distance ahead of the head along the gaze (never
// negative), y the height relative to the head.
TS_API glm::vec2 OffsetOfHandle(const glm::vec3& handle, const glm::vec3& head, const glm::vec3& gaze);

// Columns (right, 0), (forward, 0), (normalize(right × forward), 0) and (place, 1).
TS_API glm::mat4 Frame(const glm::vec3& right, const glm::vec3& forward, const glm::vec3& place);
} // namespace PodiumLayout

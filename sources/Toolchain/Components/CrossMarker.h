#pragma once

// The three-axis cross that several tools draw at a point of the room (the counting tool's eraser, the label,
// skeleton, mesh-correcting and transformation tools): three segments through the point along x, y and z, each
// from p - h to p + h, with line width `width` and an RGBA colour 0 to 255. Every segment is also appended to
// the user's shared geometry, so the other users of a room see the cross too.

#include <glm/glm.hpp>

#include "TsApi.h"

class ToolServices;

TS_API void DrawCrossMarker(const ToolServices* core, const glm::vec3& point, float halfLength, float width,
                            const glm::ivec4& colour);

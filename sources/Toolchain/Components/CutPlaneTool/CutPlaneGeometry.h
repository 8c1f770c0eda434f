#pragma once

// The arithmetic of the cut-plane tool, free of any project: snapping a normal to an axis, where a plane meets
// a box, and the outline of that meeting as short segments. Planes are (a, b, c, d) with n = (a, b, c): a point
// x lies on the plane when n.x + d = 0, and the renderer keeps the side where n.x + d >= 0.

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace CutPlaneGeometry
{
// The unit axis of the largest |v_i| (ties keep the earlier axis, the zero vector gives x), negative when
// v_i <= 0.
TS_API glm::vec3 SnapToAxis(const glm::vec3& v);

// Where the plane crosses the twelve box edges, an edge's min end excluded and its max end included, so that a
// plane through the max corner gives it three times and one through the min corner not at all.
TS_API std::vector<glm::vec3> IntersectPlaneWithBox(const glm::vec4& plane, const glm::vec3& min,
                                                    const glm::vec3& max);

// The four box corners nearest to the plane, equal distances keeping the corners' fixed order.
TS_API std::vector<glm::vec3> NearestBoxCorners(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max);

// a before b around r, seen from the side n points into: b lies clockwise from a.
TS_API bool PolygonVertexLess(const glm::vec3& r, const glm::vec3& n, const glm::vec3& a, const glm::vec3& b);

// The outline's corners in drawing order: the edge crossings (or, for a plane that misses the box, the nearest
// face when `snapped` or when d < 0), repeated points removed, sorted around the first. Empty for an unused
// slot (0, 0, 0, 0).
TS_API std::vector<glm::vec3> OutlineCorners(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max,
                                             bool snapped);

struct Segment
{
    glm::vec3 from;
    glm::vec3 to;
};

// The closed polygon through `corners` cut into pieces of at most `step` along each edge (the last piece of an
// edge takes the rest). Edges of zero length have no direction and give nothing; a step that is not positive
// gives nothing either (it would never reach the end of an edge).
TS_API std::vector<Segment> OutlineSegments(const std::vector<glm::vec3>& corners, float step);
// The label of an axis-aligned cut through object point `p` with snapped normal `snapped`: "YZ", "XZ" or "XY",
// then " Slice " and the slice's number, counted from the volume's corner (object space is centred on the volume,
// in the units of the voxel size) and kept within 0 to N on that axis. Empty when the normal is no axis or the
// voxel size along it is not positive.
TS_API std::string SliceLabel(const glm::vec3& p, const glm::vec3& snapped, const glm::ivec3& voxels,
                              const glm::vec3& voxelSize);
} // namespace CutPlaneGeometry

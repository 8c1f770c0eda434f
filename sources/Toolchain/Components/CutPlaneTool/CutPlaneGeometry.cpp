/*
 * Works out where a plane cuts a box, turns that into short drawable segments, and names the slice
 * of an axis-aligned cut. OutlineCorners collects the edge crossings, falls back on a box face for
 * some planes without any, and orders the points into a ring. OutlineSegments relies on that
 * order, since it joins neighbours as given and closes the ring itself. No function keeps state
 * between calls.
 */
#include "Toolchain/Components/CutPlaneTool/CutPlaneGeometry.h"

#include <algorithm>
#include <cmath>

namespace CutPlaneGeometry
{
glm::vec3 SnapToAxis(const glm::vec3& v)
{
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(v[i]) > std::abs(v[axis]))
            axis = i;
    glm::vec3 snapped(0.0f);
    snapped[axis] = v[axis] <= 0.0f ? -1.0f : 1.0f;
    return snapped;
}

std::vector<glm::vec3> IntersectPlaneWithBox(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max)
{
    const glm::vec3 n(plane);
    const glm::vec3 length = max - min;
    std::vector<glm::vec3> points;
    auto edge = [&](int axis, const glm::vec3& start) {
        // The change of n.x along the whole edge. Zero means the edge runs parallel to the plane
        // or has no length, and the division below would fail.
        const float along = n[axis] * length[axis];
        if (along == 0.0f)
            return;
        // For x from -1 to 1 and plane (1, 0, 0, -0.5), along is 2 and t is 1.5 / 2 = 0.75, which
        // puts the point at x = 0.5.
        const float t = -(glm::dot(n, start) + plane.w) / along;
        if (t > 0.0f && t <= 1.0f)
        {
            glm::vec3 point = start;
            point[axis] += t * length[axis];
            points.push_back(point);
        }
    };
    edge(0, {min.x, min.y, min.z});
    edge(0, {min.x, max.y, min.z});
    edge(0, {min.x, min.y, max.z});
    edge(0, {min.x, max.y, max.z});
    edge(1, {min.x, min.y, min.z});
    edge(1, {max.x, min.y, min.z});
    edge(1, {min.x, min.y, max.z});
    edge(1, {max.x, min.y, max.z});
    edge(2, {min.x, min.y, min.z});
    edge(2, {max.x, min.y, min.z});
    edge(2, {min.x, max.y, min.z});
    edge(2, {max.x, max.y, min.z});
    return points;
}

std::vector<glm::vec3> NearestBoxCorners(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max)
{
    const glm::vec3 corners[8] = {{max.x, max.y, max.z}, {min.x, max.y, max.z}, {max.x, max.y, min.z},
                                  {min.x, max.y, min.z}, {min.x, min.y, min.z}, {min.x, min.y, max.z},
                                  {max.x, min.y, min.z}, {max.x, min.y, max.z}};
    const double squares = double(plane.x) * plane.x + double(plane.y) * plane.y + double(plane.z) * plane.z;
    const float norm = std::sqrt(float(squares));
    struct Ranked
    {
        float distance;
        glm::vec3 corner;
    };
    std::vector<Ranked> ranked;
    for (const glm::vec3& corner : corners)
        ranked.push_back({std::abs(glm::dot(glm::vec3(plane), corner) + plane.w) / norm, corner});
    // Stability makes the table order above decide ties. In a box from -1 to 1, plane (1, 0, 0,
    // -3) is 2 from the four x = 1 corners and 4 from the others, so that face is returned.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
    std::vector<glm::vec3> nearest;
    for (size_t i = 0; i < 4; ++i)
        nearest.push_back(ranked[i].corner);
    return nearest;
}

bool PolygonVertexLess(const glm::vec3& r, const glm::vec3& n, const glm::vec3& a, const glm::vec3& b)
{
    // With r at the origin and n = +z, a = (0, 1, 0) and b = (1, 0, 0) give -1, so a comes first.
    return glm::dot(n, glm::cross(a - r, b - r)) < 0.0f;
}

namespace
{
void DropRepeats(std::vector<glm::vec3>& points)
{
    points.erase(std::unique(points.begin(), points.end()), points.end());
}
} // namespace

std::vector<glm::vec3> OutlineCorners(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max,
                                      bool snapped)
{
    std::vector<glm::vec3> points = IntersectPlaneWithBox(plane, min, max);
    if (points.empty() && plane != glm::vec4(0.0f))
    {
        // With the origin inside the box, no crossing and d < 0 put the whole box on the side not
        // kept. A tilted normal is snapped first so that the four nearest corners form one face.
        if (snapped)
            points = NearestBoxCorners(plane, min, max);
        else if (plane.w < 0.0f)
            points = NearestBoxCorners(glm::vec4(SnapToAxis(glm::vec3(plane)), plane.w), min, max);
    }
    if (points.empty())
        return points;
    DropRepeats(points);
    // A copy, because the sort moves the elements while the comparison still needs the same pivot.
    const glm::vec3 r = points.front();
    const glm::vec3 n(plane);
    std::stable_sort(points.begin(), points.end(),
                     [&](const glm::vec3& a, const glm::vec3& b) { return PolygonVertexLess(r, n, a, b); });
    // Only adjacent repeats are removed, so a second pass catches those the sort has brought
    // together.
    DropRepeats(points);
    return points;
}

std::vector<Segment> OutlineSegments(const std::vector<glm::vec3>& corners, float step)
{
    std::vector<Segment> segments;
    // Written as a negation so that NaN is turned away too.
    if (!(step > 0.0f))
        return segments;
    const size_t m = corners.size();
    for (size_t k = 0; k < m; ++k)
    {
        const glm::vec3 a = corners[k];
        const glm::vec3 b = corners[(k + 1) % m];
        const float length = glm::length(b - a);
        if (!(length > 0.0f))
            continue;
        const glm::vec3 u = (b - a) / length;
        float t = 0.0f;
        do
        {
            // An edge of 0.12 with step 0.05 gives pieces ending at 0.05, 0.10 and 0.12.
            const float t2 = std::min(t + step, length);
            segments.push_back({a + t * u, a + t2 * u});
            t += step;
        } while (t < length);
    }
    return segments;
}
std::string SliceLabel(const glm::vec3& p, const glm::vec3& snapped, const glm::ivec3& voxels,
                       const glm::vec3& voxelSize)
{
    static const char* const k_axisPlanes[3] = {"YZ", "XZ", "XY"};
    for (int i = 0; i < 3; ++i)
    {
        if (!(std::abs(snapped[i]) > 0.5f))
            continue;
        if (!(voxelSize[i] > 0.0f) || !std::isfinite(p[i]))
            return {};
        // The slice may lie on the far face itself: N, not N - 1, is the last number.
        const double slice = std::round(double(p[i]) / double(voxelSize[i]) + double(voxels[i] / 2));
        // With 100 voxels of size 0.5, p = -10 gives -20 + 50 = slice 30.
        const long n = long(std::clamp(slice, 0.0, double(std::max(voxels[i], 0))));
        return std::string(k_axisPlanes[i]) + " Slice " + std::to_string(n);
    }
    return {};
}
} // namespace CutPlaneGeometry

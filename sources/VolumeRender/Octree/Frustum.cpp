/*
 * Turns a clip matrix into six inward-facing planes, intersects them in threes for the corners,
 * then tests boxes against both. Planes have to be normalised first, then corners, then the corner
 * bounds. The box test is conservative and can accept a box slightly outside the volume.
 */
#include "VolumeRender/Octree/Frustum.h"

#include <algorithm>
#include <cmath>

Frustum::Frustum()
{
    // A zero normal with w = 1 puts any finite box at distance 1, so no plane rejects it.
    m_planes.fill(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    m_corners.fill(glm::vec3(0.0f));
}

Frustum::Frustum(const glm::mat4& m)
{
    // Rows of the matrix (glm is column-major: m[column][row]).
    const glm::vec4 r0(m[0][0], m[1][0], m[2][0], m[3][0]);
    const glm::vec4 r1(m[0][1], m[1][1], m[2][1], m[3][1]);
    const glm::vec4 r2(m[0][2], m[1][2], m[2][2], m[3][2]);
    const glm::vec4 r3(m[0][3], m[1][3], m[2][3], m[3][3]);
    // Clip space keeps -w <= x <= w, so r3 - r0 bounds x above and r3 + r0 below. The order must
    // match the Plane enum.
    m_planes = {r3 - r0, r3 + r0, r3 + r1, r3 - r1, r3 - r2, r3 + r2};
    for (glm::vec4& plane : m_planes)
    {
        const float length = glm::length(glm::vec3(plane));
        if (length > 0.0f)
            plane /= length;
    }

    // Each corner is the common point of three planes (left, right / bottom, top / far, near).
    const glm::vec4 &right = m_planes[Right], &left = m_planes[Left], &bottom = m_planes[Bottom],
                    &top = m_planes[Top], &farPlane = m_planes[Far], &nearPlane = m_planes[Near];
    m_corners = {IntersectPlanes(left, bottom, farPlane),  IntersectPlanes(right, bottom, farPlane),
                 IntersectPlanes(right, top, farPlane),    IntersectPlanes(left, top, farPlane),
                 IntersectPlanes(left, bottom, nearPlane), IntersectPlanes(right, bottom, nearPlane),
                 IntersectPlanes(right, top, nearPlane),   IntersectPlanes(left, top, nearPlane)};
    // Inverted start values let the first corner replace both bounds.
    m_cornerMin = glm::vec3(1e30f);
    m_cornerMax = glm::vec3(-1e30f);
    for (const glm::vec3& corner : m_corners)
    {
        m_cornerMin = glm::min(m_cornerMin, corner);
        m_cornerMax = glm::max(m_cornerMax, corner);
    }
}

glm::vec3 Frustum::IntersectPlanes(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c)
{
    const glm::vec3 p(a), q(b), r(c);
    const glm::vec3 qr = glm::cross(q, r), rp = glm::cross(r, p), pq = glm::cross(p, q);
    const float det = glm::dot(p, qr);
    if (det == 0.0f || std::isnan(det))
        return glm::vec3(0.0f);
    // Cramer's rule: planes x = 1, y = 2, z = 3 have w of -1, -2, -3 and det 1, giving (1, 2, 3).
    return -(a.w * qr + b.w * rp + c.w * pq) / det;
}

bool Frustum::IntersectsBox(const OctreeBox& box) const
{
    for (const glm::vec4& plane : m_planes)
    {
        // The box corner farthest along the plane's inward normal.
        const glm::vec3 far(plane.x >= 0.0f ? box.max.x : box.min.x, plane.y >= 0.0f ? box.max.y : box.min.y,
                            plane.z >= 0.0f ? box.max.z : box.min.z);
        if (glm::dot(glm::vec3(plane), far) + plane.w < 0.0f)
            return false;
    }
    // A large box can straddle the planes' extensions yet miss the volume; the corner bounds catch
    // some of these.
    for (int axis = 0; axis < 3; ++axis)
        if (box.min[axis] > m_cornerMax[axis] || box.max[axis] < m_cornerMin[axis])
            return false;
    return true;
}

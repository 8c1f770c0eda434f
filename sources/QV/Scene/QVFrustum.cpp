/*
 * Derives the planes and corners once, in the constructor, so that a box test needs only dot
 * products and comparisons. The planes must be filled first, because each corner is the meeting
 * point of three of them. The normal sums use no frustum state; both index widths share one
 * template.
 */
#include "QV/Scene/QVFrustum.h"

#include <cmath>

namespace
{

glm::vec4 NormalisedPlane(const glm::vec4& p)
{
    // The distance term is divided too, so the plane stays in place: (0, 0, 2, 4) becomes (0, 0,
    // 1, 2), still z = -2. A zero normal is passed through undivided.
    const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return length > 0.0f ? p / length : p;
}

template<class Index>
void AccumulateNormalsOf(const glm::vec3* v, glm::vec3* n, const Index* indices, size_t triangles, size_t count)
{
    // Earlier contents of the output are discarded. Indices are not checked against count, so each
    // must be below it.
    for (size_t i = 0; i < count; ++i)
        n[i] = glm::vec3(0.0f);
    for (size_t t = 0; t < triangles; ++t)
    {
        const Index i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        const glm::vec3 face = glm::cross(v[i0] - v[i1], v[i0] - v[i2]);
        n[i0] += face;
        n[i1] += face;
        n[i2] += face;
    }
}

} // namespace

Frustum::Frustum(const glm::mat4& m)
{
    // glm indexes by column first, so a row takes one element from each column.
    const auto row = [&m](int i) { return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    planes = {NormalisedPlane(r3 - r0), NormalisedPlane(r3 + r0), NormalisedPlane(r3 + r1),
              NormalisedPlane(r3 - r1), NormalisedPlane(r3 - r2), NormalisedPlane(r3 + r2)};
    enum
    {
        // The order must match that of the planes array, as these values index it.
        Right,
        Left,
        Bottom,
        Top,
        Far,
        Near
    };
    const int corner[8][3] = {{Left, Bottom, Far},  {Right, Bottom, Far},  {Right, Top, Far},  {Left, Top, Far},
                              {Left, Bottom, Near}, {Right, Bottom, Near}, {Right, Top, Near}, {Left, Top, Near}};
    for (int i = 0; i < 8; ++i)
        corners[size_t(i)] = IntersectPlanes(planes[size_t(corner[i][0])], planes[size_t(corner[i][1])],
                                             planes[size_t(corner[i][2])]);
}

glm::vec3 Frustum::IntersectPlanes(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c)
{
    // Cramer's rule on the three plane equations. For x = 1, y = 2 and z = 3, det is 1 and the
    // result is (1, 2, 3).
    const glm::vec3 p(a), q(b), r(c);
    const glm::vec3 qr = glm::cross(q, r);
    const float det = glm::dot(p, qr);
    if (det == 0.0f || std::isnan(det))
        return glm::vec3(0.0f);
    return -(a.w * qr + b.w * glm::cross(r, p) + c.w * glm::cross(p, q)) / det;
}

bool Frustum::IntersectsBox(const float box[6]) const
{
    for (const glm::vec4& p : planes)
    {
        int inside = 0;
        for (int k = 0; k < 8; ++k)
        {
            // The bits of k choose minimum or maximum per axis: k = 5 takes maximum x, minimum y,
            // maximum z.
            const float x = box[(k & 1) ? 3 : 0], y = box[(k & 2) ? 4 : 1], z = box[(k & 4) ? 5 : 2];
            inside += p.x * x + p.y * y + p.z * z + p.w >= 0.0f;
        }
        if (inside == 0)
            return false;
    }
    // A large box can straddle planes and still miss the frustum, so the frustum's corners are
    // also tested against the box's sides.
    for (int axis = 0; axis < 3; ++axis)
    {
        int above = 0, below = 0;
        for (const glm::vec3& c : corners)
        {
            above += c[axis] > box[3 + axis];
            below += c[axis] < box[axis];
        }
        if (above == 8 || below == 8)
            return false;
    }
    return true;
}

void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint16_t* indices,
                             size_t triangleCount, size_t vertexCount)
{
    AccumulateNormalsOf(positions, normals, indices, triangleCount, vertexCount);
}

void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint32_t* indices,
                             size_t triangleCount, size_t vertexCount)
{
    AccumulateNormalsOf(positions, normals, indices, triangleCount, vertexCount);
}

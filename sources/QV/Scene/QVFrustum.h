#pragma once

// The view frustum as six planes and eight corners, for culling boxes (meshes, octree blocks), and the
// area-weighted vertex normals of a triangle list.
//
// Planes come from the rows r0..r3 of a matrix M that takes box coordinates to clip space (OpenGL, -w <= x, y,
// z <= w): right r3 - r0, left r3 + r0, bottom r3 + r1, top r3 - r1, far r3 - r2, near r3 + r2; inside is
// a x + b y + c z + d >= 0 with (a, b, c) of unit length. Corners: 0 left-bottom-far, 1 right-bottom-far,
// 2 right-top-far, 3 left-top-far, 4..7 the same at the near plane.

#include <array>
#include <cstdint>

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API Frustum
{
public:
    explicit Frustum(const glm::mat4& m);

    // False only when the box (minimum x, y, z, maximum x, y, z) is certainly outside; boxes near an edge may
    // answer true. No allocation.
    bool IntersectsBox(const float box[6]) const;
    // The common point of three planes; (0, 0, 0) when their normals are dependent.
    static glm::vec3 IntersectPlanes(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c);

    std::array<glm::vec4, 6> planes{};
    std::array<glm::vec3, 8> corners{};
};

// Sums into each vertex normal the cross products (v0 - v1) x (v0 - v2) of its triangles (unnormalised, so
// larger triangles weigh more); a vertex of no triangle keeps (0, 0, 0).
TS_API void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint16_t* indices,
                                    size_t triangleCount, size_t vertexCount);
TS_API void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint32_t* indices,
                                    size_t triangleCount, size_t vertexCount);

#pragma once

// The view volume of a camera in the space a matrix maps to clip space: six planes (right, left, bottom, top,
// far, near; normals point inwards, unit length) and the eight corners (far face left-bottom, right-bottom,
// right-top, left-top, then the near face in the same order).

#include <array>

#include <glm/glm.hpp>

#include "VolumeRender/Octree/OctreeBox.h"
#include "TsApi.h"

class TS_API Frustum
{
public:
    enum Plane
    {
        Right,
        Left,
        Bottom,
        Top,
        Far,
        Near
    };

    // Everything passes (no plane rejects, corners unbounded) until built from a matrix.
    Frustum();
    // `clipFromSpace` takes points of the space to clip coordinates (projection x view x model).
    explicit Frustum(const glm::mat4& clipFromSpace);

    // False when the box lies wholly outside one plane, or wholly beyond the corners' bounds on one axis.
    bool IntersectsBox(const OctreeBox& box) const;

    // The point common to three planes (a, b, c, d with a x + b y + c z + d = 0); the origin when their normals
    // are linearly dependent.
    static glm::vec3 IntersectPlanes(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c);

    const std::array<glm::vec4, 6>& GetPlanes() const { return m_planes; }
    const std::array<glm::vec3, 8>& GetCorners() const { return m_corners; }

private:
    std::array<glm::vec4, 6> m_planes{};
    std::array<glm::vec3, 8> m_corners{};
    glm::vec3 m_cornerMin{-1e30f};
    glm::vec3 m_cornerMax{1e30f};
};

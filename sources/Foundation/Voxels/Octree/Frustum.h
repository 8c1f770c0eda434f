#pragma once

// The view volume of a camera in the space a matrix maps to clip space: six planes (left, right, bottom, top,
// near, far; normals point inwards) and the eight corners.

#include <array>

#include <glm/glm.hpp>

#include "Foundation/Voxels/Octree/OctreeBox.h"
#include "TsApi.h"

class TS_API Frustum
{
public:
    // Everything passes (no plane rejects, corners unbounded) until built from a matrix.
    Frustum();
    // `clipFromSpace` takes points of the space to clip coordinates (projection x view x model).
    explicit Frustum(const glm::mat4& clipFromSpace);

    // False when the box lies wholly outside one plane, or wholly beyond the corners' bounds on one axis.
    bool IntersectsBox(const OctreeBox& box) const;

    const std::array<glm::vec4, 6>& GetPlanes() const { return m_planes; }
    const std::array<glm::vec3, 8>& GetCorners() const { return m_corners; }

private:
    std::array<glm::vec4, 6> m_planes{};
    std::array<glm::vec3, 8> m_corners{};
    glm::vec3 m_cornerMin{-1e30f};
    glm::vec3 m_cornerMax{1e30f};
};

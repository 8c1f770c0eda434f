#pragma once

// An axis-aligned box in a project's volume (object) space: the box of an octree node.

#include <algorithm>

#include <glm/glm.hpp>

struct OctreeBox
{
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};

    glm::vec3 Centre() const { return (min + max) * 0.5f; }
    glm::vec3 Extent() const { return max - min; }
    // Distance from `point` to the box's surface: positive outside, negative (the depth) inside.
    float SignedDistance(const glm::vec3& point) const
    {
        const glm::vec3 q = glm::abs(point - Centre()) - Extent() * 0.5f;
        return glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max({q.x, q.y, q.z}), 0.0f);
    }
    bool operator==(const OctreeBox& other) const { return min == other.min && max == other.max; }
};

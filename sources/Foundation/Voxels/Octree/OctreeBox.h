#pragma once

// An axis-aligned box in a project's volume (object) space: the box of an octree node.

#include <glm/glm.hpp>

struct OctreeBox
{
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};

    glm::vec3 Centre() const { return (min + max) * 0.5f; }
    glm::vec3 Extent() const { return max - min; }
    bool operator==(const OctreeBox& other) const { return min == other.min && max == other.max; }
};

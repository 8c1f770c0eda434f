#pragma once

// Box tests the octree driver's files share.

#include <glm/glm.hpp>

#include "VolumeRender/Octree/OctreeBox.h"

namespace OctreeDriverBoxes
{

// True when the two boxes share some inside; boxes that only touch do not overlap.
inline bool Overlaps(const OctreeBox& box, const glm::vec3& min, const glm::vec3& max)
{
    return box.min.x < max.x && box.max.x > min.x && box.min.y < max.y && box.max.y > min.y && box.min.z < max.z &&
           box.max.z > min.z;
}

} // namespace OctreeDriverBoxes

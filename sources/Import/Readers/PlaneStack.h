#pragma once

// Shared by the readers that deliver whole planes: a block of several planes is stacked from single ones.

#include <glm/glm.hpp>

#include "Volumes/Raster.h"

// `readPlane(i)` gives plane i of the block (0 .. size.z - 1). A single plane is returned as read; a plane that
// fails fails the whole block.
template <class ReadPlane>
Raster StackPlanes(glm::ivec3 size, ReadPlane&& readPlane)
{
    if (size.z == 1)
        return readPlane(0);
    Raster block;
    for (int i = 0; i < size.z; ++i)
    {
        const Raster plane = readPlane(i);
        if (!plane.Valid())
            return Raster();
        if (!block.Valid())
            block = Raster::ConstructEmpty(plane.GetDataType(), size);
        block.Place(plane, glm::ivec3(0, 0, i));
    }
    return block;
}

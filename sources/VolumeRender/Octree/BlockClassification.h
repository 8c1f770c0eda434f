#pragma once

// The classification of one block of the extraction level on the GPU, before its cube pass on the CPU: the
// block's program ("ClassifyBlock.cs") decides per voxel what is inside from the block's volume and mask
// textures and those of its seven positive neighbours, and the result comes back into a raster one voxel
// larger than the block on each axis. Frame thread only (the GL context).

#include <array>
#include <cstdint>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "TsApi.h"

namespace QV
{
class Shader;
}

namespace MarchingCubes
{

// GL texture names of one block (0 where it has none).
struct TexturePair
{
    uint32_t volume = 0;
    uint32_t mask = 0;
};

struct ClassifyOptions
{
    int channel = 0;
    // 1, 2 or 4.
    int bytesPerChannel = 1;
    // Keep labels apart: each inside voxel's first 16 bits hold its mask id.
    bool splitByID = false;
    // The segmentation mode: inside needs the channel's values and a mask id.
    bool cullOnly = false;
    // The configuration's positive masks: painted voxels are what is inside.
    bool positiveMask = false;
};

// Pair 0 is the block, pairs 1 to 7 its neighbours +x, +y, +z, +x+y, +x+z, +y+z, +x+y+z. rangeMin and rangeMax
// clip the inside to raster voxels (-1 on a side that is not clipped). The raster's type and size are the
// caller's; the program's own threshold uniforms are set by the caller too. False, with the raster as it
// was, without a program or for a raster of no voxels.
TS_API bool ClassifyBlock(Raster& raster, QV::Shader* program, const std::array<TexturePair, 8>& pairs,
                          const glm::ivec3& rangeMin, const glm::ivec3& rangeMax, const ClassifyOptions& options);

} // namespace MarchingCubes

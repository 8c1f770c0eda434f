#pragma once

// Memory planning of the plane-wise conversion (ConversionDriver::ProcessImagePlaneWise), for sources that
// deliver whole planes only. Internal to the conversion library and its tests.
//
// A block layer (bz planes of the padded extent) is read as one slab, straight into its blocks. When a whole
// layer does not fit the memory limit, the layer is split into 2^split slabs of `height` rows each, height
// being the padded extent's height halved `split` times; every slab holds 2^(levels - split) block rows.

#include <cstdint>

#include <glm/glm.hpp>

namespace PlaneWiseConversion
{
// Two thirds of the memory free beyond what the conversion needs anyway; 0 (never a wrapped value) when the
// free memory is not above that minimum.
uint64_t MemoryLimit(uint64_t freeRAM, uint64_t minimalNeededRAM);

struct SlabPlan
{
    // False when not even a slab of one block row stays below the limit (or the limit is 0).
    bool fits = false;
    int split = 0;
    // Rows per slab, a multiple of 4.
    int height = 0;
    // The bytes of the last layer size compared with the limit: the whole layer when split is 0, otherwise
    // a slab of twice the height used (the halving goes one step beyond the first size found to fit).
    uint64_t layerBytes = 0;
};

SlabPlan PlanSlabs(uint64_t bytesPerVoxel, glm::ivec3 paddedExtent, int blockDepth, int levels, uint64_t limit);
}

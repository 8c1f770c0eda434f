#pragma once

// Memory planning of the plane-wise conversion (ConversionDriver::ProcessImagePlaneWise), for sources that
// deliver whole planes only. Internal to the conversion library and its tests.
//
// A block layer (bz planes of the padded extent) is read as one slab, straight into its blocks. When a whole
// layer does not fit the memory limit, the layer is split into 2^split slabs of `height` rows each, height
// being the padded extent's height halved `split` times; every slab holds 2^(levels - split) block rows.
// Into a project that takes encoded blocks, the blocks are encoded as their planes are read, and a step
// holds their records and the rows being read; those steps are planned within a quarter of the memory
// (PlanStreamedSteps), which splits wide layers further.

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

// A quarter of the memory the process may have: of the machine's physical memory (narrowed to its cgroup's
// limit) or of its address space, whichever is less. A plane-wise conversion that encodes its blocks as it
// reads them plans its steps within it.
uint64_t MemoryCap(uint64_t totalPhys, uint64_t addressSpace);

// What the steps of a conversion that encodes its blocks as it reads them hold: each block's record at its
// largest (`recordBytes`), the rows that `tasks` plane-pair tasks read at once (two planes of the image's
// width and the slab's height, and two planes of a block), and `fixedBytes` beside them (the parents'
// assemblies, a record's raw bytes while it is finished).
struct StreamedShape
{
    uint64_t bytesPerVoxel = 1;
    glm::ivec3 paddedExtent = glm::ivec3(0);
    int imageWidth = 0;
    glm::ivec3 blockSize = glm::ivec3(0);
    int levels = 0;
    uint64_t recordBytes = 0;
    uint64_t fixedBytes = 0;
    int tasks = 1;
};
// The bytes `steps` steps of the layer split 2^split times hold at once.
uint64_t StreamedBytes(const StreamedShape& shape, int split, int steps);

struct StreamedPlan
{
    int split = 0;
    // Rows per slab, a multiple of 4.
    int height = 0;
    // Whether the next step is read while the blocks of one are handed over.
    bool overlap = false;
    // What the steps in flight hold at most.
    uint64_t heldBytes = 0;
};
// The least split from `split` on whose step fits `available` (a slab of one block row when none does), and
// two steps in flight where both fit it and `budgetRoom`.
StreamedPlan PlanStreamedSteps(const StreamedShape& shape, int split, uint64_t available, uint64_t budgetRoom);
// The least split (at most `levels`) that gives a time point of 2^levels block layers at least eight steps.
// A step's records are handed over only once its last plane is read, so the last step's records are written
// after everything else is done, while the disk alone works: with few layers that is half or a quarter of
// the time point. In slabs of block rows each step holds less, and the records go to the disk along the run.
int SplitForEarlyWrites(int levels);
}

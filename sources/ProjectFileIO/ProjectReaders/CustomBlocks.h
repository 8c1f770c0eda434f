#pragma once

// Blocks of an open project by place: which stored block holds a position, where a block lies, the walk
// over every stored block that meets a box of a level, and a raster of any box of any level assembled from
// the stored blocks. The tree arithmetic itself is in Volumes/OctreeBlocks.h.
//
// Positions, offsets and sizes are voxels of the level named with them (level 0 is the coarsest, one block
// for the whole volume). Block reads go through the project store; a box that reaches outside the level, and
// blocks that the store does not deliver, leave zeros.

#include <cstdint>
#include <functional>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "ProjectFileIO/Project.h"
#include "TsApi.h"

// One stored block with its place. Destroying it releases its share of the raster.
struct TS_API Block
{
    Raster raster;  // as the store returned it; not valid when the store had none
    glm::vec3 offset = glm::vec3(0.0f);  // origin in voxels of the block's level
    int timepoint = 0;

    Raster GetRaster() const { return raster; }
    void SetRaster(Raster value) { raster = std::move(value); }
    glm::vec3 GetOffset() const { return offset; }
    void SetOffset(glm::vec3 value) { offset = value; }
    int GetTimepoint() const { return timepoint; }
    void SetTimepoint(int value) { timepoint = value; }
};

// Called for the part of a block inside the walked box: the block, that part cropped out of it, the part's
// start and end inside the block (voxels) and the probe position that found the block. False stops the walk.
using BlockVisitor = std::function<bool(const Block& block, Raster cropped, glm::vec3 start, glm::vec3 end,
                                        glm::vec3 probe)>;

// Origin of the block with that path on `level`, in voxels of the level. The time point is not used.
TS_API glm::vec3 GetBlockOffset(ProjectIO::Project project, int timepoint, int level, int path);

// The block that holds `position` on `level`, read from the store: synchronously on this thread, or through
// the store's cache, asking again until the store delivers it (or plainly cannot). A level outside the
// project's tree gives a block without a valid raster.
TS_API Block GetBlockAtPosition(ProjectIO::Project project, int timepoint, int level, glm::vec3 position,
                                bool synchronous);

// Visits the part inside the box of every stored block that meets it, each block once, z slowest. Returns
// false when the visitor stopped the walk.
TS_API bool ForEachBlockInBox(ProjectIO::Project project, int timepoint, int level, glm::vec3 offset, glm::vec3 size,
                              bool synchronous, const BlockVisitor& visitor);

// A raster of the project's voxel type and of the box's size (integer part) holding the box of `level`.
// An empty raster for a negative size or a project without a voxel type.
TS_API Raster GetCustomBlock(ProjectIO::Project project, int timepoint, int level, const glm::vec3& offset,
                             const glm::vec3& size, bool synchronous = false);

// The largest byte at byte columns from.x .. to.x - 1 of the rows from.y .. to.y - 1 of the slices
// from.z .. to.z - 1 (for R8, the largest voxel value of the box); 0 for an empty box. The box is cut to the
// raster's aligned rows; a box reaching past them is reported.
TS_API uint8_t GetMaxValue(Raster& raster, const glm::ivec3& from, const glm::ivec3& to);

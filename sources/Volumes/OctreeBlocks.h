#pragma once

// Arithmetic of the block tree in which a project stores each time point of its volume.
//
// Geometry: K (the tree's branching factor) is 8 for an octree or 4 for a quadtree that halves x and y only;
// B is the block size in voxels, the same on every level. Level L has 2^L blocks along x and y, and along z
// 2^L (K = 8) or 1 (K = 4). Positions on a level are voxels of that level.
//
// Child index of a block in its parent: bit 0 upper half in x, bit 1 upper half in y, bit 2 upper half in z
// (K = 8 only), as Raster::GetMask numbers them.
//
// Path of a block at level L: base-K digits, digit p (weight K^p) being the child index taken at depth L - p,
// so the most significant digit is the child of the root. Equivalently bit a of digit p is bit p of the
// block coordinate on axis a (0 x, 1 y, 2 z).
//
// Block number within one time point, as the project store numbers its blocks: level by level, root first,
// so a block at level L is (K^L - 1) / (K - 1) + path, and the children of block n are K * n + 1 .. K * n + K.
//
// Every function answers a neutral value (0, -1, false or zeros, as each says) for a K other than 4 or 8,
// a level outside 0 .. MaxLevel(K) or a path or block number outside its level; nothing is reported.

#include <cstdint>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace OctreeBlocks
{
TS_API bool IsValidTreeK(int treeK);
// Axes split at every level: 3 for K = 8, 2 for K = 4, 0 otherwise.
TS_API int SplitAxes(int treeK);
// The finest level whose block numbers (of a whole tree down to it) and coordinates still fit 64-bit and
// 32-bit integers: 19 for K = 8, 30 for K = 4; -1 for another K.
TS_API int MaxLevel(int treeK);

// K^L: blocks on level L; 0 when the level is out of range.
TS_API int64_t BlocksOnLevel(int treeK, int level);
// (K^L - 1) / (K - 1): the number of the first block of level L; -1 when the level is out of range.
TS_API int64_t FirstBlockOfLevel(int treeK, int level);
// (K^(H+1) - 1) / (K - 1): blocks of one time point of a tree whose finest level is H; 0 when out of range.
TS_API int64_t BlocksPerTimePoint(int treeK, int pyramidHeight);
// Blocks along x, y and z on level L: (2^L, 2^L, 2^L) or (2^L, 2^L, 1); zeros when out of range.
TS_API glm::ivec3 LevelBlockCounts(int treeK, int level);
// The level's extent in its own voxels: blocks along each axis times B, in single precision.
TS_API glm::vec3 LevelExtent(int treeK, const glm::ivec3& blockSize, int level);

// Block number of the block with that path on level L; -1 when the level or path is out of range.
TS_API int64_t BlockNumber(int treeK, int level, int64_t path);
// Inverse of BlockNumber; false (outputs untouched) for a negative number or one beyond MaxLevel's tree.
TS_API bool LevelAndPath(int treeK, int64_t blockNumber, int& level, int64_t& path);
// -1 for the root.
TS_API int64_t ParentBlock(int treeK, int64_t blockNumber);
// Block number of child `child` (0 .. K - 1) of a block; -1 when either is out of range.
TS_API int64_t ChildBlock(int treeK, int64_t blockNumber, int child);
// Child index of a block in its parent; -1 for the root.
TS_API int ChildIndex(int treeK, int64_t blockNumber);

// Block coordinates of a path on level L (z is 0 for K = 4); (-1, -1, -1) when out of range.
TS_API glm::ivec3 BlockCoordinates(int treeK, int level, int64_t path);
// Inverse of BlockCoordinates; -1 when a coordinate lies outside the level.
TS_API int64_t PathOfBlockCoordinates(int treeK, int level, const glm::ivec3& coordinates);

// Origin of the block with that path on level L, in voxels of the level, computed in single precision;
// zeros when out of range. A z bit in the path is never read for K = 4.
TS_API glm::vec3 BlockOffset(int treeK, const glm::ivec3& blockSize, int level, int64_t path);
// Path of the block that contains a position (voxels of level L), in single precision as the block walk
// takes it. For a position outside the level the path no longer names the block holding it; a negative
// coordinate counts as 0 on its axis. -1 when K, the level or a block size component is out of range.
TS_API int64_t PathAtPosition(int treeK, const glm::ivec3& blockSize, int level, const glm::vec3& position);
}

#pragma once

// The octree (or quadtree) path table of the foreign back-ends: breadth-first path number to block position
// and depth. Path 0 is the root; the children of path p are K*p + 1 + i for child index i = 0 .. K-1, and
// child i lies at twice its parent's position plus Raster::GetMask(i) (bit 0 x, bit 1 y, bit 2 z; a quadtree
// uses only i = 0 .. 3, so z stays 0). Child indices of 8 and above, which no back-end uses, are marked by
// the offset -1000 on every axis.

#include <map>

#include <glm/glm.hpp>

#include "TsApi.h"

// Writes the entry of `path` (x, y, z in block units at its depth, w the depth) and, depth first with the
// children in index order, of every node below it. A node whose first child number K*path + 1 is at or
// above `nodeCount` is a leaf. Other entries of the table are left as they are. An arity below 2 writes
// only the starting node (logged).
TS_API void FillTable(int k, std::map<int, glm::ivec4>& table, int path, int depth, glm::ivec3 position,
                      int nodeCount);

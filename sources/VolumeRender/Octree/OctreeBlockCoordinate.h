#pragma once

// A block's column, row and slice in the grid of one octree level, and its conversion to and from node ids.
// A level L has 2^L cells along x and y and (K/4)^L along z. The digit of a level is x bit + 2 y bit + 4 z bit
// (the child slot); the deepest level's digit has weight K^0. Node id = level index + (K^L - 1) / (K - 1).

#include <cstdint>

#include "TsApi.h"

struct TS_API OctreeBlockCoordinate
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    // The block's index among the nodes of its level. Consumes the fields (they are halved in place).
    int ToLevelIndex(int treeK, int level);
    static OctreeBlockCoordinate FromNodeId(int node, int treeK, int level);
    // (K^level - 1) / (K - 1): the nodes of the levels above `level`.
    static int64_t FirstNodeOfLevel(int treeK, int level);
};

// base^exponent in 64 bits; 1 for exponent 0; 0 for a negative exponent (reported).
TS_API int64_t ipow(int64_t base, int exponent);

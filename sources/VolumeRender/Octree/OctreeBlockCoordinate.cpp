/*
 * Converts grid cells to level indices and node ids back to cells, one base-K digit per level,
 * lowest bit first; both directions must share the digit layout.
 */
#include "VolumeRender/Octree/OctreeBlockCoordinate.h"

#include "Framework/QVAssert.h"

int64_t ipow(int64_t base, int exponent)
{
    if (exponent < 0)
    {
        Print(2, "Exponent of ipow must be > 0");
        return 0;
    }
    int64_t result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

int64_t OctreeBlockCoordinate::FirstNodeOfLevel(int treeK, int level)
{
    if (treeK < 2 || level <= 0)
        return 0;
    // Geometric series: K = 8, level 2 gives (64 - 1) / 7 = 9, the root plus eight children.
    return (ipow(treeK, level) - 1) / (treeK - 1);
}

int OctreeBlockCoordinate::ToLevelIndex(int treeK, int level)
{
    int64_t index = 0;
    for (int i = 0; i < level; ++i)
    {
        // For K = 4, cell (3, 1) at level 2 yields digits 3 and 1, so index 3 + 1 * 4 = 7.
        const int digit = (x % 2) + 2 * (y % 2) + (treeK == 8 ? 4 * (z % 2) : 0);
        index += digit * ipow(treeK, i);
        x /= 2;
        y /= 2;
        z /= 2;
    }
    return static_cast<int>(index);
}

OctreeBlockCoordinate OctreeBlockCoordinate::FromNodeId(int node, int treeK, int level)
{
    OctreeBlockCoordinate coordinate;
    int64_t rest = node - FirstNodeOfLevel(treeK, level);
    for (int i = 0; i < level; ++i)
    {
        const int digit = static_cast<int>(rest % treeK);
        coordinate.x += (digit & 1) << i;
        coordinate.y += ((digit >> 1) & 1) << i;
        // With K = 4 digits stop at 3, so z stays 0.
        coordinate.z += ((digit >> 2) & 1) << i;
        rest /= treeK;
    }
    return coordinate;
}

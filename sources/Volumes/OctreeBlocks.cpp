/*
 * Converts between block numbers, level and path pairs, block coordinates and voxel positions by
 * pure integer and bit arithmetic, with no stored state. LevelInRange guards the shifts, and Power
 * supplies the level sizes from which the numbering follows. The path is the common form: numbers
 * add the level's first block to it, and coordinates are its bits regrouped by axis.
 */
#include "Volumes/OctreeBlocks.h"

#include <cmath>

namespace OctreeBlocks
{
namespace
{
bool LevelInRange(int treeK, int level)
{
    return IsValidTreeK(treeK) && level >= 0 && level <= MaxLevel(treeK);
}

// K^n for a K and exponent the callers have already checked.
int64_t Power(int treeK, int exponent)
{
    // K is 2 to the number of split axes, so the power is a shift: 8^2 is 1 << 6 = 64. The
    // exponent may be MaxLevel + 1, giving shifts of at most 60 for K = 8 and 62 for K = 4.
    return int64_t(1) << (SplitAxes(treeK) * exponent);
}
}

bool IsValidTreeK(int treeK)
{
    return treeK == 8 || treeK == 4;
}

int SplitAxes(int treeK)
{
    return treeK == 8 ? 3 : treeK == 4 ? 2 : 0;
}

// For K = 8, 62 / 3 - 1 = 19. The -1 for another K leaves no valid level.
int MaxLevel(int treeK)
{
    // K^(L + 1) must stay below 2^63 for the block count of a whole tree.
    return IsValidTreeK(treeK) ? 62 / SplitAxes(treeK) - 1 : -1;
}

int64_t BlocksOnLevel(int treeK, int level)
{
    return LevelInRange(treeK, level) ? Power(treeK, level) : 0;
}

int64_t FirstBlockOfLevel(int treeK, int level)
{
    // Sum of all coarser levels: for K = 8 and level 3, 1 + 8 + 64 = 73 = (512 - 1) / 7.
    return LevelInRange(treeK, level) ? (Power(treeK, level) - 1) / (treeK - 1) : -1;
}

int64_t BlocksPerTimePoint(int treeK, int pyramidHeight)
{
    return LevelInRange(treeK, pyramidHeight) ? (Power(treeK, pyramidHeight + 1) - 1) / (treeK - 1) : 0;
}

glm::ivec3 LevelBlockCounts(int treeK, int level)
{
    if (!LevelInRange(treeK, level))
        return glm::ivec3(0);
    const int along = 1 << level;
    return glm::ivec3(along, along, treeK == 8 ? along : 1);
}

glm::vec3 LevelExtent(int treeK, const glm::ivec3& blockSize, int level)
{
    return glm::vec3(LevelBlockCounts(treeK, level)) * glm::vec3(blockSize);
}

int64_t BlockNumber(int treeK, int level, int64_t path)
{
    if (!LevelInRange(treeK, level) || path < 0 || path >= Power(treeK, level))
        return -1;
    return FirstBlockOfLevel(treeK, level) + path;
}

bool LevelAndPath(int treeK, int64_t blockNumber, int& level, int64_t& path)
{
    if (!IsValidTreeK(treeK) || blockNumber < 0)
        return false;
    // Finds the first level that ends beyond the number. For K = 8 the levels end before 1, 9, 73
    // and 585, so block 75 is path 2 on level 3.
    for (int l = 0; l <= MaxLevel(treeK); ++l)
    {
        const int64_t next = FirstBlockOfLevel(treeK, l) + Power(treeK, l);
        if (blockNumber < next)
        {
            level = l;
            path = blockNumber - FirstBlockOfLevel(treeK, l);
            return true;
        }
    }
    return false;
}

int64_t ParentBlock(int treeK, int64_t blockNumber)
{
    int level = 0;
    int64_t path = 0;
    if (!LevelAndPath(treeK, blockNumber, level, path) || level == 0)
        return -1;
    // Subtracting 1 first keeps the last child with its siblings: for K = 8, blocks 1 to 8 all
    // give parent 0, while 8 / 8 would give 1.
    return (blockNumber - 1) / treeK;
}

int64_t ChildBlock(int treeK, int64_t blockNumber, int child)
{
    int level = 0;
    int64_t path = 0;
    // Refusing children of the finest level also keeps the product below within 64 bits.
    if (!LevelAndPath(treeK, blockNumber, level, path) || level >= MaxLevel(treeK) || child < 0 || child >= treeK)
        return -1;
    return treeK * blockNumber + 1 + child;
}

int ChildIndex(int treeK, int64_t blockNumber)
{
    int level = 0;
    int64_t path = 0;
    if (!LevelAndPath(treeK, blockNumber, level, path) || level == 0)
        return -1;
    return int((blockNumber - 1) % treeK);
}

glm::ivec3 BlockCoordinates(int treeK, int level, int64_t path)
{
    if (!LevelInRange(treeK, level) || path < 0 || path >= Power(treeK, level))
        return glm::ivec3(-1);
    const int axes = SplitAxes(treeK);
    glm::ivec3 coordinates(0);
    // Bit a of digit p goes to bit p of axis a. For K = 8 and level 2, path 10 has digits 1 and 2,
    // which gives (2, 1, 0).
    for (int p = 0; p < level; ++p)
        for (int a = 0; a < axes; ++a)
            if ((path >> (p * axes + a)) & 1)
                coordinates[a] |= 1 << p;
    return coordinates;
}

int64_t PathOfBlockCoordinates(int treeK, int level, const glm::ivec3& coordinates)
{
    const glm::ivec3 counts = LevelBlockCounts(treeK, level);
    // A zero count reports an invalid K or level. For K = 4 the z count is 1, so only z = 0
    // passes.
    if (counts.x == 0 || glm::any(glm::lessThan(coordinates, glm::ivec3(0))) ||
        glm::any(glm::greaterThanEqual(coordinates, counts)))
        return -1;
    const int axes = SplitAxes(treeK);
    int64_t path = 0;
    for (int p = 0; p < level; ++p)
        for (int a = 0; a < axes; ++a)
            if ((coordinates[a] >> p) & 1)
                path |= int64_t(1) << (p * axes + a);
    return path;
}

glm::vec3 BlockOffset(int treeK, const glm::ivec3& blockSize, int level, int64_t path)
{
    glm::vec3 offset(0.0f);
    if (!LevelInRange(treeK, level))
        return offset;
    // An upper half taken at digit p shifts the origin by 2^p blocks. Path 10 on level 2 of an
    // octree adds two block widths in x, then one in y.
    for (int p = level - 1; p >= 0; --p)
    {
        const int64_t e = Power(treeK, p);
        const float scale = std::ldexp(1.0f, p);
        if ((path & e) == e)
            offset.x += scale * float(blockSize.x);
        if ((path & (2 * e)) == 2 * e)
            offset.y += scale * float(blockSize.y);
        if (treeK == 8 && (path & (4 * e)) == 4 * e)
            offset.z += scale * float(blockSize.z);
    }
    return offset;
}

int64_t PathAtPosition(int treeK, const glm::ivec3& blockSize, int level, const glm::vec3& position)
{
    if (!LevelInRange(treeK, level) || glm::any(glm::lessThanEqual(blockSize, glm::ivec3(0))))
        return -1;
    // From here on the values are whole block coordinates held as floats.
    glm::vec3 coordinates = glm::floor(position / glm::vec3(blockSize));
    const float along = std::ldexp(1.0f, level);
    glm::vec3 extent(along, along, treeK == 8 ? along : 1.0f);
    const int axes = SplitAxes(treeK);
    int64_t path = 0;
    // Halving the extent axis by axis peels off the path's digits from the most significant one down.
    for (int p = level - 1; p >= 0; --p)
        for (int a = axes - 1; a >= 0; --a)
        {
            // On level 2, x = 3 passes half = 2, leaving 1, then half = 1, setting both x bits. A
            // coordinate beyond the level also passes every test and so lands in the last block on
            // its axis.
            const float half = std::trunc(extent[a] * 0.5f);
            if (coordinates[a] >= half)
            {
                coordinates[a] -= half;
                path += Power(treeK, p) << a;
            }
            extent[a] *= 0.5f;
        }
    return path;
}
}

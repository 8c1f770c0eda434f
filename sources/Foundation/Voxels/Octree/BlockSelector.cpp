/*
 * Sets up an empty block selection: the constructor settles the arity and level first, because
 * BitCount of the two sizes the bit array.
 */
#include "Foundation/Voxels/Octree/BlockSelector.h"

#include <algorithm>

#include "Foundation/Voxels/Octree/OctreeBlockCoordinate.h"
#include "QV/QVAssert.h"

int64_t BlockSelector::BitCount(int treeK, int level)
{
    if (treeK < 2 || level < 0)
        return -1;
    int64_t count = 1;
    for (int i = 0; i < level; ++i)
    {
        // A count returned here only tells that the limit is passed; it need not be K^level.
        if (count > k_maxBits)
            return count; // already too many; stop before the product can overflow
        count *= treeK;
    }
    return count;
}

BlockSelector::BlockSelector(VoxelProject* voxelProject, Core* core, const ProjectIO::Project& project)
    : m_core(core), m_project(voxelProject)
{
    m_treeK = project.GetTreeK() == 4 ? 4 : 8;
    m_pyramidHeight = std::max(0, project.GetPyramidHeight());
    m_level = m_pyramidHeight;
    // With arity 8, level 10 needs 2^30 bits and fits while level 11 needs 2^33, so a height of 11
    // ends at 10.
    while (m_level > 0 && BitCount(m_treeK, m_level) > k_maxBits)
        --m_level;
    if (m_level != m_pyramidHeight)
        Print(2, "Block selector: level %d of a tree of arity %d has too many blocks; using level %d",
              m_pyramidHeight, m_treeK, m_level);
    m_bits.assign(static_cast<size_t>(BitCount(m_treeK, m_level)), false);
}

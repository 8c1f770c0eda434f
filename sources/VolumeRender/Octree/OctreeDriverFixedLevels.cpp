// Fixed levels and forced high resolution: the finest level a fixed level may take for a region of interest,
// and the mode that draws at the finest configured level, keeping the user's mode, level and the project's
// cache size to give them back when it ends.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <algorithm>
#include <cmath>

#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriverBoxes.h"

int OctreeDriver::UpdateMaxFixedLevelByRoi(const glm::vec3& min, const glm::vec3& max)
{
    const OctreeBox root = RootBox();
    const float fraction = std::ldexp(1.0f, -m_pyramidHeight);
    glm::vec3 extent = root.Extent() * fraction;
    if (m_treeK == 4)
        extent.z = root.Extent().z;
    if (extent.x == 0.0f || extent.y == 0.0f || extent.z == 0.0f)
    {
        m_resolutionMode = m_maxFixedLevel = m_fixedLevel = 0;
        return m_fixedLevel;
    }

    int found = 0;
    if (m_resolutionMode != 0)
    {
        for (int level = m_pyramidHeight; level >= 0; --level)
        {
            double count = 1.0;
            for (int axis = 0; axis < 3; ++axis)
            {
                const double lo = std::floor((min[axis] - root.min[axis]) / extent[axis]);
                const double hi = std::ceil((max[axis] - root.min[axis]) / extent[axis]);
                count *= std::max(0.0, hi - lo);
            }
            found = level;
            if (count <= double(m_maxCachedBlocksWithMask))
                break;
            extent.x *= 2.0f;
            extent.y *= 2.0f;
            if (m_treeK == 8)
                extent.z *= 2.0f;
        }
    }
    else
    {
        // Whole levels from the root while their running total fits; below the root only the boxes that
        // overlap the region count.
        std::vector<std::pair<int, OctreeBox>> levelNodes{{0, root}};
        int64_t total = 0;
        for (int level = 0; level <= m_pyramidHeight && !levelNodes.empty(); ++level)
        {
            if (total + int64_t(levelNodes.size()) > m_maxCachedBlocksWithMask)
                break;
            total += int64_t(levelNodes.size());
            found = level;
            std::vector<std::pair<int, OctreeBox>> next;
            for (const auto& [node, box] : levelNodes)
                for (int i = 0; i < m_treeK; ++i)
                {
                    const int64_t child = int64_t(node) * m_treeK + 1 + i;
                    const OctreeBox childBox = GetChildBox(box, i);
                    if (child < m_nodeCount && OctreeDriverBoxes::Overlaps(childBox, min, max))
                        next.emplace_back(int(child), childBox);
                }
            levelNodes.swap(next);
        }
    }
    m_maxFixedLevel = found;
    m_fixedLevel = std::min(m_fixedLevel, found);
    return m_fixedLevel;
}

void OctreeDriver::SetForceHighRes(bool on)
{
    const bool previous = m_forceHighRes;
    m_forceHighRes = on;
    m_restrictToRoi = m_dvr && m_dvr->IsMaskPreviewEnabled();
    if (on)
    {
        if (m_dvr && m_dvr->IsMaskPreviewEnabled() && !m_maskBlocksToSave.empty())
            SaveUpdatedMaskBlocks(false);
        // Only the switch from off saves: a second "on" would otherwise save the forced values over the user's.
        if (!previous)
        {
            m_savedResolutionMode = m_resolutionMode;
            m_savedFixedLevel = m_fixedLevel;
        }
        m_resolutionMode = 1;
        m_fixedLevel = ConfiguredFinestLevel();
        const uint64_t cacheSize = m_project.GetCacheSize();
        const uint64_t maxCacheSize = m_project.GetMaxCacheSize();
        if (!previous)
        {
            if (cacheSize < maxCacheSize)
            {
                m_savedProjectCacheSize = cacheSize;
                m_project.SetCacheSize(maxCacheSize);
            }
            else
                m_savedProjectCacheSize = 0;
        }
        return;
    }
    if (previous)
    {
        m_resolutionMode = m_savedResolutionMode;
        m_fixedLevel = m_savedFixedLevel;
    }
    ClearCache();
    ClearMaskNodes(false, false);
    if (previous && m_savedProjectCacheSize != 0)
    {
        m_project.SetCacheSize(m_savedProjectCacheSize);
        m_savedProjectCacheSize = 0;
    }
}

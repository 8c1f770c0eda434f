// The mask octree: its file, index, painting and hand-over for saving. Until the mask work lands these answer
// their idle values (no file is created or read, nothing is pending) except ClearMaskNodes, which the cache
// operations rely on.

#include "Foundation/Voxels/Octree/OctreeDriver.h"

#include <algorithm>

void OctreeDriver::InitMaskOctreeFile()
{
}

void OctreeDriver::ReadMaskOctreeFile()
{
}

void OctreeDriver::AppendMaskBlock(int, int)
{
}

bool OctreeDriver::AppendMaskOctreeIndex(bool)
{
    return false;
}

VolumeTexture OctreeDriver::GetMaskBlockFromFile(int)
{
    return VolumeTexture();
}

void OctreeDriver::HandleUpdatedMaskBlocks(bool)
{
    // Empties the queue without touching the blocks named in it, so entries do not pile up from
    // one call to the next.
    m_updatedMaskBlocks.clear();
}

void OctreeDriver::UpSampleMaskBlocks(const std::vector<int>&)
{
}

void OctreeDriver::DownSampleMaskBlocks(const std::unordered_set<int>&)
{
}

int OctreeDriver::GetNextMaskBlockToSave()
{
    // Node 0 is a real block, so "nothing to save" has to be a negative value.
    return -1;
}

void OctreeDriver::SaveUpdatedMaskBlocks(bool)
{
}

void OctreeDriver::SetIsSavingMaskBlock(bool saving)
{
    // Setter and getter take the same lock, so the flag can be passed between threads. A caller
    // must not already hold m_maskFileMutex: a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    m_isSavingMaskBlock = saving;
}

bool OctreeDriver::GetIsSavingMaskBlock()
{
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    return m_isSavingMaskBlock;
}

void OctreeDriver::MarkMaskBlockAsUpToDate(int)
{
}

uint64_t OctreeDriver::GetOctreeBlockEntryOffset(int frame, int node) const
{
    // The index is one row of m_nodeCount entries per frame: with 73 nodes, frame 2 and node 5
    // give 2 * 73 + 5 = 151. Negative arguments count as 0, and an index past the table yields 0.
    const uint64_t index = uint64_t(std::max(0, frame)) * uint64_t(std::max(0, m_nodeCount)) + uint64_t(std::max(0, node));
    if (index >= m_maskIndex.m_entries.size())
        return 0;
    // The lowest bit of an entry is not part of the offset and is masked off: 4097 gives 4096.
    return m_maskIndex.m_entries[index] & ~uint64_t(1);
}

uint64_t OctreeDriver::GetOctreeBlockOffsetByPath(int) const
{
    return 0;
}

void OctreeDriver::ClearMaskNodes(bool skipRoot, bool keepProjectCache)
{
    for (size_t node = skipRoot ? 1 : 0; node < m_maskTextures.size(); ++node)
    {
        // The flag vector may be shorter than the texture vector, so it has its own bound check.
        if (node < m_maskRasterUpdated.size())
            m_maskRasterUpdated[node] = true;
        // A texture that exists but is not loaded yet is left in place; just its raster flag is
        // set.
        if (m_maskTextures[node].HasTexture() && m_maskTextures[node].IsLoaded())
            m_maskTextures[node].Reset();
    }
    if (!keepProjectCache)
        m_project.DeleteAllMaskBlocks();
    m_loadedMaskTextureCount = 0;
}

void OctreeDriver::ClearOutdatedMaskRasters()
{
}

void OctreeDriver::ToggleMaskPreviewMode(bool)
{
}

void OctreeDriver::ResetMaskRasterUpdated(bool value)
{
    std::fill(m_maskRasterUpdated.begin(), m_maskRasterUpdated.end(), value);
}

VolumeTexture OctreeDriver::GetMaskOctreeVoxelGrid(int node) const
{
    if (node < 0 || size_t(node) >= m_maskTextures.size())
        return VolumeTexture();
    return m_maskTextures[node];
}

uint16_t OctreeDriver::GetMaskIDCount()
{
    return 0;
}

uint16_t OctreeDriver::GetNextUnusedMaskID(uint16_t id)
{
    // Wraps within 1 to 65535 and never gives 0: 0 becomes 1, 65534 becomes 65535, and 65535
    // becomes 1.
    return static_cast<uint16_t>(id % 65535 + 1);
}

std::vector<uint16_t> OctreeDriver::GetMaskedTags() const
{
    std::vector<uint16_t> tags;
    if (!m_maskedVolumes)
        return tags;
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would not
    // end. ID 0 is left out.
    for (int id = 1; id <= 65535; ++id)
        if (m_maskedVolumes[id] > 0.0f)
            tags.push_back(static_cast<uint16_t>(id));
    return tags;
}

float OctreeDriver::GetMaskedVolumeByID(uint16_t id) const
{
    // The table has 65536 entries, so a uint16_t cannot index past it; without a table the volume
    // is 0.
    return m_maskedVolumes ? m_maskedVolumes[id] : 0.0f;
}

void OctreeDriver::ResetMaskedVolume()
{
    if (m_maskedVolumes)
        std::fill(m_maskedVolumes.get(), m_maskedVolumes.get() + 65536, 0.0f);
}

void OctreeDriver::PaintMaskBlock(int, const OctreeBox&, const glm::mat4&, std::unordered_set<int>&)
{
}

void OctreeDriver::BindMaskBlock(int)
{
}

glm::vec4 OctreeDriver::BindNearestMaskAncestor(int)
{
    return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

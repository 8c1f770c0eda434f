// The block cache: admitting a read block into a texture within the budget, evicting and trimming, the spare
// textures kept for reuse, and the figures the key-framing and the menus read from it.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <algorithm>

#include "VolumeRender/Octree/DenseVoxelRenderer.h"

bool OctreeDriver::Admit(int node, const Raster& raster, bool checkBudget)
{
    const uint64_t blockBytes = uint64_t(std::max<int64_t>(0, m_blockBytes));
    const uint64_t cached = uint64_t(std::max<int64_t>(0, m_cachedBlockCount.load()));
    if (checkBudget)
    {
        const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
        if (m_resolutionMode != 0)
        {
            if (cached * blockBytes > m_gpuBudget)
                return false;
        }
        else if (maskPreview)
        {
            if ((cached + 1) * blockBytes + uint64_t(m_loadedMaskTextureCount + 1) * uint64_t(m_maskBlockBytes) >
                m_gpuBudget)
                return false;
        }
        else if (cached * blockBytes > m_frameBudget)
            return false;
        // Measured free memory keeps eight blocks free for the GPU's other users; a spare texture takes no more.
        else if (m_memoryIsMeasured && uint64_t(m_freeVideoMemoryKB) * 1024 < 8 * blockBytes &&
                 std::none_of(m_spareTextures.begin(), m_spareTextures.end(), [&](const VolumeTexture& t)
                              { return t.HasStorageFor(raster.GetDataType(), raster.GetSize()); }))
            return false;
        if (uint64_t(m_uploadsThisFrame.load()) * blockBytes > k_maxUploadBytesPerFrame)
            return false;
    }

    OctreeNode& record = m_nodes[node];
    if (!record.loaded)
    {
        ++m_cachedBlockCount;
        m_cacheHeap.Push(uint64_t(node));
    }
    record.loaded = true;
    const Raster& texels =
        m_textureReduction == glm::ivec3(1)
            ? raster
            : VolumeTexture::Reduce(raster, m_textureReduction, ImageVoxelsOfBlock(node));
    const Raster::DataType type = texels.GetDataType();
    const glm::ivec3 size = texels.GetSize();
    if (!record.texture.HasStorageFor(type, size))
    {
        const auto spare = std::find_if(m_spareTextures.begin(), m_spareTextures.end(),
                                        [&](const VolumeTexture& t) { return t.HasStorageFor(type, size); });
        if (spare != m_spareTextures.end())
        {
            record.texture = *spare;
            *spare = m_spareTextures.back();
            m_spareTextures.pop_back();
        }
        else
        {
            VolumeTexture fresh;
            fresh.InitStorage(type, size);
            record.texture = fresh;
        }
    }
    record.texture.m_tag = m_frame;
    Touch(node);
    record.texture.Upload(texels, m_valueMap);
    ++m_uploadsThisFrame;
    return true;
}

bool OctreeDriver::EvictOne(uint64_t& id)
{
    if (!m_cacheHeap.PopTop(id))
        return false;
    ReleaseTexture(m_nodes[id]);
    --m_cachedBlockCount;
    return true;
}

void OctreeDriver::ReleaseTexture(OctreeNode& record)
{
    if (record.texture.HasFixedStorage())
        m_spareTextures.push_back(record.texture);
    record.texture = m_placeholder;
    record.loaded = false;
}

uint64_t OctreeDriver::HeldBytes() const
{
    const uint64_t blockBytes = uint64_t(std::max<int64_t>(0, m_blockBytes));
    return (uint64_t(std::max<int64_t>(0, m_cachedBlockCount.load())) + m_spareTextures.size()) * blockBytes;
}

void OctreeDriver::TrimSpares(uint64_t budget)
{
    while (!m_spareTextures.empty() && HeldBytes() > budget)
        m_spareTextures.pop_back();
}

void OctreeDriver::TrimCache()
{
    const uint64_t blockBytes = uint64_t(std::max<int64_t>(0, m_blockBytes));
    const auto cachedBytes = [&] { return uint64_t(std::max<int64_t>(0, m_cachedBlockCount.load())) * blockBytes; };
    const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    // The keys changed through Touch since the last trim. Popping keeps the heap in order, so one rebuild before
    // the first eviction serves the whole loop; a frame that evicts nothing rebuilds nothing.
    bool ordered = false;
    uint64_t id = 0;
    const auto evict = [&]
    {
        if (!ordered)
            m_cacheHeap.Rebuild();
        ordered = true;
        return EvictOne(id);
    };

    if (m_resolutionMode == 0 && maskPreview)
    {
        while (uint64_t(m_loadedMaskTextureCount) * uint64_t(m_maskBlockBytes) + cachedBytes() > m_gpuBudget &&
               evict())
        {
            if (id < m_maskTextures.size() && m_maskTextures[id].IsLoaded())
            {
                m_maskTextures[id].Reset();
                --m_loadedMaskTextureCount;
            }
        }
        const uint64_t masks = uint64_t(m_loadedMaskTextureCount) * uint64_t(m_maskBlockBytes);
        TrimSpares(m_gpuBudget > masks ? m_gpuBudget - masks : 0);
        return;
    }

    if (m_resolutionMode != 0)
        m_frameBudget = m_gpuBudget;
    const auto memoryShort = [&]
    { return m_forceHighRes && uint64_t(m_freeVideoMemoryKB) * 1024 < 8 * blockBytes; };
    for (;;)
    {
        if (cachedBytes() > m_frameBudget)
        {
            // By view the root is drawn whatever the budget: a budget under one block keeps it instead of
            // reading it again every frame.
            if ((m_resolutionMode == 0 && m_cachedBlockCount.load() <= 1) || !evict())
                break;
        }
        // With forced high resolution and too little free memory, textures are deleted (spares first) until
        // enough is free; the loop also stops once nothing is left to evict.
        else if (memoryShort())
        {
            if (m_spareTextures.empty() && !evict())
                break;
            if (!m_spareTextures.empty())
                m_spareTextures.pop_back();
        }
        else
            break;
        if (m_forceHighRes)
            ReadFreeVideoMemory();
    }
    TrimSpares(m_frameBudget);
}

void OctreeDriver::ClearCache()
{
    for (OctreeNode& record : m_nodes)
        if (record.loaded)
            ReleaseTexture(record);
    m_cachedBlockCount = 0;
    uint64_t id = 0;
    while (m_cacheHeap.PopTop(id))
    {
    }
    m_drawList.clear();
}

void OctreeDriver::ReduceCacheByIDs(const std::set<int>& keep)
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
    {
        OctreeNode& record = m_nodes[i];
        if (!record.loaded || keep.count(int(i)))
            continue;
        ReleaseTexture(record);
        --m_cachedBlockCount;
    }
    std::vector<uint64_t> kept;
    uint64_t id = 0;
    while (m_cacheHeap.PopTop(id))
        if (keep.count(int(id)))
            kept.push_back(id);
    for (uint64_t keptId : kept)
        m_cacheHeap.Push(keptId);
}

int64_t OctreeDriver::GetMaxCachedBlockCount() const
{
    return m_dvr && m_dvr->IsMaskPreviewEnabled() ? m_maxCachedBlocksWithMask : m_maxCachedBlocks;
}

bool OctreeDriver::CanKeyFramingProceed() const
{
    const uint64_t cached = uint64_t(std::max<int64_t>(0, m_cachedBlockCount.load()));
    return !(m_missingBlockCount != 0 && (cached + 1) * uint64_t(std::max<int64_t>(0, m_blockBytes)) <= m_frameBudget);
}

// The value of one voxel, read from the block of the finest level that holds it.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "Framework/QVAssert.h"

namespace
{

// This bounds how long a single read may block its calling thread when the block has not been
// loaded yet.
constexpr std::chrono::seconds k_valueReadTimeout{5};

} // namespace

// The result is the stored bits widened to 32: a 4-byte floating point channel comes back as its
// bit pattern, not as a rounded number. 0 also stands for every case without an answer, so a
// caller cannot tell it from a stored 0.
uint32_t OctreeDriver::GetValueAtPosition(int frame, int channel, const glm::vec3& position)
{
    if (m_nodeCount == 0 || m_blockSize.x <= 0 || m_blockSize.y <= 0 || m_blockSize.z <= 0)
        return 0;
    const int channels = static_cast<int>(m_project.GetChannelCount());
    if (channel < 0 || channel >= std::max(1, channels) || frame < 0 || frame >= m_project.GetFrameCount())
        return 0;

    glm::dvec3 p(position);
    for (int axis = 0; axis < 3; ++axis)
    {
        // The image is centred on the origin; the padding beyond it holds no voxel of the volume.
        const double size = double(m_imageVoxels[axis]);
        p[axis] += size * 0.5;
        // Written as a negated test so that a NaN coordinate is refused too. With 100 voxels, -50
        // maps to voxel 0 and 50 is already outside.
        if (!(p[axis] >= 0.0 && p[axis] < size))
            return 0;
    }

    // The finest level's block holding the voxel, and the voxel's place inside it.
    const glm::i64vec3 block = glm::i64vec3(p) / glm::i64vec3(m_blockSize);
    // With blocks of 64, voxel 130 lies in block 2 at place 130 - 128 = 2.
    const glm::i64vec3 voxel = glm::i64vec3(p) - block * glm::i64vec3(m_blockSize);
    OctreeBlockCoordinate coordinate{int32_t(block.x), int32_t(block.y), int32_t(block.z)};
    const int64_t id = OctreeBlockCoordinate::FirstNodeOfLevel(m_treeK, m_pyramidHeight) +
                       coordinate.ToLevelIndex(m_treeK, m_pyramidHeight);

    Raster raster = m_project.GetBlock(frame, int(id), true);
    const auto deadline = std::chrono::steady_clock::now() + k_valueReadTimeout;
    while (!raster.Valid())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            Print(2, "Octree: no block %lld of frame %d after %lld s; the voxel reads as 0", static_cast<long long>(id),
                  frame, static_cast<long long>(k_valueReadTimeout.count()));
            return 0;
        }
        raster = m_project.GetBlock(frame, int(id), false);
        if (!raster.Valid())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    const glm::ivec3 size = raster.GetSize();
    // A raster may be smaller than a full block, so the place is checked against its real size
    // before any pointer is formed.
    if (voxel.x < 0 || voxel.y < 0 || voxel.z < 0 || voxel.x >= size.x || voxel.y >= size.y || voxel.z >= size.z)
        return 0;
    const uint64_t bytesPerVoxel = raster.GetBytesPerVoxel();
    // Channels are interleaved within a voxel: 6 bytes over 3 channels give 2 bytes each.
    const uint64_t width = bytesPerVoxel / uint64_t(std::max(1, channels));
    const uint8_t* row = raster.GetScanLinePtr(int(voxel.y), int(voxel.z));
    const uint8_t* element = row + (uint64_t(voxel.x) * uint64_t(std::max(1, channels)) + uint64_t(channel)) * width;
    if (width == 2)
    {
        // Copying the bytes avoids a misaligned read, as the row pointer promises no alignment.
        uint16_t value;
        std::memcpy(&value, element, 2);
        return value;
    }
    if (width == 4)
    {
        uint32_t value;
        std::memcpy(&value, element, 4);
        return value;
    }
    return *element;
}

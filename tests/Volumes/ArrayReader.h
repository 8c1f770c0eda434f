#pragma once

// A reader over volumes held in memory, one whole-volume Raster per frame, that refuses every request it
// cannot answer from them. Its optional values (voxel size, unit, strings...) let tests see whether a
// handle or filter passes a reader's own answers on. Level l of ReadBlock point-samples every 2^l-th voxel
// of the requested box, so a test can tell which level a read reached.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/IReader.h"
#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"

// A deterministic pattern that differs per voxel, channel, frame and seed, spread over the type's range.
inline Raster PatternVolume(Raster::DataType type, glm::ivec3 size, int frame, int seed = 0)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
    const uint64_t bytesPerVoxel = raster.GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < int(channels); ++c)
                {
                    const uint32_t n = uint32_t(x * 7 + y * 13 + z * 29 + c * 41 + frame * 53 + seed * 17) % 251;
                    uint8_t* p = row + bytesPerVoxel * x;
                    switch (dataType)
                    {
                    case ProjectIO::UINT8: p[c] = uint8_t(n); break;
                    case ProjectIO::UINT16: { const uint16_t v = uint16_t(n * 257 + 3); std::memcpy(p + 2 * c, &v, 2); break; }
                    case ProjectIO::UINT32: { const uint32_t v = n * 16777259u; std::memcpy(p + 4 * c, &v, 4); break; }
                    case ProjectIO::HALF_FLOAT: { const uint16_t v = uint16_t(0x3c00 + n); std::memcpy(p + 2 * c, &v, 2); break; }
                    case ProjectIO::FLOAT: { const float v = float(n) / 250.0f; std::memcpy(p + 4 * c, &v, 4); break; }
                    }
                }
        }
    return raster;
}

class ArrayReader : public IReader
{
public:
    ArrayReader(Raster::DataType type, glm::ivec3 size, int frames, int seed = 0) : m_size(size)
    {
        ProjectIO::RasterTypeToDataTypeAndChannel(type, m_dataType, m_channels);
        for (int f = 0; f < frames; ++f)
            m_frames.push_back(PatternVolume(type, size, f, seed));
    }

    const std::vector<Raster>& Frames() const { return m_frames; }

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override
    {
        return ReadBlock(start, size, frame, 0);
    }
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override
    {
        m_reads.push_back(level);
        if (frame < 0 || frame >= int(m_frames.size()) || level < 0 || level >= m_levels ||
            glm::any(glm::lessThanEqual(size, glm::ivec3(0))) || glm::any(glm::lessThan(start, glm::ivec3(0))) ||
            glm::any(glm::greaterThan(start + size, m_size)))
            return Raster();
        const int step = 1 << level;
        const glm::ivec3 outSize = glm::max((size + step - 1) / step, glm::ivec3(1));
        const Raster& source = m_frames[size_t(frame)];
        Raster block = Raster::ConstructEmpty(source.GetDataType(), outSize);
        const uint64_t bytes = source.GetBytesPerVoxel();
        for (int z = 0; z < outSize.z; ++z)
            for (int y = 0; y < outSize.y; ++y)
                for (int x = 0; x < outSize.x; ++x)
                {
                    const glm::ivec3 at = start + glm::ivec3(x, y, z) * step;
                    std::memcpy(block.GetScanLinePtr(y, z) + bytes * x, source.GetScanLinePtr(at.y, at.z) + bytes * at.x,
                                bytes);
                }
        return block;
    }

    glm::tvec3<int> GetSize() const override { return m_size; }
    int GetFrameCount() const override { return int(m_frames.size()); }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
    bool HasSupportOfArbitraryReads() const override { return true; }
    int GetResolutionLayersCount() const override { return m_levels; }
    glm::tvec3<float> GetVoxelDimensions() override { return m_voxelSize; }
    std::string GetVoxelUnit() const override { return m_unit; }

    // Levels of every read, in the order the reads came.
    std::vector<int> m_reads;
    int m_levels = 1;
    glm::tvec3<float> m_voxelSize{1.0f};
    std::string m_unit;

private:
    glm::ivec3 m_size;
    ProjectIO::DataType m_dataType;
    ProjectIO::Channels m_channels;
    std::vector<Raster> m_frames;
};

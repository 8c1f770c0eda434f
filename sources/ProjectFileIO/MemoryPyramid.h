#pragma once

// A 16-bit one-channel volume and its pyramid held in memory, as an IReader; and the smallest back-end over
// it. Tests, the fuzz target and the benchmark use them to drive the pyramid back-end without a file format.

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Volumes/IReader.h"
#include "ProjectFileIO/ProjectImplPyramid.h"

namespace ProjectIO
{

class MemoryPyramidReader : public IReader
{
public:
    // Level l halves the previous one (rounding up) on x and y, and on z when `treeK` is 8; voxel value
    // (x * 7 + y * 13 + z * 17 + level * 1000 + frame * 3000) % 65521.
    MemoryPyramidReader(glm::ivec3 size, int levels, int frames, int treeK)
        : m_frames(frames)
    {
        glm::ivec3 s = size;
        for (int l = 0; l < levels; ++l)
        {
            m_sizes.push_back(s);
            s = glm::ivec3((s.x + 1) / 2, (s.y + 1) / 2, treeK == 8 ? (s.z + 1) / 2 : s.z);
        }
    }

    static uint16_t Value(int x, int y, int z, int level, int frame)
    {
        return uint16_t((int64_t(x) * 7 + int64_t(y) * 13 + int64_t(z) * 17 + level * 1000 + frame * 3000) % 65521);
    }
    // The box of a level, zero outside it.
    Raster Expected(glm::ivec3 start, glm::ivec3 size, int frame, int level) const
    {
        Raster r = Raster::ConstructEmpty(Raster::R16, size);
        const glm::ivec3 extent = m_sizes[size_t(level)];
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                auto* row = reinterpret_cast<uint16_t*>(r.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::ivec3 p = start + glm::ivec3(x, y, z);
                    if (glm::all(glm::lessThan(p, extent)) && frame < m_frames)
                        row[x] = Value(p.x, p.y, p.z, level, frame);
                }
            }
        return r;
    }

    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override
    {
        ++m_reads;
        if (m_throw)
            throw std::runtime_error("the source failed");
        if (m_fail || level < 0 || level >= int(m_sizes.size()) || glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
            return Raster();
        return Expected(start, size, frame, level);
    }
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override
    {
        return ReadBlock(start, size, frame, 0);
    }
    glm::tvec3<int> GetSize() const override { return m_sizes[0]; }
    int GetFrameCount() const override { return m_frames; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return true; }
    int GetResolutionLayersCount() const override { return int(m_sizes.size()); }

    std::vector<glm::ivec3> m_sizes;
    int m_frames = 1;
    std::atomic<bool> m_fail{false};
    std::atomic<bool> m_throw{false};
    std::atomic<int> m_reads{0};
};

class MemoryPyramidBackEnd : public ProjectImplPyramid
{
public:
    MemoryPyramidBackEnd() : ProjectImplPyramid(80, "Memory") {}
    ~MemoryPyramidBackEnd() override { StopLoading(); }

    static std::shared_ptr<MemoryPyramidBackEnd> Create(std::shared_ptr<IReader> reader, int treeK)
    {
        auto backEnd = std::make_shared<MemoryPyramidBackEnd>();
        backEnd->SetPointer(backEnd);
        backEnd->InitMemoryReservation();
        backEnd->SetReader(std::move(reader), treeK);
        return backEnd;
    }

    void DropAllBlocksForTest() { DropAllBlocks(); }
    void CreateIndex() override {}
    boost::filesystem::path GetPathToTsjFile() override { return {}; }
    glm::tvec3<float> GetVoxelSize() override { return glm::vec3(1.0f); }
};

} // namespace ProjectIO

#pragma once

// Shared by the volume-file tests: a temporary folder, block contents, and the expected content of a file.

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/VolumeFile.h"
#include "Support/ScratchFolder.h"

namespace VolumeTest
{

using namespace ProjectIO;

inline const glm::ivec3 k_block(16, 16, 8);
inline constexpr int k_levels = 1; // 9 blocks per frame

class TempFolder : public ::testing::Test
{
protected:
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_scratch{"vf"};
    const boost::filesystem::path m_folder = m_scratch.Path();
    const std::string m_path = (m_folder / "p.tsj").string();
};

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Compressible (smooth) or not (noise) 16-bit content, different for every seed.
inline Raster MakeBlock(uint32_t seed, bool noise = false, Raster::DataType type = Raster::R16,
                        glm::ivec3 size = k_block)
{
    Raster block = Raster::ConstructEmpty(type, size);
    std::mt19937 rng(seed);
    uint8_t* bytes = block.m_data.get();
    for (uint64_t i = 0; i + 1 < block.GetDataSize(); i += 2)
    {
        const uint16_t v = noise ? uint16_t(rng()) : uint16_t(seed * 37 + (i / 64) + rng() % 8);
        std::memcpy(bytes + i, &v, 2);
    }
    return block;
}

inline std::vector<uint8_t> BytesOf(const Raster& block)
{
    return std::vector<uint8_t>(block.m_data.get(), block.m_data.get() + block.GetDataSize());
}

inline bool AddBlock(VolumeFile& file, int t, int path, const Raster& block)
{
    RecordBuffer record;
    return EncodeBlock(block, record) && file.AddEncodedBlock(t, path, record);
}

// What a file should hold: the frame count and the bytes of every stored slot.
struct Content
{
    int m_frames = 0;
    std::map<std::pair<int, int>, std::vector<uint8_t>> m_blocks;

    void Add(int t, int path, const Raster& block) { m_blocks[{t, path}] = BytesOf(block); }
};

// Every slot of every frame (plus one frame beyond) reads exactly as `expected` says; an empty string when so.
inline std::string Differences(VolumeFile& file, const Content& expected)
{
    std::ostringstream out;
    if (file.GetFrameCount() != expected.m_frames)
        out << "frame count " << file.GetFrameCount() << " instead of " << expected.m_frames << "; ";
    const int nodes = int(file.GetNodesPerFrame());
    for (int t = 0; t <= expected.m_frames; ++t)
        for (int p = 0; p < nodes; ++p)
        {
            Raster block;
            const auto outcome = file.ReadBlock(t, p, block);
            auto it = expected.m_blocks.find({t, p});
            if (it == expected.m_blocks.end())
            {
                if (outcome != VolumeFile::ReadOutcome::NoRecord)
                    out << "(" << t << "," << p << ") should hold no record; ";
            }
            else if (outcome != VolumeFile::ReadOutcome::Ok || BytesOf(block) != it->second)
                out << "(" << t << "," << p << ") differs; ";
        }
    return out.str();
}

} // namespace VolumeTest

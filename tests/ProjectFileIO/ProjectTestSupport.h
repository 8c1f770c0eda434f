#pragma once

// Shared pieces of the project handle tests: a scratch folder and deterministic block contents.

#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Volumes/Raster.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace ProjectTestSupport
{
namespace fs = boost::filesystem;

using ScratchFolder = TestSupport::BasicScratchFolder<fs::path>;

// A block of `type` whose voxels depend on (seed, position): smooth with some noise, so that most blocks
// compress and no two blocks of a test are equal.
inline Raster MakeBlock(Raster::DataType type, glm::ivec3 size, uint32_t seed)
{
    Raster block = Raster::ConstructEmpty(type, size);
    uint8_t* bytes = block.m_data.get();
    uint32_t noise = seed * 2654435761u + 1;
    const uint64_t count = block.GetDataSize();
    for (uint64_t i = 0; i < count; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>((i / 7 + seed * 37) ^ ((noise >> 28) & 3));
    }
    return block;
}

inline bool SameVoxels(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.m_data.get(), b.m_data.get(), a.GetDataSize()) == 0;
}

inline bool IsZeroBlock(const Raster& block, Raster::DataType type, glm::ivec3 size)
{
    if (!block.Valid() || block.GetDataType() != type || block.GetSize() != size)
        return false;
    const uint8_t* bytes = block.m_data.get();
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
    {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

} // namespace ProjectTestSupport

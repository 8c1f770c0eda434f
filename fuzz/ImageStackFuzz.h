#pragma once

// The body of the PNG and JPEG stack targets: the input and a copy of it cut short become the files of a
// three-plane stack, opened through the format's opener; every plane is read alone and the three together.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Import/Readers/ReaderLog.h"
#include "Framework/QVAssert.h"

namespace ImageStackFuzz
{
// Planes larger than this are only opened: reading them is the decoder's time, not the reader's logic.
constexpr uint64_t k_maxPlaneVoxels = uint64_t(1) << 22;

inline void Quiet(const char*, va_list) {}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

inline std::string TemporaryPath(const char* name, const char* extension)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-stack-fuzz-" +
           std::to_string(::getpid()) + "-" + name + "." + extension;
}

template <class Open>
int Run(const uint8_t* data, size_t size, const char* extension, const Open& open)
{
    LoggingFunc = Quiet;
    const std::string whole = TemporaryPath("whole", extension);
    const std::string cut = TemporaryPath("cut", extension);
    if (!WriteFile(whole, data, size) || !WriteFile(cut, data, size - size % 64))
        return 0;
    DataProvider stack = open({whole, cut, whole});
    if (stack.Valid())
    {
        const glm::ivec3 extent = stack.GetSize();
        const Raster::DataType type =
            ProjectIO::DataTypeAndChannelToRasterType(stack.GetDataType(), stack.GetChannelsCount());
        if (extent.z != 3)
            std::abort();
        if (uint64_t(extent.x) * uint64_t(extent.y) <= k_maxPlaneVoxels)
        {
            for (int z = 0; z < 3; ++z)
            {
                const Raster plane = stack.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(extent.x, extent.y, 1), 0);
                if (plane.Valid() && (plane.GetSize() != glm::ivec3(extent.x, extent.y, 1) || plane.GetDataType() != type))
                    std::abort();
            }
            const Raster all = stack.ReadBlock(glm::ivec3(0), extent, 0);
            if (all.Valid() && all.GetSize() != extent)
                std::abort();
        }
    }
    std::remove(whole.c_str());
    std::remove(cut.c_str());
    return 0;
}
} // namespace ImageStackFuzz

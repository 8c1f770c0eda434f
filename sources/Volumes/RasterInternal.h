#pragma once

// Helpers shared by the Raster implementation files; nothing outside Volumes includes this.

#include <cstddef>
#include <cstdint>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"

namespace RasterInternal
{
// Bytes of one component of a store data type; 0 for values outside the enumeration.
inline size_t ComponentSize(ProjectIO::DataType dataType)
{
    switch (dataType)
    {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16:
    case ProjectIO::HALF_FLOAT: return 2;
    case ProjectIO::UINT32:
    case ProjectIO::FLOAT: return 4;
    }
    return 0;
}

inline uint64_t AlignedStride(uint64_t bytesPerVoxel, int width)
{
    return (bytesPerVoxel * static_cast<uint32_t>(width) + 3) & ~uint64_t(3);
}

// Row stride of a raster whose buffer may come from outside: rows are taken as padded when the bytes per
// row (data size / height / depth) are a multiple of 4, and as packed otherwise.
uint64_t DetectedStride(const Raster& raster);

// True when every row of the raster, laid out at `stride`, lies inside its buffer.
bool CoversRows(const Raster& raster, uint64_t stride);

// Lets the system take the pages holding [begin, begin + bytes) of a file-mapped raster out of this
// process's resident set; their contents stay in the mapped file. Does nothing for other rasters.
void DropPages(const Raster& raster, const uint8_t* begin, uint64_t bytes);

// Sleeps 10 ms when more than 95 percent of physical memory is in use: writers into file-mapped rasters
// give the system time to write pages back.
void ThrottleUnderMemoryPressure();
}

#pragma once

// The raster file: a raster's type, size and buffer in a file of its own (byte table in doc/raster-file.md).
//
//   offset 0   int32   data type (Raster::DataType)
//          4   int32   width
//          8   int32   height
//         12   int32   depth
//         16   uint32  data size in bytes (the buffer as it lies in memory, row padding included)
//         20           the buffer as one counted LZ4 block (QV::FileHandle::WriteCompressed)
//
// Little-endian, no magic number. The buffer is stored as it is, so a raster over a buffer with packed rows
// comes back with packed rows.

#include <string>

#include "Volumes/Raster.h"
#include "TsApi.h"

namespace RasterFile
{

// The largest buffer an LZ4 block can hold is 0x7E000000 bytes; larger rasters cannot be exported.
inline constexpr uint64_t k_maxDataSize = 0x7E000000 - 1;

// Writes a temporary file beside `path` (`path` + ".<8 random characters>.tmp", created exclusively), syncs it
// and renames it over `path` (replacing an existing file). A raster that cannot be stored (too large, data
// size fitting neither row layout, no buffer) or a failing write, flush or close (a full disk) is reported and
// gives false; the temporary file is then removed and `path` is untouched.
TS_API bool Export(const Raster& raster, std::string path);

// Opens `path` (relative to the working directory) and replaces the raster's type, size and buffer by the
// file's; its reservation and file-mapped mark stay. A missing, damaged or truncated file, a type outside
// 0 .. 19, or a size field that is neither the aligned nor the packed data size of the stored dimensions is
// reported and gives false with the raster unchanged.
TS_API bool Import(Raster& raster, std::string path);

} // namespace RasterFile

#pragma once

// The Raster form of the binary serialisation: int32_t type, int32_t width, height and depth, then the
// data bytes in the aligned layout (rows padded to 4 bytes), with no length field: a reader derives the
// length from the type and the size. 16 bytes more than the aligned data size.
//
// Include this header wherever a Raster, or a container or record holding rasters, is written or read;
// the serialisation's templates find these overloads through the stream's namespace.
//
// Failures throw the serialisation's IO Error (std::runtime_error). Reading checks the header before
// anything is allocated: a type outside 0 .. 19, a negative size or a data size beyond the bytes left in
// the stream is refused with "IO Error. Failed on Read in QVSerialisation.h line <n>" (as an embedded
// file's count is), and the raster read into is left as it was. <n> is a line of RasterSerialisation.cpp.

#include <cstddef>

#include "Volumes/Raster.h"
#include "Framework/QVSerialisation.h"
#include "TsApi.h"

namespace QVSerialisation
{

template<> struct EncodedSize<Raster> { static constexpr size_t k_min = 16; };

// A raster whose rows are packed (a buffer made elsewhere) is written padded, so it reads back as written.
// A raster whose data size fits neither layout of its type and size, or whose buffer is missing, cannot be
// read back and is refused with "IO Error. Failed on Write ...", before anything is written.
TS_API void Write(Stream& stream, const Raster& value);
TS_API void Read(Stream& stream, Raster& value);

} // namespace QVSerialisation

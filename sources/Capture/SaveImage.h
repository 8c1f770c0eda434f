#pragma once

// Pictures out of rasters. Raster row 0 is the bottom of the picture, so the encoders write the last row
// first. Each function expects one plane (z == 1): another raster fails its assertion and only plane 0 is used.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Foundation/Voxels/Raster.h"
#include "QV/FileSystem/QVLocation.h"
#include "TsApi.h"

// PNG file bytes: R16 as 16-bit grey, RG8 and RG16 as grey with alpha, RGB8 as RGB, RGBA8 as RGBA, any other
// type as 8-bit grey. Empty when the encoder fails.
TS_API std::vector<uint8_t> Raster2PNG(Raster r);
// A new raster of the same type, resampled for R8, RGB8 and RGBA8 (stb_image_resize's default filters); other
// types give a zero-filled raster of the new size.
TS_API Raster Resize(Raster r, glm::ivec2 size);
// Writes Raster2PNG(r) to the path under the root; with `asynchronous` a worker of the shared task pool writes
// it later. A file that cannot be opened writes nothing.
TS_API void WritePngFile(Raster r, const std::string& path, QV::Location::Type root, bool asynchronous = true);

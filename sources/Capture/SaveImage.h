#pragma once

// Pictures out of rasters. Raster row 0 is the bottom of the picture, so the encoders write the last row
// first. Each function expects one plane (z == 1): another raster fails its assertion and only plane 0 is used.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Framework/FileSystem/QVLocation.h"
#include "TsApi.h"

// JPEG file bytes (baseline, the given quality 1..100) of an RGB8 raster; RGBA8 loses its alpha. Other types
// are refused with a log line and an empty result.
TS_API std::vector<uint8_t> Raster2JPEG(Raster r, uint8_t quality);
// PNG file bytes: R16 as 16-bit grey, RG8 and RG16 as grey with alpha, RGB8 as RGB, RGBA8 as RGBA, any other
// type as 8-bit grey. Empty when the encoder fails.
TS_API std::vector<uint8_t> Raster2PNG(Raster r);
// A new raster of the same type, resampled for R8, RGB8 and RGBA8 (stb_image_resize's default filters); other
// types give a zero-filled raster of the new size.
TS_API Raster Resize(Raster r, glm::ivec2 size);
// Writes Raster2PNG(r) to the path under the root; with `asynchronous` a worker of the shared task pool writes
// it later. A file that cannot be opened writes nothing.
TS_API void WritePngFile(Raster r, const std::string& path, QV::Location::Type root, bool asynchronous = true);
// Writes Raster2JPEG(r, quality) to the path under the root, always on a worker of the shared task pool.
TS_API void WriteJpegFile(Raster r, const std::string& path, QV::Location::Type root, uint8_t quality);

// Multi-page TIFF files, one page per plane and rows in memory order, at the path as given. Integer types are
// written as unsigned samples, float and half-float types as IEEE samples; bits per sample are the voxel size
// split over `channelCount`, which must divide it. A raster without voxels writes nothing. With `asynchronous`
// a worker of the shared task pool writes the file later; the voxels are shared, not copied, so the caller
// leaves them alone until then.
TS_API void WriteTiffFile(Raster r, int channelCount, const std::string& path, bool asynchronous = true);
// Only the listed channels (indices 0 to 7, each once), in channel order.
TS_API void WriteTiffFile(Raster r, int channelCount, std::vector<int> channels, const std::string& path,
                          bool asynchronous = true);
// A 16-bit label raster (R16). `exclusion` holds 8192 bytes, one bit per value (v at bit v % 8 of byte v / 8):
// every non-zero value whose bit is set is written as 0. The set is copied, so the caller may free it at once.
TS_API void WriteTiffFileWithExclusion(Raster r, const uint8_t* exclusion, const std::string& path,
                                       bool asynchronous = true);

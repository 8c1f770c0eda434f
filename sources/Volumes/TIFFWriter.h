#pragma once

// Writes a volume held in memory in the raster layout as one multi-page TIFF file, one page per slice.
//
// Input layout: `depth` slices of `height` rows; each row holds `width` voxels of `bytesPerVoxel` bytes and
// is padded to the next multiple of 4 bytes; slices follow without gaps. The buffer is only read.
// Output rows are unpadded, uncompressed and contiguous (all samples of a pixel together), photometric
// "minimum is black", orientation top left. Data of 4 GiB or more is written as BigTIFF.
//
// The file is written beside the target under a temporary name and renamed over it only once every page
// is on disk, so a failed write leaves an existing file at the path as it was.
//
// Results: k_tiffWritten, or k_tiffNotOpened when nothing could be started (the file could not be
// created, or the arguments describe no image; a line on standard output or in the log says which), or
// k_tiffWriteFailed when libtiff refused a row, a page or the final flush (libtiff reports the cause
// through its own handlers) or the finished file could not be put in place.

#include <cstdint>
#include <string>

#include "TsApi.h"

constexpr int k_tiffWritten = 0;
constexpr int k_tiffNotOpened = 1;
constexpr int k_tiffWriteFailed = 2;

// All channels. Bits per sample are bytesPerVoxel * 8 / channelCount; sampleFormat is the TIFF value
// (1 unsigned integer, 2 signed integer, 3 IEEE floating point).
TS_API int WriteTiffStack(const uint8_t* data, int width, int height, int depth, int bytesPerVoxel, int channelCount,
                          int sampleFormat, const std::wstring& path);

// Only the channels whose bit is set in channelMask (bit k for channel k), in channel order.
TS_API int WriteTiffStackChannels(const uint8_t* data, int width, int height, int depth, int bytesPerVoxel,
                                  int channelCount, int sampleFormat, uint8_t channelMask, const std::wstring& path);

// A 16-bit label volume. `exclusion` is a bit set of 8192 bytes over the 16-bit values (value v at bit v % 8
// of byte v / 8); every non-zero value whose bit is set is written as 0. A null set excludes nothing.
TS_API int WriteTiffStack16(const uint8_t* data, int width, int height, int depth, const uint8_t* exclusion,
                            const std::wstring& path);

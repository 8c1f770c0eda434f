#pragma once

// Decoding of colour-map PNG files (the user's palette folder) into 8-bit RGB or RGBA pixels: grey, grey with
// alpha, indexed and low-depth images are expanded, 16-bit samples reduced to their high byte, so that the
// pixels can be uploaded and hashed as bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Volumes/Raster.h"
#include "TsApi.h"

namespace ColorMapPng
{

struct Image
{
    int width = 0;
    int height = 0;
    // 3 (RGB) or 4 (RGBA).
    int channels = 0;
    // Rows top first, tightly packed: width * channels bytes each.
    std::vector<uint8_t> pixels;
};

// False, with the reason, for anything that is not a PNG of at most `maxSide` pixels on either side.
TS_API bool Decode(const uint8_t* bytes, size_t size, int maxSide, Image& image, std::string& error);

// The pixels as a raster of type RGB8 or RGBA8 and size (width, height, 1), rows padded to 4 bytes.
TS_API Raster ToRaster(const Image& image);

} // namespace ColorMapPng

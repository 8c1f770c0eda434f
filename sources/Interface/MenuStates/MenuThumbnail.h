#pragma once

// Library thumbnails for the main menu: the library keeps a project's thumbnail as Base64 text of an image file
// (PNG, JPEG, ... anything stb_image reads). Decoding is split in two so that the cheap-to-check step runs on a
// worker and the pixels are made where they are uploaded.

#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

struct TS_API MenuThumbnailPixels
{
    int32_t width = 0;
    int32_t height = 0;
    // 8-bit RGBA, top row first.
    std::vector<uint8_t> rgba;
};

// Pictures larger than this on either side are refused before their pixels are decoded.
constexpr int32_t k_menuThumbnailMaxSide = 4096;

// The image file's bytes of a thumbnail text ("" for empty or undecodable text).
TS_API std::string DecodeMenuThumbnailText(const std::string& base64);
// Decodes an image file's bytes into RGBA; false (pixels untouched) for bytes that are not a readable picture or
// whose sides are 0 or above k_menuThumbnailMaxSide.
TS_API bool DecodeMenuThumbnailImage(const std::string& bytes, MenuThumbnailPixels& pixels);

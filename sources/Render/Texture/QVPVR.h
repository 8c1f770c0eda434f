#pragma once

// The PVR texture subset of the engine (doc/pvr-texture.md): the version-3 container with uncompressed
// 8-bit R, RG, RGB, RGBA and 16-bit float RGBA pixels, mip chains and 6-face cube maps. Parsing and writing
// are free of GL; TextureManager uploads what Parse accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

namespace QV::PVR
{

constexpr uint32_t k_version = 0x03525650; // "PVR\3" little-endian
constexpr size_t k_headerSize = 52;
constexpr uint32_t k_maxSize = 16384;

enum class Format
{
    R8,
    RG8,
    RGB8,
    RGBA8,
    RGBA16F,
};

TS_API size_t BytesPerPixel(Format format);

struct Image
{
    Format format = Format::RGBA8;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t faces = 1;   // 1, or 6 for a cube map (+x, -x, +y, -y, +z, -z)
    uint32_t mipCount = 1;
    bool sRGB = false;    // the colour-space word of the file; the loader's flag decides the GL format
    // All levels, largest first; within a level the faces in order; rows top to bottom as stored.
    std::vector<uint8_t> data;

    // Byte offset and size of one face of one level inside `data`.
    size_t LevelOffset(uint32_t level, uint32_t face) const;
    size_t LevelSize(uint32_t level) const;
    uint32_t LevelWidth(uint32_t level) const;
    uint32_t LevelHeight(uint32_t level) const;
};

// Checks the whole header and the announced data size before anything is allocated. False with the reason
// in `error` for anything outside the subset: short header, wrong tag, zero or over-large sizes, a depth,
// surface or face count outside it, compressed or unknown pixel formats, or data shorter than announced.
TS_API bool Parse(const uint8_t* bytes, size_t size, Image& image, std::string& error);

// The file bytes of an image (no metadata).
TS_API std::string Write(const Image& image);

// Appends box-filtered levels to an 8-bit image with one level, down to 1x1.
TS_API void BuildMipChain(Image& image);

// Decodes a PNG (stb_image) into a one-level image of its own channel count. False with the reason on failure.
TS_API bool FromPNG(const std::string& path, Image& image, std::string& error);

// Six PNGs of one square size and channel count ("xp.png", "xn.png", "yp.png", "yn.png", "zp.png", "zn.png" in
// `folder`) into a cube map.
TS_API bool CubeFromPNGFolder(const std::string& folder, Image& image, std::string& error);

} // namespace QV::PVR

#pragma once

// TIFF files made for tests with libtiff, and the sample values they hold.
//
// Every sample is a function of (page, x, y, sample) and the layout (Raw), so a test compares what a reader
// delivers with Expected without keeping the written data.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tiffio.h>
#include "Support/ScratchFolder.h"

namespace TIFFTestFiles
{
using TempFolder = TestSupport::ScratchFolder;

struct Layout
{
    uint32_t width = 5;
    uint32_t height = 4;
    int pages = 3;
    uint16_t bits = 8;
    uint16_t samplesPerPixel = 1;
    // Count of extra samples written into the ExtraSamples tag, of the type below.
    uint16_t extraSamples = 0;
    uint16_t extraSampleType = EXTRASAMPLE_UNASSALPHA;
    // -1: chosen from the samples (grey or RGB); -2: the tag is left out.
    int photometric = -1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    bool bigEndian = false;
    bool tiled = false;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 3;
    std::string description;
    float xResolution = 0.0f;
    float yResolution = 0.0f;
    int resolutionUnit = -1;
    // Shifts every value, so that files of a sequence differ.
    int seed = 0;
};

// The stored bits of one sample.
inline uint32_t Raw(const Layout& layout, int page, uint32_t x, uint32_t y, int sample)
{
    const uint32_t v = uint32_t(layout.seed * 101 + page * 31 + int(y) * 7 + int(x) * 3 + sample * 50 + 1);
    switch (layout.bits)
    {
    case 1: return (x + y + uint32_t(page) + uint32_t(layout.seed)) % 3 == 0 ? 1 : 0;
    case 8: return v & 0xff;
    case 16:
        // Signed data gets negative values, so that the shift to unsigned shows.
        return layout.sampleFormat == SAMPLEFORMAT_INT ? uint32_t(uint16_t(int16_t(int(v) - 300))) : (v * 257) & 0xffff;
    case 32:
        if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP)
            return std::bit_cast<uint32_t>(float(v) * 0.25f - 3.0f);
        return v * 16777259u;
    }
    return v;
}

// What a reader delivers for a sample: 1-bit data unpacked to 0/255 (0/1 for palette images), floats
// as floats, signed samples plus half their range, everything else as the stored bits read unsigned.
inline double Expected(const Layout& layout, int page, int x, int y, int sample)
{
    const uint32_t raw = Raw(layout, page, uint32_t(x), uint32_t(y), sample);
    if (layout.bits == 1)
        return raw ? (layout.photometric == PHOTOMETRIC_PALETTE ? 1.0 : 255.0) : 0.0;
    if (layout.bits == 32 && layout.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return std::bit_cast<float>(raw);
    if (layout.sampleFormat == SAMPLEFORMAT_INT && layout.photometric != PHOTOMETRIC_PALETTE)
        return double(raw ^ (uint32_t(1) << (layout.bits - 1)));
    return raw;
}

inline void Put(std::vector<uint8_t>& bytes, size_t offset, uint16_t bits, uint32_t value)
{
    switch (bits)
    {
    case 8: bytes[offset] = uint8_t(value); break;
    case 16: { const uint16_t v = uint16_t(value); std::memcpy(&bytes[offset], &v, 2); break; }
    case 32: std::memcpy(&bytes[offset], &value, 4); break;
    }
}

// One page's samples in the file's layout, native byte order (libtiff swaps them for big-endian files).
inline std::vector<uint8_t> PageBytes(const Layout& layout, int page)
{
    const uint32_t spp = layout.samplesPerPixel;
    if (layout.bits == 1)
    {
        const size_t rowBytes = (layout.width * spp + 7) / 8;
        std::vector<uint8_t> bytes(rowBytes * layout.height, 0);
        for (uint32_t y = 0; y < layout.height; ++y)
            for (uint32_t x = 0; x < layout.width; ++x)
                if (Raw(layout, page, x, y, 0))
                    bytes[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        return bytes;
    }
    if (layout.bits != 8 && layout.bits != 16 && layout.bits != 32)
        return std::vector<uint8_t>((size_t(layout.width) * spp * layout.bits + 7) / 8 * layout.height, 0);
    const size_t sampleBytes = layout.bits / 8;
    std::vector<uint8_t> bytes(size_t(layout.width) * layout.height * spp * sampleBytes);
    for (uint32_t y = 0; y < layout.height; ++y)
        for (uint32_t x = 0; x < layout.width; ++x)
            for (uint32_t s = 0; s < spp; ++s)
            {
                // Planar files hold all of sample 0, then all of sample 1, ...
                const size_t index = layout.planar == PLANARCONFIG_SEPARATE
                                         ? (size_t(s) * layout.height + y) * layout.width + x
                                         : (size_t(y) * layout.width + x) * spp + s;
                Put(bytes, index * sampleBytes, layout.bits, Raw(layout, page, x, y, int(s)));
            }
    return bytes;
}

inline void WriteTIFF(const std::string& path, const Layout& layout)
{
    TIFF* tif = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr) << path;
    for (int page = 0; page < layout.pages; ++page)
    {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
        int photometric = layout.photometric;
        if (photometric == -1)
            photometric = layout.samplesPerPixel - layout.extraSamples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        if (photometric >= 0)
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
        if (photometric == PHOTOMETRIC_PALETTE)
        {
            std::vector<uint16_t> map(size_t(1) << layout.bits);
            for (size_t i = 0; i < map.size(); ++i)
                map[i] = uint16_t(i * 65535 / (map.size() - 1));
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        if (layout.extraSamples > 0)
        {
            std::vector<uint16_t> types(layout.extraSamples, layout.extraSampleType);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, layout.extraSamples, types.data());
        }
        if (!layout.description.empty())
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, layout.description.c_str());
        if (layout.xResolution != 0.0f)
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, layout.xResolution);
        if (layout.yResolution != 0.0f)
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, layout.yResolution);
        if (layout.resolutionUnit >= 0)
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(layout.resolutionUnit));
        if (layout.pages > 1)
        {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(layout.pages));
        }

        std::vector<uint8_t> bytes = PageBytes(layout, page);
        if (layout.tiled)
        {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
            std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)), 0);
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
                ASSERT_GE(TIFFWriteEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())), 0);
        }
        else
        {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
            const tmsize_t scanline = TIFFScanlineSize(tif);
            const uint32_t planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samplesPerPixel : 1;
            for (uint32_t plane = 0; plane < planes; ++plane)
                for (uint32_t y = 0; y < layout.height; ++y)
                    ASSERT_EQ(TIFFWriteScanline(tif, bytes.data() + (size_t(plane) * layout.height + y) * size_t(scanline),
                                                y, uint16_t(plane)),
                              1);
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// A little-endian classic TIFF of `pages` pages of 1 x 1 8-bit grey pixels, page p holding PixelOfPage(p),
// written directly: libtiff writing tens of thousands of pages one directory at a time is slow.
inline uint8_t PixelOfPage(uint32_t page)
{
    return uint8_t(page * 7 + page / 256);
}

inline void WriteTinyPages(const std::string& path, uint32_t pages)
{
    constexpr uint16_t k_entries = 9;
    constexpr uint32_t k_pageBytes = 2 + k_entries * 12 + 4 + 2; // directory, next offset, pixel and a pad byte
    std::vector<uint8_t> file(8 + size_t(pages) * k_pageBytes, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'I';
    file[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    for (uint32_t p = 0; p < pages; ++p)
    {
        const size_t at = 8 + size_t(p) * k_pageBytes;
        const size_t pixel = at + 2 + k_entries * 12 + 4;
        put16(at, k_entries);
        const uint32_t entries[k_entries][3] = {
            {256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, uint32_t(pixel)},
            {277, 3, 1}, {278, 4, 1}, {279, 4, 1},
        };
        for (uint16_t e = 0; e < k_entries; ++e)
        {
            const size_t entry = at + 2 + size_t(e) * 12;
            put16(entry, uint16_t(entries[e][0]));
            put16(entry + 2, uint16_t(entries[e][1]));
            put32(entry + 4, 1);
            if (entries[e][1] == 3)
                put16(entry + 8, uint16_t(entries[e][2]));
            else
                put32(entry + 8, entries[e][2]);
        }
        put32(at + 2 + k_entries * 12, p + 1 < pages ? uint32_t(at + k_pageBytes) : 0);
        file[pixel] = PixelOfPage(p);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
}
}

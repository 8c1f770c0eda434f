#pragma once

// EasyBMP: the engine's own decoder of uncompressed Windows bitmaps (1, 4 and 8 bits through a colour table,
// 16 bits 5-5-5 or with bit-field masks, 24 and 32 bits) into a width x height array of blue-green-red-alpha
// pixels, (0, 0) being the top left. Run-length compressed files and top-down files (negative height) are
// refused. Every problem is reported by throwing: std::invalid_argument for pixel access outside the image
// and sizes below 1, std::runtime_error for everything else; the texts name the failing operation.
//
// File layout read (all fields little-endian):
//   file header  14 bytes: "BM", file size (4), two reserved (2 + 2), offset of the pixel data (4)
//   info header  40 bytes: header size, width, height (4 each), planes, bit count (2 each), compression,
//                image size, horizontal and vertical pixels per metre, colours used, colours important (4 each)
//   for 16-bit bit-field files three masks (red, green, blue; 4 bytes each, the low 16 bits used), which
//   longer info headers hold in their bytes 40 to 51
//   for 1, 4 and 8 bits the colour table: 4 bytes per entry (blue, green, red, reserved), right after the
//   info header as long as its header size says
//   pixel rows from the bottom row up, each padded to a multiple of 4 bytes, at the pixel-data offset.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct BMPPixel
{
    uint8_t blue = 255;
    uint8_t green = 255;
    uint8_t red = 255;
    uint8_t alpha = 0;
};

class EasyBMP
{
public:
    // A 1 x 1 white image of 24 bits.
    EasyBMP();

    // Replaces the image with the file's. On failure the image is reset to 1 x 1 at 1 bit and the cause is
    // thrown nested inside "EasyBMP::ReadFromFile: failed to read file '<path>'".
    void ReadFromFile(const std::string& path);
    // Replaces the image with the bitmap the stream holds from its current position.
    void ReadFromStream(std::istream& stream);

    // 1, 4 and 8 bits get a colour table of 2^bits entries (a grey ramp until set); other depths none.
    void SetBitDepth(int bitDepth);
    // Resizes the pixel array; every pixel becomes white.
    void SetSize(int width, int height);
    BMPPixel GetColor(int index) const;
    void SetColor(int index, BMPPixel colour);
    const BMPPixel& GetPixel(int x, int y) const;
    void SetPixel(int x, int y, BMPPixel pixel);

    int GetBitDepth() const { return m_bitDepth; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // Pixels per metre, as the file's info header gives them.
    int32_t GetHorizontalResolution() const { return m_horizontalResolution; }
    int32_t GetVerticalResolution() const { return m_verticalResolution; }

private:
    // 1 x 1 at 1 bit: what a failed read leaves.
    void Reset();
    void CheckPixel(int x, int y) const;

    int m_bitDepth = 24;
    int m_width = 1;
    int m_height = 1;
    // Row-major, top row first.
    std::vector<BMPPixel> m_pixels;
    std::vector<BMPPixel> m_colourTable;
    int32_t m_horizontalResolution = 0;
    int32_t m_verticalResolution = 0;
};

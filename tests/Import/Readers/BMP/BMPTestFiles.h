#pragma once

// Windows bitmaps made for the BMP tests by a small writer, and the pixels they hold.
//
// Every pixel is a function of (x, y) (y = 0 the top row), the layout and a seed, so a test compares what
// the decoder or the reader delivers with Colour or Grey without keeping the written data.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace BMPTestFiles
{
struct Layout
{
    int32_t width = 13;
    int32_t height = 6;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    // 40, or a longer header (108, 124) whose extra bytes are zero except the bit-field masks.
    uint32_t headerSize = 40;
    int32_t horizontalResolution = 0;
    int32_t verticalResolution = 0;
    // Compression 3: red, green, blue.
    std::array<uint16_t, 3> masks = {0xF800, 0x07E0, 0x001F};
    // Colour-table entries written for 1, 4 and 8 bits; -1: 2^bitCount.
    int tableEntries = -1;
    // Stored with a negative height, the top row first.
    bool topDown = false;
    int seed = 0;
};

struct Colour
{
    unsigned blue, green, red, alpha;
};

inline int TableEntries(const Layout& l)
{
    return l.bitCount > 8 ? 0 : l.tableEntries >= 0 ? l.tableEntries : 1 << l.bitCount;
}

inline Colour TableEntry(const Layout& l, unsigned i)
{
    return {(i * 3 + 1) & 0xff, (255 - i) & 0xff, (i * 11 + unsigned(l.seed)) & 0xff, (i * 7) & 0xff};
}

inline unsigned Index(const Layout& l, int x, int y)
{
    return unsigned(x * 7 + y * 13 + l.seed * 5) & ((1u << l.bitCount) - 1);
}

inline uint16_t Raw16(const Layout& l, int x, int y)
{
    return uint16_t(x * 1237 + y * 4111 + l.seed * 97);
}

// The right shift that brings a 16-bit mask to five bits or fewer.
inline int Shift(uint16_t mask)
{
    int shift = 0;
    while ((mask >> shift) > 31)
        ++shift;
    return shift;
}

// What the decoder delivers for pixel (x, y).
inline Colour Expected(const Layout& l, int x, int y)
{
    switch (l.bitCount)
    {
    case 1:
    case 4:
    case 8: return TableEntry(l, Index(l, x, y));
    case 16:
    {
        const uint16_t p = Raw16(l, x, y);
        const std::array<uint16_t, 3> m = l.compression == 3 ? l.masks : std::array<uint16_t, 3>{0x7C00, 0x03E0, 0x001F};
        const auto component = [p](uint16_t mask) { return unsigned(((p & mask) >> Shift(mask)) * 8); };
        return {component(m[2]), component(m[1]), component(m[0]), 0};
    }
    default:
    {
        const unsigned n = unsigned(x * 5 + y * 17 + l.seed * 3);
        return {n & 0xff, (n * 3 + 40) & 0xff, (n * 7 + 90) & 0xff, l.bitCount == 32 ? (n * 11) & 0xff : 0};
    }
    }
}

inline unsigned Grey(const Layout& l, int x, int y)
{
    const Colour c = Expected(l, x, y);
    return (c.blue + c.green + c.red) / 3;
}

inline void Put16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back((unsigned char)(v & 0xff));
    out.push_back((unsigned char)((v >> 8) & 0xff));
}

inline void Put32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((unsigned char)((v >> (8 * i)) & 0xff));
}

inline std::vector<unsigned char> Make(const Layout& l)
{
    const bool masks = l.compression == 3;
    const uint32_t headerEnd = 14 + l.headerSize + (masks && l.headerSize == 40 ? 12 : 0);
    const uint32_t offset = headerEnd + 4 * uint32_t(TableEntries(l));
    const uint32_t rowBytes = (uint32_t(l.width > 0 ? l.width : 0) * l.bitCount + 31) / 32 * 4;
    const int32_t rows = l.height < 0 ? -l.height : l.height;

    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + rowBytes * uint32_t(rows));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, offset);
    Put32(out, l.headerSize);
    Put32(out, uint32_t(l.width));
    Put32(out, uint32_t(l.topDown ? -l.height : l.height));
    Put16(out, 1);
    Put16(out, l.bitCount);
    Put32(out, l.compression);
    Put32(out, rowBytes * uint32_t(rows));
    Put32(out, uint32_t(l.horizontalResolution));
    Put32(out, uint32_t(l.verticalResolution));
    Put32(out, uint32_t(TableEntries(l)));
    Put32(out, 0);
    if (masks)
        for (const uint16_t mask : l.masks)
            Put32(out, mask);
    out.resize(headerEnd, 0);
    for (int i = 0; i < TableEntries(l); ++i)
    {
        const Colour c = TableEntry(l, unsigned(i));
        out.insert(out.end(), {(unsigned char)c.blue, (unsigned char)c.green, (unsigned char)c.red, (unsigned char)c.alpha});
    }
    for (int r = 0; r < rows; ++r)
    {
        const int y = l.topDown ? r : rows - 1 - r;
        std::vector<unsigned char> row(rowBytes, 0);
        for (int x = 0; x < l.width; ++x)
        {
            switch (l.bitCount)
            {
            case 1:
            case 4:
            case 8:
            {
                const unsigned bit = unsigned(x) * l.bitCount;
                row[bit / 8] |= (unsigned char)(Index(l, x, y) << (8 - l.bitCount - bit % 8));
                break;
            }
            case 16:
            {
                const uint16_t p = Raw16(l, x, y);
                row[2 * size_t(x)] = (unsigned char)(p & 0xff);
                row[2 * size_t(x) + 1] = (unsigned char)(p >> 8);
                break;
            }
            default:
            {
                const Colour c = Expected(l, x, y);
                const size_t at = size_t(x) * (l.bitCount / 8);
                row[at] = (unsigned char)c.blue;
                row[at + 1] = (unsigned char)c.green;
                row[at + 2] = (unsigned char)c.red;
                if (l.bitCount == 32)
                    row[at + 3] = (unsigned char)c.alpha;
            }
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}
}

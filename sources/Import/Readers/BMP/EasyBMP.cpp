/*
 * Decodes an uncompressed bitmap in one pass over a stream. ReadFromFile checks and opens the path
 * and hands the stream to ReadFromStream, which reads the headers, rejects what it cannot decode,
 * reads the colour table or the channel masks, moves to the pixel data and unpacks it row by row.
 * SetSize and SetBitDepth replace the old image only once the header checks have passed. Pixels of
 * every depth are stored as full BMPPixel values, so GetPixel needs neither the depth nor the
 * colour table.
 */
#include "Import/Readers/BMP/EasyBMP.h"

#include <algorithm>
#include <array>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "Import/Readers/RegularFile.h"

namespace
{
constexpr uint16_t k_bitmapType = 19778; // "BM"
constexpr int64_t k_fileHeaderBytes = 14;
constexpr int64_t k_infoHeaderBytes = 40;
// The decoded image is 4 bytes a pixel; larger images are refused before anything is allocated.
constexpr int64_t k_maxPixels = int64_t(1) << 29;

// Little-endian field reads; false when the stream ran out.
bool ReadU16(std::istream& stream, uint16_t& value)
{
    unsigned char bytes[2];
    if (!stream.read(reinterpret_cast<char*>(bytes), 2))
        return false;
    // Putting the value together from bytes gives the same result on a host of either byte order:
    // 0x42 then 0x4D becomes 0x4D42 = 19778, the value of k_bitmapType.
    value = uint16_t(bytes[0] | (bytes[1] << 8));
    return true;
}

bool ReadU32(std::istream& stream, uint32_t& value)
{
    unsigned char bytes[4];
    if (!stream.read(reinterpret_cast<char*>(bytes), 4))
        return false;
    // The casts come before the shifts: a top byte of 128 or more shifted left by 24 as a signed
    // int would not fit.
    value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
    return true;
}

bool ReadI32(std::istream& stream, int32_t& value)
{
    uint32_t raw;
    if (!ReadU32(stream, raw))
        return false;
    value = int32_t(raw);
    return true;
}

[[noreturn]] void Fail(const std::string& message)
{
    throw std::runtime_error(message);
}

bool IsSupportedDepth(int bitDepth)
{
    return bitDepth == 1 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16 || bitDepth == 24 || bitDepth == 32;
}

// A 16-bit channel mask and the right shift that brings it to five bits or fewer.
struct Mask
{
    uint16_t bits;
    int shift;

    explicit Mask(uint16_t mask) : bits(mask), shift(0)
    {
        // Finds the smallest shift that leaves at most 31. The 5-bit mask 0x03E0 gets shift 5; the
        // 6-bit mask 0x07E0 gets shift 6, which drops its lowest bit. A mask of zero keeps shift 0
        // and its component is then 0 for each pixel.
        while ((mask >> shift) > 31)
            ++shift;
    }
    // Five bits are scaled by 8, so the largest component is 31 * 8 = 248 and the result fits a
    // byte.
    uint8_t Component(uint16_t pixel) const { return uint8_t(((pixel & bits) >> shift) * 8); }
};

// Skips `count` bytes; false when the stream ends first.
bool Skip(std::istream& stream, int64_t count)
{
    if (count <= 0)
        return true;
    stream.ignore(std::streamsize(count));
    // Reaching the end inside ignore sets only the end-of-file flag, which leaves the stream true;
    // the count of bytes passed over is what shows a short stream.
    return bool(stream) && stream.gcount() == std::streamsize(count);
}

// Bytes from the stream's position to its end; -1 when the stream cannot tell.
int64_t RemainingBytes(std::istream& stream)
{
    const std::streampos here = stream.tellg();
    if (here == std::streampos(-1))
        return -1;
    stream.seekg(0, std::ios::end);
    const std::streampos end = stream.tellg();
    stream.seekg(here);
    if (end == std::streampos(-1) || !stream)
    {
        // The flags must be cleared first, since seekg does not move a stream that is in a failed
        // state.
        stream.clear();
        stream.seekg(here);
        return -1;
    }
    return int64_t(end - here);
}
}

EasyBMP::EasyBMP()
{
    SetSize(1, 1);
    SetBitDepth(24);
}

void EasyBMP::Reset()
{
    SetSize(1, 1);
    SetBitDepth(1);
}

void EasyBMP::SetBitDepth(int bitDepth)
{
    if (!IsSupportedDepth(bitDepth))
        Fail("EasyBMP::SetBitDepth: unsupported bit depth " + std::to_string(bitDepth));
    m_bitDepth = bitDepth;
    m_colourTable.clear();
    if (bitDepth > 8)
        return;
    const int entries = 1 << bitDepth;
    m_colourTable.resize(size_t(entries));
    for (int i = 0; i < entries; ++i)
    {
        // Spreads the entries evenly from black to white: 1 bit gives 0 and 255, 4 bits give steps
        // of 17 (0, 17, 34 up to 255).
        const uint8_t grey = uint8_t(i * 255 / (entries - 1));
        m_colourTable[size_t(i)] = BMPPixel{grey, grey, grey, 0};
    }
}

void EasyBMP::SetSize(int width, int height)
{
    if (width < 1 || height < 1)
        throw std::invalid_argument("EasyBMP::SetSize: negative width or height");
    m_pixels.assign(size_t(width) * size_t(height), BMPPixel());
    m_width = width;
    m_height = height;
}

BMPPixel EasyBMP::GetColor(int index) const
{
    if (m_bitDepth != 1 && m_bitDepth != 4 && m_bitDepth != 8)
        Fail("EasyBMP::GetColor: image bit depth does not support having a color table.");
    if (m_colourTable.empty())
        Fail("EasyBMP::GetColor: no color table is defined.");
    const int last = int(m_colourTable.size()) - 1;
    if (index < 0 || index > last)
        Fail("EasyBMP::GetColor: requested color number " + std::to_string(index) +
             " is outside the allowed range [0," + std::to_string(last) + "].");
    return m_colourTable[size_t(index)];
}

void EasyBMP::SetColor(int index, BMPPixel colour)
{
    if (m_bitDepth != 1 && m_bitDepth != 4 && m_bitDepth != 8)
        Fail("EasyBMP::SetColor: cannot change color table for a BMP object that lacks a color table.");
    if (m_colourTable.empty())
        Fail("EasyBMP::SetColor: the color table is not defined.");
    const int last = int(m_colourTable.size()) - 1;
    if (index < 0 || index > last)
        Fail("EasyBMP::SetColor: requested color number " + std::to_string(index) +
             " is outside the allowed range [0," + std::to_string(last) + "]. Ignoring request to set this color.");
    m_colourTable[size_t(index)] = colour;
}

void EasyBMP::CheckPixel(int x, int y) const
{
    if (x < 0 || x >= m_width || y < 0 || y >= m_height)
        throw std::invalid_argument("EasyBMP: attempted to access non-existent pixel");
}

const BMPPixel& EasyBMP::GetPixel(int x, int y) const
{
    CheckPixel(x, y);
    // The reference points into m_pixels, so it is valid only until the next SetSize or read. The
    // index is computed in size_t because width times height may exceed an int.
    return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void EasyBMP::SetPixel(int x, int y, BMPPixel pixel)
{
    CheckPixel(x, y);
    m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = pixel;
}

void EasyBMP::ReadFromFile(const std::string& path)
{
    try
    {
        // Only a regular file: a FIFO named like an image would block the open.
        const int fd = OpenRegularFileDescriptor(path);
        if (fd < 0)
            Fail("EasyBMP::ReadFromFile: cannot open file " + path + " for input.");
        ::close(fd);
        std::ifstream file(path, std::ios::binary);
        if (!file)
            Fail("EasyBMP::ReadFromFile: cannot open file " + path + " for input.");
        ReadFromStream(file);
    }
    catch (...)
    {
        // No half-decoded picture is left behind. The nested throw has to happen inside this
        // handler, because it attaches the exception being handled as the cause.
        Reset();
        std::throw_with_nested(std::runtime_error("EasyBMP::ReadFromFile: failed to read file '" + path + "'"));
    }
}

void EasyBMP::ReadFromStream(std::istream& stream)
{
    const char* const corrupted = "EasyBMP::ReadFromStream: file is corrupted";
    const char* const shortData = "EasyBMP::ReadFromStream: could not read proper amount of data.";

    uint16_t type = 0;
    if (!ReadU16(stream, type))
        Fail(corrupted);
    if (type != k_bitmapType)
        Fail("EasyBMP::ReadFromStream: not a Windows BMP file");

    uint32_t fileSize, dataOffset, headerSize, compression, imageSize, coloursUsed, coloursImportant;
    uint16_t reserved1, reserved2, planes, bitCount;
    int32_t width, height, horizontalResolution, verticalResolution;
    // The order of the reads is the order of the fields in the file, and the chain stops at the
    // first short read. With the two type bytes it consumes 14 + 40 = 54 bytes, which is where
    // position starts below.
    if (!ReadU32(stream, fileSize) || !ReadU16(stream, reserved1) || !ReadU16(stream, reserved2) ||
        !ReadU32(stream, dataOffset) || !ReadU32(stream, headerSize) || !ReadI32(stream, width) ||
        !ReadI32(stream, height) || !ReadU16(stream, planes) || !ReadU16(stream, bitCount) ||
        !ReadU32(stream, compression) || !ReadU32(stream, imageSize) || !ReadI32(stream, horizontalResolution) ||
        !ReadI32(stream, verticalResolution) || !ReadU32(stream, coloursUsed) || !ReadU32(stream, coloursImportant))
        Fail(corrupted);
    m_horizontalResolution = horizontalResolution;
    m_verticalResolution = verticalResolution;

    if (compression == 1 || compression == 2)
    {
        Reset();
        Fail("EasyBMP::ReadFromStream: file is (RLE) compressed. EasyBMP does not support compression.");
    }
    if (compression > 3)
    {
        Reset();
        Fail("EasyBMP::ReadFromStream: file is an unsupported format.(bmih.biCompression = " +
             std::to_string(compression) + "). The file may be an old OS2 bitmap or corrupted.");
    }
    // From here on compression is 0 or 3, and 3 only with 16 bits; 24-bit and 32-bit pixels
    // therefore always have the fixed byte order used in the row loop.
    if (compression == 3 && bitCount != 16)
    {
        Reset();
        Fail("EasyBMP::ReadFromStream: file uses bit fields and is not a 16-bit file. This is not supported.");
    }
    if (!IsSupportedDepth(bitCount))
    {
        Reset();
        Fail("EasyBMP::ReadFromStream: unrecognized bit depth.");
    }
    // Top-down files (negative height) are refused here as well.
    if (width < 1 || height < 1)
        Fail("EasyBMP::ReadFromStream: negative width or height parameter.");
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32. An image of 32768 x
    // 16384 is exactly at the limit and passes.
    if (int64_t(width) * height > k_maxPixels)
        Fail("EasyBMP::ReadFromStream: an image of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels is too large.");

    // Where the headers end. The colour table follows the info header however long the file says that is
    // (a longer header's extra fields are skipped); bit-field masks sit in the 12 bytes after the first 40.
    int64_t position = k_fileHeaderBytes + k_infoHeaderBytes;
    std::vector<BMPPixel> table;
    Mask red(0x7C00), green(0x03E0), blue(0x001F);
    if (bitCount <= 8)
    {
        // A header size below 40 counts as 40, since those 40 bytes have been read already. A size
        // of 124 puts the table at 14 + 124 = 138, so 138 - 54 = 84 bytes are skipped.
        const int64_t tableStart = k_fileHeaderBytes + std::max<int64_t>(k_infoHeaderBytes, headerSize);
        const int64_t entries = 1 << bitCount;
        const int64_t stated = (int64_t(dataOffset) - tableStart) / 4;
        // The gap between the headers and the pixel data must hold all 2^bits entries. For 8 bits
        // after a 40-byte header, an offset of 1078 gives (1078 - 54) / 4 = 256, just enough. A
        // full table is what lets the row loop use any index without a check.
        if (std::min(stated, entries) < entries)
            Fail("EasyBMP::ReadFromStream: color table under-specified");
        if (!Skip(stream, tableStart - position))
            Fail(corrupted);
        table.resize(size_t(entries));
        for (BMPPixel& colour : table)
        {
            unsigned char bytes[4];
            if (!stream.read(reinterpret_cast<char*>(bytes), 4))
                Fail(corrupted);
            colour = BMPPixel{bytes[0], bytes[1], bytes[2], bytes[3]};
        }
        position = tableStart + 4 * entries;
    }
    else if (bitCount == 16 && compression == 3)
    {
        uint32_t masks[3];
        for (uint32_t& mask : masks)
            if (!ReadU32(stream, mask))
                Fail(corrupted);
        red = Mask(uint16_t(masks[0]));
        green = Mask(uint16_t(masks[1]));
        blue = Mask(uint16_t(masks[2]));
        position += 12;
    }
    // Position counts the bytes consumed so far, so the difference is the gap before the pixels;
    // an offset at or before it skips nothing.
    if (!Skip(stream, int64_t(dataOffset) - position))
        Fail(shortData);

    // Rows of ceil(width x bits / 8) bytes, padded to 4; all of them must be in the stream before the
    // image is allocated.
    const int64_t rowBytes = (int64_t(width) * bitCount + 31) / 32 * 4;
    const int64_t remaining = RemainingBytes(stream);
    // A result of -1 means the length is unknown; the check is then passed over and a short stream
    // shows up at the row reads.
    if (remaining >= 0 && remaining < rowBytes * height)
        Fail("EasyBMP::ReadFromStream: could not read enough pixel data.");

    SetSize(width, height);
    SetBitDepth(bitCount);
    // Must follow SetBitDepth, which clears the table and fills in a grey ramp.
    if (!table.empty())
        m_colourTable = table;

    std::vector<unsigned char> row(static_cast<size_t>(rowBytes));
    for (int r = 0; r < height; ++r)
    {
        if (!stream.read(reinterpret_cast<char*>(row.data()), std::streamsize(rowBytes)))
            Fail(shortData);
        // The file starts with the bottom row: with height 3, row r = 0 goes to image row 2.
        BMPPixel* target = &m_pixels[size_t(height - 1 - r) * size_t(width)];
        switch (bitCount)
        {
        case 1:
        case 4:
        case 8:
            for (int x = 0; x < width; ++x)
            {
                const int64_t bit = int64_t(x) * bitCount;
                // Pixels are packed from the high bits down. At 4 bits, x = 2 starts at bit 8 and
                // takes the high half of byte 1 (shift 4); x = 3 starts at bit 12 and takes the
                // low half (shift 0). At 1 bit, x = 0 is shift 7.
                const unsigned shift = 8 - bitCount - unsigned(bit % 8);
                const unsigned index = (row[size_t(bit / 8)] >> shift) & ((1u << bitCount) - 1);
                target[x] = m_colourTable[index];
            }
            break;
        case 16:
            for (int x = 0; x < width; ++x)
            {
                const uint16_t pixel = uint16_t(row[2 * size_t(x)] | (row[2 * size_t(x) + 1] << 8));
                target[x] = BMPPixel{blue.Component(pixel), green.Component(pixel), red.Component(pixel), 0};
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x)
            {
                const unsigned char* p = &row[3 * size_t(x)];
                target[x] = BMPPixel{p[0], p[1], p[2], 0};
            }
            break;
        case 32:
            for (int x = 0; x < width; ++x)
            {
                const unsigned char* p = &row[4 * size_t(x)];
                target[x] = BMPPixel{p[0], p[1], p[2], p[3]};
            }
            break;
        }
    }
}

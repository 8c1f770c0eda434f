/*
 * Reads and writes uncompressed version-3 PVR textures, makes them from PNG files and adds
 * mip-maps. All of it relies on one layout of the pixel data: levels from largest to smallest,
 * inside each level the faces in turn, rows without padding. LevelOffset defines that layout,
 * Parse measures the input against it, BuildMipChain appends to it and Write copies it out as it
 * is. The loaders fill the caller's image only after every check has passed, so a failure returns
 * false with a message and leaves the image as it was.
 */
#include "Render/Texture/QVPVR.h"

#include <cstring>
#include <memory>

#include <stb_image.h>

namespace QV::PVR
{
namespace
{
constexpr uint32_t k_colorSpaceSRGB = 1;
constexpr uint32_t k_channelUnsignedByteNorm = 0;
constexpr uint32_t k_channelUnsignedByte = 2;
constexpr uint32_t k_channelSignedFloat = 12;

// Reads little-endian byte by byte, so neither the alignment of the data nor the byte order of the
// machine matters. The caller must have checked the length.
uint32_t Word(const uint8_t* bytes, size_t index)
{
    const uint8_t* p = bytes + index * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of Word: 0x01020304 is written as 04 03 02 01.
void PutWord(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// The pixel-format words: channel names in the low word, bits per channel in the high word.
struct FormatCode
{
    Format format;
    const char* channels;
    uint8_t bits;
};
// Encode and Decode both work from this table, so a row added here serves writing and reading
// alike. BytesPerPixel needs a matching case.
const FormatCode k_formats[] = {
    {Format::R8, "r", 8}, {Format::RG8, "rg", 8}, {Format::RGB8, "rgb", 8}, {Format::RGBA8, "rgba", 8},
    {Format::RGBA16F, "rgba", 16}};

// Channel i takes byte i of both words. RG8 gives low 0x6772 ('r' is 0x72, 'g' is 0x67) and high
// 0x0808. A format without a row leaves both words 0.
void Encode(Format format, uint32_t& low, uint32_t& high)
{
    low = high = 0;
    for (const FormatCode& code : k_formats)
        if (code.format == format)
            for (size_t i = 0; i < std::strlen(code.channels); ++i)
            {
                low |= uint32_t(uint8_t(code.channels[i])) << (8 * i);
                high |= uint32_t(code.bits) << (8 * i);
            }
}

// Encodes each known format and compares the words, so reading cannot drift from writing. `format`
// is set only on success.
bool Decode(uint32_t low, uint32_t high, uint32_t channelType, Format& format)
{
    for (const FormatCode& code : k_formats)
    {
        uint32_t l = 0, h = 0;
        Encode(code.format, l, h);
        if (l != low || h != high)
            continue;
        // The words give the bit count but not the number type, so the channel type must agree: 16
        // bits must be float, and 8 bits may be either of the two unsigned kinds.
        const bool floatType = code.bits == 16;
        if (floatType ? channelType == k_channelSignedFloat
                      : (channelType == k_channelUnsignedByteNorm || channelType == k_channelUnsignedByte))
        {
            format = code.format;
            return true;
        }
    }
    return false;
}

// Length of a full chain down to 1x1, led by the longer side: 8x2 passes through 8, 4, 2 and 1,
// which makes 4 levels.
uint32_t MaxLevels(uint32_t width, uint32_t height)
{
    uint32_t levels = 1;
    for (uint32_t size = width > height ? width : height; size > 1; size >>= 1)
        ++levels;
    return levels;
}
} // namespace

size_t BytesPerPixel(Format format)
{
    switch (format)
    {
    case Format::R8: return 1;
    case Format::RG8: return 2;
    case Format::RGB8: return 3;
    case Format::RGBA8: return 4;
    case Format::RGBA16F: return 8;
    }
    return 0;
}

uint32_t Image::LevelWidth(uint32_t level) const
{
    // Halves and rounds down, but never below 1: a width of 5 gives 5, 2, 1. The shorter side of
    // an oblong image stays at 1 while the longer one still shrinks. The level must be below 32
    // for the shift to be defined.
    const uint32_t w = width >> level;
    return w ? w : 1;
}

uint32_t Image::LevelHeight(uint32_t level) const
{
    const uint32_t h = height >> level;
    return h ? h : 1;
}

size_t Image::LevelSize(uint32_t level) const
{
    return size_t(LevelWidth(level)) * LevelHeight(level) * BytesPerPixel(format);
}

// With level equal to the level count and face 0 this is the size of all the data, which is how
// Parse uses it. For a 4x4 RGBA8 image with one face, level 1 starts at 64 and level 2 at 80.
size_t Image::LevelOffset(uint32_t level, uint32_t face) const
{
    size_t offset = 0;
    for (uint32_t l = 0; l < level; ++l)
        offset += LevelSize(l) * faces;
    return offset + LevelSize(level) * face;
}

bool Parse(const uint8_t* bytes, size_t size, Image& image, std::string& error)
{
    if (!bytes || size < k_headerSize)
    {
        error = "short header";
        return false;
    }
    if (Word(bytes, 0) != k_version)
    {
        error = "not a version-3 PVR file";
        return false;
    }
    const uint32_t formatLow = Word(bytes, 2);
    const uint32_t formatHigh = Word(bytes, 3);
    const uint32_t colorSpace = Word(bytes, 4);
    const uint32_t channelType = Word(bytes, 5);
    const uint32_t height = Word(bytes, 6);
    const uint32_t width = Word(bytes, 7);
    const uint32_t depth = Word(bytes, 8);
    const uint32_t surfaces = Word(bytes, 9);
    const uint32_t faces = Word(bytes, 10);
    const uint32_t mipCount = Word(bytes, 11);
    const uint32_t metadataSize = Word(bytes, 12);

    Format format = Format::RGBA8;
    // The high word holds the bits per channel. When it is 0, the low word is the number of a
    // compressed format, so this test comes before Decode and can name that number.
    if (formatHigh == 0)
    {
        error = "compressed pixel format " + std::to_string(formatLow) + " not supported";
        return false;
    }
    if (!Decode(formatLow, formatHigh, channelType, format))
    {
        error = "pixel format not supported";
        return false;
    }
    // Must come before any size arithmetic: these limits keep the products further down from
    // overflowing.
    if (width == 0 || height == 0 || width > k_maxSize || height > k_maxSize)
    {
        error = "size " + std::to_string(width) + "x" + std::to_string(height) + " outside 1.." +
                std::to_string(k_maxSize);
        return false;
    }
    if (depth != 1 || surfaces != 1)
    {
        error = "depth and surface count must be 1";
        return false;
    }
    if (faces != 1 && faces != 6)
    {
        error = "face count " + std::to_string(faces) + " is neither 1 nor 6";
        return false;
    }
    if (faces == 6 && width != height)
    {
        error = "cube faces must be square";
        return false;
    }
    // The upper limit also keeps the level shifts small and the loop in LevelOffset short,
    // whatever number the file holds.
    if (mipCount == 0 || mipCount > MaxLevels(width, height))
    {
        error = "mip-map count " + std::to_string(mipCount) + " out of range";
        return false;
    }
    // Compared by subtraction because adding the header size to a huge value could wrap. The
    // header check above keeps the right side from going below zero, and this check does the same
    // for `available`.
    if (metadataSize > size - k_headerSize)
    {
        error = "metadata runs past the end";
        return false;
    }
    Image parsed;
    parsed.format = format;
    parsed.width = width;
    parsed.height = height;
    parsed.faces = faces;
    parsed.mipCount = mipCount;
    parsed.sRGB = colorSpace == k_colorSpaceSRGB;
    // At most 16384^2 * 8 bytes * 6 faces * 4/3: fits in 64 bits without overflow.
    const size_t needed = parsed.LevelOffset(mipCount, 0);
    const size_t available = size - k_headerSize - metadataSize;
    // Only missing bytes are an error; extra bytes at the end are accepted and not copied.
    if (needed > available)
    {
        error = "data shorter than announced (" + std::to_string(available) + " of " + std::to_string(needed) +
                " bytes)";
        return false;
    }
    const uint8_t* data = bytes + k_headerSize + metadataSize;
    parsed.data.assign(data, data + needed);
    image = std::move(parsed);
    return true;
}

// Emits the header words in the order Parse indexes them, height before width. The metadata size
// is 0, so the pixels follow at once. Nothing is checked here: the data must already hold all the
// levels and faces that the counts announce.
std::string Write(const Image& image)
{
    std::string out;
    uint32_t low = 0, high = 0;
    Encode(image.format, low, high);
    PutWord(out, k_version);
    PutWord(out, 0);
    PutWord(out, low);
    PutWord(out, high);
    PutWord(out, image.sRGB ? k_colorSpaceSRGB : 0);
    PutWord(out, image.format == Format::RGBA16F ? k_channelSignedFloat : k_channelUnsignedByteNorm);
    PutWord(out, image.height);
    PutWord(out, image.width);
    PutWord(out, 1);
    PutWord(out, 1);
    PutWord(out, image.faces);
    PutWord(out, image.mipCount);
    PutWord(out, 0);
    out.append(reinterpret_cast<const char*>(image.data.data()), image.data.size());
    return out;
}

// Extends an image that has only its base level to the full chain; one that already has more
// levels is left alone. So is RGBA16F, because the averaging works on single bytes, which would be
// meaningless for 16-bit floats.
void BuildMipChain(Image& image)
{
    if (image.mipCount != 1 || image.format == Format::RGBA16F)
        return;
    const size_t bpp = BytesPerPixel(image.format);
    const uint32_t levels = MaxLevels(image.width, image.height);
    for (uint32_t level = 1; level < levels; ++level)
    {
        const uint32_t sw = image.LevelWidth(level - 1), sh = image.LevelHeight(level - 1);
        const uint32_t dw = image.LevelWidth(level), dh = image.LevelHeight(level);
        // Collected apart from image.data because `src` points into that vector, and growing it
        // during the loop could move the pixels away.
        std::vector<uint8_t> next;
        for (uint32_t face = 0; face < image.faces; ++face)
        {
            const uint8_t* src = image.data.data() + image.LevelOffset(level - 1, face);
            for (uint32_t y = 0; y < dh; ++y)
                for (uint32_t x = 0; x < dw; ++x)
                    for (size_t c = 0; c < bpp; ++c)
                    {
                        // A side of 1 repeats its single row or column.
                        const uint32_t x0 = sw > 1 ? 2 * x : 0, x1 = sw > 1 ? 2 * x + 1 : 0;
                        // On an odd side the last row or column is left out: a side of 5 becomes 2
                        // and reads only 0 to 3.
                        const uint32_t y0 = sh > 1 ? 2 * y : 0, y1 = sh > 1 ? 2 * y + 1 : 0;
                        const unsigned sum = src[(size_t(y0) * sw + x0) * bpp + c] +
                                             src[(size_t(y0) * sw + x1) * bpp + c] +
                                             src[(size_t(y1) * sw + x0) * bpp + c] +
                                             src[(size_t(y1) * sw + x1) * bpp + c];
                        // Adding 2 rounds to nearest: 1, 1, 1 and 3 sum to 6, and 8 / 4 gives 2
                        // where plain division would give 1.
                        next.push_back(uint8_t((sum + 2) / 4));
                    }
        }
        // The next round reads this level through LevelOffset, so its faces must be appended
        // before that round starts.
        image.mipCount = level + 1;
        image.data.insert(image.data.end(), next.begin(), next.end());
    }
}

bool FromPNG(const std::string& path, Image& image, std::string& error)
{
    int width = 0, height = 0, channels = 0;
    // The last argument 0 keeps the channel count of the file. The deleter frees the pixels on
    // every way out.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 0),
                                                     stbi_image_free);
    if (!pixels)
    {
        error = path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "cannot be read");
        return false;
    }
    if (uint32_t(width) > k_maxSize || uint32_t(height) > k_maxSize)
    {
        error = path + ": too large";
        return false;
    }
    const Format formats[] = {Format::R8, Format::RG8, Format::RGB8, Format::RGBA8};
    image = Image{};
    // stb_image reports 1 to 4 channels, so 1 picks R8 and 4 picks RGBA8.
    image.format = formats[channels - 1];
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.data.assign(pixels.get(), pixels.get() + size_t(width) * height * channels);
    return true;
}

bool CubeFromPNGFolder(const std::string& folder, Image& image, std::string& error)
{
    // The order of these names is the order of the faces in the data.
    const char* const names[6] = {"xp", "xn", "yp", "yn", "zp", "zn"};
    Image cube;
    for (int face = 0; face < 6; ++face)
    {
        Image one;
        if (!FromPNG(folder + "/" + names[face] + ".png", one, error))
            return false;
        if (face == 0)
        {
            // Only the first face needs this test, since the others must match its size.
            if (one.width != one.height)
            {
                error = folder + ": cube faces must be square";
                return false;
            }
            // Takes over size and format from the first face. Its pixels are cleared because the
            // append at the end of the loop adds them for every face, this one included.
            cube = one;
            cube.faces = 6;
            cube.data.clear();
        }
        else if (one.width != cube.width || one.height != cube.height || one.format != cube.format)
        {
            error = folder + "/" + names[face] + ".png: size or channels differ from xp.png";
            return false;
        }
        cube.data.insert(cube.data.end(), one.data.begin(), one.data.end());
    }
    image = std::move(cube);
    return true;
}

} // namespace QV::PVR

/*
 * Makes bitmaps known to the reader registry: a probe on the first two bytes, an opener that
 * passes the paths to OpenBMPs, and a layout function that gets the size from the headers without
 * reading pixels. Both header checks open the file themselves and close it before judging what was
 * read.
 */
#include "Import/Readers/BMP/BMPFormat.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "Import/Readers/BMP/BMPReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/RegularFile.h"

bool LooksLikeBMP(const std::string& path)
{
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        return false;
    unsigned char header[2] = {};
    const size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    return got == sizeof(header) && header[0] == 'B' && header[1] == 'M';
}

namespace
{
// Assembles up to 4 bytes with the lowest first, whatever the machine's byte order: 0x36, 0x01
// gives 0x0136 = 310.
uint32_t Little(const unsigned char* bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Width and height from the file and information headers; every bitmap becomes one 8-bit grey plane.
std::optional<ImageLayout> BMPLayout(const std::string& path)
{
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        return std::nullopt;
    unsigned char header[26] = {};
    const size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    // 22 bytes suffice for the short header, whose height ends there; the longer one needs all 26.
    if (got < 22 || header[0] != 'B' || header[1] != 'M')
        return std::nullopt;
    const uint32_t infoSize = Little(header + 14, 4);
    int64_t width = 0;
    int64_t height = 0;
    if (infoSize == 12)
    {
        // The 12-byte header holds unsigned 16-bit sizes.
        width = Little(header + 18, 2);
        height = Little(header + 20, 2);
    }
    else if (got == sizeof(header))
    {
        width = int32_t(Little(header + 18, 4));
        // The cast restores the sign, so 0xFFFFFF9C reads as -100 and becomes 100 below. Held in
        // 64 bits, even the lowest value can be negated, and it is then refused as too large.
        height = int32_t(Little(header + 22, 4));
    }
    // A negative height stores the rows top down.
    height = height < 0 ? -height : height;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return std::nullopt;
    ImageLayout layout;
    layout.size = glm::ivec3(int(width), int(height), 1);
    return layout;
}
}

void RegisterBMPFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::BMP;
    format.name = "BMP";
    format.endings = {".bmp"};
    format.probe = LooksLikeBMP;
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenBMPs(paths); };
    format.layout = BMPLayout;
    registry.Add(std::move(format));
}

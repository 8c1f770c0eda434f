/*
 * Registers BMP with the reader registry and recognises such a file by its first two bytes, "BM",
 * rather than by its ending alone.
 */
#include "Foundation/Voxels/Readers/BMP/BMPFormat.h"

#include <cstdio>

#include "Foundation/Voxels/Readers/BMP/BMPReader.h"
#include "Foundation/Voxels/Readers/ReaderRegistry.h"
#include "Foundation/Voxels/Readers/RegularFile.h"

bool LooksLikeBMP(const std::string& path)
{
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        return false;
    unsigned char header[2] = {};
    // A file of fewer than two bytes gives a short read and is refused.
    const size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    return got == sizeof(header) && header[0] == 'B' && header[1] == 'M';
}

void RegisterBMPFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::BMP;
    format.name = "BMP";
    format.endings = {".bmp"};
    format.probe = LooksLikeBMP;
    // The whole path list is passed on, so several images can form one input.
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenBMPs(paths); };
    registry.Add(std::move(format));
}

/*
 * Ties TIFF files to the registry with a probe of the first four bytes, a layout query and an
 * opener. The probe and the query report an unusable file by their result, while the opener lets
 * the exceptions of OpenTIFFs through.
 */
#include "Import/Readers/TIFF/TIFFFormat.h"

#include <cstdio>
#include <cstring>

#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/RegularFile.h"
#include "Import/Readers/TIFF/TIFFReader.h"

bool LooksLikeTIFF(const std::string& path)
{
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        return false;
    unsigned char header[4] = {};
    const size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    // A file shorter than four bytes cannot be a TIFF.
    if (got != sizeof(header))
        return false;
    // "II" with the version 42 (classic) or 43 (BigTIFF) little-endian, "MM" with it big-endian.
    const bool little = header[0] == 'I' && header[1] == 'I' && header[3] == 0 && (header[2] == 42 || header[2] == 43);
    // The version is a 16-bit number in the file's own byte order, so 42 is stored as 42, 0 after
    // "II" and as 0, 42 after "MM".
    const bool big = header[0] == 'M' && header[1] == 'M' && header[2] == 0 && (header[3] == 42 || header[3] == 43);
    return little || big;
}

void RegisterTIFFFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::TIFF;
    format.name = "TIFF";
    format.endings = {".tif", ".tiff"};
    format.probe = LooksLikeTIFF;
    format.layout = [](const std::string& path) -> std::optional<ImageLayout> {
        const std::optional<TIFFReader::TIFFDescriptor> d = TIFFReader::DescribeFile(path);
        if (!d)
            return std::nullopt;
        ImageLayout layout;
        layout.size = glm::ivec3(d->width, d->height, d->pages);
        layout.frames = d->frames;
        layout.dataType = d->dataType;
        // The file's own channel count, whatever selection a reader may later deliver.
        layout.channels = d->fileChannels;
        return layout;
    };
    format.open = [](const std::vector<std::string>& paths, bool filesAreFrames) {
        return OpenTIFFs(paths, filesAreFrames);
    };
    registry.Add(std::move(format));
}

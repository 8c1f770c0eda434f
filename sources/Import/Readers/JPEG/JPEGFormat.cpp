/*
 * Describes JPEG to the reader registry through callbacks: a probe of the first three bytes, an
 * opener for a whole list of paths, and a layout query that reads the header without decoding
 * pixels.
 */
#include "Import/Readers/JPEG/JPEGFormat.h"

#include <cstdio>

#include "Import/Readers/JPEG/JPEGReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/RegularFile.h"

bool LooksLikeJPEG(const std::string& path)
{
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        return false;
    unsigned char header[3] = {};
    const size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    // The count is compared first, so a file shorter than three bytes is refused.
    return got == sizeof(header) && header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF;
}

void RegisterJPEGFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::JPEG;
    format.name = "JPEG";
    format.endings = {".jpg", ".jpeg"};
    format.probe = LooksLikeJPEG;
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenJPEGs(paths); };
    // Gives no layout when the header is unreadable or its pixel format is unsupported.
    format.layout = [](const std::string& path) -> std::optional<ImageLayout> {
        const JPEGReader::Description d = JPEGReader::ReadJPEGHeader(path);
        if (!d.valid)
            return std::nullopt;
        ImageLayout layout;
        layout.size = glm::ivec3(int(d.width), int(d.height), 1);
        layout.dataType = d.dataType;
        layout.channels = d.channels;
        return layout;
    };
    registry.Add(std::move(format));
}

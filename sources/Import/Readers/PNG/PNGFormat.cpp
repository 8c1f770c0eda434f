/*
 * Tells PNG files by their first eight bytes and hands the registry a probe, an opener and a
 * layout query for them. The probe looks at nothing past those bytes, while the layout query has
 * PNGReader parse and check the header without decoding pixels.
 */
#include "Import/Readers/PNG/PNGFormat.h"

#include <cstdio>
#include <cstring>

#include "Import/Readers/PNG/PNGReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/RegularFile.h"

bool LooksLikePNG(const std::string& path)
{
    static const unsigned char k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        return false;
    unsigned char header[sizeof(k_signature)] = {};
    const size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    // The count is compared first, so a file shorter than eight bytes is refused whatever it
    // holds.
    return got == sizeof(header) && std::memcmp(header, k_signature, sizeof(header)) == 0;
}

void RegisterPNGFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::PNG;
    format.name = "PNG";
    format.endings = {".png"};
    format.probe = LooksLikePNG;
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenPNGs(paths); };
    format.layout = [](const std::string& path) -> std::optional<ImageLayout> {
        const PNGReader::Description d = PNGReader::ReadPNGHeader(path);
        // A header that PNGReader refuses gives no layout.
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

// Arbitrary bytes as the metadata XML of a CZI file, wrapped by the harness in well-formed segments (the
// segments themselves have their own target), so that the description's channel count and names, frame
// count, scaling and pixel type reach the reader's opening, its index and its plane reads.
//
// Input: one layout byte, then the XML.
//   layout bit 0  two channels of sub-blocks (C 0 and 1) instead of one
//          bit 1  two planes (Z 0 and 1)
//          bit 2  two frames (T 0 and 1)
//          bit 3  a second, overlapping tile per plane
//          bits 4-5  sub-blocks compressed by method 0 (stored), 5 or 6 (Zstandard), or stored but empty
// Each sub-block stores 8 x 6 samples of 4 bytes, enough for every pixel type the reader accepts.
//
// Beyond the sanitizers' checks: a plane that reads has the size asked for.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zstd.h>

#include "Import/Readers/CZI/CZIReader.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"

namespace CZIMetadataFuzzLocal
{
constexpr int k_width = 8;
constexpr int k_height = 6;

void Quiet(const char*, va_list) {}

template <class T>
void Put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void SegmentHeader(std::string& out, const char* identifier, int64_t size)
{
    char name[16] = {};
    std::strncpy(name, identifier, sizeof name);
    out.append(name, sizeof name);
    Put<int64_t>(out, size);
    Put<int64_t>(out, size);
}

struct Dimension
{
    char name;
    int32_t start;
    int32_t size;
};

std::string EntryHead(int64_t position, int32_t compression, const std::vector<Dimension>& dimensions)
{
    std::string head = "DV";
    Put<int32_t>(head, 2); // pixel type: not read
    Put<int64_t>(head, position);
    Put<int32_t>(head, 0);
    Put<int32_t>(head, compression);
    head.append(6, '\0');
    Put<int32_t>(head, int32_t(dimensions.size()));
    for (const Dimension& d : dimensions)
    {
        char name[4] = {d.name, 0, 0, 0};
        head.append(name, 4);
        Put<int32_t>(head, d.start);
        Put<int32_t>(head, d.size);
        Put<float>(head, 0.0f);
        Put<int32_t>(head, d.size);
    }
    return head;
}

std::string Pixels(int32_t compression, unsigned seed)
{
    std::string raw(size_t(k_width) * k_height * 4, '\0');
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = char(i * 13 + seed * 101);
    if (compression == 0)
        return raw;
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
    // Method 6 puts a small header in front: its size, then chunk 1 with its one byte.
    return compression == 6 ? std::string("\x03\x01\x01", 3) + packed : packed;
}

std::string File(const uint8_t* xml, size_t xmlSize, unsigned layout)
{
    std::string out;
    SegmentHeader(out, "ZISRAWFILE", 80);
    out.append(80, '\0');
    const int64_t metadataPosition = int64_t(out.size());
    SegmentHeader(out, "ZISRAWMETADATA", int64_t(256 + xmlSize));
    Put<int32_t>(out, int32_t(xmlSize));
    out.append(252, '\0');
    out.append(reinterpret_cast<const char*>(xml), xmlSize);

    static const int32_t k_compressions[4] = {0, 5, 6, 0};
    const int32_t compression = k_compressions[(layout >> 4) & 3];
    const bool empty = ((layout >> 4) & 3) == 3;
    std::vector<std::string> entries;
    unsigned seed = 0;
    for (int c = 0; c < ((layout & 1) ? 2 : 1); ++c)
        for (int z = 0; z < ((layout & 2) ? 2 : 1); ++z)
            for (int t = 0; t < ((layout & 4) ? 2 : 1); ++t)
                for (int tile = 0; tile < ((layout & 8) ? 2 : 1); ++tile)
                {
                    const std::vector<Dimension> dimensions = {
                        {'X', 100 + tile * 5, k_width}, {'Y', tile * 3, k_height}, {'C', c, 1}, {'Z', z, 1}, {'T', t, 1}};
                    const std::string data = empty ? std::string() : Pixels(compression, ++seed);
                    const std::string head = EntryHead(int64_t(out.size()), compression, dimensions);
                    std::string body;
                    Put<int32_t>(body, 0);
                    Put<int32_t>(body, 0);
                    Put<int64_t>(body, int64_t(data.size()));
                    body += head;
                    body.resize(std::max<size_t>(256, 48 + 20 * dimensions.size()), '\0');
                    body += data;
                    SegmentHeader(out, "ZISRAWSUBBLOCK", int64_t(body.size()));
                    out += body;
                    entries.push_back(head);
                }
    const int64_t directoryPosition = int64_t(out.size());
    size_t entryBytes = 0;
    for (const std::string& entry : entries)
        entryBytes += entry.size();
    SegmentHeader(out, "ZISRAWDIRECTORY", int64_t(128 + entryBytes));
    Put<int32_t>(out, int32_t(entries.size()));
    out.append(124, '\0');
    for (const std::string& entry : entries)
        out += entry;
    std::memcpy(out.data() + 32 + 52, &directoryPosition, 8);
    std::memcpy(out.data() + 32 + 60, &metadataPosition, 8);
    return out;
}

const std::string& FilePath()
{
    static const std::string s_path = [] {
        LoggingFunc = Quiet;
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-czi-metadata-fuzz-" +
               std::to_string(::getpid()) + ".czi";
    }();
    return s_path;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CZIMetadataFuzzLocal;
    if (size < 1)
        return 0;
    const std::string& path = FilePath();
    const std::string bytes = File(data + 1, size - 1, data[0]);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written)
        return 0;

    CZIReader reader;
    if (reader.OpenFile(path))
    {
        reader.GetChannelNames();
        reader.GetVoxelDimensions();
        const glm::ivec3 extent = reader.GetSize();
        for (int frame = 0; frame < reader.GetFrameCount() && frame < 3; ++frame)
            for (int z = 0; z < extent.z; ++z)
            {
                const glm::ivec3 planeSize(extent.x, extent.y, 1);
                const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), planeSize, frame);
                if (plane.Valid() && plane.GetSize() != planeSize)
                    std::abort();
            }
        reader.SetIncludedChannels({1, 0, 5});
        reader.GetChannelNames();
        reader.ReadBlock(glm::ivec3(0), glm::ivec3(extent.x, extent.y, 1), 0);
    }
    std::remove(path.c_str());
    return 0;
}

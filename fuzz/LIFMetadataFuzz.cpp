// Arbitrary bytes as the XML description of a LIF file, wrapped by the harness in a well-formed container
// (the container framing has its own target), so that the description's geometry, channels, byte increments,
// resolutions and time stamps reach the reader's opening and its plane reads.
//
// Input: one layout byte, then the XML as stored (the reader takes it as UTF-16 or UTF-8, whichever it is).
//   layout bits 0-1  memory blocks after the header (0..3)
//          bits 2-4  each block holds 64 << n bytes (a pattern)
//          bit 5     blocks framed as version 2 (64-bit sizes) instead of version 1
//
// Beyond the sanitizers' checks: a plane that reads has the size asked for.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Import/Readers/LIF/LIFReader.h"
#include "Framework/QVAssert.h"

namespace LIFMetadataFuzzLocal
{
constexpr uint64_t k_maxPlaneVoxels = uint64_t(1) << 20;

void Quiet(const char*, va_list) {}

template <class T>
void Put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

std::string Container(const uint8_t* xml, size_t xmlSize, unsigned layout)
{
    std::string out;
    Put<int32_t>(out, 112);
    Put<int32_t>(out, int32_t(xmlSize + 5));
    out.push_back('\x2a');
    Put<int32_t>(out, int32_t(xmlSize / 2));
    out.append(reinterpret_cast<const char*>(xml), xmlSize);
    const bool version2 = (layout & 0x20) != 0;
    const size_t blockBytes = size_t(64) << ((layout >> 2) & 7);
    const std::u16string name = u"MemBlock";
    for (unsigned b = 0; b < (layout & 3); ++b)
    {
        Put<int32_t>(out, 112);
        Put<int32_t>(out, 0);
        out.push_back('\x2a');
        if (version2)
            Put<uint64_t>(out, blockBytes);
        else
            Put<uint32_t>(out, uint32_t(blockBytes));
        out.push_back('\x2a');
        Put<int32_t>(out, int32_t(name.size()));
        out.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
        for (size_t i = 0; i < blockBytes; ++i)
            out.push_back(char(i * 7 + b * 31));
    }
    return out;
}

const std::string& FilePath()
{
    static const std::string s_path = [] {
        LoggingFunc = Quiet;
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-lif-fuzz-" +
               std::to_string(::getpid()) + ".lif";
    }();
    return s_path;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LIFMetadataFuzzLocal;
    if (size < 1)
        return 0;
    const std::string& path = FilePath();
    const std::string bytes = Container(data + 1, size - 1, data[0]);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written)
        return 0;

    LIFReader reader;
    if (reader.OpenFile(path))
    {
        const glm::ivec3 extent = reader.GetSize();
        reader.GetVoxelDimensions();
        reader.GetVoxelUnit();
        if (uint64_t(extent.x) * uint64_t(extent.y) <= k_maxPlaneVoxels)
            for (int frame = 0; frame < reader.GetFrameCount() && frame < 4; ++frame)
                for (int z = 0; z < extent.z && z < 4; ++z)
                {
                    const glm::ivec3 planeSize(extent.x, extent.y, 1);
                    const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), planeSize, frame);
                    if (plane.Valid() && plane.GetSize() != planeSize)
                        std::abort();
                }
    }
    std::remove(path.c_str());
    return 0;
}

// Arbitrary bytes as an attached NRRD file: written to a private temporary file, opened with and without
// the time flag, and every plane of every frame read. A failed open has size x 0 and refuses every block; a
// plane is either refused or complete in the announced type.
//
// Volumes above k_maxVolumeBytes are only opened (gzip data may declare up to about a thousand times
// their size).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Import/Readers/NRRD/NRRDReader.h"
#include "Platform/MessageBox.h"

namespace NRRDHeaderFuzzLocal
{
constexpr uint64_t k_maxVolumeBytes = uint64_t(16) << 20;

const std::string& TemporaryPath()
{
    static const std::string s_path = [] {
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-nrrd-fuzz-" +
               std::to_string(::getpid()) + ".nrrd";
    }();
    return s_path;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

void ReadEverything(DataProvider& reader)
{
    const glm::ivec3 volume = reader.GetSize();
    const int frames = reader.GetFrameCount();
    if (volume.x == 0)
    {
        if (reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid())
            std::abort();
        return;
    }
    const int channels = int(reader.GetChannelsCount());
    if (volume.y <= 0 || volume.z <= 0 || frames <= 0 || channels < 1 || channels > 4)
        std::abort();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(reader.GetDataType(), reader.GetChannelsCount());
    if (reader.GetDataSizeForBlock(volume) * uint64_t(frames) > k_maxVolumeBytes)
        return;
    for (int frame = 0; frame < frames; ++frame)
        for (int z = 0; z < volume.z; ++z)
        {
            const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(volume.x, volume.y, 1), frame);
            if (plane.Valid() && (plane.GetSize() != glm::ivec3(volume.x, volume.y, 1) || plane.GetDataType() != type))
                std::abort();
        }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace NRRDHeaderFuzzLocal;
    const std::string& path = TemporaryPath();
    if (!WriteFile(path, data, size))
        return 0;
    for (const bool timeFlag : {false, true})
    {
        DataProvider reader = OpenNRRD(path, timeFlag);
        ReadEverything(reader);
    }
    std::remove(path.c_str());
    return 0;
}

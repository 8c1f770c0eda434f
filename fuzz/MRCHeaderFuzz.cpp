// Arbitrary bytes as an MRC file: written to a private temporary file, opened with OpenMRC and every plane of
// every volume read. A plane is either refused or complete in the announced type.
//
// Volumes above k_maxVolumeBytes are only opened: the header may declare gigabytes, but an accepted file
// holds every byte it declares, so the fuzzer cannot make the reader allocate more than it was given.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Import/Readers/MRC/MRCReader.h"
#include "Platform/MessageBox.h"

namespace MRCHeaderFuzzLocal
{
constexpr uint64_t k_maxVolumeBytes = uint64_t(64) << 20;

const std::string& TemporaryPath()
{
    static const std::string s_path = [] {
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-mrc-fuzz-" +
               std::to_string(::getpid()) + ".mrc";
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
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MRCHeaderFuzzLocal;
    const std::string& path = TemporaryPath();
    if (!WriteFile(path, data, size))
        return 0;
    DataProvider reader = OpenMRC(path);
    if (reader.Valid())
    {
        const glm::ivec3 volume = reader.GetSize();
        const int frames = reader.GetFrameCount();
        // An accepted file holds all its voxels.
        if (volume.x <= 0 || volume.y <= 0 || volume.z <= 0 || frames <= 0 ||
            reader.GetDataSizeForBlock(volume) / 4 * uint64_t(frames) > size)
            std::abort();
        const Raster::DataType type =
            ProjectIO::DataTypeAndChannelToRasterType(reader.GetDataType(), reader.GetChannelsCount());
        if (reader.GetDataSizeForBlock(volume) * uint64_t(frames) <= k_maxVolumeBytes)
            for (int frame = 0; frame < frames; ++frame)
                for (int z = 0; z < volume.z; ++z)
                {
                    const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(volume.x, volume.y, 1), frame);
                    if (plane.Valid() && (plane.GetSize() != glm::ivec3(volume.x, volume.y, 1) || plane.GetDataType() != type))
                        std::abort();
                }
    }
    std::remove(path.c_str());
    return 0;
}

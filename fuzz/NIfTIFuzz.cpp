// Arbitrary bytes as a NIfTI image: written to a private temporary file (".nii.gz" when they start like
// gzip data, ".nii" otherwise), opened with OpenNIFTI and every plane of every frame read. The reader's
// header check must refuse every file nifticlib would read out of bounds or allocate for beyond its size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nifti2_io.h>

#include "Import/Readers/NIfTI/NIFTIReader.h"
#include "Platform/MessageBox.h"

namespace NIfTIFuzzLocal
{
constexpr uint64_t k_maxVolumeBytes = uint64_t(64) << 20;

const std::string& TemporaryBase()
{
    static const std::string s_base = [] {
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        nifti_set_debug_level(0);
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-nifti-fuzz-" +
               std::to_string(::getpid());
    }();
    return s_base;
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
    using namespace NIfTIFuzzLocal;
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string path = TemporaryBase() + (gzip ? ".nii.gz" : ".nii");
    if (!WriteFile(path, data, size))
        return 0;
    DataProvider reader = OpenNIFTI(path);
    if (reader.Valid())
    {
        const glm::ivec3 volume = reader.GetSize();
        const int frames = reader.GetFrameCount();
        if (volume.x <= 0 || volume.y <= 0 || volume.z <= 0 || frames <= 0)
            std::abort();
        const Raster::DataType type =
            ProjectIO::DataTypeAndChannelToRasterType(reader.GetDataType(), reader.GetChannelsCount());
        if (reader.GetDataSizeForBlock(volume) * uint64_t(frames) <= k_maxVolumeBytes)
            for (int frame = 0; frame < frames; ++frame)
                for (int z = 0; z < volume.z; ++z)
                {
                    const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(volume.x, volume.y, 1), frame);
                    if (!plane.Valid() || plane.GetSize() != glm::ivec3(volume.x, volume.y, 1) || plane.GetDataType() != type)
                        std::abort();
                }
    }
    std::remove(path.c_str());
    return 0;
}

// Arbitrary bytes as what the registration program leaves behind: read as its transform file and as the header
// of its result image, whose data file (when the header names "data.raw") holds the same bytes. An accepted
// transform has three finite values; an accepted image has every voxel it announces, all finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "Import/Registration/ElastixFiles.h"
#include "FuzzScratchFolder.h"

namespace RegistrationOutputFuzzLocal
{
const FuzzScratchFolder& RegistrationFuzzFolder()
{
    static const FuzzScratchFolder s_folder("ts-registration-fuzz");
    return s_folder;
}

bool WriteRegistrationFuzzFile(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    out.close();
    return bool(out);
}
} // namespace RegistrationOutputFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace RegistrationOutputFuzzLocal;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    glm::vec3 shift(0.0f);
    if (ReadElastixTranslationText(text, shift, error))
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(shift[k]))
                std::abort();

    const std::filesystem::path folder(RegistrationFuzzFolder().Path().string());
    if (folder.empty())
        return 0;
    const std::filesystem::path header = folder / "result.mhd";
    if (!WriteRegistrationFuzzFile(header, data, size) || !WriteRegistrationFuzzFile(folder / "data.raw", data, size))
        return 0;
    RegistrationVolume volume;
    if (ReadMetaImage(header, glm::ivec3(0), volume, error, uint64_t(1) << 20))
    {
        const uint64_t count = uint64_t(volume.size.x) * uint64_t(volume.size.y) * uint64_t(volume.size.z);
        if (volume.size.x < 1 || volume.size.y < 1 || volume.size.z < 1 || volume.voxels.size() != count ||
            count > size)
            std::abort();
        for (float v : volume.voxels)
            if (!std::isfinite(v))
                std::abort();
    }
    return 0;
}

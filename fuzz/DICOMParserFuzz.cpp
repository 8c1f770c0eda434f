// Arbitrary bytes as a DICOM file: the element parser walks them in memory; when it accepts them, the bytes
// are also written to a file in a private temporary folder and read through the series reader (every plane),
// which exercises the pixel-data location, the encapsulated-frame assembly and the JPEG 2000 decoder.
// JPEG and JPEG-LS pixel data are not handed to the DCMTK decoders: they are a dependency, not our parser.
//
// Inputs whose volume would exceed k_maxVolumeBytes are only parsed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Import/Readers/DICOM/DICOMReader.h"
#include "Platform/MessageBox.h"

namespace DICOMParserFuzzLocal
{
constexpr uint64_t k_maxVolumeBytes = uint64_t(16) << 20;

// The private folder of this process, removed at exit.
struct TemporaryFolder
{
    std::string folder;
    std::string path;
    ~TemporaryFolder()
    {
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
};

const std::string& TemporaryPath()
{
    static const TemporaryFolder s_folder = [] {
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        const char* root = std::getenv("TMPDIR");
        std::string pattern = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/ts-dicom-fuzz-XXXXXX";
        TemporaryFolder made;
        if (::mkdtemp(pattern.data()) != nullptr)
        {
            made.folder = pattern;
            made.path = pattern + "/input.dcm";
        }
        return made;
    }();
    return s_folder.path;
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
    using namespace DICOMParserFuzzLocal;
    const std::string& path = TemporaryPath();
    DICOMFileInfo info("memory");
    if (!DICOMReader::ParseDICOMBytes(data, size, info))
        return 0;
    if (info.GetOffsetToData() > size || (!info.m_bIsJPEGEncoded && info.GetDataSize() > size - info.GetOffsetToData()))
        std::abort();
    const uint64_t volume = uint64_t(info.m_ivSize.x) * uint64_t(info.m_ivSize.y) * uint64_t(info.m_ivSize.z) *
                            info.m_iComponentCount * 4;
    if ((info.m_bIsJPEGEncoded && !info.m_isJ2K) || volume > k_maxVolumeBytes || path.empty() ||
        !WriteFile(path, data, size))
        return 0;

    DataProvider reader = OpenDICOMs({path});
    if (reader.Valid())
    {
        const glm::ivec3 extent = reader.GetSize();
        for (int z = 0; z < extent.z; ++z)
        {
            const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(extent.x, extent.y, 1), 0);
            if (plane.Valid() && plane.GetSize() != glm::ivec3(extent.x, extent.y, 1))
                std::abort();
        }
        reader.GetNIfTIAffine();
        reader.GetWindowString();
    }
    std::remove(path.c_str());
    return 0;
}

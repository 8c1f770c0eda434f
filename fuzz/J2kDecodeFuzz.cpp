// Arbitrary bytes as a JPEG 2000 code stream, decoded twice: on its own, and as the pixel data of a DICOM
// record that declares 16-bit signed 12-bit samples of 64 x 64 pixels (so most streams are refused before
// decoding, as the reader refuses them). Every failure must be a std::logic_error.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Import/J2kHelper/J2kHelper.h"
#include "Platform/MessageBox.h"

namespace J2kDecodeFuzzLocal
{
void Silence()
{
    static const bool s_done = [] {
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        return true;
    }();
    (void)s_done;
}

void Decode(const uint8_t* data, size_t size, DICOMFileInfo& info)
{
    try
    {
        const DICOMReader::Description d = J2kDecode(data, size, info);
        const uint64_t bytes = uint64_t(d.m_width) * uint64_t(d.m_height) * uint64_t(d.m_channels) *
                               (d.m_dataType == ProjectIO::UINT16 ? 2 : 1);
        if (d.m_pData.size() != bytes)
            std::abort();
    }
    catch (const std::logic_error&)
    {
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace J2kDecodeFuzzLocal;
    Silence();
    DICOMFileInfo plain;
    Decode(data, size, plain);
    DICOMFileInfo header("fuzz");
    header.m_ivSize = glm::ivec3(64, 64, 1);
    header.m_iAllocated = 16;
    header.m_iStored = 12;
    header.m_bSigned = true;
    Decode(data, size, header);
    return 0;
}

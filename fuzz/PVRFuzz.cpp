// Arbitrary bytes as a PVR texture file. Beyond the sanitizers' checks: an accepted image holds exactly the
// bytes its levels and faces announce, and writing it back parses to the same image.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Render/Texture/QVPVR.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV::PVR::Image image;
    std::string error;
    if (!QV::PVR::Parse(data, size, image, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (image.data.size() != image.LevelOffset(image.mipCount, 0) || image.width == 0 || image.height == 0 ||
        (image.faces != 1 && image.faces != 6))
        std::abort();
    const std::string written = QV::PVR::Write(image);
    QV::PVR::Image again;
    if (!QV::PVR::Parse(reinterpret_cast<const uint8_t*>(written.data()), written.size(), again, error) ||
        again.data != image.data || again.width != image.width || again.mipCount != image.mipCount)
        std::abort();
    return 0;
}

// Arbitrary bytes as a Windows bitmap stream for the BMP decoder. It either refuses them with one of its
// runtime errors or delivers an image; anything else it throws escapes and is reported.
//
// Beyond the sanitizers' checks: a delivered image is at least 1 x 1, its rows (as the header's bit count
// lays them out) fit in the input, and every pixel can be read.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Foundation/Voxels/Readers/BMP/EasyBMP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    EasyBMP image;
    try
    {
        image.ReadFromStream(stream);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (width < 1 || height < 1)
        std::abort();
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(image.GetBitDepth()) + 31) / 32 * 4;
    if (rowBytes * uint64_t(height) > size)
        std::abort();
    unsigned sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const BMPPixel& pixel = image.GetPixel(x, y);
            sum += pixel.blue + pixel.green + pixel.red + pixel.alpha;
        }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}

// Colour-map PNG files of the user's palette folder: decoding to 8-bit RGB(A) and the raster made from it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "VolumeRender/RenderSchemes/ColorMapPng.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ColorMapPng::Image image;
    std::string error;
    // A small side limit keeps each run short; the limit is checked before any pixel memory is taken.
    if (!ColorMapPng::Decode(data, size, 512, image, error))
        return 0;
    if (image.pixels.size() != size_t(image.width) * image.height * image.channels)
        __builtin_trap();
    Raster raster = ColorMapPng::ToRaster(image);
    raster.Resize(glm::ivec3(1, TransferFunction::k_tableRows, 1), true);
    return 0;
}

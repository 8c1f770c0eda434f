// Library thumbnails as the main menu reads them: Base64 text (first byte 'T') or the image file's bytes (any
// other first byte), decoded to RGBA with the side check made before any pixel memory is taken.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Interface/MenuStates/MenuThumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 'T')
        bytes = DecodeMenuThumbnailText(bytes);
    MenuThumbnailPixels pixels;
    if (!DecodeMenuThumbnailImage(bytes, pixels))
        return 0;
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.width > k_menuThumbnailMaxSide ||
        pixels.height > k_menuThumbnailMaxSide || pixels.rgba.size() != size_t(pixels.width) * pixels.height * 4)
        __builtin_trap();
    return 0;
}

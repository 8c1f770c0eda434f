/*
 * Turns a stored thumbnail text into pixels in two separate steps, text to image-file bytes and
 * bytes to RGBA. They share no state: the caller carries the string across, and an empty one is
 * refused by the second step.
 */
#include "Interface/MenuStates/MenuThumbnail.h"

#include <climits>
#include <memory>

#include <stb_image.h>

#include "Framework/Base64.h"

std::string DecodeMenuThumbnailText(const std::string& base64)
{
    return base64.empty() ? std::string() : Base64Decode(base64);
}

bool DecodeMenuThumbnailImage(const std::string& bytes, MenuThumbnailPixels& pixels)
{
    // stb_image takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.empty() || bytes.size() > size_t(INT_MAX))
        return false;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = int(bytes.size());
    int width = 0, height = 0, channels = 0;
    // The header alone first: the sides are checked before any pixel memory is taken.
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        return false;
    if (width <= 0 || height <= 0 || width > k_menuThumbnailMaxSide || height > k_menuThumbnailMaxSide)
        return false;
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_memory(data, length, &width, &height, &channels, 4), stbi_image_free);
    // The decode writes both sides again, and these values size the copy below.
    if (!decoded || width <= 0 || height <= 0 || width > k_menuThumbnailMaxSide || height > k_menuThumbnailMaxSide)
        return false;
    pixels.width = width;
    pixels.height = height;
    pixels.rgba.assign(decoded.get(), decoded.get() + size_t(width) * size_t(height) * 4);
    return true;
}

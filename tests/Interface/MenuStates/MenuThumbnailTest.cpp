// Library thumbnails: Base64 text of an image file, decoded to RGBA; what is not a readable picture, or is larger
// than the side limit, is refused (the menu keeps its placeholder).

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "Interface/MenuStates/MenuThumbnail.h"
#include "Framework/Base64.h"

namespace
{
std::string Png(int width, int height, int channels)
{
    std::vector<unsigned char> pixels(size_t(width) * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 37);
    std::string png;
    stbi_write_png_to_func([](void* context, void* data, int size)
                           { static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size)); },
                           &png, width, height, channels, pixels.data(), width * channels);
    return png;
}

std::string Text(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
}

// The PNG with its header's width and height replaced (the header's checksum left stale, as a damaged file has it).
std::string WithHeaderSize(std::string png, uint32_t width, uint32_t height)
{
    for (int i = 0; i < 4; ++i)
    {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    return png;
}

TEST(MenuThumbnailTest, PicturesDecodeToRGBAAndBadOnesAreRefused)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool decodes;
        int width, height;
    };
    const std::string png = Png(24, 16, 3);
    const Case cases[] = {
        {"RGB PNG", Text(png), true, 24, 16},
        {"grey and alpha PNG", Text(Png(5, 7, 2)), true, 5, 7},
        {"the largest side allowed", Text(Png(k_menuThumbnailMaxSide, 1, 1)), true, k_menuThumbnailMaxSide, 1},
        {"one side too large", Text(Png(k_menuThumbnailMaxSide + 1, 1, 1)), false, 0, 0},
        {"a header claiming 100000 x 100000", Text(WithHeaderSize(png, 100000, 100000)), false, 0, 0},
        {"cut after the header", Text(png.substr(0, 40)), false, 0, 0},
        {"not a picture", Text("not a picture"), false, 0, 0},
        {"not Base64", "@@@@", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MenuThumbnailPixels pixels;
        ASSERT_EQ(DecodeMenuThumbnailImage(DecodeMenuThumbnailText(c.text), pixels), c.decodes);
        EXPECT_EQ(pixels.width, c.width);
        EXPECT_EQ(pixels.height, c.height);
        EXPECT_EQ(pixels.rgba.size(), size_t(c.width) * c.height * 4);
    }
    // Grey and alpha become RGBA with the grey in every colour channel.
    MenuThumbnailPixels grey;
    ASSERT_TRUE(DecodeMenuThumbnailImage(Png(1, 1, 2), grey));
    EXPECT_EQ(grey.rgba, (std::vector<uint8_t>{0, 0, 0, 37}));
}
}  // namespace

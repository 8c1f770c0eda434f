/*
 * Turns PNG bytes held in memory into tightly packed 8-bit RGB or RGBA rows through libpng, and
 * copies such rows into a raster. Decode checks the signature, lets libpng pull its input through
 * a cursor over the caller's buffer, and requests the conversions that bring other layouts to
 * three or four channels. Errors met after the structures exist leave by a long jump back into
 * Decode, which frees them, empties the pixels and returns false with the reason.
 */
#include "VolumeRender/RenderSchemes/ColorMapPng.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

namespace
{
struct Source
{
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    // The cursor never passes the size, so this subtraction cannot wrap as a sum with the count
    // could. With 100 bytes and the cursor at 90, a request for 10 passes and one for 11 fails.
    if (count > source->size - source->at)
        png_error(png, "truncated file");
    std::memcpy(out, source->bytes + source->at, count);
    source->at += count;
}

void OnError(png_structp png, png_const_charp message)
{
    std::string* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error)
        *error = message ? message : "libpng error";
    // libpng requires that an error handler does not return; the jump lands in the setjmp branch
    // of Decode.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}
} // namespace

namespace ColorMapPng
{

bool Decode(const uint8_t* bytes, size_t size, int maxSide, Image& image, std::string& error)
{
    image = Image();
    if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0)
    {
        error = "not a PNG file";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, &OnError, &OnWarning);
    if (!png)
    {
        error = "no libpng read structure";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "no libpng info structure";
        return false;
    }
    Source source{bytes, size, 0};
    // Everything that must survive the long jump lives outside this frame's registers.
    std::vector<uint8_t>* pixels = &image.pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        pixels->clear();
        if (error.empty())
            error = "libpng error";
        return false;
    }
    png_set_read_fn(png, &source, &ReadFromMemory);
    // Set before the header is read, so an oversized image fails in png_read_info, before its
    // pixels are allocated.
    png_set_user_limits(png, static_cast<png_uint_32>(maxSide), static_cast<png_uint_32>(maxSide));
    png_read_info(png, info);

    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // From here the getters describe the converted rows, so the conversions must be requested
    // earlier. A 16-bit grey image with alpha now reports 4 channels.
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != 3 && channels != 4)
        png_error(png, "unexpected channel count");
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * channels)
        png_error(png, "unexpected row size");
    pixels->resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels->data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    // Filled in only after a complete read, so a failed decode leaves a size of 0 x 0.
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = channels;
    return true;
}

Raster ToRaster(const Image& image)
{
    const Raster::DataType type = image.channels == 4 ? Raster::RGBA8 : Raster::RGB8;
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(image.width, image.height, 1));
    // Source rows are packed and raster rows padded, hence one copy per row: 5 RGB pixels take 15
    // bytes here and 16 there.
    const size_t rowBytes = size_t(image.width) * image.channels;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(raster.GetScanLinePtr(y, 0), image.pixels.data() + rowBytes * y, rowBytes);
    return raster;
}

} // namespace ColorMapPng

#include "Capture/SaveImage.h"

#include <csetjmp>

#include <png.h>
#include <stb_image_resize.h>

#include "QV/FileSystem/QVFileSystem.h"
#include "QV/QVAssert.h"
#include "TaskManager/TaskManager.h"

namespace
{
void AppendToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void CheckImage(const Raster& r)
{
    TSASSERT(r.GetSize().z == 1, "This function is only for images");
}

// Encodes into `out`; libpng reports its errors by longjmp, so no object with a destructor lives here.
void EncodePng(Raster& r, std::vector<uint8_t>& out, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return;
    }
    png_set_write_fn(png, &out, AppendToVector, nullptr);

    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_GRAY;
    switch (r.GetDataType())
    {
    case Raster::R16: bitDepth = 16; break;
    case Raster::RG8: colourType = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case Raster::RG16: bitDepth = 16; colourType = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case Raster::RGB8: colourType = PNG_COLOR_TYPE_RGB; break;
    case Raster::RGBA8: colourType = PNG_COLOR_TYPE_RGBA; break;
    default: break;
    }
    const glm::ivec3 size = r.GetSize();
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.x), static_cast<png_uint_32>(size.y), bitDepth,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}
} // namespace

std::vector<uint8_t> Raster2PNG(Raster r)
{
    CheckImage(r);
    std::vector<uint8_t> out;
    const glm::ivec3 size = r.GetSize();
    if (!r.Valid() || size.x <= 0 || size.y <= 0)
        return out;
    // Samples go to the encoder as they lie in memory; the last raster row is the picture's first.
    std::vector<png_bytep> rows(static_cast<size_t>(size.y));
    for (int k = 0; k < size.y; ++k)
        rows[static_cast<size_t>(k)] = r.GetScanLinePtr(size.y - 1 - k, 0);
    EncodePng(r, out, rows);
    return out;
}

Raster Resize(Raster r, glm::ivec2 size)
{
    CheckImage(r);
    Raster result = Raster::ConstructEmpty(r.GetDataType(), glm::ivec3(size.x, size.y, 1));
    int channels = 0;
    switch (r.GetDataType())
    {
    case Raster::R8: channels = 1; break;
    case Raster::RGB8: channels = 3; break;
    case Raster::RGBA8: channels = 4; break;
    default: return result;
    }
    const glm::ivec3 from = r.GetSize();
    if (!r.Valid() || from.x <= 0 || from.y <= 0 || size.x <= 0 || size.y <= 0)
        return result;
    stbir_resize_uint8(r.GetScanLinePtr(0, 0), from.x, from.y, static_cast<int>(r.GetScanLineSizeAligned()),
                       result.GetScanLinePtr(0, 0), size.x, size.y,
                       static_cast<int>(result.GetScanLineSizeAligned()), channels);
    return result;
}

namespace
{
void WritePngNow(Raster r, const std::string& path, QV::Location::Type root)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_WRITE, root);
    if (!file.Valid())
        return;
    const std::vector<uint8_t> bytes = Raster2PNG(std::move(r));
    file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
} // namespace

void WritePngFile(Raster r, const std::string& path, QV::Location::Type root, bool asynchronous)
{
    CheckImage(r);
    if (!asynchronous)
    {
        WritePngNow(std::move(r), path, root);
        return;
    }
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [r, path, root](std::function<void()>&) { WritePngNow(r, path, root); }));
}

/*
 * Turns rasters into PNG and JPEG bytes, resamples 8-bit pictures, and passes volumes on to the
 * TIFF writer. The PNG and JPEG paths build a table of row pointers from the last raster row to
 * the first, so the flip itself moves no pixels. libpng and libjpeg leave by longjmp on an error,
 * so the vectors belong to the outer functions and the inner encoders only get references to them.
 * The file writers check their input on the calling thread, then either work there or put a task
 * at the front of the shared TaskManager queue, with its own copies of the arguments.
 */
#include "Capture/SaveImage.h"

#include <algorithm>
#include <bit>
#include <csetjmp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/filesystem/path.hpp>
#include <jpeglib.h>
#include <png.h>
#include <stb_image_resize.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Volumes/TIFFWriter.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// libpng's write callback. The io pointer is the vector handed to png_set_write_fn, and the chunks
// are appended as libpng emits them, so the vector grows into the finished file.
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
    // Null error handlers keep libpng's own, which jump to png_jmpbuf; hence the setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return;
    }
    // Returns 0 on the first pass and non-zero when a later libpng call fails, so it has to stand
    // before those calls. png and info are not reassigned in between, so both can still be
    // released here.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return;
    }
    png_set_write_fn(png, &out, AppendToVector, nullptr);

    // R8 keeps these starting values, as does a type the switch does not name.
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
    // Each row's difference from its left neighbour, deflated at the fastest level: a picture of 1920 x 1080
    // encodes in about a sixth of the time the default filters' trials and level take (a quarter of a render's
    // own time there), in a file about a quarter larger. The pixels are the same.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    // Filter and compression level must be set before the header goes out, the byte swap after it:
    // libpng takes over the bit depth while writing the header, and png_set_swap does nothing
    // until that depth is 16.
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian; the raster holds them in the host's order.
    if (bitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(png);
    // Reads as many row pointers as the height given in the header, so rows must hold size.y of
    // them.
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
    // An unusable raster gives an empty result, which SaveCard takes as a failed picture.
    if (!r.Valid() || size.x <= 0 || size.y <= 0)
        return out;
    // Rows go to the encoder as they lie in memory (16-bit samples swapped to the file's order by the encoder);
    // the last raster row is the picture's first.
    std::vector<png_bytep> rows(static_cast<size_t>(size.y));
    // With size.y == 3 the table points at raster rows 2, 1, 0.
    for (int k = 0; k < size.y; ++k)
        rows[static_cast<size_t>(k)] = r.GetScanLinePtr(size.y - 1 - k, 0);
    EncodePng(r, out, rows);
    return out;
}

Raster Resize(Raster r, glm::ivec2 size)
{
    CheckImage(r);
    // Made before the checks, so that the early returns also hand back a raster of the requested
    // size and type.
    Raster result = Raster::ConstructEmpty(r.GetDataType(), glm::ivec3(size.x, size.y, 1));
    int channels = 0;
    // The resampler below works on 8-bit samples, so only types made of those get a channel count.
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
    // Both rasters keep the same row order, so nothing is flipped here. The aligned line sizes go
    // in as strides, so that padding at the end of a row is stepped over and not read as pixels.
    stbir_resize_uint8(r.GetScanLinePtr(0, 0), from.x, from.y, static_cast<int>(r.GetScanLineSizeAligned()),
                       result.GetScanLinePtr(0, 0), size.x, size.y,
                       static_cast<int>(result.GetScanLineSizeAligned()), channels);
    return result;
}

namespace
{
void WritePngNow(Raster r, const std::string& path, QV::Location::Type root)
{
    // Opened before the encoding, so a path that cannot be written costs no encoding time.
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_WRITE, root);
    if (!file.Valid())
        return;
    const std::vector<uint8_t> bytes = Raster2PNG(std::move(r));
    file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
} // namespace

void WritePngFile(Raster r, const std::string& path, QV::Location::Type root, bool asynchronous)
{
    // Raster2PNG checks again, but by then a queued call is on a worker; checking here makes the
    // assertion fire in the caller that passed the wrong raster.
    CheckImage(r);
    if (!asynchronous)
    {
        WritePngNow(std::move(r), path, root);
        return;
    }
    // The captures are copies, so the caller's path and raster object may be gone when a worker
    // gets to the task.
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [r, path, root](std::function<void()>&) { WritePngNow(r, path, root); }));
}

namespace
{
// libjpeg's default error handler ends the process; this one returns to the encoder's caller instead.
struct SaveImageJpegError
{
    // Must stay the first member: libjpeg only knows the address of this part, and
    // SaveImageJpegFail casts it back to the whole struct to reach `jump`.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// libjpeg requires error_exit not to return; the jump makes setjmp in SaveImageEncodeJpeg return
// 1.
void SaveImageJpegFail(j_common_ptr info)
{
    longjmp(reinterpret_cast<SaveImageJpegError*>(info->err)->jump, 1);
}

// Drops warnings and trace messages, which would otherwise go to stderr.
void SaveImageJpegSilence(j_common_ptr, int) {}

// Encodes `rows` (already top row first, 3 bytes a pixel) into `out`; no object with a destructor lives across
// the longjmp.
void SaveImageEncodeJpeg(const std::vector<const uint8_t*>& rows, int width, int height, int quality,
                         std::vector<uint8_t>& out)
{
    jpeg_compress_struct info;
    SaveImageJpegError error;
    // jpeg_std_error fills in the whole manager, so the two replacements have to follow it. All of
    // this comes before jpeg_create_compress, which can already report an error.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = SaveImageJpegFail;
    error.manager.emit_message = SaveImageJpegSilence;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump))
    {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        // An empty vector is how the caller learns of the failure.
        out.clear();
        return;
    }
    jpeg_create_compress(&info);
    // With a null buffer of size 0 libjpeg allocates the memory itself with malloc, which is why
    // it is released with std::free and not delete.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, since the defaults depend on it, and resets the
    // quantisation tables, so the quality comes after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which therefore serves as both loop counter and
    // row index.
    while (info.next_scanline < info.image_height)
    {
        // The API takes non-const rows although the compressor only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(rows[info.next_scanline]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Address and length are final only after jpeg_finish_compress, and the bytes must be copied
    // before the block is freed.
    out.assign(buffer, buffer + size);
    std::free(buffer);
}
} // namespace

std::vector<uint8_t> Raster2JPEG(Raster r, uint8_t quality)
{
    CheckImage(r);
    std::vector<uint8_t> out;
    const glm::ivec3 size = r.GetSize();
    if (!r.Valid() || size.x <= 0 || size.y <= 0)
        return out;
    if (r.GetDataType() != Raster::RGB8 && r.GetDataType() != Raster::RGBA8)
    {
        Print(2, "JPEG encoding of raster type %d refused: RGB8 or RGBA8 expected", int(r.GetDataType()));
        return out;
    }
    // Output row k is raster row y - 1 - k. RGBA rows are packed to RGB first.
    std::vector<uint8_t> packed;
    std::vector<const uint8_t*> rows(static_cast<size_t>(size.y));
    if (r.GetDataType() == Raster::RGBA8)
    {
        const size_t rowBytes = size_t(size.x) * 3;
        // Sized once, before the loop: the row table keeps pointers into this vector, and a later
        // growth would leave them dangling. A 2 x 2 picture has rowBytes 6 and 12 bytes in all,
        // with raster row 1 at offset 0 and row 0 at offset 6.
        packed.resize(rowBytes * size_t(size.y));
        for (int k = 0; k < size.y; ++k)
        {
            const uint8_t* from = r.GetScanLinePtr(size.y - 1 - k, 0);
            uint8_t* to = packed.data() + rowBytes * size_t(k);
            for (int x = 0; x < size.x; ++x)
                std::memcpy(to + 3 * x, from + 4 * x, 3);
            rows[size_t(k)] = to;
        }
    }
    else
        for (int k = 0; k < size.y; ++k)
            rows[size_t(k)] = r.GetScanLinePtr(size.y - 1 - k, 0);
    // A quality of 0 becomes 1, and 255 becomes 100.
    const int q = std::clamp(int(quality), 1, 100);
    SaveImageEncodeJpeg(rows, size.x, size.y, q, out);
    return out;
}

void WriteJpegFile(Raster r, const std::string& path, QV::Location::Type root, uint8_t quality)
{
    CheckImage(r);
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [r, path, root, quality](std::function<void()>&)
        {
            // As in WritePngNow, opening comes first so that a bad path skips the encoding.
            QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_WRITE, root);
            if (!file.Valid())
                return;
            const std::vector<uint8_t> bytes = Raster2JPEG(r, quality);
            file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }));
}

namespace
{
// The values of TIFF's SampleFormat tag: 1 is unsigned integer, 3 is IEEE floating point.
int SaveImageSampleFormat(Raster::DataType type)
{
    return Raster::IsIntegerType(type) ? 1 : 3;
}

// Whether the raster can be written with that many channels; a log line says why not.
bool SaveImageTiffUsable(const Raster& r, int channelCount)
{
    if (!r.Valid())
        return false;
    const int bytes = int(r.GetBytesPerVoxel());
    // The sign test comes first, so the remainder is never taken by zero. A 4-byte voxel passes
    // with 2 channels (16 bits each) and is refused with 3.
    if (channelCount <= 0 || bytes % channelCount != 0)
    {
        Print(2, "TIFF writing refused: %d channels do not divide a voxel of %d bytes", channelCount, bytes);
        return false;
    }
    return true;
}

// Runs the work before returning, or moves it into a task. The task's lambda need not be mutable,
// even for mutable work, because std::function's call operator is const.
void SaveImageRunOrQueue(bool asynchronous, std::function<void()> work)
{
    if (!asynchronous)
    {
        work();
        return;
    }
    TaskManager::GetInstance()->AddTaskFront(
        new TaskManager::Task([work = std::move(work)](std::function<void()>&) { work(); }));
}

std::wstring SaveImageWidePath(const std::string& path)
{
    return boost::filesystem::path(path).wstring();
}
} // namespace

void WriteTiffFile(Raster r, int channelCount, const std::string& path, bool asynchronous)
{
    if (!SaveImageTiffUsable(r, channelCount))
        return;
    // Usability was tested above on the calling thread, so a refused raster never reaches the
    // queue.
    SaveImageRunOrQueue(asynchronous, [r, channelCount, path]() mutable
    {
        const glm::ivec3 size = r.GetSize();
        WriteTiffStack(r.GetScanLinePtr(0, 0), size.x, size.y, size.z, int(r.GetBytesPerVoxel()), channelCount,
                       SaveImageSampleFormat(r.GetDataType()), SaveImageWidePath(path));
    });
}

void WriteTiffFile(Raster r, int channelCount, std::vector<int> channels, const std::string& path, bool asynchronous)
{
    if (!SaveImageTiffUsable(r, channelCount))
        return;
    // One bit per channel: {0, 2} gives 1 | 4 = 5. A repeated index sets the same bit again, and
    // one outside 0 to 7 is skipped, as it has no bit in the byte.
    uint8_t mask = 0;
    for (int channel : channels)
        if (channel >= 0 && channel < 8)
            mask = uint8_t(mask | (1u << channel));
    SaveImageRunOrQueue(asynchronous, [r, channelCount, mask, path]() mutable
    {
        const glm::ivec3 size = r.GetSize();
        WriteTiffStackChannels(r.GetScanLinePtr(0, 0), size.x, size.y, size.z, int(r.GetBytesPerVoxel()),
                               channelCount, SaveImageSampleFormat(r.GetDataType()), mask, SaveImageWidePath(path));
    });
}

void WriteTiffFileWithExclusion(Raster r, const uint8_t* exclusion, const std::string& path, bool asynchronous)
{
    if (!r.Valid())
        return;
    if (r.GetBytesPerVoxel() != 2)
    {
        Print(2, "TIFF label writing refused: 16-bit voxels expected, not %d bytes", int(r.GetBytesPerVoxel()));
        return;
    }
    // The 65536 values of a 16-bit voxel at one bit each make the 8192 bytes. The shared pointer
    // lets copies of the task share one set; it stays null without an exclusion, and the writer
    // then gets a null pointer.
    std::shared_ptr<std::vector<uint8_t>> set;
    if (exclusion)
        set = std::make_shared<std::vector<uint8_t>>(exclusion, exclusion + 8192);
    SaveImageRunOrQueue(asynchronous, [r, set, path]() mutable
    {
        const glm::ivec3 size = r.GetSize();
        WriteTiffStack16(r.GetScanLinePtr(0, 0), size.x, size.y, size.z, set ? set->data() : nullptr,
                         SaveImageWidePath(path));
    });
}

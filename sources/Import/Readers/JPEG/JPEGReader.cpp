#include "Import/Readers/JPEG/JPEGReader.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <memory>

#include "Import/Readers/PlaneStack.h"
#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/RegularFile.h"
#include "Framework/QVAssert.h"

namespace
{
// Neither the decoded pixels nor the plane raster may exceed this.
constexpr uint64_t k_maxPlaneBytes = uint64_t(1) << 32;
// A Huffman-coded scan spends at least one bit on every 8 x 8 block of the component of full resolution (its
// DC difference), so a plane of C components decodes to at most 64 x 8 x C <= 2048 bytes per byte of file.
constexpr uint64_t k_maxHuffmanExpansion = 2048;
// Arithmetic coding has no such floor; a plane that would come from more than this many bytes per byte of
// file is taken for a damaged header.
constexpr uint64_t k_maxArithmeticExpansion = 65536;
// Planes up to this size are decoded whatever the file's size.
constexpr uint64_t k_smallPlaneBytes = uint64_t(1) << 20;

// libjpeg's error manager with the jump buffer of the decoding right behind it, so the error callback finds
// it from the manager pointer libjpeg hands over.
struct ErrorManager
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // libjpeg only warns when the data ends early (and fills the rest of the image with grey), so these
    // warnings are kept as the decoding's failure.
    char lostData[JMSG_LENGTH_MAX];
};

void EmitMessage(jpeg_common_struct* info, int level)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0 && error->lostData[0] == '\0' &&
        (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        (*info->err->format_message)(info, error->lostData);
    if (level < 0)
    {
        ++info->err->num_warnings;
        (*info->err->output_message)(info);
    }
    else if (info->err->trace_level >= level)
        (*info->err->output_message)(info);
}

// The file and the decompressor of one decoding, released however the decoding ends.
struct Decompressor
{
    std::FILE* file = nullptr;
    jpeg_decompress_struct info{};
    ErrorManager error{};
    bool created = false;

    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        if (file != nullptr)
            std::fclose(file);
    }
};

// ReadHeader and ReadScanlines are the only frames that libjpeg's errors jump back to. They own no object
// with a destructor, so the jump skips none; what they fill lives in their callers.
bool ReadHeader(Decompressor& d)
{
    if (setjmp(d.error.jump))
        return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_stdio_src(&d.info, d.file);
    jpeg_read_header(&d.info, TRUE);
    jpeg_calc_output_dimensions(&d.info);
    return true;
}

bool ReadScanlines(Decompressor& d, uint8_t* pixels, uint64_t rowBytes)
{
    if (setjmp(d.error.jump))
        return false;
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height)
    {
        JSAMPROW row = pixels + uint64_t(d.info.output_scanline) * rowBytes;
        // Once the data has ended, libjpeg only makes up the remaining rows: the decoding has failed.
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1 || d.error.lostData[0] != '\0')
            return false;
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

}

JPEGReader::~JPEGReader() = default;

void JPEGReader::ErrorExit(jpeg_common_struct* info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    (*info->err->output_message)(info);
    std::longjmp(error->jump, 1);
}

void JPEGReader::OutputMsg(jpeg_common_struct* info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    READER_LOG(0, "%s", text);
}

JPEGReader::Description JPEGReader::ReadJPEGHeader(const std::string& path)
{
    return ReadJPEG(path, true);
}

JPEGReader::Description JPEGReader::ReadJPEG(const std::string& path, bool headerOnly)
{
    Description description;
    Decompressor decoder;
    decoder.file = OpenRegularFile(path);
    if (decoder.file == nullptr)
    {
        description.error = "the file cannot be opened";
        return description;
    }
    std::fseek(decoder.file, 0, SEEK_END);
    const long fileSize = std::ftell(decoder.file);
    std::fseek(decoder.file, 0, SEEK_SET);
    decoder.info.err = jpeg_std_error(&decoder.error.manager);
    decoder.error.manager.error_exit = ErrorExit;
    decoder.error.manager.output_message = OutputMsg;
    decoder.error.manager.emit_message = EmitMessage;
    if (!ReadHeader(decoder))
    {
        description.error = decoder.error.message;
        return description;
    }

    description.width = decoder.info.output_width;
    description.height = decoder.info.output_height;
    description.components = uint16_t(decoder.info.output_components);
    description.precision = decoder.info.data_precision;
    description.dataType = description.precision == 16   ? ProjectIO::UINT16
                           : description.precision == 32 ? ProjectIO::FLOAT
                                                         : ProjectIO::UINT8;
    description.channels = description.components;
    // libjpeg hands out 8-bit samples only.
    if (description.precision != 8)
    {
        description.error = "a precision of " + std::to_string(description.precision) + " bits is not supported";
        return description;
    }
    if (description.components < 1 || description.components > 4 || description.width == 0 ||
        description.height == 0)
    {
        description.error = "unsupported pixel layout";
        return description;
    }
    const uint64_t rowBytes = uint64_t(description.width) * description.components;
    if (rowBytes * description.height > k_maxPlaneBytes ||
        (rowBytes + 3) / 4 * 4 * description.height > k_maxPlaneBytes)
    {
        description.error = "the image is too large";
        return description;
    }
    const uint64_t expansion = decoder.info.arith_code ? k_maxArithmeticExpansion : k_maxHuffmanExpansion;
    if (rowBytes * description.height > k_smallPlaneBytes &&
        (fileSize < 0 || rowBytes * description.height / expansion > uint64_t(fileSize)))
    {
        description.error = "the file is too short for its image size";
        return description;
    }
    if (headerOnly)
    {
        description.valid = true;
        return description;
    }

    description.pixels.resize(rowBytes * description.height);
    const bool decoded = ReadScanlines(decoder, description.pixels.data(), rowBytes);
    if (decoder.error.lostData[0] != '\0')
    {
        description.error = decoder.error.lostData;
        description.pixels.clear();
        return description;
    }
    if (!decoded)
    {
        description.error = decoder.error.message[0] != '\0' ? decoder.error.message : "the image data ends early";
        description.pixels.clear();
        return description;
    }
    description.valid = true;
    return description;
}

void JPEGReader::Read(Raster& raster, const Description& description, int z)
{
    const uint64_t rowBytes = uint64_t(description.width) * description.components;
    const bool fits = raster.GetDataType() == DeliveredType(description) &&
                      raster.GetSize().x == int(description.width) && raster.GetSize().y == int(description.height) &&
                      z >= 0 && z < raster.GetSize().z && description.pixels.size() >= rowBytes * description.height;
    TSASSERT(fits, "JPEG image does not fit the raster");
    if (!fits)
        return;
    const uint64_t copied = uint64_t(description.width) * raster.GetBytesPerVoxel();
    for (uint32_t y = 0; y < description.height; ++y)
        std::memcpy(raster.GetScanLinePtr(int(y), z), description.pixels.data() + uint64_t(y) * rowBytes, copied);
}

Raster::DataType JPEGReader::DeliveredType(const Description& d)
{
    return ProjectIO::DataTypeAndChannelToRasterType(d.dataType, ProjectIO::Channels(d.channels));
}

void JPEGReader::LogMismatch(const std::string& path, const Description& description, const Description& reference)
{
    READER_LOG(2, "JPEGReader: %s has %u x %u pixels of %d components, the first file %u x %u of %d", path.c_str(),
               description.width, description.height, description.channels, reference.width, reference.height,
               reference.channels);
}

DataProvider OpenJPEGs(std::vector<std::string> paths)
{
    return OpenPictureSequence<JPEGReader>(std::move(paths));
}

/*
 * Decodes a PNG file through libpng into a description, then converts its rows into one plane of a
 * raster. Reading runs in two guarded steps, header first and rows second, with the size checks
 * between them, so that no pixel memory is allocated for a header that fails them. The decoded
 * rows keep the file's own packing; palette lookup, widening of small samples and byte swapping
 * wait until the copy into the raster. Failures come back as an error text with the valid flag
 * unset.
 */
#include "Import/Readers/PNG/PNGReader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Import/Readers/PlaneStack.h"
#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/RegularFile.h"
#include "Framework/QVAssert.h"

namespace
{
// Neither the decoded rows nor the plane raster may exceed this.
constexpr uint64_t k_maxPngPlaneBytes = uint64_t(1) << 32;
// zlib's deflate never packs more than about 1032 bytes into one, so image rows (each with its filter
// byte) that would need more than this many bytes per byte of file cannot all be in the file.
constexpr uint64_t k_maxInflateRatio = 1040;

struct ErrorSink
{
    char message[256] = "";
};

// libpng requires that its error handler does not return, hence the jump. The text is copied
// first, cut to 255 characters if longer, because the caller reads it from the sink after the
// jump.
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof(sink->message), "%s", message);
    png_longjmp(png, 1);
}

// An empty handler keeps warnings quiet; with a null one libpng would print them to stderr.
void OnWarning(png_structp, png_const_charp) {}

// The file and the libpng structures of one decoding, released however the decoding ends.
struct Decoder
{
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng keeps the address of this member, so a Decoder must stay where it is while its png
    // structure lives.
    ErrorSink sink;

    ~Decoder()
    {
        // The info structure can be missing when its creation failed, so it is passed on only if
        // it exists.
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (file != nullptr)
            std::fclose(file);
    }
};

// ReadHeader and ReadRows are the only frames that libpng's errors jump back to. They own no object with
// a destructor, so the jump skips none; what they fill lives in their callers.
bool ReadHeader(Decoder& decoder, PNGReader::Description& description)
{
    // The first pass gets 0 and goes on; an error in any libpng call below returns here with 1.
    // The jump target dies with this frame, which is why ReadRows sets its own.
    if (setjmp(png_jmpbuf(decoder.png)))
        return false;
    png_init_io(decoder.png, decoder.file);
    png_read_info(decoder.png, decoder.info);
    // Interlaced files are assembled into whole rows; the samples stay as stored.
    png_set_interlace_handling(decoder.png);
    // The row size and channel count are queried after this call, so that they describe the rows
    // as ReadRows will receive them.
    png_read_update_info(decoder.png, decoder.info);

    description.width = png_get_image_width(decoder.png, decoder.info);
    description.height = png_get_image_height(decoder.png, decoder.info);
    description.decodedChannels = png_get_channels(decoder.png, decoder.info);
    description.bitDepth = png_get_bit_depth(decoder.png, decoder.info);
    description.colourType = png_get_color_type(decoder.png, decoder.info);
    description.rowBytes = png_get_rowbytes(decoder.png, decoder.info);
    if (description.colourType == PNG_COLOR_TYPE_PALETTE)
    {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(decoder.png, decoder.info, &palette, &count) != 0 && palette != nullptr)
            for (int i = 0; i < count; ++i)
                description.palette.push_back({palette[i].red, palette[i].green, palette[i].blue, 255});
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        const bool transparent =
            png_get_tRNS(decoder.png, decoder.info, &alpha, &alphaCount, nullptr) != 0 && alpha != nullptr;
        // The transparency chunk may be shorter than the palette, and entries past its end keep
        // alpha 255. With 16 colours and 3 alpha values, entries 0 to 2 take theirs and 3 to 15
        // stay opaque.
        for (int i = 0; transparent && i < alphaCount && size_t(i) < description.palette.size(); ++i)
            description.palette[size_t(i)][3] = alpha[i];
        // This counts the channels after palette lookup; rowBytes still measures rows of one index
        // per pixel.
        description.decodedChannels = transparent ? 4 : 3;
    }
    return true;
}

bool ReadRows(Decoder& decoder, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(decoder.png)))
        return false;
    png_read_image(decoder.png, rows);
    // Reads on to the end of the file's chunks, so an error there fails the reading even though
    // the rows are already decoded.
    png_read_end(decoder.png, nullptr);
    return true;
}

uint64_t PaddedRowBytes(uint64_t width, uint64_t bytesPerVoxel)
{
    // Rounds up to a multiple of four: 5 pixels of 3 bytes take 15 bytes and give 16, while 16
    // stays 16.
    return (width * bytesPerVoxel + 3) / 4 * 4;
}

// Sample x of a row of b-bit samples (b < 8), the leftmost sample in the most significant bits.
unsigned PackedSample(const uint8_t* row, uint32_t x, int b)
{
    // PNG depths below 8 are 1, 2 and 4, so a sample never straddles two bytes. For x = 5 and b =
    // 2, bit is 10 and shift is 4, which picks bits 5 and 4 of byte 1.
    const uint64_t bit = uint64_t(x) * unsigned(b);
    const unsigned shift = 8 - unsigned(b) - unsigned(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << b) - 1);
}

}

PNGReader::~PNGReader() = default;

// The checks that precede decoding still run, but pixels stays empty; a valid header does not
// promise that the rows will decode.
PNGReader::Description PNGReader::ReadPNGHeader(const std::string& path)
{
    return ReadPNG(path, true);
}

PNGReader::Description PNGReader::ReadPNG(const std::string& path, bool headerOnly)
{
    Description description;
    Decoder decoder;
    decoder.file = OpenRegularFile(path);
    if (decoder.file == nullptr)
    {
        description.error = "the file cannot be opened";
        return description;
    }
    std::fseek(decoder.file, 0, SEEK_END);
    const long fileSize = std::ftell(decoder.file);
    // libpng reads from the current position, so the file must be rewound after measuring it.
    std::fseek(decoder.file, 0, SEEK_SET);

    decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder.sink, OnError, OnWarning);
    if (decoder.png != nullptr)
        decoder.info = png_create_info_struct(decoder.png);
    // One test covers both failures, since info also stays null when the png structure could not
    // be created.
    if (decoder.info == nullptr)
    {
        description.error = "libpng could not be initialised";
        return description;
    }
    if (!ReadHeader(decoder, description))
    {
        description.error = decoder.sink.message;
        return description;
    }

    // Depths 1, 2 and 4 are delivered as 8 bits too.
    description.dataType = description.bitDepth == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    description.channels = description.decodedChannels;
    const uint64_t rows = description.height;
    const uint64_t bytesPerVoxel = uint64_t(description.channels) * (description.bitDepth == 16 ? 2 : 1);
    if (description.channels < 1 || description.channels > 4 || description.width == 0 || rows == 0 ||
        description.rowBytes == 0)
    {
        description.error = "unsupported pixel layout";
        return description;
    }
    // Both sizes matter: a 1-bit palette row packs eight pixels into a byte, yet its raster row
    // needs three or four bytes for each pixel.
    if (description.rowBytes * rows > k_maxPngPlaneBytes ||
        PaddedRowBytes(description.width, bytesPerVoxel) * rows > k_maxPngPlaneBytes)
    {
        description.error = "the image is too large";
        return description;
    }
    // The added 1 is the filter byte of each row. For 1000 x 1000 grey pixels of 8 bits, 1000 *
    // 1001 / 1040 gives 962, so a file below 962 bytes is refused before the pixel buffer is
    // allocated.
    if (fileSize < 0 || rows * (description.rowBytes + 1) / k_maxInflateRatio > uint64_t(fileSize))
    {
        description.error = "the file is too short for its image size";
        return description;
    }
    if (headerOnly)
    {
        description.valid = true;
        return description;
    }

    description.pixels.resize(description.rowBytes * rows);
    std::vector<png_bytep> rowPointers(rows);
    // The pointers lead into pixels, which must not be resized until ReadRows is done.
    for (uint64_t y = 0; y < rows; ++y)
        rowPointers[y] = description.pixels.data() + y * description.rowBytes;
    if (!ReadRows(decoder, rowPointers.data()))
    {
        description.error = decoder.sink.message;
        // Rows decoded before the error are dropped, so a failed description carries no partial
        // image.
        description.pixels.clear();
        return description;
    }
    description.valid = true;
    return description;
}

void PNGReader::Read(Raster& raster, const Description& description, int z)
{
    // The copies below check no bounds themselves and rely on this test. It also turns away a
    // header-only description, whose pixels are empty.
    const bool fits = raster.GetDataType() == DeliveredType(description) &&
                      raster.GetSize().x == int(description.width) && raster.GetSize().y == int(description.height) &&
                      z >= 0 && z < raster.GetSize().z &&
                      description.pixels.size() >= description.rowBytes * description.height;
    TSASSERT(fits, "PNG image does not fit the raster");
    if (!fits)
        return;

    const uint32_t width = description.width;
    const int b = description.bitDepth;
    // This is the raster's row without padding, not description.rowBytes: 10 pixels of 1 bit take
    // 2 bytes in the file and 10 here.
    const uint64_t rowBytes = uint64_t(width) * raster.GetBytesPerVoxel();
    for (uint32_t y = 0; y < description.height; ++y)
    {
        const uint8_t* source = description.pixels.data() + uint64_t(y) * description.rowBytes;
        uint8_t* target = raster.GetScanLinePtr(int(y), z);
        if (description.colourType == PNG_COLOR_TYPE_PALETTE)
        {
            const uint64_t channels = uint64_t(description.channels);
            for (uint32_t x = 0; x < width; ++x)
            {
                // Indexes of 8 bits fill a byte each; smaller ones are packed like grey samples.
                const unsigned index = b < 8 ? PackedSample(source, x, b) : source[x];
                // An index past the palette's end (libpng lets that through) reads as black (and transparent).
                if (index < description.palette.size())
                    std::memcpy(target + channels * uint64_t(x), description.palette[index].data(), channels);
            }
        }
        else if (b < 8)
        {
            // Stretches the range so that the largest sample becomes 255: the factor is 255 for 1
            // bit, 85 for 2 and 17 for 4, and a 4-bit 9 becomes 153.
            const unsigned factor = 255 / ((1u << b) - 1);
            for (uint32_t x = 0; x < width; ++x)
                target[x] = uint8_t(PackedSample(source, x, b) * factor);
        }
        else if (b == 8)
        {
            std::memcpy(target, source, rowBytes);
        }
        else
        {
            // PNG stores 16-bit samples big-endian.
            for (uint64_t i = 0; i < rowBytes / 2; ++i)
            {
                // Shifting gives the right value on any host: bytes 0x12 and 0x34 make 0x1234,
                // which memcpy then stores in the host's order without needing an aligned target.
                const uint16_t sample = uint16_t((source[2 * i] << 8) | source[2 * i + 1]);
                std::memcpy(target + 2 * i, &sample, 2);
            }
        }
    }
}

// Read accepts only a raster of this type.
Raster::DataType PNGReader::DeliveredType(const Description& d)
{
    return ProjectIO::DataTypeAndChannelToRasterType(d.dataType, ProjectIO::Channels(d.channels));
}

void PNGReader::LogMismatch(const std::string& path, const Description& description, const Description& reference)
{
    // The bits logged are those delivered, so a 1-bit file shows as 8.
    READER_LOG(2, "PNGReader: %s has %u x %u pixels of %d channels of %d bits, the first file %u x %u of %d of %d",
               path.c_str(), description.width, description.height, description.channels,
               description.dataType == ProjectIO::UINT16 ? 16 : 8, reference.width, reference.height,
               reference.channels, reference.dataType == ProjectIO::UINT16 ? 16 : 8);
}

DataProvider OpenPNGs(std::vector<std::string> paths)
{
    return OpenPictureSequence<PNGReader>(std::move(paths));
}

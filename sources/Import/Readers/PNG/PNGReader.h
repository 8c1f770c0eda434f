#pragma once

// PNGReader: an ordered list of PNG files as a volume, file i being plane z = i of the one frame. The first
// file fixes the size and pixel format; every plane is decoded from its file when it is asked for, and
// nothing is cached. Also the loader of single pictures: a one-file list read at plane 0.
//
// Pixel formats (libpng decodes without transformations; this reader maps):
// - grey 1, 2 or 4 bits: one 8-bit channel scaled to 0..255 (x 255, 85 or 17);
// - palette images of any depth: three 8-bit channels, the palette's RGB, or four (RGBA) when the file gives
//   the palette transparency (a tRNS chunk);
// - grey, grey+alpha, RGB, RGBA of 8 or 16 bits: 1 to 4 channels of UINT8 or UINT16 in machine order.
// Rows arrive top row first.
//
// Reads: whole planes only, start (0, 0, z) and size (width, height, n) inside the volume, frame 0. A plane
// whose file cannot be decoded, or whose size or delivered format differs from the first file's, comes back
// as an empty Raster (logged), so a conversion stops there instead of reading past the file's rows.
//
// Threads: after OpenFiles the reader is read-only; ReadBlock may run on many threads at once, each read
// decoding its own file with its own libpng structures.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Import/Readers/PictureSequenceReader.h"
#include "TsApi.h"

// One decoded file. `pixels` holds `height` rows of `rowBytes` bytes as libpng delivers them (16-bit
// samples big-endian, sub-byte samples packed leftmost pixel first); empty in the reference description.
struct PNGDescription
{
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    int32_t channels = 0;
    uint16_t decodedChannels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t bitDepth = 0;
    int32_t colourType = 0;
    // RGBA of each palette entry; the alpha is the tRNS chunk's, 255 past its end or without one.
    std::vector<std::array<uint8_t, 4>> palette;
    uint64_t rowBytes = 0;
    std::vector<uint8_t> pixels;
    // Set when the file decoded completely; the other fields are meaningful only then.
    bool valid = false;
    // Why decoding failed, for the log.
    std::string error;
};

class TS_API PNGReader : public PictureSequenceReader<PNGReader, PNGDescription>
{
public:
    using Description = PNGDescription;

    PNGReader() = default;
    PNGReader(const PNGReader&) = default;
    PNGReader& operator=(const PNGReader&) = default;
    ~PNGReader() override;

    // The description of a file from its header alone (no pixels): valid when the file's layout can be read.
    static Description ReadPNGHeader(const std::string& path);

private:
    friend PictureSequenceReader<PNGReader, PNGDescription>;
    static constexpr const char* k_name = "PNGReader";
    static constexpr const char* k_partialReadRefusal = "Reading arbitrary block from tiff not supported";
    static Description Decode(const std::string& path) { return ReadPNG(path); }
    static Raster::DataType DeliveredType(const Description& description);
    static void LogMismatch(const std::string& path, const Description& description, const Description& reference);
    // With `headerOnly`, stops once the header is checked (valid, no pixels).
    static Description ReadPNG(const std::string& path, bool headerOnly = false);
    // Copies the decoded rows of `description` into plane `z` of `raster`, whose width and height are the
    // description's and whose type is the description's delivered format.
    static void Read(Raster& raster, const Description& description, int z = 0);
};

// A provider over the files in plane order; an empty provider (logged) when the first file cannot be read.
TS_API DataProvider OpenPNGs(std::vector<std::string> paths);

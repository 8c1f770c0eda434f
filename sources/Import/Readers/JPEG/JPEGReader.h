#pragma once

// JPEGReader: an ordered list of JPEG files as a volume, file i being plane z = i of the one frame. The
// first file fixes the size and pixel format; every plane is decoded from its file when it is asked for, and
// nothing is cached. Also loads single pictures (a one-file list read at plane 0).
//
// libjpeg decodes into its default output colour space: greyscale stays one 8-bit channel, YCbCr becomes
// RGB, CMYK (and YCCK) stays four channels as stored. Only 8-bit precision is decoded. Rows arrive top row
// first. libjpeg's errors and warnings are written to standard error.
//
// Reads: whole planes only, start (0, 0, z) and size (width, height, n) inside the volume, frame 0. A plane
// whose file cannot be decoded, or whose size or component count differs from the first file's, comes back
// as an empty Raster (logged), so a conversion stops there instead of reading past the file's rows.
//
// Threads: after OpenFiles the reader is read-only; ReadBlock may run on many threads at once, each read
// decoding into its own decompressor and buffer.

#include <cstdint>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Import/Readers/PictureSequenceReader.h"
#include "TsApi.h"

struct jpeg_common_struct;

struct JPEGDescription
{
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    int32_t channels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t precision = 0;
    uint16_t components = 0;
    // height rows of width x components bytes, top row first; empty in the reference description.
    std::vector<uint8_t> pixels;
    // Set when the file decoded completely; the other fields are meaningful only then.
    bool valid = false;
    // Why decoding failed, for the log.
    std::string error;
};

class TS_API JPEGReader : public PictureSequenceReader<JPEGReader, JPEGDescription>
{
public:
    using Description = JPEGDescription;

    JPEGReader() = default;
    JPEGReader(const JPEGReader&) = default;
    JPEGReader& operator=(const JPEGReader&) = default;
    ~JPEGReader() override;

    // The description of a file from its header alone (no pixels): valid when the file's layout can be read.
    static Description ReadJPEGHeader(const std::string& path);

private:
    friend PictureSequenceReader<JPEGReader, JPEGDescription>;
    static constexpr const char* k_name = "JPEGReader";
    static constexpr const char* k_partialReadRefusal = "Reading arbitrary block from a sequence of jpegs is not supported";
    static Description Decode(const std::string& path) { return ReadJPEG(path); }
    static Raster::DataType DeliveredType(const Description& description);
    static void LogMismatch(const std::string& path, const Description& description, const Description& reference);
    // With `headerOnly`, stops once the header is checked (valid, no pixels).
    static Description ReadJPEG(const std::string& path, bool headerOnly = false);
    // Copies the decoded rows into plane `z` of `raster`, whose width, height and type are the description's.
    static void Read(Raster& raster, const Description& description, int z = 0);
    // libjpeg callbacks: ErrorExit keeps the message and jumps back into the decoding; OutputMsg puts a
    // message in the verbose log. Warnings that mean lost image data are counted by the decoding (see the
    // source), which then fails.
    [[noreturn]] static void ErrorExit(jpeg_common_struct* info);
    static void OutputMsg(jpeg_common_struct* info);
};

// A provider over the files in plane order; an empty provider (logged) when the first file cannot be read.
TS_API DataProvider OpenJPEGs(std::vector<std::string> paths);

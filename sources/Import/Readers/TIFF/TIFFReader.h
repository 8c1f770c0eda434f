#pragma once

// TIFFReader: the volume source over TIFF input. Either one multi-page file (a z-stack, or an ImageJ
// hyperstack: "images" pages of "channels" x "slices" x "frames", channels varying fastest, at most 4
// channels), an OME-TIFF (its OME-XML's DimensionOrder, SizeZ, SizeC, SizeT and PhysicalSize read as the
// ImageJ description is; one that describes other than this file's pages is refused), or an ordered list of
// files, each either one z plane (a sequence) or one time frame (or, for hyperstacks, its frames) whose pages
// are the z planes. An ImageJ "images" count that is not the file's
// page count refuses the file; one that is not channels x slices x frames reads the pages as planes, with
// a warning. ImageJ's "spacing" and "unit" give the z size and the unit.
//
// It serves whole planes only (start (0, 0, z), size (width, height, n)); libtiff decodes the strips.
// Every sample of a pixel is a channel (2 to 4 of them, extra samples too, stored interleaved or in separate
// planes); a file of more is reported by GetSourceChannelsCount for the caller to refuse.
// Samples are delivered as stored but for signed ones, which have half their range added (SignedSamples.h);
// an ImageJ calibration of the values (a straight line) is reported as the value scale, not applied;
// palette images give their indices, min-is-white images their values; 1-bit images are unpacked to one byte per pixel (0 and 255, palette indices 0 and 1).
// Rows come in stored order, whatever the Orientation tag says.
//
// Threads: ReadBlock may be called from many threads at once. Each plane read takes an idle libtiff
// handle of its file from the pool (or opens one) and gives it back afterwards, so no handle is used by two
// threads; the pool keeps the handles of one file at a time. The mutex guards the pool, the file list and
// the reference descriptor; decoding runs without it.
//
// Files are opened without blocking and read through pread (TIFFClientOpenExt), with libtiff's errors and
// warnings caught per handle: they never reach the terminal, warnings go to the verbose log.
//
// Failures: a file that cannot be opened throws TIFFException<0> ("TIFFReader error: " followed by the path
// and the reason) from OpenFile, OpenFiles, the factories and ReadBlock. A file that is no regular file, and
// one whose chain of pages breaks off (any libtiff error while the pages are counted), cannot be opened:
// a stack cut short is refused rather than read as a shorter one. An unsupported layout throws TIFFException<4> from the open
// operations and is logged (with an empty Raster) inside ReadBlock. A tile-organised reference gives a
// reader of size zero after a notification, which converters refuse.

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "TsApi.h"

struct tiff;

class TS_API TIFFReader : public IReader
{
public:
    // Kinds: 0 a file cannot be opened, 1 internal error (a strip that does not decode, a page that cannot
    // be selected), 4 an unsupported pixel layout. 2 and 3 are not raised.
    template <int N>
    class TIFFException : public std::exception
    {
    public:
        explicit TIFFException(std::string message) : m_message(std::move(message)) {}
        const char* what() const noexcept override { return m_message.c_str(); }

    private:
        std::string m_message;
    };

    // The layout of one file, read from its first page. Planes of every file and page must match the
    // reference's (operator==).
    struct TIFFDescriptor
    {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        // Delivered channels; replaced by the size of the included-channel list when one is set.
        int32_t channels = 1;
        // Channels of the file's layout (samples, or pages per plane of a hyperstack); never changed.
        int32_t fileChannels = 1;
        // ImageJ hyperstack: the channels of a plane are consecutive pages.
        bool channelsArePages = false;
        bool minIsWhite = false;
        bool palette = false;
        // Two's-complement samples (SampleFormat 2), delivered with half their range added.
        bool isSigned = false;
        // The file gives the x and y steps but no z step, which is then taken to be the x step.
        bool zStepAssumed = false;
        // ImageJ's calibration of the values as a straight line: value = offset + factor x stored.
        bool calibrated = false;
        double calibrationOffset = 0.0;
        double calibrationFactor = 1.0;
        // An ImageJ calibration function other than the straight line (not applied), or -1.
        int calibrationIgnored = -1;
        uint16_t colourSamples = 1;
        // Every sample is a delivered channel (at most 4 are read), extra samples too.
        uint16_t samplesPerPixel = 1;
        // Several samples, each in planes of strips of its own (planar configuration 2).
        bool planarSeparate = false;
        // As stored: 1, 8, 16 or 32.
        uint16_t bitsPerSample = 8;
        uint16_t orientation = 4;
        int32_t width = 0;
        int32_t height = 0;
        // Planes per frame of the file (pages, or the slices of an ImageJ hyperstack).
        int32_t pages = 0;
        // Time frames in the file: 1 but for an ImageJ hyperstack with "frames=" or an OME-TIFF with SizeT.
        int32_t frames = 1;
        // Pages between consecutive z planes, time frames and page channels of the file: the page of plane
        // z of frame t, channel c is t * strideT + z * strideZ + c * strideC (ImageJ's order, or the
        // OME-XML's DimensionOrder).
        int64_t strideZ = 1;
        int64_t strideT = 1;
        int64_t strideC = 1;
        glm::tvec3<float> voxelSize = glm::tvec3<float>(1.0f);
        // "", "nm", "mm", "cm", "m" or VoxelUnit::k_micrometre.
        std::string unit;

        // Equal on everything that decides how a plane is laid out (the reference's channel selection
        // and voxel size do not count).
        bool operator==(const TIFFDescriptor& other) const;
    };

    TIFFReader();
    TIFFReader(const TIFFReader&) = delete;
    TIFFReader& operator=(const TIFFReader&) = delete;
    ~TIFFReader() override;

    // The layout of a file's first page, its pages counted; nullopt when the file cannot be opened or its
    // layout is not supported.
    static std::optional<TIFFDescriptor> DescribeFile(const std::string& path);

    // One file whose pages are the z planes of one frame.
    void OpenFile(const std::string& path);
    // A list of files: with `tiffFileIsFrame` each file is a frame of its pages, else each file is one z
    // plane. A multi-page first file, and a list of one file, always count as frames.
    void OpenFiles(const std::vector<std::string>& paths, bool tiffFileIsFrame);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    glm::tvec3<float> GetVoxelDimensions() override;
    using IReader::GetVoxelDimensions;
    ProjectIO::DataType GetDataType() const override;
    // Capped at 4.
    ProjectIO::Channels GetChannelsCount() const override;
    int GetSourceChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    // Channel indices of the file, at most 4 of them; a list naming a channel the file lacks is refused
    // (logged, the selection stays as it was). An empty list delivers the file's channels again.
    void SetIncludedChannels(const std::vector<int>& channels) override;
    std::string GetVoxelUnit() const override;
    // (0, 1, bits, -2^(bits - 1)) for signed samples, and for ImageJ's own signed form (unsigned samples
    // calibrated as stored - 2^(bits - 1)); another ImageJ straight-line calibration as (c0, c1, bits, shift);
    // zeros otherwise.
    glm::tvec4<float> GetDCMBiasAndScale() override;
    std::vector<std::string> GetReadingNotes() const override;
    // Decodes the rows into the target directly; uncompressed strips that lie back to back in the file are
    // read with one read per run of strips.
    bool ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at) override;
    // Rows are decoded strip by strip, except in hyperstacks whose channels are pages.
    bool ReadsPlaneRowsApart() const override;
    // Uncompressed rows that lie in the file as they are delivered are read straight into the windows, one read
    // per run of strips that lie back to back; other rows are decoded whole and the windows copied from them.
    bool ReadPlaneRowWindows(int z, int frame, int firstRow, int rows, const std::vector<RowWindow>& windows) override;

private:
    using Handle = std::pair<TIFFDescriptor, tiff*>;
    // Where a plane is read from, as the reader's state gave it when the read began.
    struct PlaneRead
    {
        std::string path;
        TIFFDescriptor reference;
        std::vector<int> channels;
        // The plane's page within its file.
        int64_t page = 0;
        Raster::DataType type = Raster::DataType();
    };

    // False when the reader has no plane z of `frame`.
    bool FindPlane(int z, int frame, PlaneRead& plane) const;
    // Runs read(handle, descriptor) on a handle of the plane's file on its page; false (logged) when the file
    // no longer matches the reference or the read throws.
    template <typename Reading>
    bool ReadFromPage(const PlaneRead& plane, const Reading& read);
    // Rows [firstRow, firstRow + rowCount) of the selected page into the windows.
    void ReadRowWindows(const std::vector<RowWindow>& windows, Raster::DataType type, uint32_t firstRow,
                        uint32_t rowCount, tiff* handle, const TIFFDescriptor& descriptor,
                        const std::vector<int>& samples);

    Handle ReadTIFF(const std::string& path);
    void ReturnHandle(Handle handle, const std::string& path);
    Raster ReadImagePlane(int z, int frame);
    // Copies the selected page into `raster`, taking `samples` (sample indices of a pixel) as its channels.
    void Read(Raster& raster, tiff* handle, const TIFFDescriptor& descriptor, const std::vector<int>& samples);
    // Rows [firstRow, firstRow + rowCount) of the selected page into `target` from voxel `at` on.
    void ReadRows(Raster& target, glm::ivec3 at, uint32_t firstRow, uint32_t rowCount, tiff* handle,
                  const TIFFDescriptor& descriptor, const std::vector<int>& samples);
    // ReadStoredRows of a page whose samples lie in separate planes.
    void ReadSeparateRows(Raster& target, glm::ivec3 at, uint32_t firstRow, uint32_t rowCount, tiff* handle,
                          const TIFFDescriptor& descriptor, const std::vector<int>& samples);
    // ReadRows without the shift of signed samples.
    void ReadStoredRows(Raster& target, glm::ivec3 at, uint32_t firstRow, uint32_t rowCount, tiff* handle,
                        const TIFFDescriptor& descriptor, const std::vector<int>& samples);
    // libtiff's get-field call: false when the tag is absent, leaving the outputs as they were.
    template <typename... T>
    static bool GetTag(tiff* handle, uint32_t tag, T... outputs);
    // The same with libtiff's defaults for absent tags.
    template <typename... T>
    static bool GetTagDefaulted(tiff* handle, uint32_t tag, T... outputs);
    // Opens the file and reads the descriptor of its first page; the handle stays on that page.
    static Handle OpenHandle(const std::string& path);
    static TIFFDescriptor Describe(tiff* handle);
    // Makes `page` the current page (kind 1 when it cannot be read); false when the page is laid out
    // otherwise than the descriptor (the first page) says.
    static bool SelectPage(tiff* handle, const TIFFDescriptor& descriptor, int64_t page);
    static void CloseHandle(tiff* handle);
    void ClosePool();
    std::vector<int> DeliveredSamples(const TIFFDescriptor& descriptor) const;

    std::vector<std::string> m_files;
    bool m_fileIsFrame = true;
    TIFFDescriptor m_tiff;
    // The included channels as checked by SetIncludedChannels; empty: the file's first channels.
    std::vector<int> m_channelSelection;
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Handle>> m_pool;
};

TS_API DataProvider OpenTIFF(std::string path);
TS_API DataProvider OpenTIFFs(std::vector<std::string> paths, bool tiffFileIsFrame);

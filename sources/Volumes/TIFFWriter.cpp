/*
 * Writes a volume as an uncompressed multi-page TIFF, one page per slice. The three public
 * functions at the end describe their input in a Stack, choose classic or BigTIFF from the amount
 * of data, and leave the rest to Write. Write validates the Stack, fills a temporary file beside
 * the target and renames it into place only after everything has been flushed and synced. A failed
 * write therefore leaves a file already at the target path as it was.
 */
#include "Volumes/TIFFWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include "Volumes/TIFFWriterInternal.h"
#include "Framework/QVAssert.h"
#include "Framework/QVString.h"

namespace TiffStackInternal
{
namespace
{
// Bits per sample are a 16-bit field; no component type the engine knows is wider than 8 bytes.
constexpr int k_maxComponentBytes = 8;

// Removes the temporary file on every way out that does not put it in place.
class TemporaryFile
{
public:
    // Only takes the name; the file itself is created later by TIFFOpen.
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        // An empty path means there is nothing to remove, which is the state Release leaves
        // behind.
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    // Not copyable, since two owners would both unlink the same path.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return m_path; }
    // Must follow a successful rename, or the destructor would still try to unlink the old name.
    void Release() { m_path.clear(); }

private:
    std::string m_path;
};

// A name in the target's folder, so that the final rename stays within one file system. The process id and
// a counter keep concurrent writers (of this and other processes) apart.
std::string TemporaryPathBeside(const std::string& target)
{
    // Atomic, so threads writing at the same time draw different numbers.
    static std::atomic<unsigned> s_counter{0};
    // A bare file name has no parent folder; the temporary name is then relative to the working
    // directory as well.
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    const std::string name = ".tiffstack-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++) + ".tmp";
    return (folder.empty() ? std::filesystem::path(name) : folder / name).string();
}

// Syncing the file doesn't cover its directory entry, so the folder is synced for the rename to
// survive a crash. Failures are ignored because the finished file is already in place.
void SyncFolderOf(const std::string& target)
{
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Fills `row` with output row y of slice z.
void CopyRow(const Stack& stack, const uint8_t* slice, uint64_t stride, int y, uint8_t* row)
{
    const uint8_t* source = slice + stride * uint64_t(y);
    // Compares only byte counts, so `channels` must be ascending and without repeats, as the
    // functions below fill it. A match means the row can be copied in one go.
    const bool allChannels = uint64_t(stack.componentBytes) * stack.channels.size() == uint64_t(stack.bytesPerVoxel);
    if (allChannels)
    {
        std::memcpy(row, source, size_t(stack.width) * size_t(stack.bytesPerVoxel));
    }
    else
    {
        // Packs the chosen components without gaps: with 2-byte components and channels 0 and 2 of
        // three, bytes 0-1 and 4-5 of each 6-byte voxel become 4 output bytes.
        uint8_t* out = row;
        for (int x = 0; x < stack.width; ++x, source += stack.bytesPerVoxel)
            for (int channel : stack.channels)
            {
                std::memcpy(out, source + channel * stack.componentBytes, size_t(stack.componentBytes));
                out += stack.componentBytes;
            }
    }
    if (stack.exclusion)
        for (int x = 0; x < stack.width; ++x)
        {
            // `exclusion` holds one bit per 16-bit value, lowest bit first, so it needs 8192
            // bytes. Value 1003 is looked up in byte 125, bit 3. A set bit blanks the voxel to 0.
            uint16_t value;
            // Goes through memcpy because the byte buffer promises no alignment for uint16_t.
            std::memcpy(&value, row + 2 * x, 2);
            if (value != 0 && ((stack.exclusion[value >> 3] >> (value & 7)) & 1))
                std::memset(row + 2 * x, 0, 2);
        }
}

// Writes one slice as a page of its own. The tags have to be set before the first scanline, as
// libtiff fixes the layout at that point, and TIFFWriteDirectory ends the page so that the next
// call starts a new one.
bool WritePage(TIFF* tif, const Stack& stack, const uint8_t* slice, uint64_t stride)
{
    const uint64_t rowBytes = OutputRowBytes(stack);
    const int samples = int(stack.channels.size());
    // The casts matter: TIFFSetField is variadic and can't convert an argument to the type its tag
    // expects.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(stack.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(stack.height)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(stack.componentBytes * 8)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    // With 0 the tag is left out, and readers fall back on the TIFF default of unsigned integers.
    if (ok && stack.sampleFormat != 0)
        ok = TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(stack.sampleFormat));
    if (!ok)
        return false;

    // TIFFWriteScanline reads as many bytes as libtiff computes for a scanline, so the buffer
    // takes the larger of that and our own row size. Zeroing it gives any excess defined content.
    const tmsize_t bufferBytes = std::max<tmsize_t>(TIFFScanlineSize(tif), tmsize_t(rowBytes));
    uint8_t* row = static_cast<uint8_t*>(_TIFFmalloc(bufferBytes));
    if (!row)
        return false;
    std::memset(row, 0, size_t(bufferBytes));
    ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, uint32_t(stack.width)));
    for (int y = 0; ok && y < stack.height; ++y)
    {
        CopyRow(stack, slice, stride, y, row);
        ok = TIFFWriteScanline(tif, row, uint32_t(y), 0) >= 0;
    }
    // Reached after a failed scanline too, since the loop stops through `ok` instead of returning.
    _TIFFfree(row);
    return ok && TIFFWriteDirectory(tif);
}
}

// Source rows are padded to a multiple of 4 bytes: 5 voxels of 3 bytes make 15, rounded up to 16.
// Negative arguments count as 0 because the size is computed before Check has seen the values.
uint64_t SourceStride(int width, int bytesPerVoxel)
{
    const uint64_t rowBytes = uint64_t(std::max(width, 0)) * uint64_t(std::max(bytesPerVoxel, 0));
    return (rowBytes + 3) & ~uint64_t(3);
}

// Rows in the file carry no padding and only the chosen channels, unlike those measured by
// SourceStride.
uint64_t OutputRowBytes(const Stack& stack)
{
    return uint64_t(std::max(stack.width, 0)) * stack.channels.size() * uint64_t(std::max(stack.componentBytes, 0));
}

// With `subset` it counts the bytes that will be written, otherwise the padded source including
// all channels.
uint64_t DataAmount(const Stack& stack, bool subset)
{
    const uint64_t row = subset ? OutputRowBytes(stack) : SourceStride(stack.width, stack.bytesPerVoxel);
    return row * uint64_t(std::max(stack.height, 0)) * uint64_t(std::max(stack.depth, 0));
}

bool NeedsBigTiff(uint64_t dataAmount)
{
    return dataAmount >= (uint64_t(1) << 32);
}

// Returns an empty string when the stack can be written, otherwise the reason. CopyRow does no
// bounds checks of its own and depends on these.
std::string Check(const Stack& stack)
{
    if (!stack.data)
        return "no data";
    if (stack.width <= 0 || stack.height <= 0 || stack.depth <= 0)
        return "width, height and depth must be positive";
    if (stack.componentBytes <= 0 || stack.componentBytes > k_maxComponentBytes || stack.bytesPerVoxel <= 0)
        return "unsupported voxel size";
    if (stack.channels.empty() || stack.channels.size() > 0xFFFF)
        return "no channel chosen";
    // The end of the component must lie within the voxel: with 6-byte voxels and 2-byte
    // components, channel 2 ends at 6 and passes, while channel 3 would end at 8.
    for (int channel : stack.channels)
        if (channel < 0 || uint64_t(channel + 1) * uint64_t(stack.componentBytes) > uint64_t(stack.bytesPerVoxel))
            return "channel outside the voxel";
    // CopyRow reads the values to look up as 2-byte units.
    if (stack.exclusion && stack.componentBytes != 2)
        return "label exclusion needs 16-bit values";
    // With int dimensions and at most 65535 * 8 bytes per voxel the products below stay far from 2^64.
    if (uint64_t(stack.bytesPerVoxel) > 0xFFFFull * k_maxComponentBytes)
        return "unsupported voxel size";
    return {};
}

int Write(const Stack& stack, const std::wstring& path, bool bigTiff)
{
    const std::string narrow = WStringToString(path);
    const std::string problem = Check(stack);
    if (!problem.empty())
    {
        Print(2, "Cannot write the TIFF stack %s: %s", narrow.c_str(), problem.c_str());
        return k_tiffNotOpened;
    }
    if (narrow.empty())
    {
        std::printf("TIFFOpen Error: %s\n", narrow.c_str());
        std::fflush(stdout);
        return k_tiffNotOpened;
    }

    // Declared before the TIFF is opened, so every later return removes the file unless Release
    // was called.
    TemporaryFile temporary(TemporaryPathBeside(narrow));
    // The mode "w8" makes libtiff write BigTIFF, with 64-bit offsets.
    TIFF* tif = TIFFOpen(temporary.Path().c_str(), bigTiff ? "w8" : "w");
    if (!tif)
    {
        temporary.Release();  // never created
        std::printf("TIFFOpen Error: %s\n", narrow.c_str());
        std::fflush(stdout);
        return k_tiffNotOpened;
    }

    // Slices follow one another without a gap, each `height` padded rows long.
    const uint64_t stride = SourceStride(stack.width, stack.bytesPerVoxel);
    const uint64_t sliceBytes = stride * uint64_t(stack.height);
    bool ok = true;
    for (int z = 0; ok && z < stack.depth; ++z)
        ok = WritePage(tif, stack, stack.data + sliceBytes * uint64_t(z), stride);
    // TIFFClose reports nothing, so the last buffered bytes are flushed and synced while errors can be seen.
    ok = ok && TIFFFlush(tif) && ::fsync(TIFFFileno(tif)) == 0;
    // Closed on failure as well, and before the rename, so that libtiff is done with the file when
    // it gets its final name.
    TIFFClose(tif);
    // Within one file system rename replaces an existing target in one step, so readers see either
    // the old file or the complete new one.
    if (ok && std::rename(temporary.Path().c_str(), narrow.c_str()) == 0)
    {
        temporary.Release();
        SyncFolderOf(narrow);
        return k_tiffWritten;
    }
    Print(2, "Writing the TIFF stack %s failed", narrow.c_str());
    return k_tiffWriteFailed;
}
}

int WriteTiffStack(const uint8_t* data, int width, int height, int depth, int bytesPerVoxel, int channelCount,
                   int sampleFormat, const std::wstring& path)
{
    using namespace TiffStackInternal;
    Stack stack;
    stack.data = data;
    stack.width = width;
    stack.height = height;
    stack.depth = depth;
    stack.bytesPerVoxel = bytesPerVoxel;
    // Voxel bytes must divide evenly among the channels: 6 bytes and 3 channels give 2-byte
    // components. Otherwise `channels` stays empty and Check refuses the stack.
    if (channelCount > 0 && channelCount <= 0xFFFF && bytesPerVoxel % channelCount == 0)
    {
        stack.componentBytes = bytesPerVoxel / channelCount;
        for (int channel = 0; channel < channelCount; ++channel)
            stack.channels.push_back(channel);
    }
    stack.sampleFormat = sampleFormat;
    return Write(stack, path, NeedsBigTiff(DataAmount(stack, false)));
}

int WriteTiffStackChannels(const uint8_t* data, int width, int height, int depth, int bytesPerVoxel, int channelCount,
                           int sampleFormat, uint8_t channelMask, const std::wstring& path)
{
    using namespace TiffStackInternal;
    Stack stack;
    stack.data = data;
    stack.width = width;
    stack.height = height;
    stack.depth = depth;
    stack.bytesPerVoxel = bytesPerVoxel;
    if (channelCount > 0 && bytesPerVoxel % channelCount == 0)
    {
        stack.componentBytes = bytesPerVoxel / channelCount;
        // The mask has 8 bits, so channels from 8 on can't be chosen. Mask 5 (binary 101) selects
        // channels 0 and 2; a mask that selects none is refused by Check.
        for (int channel = 0; channel < std::min(channelCount, 8); ++channel)
            if ((channelMask >> channel) & 1)
                stack.channels.push_back(channel);
    }
    stack.sampleFormat = sampleFormat;
    // Only the chosen channels count towards the format: one of four equal channels needs a
    // quarter of the full amount.
    return Write(stack, path, NeedsBigTiff(DataAmount(stack, true)));
}

// Writes single-channel 16-bit values, with those marked in `exclusion` set to 0 in the file. The
// source is left unchanged, as the blanking happens in the row buffer. A null `exclusion` writes
// all values as they are.
int WriteTiffStack16(const uint8_t* data, int width, int height, int depth, const uint8_t* exclusion,
                     const std::wstring& path)
{
    using namespace TiffStackInternal;
    Stack stack;
    stack.data = data;
    stack.width = width;
    stack.height = height;
    stack.depth = depth;
    stack.bytesPerVoxel = 2;
    stack.componentBytes = 2;
    stack.channels = {0};
    stack.exclusion = exclusion;
    return Write(stack, path, NeedsBigTiff(DataAmount(stack, false)));
}

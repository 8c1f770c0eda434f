/*
 * Judges a NIfTI file by its header and its length before its voxels are decoded. Inspect reads
 * the start of the file through zlib, which passes uncompressed data on unchanged, takes the
 * version and byte order from the leading size field and lets ParseNIfTI1 or ParseNIfTI2 fill the
 * Header. The datatype and the dims are checked next, and last the byte total they imply is
 * compared with what the file holds. The first failing check ends the inspection, so the Header
 * can then be partly filled.
 */
#include "Import/Readers/NIfTI/NIfTIHeaderCheck.h"

#include <sys/stat.h>

#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Import/Readers/RegularFile.h"

namespace NIfTIHeaderCheck
{
namespace
{
constexpr int32_t k_nifti1HeaderBytes = 348;
constexpr int32_t k_nifti2HeaderBytes = 540;
// The header plus the four extension-flag bytes that precede the data of a single-file image.
constexpr int64_t k_nifti1MinOffset = 352;
constexpr int64_t k_nifti2MinOffset = 544;

// Lets unique_ptr close the stream on every return path of Inspect. The deleter is not run for a
// null pointer, so a failed gzopen needs no special case.
struct GzCloser
{
    void operator()(gzFile file) const { gzclose(file); }
};
using GzPointer = std::unique_ptr<gzFile_s, GzCloser>;

// Little-endian machine order is assumed by the raster layout everywhere; `swap` undoes the file's order.
template <typename T>
T Get(const uint8_t* bytes, size_t offset, bool swap)
{
    // Copied bytewise because a header field need not be aligned for T. With `swap` the stored
    // bytes 00 00 01 5C become 5C 01 00 00, which a little-endian machine reads as 348.
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, bytes + offset, sizeof(T));
    if (swap)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(raw[i], raw[sizeof(T) - 1 - i]);
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

bool EndsWithGz(const std::string& path)
{
    return path.size() >= 3 && (path.compare(path.size() - 3, 3, ".gz") == 0 || path.compare(path.size() - 3, 3, ".GZ") == 0);
}

// Reads up to `count` bytes; the number delivered, -1 on a stream error.
int64_t ReadSome(gzFile file, uint8_t* buffer, int64_t count)
{
    int64_t total = 0;
    // A single gzread may deliver less than asked, so it is repeated; a total below `count` means
    // that the data ended.
    while (total < count)
    {
        const unsigned chunk = unsigned(std::min<int64_t>(count - total, 1 << 20));
        const int got = gzread(file, buffer + total, chunk);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Whether at least `needed` bytes follow the `consumed` ones already read; decompresses without keeping
// anything.
bool HasBytes(gzFile file, int64_t consumed, int64_t needed)
{
    // The same 1 MiB is overwritten by each read, so memory use does not grow with the size of the
    // image.
    std::vector<uint8_t> scratch(1 << 20);
    int64_t have = consumed;
    while (have < needed)
    {
        const int got = gzread(file, scratch.data(), unsigned(std::min<int64_t>(needed - have, int64_t(scratch.size()))));
        if (got <= 0)
            return false;
        have += got;
    }
    return true;
}

bool ParseNIfTI1(const uint8_t* bytes, bool swap, Header& header, std::string& reason)
{
    // The magic fills the last four of the 348 bytes, its closing zero included. The header of a
    // two-file image carries "ni1" here and is refused.
    if (std::memcmp(bytes + 344, "n+1\0", 4) != 0)
    {
        reason = "not a single-file NIfTI-1 image (magic \"n+1\" missing)";
        return false;
    }
    header.version = 1;
    for (int i = 0; i < 8; ++i)
    {
        header.dim[i] = Get<int16_t>(bytes, 40 + 2 * size_t(i), swap);
        header.pixdim[i] = Get<float>(bytes, 76 + 4 * size_t(i), swap);
    }
    header.datatype = Get<int16_t>(bytes, 70, swap);
    // NIfTI-1 stores this offset as a float. The range is tested before the cast, since converting
    // a NaN or a value beyond int64_t is undefined.
    const float voxOffset = Get<float>(bytes, 108, swap);
    if (!std::isfinite(voxOffset) || voxOffset < float(k_nifti1MinOffset) || voxOffset > float(INT64_MAX / 2))
    {
        reason = "vox_offset " + std::to_string(voxOffset) + " does not lie after the header";
        return false;
    }
    header.voxOffset = int64_t(voxOffset);
    header.sclSlope = Get<float>(bytes, 112, swap);
    header.sclInter = Get<float>(bytes, 116, swap);
    header.xyztUnits = bytes[123];
    header.intentCode = Get<int16_t>(bytes, 68, swap);
    return true;
}

bool ParseNIfTI2(const uint8_t* bytes, bool swap, Header& header, std::string& reason)
{
    // The eight bytes include line-end characters, so a file whose line ends were converted in a
    // transfer fails here too.
    if (std::memcmp(bytes + 4, "n+2\0\r\n\032\n", 8) != 0)
    {
        reason = "not a single-file NIfTI-2 image (magic \"n+2\" missing)";
        return false;
    }
    header.version = 2;
    header.datatype = Get<int16_t>(bytes, 12, swap);
    for (int i = 0; i < 8; ++i)
    {
        header.dim[i] = Get<int64_t>(bytes, 16 + 8 * size_t(i), swap);
        header.pixdim[i] = Get<double>(bytes, 104 + 8 * size_t(i), swap);
    }
    header.voxOffset = Get<int64_t>(bytes, 168, swap);
    if (header.voxOffset < k_nifti2MinOffset || header.voxOffset > INT64_MAX / 2)
    {
        reason = "vox_offset " + std::to_string(header.voxOffset) + " does not lie after the header";
        return false;
    }
    header.sclSlope = Get<double>(bytes, 176, swap);
    header.sclInter = Get<double>(bytes, 184, swap);
    header.xyztUnits = Get<int32_t>(bytes, 500, swap);
    header.intentCode = Get<int32_t>(bytes, 504, swap);
    return true;
}

bool CheckDims(Header& header, std::string& reason)
{
    // dim[0] bounds the loop below, and `dim` has eight elements, so 7 is the last valid index.
    // Entries after dim[0] are not looked at.
    if (header.dim[0] < 1 || header.dim[0] > 7)
    {
        reason = "dim[0] " + std::to_string(header.dim[0]) + " is not 1 to 7";
        return false;
    }
    header.voxelCount = 1;
    for (int i = 1; i <= header.dim[0]; ++i)
    {
        if (header.dim[i] < 1 || header.dim[i] > INT32_MAX)
        {
            reason = "dim[" + std::to_string(i) + "] " + std::to_string(header.dim[i]) + " is out of range";
            return false;
        }
        // Two dims of 2147483647 still fit in int64_t, but a third one overflows, so the product
        // is checked at each step.
        if (__builtin_mul_overflow(header.voxelCount, header.dim[i], &header.voxelCount))
        {
            reason = "the voxel count overflows";
            return false;
        }
    }
    return true;
}
}

int32_t BytesPerVoxel(int32_t datatype)
{
    switch (datatype)
    {
    case 2:    // unsigned 8-bit
    case 256:  // signed 8-bit
        return 1;
    case 4:    // signed 16-bit
    case 512:  // unsigned 16-bit
        return 2;
    case 128:  // RGB, 3 x 8 bits
        return 3;
    case 8:    // signed 32-bit
    case 768:  // unsigned 32-bit
    case 16:   // 32-bit floating point
    case 2304: // RGBA, 4 x 8 bits
        return 4;
    case 64:   // 64-bit floating point
        return 8;
    default: return 0;
    }
}

Result Inspect(const std::string& path, Header& header, std::string& reason)
{
    // Clears what an earlier call may have left in the caller's object.
    header = Header();
    // Only a regular file: a FIFO named like an image would block the open.
    const int fd = OpenRegularFileDescriptor(path, &reason);
    if (fd < 0)
        return Result::Refused;
    ::close(fd);
    GzPointer file(gzopen(path.c_str(), "rb"));
    if (!file)
    {
        reason = "the file cannot be opened";
        return Result::Refused;
    }
    // Sized for the larger header; its first 348 bytes are enough to tell which version follows.
    uint8_t bytes[k_nifti2HeaderBytes] = {};
    const int64_t got = ReadSome(file.get(), bytes, k_nifti1HeaderBytes);
    const bool direct = gzdirect(file.get()) != 0;
    // nifticlib decompresses by the name alone: a compressed file without ".gz" is unreadable to it.
    if (!direct && !EndsWithGz(path))
    {
        reason = "the file is compressed but its name does not end in \".gz\"";
        return Result::Refused;
    }
    // A stream error (-1) ends here as well, not just a short file.
    if (got < k_nifti1HeaderBytes)
    {
        reason = "the file is shorter than a NIfTI header";
        return Result::Refused;
    }
    // The size field doubles as the byte-order mark: whichever reading gives 348 or 540 settles
    // both the version and `swap`.
    const int32_t sizeofHdr = Get<int32_t>(bytes, 0, false);
    const int32_t swappedSizeofHdr = Get<int32_t>(bytes, 0, true);
    bool swap = false;
    int32_t headerBytes = 0;
    if (sizeofHdr == k_nifti1HeaderBytes || sizeofHdr == k_nifti2HeaderBytes)
        headerBytes = sizeofHdr;
    else if (swappedSizeofHdr == k_nifti1HeaderBytes || swappedSizeofHdr == k_nifti2HeaderBytes)
    {
        headerBytes = swappedSizeofHdr;
        swap = true;
    }
    else
    {
        reason = "sizeof_hdr is neither 348 nor 540";
        return Result::Refused;
    }
    int64_t consumed = got;
    if (headerBytes == k_nifti2HeaderBytes)
    {
        // Reads on from where the first read stopped: 540 - 348 = 192 more bytes.
        const int64_t more = ReadSome(file.get(), bytes + got, k_nifti2HeaderBytes - got);
        if (more != k_nifti2HeaderBytes - got)
        {
            reason = "the file is shorter than a NIfTI-2 header";
            return Result::Refused;
        }
        consumed += more;
    }
    const bool parsed = headerBytes == k_nifti1HeaderBytes ? ParseNIfTI1(bytes, swap, header, reason)
                                                           : ParseNIfTI2(bytes, swap, header, reason);
    if (!parsed)
        return Result::Refused;
    // Tested before the dims, so an unsupported datatype is reported as such even when the dims
    // are bad too. No text is put into `reason` in this case.
    header.bytesPerVoxel = BytesPerVoxel(header.datatype);
    if (header.bytesPerVoxel == 0)
        return Result::UnsupportedType;
    if (!CheckDims(header, reason))
        return Result::Refused;

    // For 256 x 256 x 100 voxels of 2 bytes at offset 352 this gives 13107200 + 352 = 13107552
    // bytes.
    int64_t needed = 0;
    if (__builtin_mul_overflow(header.voxelCount, int64_t(header.bytesPerVoxel), &needed) ||
        __builtin_add_overflow(needed, header.voxOffset, &needed))
    {
        reason = "the voxel array's size overflows";
        return Result::Refused;
    }
    bool holds = false;
    // For an uncompressed file the size on disk answers the question at once; a compressed one has
    // to be inflated up to `needed` to learn its real length.
    if (direct)
    {
        struct stat info{};
        holds = stat(path.c_str(), &info) == 0 && int64_t(info.st_size) >= needed;
    }
    else
        holds = HasBytes(file.get(), consumed, needed);
    if (!holds)
    {
        reason = "the file is shorter than vox_offset plus the voxel array (" + std::to_string(needed) + " bytes)";
        return Result::Refused;
    }
    return Result::Accepted;
}
}

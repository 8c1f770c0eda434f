/*
 * Reads pixel data from a DICOM file, either as a plain byte range or as one compressed frame
 * gathered from the items of an encapsulated pixel element. Both start at the stored data offset,
 * and each call opens the file anew, so no descriptor is held between calls. SetOffsetToData also
 * computes the data size from the dimensions, component count and allocated bits, so these must be
 * set before it; the plain reads and the frame size depend on that result.
 */
#include "Import/Readers/DICOM/DICOMFileInfo.h"

#include <algorithm>
#include <cstdint>

#include "Import/Readers/DICOM/DICOMByteSource.h"

namespace
{
// More items than this in one pixel element is taken for a malformed file (each costs a record here).
constexpr size_t k_maxFragments = size_t(1) << 20;

struct Fragment
{
    // Of the item's value in the file, and relative to the first fragment's item tag.
    uint64_t position = 0;
    uint64_t relative = 0;
    uint32_t length = 0;
};

// Group, element and length are little-endian: FE FF 00 E0 10 00 00 00 is element E000 with length
// 16. When the group is not FFFE the result is false, though both outputs have been written.
bool ReadItemHeader(DICOMByteSource& source, uint16_t& element, uint32_t& length)
{
    uint8_t bytes[8];
    if (!source.Read(bytes, 8))
        return false;
    const uint16_t group = uint16_t(bytes[1] << 8 | bytes[0]);
    element = uint16_t(bytes[3] << 8 | bytes[2]);
    length = uint32_t(bytes[7]) << 24 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[5]) << 8 | bytes[4];
    return group == 0xFFFE;
}
}

DICOMFileIdentity DICOMFileIdentity::Of(const struct stat& status)
{
    return DICOMFileIdentity{true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// An identity that is not known equals nothing, not even itself, so missing file data can't pass
// for an unchanged file.
bool DICOMFileIdentity::operator==(const DICOMFileIdentity& other) const
{
    return known && other.known && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

DICOMFileInfo::DICOMFileInfo() : m_ivSize(0), m_fvfAspect(0.0f) {}

DICOMFileInfo::DICOMFileInfo(const std::string& fileName) : m_strFileName(fileName) {}

bool DICOMFileInfo::GetData(std::vector<uint8_t>& out) const
{
    out.resize(m_iDataSize);
    return GetData(out, m_iDataSize, 0);
}

// The caller sizes `out` beforehand; bytes beyond `size` are left as they are.
bool DICOMFileInfo::GetData(std::vector<uint8_t>& out, uint64_t size, uint64_t offset) const
{
    if (out.size() < size)
        return false;
    DICOMFileSource source(m_strFileName);
    // The two comparisons show that both offsets together stay within the file before they are
    // added, so the sum in Seek can't wrap.
    return source.Valid() && offset <= source.Size() && m_iOffsetToData <= source.Size() - offset &&
           source.Seek(m_iOffsetToData + offset) && source.Read(out.data(), size);
}

bool DICOMFileInfo::GetEncapsulatedFrame(std::vector<uint8_t>& out, int frame) const
{
    const int frames = m_ivSize.z;
    if (frame < 0 || frame >= frames)
        return false;
    DICOMFileSource source(m_strFileName);
    if (!source.Valid() || !source.Seek(m_iOffsetToData))
        return false;

    uint16_t element;
    uint32_t length;
    // The first item is the offset table, not pixel data. It may be empty, but it must be present.
    if (!ReadItemHeader(source, element, length) || element != 0xE000 || length > source.Remaining() ||
        length % 4 != 0)
        return false;
    std::vector<uint64_t> offsetTable;
    // The table is used only when it has one 4-byte entry per frame, for example 12 bytes for 3
    // frames; any other length is skipped.
    if (length / 4 == uint32_t(frames))
    {
        std::vector<uint8_t> table(length);
        if (!source.Read(table.data(), length))
            return false;
        for (uint32_t i = 0; i < length; i += 4)
            offsetTable.push_back(uint32_t(table[i + 3]) << 24 | uint32_t(table[i + 2]) << 16 |
                                  uint32_t(table[i + 1]) << 8 | table[i]);
    }
    else if (!source.Skip(length))
        return false;

    std::vector<Fragment> fragments;
    const uint64_t first = source.Tell();
    for (;;)
    {
        const uint64_t itemStart = source.Tell();
        if (!ReadItemHeader(source, element, length))
            return false;
        // E0DD is the delimiter that closes the item sequence. A file that ends without it is
        // refused, as the header read then fails.
        if (element == 0xE0DD)
            break;
        if (element != 0xE000 || !source.Skip(length) || fragments.size() >= k_maxFragments)
            return false;
        // The value follows the 8-byte item header. If the first item starts at 100 and holds 50
        // bytes, its value is at 108 and the next item has relative offset 58.
        fragments.push_back({itemStart + 8, itemStart - first, length});
    }
    if (fragments.empty())
        return false;

    // Which fragments make the frame: all of them for one frame; else by the offset table; else one each;
    // else a frame starts at each fragment that opens with a code stream's start marker.
    size_t begin = 0;
    size_t end = fragments.size();
    if (frames == 1)
    {
    }
    else if (!offsetTable.empty() && offsetTable.front() == 0 &&
             std::is_sorted(offsetTable.begin(), offsetTable.end()))
    {
        const uint64_t from = offsetTable[size_t(frame)];
        // With fragments at 0, 58 and 116 and the table 0, 116, frame 0 takes the first two and
        // frame 1 the third. The last frame has no upper bound and takes all that remain.
        const uint64_t to = frame + 1 < frames ? offsetTable[size_t(frame) + 1] : UINT64_MAX;
        begin = end = 0;
        while (begin < fragments.size() && fragments[begin].relative < from)
            ++begin;
        end = begin;
        while (end < fragments.size() && fragments[end].relative < to)
            ++end;
        // A frame must start exactly at an item. Two equal table entries give an empty range and
        // fail here as well.
        if (begin == end || fragments[begin].relative != from)
            return false;
    }
    else if (fragments.size() == size_t(frames))
    {
        begin = size_t(frame);
        end = begin + 1;
    }
    else
    {
        // The second byte of the start marker: FF 4F opens a JPEG 2000 code stream, FF D8 a JPEG
        // one.
        const uint8_t second = m_isJ2K ? 0x4F : 0xD8;
        std::vector<size_t> starts;
        for (size_t i = 0; i < fragments.size(); ++i)
        {
            uint8_t marker[2] = {};
            if (fragments[i].length >= 2 && source.Seek(fragments[i].position) && source.Read(marker, 2) &&
                marker[0] == 0xFF && marker[1] == second)
                starts.push_back(i);
        }
        // There must be one start per frame, and the first fragment must be one of them, or its
        // bytes would belong to no frame.
        if (starts.size() != size_t(frames) || starts.front() != 0)
            return false;
        begin = starts[size_t(frame)];
        end = frame + 1 < frames ? starts[size_t(frame) + 1] : fragments.size();
    }

    uint64_t total = 0;
    for (size_t i = begin; i < end; ++i)
        total += fragments[i].length;
    // Each length was skipped over successfully in the walk, so the total can't exceed the file's
    // size.
    out.resize(total);
    uint64_t at = 0;
    for (size_t i = begin; i < end; ++i)
    {
        if (!source.Seek(fragments[i].position) || !source.Read(out.data() + at, fragments[i].length))
            return false;
        at += fragments[i].length;
    }
    return true;
}

bool DICOMFileInfo::GetJ2kData(std::vector<uint8_t>& out) const
{
    return GetEncapsulatedFrame(out, 0);
}

void DICOMFileInfo::SetOffsetToData(uint64_t offset)
{
    m_iOffsetToData = offset;
    // The size is counted in bits and rounded up to whole bytes: 3 x 1 x 1 pixels of one component
    // at 12 bits are 36 bits, so 5 bytes. A negative dimension counts as 0 and gives size 0.
    m_iDataSize = (uint64_t(std::max(m_ivSize.x, 0)) * uint64_t(std::max(m_ivSize.y, 0)) *
                       uint64_t(std::max(m_ivSize.z, 0)) * m_iComponentCount * m_iAllocated + 7) / 8;
}

uint64_t DICOMFileInfo::GetFrameSize() const
{
    return m_ivSize.z > 0 ? m_iDataSize / uint64_t(m_ivSize.z) : 0;
}

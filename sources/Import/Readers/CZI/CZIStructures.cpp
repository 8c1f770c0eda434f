/*
 * Decodes the segments of a CZI file from raw bytes at fixed offsets, then the pixels of one
 * sub-block. The path runs from the file header, which gives the positions of the directory and
 * the metadata, through the directory entries, whose head gives a sub-block's file position and
 * dimension count, to the sub-block segment, whose data position and size bound the bytes handed
 * to the pixel decoder. No state is kept between calls. A wrong segment identifier is only flagged
 * and parsing goes on, while a size that does not fit the source ends the call with an error text.
 */
#include "Import/Readers/CZI/CZIStructures.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace CZI
{
namespace
{
// Shifts put the bytes together in little-endian order whatever the host's order or the pointer's
// alignment. The copy into a signed integer keeps the bit pattern, so FE FF FF FF gives -2.
int32_t Int32At(const uint8_t* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t value;
    std::memcpy(&value, &v, sizeof(value));
    return value;
}

int64_t Int64At(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    int64_t value;
    std::memcpy(&value, &v, sizeof(value));
    return value;
}

// Compares by subtraction because position + count could wrap around. With size 100, position 90
// and count 20, the test is 20 <= 10 and fails. A negative position cast to unsigned becomes huge
// and fails the first half.
bool Fits(const ByteSource& source, uint64_t position, uint64_t count)
{
    const uint64_t size = source.GetSize();
    return position <= size && count <= size - position;
}

// `raw` must hold the full 32 bytes of an entry head. The fields sit at unaligned offsets (6, 18,
// 28), hence the byte-wise readers.
void ParseEntryHead(const uint8_t* raw, EntryHead& head)
{
    std::memcpy(head.raw, raw, k_entryHeadBytes);
    head.filePosition = Int64At(raw + 6);
    head.compression = Int32At(raw + 18);
    head.dimensionCount = Int32At(raw + 28);
}

// The name fills all four bytes and may lack a terminating NUL, so it must not be treated as a C
// string.
DimensionEntry ParseDimension(const uint8_t* raw)
{
    DimensionEntry entry;
    std::memcpy(entry.name, raw, 4);
    entry.start = Int32At(raw + 4);
    entry.size = Int32At(raw + 8);
    entry.storedSize = Int32At(raw + 16);
    return entry;
}

bool ReadDimensions(ByteSource& source, uint64_t position, int32_t count, std::vector<DimensionEntry>& dimensions)
{
    // A negative count has to be refused before the cast, which would turn it into a huge number.
    // The size test comes before the allocation, so the buffer can't be larger than what the
    // source holds. A count of 0 is valid and leaves the list empty.
    if (count < 0 || !Fits(source, position, uint64_t(count) * k_dimensionEntryBytes))
        return false;
    std::vector<uint8_t> bytes(size_t(count) * k_dimensionEntryBytes);
    if (!bytes.empty() && !source.ReadAt(position, bytes.data(), bytes.size()))
        return false;
    dimensions.clear();
    for (int32_t i = 0; i < count; ++i)
        dimensions.push_back(ParseDimension(bytes.data() + size_t(i) * k_dimensionEntryBytes));
    return true;
}
}

bool MemorySource::ReadAt(uint64_t position, void* buffer, size_t count)
{
    if (position > m_size || count > m_size - position)
        return false;
    // An empty source may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0)
        std::memcpy(buffer, m_data + position, count);
    return true;
}

SegmentKind ClassifySegment(const uint8_t identifier[16])
{
    // The 17th byte stays zero, so an identifier that uses all 16 bytes is still terminated for
    // strcmp. Bytes after the first NUL don't affect the match.
    char text[17] = {};
    std::memcpy(text, identifier, 16);
    static const std::pair<const char*, SegmentKind> k_names[] = {
        {"ZISRAWFILE", k_fileHeader},  {"ZISRAWDIRECTORY", k_directory}, {"ZISRAWSUBBLOCK", k_subBlock},
        {"ZISRAWMETADATA", k_metadata}, {"ZISRAWATTACH", k_attachment},  {"ZISRAWATTDIR", k_attachmentDirectory},
        {"DELETED", k_deleted},
    };
    for (const auto& [name, kind] : k_names)
        if (std::strcmp(text, name) == 0)
            return kind;
    return k_unknown;
}

SegmentKind ReadSegmentKind(ByteSource& source, uint64_t position)
{
    uint8_t header[k_segmentHeaderBytes];
    if (!source.ReadAt(position, header, sizeof(header)))
        return k_unknown;
    return ClassifySegment(header);
}

bool ReadFileHeader(ByteSource& source, FileHeader& header, std::string& error)
{
    if (!source.ReadAt(k_segmentHeaderBytes, header.raw, k_fileHeaderBytes))
    {
        error = "the file header is cut short";
        return false;
    }
    // Offsets count from the start of the header data, so 52 and 60 are bytes 84 and 92 of the
    // file. The positions are taken as they stand; the functions that use them check them.
    header.directoryPosition = Int64At(header.raw + 52);
    header.metadataPosition = Int64At(header.raw + 60);
    return true;
}

bool ReadMetadata(ByteSource& source, uint64_t position, std::string& xml, bool& wrongIdentifier, std::string& error)
{
    uint8_t head[36];
    if (!source.ReadAt(position, head, sizeof(head)))
    {
        error = "the metadata segment lies outside the file";
        return false;
    }
    wrongIdentifier = ClassifySegment(head) != k_metadata;
    // The size is taken as unsigned: a set top bit means a large text, which the fit test below
    // measures against the source.
    const uint32_t size = uint32_t(Int32At(head + 32));
    // The text starts after the 32-byte segment header and a fixed part of 256 bytes, of which
    // only the first four, the size, are read.
    const uint64_t textPosition = position + 288;
    if (position > source.GetSize() || !Fits(source, textPosition, size))
    {
        error = "the metadata text runs past the end of the file";
        return false;
    }
    xml.assign(size, '\0');
    if (size > 0 && !source.ReadAt(textPosition, xml.data(), size))
    {
        error = "the metadata text cannot be read";
        return false;
    }
    return true;
}

// Entries are of varying length, so they can only be read in sequence. On a failure midway,
// `entries` keeps those parsed before it.
bool ReadDirectory(ByteSource& source, uint64_t position, std::vector<DirectoryEntry>& entries, bool& wrongIdentifier,
                   std::string& error)
{
    uint8_t head[36];
    if (!source.ReadAt(position, head, sizeof(head)))
    {
        error = "the sub-block directory lies outside the file";
        return false;
    }
    wrongIdentifier = ClassifySegment(head) != k_directory;
    const int32_t count = Int32At(head + 32);
    uint64_t next = position + 160;
    // Each entry takes at least its head, so the file bounds the count before anything is reserved.
    if (count < 0 || !Fits(source, next, uint64_t(count) * k_entryHeadBytes))
    {
        error = "the sub-block directory declares more entries than the file holds";
        return false;
    }
    entries.clear();
    entries.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        uint8_t raw[k_entryHeadBytes];
        if (!source.ReadAt(next, raw, sizeof(raw)))
        {
            error = "a directory entry is cut short";
            return false;
        }
        DirectoryEntry entry;
        ParseEntryHead(raw, entry.head);
        next += k_entryHeadBytes;
        if (!ReadDimensions(source, next, entry.head.dimensionCount, entry.dimensions))
        {
            error = "the dimension entries of a directory entry run past the end of the file";
            return false;
        }
        // An entry with 5 dimensions takes 32 + 5 * 20 = 132 bytes. The count is known not to be
        // negative here, since ReadDimensions has accepted it.
        next += uint64_t(entry.head.dimensionCount) * k_dimensionEntryBytes;
        entries.push_back(std::move(entry));
    }
    return true;
}

// The number of dimension entries comes from the caller, not from the count in the segment's own
// entry head, which is stored but not compared.
bool ReadSubBlockSegment(ByteSource& source, uint64_t position, int32_t dimensionCount, SubBlockSegment& segment,
                         std::string& error)
{
    uint8_t head[k_segmentHeaderBytes + 48];
    if (!source.ReadAt(position, head, sizeof(head)))
    {
        error = "a sub-block segment lies outside the file";
        return false;
    }
    segment.wrongIdentifier = ClassifySegment(head) != k_subBlock;
    const uint8_t* data = head + k_segmentHeaderBytes;
    segment.subBlock.metadataSize = Int32At(data);
    segment.subBlock.attachmentSize = Int32At(data + 4);
    segment.subBlock.dataSize = Int64At(data + 8);
    ParseEntryHead(data + 16, segment.subBlock.entryHead);
    const uint64_t dataStart = position + k_segmentHeaderBytes;
    if (!ReadDimensions(source, dataStart + 48, dimensionCount, segment.dimensions))
    {
        error = "the dimension entries of a sub-block run past the end of the file";
        return false;
    }
    // Both sizes are cast to unsigned below, where a negative one would become a huge offset or
    // length.
    if (segment.subBlock.metadataSize < 0 || segment.subBlock.dataSize < 0)
    {
        error = "a sub-block declares a negative size";
        return false;
    }
    // The fixed part is 256 bytes unless the dimension entries need more.
    const uint64_t fixed = std::max<uint64_t>(k_subBlockFixedBytes, 48 + uint64_t(dimensionCount) * k_dimensionEntryBytes);
    // With 10 dimensions the entries end at 48 + 200 = 248, so the fixed part stays 256; with 11
    // they end at 268 and push the metadata and pixels back.
    segment.dataPosition = dataStart + fixed + uint64_t(segment.subBlock.metadataSize);
    if (!Fits(source, segment.dataPosition, uint64_t(segment.subBlock.dataSize)))
    {
        error = "the pixel data of a sub-block runs past the end of the file";
        return false;
    }
    return true;
}

// Each of the first two bytes gives seven bits, lowest first, and its top bit says that another
// byte follows. The bytes 85 02 give 5 + 2 * 128 = 261. `position` moves past the bytes consumed.
uint32_t ReadVariableSize(const uint8_t* data, size_t size, size_t& position)
{
    const auto next = [&](uint32_t& byte) {
        if (position >= size)
            return false;
        byte = data[position++];
        return true;
    };
    uint32_t byte = 0;
    if (!next(byte))
        return 0;
    uint32_t value = byte & 0x7f;
    if (!(byte & 0x80))
        return value;
    if (!next(byte))
        return 0;
    value += (byte & 0x7f) << 7;
    if (!(byte & 0x80))
        return value;
    if (!next(byte))
        return 0;
    // The third byte is the last and counts with all eight bits, so the largest value is 4194303.
    return value + (byte << 14);
}

bool DecodePixels(int32_t compression, const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& decoded,
                  std::string& error)
{
    if (compression == 0)
    {
        // Surplus bytes are tolerated and dropped; only the first `expected` are copied.
        if (size < expected)
        {
            error = "the stored pixel data is shorter than the sub-block's size";
            return false;
        }
        decoded.assign(data, data + expected);
        return true;
    }
    if (compression != 5 && compression != 6)
    {
        error = "compression " + std::to_string(compression) + " is not supported";
        return false;
    }
    size_t frameStart = 0;
    if (compression == 6)
    {
        size_t position = 0;
        // The header size includes its own bytes. For 03 01 01 it is 3: the loop reads chunk id 1,
        // steps over its one byte of content and stops at 3, where the frame starts.
        const uint32_t headerSize = ReadVariableSize(data, size, position);
        if (headerSize > size)
        {
            error = "the compression header runs past the pixel data";
            return false;
        }
        while (position < headerSize)
        {
            const uint32_t chunk = ReadVariableSize(data, size, position);
            // Another chunk id ends the walk but not the decoding, because the frame's start
            // depends on the header size alone. A true result can therefore come with text in
            // `error`.
            if (chunk != 1)
            {
                error = "Unsupported czi zstd_1 chunk id: " + std::to_string(chunk);
                break;
            }
            ++position;
        }
        frameStart = headerSize;
    }
    // A frame that declares another size is refused before any output is allocated. Zstandard's
    // error value is refused by the same test, while a frame of unknown size passes and is judged
    // by its result.
    const unsigned long long contentSize = ZSTD_getFrameContentSize(data + frameStart, size - frameStart);
    if (contentSize != ZSTD_CONTENTSIZE_UNKNOWN && contentSize != expected)
    {
        error = "the compressed frame holds " +
                (contentSize == ZSTD_CONTENTSIZE_ERROR ? std::string("no valid frame")
                                                       : std::to_string(contentSize) + " bytes") +
                ", not the sub-block's " + std::to_string(expected);
        return false;
    }
    decoded.assign(expected, 0);
    // The capacity passed is `expected`, so a frame that would decode to more fails instead of
    // writing past the buffer.
    const size_t result = ZSTD_decompress(decoded.data(), expected, data + frameStart, size - frameStart);
    if (ZSTD_isError(result))
    {
        error = ZSTD_getErrorName(result);
        return false;
    }
    if (result != expected)
    {
        error = "the compressed frame decodes to " + std::to_string(result) + " bytes, not " + std::to_string(expected);
        return false;
    }
    return true;
}
}

#pragma once

// The on-disk structures of CZI files that the CZI reader reads, and the decoding of one sub-block's
// pixel data. A CZI file is a sequence of segments (a 32-byte segment header, then its data) reached from
// the file header by absolute positions; integers are little-endian.
//
// Every function here takes its bytes from a ByteSource and checks each position and size against the
// source's size before reading or allocating, so a damaged or hostile file yields an error text, never a
// read outside the file or an allocation the file cannot back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CZI
{
enum SegmentKind : int
{
    k_fileHeader = 0,
    k_directory = 1,
    k_subBlock = 2,
    k_metadata = 3,
    k_attachment = 4,
    k_attachmentDirectory = 5,
    k_deleted = 6,
    k_unknown = 7,
};

constexpr size_t k_segmentHeaderBytes = 32;
constexpr size_t k_fileHeaderBytes = 80;
constexpr size_t k_entryHeadBytes = 32;
constexpr size_t k_dimensionEntryBytes = 20;
// Pixel data starts at least this far after a sub-block's segment header (more with many dimension entries).
constexpr size_t k_subBlockFixedBytes = 256;

// Reads bytes at absolute positions; false when they are not all there.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t GetSize() const = 0;
    virtual bool ReadAt(uint64_t position, void* buffer, size_t count) = 0;
};

// Over bytes in memory (tests, fuzzing, decoded data).
class MemorySource : public ByteSource
{
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t GetSize() const override { return m_size; }
    bool ReadAt(uint64_t position, void* buffer, size_t count) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

// The 16-byte identifier compared as a NUL-terminated string ("DELETED" must be followed by its NUL).
SegmentKind ClassifySegment(const uint8_t identifier[16]);
// The kind of the segment header at the position; k_unknown when it cannot be read.
SegmentKind ReadSegmentKind(ByteSource& source, uint64_t position);

struct FileHeader
{
    uint8_t raw[k_fileHeaderBytes] = {};
    int64_t directoryPosition = 0;
    int64_t metadataPosition = 0;
};

struct DimensionEntry
{
    char name[4] = {};
    int32_t start = 0;
    int32_t size = 0;
    // Bytes 12 to 15 hold the start in physical units (not used). Size in stored pixels: differs from size
    // in sub-blocks of a reduced scale.
    int32_t storedSize = 0;
};

struct EntryHead
{
    uint8_t raw[k_entryHeadBytes] = {};
    int64_t filePosition = 0;
    int32_t compression = 0;
    int32_t dimensionCount = 0;
};

// The first 48 bytes of a sub-block segment's data.
struct SubBlock
{
    int32_t metadataSize = 0;
    int32_t attachmentSize = 0;
    int64_t dataSize = 0;
    EntryHead entryHead;
};

struct DirectoryEntry
{
    EntryHead head;
    std::vector<DimensionEntry> dimensions;
};

struct SubBlockSegment
{
    SubBlock subBlock;
    std::vector<DimensionEntry> dimensions;
    // Absolute position of the pixel data (after the fixed part and the sub-block metadata).
    uint64_t dataPosition = 0;
    // True when the segment header did not say "ZISRAWSUBBLOCK" (reported, the data used anyway).
    bool wrongIdentifier = false;
};

// File header at position 32, after the "ZISRAWFILE" segment header (checked by the caller).
bool ReadFileHeader(ByteSource& source, FileHeader& header, std::string& error);
// The metadata XML text of the segment at the position.
bool ReadMetadata(ByteSource& source, uint64_t position, std::string& xml, bool& wrongIdentifier, std::string& error);
// Every entry of the directory segment at the position.
bool ReadDirectory(ByteSource& source, uint64_t position, std::vector<DirectoryEntry>& entries,
                   bool& wrongIdentifier, std::string& error);
// The sub-block segment at the position, with `dimensionCount` dimension entries; its pixel data must lie
// inside the source.
bool ReadSubBlockSegment(ByteSource& source, uint64_t position, int32_t dimensionCount, SubBlockSegment& segment,
                         std::string& error);

// The one- to three-byte size of compression 6 headers; a byte that cannot be read ends the value as 0.
uint32_t ReadVariableSize(const uint8_t* data, size_t size, size_t& position);

// Decodes pixel data of compression 0 (stored), 5 (one Zstandard frame) or 6 (a small header, then one
// frame) into exactly `expected` bytes. False with an error text for another compression, a header that
// runs past the data, a frame that fails or yields another size, and stored data shorter than expected.
bool DecodePixels(int32_t compression, const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& decoded,
                  std::string& error);
}

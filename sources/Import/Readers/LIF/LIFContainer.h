#pragma once

// The binary framing of LIF container files: a header chunk holding the XML description (UTF-16
// little-endian) and, after it, a sequence of memory blocks holding the voxel data. Every size read here is
// checked against the bytes of the file before it is used.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace LIF
{
// The value every header chunk and memory block starts with.
constexpr int32_t k_testValue = 112;

// Reads bytes at absolute positions; false when they are not all there.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t GetSize() const = 0;
    virtual bool ReadAt(uint64_t position, void* buffer, size_t count) = 0;
};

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

struct Header
{
    int32_t testValue = 0;
    // The XML bytes as stored (UTF-16 little-endian).
    std::string xml;
    // First byte after the header chunk, where the memory blocks start.
    uint64_t blocksPosition = 0;
};

struct MemoryBlock
{
    // Position of the first data byte and the data's length.
    uint64_t position = 0;
    uint64_t size = 0;
};

bool ReadHeader(ByteSource& source, Header& header, std::string& error);
// The memory blocks from `position` to the end of the file; `version` 1 stores their sizes in 32 bits, 2 in
// 64 bits. Empty blocks are listed too (size 0). False when a block runs past the end of the file.
bool MapMemoryBlocks(ByteSource& source, uint64_t position, int version, std::vector<MemoryBlock>& blocks,
                     std::string& error);
}

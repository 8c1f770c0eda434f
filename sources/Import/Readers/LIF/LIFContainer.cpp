/*
 * Walks the framing of a little-endian container read through a ByteSource. ReadHeader extracts
 * the XML and works out where the memory blocks begin, the position MapMemoryBlocks needs to start
 * from. Lengths taken from the file are checked with Fits before use, and failures return false
 * with a text in error. Block contents are not read, only located.
 */
#include "Import/Readers/LIF/LIFContainer.h"

#include <cstring>

namespace LIF
{
namespace
{
// Subtracts instead of adding so that huge values cannot wrap: with size 100 and position 90, any
// count above 10 fails.
bool Fits(uint64_t size, uint64_t position, uint64_t count)
{
    return position <= size && count <= size - position;
}

// Assembles the value from its last byte down, so the bytes 2A 00 00 00 give 42. The position
// moves on only after a successful read.
template <class T>
bool ReadValue(ByteSource& source, uint64_t& position, T& value)
{
    uint8_t bytes[sizeof(T)];
    if (!source.ReadAt(position, bytes, sizeof(T)))
        return false;
    uint64_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = v << 8 | bytes[i];
    std::memcpy(&value, &v, sizeof(T));
    position += sizeof(T);
    return true;
}
}

bool MemorySource::ReadAt(uint64_t position, void* buffer, size_t count)
{
    if (!Fits(m_size, position, count))
        return false;
    if (count > 0)
        std::memcpy(buffer, m_data + position, count);
    return true;
}

bool ReadHeader(ByteSource& source, Header& header, std::string& error)
{
    uint64_t position = 0;
    int32_t length = 0;
    if (!ReadValue(source, position, header.testValue) || !ReadValue(source, position, length))
    {
        error = "the file is shorter than a header";
        return false;
    }
    // The chunk holds one byte, the character count (4 bytes) and the XML.
    if (length < 5 || !Fits(source.GetSize(), 13, uint64_t(length) - 5))
    {
        error = "the header chunk's length " + std::to_string(length) + " does not fit the file";
        return false;
    }
    header.xml.assign(size_t(length) - 5, '\0');
    if (!header.xml.empty() && !source.ReadAt(13, header.xml.data(), header.xml.size()))
    {
        error = "the XML description cannot be read";
        return false;
    }
    // The length counts from byte 8: a length of 105 means 100 bytes of XML from byte 13, and
    // blocks from byte 113.
    header.blocksPosition = 8 + uint64_t(length);
    return true;
}

bool MapMemoryBlocks(ByteSource& source, uint64_t position, int version, std::vector<MemoryBlock>& blocks,
                     std::string& error)
{
    blocks.clear();
    const uint64_t end = source.GetSize();
    while (position < end)
    {
        int32_t testValue = 0, length = 0, identifierLength = 0;
        uint8_t marker = 0;
        uint64_t size = 0;
        bool read = ReadValue(source, position, testValue) && ReadValue(source, position, length) &&
                    ReadValue(source, position, marker);
        // Version 1 stores the block size in 32 bits, the others in 64.
        if (read && version == 1)
        {
            uint32_t size32 = 0;
            read = ReadValue(source, position, size32);
            size = size32;
        }
        else if (read)
            read = ReadValue(source, position, size);
        read = read && ReadValue(source, position, marker) && ReadValue(source, position, identifierLength);
        if (!read || identifierLength < 0 || !Fits(end, position, uint64_t(identifierLength) * 2))
        {
            error = "a memory block header is cut short";
            return false;
        }
        // Identifier characters take two bytes each.
        position += uint64_t(identifierLength) * 2;
        if (!Fits(end, position, size))
        {
            error = "a memory block of " + std::to_string(size) + " bytes runs past the end of the file";
            return false;
        }
        blocks.push_back(MemoryBlock{position, size});
        // Every pass also consumes a header, so the loop advances even past a block of size 0.
        position += size;
    }
    return true;
}
}

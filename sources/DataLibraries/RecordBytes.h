#pragma once

// The bytes of the ordered record files (scripts, shader settings): little-endian int32 and uint32, strings as
// an int32 byte count and the bytes, no padding. Readers move a position through a whole file held in memory
// and answer false, without reading on, when the bytes end first or a count cannot be true.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem/path.hpp>

namespace RecordBytes
{

inline void AppendUInt32(std::string& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((value >> shift) & 0xff);
}

inline void AppendInt32(std::string& bytes, int32_t value) { AppendUInt32(bytes, uint32_t(value)); }

inline void AppendString(std::string& bytes, const std::string& text)
{
    AppendInt32(bytes, int32_t(text.size()));
    bytes += text;
}

inline bool ReadUInt32(const std::string& bytes, size_t& at, uint32_t& value)
{
    if (at > bytes.size() || bytes.size() - at < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
    at += 4;
    return true;
}

inline bool ReadInt32(const std::string& bytes, size_t& at, int32_t& value)
{
    uint32_t v = 0;
    if (!ReadUInt32(bytes, at, v))
        return false;
    value = int32_t(v);
    return true;
}

inline bool ReadString(const std::string& bytes, size_t& at, std::string& text)
{
    int32_t size = 0;
    if (!ReadInt32(bytes, at, size) || size < 0 || bytes.size() - at < size_t(size))
        return false;
    text.assign(bytes, at, size_t(size));
    at += size_t(size);
    return true;
}

// A count of items of at least `minimumBytes` each that the bytes left can hold: larger counts are refused
// before anything is allocated for them.
inline bool ReadCount(const std::string& bytes, size_t& at, size_t minimumBytes, int32_t& count)
{
    return ReadInt32(bytes, at, count) && count >= 0 && size_t(count) <= (bytes.size() - at) / minimumBytes;
}

inline bool ReadWholeFile(const boost::filesystem::path& path, std::string& bytes)
{
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

} // namespace RecordBytes

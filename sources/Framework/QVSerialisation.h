#pragma once

// QVSerialisation: the typed binary encoding of every record the engine keeps or sends as bytes.
// Little-endian scalars, one after another with no padding, tags or version; writer and reader agree on the
// layout (see SerialisationFormat below). Every failure throws std::runtime_error with the text
// "IO Error. Failed on <operation> in QVSerialisation.h line <n>", <n> being one of the ErrorLine numbers
// below (once the lines of this file that threw; now fixed values). SerialisationTest holds every message.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace QVSerialisation
{

// A copy of the caller's handle with a fixed direction. It shares the caller's file object, so it moves
// the caller's position and keeps the file alive while it exists; the handle's path is not used.
struct TS_API Stream
{
    enum class Direction { Writing, Reading };
    Stream(const QV::FileHandle& file, Direction direction);

    QV::FileHandle m_file;
    bool m_isWriting;
    bool m_isReading;
};

[[noreturn]] TS_API void ThrowIOError(const char* operation, int line);

// The numbers in the messages. Callers and peers see them, so they are fixed values, whatever the layout of
// this file; every site has its own.
namespace ErrorLine
{
inline constexpr int k_writeByteUInt8 = 54;
inline constexpr int k_writeByteInt8 = 62;
inline constexpr int k_writeByteChar = 70;
inline constexpr int k_writeInt = 78;
inline constexpr int k_writeUInt = 86;
inline constexpr int k_writeInt16 = 94;
inline constexpr int k_writeUInt16 = 102;
inline constexpr int k_writeInt64 = 110;
inline constexpr int k_writeUInt64 = 118;
inline constexpr int k_writeFloat = 126;
inline constexpr int k_writeDouble = 134;
inline constexpr int k_writeBool = 142;
inline constexpr int k_readStringCount = 152;
inline constexpr int k_readStringBytes = 159;
inline constexpr int k_readByteInt8 = 167;
inline constexpr int k_readByteUInt8 = 175;
inline constexpr int k_readByteChar = 183;
inline constexpr int k_readInt = 191;
inline constexpr int k_readUInt = 199;
inline constexpr int k_readInt16 = 207;
inline constexpr int k_readUInt16 = 215;
inline constexpr int k_readInt64 = 223;
inline constexpr int k_readUInt64 = 231;
inline constexpr int k_readFloat = 239;
inline constexpr int k_readDouble = 247;
inline constexpr int k_readBool = 255;
inline constexpr int k_writeEmbeddedInPlace = 550;
inline constexpr int k_readEmbeddedSource = 555;
inline constexpr int k_writeEmbeddedCopied = 557;
inline constexpr int k_readEmbeddedCount = 567;
inline constexpr int k_writeEmbeddedFromPlace = 573;
inline constexpr int k_readEmbeddedBytes = 579;
inline constexpr int k_writeEmbeddedInner = 581;
} // namespace ErrorLine

namespace Detail { template<class T> bool WriteScalar(Stream& stream, const T& value); }
namespace Detail { template<class T> bool ReadScalar(Stream& stream, T& value); }
namespace Detail { inline size_t CheckedCount(const Stream& stream, int32_t count, size_t minEncodedSize); }

inline void WriteByte(Stream& stream, const uint8_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteByte", ErrorLine::k_writeByteUInt8);
    }
}

inline void WriteByte(Stream& stream, const int8_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteByte", ErrorLine::k_writeByteInt8);
    }
}

inline void WriteByte(Stream& stream, const char& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteByte", ErrorLine::k_writeByteChar);
    }
}

inline void WriteInt(Stream& stream, const int32_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteInt", ErrorLine::k_writeInt);
    }
}

inline void WriteUInt(Stream& stream, const uint32_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteUInt", ErrorLine::k_writeUInt);
    }
}

inline void WriteInt16(Stream& stream, const int16_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteInt16", ErrorLine::k_writeInt16);
    }
}

inline void WriteUInt16(Stream& stream, const uint16_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteUInt16", ErrorLine::k_writeUInt16);
    }
}

inline void WriteInt64(Stream& stream, const int64_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteInt64", ErrorLine::k_writeInt64);
    }
}

inline void WriteUInt64(Stream& stream, const uint64_t& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteUInt64", ErrorLine::k_writeUInt64);
    }
}

inline void WriteFloat(Stream& stream, const float& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteFloat", ErrorLine::k_writeFloat);
    }
}

inline void WriteDouble(Stream& stream, const double& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteDouble", ErrorLine::k_writeDouble);
    }
}

inline void WriteBool(Stream& stream, const bool& value)
{
    if (!Detail::WriteScalar(stream, value))
    {
        ThrowIOError("WriteBool", ErrorLine::k_writeBool);
    }
}

// All the bytes in one read (the handle entry point and char vectors read them one by one).
inline void ReadString(Stream& stream, std::string& value)
{
    int32_t count = 0;
    if (!Detail::ReadScalar(stream, count))
    {
        ThrowIOError("ReadInt", ErrorLine::k_readStringCount);
    }
    const size_t size = Detail::CheckedCount(stream, count, 1);
    value.resize(size);
    const bool complete = stream.m_file.Read(value.data(), value.size());
    if (!complete || value.size() != static_cast<size_t>(count))
    {
        ThrowIOError("Read", ErrorLine::k_readStringBytes);
    }
}

inline void ReadByte(Stream& stream, int8_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadByte", ErrorLine::k_readByteInt8);
    }
}

inline void ReadByte(Stream& stream, uint8_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadByte", ErrorLine::k_readByteUInt8);
    }
}

inline void ReadByte(Stream& stream, char& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadByte", ErrorLine::k_readByteChar);
    }
}

inline void ReadInt(Stream& stream, int32_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadInt", ErrorLine::k_readInt);
    }
}

inline void ReadUInt(Stream& stream, uint32_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadUInt", ErrorLine::k_readUInt);
    }
}

inline void ReadInt16(Stream& stream, int16_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadInt16", ErrorLine::k_readInt16);
    }
}

inline void ReadUInt16(Stream& stream, uint16_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadUInt16", ErrorLine::k_readUInt16);
    }
}

inline void ReadInt64(Stream& stream, int64_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadInt64", ErrorLine::k_readInt64);
    }
}

inline void ReadUInt64(Stream& stream, uint64_t& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadUInt64", ErrorLine::k_readUInt64);
    }
}

inline void ReadFloat(Stream& stream, float& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadFloat", ErrorLine::k_readFloat);
    }
}

inline void ReadDouble(Stream& stream, double& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadDouble", ErrorLine::k_readDouble);
    }
}

inline void ReadBool(Stream& stream, bool& value)
{
    if (!Detail::ReadScalar(stream, value))
    {
        ThrowIOError("ReadBool", ErrorLine::k_readBool);
    }
}


// SerialisationFormat
// - Scalars: their bytes as they are, little-endian, two's complement and IEEE 754 bit patterns (NaN
//   payloads and signed zeros kept); bool is 01 or 00 and any non-zero byte reads as true.
// - std::string and std::vector<char>: int32_t byte count, then the bytes, no terminator.
// - std::vector<T>: int32_t count, then the elements. std::map<K, V>: int32_t count, then key and value
//   per entry in ascending key order. std::set<T>: int32_t count, then the elements in ascending order.
// - std::pair, std::array, C arrays and plain records: their members in order, with no count.
// - glm vectors: components x, y, z, w; glm matrices: column by column.
// - Embedded file (a QV::FileHandle member of a record): uint64_t byte count, then the file's whole content.
// - Raster: its form is declared beside Raster in the voxel layer (Write and Read on a Stream and
//   EncodedSize<Raster>, in this namespace), which this layer must not include.
// Counts read from a stream are checked against the bytes left before anything is allocated (see
// Detail::CheckedCount); a negative string or vector count throws std::length_error, a negative map or set
// count reads nothing. Reading a map or set does not clear it first: entries of the stream are added (a
// map's last duplicate wins, a set's first stays) and entries absent from the stream stay.

static_assert(std::endian::native == std::endian::little, "the encoding copies scalars' bytes as they are");

namespace Detail
{

template<class T> bool WriteScalar(Stream& stream, const T& value)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        const char byte = value ? 1 : 0;
        return stream.m_file.Write(&byte, 1);
    }
    else
    {
        return stream.m_file.Write(reinterpret_cast<const char*>(&value), sizeof(T));
    }
}

// A short read leaves in `value` whatever bytes the file delivered.
template<class T> bool ReadScalar(Stream& stream, T& value)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        char byte = 0;
        if (!stream.m_file.Read(&byte, 1))
            return false;
        value = byte != 0;
        return true;
    }
    else
    {
        return stream.m_file.Read(reinterpret_cast<char*>(&value), sizeof(T));
    }
}

// The number of elements to allocate for `count` elements read from the stream, each taking at least
// `minEncodedSize` bytes: the count itself when the stream can hold it, otherwise one element more than the
// stream can hold, so that reading them still fails at the first element the stream does not hold. A
// negative count is the standard library's length error, as a resize to it would be.
inline size_t CheckedCount(const Stream& stream, int32_t count, size_t minEncodedSize)
{
    if (count < 0)
        throw std::length_error("QVSerialisation: negative element count");
    const size_t holdable = stream.m_file.GetBytesLeft() / minEncodedSize;
    return std::min(static_cast<size_t>(count), holdable + 1);
}

// Counts are stored as int32_t; a larger container cannot be written in this form.
inline int32_t CountOf(size_t size)
{
    if (size > static_cast<size_t>(INT32_MAX))
        throw std::length_error("QVSerialisation: more than 2^31 - 1 elements");
    return static_cast<int32_t>(size);
}

} // namespace Detail

// The smallest number of bytes a value of T takes in the stream; bounds the counts of vectors of T.
// Types serialised elsewhere specialise it beside their Write and Read.
template<class T, class Enable = void> struct EncodedSize;

template<class T> struct EncodedSize<T, std::enable_if_t<std::is_arithmetic_v<T>>>
{
    static constexpr size_t k_min = sizeof(T);
};
template<> struct EncodedSize<std::string> { static constexpr size_t k_min = 4; };
template<class T, class A> struct EncodedSize<std::vector<T, A>> { static constexpr size_t k_min = 4; };
template<class K, class V, class C, class A> struct EncodedSize<std::map<K, V, C, A>>
{
    static constexpr size_t k_min = 4;
};
template<class T, class C, class A> struct EncodedSize<std::set<T, C, A>> { static constexpr size_t k_min = 4; };
template<class A, class B> struct EncodedSize<std::pair<A, B>>
{
    static constexpr size_t k_min = EncodedSize<A>::k_min + EncodedSize<B>::k_min;
};
template<class T, size_t N> struct EncodedSize<std::array<T, N>>
{
    static constexpr size_t k_min = N * EncodedSize<T>::k_min;
};
template<glm::length_t L, class T, glm::qualifier Q> struct EncodedSize<glm::vec<L, T, Q>>
{
    static constexpr size_t k_min = L * sizeof(T);
};
template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q> struct EncodedSize<glm::mat<C, R, T, Q>>
{
    static constexpr size_t k_min = C * R * sizeof(T);
};
template<> struct EncodedSize<QV::FileHandle> { static constexpr size_t k_min = 8; };

// [SECTION] Scalars and strings under the generic names, so that containers and records reach them.

inline void Write(Stream& stream, const uint8_t& value) { WriteByte(stream, value); }
inline void Write(Stream& stream, const int8_t& value) { WriteByte(stream, value); }
inline void Write(Stream& stream, const char& value) { WriteByte(stream, value); }
inline void Write(Stream& stream, const int32_t& value) { WriteInt(stream, value); }
inline void Write(Stream& stream, const uint32_t& value) { WriteUInt(stream, value); }
inline void Write(Stream& stream, const int16_t& value) { WriteInt16(stream, value); }
inline void Write(Stream& stream, const uint16_t& value) { WriteUInt16(stream, value); }
inline void Write(Stream& stream, const int64_t& value) { WriteInt64(stream, value); }
inline void Write(Stream& stream, const uint64_t& value) { WriteUInt64(stream, value); }
inline void Write(Stream& stream, const float& value) { WriteFloat(stream, value); }
inline void Write(Stream& stream, const double& value) { WriteDouble(stream, value); }
inline void Write(Stream& stream, const bool& value) { WriteBool(stream, value); }

inline void Read(Stream& stream, uint8_t& value) { ReadByte(stream, value); }
inline void Read(Stream& stream, int8_t& value) { ReadByte(stream, value); }
inline void Read(Stream& stream, char& value) { ReadByte(stream, value); }
inline void Read(Stream& stream, int32_t& value) { ReadInt(stream, value); }
inline void Read(Stream& stream, uint32_t& value) { ReadUInt(stream, value); }
inline void Read(Stream& stream, int16_t& value) { ReadInt16(stream, value); }
inline void Read(Stream& stream, uint16_t& value) { ReadUInt16(stream, value); }
inline void Read(Stream& stream, int64_t& value) { ReadInt64(stream, value); }
inline void Read(Stream& stream, uint64_t& value) { ReadUInt64(stream, value); }
inline void Read(Stream& stream, float& value) { ReadFloat(stream, value); }
inline void Read(Stream& stream, double& value) { ReadDouble(stream, value); }
inline void Read(Stream& stream, bool& value) { ReadBool(stream, value); }

// One file write per byte, like a char vector.
inline void WriteString(Stream& stream, const std::string& value)
{
    WriteInt(stream, Detail::CountOf(value.size()));
    for (const char& byte : value)
        WriteByte(stream, byte);
}

inline void Write(Stream& stream, const std::string& value) { WriteString(stream, value); }
inline void Read(Stream& stream, std::string& value) { ReadString(stream, value); }

// [SECTION] Containers

template<class T, class A> void Write(Stream& stream, const std::vector<T, A>& value)
{
    WriteInt(stream, Detail::CountOf(value.size()));
    for (const T& element : value)
        Write(stream, element);
}

// Elements beyond the count are dropped, new ones value-initialised, then every element is read in place.
template<class T, class A> void Read(Stream& stream, std::vector<T, A>& value)
{
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no elements to read in place");
    int32_t count = 0;
    ReadInt(stream, count);
    value.resize(Detail::CheckedCount(stream, count, EncodedSize<T>::k_min));
    for (T& element : value)
        Read(stream, element);
}

template<class K, class V, class C, class A> void Write(Stream& stream, const std::map<K, V, C, A>& value)
{
    WriteInt(stream, Detail::CountOf(value.size()));
    for (const auto& [key, mapped] : value)
    {
        Write(stream, key);
        Write(stream, mapped);
    }
}

// Nothing is allocated ahead, so a count the stream cannot hold fails at its first missing entry.
template<class K, class V, class C, class A> void Read(Stream& stream, std::map<K, V, C, A>& value)
{
    int32_t count = 0;
    ReadInt(stream, count);
    for (int32_t i = 0; i < count; ++i)
    {
        K key{};
        Read(stream, key);
        V mapped{};
        Read(stream, mapped);
        value.insert_or_assign(std::move(key), std::move(mapped));
    }
}

template<class T, class C, class A> void Write(Stream& stream, const std::set<T, C, A>& value)
{
    WriteInt(stream, Detail::CountOf(value.size()));
    for (const T& element : value)
        Write(stream, element);
}

template<class T, class C, class A> void Read(Stream& stream, std::set<T, C, A>& value)
{
    int32_t count = 0;
    ReadInt(stream, count);
    for (int32_t i = 0; i < count; ++i)
    {
        T element{};
        Read(stream, element);
        value.insert(std::move(element));
    }
}

template<class A, class B> void Write(Stream& stream, const std::pair<A, B>& value)
{
    Write(stream, value.first);
    Write(stream, value.second);
}

template<class A, class B> void Read(Stream& stream, std::pair<A, B>& value)
{
    Read(stream, value.first);
    Read(stream, value.second);
}

template<class T, size_t N> void Write(Stream& stream, const std::array<T, N>& value)
{
    for (const T& element : value)
        Write(stream, element);
}

template<class T, size_t N> void Read(Stream& stream, std::array<T, N>& value)
{
    for (T& element : value)
        Read(stream, element);
}

template<class T, size_t N> void Write(Stream& stream, const T (&value)[N])
{
    for (const T& element : value)
        Write(stream, element);
}

template<class T, size_t N> void Read(Stream& stream, T (&value)[N])
{
    for (T& element : value)
        Read(stream, element);
}

// [SECTION] glm values: every component is a scalar operation of its own.

template<glm::length_t L, class T, glm::qualifier Q> void Write(Stream& stream, const glm::vec<L, T, Q>& value)
{
    for (glm::length_t i = 0; i < L; ++i)
        Write(stream, value[i]);
}

template<glm::length_t L, class T, glm::qualifier Q> void Read(Stream& stream, glm::vec<L, T, Q>& value)
{
    for (glm::length_t i = 0; i < L; ++i)
        Read(stream, value[i]);
}

template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q>
void Write(Stream& stream, const glm::mat<C, R, T, Q>& value)
{
    for (glm::length_t column = 0; column < C; ++column)
        Write(stream, value[column]);
}

template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q>
void Read(Stream& stream, glm::mat<C, R, T, Q>& value)
{
    for (glm::length_t column = 0; column < C; ++column)
        Read(stream, value[column]);
}

// [SECTION] Embedded files: uint64_t byte count, then the inner file's whole content from its start.
// Reading writes the bytes into `inner` from its start; a count of 0 leaves `inner` untouched. A count
// beyond the bytes left throws before anything is allocated or copied, and a file that refuses the bytes
// (the stream's or the inner one) throws as a scalar does.
inline void Write(Stream& stream, const QV::FileHandle& inner)
{
    const uint64_t count = inner.GetSize();
    WriteUInt64(stream, count);
    if (count == 0)
        return;
    inner.Seek(0);
    if (const char* bytes = inner.GetPointerConst())
    {
        if (!stream.m_file.Write(bytes, count))
            ThrowIOError("Write", ErrorLine::k_writeEmbeddedInPlace);
        return;
    }
    std::vector<char> buffer(count);
    if (!inner.Read(buffer.data(), count))
        ThrowIOError("Read", ErrorLine::k_readEmbeddedSource);
    if (!stream.m_file.Write(buffer.data(), count))
        ThrowIOError("Write", ErrorLine::k_writeEmbeddedCopied);
}

inline void Read(Stream& stream, QV::FileHandle& inner)
{
    uint64_t count = 0;
    ReadUInt64(stream, count);
    if (count == 0)
        return;
    if (count > stream.m_file.GetBytesLeft())
        ThrowIOError("Read", ErrorLine::k_readEmbeddedCount);
    inner.Seek(0);
    if (const char* bytes = stream.m_file.GetPointerConst())
    {
        const size_t position = stream.m_file.Tell();
        if (!inner.Write(bytes + position, count))
            ThrowIOError("Write", ErrorLine::k_writeEmbeddedFromPlace);
        stream.m_file.Seek(position + count);
        return;
    }
    std::vector<char> buffer(count);
    if (!stream.m_file.Read(buffer.data(), count))
        ThrowIOError("Read", ErrorLine::k_readEmbeddedBytes);
    if (!inner.Write(buffer.data(), count))
        ThrowIOError("Write", ErrorLine::k_writeEmbeddedInner);
}

// [SECTION] Entry points on a handle: one stream over a copy of `file` for one value.

template<class T> void Write(const QV::FileHandle& file, const T& value)
{
    Stream stream(file, Stream::Direction::Writing);
    Write(stream, value);
}

template<class T> void Read(const QV::FileHandle& file, T& value)
{
    Stream stream(file, Stream::Direction::Reading);
    Read(stream, value);
}

// A string through the handle reads its bytes one by one (ReadByte), as a char vector does; the bytes read
// are the same as ReadString's.
TS_API void Read(const QV::FileHandle& file, std::string& value);

} // namespace QVSerialisation

#pragma once

// Bytes of records and stored world states built field by field, independently of the code under test, and a
// byte-exact picture of a world state to see what an operation changed.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace StateSyncTest
{

// Little-endian bytes appended one value at a time.
class Bytes
{
public:
    template<class T> Bytes& Raw(const T& value)
    {
        const char* at = reinterpret_cast<const char*>(&value);
        m_bytes.insert(m_bytes.end(), at, at + sizeof(T));
        return *this;
    }
    Bytes& Int(int32_t value) { return Raw(value); }
    Bytes& UInt(uint32_t value) { return Raw(value); }
    Bytes& UInt16(uint16_t value) { return Raw(value); }
    Bytes& UInt64(uint64_t value) { return Raw(value); }
    Bytes& Byte(uint8_t value) { return Raw(value); }
    Bytes& Float(float value) { return Raw(value); }
    Bytes& Double(double value) { return Raw(value); }
    Bytes& Mat(const glm::mat4& value) { return Raw(value); }
    Bytes& Vec3(const glm::vec3& value) { return Raw(value); }
    Bytes& Vec4(const glm::vec4& value) { return Raw(value); }
    Bytes& String(const std::string& text)
    {
        Int(int32_t(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& Append(const std::vector<char>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const std::vector<char>& Get() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

private:
    std::vector<char> m_bytes;
};

// A matrix whose 16 elements differ from each other and from every default.
inline glm::mat4 Pattern(float base)
{
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m[c][r] = base + float(c * 4 + r) * 0.25f;
    return m;
}

// A read-only file over a copy of `bytes`, sized exactly, so that a read past its end fails.
inline QV::FileHandle Over(const std::vector<char>& bytes)
{
    return QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), {});
}

// The same bytes in a temporary file on disk: a file whose bytes cannot be addressed, read value by value.
inline QV::FileHandle OnDisk(const std::vector<char>& bytes)
{
    FILE* stream = std::tmpfile();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return QV::FileHandle(new QV::StdioFile(stream), {});
}

inline std::vector<char> Serialised(const StateSync::WorldState& world)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, world);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

inline std::vector<char> Serialised(const StateSync::StateSlotTable& table)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, table);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

// Every byte a world state holds.
struct Picture
{
    std::vector<char> global;
    std::vector<char> audio;
    std::vector<char> table;
    std::string imageName;
    std::vector<char> image;
    bool changed = false;

    explicit Picture(const StateSync::WorldState& world)
        : global(world.GetGlobalBytes(), world.GetGlobalBytes() + world.GetGlobalBlock().GetSize()),
          audio(world.GetUserAudioBytes(), world.GetUserAudioBytes() + world.GetUserAudioBlock().GetSize()),
          table(Serialised(world.GetSlots())),
          imageName(world.GetSupplementalImageName()),
          changed(world.GetChanged())
    {
        const QV::FileHandle& file = world.GetSupplementalImage();
        if (file.GetSize() != 0)
            image.assign(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
    }
    bool SameBytes(const Picture& other) const
    {
        return global == other.global && audio == other.audio && table == other.table &&
               imageName == other.imageName && image == other.image;
    }
};

} // namespace StateSyncTest

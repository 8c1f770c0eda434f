// The serialised form of a world state (narration, exercise and key-frame snapshots):
// 1. the global block, field by field, in groups: group 1 always, group N (2..30) exactly when the block's
//    version field (int32 at 6552, read in group 1) is at least N;
// 2. the slot table (StateSlotTable.h);
// 3. when the version is at least 31: the supplemental image name (string) and the image (embedded file).
// The audio block and the flags are not stored. Fields are written with the serialisation's primitives, so a
// bool is one byte 0 or 1 and any other byte reads as 1. Byte 8204 (UseHighestTagOpacity) and the seven
// unused bytes of each confetti entry are never stored; there is no group 31 of the block.
//
// Groups (offset x count of each primitive):
//  1  u32 0, u32 132, f32 4 x16, f32 68 x16, f32 136 x40, f32 296 x512, f32 2344 x512, f32 4392 x512,
//     i32 6440 x15, f32 6500 x6, i32 6524, f32 6528 x6, i32 6552 (the version)
//  2  f32 6556 x16, f32 6620 x16          16  bool 7733, f32 7734
//  3  i32 6684 x32                         17  u32 7738, u32 7742, bool 7746, bool 7747, u8 7748, u8 7749
//  4  bool 6812, u32 6813                  18  u8 7750 x65
//  5  f32 6817                             19  u8 7815
//  6  u8 6821 x32                          20  u8 7816
//  7  per confetti entry s: f64 6853+16s,  21  u8 7817 x32
//     bool 6861+16s                        22  bool 7849
//  8  bool 7365, i32 7366                  23  i32 7850 x32
//  9  u8 7370, bool 7371 x32               24  f32 7978 x16, bool 8042
// 10  u32 7403, f64 7407                   25  f32 8043 x16
// 11  bool 7415, u16 7416, f32 7418 x16    26  u8 7511
// 12  f32 7482 x6                          27  u8 8107 x32, u8 8139 x32, i32 7601, bool 8171
// 13  f32 7506, bool 7510                  28  f32 7605 x32, u8 8172 x32
// 14  f32 7512 x16, i32 7576 x4            29  u32 8205
// 15  u32 7592, u32 7596, bool 7600        30  bool 8209

#include <cstring>
#include <stdexcept>
#include <vector>

#include "Multiplayer/StateSync/WorldState.h"

namespace StateSync
{
namespace
{

enum class FieldKind : uint8_t
{
    Byte,
    Bool,
    UInt16,
    Int,
    UInt,
    Float,
    Double,
};

struct Span
{
    uint16_t offset;
    uint16_t count;
    FieldKind kind;
};

constexpr size_t SizeOf(FieldKind kind)
{
    switch (kind)
    {
    case FieldKind::Byte:
    case FieldKind::Bool:
        return 1;
    case FieldKind::UInt16:
        return 2;
    case FieldKind::Int:
    case FieldKind::UInt:
    case FieldKind::Float:
        return 4;
    case FieldKind::Double:
        return 8;
    }
    return 0;
}

struct Group
{
    int version;
    std::vector<Span> spans;
};

std::vector<Group> MakeGroups()
{
    using enum FieldKind;
    std::vector<Group> groups{
        {1,
         {{0, 1, UInt},
          {132, 1, UInt},
          {4, 16, Float},
          {68, 16, Float},
          {136, 40, Float},
          {296, 512, Float},
          {2344, 512, Float},
          {4392, 512, Float},
          {6440, 15, Int},
          {6500, 6, Float},
          {6524, 1, Int},
          {6528, 6, Float},
          {6552, 1, Int}}},
        {2, {{6556, 16, Float}, {6620, 16, Float}}},
        {3, {{6684, 32, Int}}},
        {4, {{6812, 1, Bool}, {6813, 1, UInt}}},
        {5, {{6817, 1, Float}}},
        {6, {{6821, 32, Byte}}},
        {7, {}},
        {8, {{7365, 1, Bool}, {7366, 1, Int}}},
        {9, {{7370, 1, Byte}, {7371, 32, Bool}}},
        {10, {{7403, 1, UInt}, {7407, 1, Double}}},
        {11, {{7415, 1, Bool}, {7416, 1, UInt16}, {7418, 16, Float}}},
        {12, {{7482, 6, Float}}},
        {13, {{7506, 1, Float}, {7510, 1, Bool}}},
        {14, {{7512, 16, Float}, {7576, 4, Int}}},
        {15, {{7592, 1, UInt}, {7596, 1, UInt}, {7600, 1, Bool}}},
        {16, {{7733, 1, Bool}, {7734, 1, Float}}},
        {17, {{7738, 1, UInt}, {7742, 1, UInt}, {7746, 1, Bool}, {7747, 1, Bool}, {7748, 1, Byte}, {7749, 1, Byte}}},
        {18, {{7750, 65, Byte}}},
        {19, {{7815, 1, Byte}}},
        {20, {{7816, 1, Byte}}},
        {21, {{7817, 32, Byte}}},
        {22, {{7849, 1, Bool}}},
        {23, {{7850, 32, Int}}},
        {24, {{7978, 16, Float}, {8042, 1, Bool}}},
        {25, {{8043, 16, Float}}},
        {26, {{7511, 1, Byte}}},
        {27, {{8107, 32, Byte}, {8139, 32, Byte}, {7601, 1, Int}, {8171, 1, Bool}}},
        {28, {{7605, 32, Float}, {8172, 32, Byte}}},
        {29, {{8205, 1, UInt}}},
        {30, {{8209, 1, Bool}}},
    };
    for (uint16_t s = 0; s < uint16_t(k_userSlots); ++s)
    {
        groups[6].spans.push_back({uint16_t(6853 + 16 * s), 1, Double});
        groups[6].spans.push_back({uint16_t(6861 + 16 * s), 1, Bool});
    }
    return groups;
}

const std::vector<Group>& Groups()
{
    static const std::vector<Group> groups = MakeGroups();
    return groups;
}

// One primitive through the serialisation, for its exact error on failure.
void WriteOne(QVSerialisation::Stream& stream, FieldKind kind, const char* at)
{
    switch (kind)
    {
    case FieldKind::Byte:
        QVSerialisation::WriteByte(stream, *reinterpret_cast<const uint8_t*>(at));
        return;
    case FieldKind::Bool:
        QVSerialisation::WriteBool(stream, *at != 0);
        return;
    case FieldKind::UInt16:
    {
        uint16_t value;
        std::memcpy(&value, at, 2);
        QVSerialisation::WriteUInt16(stream, value);
        return;
    }
    case FieldKind::Int:
    {
        int32_t value;
        std::memcpy(&value, at, 4);
        QVSerialisation::WriteInt(stream, value);
        return;
    }
    case FieldKind::UInt:
    {
        uint32_t value;
        std::memcpy(&value, at, 4);
        QVSerialisation::WriteUInt(stream, value);
        return;
    }
    case FieldKind::Float:
    {
        float value;
        std::memcpy(&value, at, 4);
        QVSerialisation::WriteFloat(stream, value);
        return;
    }
    case FieldKind::Double:
    {
        double value;
        std::memcpy(&value, at, 8);
        QVSerialisation::WriteDouble(stream, value);
        return;
    }
    }
}

void ReadOne(QVSerialisation::Stream& stream, FieldKind kind, char* at)
{
    switch (kind)
    {
    case FieldKind::Byte:
    {
        uint8_t value = 0;
        QVSerialisation::ReadByte(stream, value);
        *at = char(value);
        return;
    }
    case FieldKind::Bool:
    {
        bool value = false;
        QVSerialisation::ReadBool(stream, value);
        *at = value ? 1 : 0;
        return;
    }
    case FieldKind::UInt16:
    {
        uint16_t value = 0;
        QVSerialisation::ReadUInt16(stream, value);
        std::memcpy(at, &value, 2);
        return;
    }
    case FieldKind::Int:
    {
        int32_t value = 0;
        QVSerialisation::ReadInt(stream, value);
        std::memcpy(at, &value, 4);
        return;
    }
    case FieldKind::UInt:
    {
        uint32_t value = 0;
        QVSerialisation::ReadUInt(stream, value);
        std::memcpy(at, &value, 4);
        return;
    }
    case FieldKind::Float:
    {
        float value = 0;
        QVSerialisation::ReadFloat(stream, value);
        std::memcpy(at, &value, 4);
        return;
    }
    case FieldKind::Double:
    {
        double value = 0;
        QVSerialisation::ReadDouble(stream, value);
        std::memcpy(at, &value, 8);
        return;
    }
    }
}

// A span of numbers is copied in one piece (the encoding is the bytes themselves); bools and the spans that
// fail go primitive by primitive.
void WriteSpan(QVSerialisation::Stream& stream, const Span& span, const char* block)
{
    const size_t size = SizeOf(span.kind) * span.count;
    if (span.kind != FieldKind::Bool && stream.m_file.Write(block + span.offset, size))
        return;
    for (size_t i = 0; i < span.count; ++i)
        WriteOne(stream, span.kind, block + span.offset + i * SizeOf(span.kind));
}

void ReadSpan(QVSerialisation::Stream& stream, const Span& span, char* block)
{
    const size_t size = SizeOf(span.kind) * span.count;
    if (span.kind != FieldKind::Bool && stream.m_file.GetBytesLeft() >= size && stream.m_file.Read(block + span.offset, size))
        return;
    for (size_t i = 0; i < span.count; ++i)
        ReadOne(stream, span.kind, block + span.offset + i * SizeOf(span.kind));
}

int32_t VersionOf(const char* block)
{
    int32_t version = 0;
    std::memcpy(&version, block + Global::Version.offset, 4);
    return version;
}

void WriteBlock(QVSerialisation::Stream& stream, const char* block)
{
    const int32_t version = VersionOf(block);
    for (const Group& group : Groups())
        if (group.version == 1 || version >= group.version)
            for (const Span& span : group.spans)
                WriteSpan(stream, span, block);
}

void ReadBlock(QVSerialisation::Stream& stream, char* block)
{
    for (const Group& group : Groups())
        if (group.version == 1 || VersionOf(block) >= group.version)
            for (const Span& span : group.spans)
                ReadSpan(stream, span, block);
}

} // namespace

void WorldState::Write(QVSerialisation::Stream& stream) const
{
    WriteBlock(stream, GetGlobalBytes());
    m_slots.Write(stream);
    if (GetVersion() >= k_worldStateVersion)
    {
        QVSerialisation::WriteString(stream, m_imageName);
        QVSerialisation::Write(stream, m_image);
    }
}

void WorldState::Read(QVSerialisation::Stream& stream)
{
    Reset();
    ReadBlock(stream, GetGlobalBytes());
    const int32_t version = GetVersion();
    if (stream.m_isReading && version > k_worldStateVersion)
        throw std::runtime_error("Cannot read this WorldState, which is from a newer version of Tessaly");
    m_slots.Read(stream);
    if (version >= k_worldStateVersion)
    {
        std::string name;
        try
        {
            QVSerialisation::ReadString(stream, name);
        }
        catch (const std::length_error&)
        {
            QVSerialisation::ThrowIOError("ReadInt", QVSerialisation::ErrorLine::k_readStringCount);
        }
        QV::FileHandle image(new MemoryFileAppenable(), {});
        QVSerialisation::Read(stream, image);
        image.Seek(0);
        SetSupplementalImage(std::move(name), std::move(image));
    }
}

} // namespace StateSync

namespace QVSerialisation
{
void Write(Stream& stream, const StateSync::WorldState& world)
{
    world.Write(stream);
}

void Read(Stream& stream, StateSync::WorldState& world)
{
    world.Read(stream);
}

void Write(Stream& stream, const StateSync::WorldStateGlobalBlock& block)
{
    StateSync::WriteBlock(stream, block.bytes);
}

void Read(Stream& stream, StateSync::WorldStateGlobalBlock& block)
{
    StateSync::ReadBlock(stream, block.bytes);
}
} // namespace QVSerialisation

// The processor of every state id: what its payload is and where it goes in the world state.
//
// Fixed-size records (ids 2xx) are read in one piece into a local buffer and then copied to their field, so a
// record that ends early changes nothing. Collection records (ids 5xx, 700) are decoded whole with the
// serialisation (QVRecordsSerialisation.h) and then stored in their slot of the table.
//
// Payloads (after the int32 id; "slot" is an int32 user slot):
//   global value          the field's bytes (mat4 64, ivec4 16, vec3 12, int32/uint32/float 4, uint16 2, bool
//                         and uint8 1, float64 8, the tracking hash 65, the ROI box 24)
//   user value            slot, the entry's bytes
//   bit mask              slot, bool: sets or clears bit (slot mod 32)
//   203 Cutplanes         int32 count, that many vec4 (10 from every sender); the first ten are kept, missing
//                         ones are zero
//   205 HandleTransforms  slot, mat4 first hand, mat4 second hand
//   223 ConfettiBuffer    slot, float64, bool
//   400 UserAudioBuffer   slot, float64 time, uint32 n, n bytes (at most 2,712 are kept per user)
//   5xx replace           the slot's value in its stored form
//   5xx entry             slot, the entry (a string; 504 two strings; 526 a drawing node)
//   512, 516 append       one stroke (36 and 84 bytes)
//   519 merge             string mesh name, mat4 (the identity removes the name)
//   531 merge             string mesh name ("\t" clears the list; a name already there changes nothing)
//   532 merge             string mesh name, float32 opacity ("\t" clears the map)
//   700 image             string name, embedded file

#include "Multiplayer/StateSync/StateProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace StateSync
{
namespace
{

using QVSerialisation::ErrorLine::k_readBool;
using QVSerialisation::ErrorLine::k_readByteChar;
using QVSerialisation::ErrorLine::k_readByteUInt8;
using QVSerialisation::ErrorLine::k_readDouble;
using QVSerialisation::ErrorLine::k_readFloat;
using QVSerialisation::ErrorLine::k_readInt;
using QVSerialisation::ErrorLine::k_readUInt;
using QVSerialisation::ErrorLine::k_readUInt16;

// [SECTION] Reading fixed payloads

// The serialisation primitive that reads a value of T (its first component): named in the IO error of a
// record that ends inside that value.
template<class T> struct Primitive;
template<> struct Primitive<float>
{
    static constexpr const char* k_name = "ReadFloat";
    static constexpr int k_line = k_readFloat;
};
template<> struct Primitive<double>
{
    static constexpr const char* k_name = "ReadDouble";
    static constexpr int k_line = k_readDouble;
};
template<> struct Primitive<int32_t>
{
    static constexpr const char* k_name = "ReadInt";
    static constexpr int k_line = k_readInt;
};
template<> struct Primitive<uint32_t>
{
    static constexpr const char* k_name = "ReadUInt";
    static constexpr int k_line = k_readUInt;
};
template<> struct Primitive<uint16_t>
{
    static constexpr const char* k_name = "ReadUInt16";
    static constexpr int k_line = k_readUInt16;
};
// This specialisation and the one for char give the same name; the line is what tells the two
// overloads apart in the error text.
template<> struct Primitive<uint8_t>
{
    static constexpr const char* k_name = "ReadByte";
    static constexpr int k_line = k_readByteUInt8;
};
template<> struct Primitive<char>
{
    static constexpr const char* k_name = "ReadByte";
    static constexpr int k_line = k_readByteChar;
};
template<> struct Primitive<bool>
{
    static constexpr const char* k_name = "ReadBool";
    static constexpr int k_line = k_readBool;
};
// Vectors and matrices inherit the primitive of their component, so a record that ends inside a
// glm::mat4 reports ReadFloat and one that ends inside a glm::ivec4 reports ReadInt.
template<glm::length_t L, class T, glm::qualifier Q> struct Primitive<glm::vec<L, T, Q>> : Primitive<T>
{
};
template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q>
struct Primitive<glm::mat<C, R, T, Q>> : Primitive<T>
{
};
// The inheritance recurses until it meets a scalar: an array of matrices resolves through
// glm::mat4 to float.
template<class T, size_t N> struct Primitive<std::array<T, N>> : Primitive<T>
{
};

// Being noreturn, it can end a branch without a return value, as in ReadValue. A type without a
// Primitive specialisation is refused when compiling, so a new payload type has to be given its
// primitive first.
template<class T> [[noreturn]] void Fail()
{
    QVSerialisation::ThrowIOError(Primitive<T>::k_name, Primitive<T>::k_line);
}

// A value from its bytes; a bool is any byte other than 0.
template<class T> T FromBytes(const char* bytes)
{
    // Copying a byte such as 7 straight into a bool would give it an invalid representation, which
    // is undefined behaviour. The comparison turns 1 to 255 into true, and Store later writes that
    // as 1.
    if constexpr (std::is_same_v<T, bool>)
        return *bytes != 0;
    else
    {
        T value;
        // Copied instead of read through a cast pointer because values lie at unaligned places in
        // a payload: the confetti time, a double, starts at byte 4.
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
}

// Reads a single value from the file, for the records whose length is known only while reading
// them. A caller that uses it must hold back its writes to the target until the last value has
// arrived, since any call here may throw.
template<class T> T ReadValue(const QV::FileHandle& record)
{
    char bytes[sizeof(T)];
    if (!record.Read(bytes, sizeof(T)))
        Fail<T>();
    return FromBytes<T>(bytes);
}

// [SECTION] Finite values

bool Finite(float value)
{
    return std::isfinite(value);
}

// Any number of floats, by their exponent bits: a loop the compiler vectorises (a room's poses are 16 floats
// per matrix, many matrices per frame).
bool FiniteFloats(const float* values, size_t count)
{
    // The loop gathers its result with OR and has no early exit; a return inside it would stand in
    // the way of vectorising.
    uint32_t infinite = 0;
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, values + i, sizeof(bits));
        // A float32 is infinite or NaN exactly when all eight exponent bits are set. 1.0f is
        // 0x3F800000 and stays below the mask, infinity is 0x7F800000 and the usual quiet NaN
        // 0x7FC00000, which both give 0x7F800000 after the AND. The sign bit is masked off, so
        // negative infinity is caught as well.
        infinite |= uint32_t((bits & 0x7F800000u) == 0x7F800000u);
    }
    return infinite == 0;
}
bool Finite(double value)
{
    return std::isfinite(value);
}
// Integers, bools and enums have no infinite or NaN value. The overload exists so that the generic
// checks below can be applied to every field of a record without sorting the fields by type.
template<class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
bool Finite(const T&)
{
    return true;
}
bool Finite(const std::string&)
{
    return true;
}
// A raster is accepted without its contents being examined; the overload lets a slot that holds
// one go through the same SlotReplace as the others.
bool Finite(const Raster&)
{
    return true;
}
template<glm::length_t L, class T, glm::qualifier Q> bool Finite(const glm::vec<L, T, Q>& value)
{
    // The components of a glm vector lie next to each other, so the address of the first one
    // serves as an array of L floats. Integer vectors such as ivec4 have nothing to check.
    if constexpr (std::is_same_v<T, float>)
        return FiniteFloats(&value[0], L);
    else
        return true;
}
template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q> bool Finite(const glm::mat<C, R, T, Q>& value)
{
    // The next line walks the matrix as C * R adjacent float32 values, which would misread any
    // other component type.
    static_assert(std::is_same_v<T, float>);
    return FiniteFloats(&value[0][0], C * R);
}
// These declarations must precede the definitions because the containers nest in each other. A
// call such as Finite(pair) inside the vector overload finds names declared before it, or by
// argument-dependent lookup, which for a std::pair of floats searches namespace std and not this
// one. Without the declarations a vector of pairs would depend on the order of the definitions.
template<class A, class B> bool Finite(const std::pair<A, B>& value);
template<class T, size_t N> bool Finite(const std::array<T, N>& value);
template<class T> bool Finite(const std::vector<T>& value);
template<class T> bool Finite(const std::set<T>& value);
template<class K, class V> bool Finite(const std::map<K, V>& value);
template<class R>
    requires QVSerialisation::StoredRecord<R>
bool Finite(const R& record)
{
    // Checks the record field by field through the tuple the serialisation describes it with, so a
    // field added to that description is checked too. The fold stops at the first value that is
    // not finite, and a record without fields counts as finite.
    return std::apply([](const auto&... field) { return (Finite(field) && ...); }, QVSerialisation::Fields(record));
}
template<class A, class B> bool Finite(const std::pair<A, B>& value)
{
    return Finite(value.first) && Finite(value.second);
}
template<class T, size_t N> bool Finite(const std::array<T, N>& value)
{
    for (const T& element : value)
        if (!Finite(element))
            return false;
    return true;
}
// An empty vector is finite, so a record that replaces a list with an empty one passes and clears
// it. The same holds for the set and the map below.
template<class T> bool Finite(const std::vector<T>& value)
{
    for (const T& element : value)
        if (!Finite(element))
            return false;
    return true;
}
template<class T> bool Finite(const std::set<T>& value)
{
    for (const T& element : value)
        if (!Finite(element))
            return false;
    return true;
}
template<class K, class V> bool Finite(const std::map<K, V>& value)
{
    // Keys are checked as well as values, since a map keyed by a floating-point type would lose
    // its ordering with a NaN key.
    for (const auto& [key, mapped] : value)
        if (!Finite(key) || !Finite(mapped))
            return false;
    return true;
}

// A negative count (the serialisation's length error) fails as any damaged record does.
template<class T> T Decode(const QV::FileHandle& record)
{
    // Decoded into a local value: if the record ends halfway, the exception discards the part
    // already read and the caller has not touched the world state yet.
    T value{};
    try
    {
        // Through a stream, so that a string's bytes are read in one piece.
        QVSerialisation::Stream stream(record, QVSerialisation::Stream::Direction::Reading);
        QVSerialisation::Read(stream, value);
    }
    catch (const std::length_error&)
    {
        // The count is an int32, so the failure is reported as one of ReadInt. Callers then see
        // one kind of error, whether a record is cut short or its count is negative.
        QVSerialisation::ThrowIOError("ReadInt", k_readInt);
    }
    return value;
}

// [SECTION] Fixed-size states

// The float32 values of a plain value type, or -1 for types that are not plain (bools, doubles, texts).
template<class T> constexpr int PlainFloats()
{
    // The order of the branches matters: bool is an integral type and must be turned away before
    // the integral branch, because a plain copy would keep a byte such as 7 where the block must
    // hold 0 or 1. An answer of 0 means copy without a float check, as for int32 or ivec4; -1
    // leaves the layout's size at 0, and PlainRecordTable::Add ignores such a layout.
    if constexpr (std::is_same_v<T, float>)
        return 1;
    else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                       std::is_same_v<T, MultiTrackingHashText>)
        return -1;
    else if constexpr (std::is_integral_v<T>)
        return 0;
    else if constexpr (std::is_same_v<T, glm::vec3>)
        return 3;
    else if constexpr (std::is_same_v<T, glm::mat4>)
        return 16;
    else if constexpr (std::is_same_v<T, glm::ivec4>)
        return 0;
    else if constexpr (std::is_same_v<T, RoiBox>)
        return 6;
    else
        return -1;
}

// A record of a fixed size, read in one piece from the file or taken from bytes in memory, then applied by
// Derived::Apply(target, bytes). Derived::Fail(delivered) throws the IO error of the value a record of
// `delivered` bytes ends in.
template<class Derived, class Scope, size_t Size> class FixedRecord : public Scope, public FixedRecordProcessor
{
public:
    // The payload is gathered in a local buffer first, so a short read throws before the block is
    // touched. The read takes place with a null target too, which leaves the record positioned
    // after the payload.
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        char bytes[Size];
        size_t delivered = 0;
        // The number of bytes that did arrive tells Derived::Fail which value the record broke off
        // in.
        if (!record.Read(bytes, Size, &delivered))
            Derived::Fail(delivered);
        if (target)
            Derived::Apply(target->GetGlobalBytes(), bytes);
    }
    // The same record from memory: `bytes` points just after the id and `available` may reach far
    // beyond this record. The answer is the payload's size, by which the caller advances to the
    // next id. With a null block the length is still checked and nothing is written.
    size_t ApplyBytes(char* block, const char* bytes, size_t available) const override
    {
        if (available < Size)
            Derived::Fail(available);
        if (block)
            Derived::Apply(block, bytes);
        return Size;
    }
};

// A field of the global block, written in place.
template<class T> void Store(char* block, GlobalField<T> field, const T& value)
{
    // A bool is written as an explicit 1 or 0, one byte, so the block's contents do not depend on
    // how the compiler represents a bool.
    if constexpr (std::is_same_v<T, bool>)
        block[field.offset] = value ? 1 : 0;
    else
        std::memcpy(block + field.offset, &value, sizeof(T));
}

// Entry `slot` lies `stride` bytes times the slot after the field's start: with matrices 64 bytes
// apart, slot 3 begins at offset + 192. The slot is not checked here; a caller must have found it
// below k_userSlots, or the write lands outside the field.
template<class T> void Store(char* block, UserField<T> field, uint32_t slot, const T& value)
{
    Store(block, GlobalField<T>{field.offset + field.stride * slot}, value);
}

// The user slot (compared unsigned: negative slots are above 31).
uint32_t SlotOf(const char* bytes)
{
    return FromBytes<uint32_t>(bytes);
}

// Stores a payload that is the bare value of one field, with the size taken from the field's type.
// Scope decides what IsGlobalState answers and nothing else: AreMenusOpen and PartyMode are
// registered with the user scope, so they count as user state although their payload has no slot.
template<class Scope, auto Field>
class GlobalStore final
    : public FixedRecord<GlobalStore<Scope, Field>, Scope, sizeof(typename decltype(Field)::Type)>
{
public:
    using T = typename decltype(Field)::Type;
    // Describes to PlainRecordTable the same copy that Apply makes. The two must agree, since a
    // record may take either way; a rule added to Apply that the layout cannot express means the
    // type must no longer offer a layout.
    static PlainRecordLayout Layout()
    {
        PlainRecordLayout layout;
        if constexpr (PlainFloats<T>() >= 0)
        {
            layout.size = sizeof(T);
            layout.floatCount = PlainFloats<T>();
            layout.parts = 1;
            // The fields are offset, stride, start within the payload and byte count. The stride
            // is 0 and valueStart keeps its default of 0, by which ApplyOther knows that there is
            // no slot to read.
            layout.part[0] = {Field.offset, 0, 0, sizeof(T)};
        }
        return layout;
    }
    // The number of bytes delivered is not needed: the whole payload is one value, and wherever it
    // breaks off the primitive is the same.
    [[noreturn]] static void Fail(size_t) { StateSync::Fail<T>(); }
    static void Apply(char* block, const char* bytes)
    {
        T value = FromBytes<T>(bytes);
        if (!Finite(value))
            return;
        // The last byte is overwritten before the store, so the block does not hold an
        // unterminated text even for a moment. A plain copy would skip this step, which is why
        // PlainFloats answers -1 for this type.
        if constexpr (std::is_same_v<T, MultiTrackingHashText>)
            value.back() = 0;
        Store(block, Field, value);
    }
};

// An all-zero matrix is ignored: it is never a placement.
template<auto Field>
class ProjectTransformStore final : public FixedRecord<ProjectTransformStore<Field>, IStateProcessorGlobal, 64>
{
public:
    // This class has no Layout on purpose of the rule in Apply: the plain loop checks slots and
    // finite floats but knows nothing of all-zero matrices. Adding a Layout here would let them
    // through.
    [[noreturn]] static void Fail(size_t) { StateSync::Fail<float>(); }
    static void Apply(char* block, const char* bytes)
    {
        const glm::mat4 value = FromBytes<glm::mat4>(bytes);
        // An ignored matrix leaves the earlier placement as it was. The comparison is exact, so a
        // matrix with a single tiny non-zero element is stored.
        if (Finite(value) && value != glm::mat4(0.0f))
            Store(block, Field, value);
    }
};

// Stores one entry of a per-user field. The payload is the slot followed by the value, so a matrix
// record has 4 + 64 = 68 bytes.
template<auto Field>
class UserStore final
    : public FixedRecord<UserStore<Field>, IStateProcessorUser, 4 + sizeof(typename decltype(Field)::Type)>
{
public:
    using T = typename decltype(Field)::Type;
    static PlainRecordLayout Layout()
    {
        PlainRecordLayout layout;
        if constexpr (PlainFloats<T>() >= 0)
        {
            // For a mat4 this gives size 68, 16 floats and one part of 64 bytes at payload byte 4.
            // With a stride of 64 that is the shape KindOf recognises as UserMatrix, which earns
            // it the vector path; any other shape is applied by ApplyOther.
            layout.size = 4 + sizeof(T);
            layout.valueStart = 4;
            layout.floatCount = PlainFloats<T>();
            layout.parts = 1;
            layout.part[0] = {Field.offset, Field.stride, 4, sizeof(T)};
        }
        return layout;
    }
    [[noreturn]] static void Fail(size_t delivered)
    {
        // A record cut after 3 bytes broke off in the slot and reports ReadInt; one cut after 4 or
        // more had its slot and reports the primitive of the value.
        if (delivered < 4)
            StateSync::Fail<int32_t>();
        StateSync::Fail<T>();
    }
    static void Apply(char* block, const char* bytes)
    {
        const uint32_t slot = SlotOf(bytes);
        const T value = FromBytes<T>(bytes + 4);
        // The slot must be tested before Store, which multiplies it into an address. A refused
        // record is no error: its bytes have been consumed and the run goes on with the next one.
        if (slot < uint32_t(k_userSlots) && Finite(value))
            Store(block, Field, slot, value);
    }
};

// Stores both hand matrices of a user together or not at all: one NaN in the second hand also
// keeps the first from moving, so the two do not come from different records.
class HandsStore final : public FixedRecord<HandsStore, IStateProcessorUser, 4 + 128>
{
public:
    static PlainRecordLayout Layout()
    {
        PlainRecordLayout layout;
        layout.size = 4 + 128;
        layout.valueStart = 4;
        layout.floatCount = 32;
        // Two parts, because the hands lie in separate fields of the block. The second starts at
        // payload byte 4 + 64 = 68, and with 32 floats and 132 bytes KindOf makes the record a
        // UserMatrixPair. Changing one of these numbers alone would drop it to the generic path or
        // copy the wrong bytes.
        layout.parts = 2;
        layout.part[0] = {Global::FirstHandTransform.offset, Global::FirstHandTransform.stride, 4, 64};
        layout.part[1] = {Global::SecondHandTransform.offset, Global::SecondHandTransform.stride, 68, 64};
        return layout;
    }
    [[noreturn]] static void Fail(size_t delivered)
    {
        if (delivered < 4)
            StateSync::Fail<int32_t>();
        StateSync::Fail<float>();
    }
    static void Apply(char* block, const char* bytes)
    {
        const uint32_t slot = SlotOf(bytes);
        const auto hands = FromBytes<std::array<glm::mat4, 2>>(bytes + 4);
        if (slot < uint32_t(k_userSlots) && Finite(hands))
        {
            Store(block, Global::FirstHandTransform, slot, hands[0]);
            Store(block, Global::SecondHandTransform, slot, hands[1]);
        }
    }
};

// Has no Layout: the plain loop checks float32 values and copies bytes unchanged, while this
// record needs a float64 checked and a bool normalised.
class ConfettiStore final : public FixedRecord<ConfettiStore, IStateProcessorUser, 4 + 8 + 1>
{
public:
    [[noreturn]] static void Fail(size_t delivered)
    {
        if (delivered < 4)
            StateSync::Fail<int32_t>();
        // The slot takes bytes 0 to 3, the time 4 to 11 and the flag byte 12. A record of 11 bytes
        // therefore ends in the double and one of 12 bytes just before the bool.
        if (delivered < 12)
            StateSync::Fail<double>();
        StateSync::Fail<bool>();
    }
    static void Apply(char* block, const char* bytes)
    {
        const uint32_t slot = SlotOf(bytes);
        const double time = FromBytes<double>(bytes + 4);
        if (slot < uint32_t(k_userSlots) && Finite(time))
        {
            Store(block, Global::ConfettiTime, slot, time);
            Store(block, Global::ConfettiActive, slot, FromBytes<bool>(bytes + 12));
        }
    }
};

// Keeps one bit per user in a single uint32 of the block. The new mask depends on the one already
// stored, so the record cannot be a plain copy and has no Layout.
template<auto Field> class UserMaskStore final : public FixedRecord<UserMaskStore<Field>, IStateProcessorUser, 4 + 1>
{
public:
    [[noreturn]] static void Fail(size_t delivered)
    {
        if (delivered < 4)
            StateSync::Fail<int32_t>();
        StateSync::Fail<bool>();
    }
    static void Apply(char* block, const char* bytes)
    {
        // The remainder keeps the shift below 32, as a shift by 32 or more would be undefined.
        // Slot 35 addresses bit 3, and slot -1, read as 4294967295, addresses bit 31. Unlike in
        // the other user records, no slot is refused here.
        const uint32_t bit = 1u << (SlotOf(bytes) % 32u);
        const uint32_t mask = FromBytes<uint32_t>(block + Field.offset);
        // Sets or clears the one bit and leaves the other 31 users as they were. With mask 0b0101
        // and slot 1, true gives 0b0111; false leaves 0b0101, since that bit was already clear.
        Store(block, Field, FromBytes<bool>(bytes + 4) ? mask | bit : mask & ~bit);
    }
};

// The count is fixed at 10 by every sender but read as it comes.
class CutplanesStore final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const int32_t count = ReadValue<int32_t>(record);
        // Checked before the loop, so a damaged count fails at once instead of after many reads.
        // Ten planes need 160 bytes. The product is formed in 64 bits because a large int32 count
        // times 16 would not fit in 32.
        if (count < 0 || uint64_t(count) * sizeof(glm::vec4) > record.GetBytesLeft())
            Fail<float>();
        // Zero-initialised, so planes the record does not bring come out as zero instead of
        // keeping their earlier values; a count of 0 stores ten zero planes.
        CutplaneArray planes{};
        for (int32_t i = 0; i < count; ++i)
        {
            // Planes after the tenth are read as well, though not kept: the next record begins
            // after all of them, and there is no length field to skip by.
            const glm::vec4 plane = ReadValue<glm::vec4>(record);
            if (size_t(i) < planes.size())
                planes[size_t(i)] = plane;
        }
        if (target && Finite(planes))
            target->Set(Global::Cutplanes, planes);
    }
};

class AudioBufferStore final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        // Read as an int32, so that a short record names ReadInt, and then converted to unsigned,
        // so that a negative slot is larger than 31 and fails the one comparison below.
        const uint32_t slot = uint32_t(ReadValue<int32_t>(record));
        const double time = ReadValue<double>(record);
        const uint32_t count = ReadValue<uint32_t>(record);
        // The audio bytes are later read straight into the world state, with no buffer between.
        // This test must therefore come before that read: a record promising more bytes than
        // remain is refused while the user's entry is still untouched.
        if (count > record.GetBytesLeft())
            QVSerialisation::ThrowIOError("Read", QVSerialisation::ErrorLine::k_readStringBytes);
        const size_t start = record.Tell();
        // A record that is not applied still has to be stepped over. The seek places the file
        // after its `count` bytes, where the next id stands. The size limit also keeps the read
        // below within the user's own entry.
        if (!target || slot >= uint32_t(k_userSlots) || count > k_audioEntryMaxBytes || !Finite(time))
        {
            record.Seek(start + count);
            return;
        }
        // Each user has an entry of k_audioEntrySize bytes, with the audio at its start and the
        // time at k_audioTimeOffset.
        char* entry = target->GetUserAudioBytes() + k_audioEntrySize * slot;
        // A count of 0 is valid: no audio is read and the time alone is updated.
        if (count != 0 && !record.Read(entry, count))
            QVSerialisation::ThrowIOError("Read", QVSerialisation::ErrorLine::k_readStringBytes);
        std::memcpy(entry + k_audioTimeOffset, &time, sizeof(time));
    }
};

// [SECTION] Collections

template<int S, class Scope = IStateProcessorGlobal> class SlotReplace final : public Scope
{
public:
    // Replaces a whole collection. S selects both the type to decode and the slot of the table to
    // store it in, so the two cannot be mismatched in a row of the register.
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const auto value = Decode<typename SlotValue<S>::Type>(record);
        if (target && Finite(value))
            target->GetSlots().Set<S>(value);
    }
};

// Entry `user` of a per-user list; shorter lists are filled up to 32 entries first.
template<class List, class Entry> void SetUserEntry(StateSlotTable& slots, int slot, uint32_t user, Entry entry)
{
    // The table holds lists in their stored form, so changing one entry means decoding the list,
    // replacing the entry and storing all of it again. `user` must be below k_userSlots.
    List list;
    slots.GetSlot(slot, list);
    // The fill makes list[user] valid even if the list was empty: the first name, for slot 5,
    // gives 32 entries of which the other 31 are empty. A longer list is not cut.
    if (list.size() < size_t(k_userSlots))
        list.resize(size_t(k_userSlots));
    list[user] = std::move(entry);
    slots.SetSlot(slot, list);
}

template<int S> class UserStringEntry final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const uint32_t slot = uint32_t(ReadValue<int32_t>(record));
        // Decoded before the slot is looked at, because the string's own length is what leads to
        // the next record.
        std::string text = Decode<std::string>(record);
        if (target && slot < uint32_t(k_userSlots))
            SetUserEntry<StringList>(target->GetSlots(), S, slot, std::move(text));
    }
};

class ToolNamesEntry final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const uint32_t slot = uint32_t(ReadValue<int32_t>(record));
        std::string first = Decode<std::string>(record);
        // Both strings are decoded before either list is changed. If the record ends inside the
        // second, the error leaves the first list as it was too.
        std::string second = Decode<std::string>(record);
        if (target && slot < uint32_t(k_userSlots))
        {
            SetUserEntry<StringList>(target->GetSlots(), Slot::FirstToolNames, slot, std::move(first));
            SetUserEntry<StringList>(target->GetSlots(), Slot::SecondToolNames, slot, std::move(second));
        }
    }
};

// Registered as a world-wide state although its record names a user.
class DrawingPointEntry final : public IStateProcessorGlobal
{
public:
    // Because its scope is global, ProcessState with skipGlobal reads and drops this record; the
    // slot is nevertheless checked as in a per-user record, since it indexes the list.
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const uint32_t slot = uint32_t(ReadValue<int32_t>(record));
        const auto node = Decode<DrawingManagerRecords::DrawingNode>(record);
        if (target && slot < uint32_t(k_userSlots) && Finite(node))
            SetUserEntry<DrawingNodeList>(target->GetSlots(), Slot::DrawingPoints, slot, node);
    }
};

template<int S, class Record, size_t Size> class StrokeAppend final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        // Ties the size given in the register's row to the record's encoding. If a field is added
        // to the stroke without changing that number, compiling fails; otherwise the raw copy
        // below would cut every stroke short.
        static_assert(QVSerialisation::EncodedSize<Record>::k_min == Size);
        const size_t start = record.Tell();
        // Decoding serves the check of the values and, if it is needed, the slower way of
        // appending. It also throws for a short record before the table is touched.
        const auto stroke = Decode<Record>(record);
        if (!target || !Finite(stroke))
            return;
        // The stroke's bytes as they came, added without decoding the list.
        char bytes[Size];
        // Goes back over the stroke just decoded. Reading Size bytes again ends where the decoding
        // did, so the record is left just after the payload. The read cannot come up short, as the
        // same bytes have already been read once.
        record.Seek(start);
        record.Read(bytes, Size);
        // Appending the bytes spares decoding and storing a list that grows with every stroke.
        // When the table answers false, the list is taken out, extended and stored whole, with the
        // same result.
        if (!target->GetSlots().AppendListElement(S, bytes, Size))
        {
            auto list = target->GetSlots().Get<S>();
            list.push_back(stroke);
            target->GetSlots().Set<S>(list);
        }
    }
};

class MeshTransformMerge final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        std::string name = Decode<std::string>(record);
        const glm::mat4 transform = ReadValue<glm::mat4>(record);
        if (!target || !Finite(transform))
            return;
        MeshTransformMap transforms = target->GetSlots().Get<Slot::IndependentMeshTransforms>();
        // The identity stands for a mesh that has not been moved, so the map holds an entry for
        // moved meshes alone. The comparison is exact: a transform that differs from the identity
        // by a rounding error is kept as an entry. Removing a name that is not there does nothing.
        if (transform == glm::mat4(1.0f))
            transforms.erase(name);
        else
            transforms[std::move(name)] = transform;
        target->GetSlots().Set<Slot::IndependentMeshTransforms>(transforms);
    }
};

class ProjectMeshMerge final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        std::string name = Decode<std::string>(record);
        if (!target)
            return;
        StringList meshes = target->GetSlots().Get<Slot::ProjectMeshes>();
        // A tab is the signal to clear and so cannot be used as a mesh name. Other names are
        // appended in the order they arrive, and one already listed returns early without storing
        // the list again.
        if (name == "\t")
            meshes.clear();
        else if (std::find(meshes.begin(), meshes.end(), name) == meshes.end())
            meshes.push_back(std::move(name));
        else
            return;
        target->GetSlots().Set<Slot::ProjectMeshes>(meshes);
    }
};

class MeshOpacityMerge final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        std::string name = Decode<std::string>(record);
        // The opacity is part of every record, also of one that clears the map; its value is then
        // not used, but it must be there and be finite, or the clear is not carried out.
        const float opacity = ReadValue<float>(record);
        if (!target || !Finite(opacity))
            return;
        OpacityMap opacities = target->GetSlots().Get<Slot::MeshOpacities>();
        // After opacities of 0.5 for one mesh and 1 for another, a record named with a tab leaves
        // an empty map. Any other name adds an entry or overwrites the one it has.
        if (name == "\t")
            opacities.clear();
        else
            opacities[std::move(name)] = opacity;
        target->GetSlots().Set<Slot::MeshOpacities>(opacities);
    }
};

class SupplementalImageStore final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        std::string name = Decode<std::string>(record);
        // The image is read into a memory file of its own, which can then be handed to the world
        // state independently of the record it came in.
        QV::FileHandle image(new MemoryFileAppenable(), {});
        QVSerialisation::Read(record, image);
        // Puts the image back at its beginning, so that whoever reads it next starts at its first
        // byte.
        image.Seek(0);
        if (target)
            target->SetSupplementalImage(std::move(name), std::move(image));
    }
};

// [SECTION] The register's rows

using G = IStateProcessorGlobal;
using U = IStateProcessorUser;

template<class P> ProcessorEntry Entry(IStateProcessor::Types id, const char* name)
{
    // One instance per processor type, built on the first call and kept until the program ends.
    // The entries hold bare pointers to it, so it must not become a local or a temporary object.
    static const P processor;
    ProcessorEntry entry{id, name, &processor, nullptr, {}};
    // `fixed` stays null for records of variable length, which can be read through UpdateState
    // alone. The conversion is made here because P is still known; from the IStateProcessor
    // pointer it would need a cast at run time.
    if constexpr (std::is_base_of_v<FixedRecordProcessor, P>)
        entry.fixed = &processor;
    // A processor takes part in the plain loop by offering a static Layout. One without it keeps
    // the default layout, and a Layout of size 0, as GlobalStore returns for a bool, has the same
    // effect.
    if constexpr (requires { P::Layout(); })
        entry.plain = P::Layout();
    return entry;
}

std::vector<ProcessorEntry> MakeEntries()
{
    using T = IStateProcessor;
    namespace F = Global;
    // The order of the rows is the registration order and not the order of the ids. It enters the
    // processor hash together with the names, so moving, renaming or adding a row makes this build
    // refuse, and be refused by, servers with the former hash. Each row must pair an id with the
    // processor of the same state: the compiler does not notice a wrong field of equal type.
    return {
        Entry<ProjectTransformStore<F::ProjectTransformation>>(T::ProjectTransformation, "ProjectTransformation"),
        Entry<ProjectTransformStore<F::AttachedProjectTransformation>>(T::AttachedProjectTransformation, "AttachedProjectTransformation"),
        Entry<SlotReplace<Slot::OpenedProject>>(T::OpenedProject, "OpenedProject"),
        Entry<SlotReplace<Slot::AttachedProject>>(T::AttachedProject, "AttachedProject"),
        Entry<CutplanesStore>(T::Cutplanes, "Cutplanes"),
        Entry<UserStore<F::HeadTransform>>(T::HeadTransform, "HeadTransform"),
        Entry<HandsStore>(T::HandleTransforms, "HandleTransforms"),
        Entry<ToolNamesEntry>(T::ToolNames, "ToolNames"),
        Entry<UserStringEntry<Slot::UserGeometry>>(T::UserGeometry, "UserGeometry"),
        Entry<AudioBufferStore>(T::UserAudioBuffer, "UserAudioBuffer"),
        Entry<GlobalStore<G, F::CountingPointUniqueID>>(T::CountingPointUniqueID, "CountingPointUniqueID"),
        Entry<GlobalStore<G, F::ROI>>(T::ROI, "ROI"),
        Entry<GlobalStore<G, F::ShaderVariant>>(T::ShaderVariant, "ShaderVariant"),
        Entry<SlotReplace<Slot::ShaderUniforms>>(T::ShaderUniforms, "ShaderUniforms"),
        Entry<GlobalStore<G, F::ShaderRenderID>>(T::ShaderRenderID, "ShaderRenderID"),
        Entry<GlobalStore<G, F::ColorMatrix>>(T::ColorMatrix, "ColorMatrix"),
        Entry<GlobalStore<G, F::ColorPalette>>(T::ColorPalette, "ColorPalette"),
        Entry<SlotReplace<Slot::PaletteHash>>(T::PaletteHash, "PaletteHash"),
        Entry<GlobalStore<G, F::AttachedShaderVariant>>(T::AttachedShaderVariant, "AttachedShaderVariant"),
        Entry<SlotReplace<Slot::AttachedShaderUniforms>>(T::AttachedShaderUniforms, "AttachedShaderUniforms"),
        Entry<GlobalStore<G, F::AttachedShaderRenderID>>(T::AttachedShaderRenderID, "AttachedShaderRenderID"),
        Entry<GlobalStore<G, F::AttachedColorMatrix>>(T::AttachedColorMatrix, "AttachedColorMatrix"),
        Entry<GlobalStore<G, F::AttachedColorPalette>>(T::AttachedColorPalette, "AttachedColorPalette"),
        Entry<SlotReplace<Slot::AttachedPaletteHash>>(T::AttachedPaletteHash, "AttachedPaletteHash"),
        Entry<SlotReplace<Slot::PaletteRaster>>(T::PaletteRaster, "PaletteRaster"),
        Entry<SlotReplace<Slot::AttachedPaletteRaster>>(T::AttachedPaletteRaster, "AttachedPaletteRaster"),
        Entry<SlotReplace<Slot::CountingPoints>>(T::CountingPoints, "CountingPoints"),
        Entry<SlotReplace<Slot::CountingPointColorMap>>(T::CountingPointColorMap, "CountingPointColorMap"),
        Entry<SlotReplace<Slot::ArrowDecorations>>(T::ArrowDecorations, "ArrowDecorations"),
        Entry<SlotReplace<Slot::BoxDecorations>>(T::BoxDecorations, "BoxDecorations"),
        Entry<UserStringEntry<Slot::UserNames>>(T::UserNames, "UserNames"),
        Entry<UserStringEntry<Slot::UserAffiliations>>(T::UserAffiliations, "UserAffiliations"),
        Entry<UserStore<F::UserColors>>(T::UserColors, "UserColors"),
        Entry<GlobalStore<G, F::MeshTransformation>>(T::MeshTransformation, "MeshTransformation"),
        Entry<GlobalStore<G, F::AttachedMeshTransformation>>(T::AttachedMeshTransformation, "AttachedMeshTransformation"),
        Entry<StrokeAppend<Slot::WhiteboardStrokes, WhiteboardStroke, 36>>(T::WhiteboardStrokes, "WhiteboardStrokes"),
        Entry<GlobalStore<G, F::ShouldClearWhiteboard>>(T::ShouldClearWhiteboard, "ShouldClearWhiteboard"),
        Entry<GlobalStore<U, F::AreMenusOpen>>(T::AreMenusOpen, "AreMenusOpen"),
        Entry<SupplementalImageStore>(T::SupplementalImage, "SupplementalImage"),
        Entry<SlotReplace<Slot::AngleMeasurements>>(T::AngleMeasurements, "AngleMeasurements"),
        Entry<SlotReplace<Slot::LengthMeasurements>>(T::LengthMeasurements, "LengthMeasurements"),
        Entry<SlotReplace<Slot::Labels>>(T::Labels, "Labels"),
        Entry<SlotReplace<Slot::LeaderLabels>>(T::LeaderLabels, "LeaderLabels"),
        Entry<SlotReplace<Slot::SelectedMesh>>(T::SelectedMesh, "SelectedMesh"),
        Entry<SlotReplace<Slot::SurfaceTagOpacities>>(T::SurfaceTagOpacities, "SurfaceTagOpacities"),
        Entry<GlobalStore<G, F::SurfaceGlobalOpacity>>(T::SurfaceGlobalOpacity, "SurfaceGlobalOpacity"),
        Entry<SlotReplace<Slot::TransferFunctionColors>>(T::TransferFunctionColors, "TransferFunctionColors"),
        Entry<SlotReplace<Slot::TransferFunctionOpacity>>(T::TransferFunctionOpacity, "TransferFunctionOpacity"),
        Entry<UserStore<F::UserEmotions>>(T::UserEmotions, "UserEmotions"),
        Entry<ConfettiStore>(T::ConfettiBuffer, "ConfettiBuffer"),
        Entry<GlobalStore<G, F::IsRoomOn>>(T::IsRoomOn, "IsRoomOn"),
        Entry<GlobalStore<G, F::FurnitureSettingID>>(T::FurnitureSettingID, "FurnitureSettingID"),
        Entry<GlobalStore<G, F::ChairCount>>(T::ChairCount, "ChairCount"),
        Entry<GlobalStore<G, F::SkyboxID>>(T::SkyboxID, "SkyboxID"),
        Entry<GlobalStore<G, F::NarrationState>>(T::NarrationState, "NarrationState"),
        Entry<GlobalStore<G, F::NarrationMenuState>>(T::NarrationMenuState, "NarrationMenuState"),
        Entry<GlobalStore<G, F::NarrationMenuTransform>>(T::NarrationMenuTransform, "NarrationMenuTransform"),
        Entry<UserStore<F::InactiveUsers>>(T::InactiveUsers, "InactiveUsers"),
        Entry<UserMaskStore<F::MutedUsers>>(T::MutedUsers, "MutedUsers"),
        Entry<GlobalStore<U, F::PartyMode>>(T::PartyMode, "PartyMode"),
        Entry<GlobalStore<G, F::RoiLocked>>(T::RoiLocked, "RoiLocked"),
        Entry<GlobalStore<G, F::RoomBrightness>>(T::RoomBrightness, "RoomBrightness"),
        Entry<GlobalStore<G, F::UseAutoBrightness>>(T::UseAutoBrightness, "UseAutoBrightness"),
        Entry<StrokeAppend<Slot::MaskStrokes, MaskStroke, 84>>(T::MaskStrokes, "MaskStrokes"),
        Entry<MeshTransformMerge>(T::IndependentMeshTransforms, "IndependentMeshTransforms"),
        Entry<GlobalStore<G, F::NarrationViewerPosition>>(T::NarrationViewerPosition, "NarrationViewerPosition"),
        Entry<GlobalStore<G, F::NarrationViewerLookDirection>>(T::NarrationViewerLookDirection, "NarrationViewerLookDirection"),
        Entry<GlobalStore<G, F::MVDTransformation>>(T::MVDTransformation, "MVDTransformation"),
        Entry<GlobalStore<G, F::MVDAxisIndex>>(T::MVDAxisIndex, "MVDAxisIndex"),
        Entry<GlobalStore<G, F::MVDSource>>(T::MVDSource, "MVDSource"),
        Entry<UserMaskStore<F::AreLeftRadialMenusOpen>>(T::AreLeftRadialMenusOpen, "AreLeftRadialMenusOpen"),
        Entry<UserMaskStore<F::AreRightRadialMenusOpen>>(T::AreRightRadialMenusOpen, "AreRightRadialMenusOpen"),
        Entry<UserStore<F::RightRadialMenuSelection>>(T::RightRadialMenuSelection, "RightRadialMenuSelection"),
        Entry<UserStore<F::LeftRadialMenuSelection>>(T::LeftRadialMenuSelection, "LeftRadialMenuSelection"),
        Entry<GlobalStore<G, F::OverlapMasks>>(T::OverlapMasks, "OverlapMasks"),
        Entry<GlobalStore<G, F::CutMeshes>>(T::CutMeshes, "CutMeshes"),
        Entry<GlobalStore<G, F::MeshCutDistance>>(T::MeshCutDistance, "MeshCutDistance"),
        Entry<GlobalStore<G, F::TimepointID>>(T::TimepointID, "TimepointID"),
        Entry<GlobalStore<G, F::AttachedTimepointID>>(T::AttachedTimepointID, "AttachedTimepointID"),
        Entry<GlobalStore<G, F::IsMoviePlaying>>(T::IsMoviePlaying, "IsMoviePlaying"),
        Entry<GlobalStore<G, F::IsAttachedMoviePlaying>>(T::IsAttachedMoviePlaying, "IsAttachedMoviePlaying"),
        Entry<GlobalStore<G, F::FrameHz>>(T::FrameHz, "FrameHz"),
        Entry<GlobalStore<G, F::AttachedFrameHz>>(T::AttachedFrameHz, "AttachedFrameHz"),
        Entry<SlotReplace<Slot::MultiTrackingSeries>>(T::MultiTrackingSeries, "MultiTrackingSeries"),
        Entry<GlobalStore<G, F::MultiTrackingHash>>(T::MultiTrackingHash, "MultiTrackingHash"),
        Entry<SlotReplace<Slot::LineageTrackingGraph>>(T::LineageTrackingGraph, "LineageTrackingGraph"),
        Entry<UserStore<F::UserAvatarVersions>>(T::UserAvatarVersions, "UserAvatarVersions"),
        Entry<UserStringEntry<Slot::UserAvatarURLs>>(T::UserAvatarURLs, "UserAvatarURLs"),
        Entry<DrawingPointEntry>(T::DrawingPoints, "DrawingPoints"),
        Entry<GlobalStore<G, F::IsMirrorModeEnabled>>(T::IsMirrorModeEnabled, "IsMirrorModeEnabled"),
        Entry<UserStore<F::UserAudioBufferMeans>>(T::UserAudioBufferMeans, "UserAudioBufferMeans"),
        Entry<GlobalStore<G, F::RayCasterTransform>>(T::RayCasterTransform, "RayCasterTransform"),
        Entry<GlobalStore<G, F::IsRayCasterSaved>>(T::IsRayCasterSaved, "IsRayCasterSaved"),
        Entry<GlobalStore<G, F::DroneCameraTransform>>(T::DroneCameraTransform, "DroneCameraTransform"),
        Entry<GlobalStore<G, F::IsShowingMasks>>(T::IsShowingMasks, "IsShowingMasks"),
        Entry<SlotReplace<Slot::MaskIdTexelPairs>>(T::MaskIdTexelPairs, "MaskIdTexelPairs"),
        Entry<ProjectMeshMerge>(T::ProjectMeshes, "ProjectMeshes"),
        Entry<MeshOpacityMerge>(T::MeshOpacities, "MeshOpacities"),
        Entry<GlobalStore<G, F::SpinData>>(T::SpinData, "SpinData"),
        Entry<UserStore<F::CutplaneAngleOffset>>(T::CutplaneAngleOffset, "CutplaneAngleOffset"),
        Entry<UserStore<F::HardwareType>>(T::HardwareType, "HardwareType"),
        Entry<GlobalStore<G, F::UseHighestTagOpacity>>(T::UseHighestTagOpacity, "UseHighestTagOpacity"),
        Entry<GlobalStore<G, F::MenuPanelVisibility>>(T::MenuPanelVisibility, "MenuPanelVisibility"),
        Entry<GlobalStore<G, F::IsPassthroughModeEnabled>>(T::IsPassthroughModeEnabled, "IsPassthroughModeEnabled"),
    };
}

} // namespace

// The list is built on the first call, which C++ makes safe against several threads calling at
// once. The reference and the pointers inside the entries stay valid until the program ends.
const std::vector<ProcessorEntry>& RegisteredProcessors()
{
    static const std::vector<ProcessorEntry> entries = MakeEntries();
    return entries;
}

} // namespace StateSync

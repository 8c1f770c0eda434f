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

#include "StateSync/StateProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "QV/QVRecordsSerialisation.h"
#include "StateSync/WorldState.h"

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
// The primary template has no definition, so a field type without a row here stops the build
// instead of being reported under a wrong primitive.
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
// A vector is reported as its component: a vec4 payload that ends after 10 of its 16 bytes fails
// as ReadFloat.
template<glm::length_t L, class T, glm::qualifier Q> struct Primitive<glm::vec<L, T, Q>> : Primitive<T>
{
};
template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q>
struct Primitive<glm::mat<C, R, T, Q>> : Primitive<T>
{
};
// Resolves step by step: std::array<glm::mat4, 2> takes the row of glm::mat4, and that one the row
// of float.
template<class T, size_t N> struct Primitive<std::array<T, N>> : Primitive<T>
{
};

// Callers count on this not returning: ReadValue and ReadUserValue would otherwise go on to
// convert a buffer the record did not fill.
template<class T> [[noreturn]] void Fail()
{
    QVSerialisation::ThrowIOError(Primitive<T>::k_name, Primitive<T>::k_line);
}

// A value from its bytes; a bool is any byte other than 0.
template<class T> T FromBytes(const char* bytes)
{
    // Copying a byte such as 2 into a bool would be undefined behaviour, so the byte is compared
    // with 0 instead.
    if constexpr (std::is_same_v<T, bool>)
        return *bytes != 0;
    else
    {
        T value;
        // A copy and not a pointer cast, because the source may be unaligned: ReadUserValue passes
        // bytes + 4. The bytes are taken in the machine's own order.
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
}

// T must have the same size in memory as in the record, without padding: sizeof(T) bytes are read
// and converted as they are.
template<class T> T ReadValue(const QV::FileHandle& record)
{
    char bytes[sizeof(T)];
    if (!record.Read(bytes, sizeof(T)))
        Fail<T>();
    return FromBytes<T>(bytes);
}

// The user slot and the value that follows it, read in one piece.
template<class T> std::pair<uint32_t, T> ReadUserValue(const QV::FileHandle& record)
{
    // Plain bytes rather than a struct of slot and value: with a double the record holds 4 + 8 =
    // 12 bytes, while such a struct is usually padded to 16.
    char bytes[4 + sizeof(T)];
    size_t delivered = 0;
    if (!record.Read(bytes, sizeof(bytes), &delivered))
    {
        // The delivered count decides which value the error names. With a mat4 the buffer is 68
        // bytes: 3 delivered means the slot itself is cut off (ReadInt), 40 delivered means the
        // matrix is (ReadFloat).
        if (delivered < 4)
            Fail<int32_t>();
        Fail<T>();
    }
    // The slot is returned unsigned, so that one comparison with k_userSlots covers both ends: -1
    // arrives as 4294967295 and is out of range.
    return {FromBytes<uint32_t>(bytes), FromBytes<T>(bytes + 4)};
}

// [SECTION] Finite values

bool Finite(float value)
{
    // False for NaN and for both infinities. The overloads for compound types come down to this
    // test, so one bad component rejects the whole value.
    return std::isfinite(value);
}
bool Finite(double value)
{
    return std::isfinite(value);
}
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
bool Finite(const Raster&)
{
    return true;
}
template<glm::length_t L, class T, glm::qualifier Q> bool Finite(const glm::vec<L, T, Q>& value)
{
    for (glm::length_t i = 0; i < L; ++i)
        if (!Finite(value[i]))
            return false;
    return true;
}
template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q> bool Finite(const glm::mat<C, R, T, Q>& value)
{
    for (glm::length_t i = 0; i < C; ++i)
        if (!Finite(value[i]))
            return false;
    return true;
}
// Declared ahead of the bodies because these types can nest in one another. For a standard
// container, the lookup made at instantiation searches namespace std and not this one, so an
// overload declared after the calling body would not be found.
template<class A, class B> bool Finite(const std::pair<A, B>& value);
template<class T, size_t N> bool Finite(const std::array<T, N>& value);
template<class T> bool Finite(const std::vector<T>& value);
template<class T> bool Finite(const std::set<T>& value);
template<class K, class V> bool Finite(const std::map<K, V>& value);
template<class R>
    requires QVSerialisation::StoredRecord<R>
bool Finite(const R& record)
{
    // Stops at the first field that is not finite. The type of a field added to a record needs a
    // Finite overload too.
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
// An empty list counts as finite, so SlotReplace can store one and thereby empty a slot.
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
    for (const auto& [key, mapped] : value)
        if (!Finite(key) || !Finite(mapped))
            return false;
    return true;
}

// A negative count (the serialisation's length error) fails as any damaged record does.
template<class T> T Decode(const QV::FileHandle& record)
{
    T value{};
    try
    {
        // Through a stream, so that a string's bytes are read in one piece.
        QVSerialisation::Stream stream(record, QVSerialisation::Stream::Direction::Reading);
        QVSerialisation::Read(stream, value);
    }
    catch (const std::length_error&)
    {
        // Reported under ReadInt, as if the count itself could not be read; exceptions of other
        // types pass through unchanged.
        QVSerialisation::ThrowIOError("ReadInt", k_readInt);
    }
    return value;
}

// [SECTION] Fixed-size states

template<class Scope, auto Field> class GlobalStore final : public Scope
{
public:
    // Field is a compile-time constant that supplies both the value's type and its place in the
    // world state; Scope only selects the base class.
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        using T = typename decltype(Field)::Type;
        // Read before the target is looked at: ProcessState passes a null target for a skipped
        // global state, and the record's bytes have to be consumed all the same.
        T value = ReadValue<T>(record);
        // A value with NaN or infinity is dropped without an error and the field keeps its last
        // value. ProcessState still marks the target as changed, since it is not told of the drop.
        if (!target || !Finite(value))
            return;
        // The last byte is forced to 0, so the text ends inside its array whatever the sender
        // wrote: with 65 bytes that is index 64.
        if constexpr (std::is_same_v<T, MultiTrackingHashText>)
            value.back() = 0;
        target->Set(Field, value);
    }
};

// An all-zero matrix is ignored: it is never a placement.
template<auto Field> class ProjectTransformStore final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const glm::mat4 value = ReadValue<glm::mat4>(record);
        // The comparison is exact: one element of 0.001 is enough for the matrix to be stored,
        // while negative zeros count as zero.
        if (target && Finite(value) && value != glm::mat4(0.0f))
            target->Set(Field, value);
    }
};

class CutplanesStore final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const int32_t count = ReadValue<int32_t>(record);
        // The announced size is checked before the loop, so a damaged count fails at once instead
        // of after many reads. The product is formed in 64 bits: a count of 2147483647 asks for
        // 34359738352 bytes, more than 32 bits hold.
        if (count < 0 || uint64_t(count) * sizeof(glm::vec4) > record.GetBytesLeft())
            Fail<float>();
        // Zeroed first, which a short record relies on: a count of 3 fills planes 0 to 2, and a
        // count of 0 stores nothing but zero planes.
        CutplaneArray planes{};
        for (int32_t i = 0; i < count; ++i)
        {
            // Planes beyond the array are still read, so that the position ends behind the record:
            // a count of 12 consumes 192 bytes and keeps the first 160.
            const glm::vec4 plane = ReadValue<glm::vec4>(record);
            if (size_t(i) < planes.size())
                planes[size_t(i)] = plane;
        }
        // The test covers the kept planes, which are stored together or not at all.
        if (target && Finite(planes))
            target->Set(Global::Cutplanes, planes);
    }
};

// A record with a slot of 32 or more, a negative slot or a value that is not finite is consumed
// and changes nothing, without an error.
template<auto Field> class UserStore final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        using T = typename decltype(Field)::Type;
        const auto [slot, value] = ReadUserValue<T>(record);
        if (target && slot < uint32_t(k_userSlots) && Finite(value))
            target->Set(Field, slot, value);
    }
};

class HandsStore final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        // Both matrices come in one read of 4 + 2 * 64 = 132 bytes and are tested as one value, so
        // a second hand that is cut off or holds NaN leaves the first unchanged as well.
        const auto [slot, hands] = ReadUserValue<std::array<glm::mat4, 2>>(record);
        if (target && slot < uint32_t(k_userSlots) && Finite(hands))
        {
            target->Set(Global::FirstHandTransform, slot, hands[0]);
            target->Set(Global::SecondHandTransform, slot, hands[1]);
        }
    }
};

class ConfettiStore final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const auto [slot, time] = ReadUserValue<double>(record);
        // Read on its own behind the 12 bytes of slot and time, and before either field is set, so
        // a record without the flag leaves both as they were.
        const bool active = ReadValue<bool>(record);
        if (target && slot < uint32_t(k_userSlots) && Finite(time))
        {
            target->Set(Global::ConfettiTime, slot, time);
            target->Set(Global::ConfettiActive, slot, active);
        }
    }
};

template<auto Field> class UserMaskStore final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const auto [slot, set] = ReadUserValue<bool>(record);
        if (!target)
            return;
        // The remainder keeps the shift below 32, beyond which it would be undefined. Slot 3 gives
        // 8, and slot 35 gives the same bit.
        const uint32_t bit = 1u << (slot % 32u);
        const uint32_t mask = target->Get(Field);
        // The other users' bits are kept: with a mask of 5 (binary 101), setting slot 1 gives 7
        // and clearing slot 2 gives 1.
        target->Set(Field, set ? mask | bit : mask & ~bit);
    }
};

// Writes straight into the audio bytes of the world state and not through Set, so the limits on
// slot and count tested here are what keeps a record inside its own entry.
class AudioBufferStore final : public IStateProcessorUser
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const auto [slot, time] = ReadUserValue<double>(record);
        const uint32_t count = ReadValue<uint32_t>(record);
        if (count > record.GetBytesLeft())
            QVSerialisation::ThrowIOError("Read", QVSerialisation::ErrorLine::k_readStringBytes);
        const size_t start = record.Tell();
        if (!target || slot >= uint32_t(k_userSlots) || count > k_audioEntryMaxBytes || !Finite(time))
        {
            // A record that is not stored still has to be stepped over, or the next record would
            // be read from the middle of this one's audio.
            record.Seek(start + count);
            return;
        }
        char* entry = target->GetUserAudioBytes() + k_audioEntrySize * slot;
        if (count != 0 && !record.Read(entry, count))
            QVSerialisation::ThrowIOError("Read", QVSerialisation::ErrorLine::k_readStringBytes);
        // Written after the audio, so a failed read throws with the old time still in place.
        // Copied as bytes, which needs no alignment of the entry.
        std::memcpy(entry + k_audioTimeOffset, &time, sizeof(time));
    }
};

// [SECTION] Collections

template<int S, class Scope = IStateProcessorGlobal> class SlotReplace final : public Scope
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        // The slot number alone fixes the type to decode, through SlotValue<S>, so a row of the
        // register cannot pair a slot with another slot's type.
        const auto value = Decode<typename SlotValue<S>::Type>(record);
        if (target && Finite(value))
            target->GetSlots().Set<S>(value);
    }
};

// Entry `user` of a per-user list; shorter lists are filled up to 32 entries first.
template<class List, class Entry> void SetUserEntry(StateSlotTable& slots, int slot, uint32_t user, Entry entry)
{
    // The list is changed in a copy and put back complete. The caller must have checked that user
    // is below k_userSlots: the index below is not checked again.
    List list;
    slots.GetSlot(slot, list);
    // Grows but never shrinks the list. With 3 entries and user 5 it becomes 32 long, entry 5 is
    // set and the other new ones stay default-constructed, so readers can meet empty entries.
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
        // Two statements, because the record holds the first name before the second and the reads
        // must happen in that order. Both are done before either list is touched.
        std::string first = Decode<std::string>(record);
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
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        const uint32_t slot = uint32_t(ReadValue<int32_t>(record));
        const auto node = Decode<DrawingManagerRecords::DrawingNode>(record);
        if (target && slot < uint32_t(k_userSlots) && Finite(node))
            SetUserEntry<DrawingNodeList>(target->GetSlots(), Slot::DrawingPoints, slot, node);
    }
};

// Adds one stroke to a list slot, by its raw bytes if the table takes them and otherwise by
// storing the whole list again.
template<int S, class Record, size_t Size> class StrokeAppend final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        // Stops the build when a change to Record alters its encoded size, since the buffer below
        // and the raw append depend on Size.
        static_assert(QVSerialisation::EncodedSize<Record>::k_min == Size);
        const size_t start = record.Tell();
        // Decoded although the raw bytes are what is appended: the floats must be tested, and the
        // fallback needs the value.
        const auto stroke = Decode<Record>(record);
        if (!target || !Finite(stroke))
            return;
        // The stroke's bytes as they came, added without decoding the list.
        char bytes[Size];
        // Back to the first byte of the stroke. Reading Size bytes from there returns the position
        // to where Decode left it, behind the record.
        record.Seek(start);
        record.Read(bytes, Size);
        // On false the list is fetched, extended and stored as a whole, which costs more the
        // longer it is. This relies on a refused append having left the list as it was.
        if (!target->GetSlots().AppendListElement(S, bytes, Size))
        {
            auto list = target->GetSlots().Get<S>();
            list.push_back(stroke);
            target->GetSlots().Set<S>(list);
        }
    }
};

// Keeps a map from mesh name to placement in which a missing name stands for the identity, so
// meshes put back in place take no room.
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
        // Compared exactly, so a matrix that is off by rounding is kept as an entry. Erasing a
        // name that is not there does nothing.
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
        // The tab is a command and not a name, so it is tested before the search and is not added
        // to the list.
        if (name == "\t")
            meshes.clear();
        else if (std::find(meshes.begin(), meshes.end(), name) == meshes.end())
            meshes.push_back(std::move(name));
        else
            return;
        // Reached when the list was cleared or extended. With a and b stored, c gives a, b, c in
        // order of arrival, while a second a has returned above.
        target->GetSlots().Set<Slot::ProjectMeshes>(meshes);
    }
};

class MeshOpacityMerge final : public IStateProcessorGlobal
{
public:
    void UpdateState(WorldState* target, const QV::FileHandle& record) const override
    {
        std::string name = Decode<std::string>(record);
        // Present behind the name even for "\t", so it is read before the name is looked at. It
        // has to be finite there too, though its value goes unused.
        const float opacity = ReadValue<float>(record);
        if (!target || !Finite(opacity))
            return;
        OpacityMap opacities = target->GetSlots().Get<Slot::MeshOpacities>();
        // The assignment adds the name or replaces its opacity, so a repeated name is a change
        // here, unlike in ProjectMeshMerge.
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
        QV::FileHandle image(new MemoryFileAppenable(), {});
        // Read even without a target, because this is what moves the record past the embedded
        // file.
        QVSerialisation::Read(record, image);
        // Rewound so that a later reader of the image starts at its first byte and not where the
        // reading above left the position.
        image.Seek(0);
        if (target)
            target->SetSupplementalImage(std::move(name), std::move(image));
    }
};

// [SECTION] The register's rows

using G = IStateProcessorGlobal;
using U = IStateProcessorUser;

// One object per processor type, made at the first call and kept until the process ends, so the
// raw pointers in the entries and in the registry need no owner.
template<class P> const IStateProcessor* Instance()
{
    static const P processor;
    return &processor;
}

// The order and spelling of the names matter: Build in IStateProcessor.cpp joins them in this
// order, adds "12" and hashes the result, so a row added, moved or renamed gives another processor
// hash.
std::vector<ProcessorEntry> MakeEntries()
{
    using T = IStateProcessor;
    namespace F = Global;
    // An id must be unique and below 701: Build uses it as an unchecked index into an array of 701
    // pointers, and a second row with the same id would replace the first while both names stay in
    // the text.
    return {
        {T::ProjectTransformation, "ProjectTransformation", Instance<ProjectTransformStore<F::ProjectTransformation>>()},
        {T::AttachedProjectTransformation, "AttachedProjectTransformation",
         Instance<ProjectTransformStore<F::AttachedProjectTransformation>>()},
        {T::OpenedProject, "OpenedProject", Instance<SlotReplace<Slot::OpenedProject>>()},
        {T::AttachedProject, "AttachedProject", Instance<SlotReplace<Slot::AttachedProject>>()},
        {T::Cutplanes, "Cutplanes", Instance<CutplanesStore>()},
        {T::HeadTransform, "HeadTransform", Instance<UserStore<F::HeadTransform>>()},
        {T::HandleTransforms, "HandleTransforms", Instance<HandsStore>()},
        {T::ToolNames, "ToolNames", Instance<ToolNamesEntry>()},
        {T::UserGeometry, "UserGeometry", Instance<UserStringEntry<Slot::UserGeometry>>()},
        {T::UserAudioBuffer, "UserAudioBuffer", Instance<AudioBufferStore>()},
        {T::CountingPointUniqueID, "CountingPointUniqueID", Instance<GlobalStore<G, F::CountingPointUniqueID>>()},
        {T::ROI, "ROI", Instance<GlobalStore<G, F::ROI>>()},
        {T::ShaderVariant, "ShaderVariant", Instance<GlobalStore<G, F::ShaderVariant>>()},
        {T::ShaderUniforms, "ShaderUniforms", Instance<SlotReplace<Slot::ShaderUniforms>>()},
        {T::ShaderRenderID, "ShaderRenderID", Instance<GlobalStore<G, F::ShaderRenderID>>()},
        {T::ColorMatrix, "ColorMatrix", Instance<GlobalStore<G, F::ColorMatrix>>()},
        {T::ColorPalette, "ColorPalette", Instance<GlobalStore<G, F::ColorPalette>>()},
        {T::PaletteHash, "PaletteHash", Instance<SlotReplace<Slot::PaletteHash>>()},
        {T::AttachedShaderVariant, "AttachedShaderVariant", Instance<GlobalStore<G, F::AttachedShaderVariant>>()},
        {T::AttachedShaderUniforms, "AttachedShaderUniforms", Instance<SlotReplace<Slot::AttachedShaderUniforms>>()},
        {T::AttachedShaderRenderID, "AttachedShaderRenderID", Instance<GlobalStore<G, F::AttachedShaderRenderID>>()},
        {T::AttachedColorMatrix, "AttachedColorMatrix", Instance<GlobalStore<G, F::AttachedColorMatrix>>()},
        {T::AttachedColorPalette, "AttachedColorPalette", Instance<GlobalStore<G, F::AttachedColorPalette>>()},
        {T::AttachedPaletteHash, "AttachedPaletteHash", Instance<SlotReplace<Slot::AttachedPaletteHash>>()},
        {T::PaletteRaster, "PaletteRaster", Instance<SlotReplace<Slot::PaletteRaster>>()},
        {T::AttachedPaletteRaster, "AttachedPaletteRaster", Instance<SlotReplace<Slot::AttachedPaletteRaster>>()},
        {T::CountingPoints, "CountingPoints", Instance<SlotReplace<Slot::CountingPoints>>()},
        {T::CountingPointColorMap, "CountingPointColorMap", Instance<SlotReplace<Slot::CountingPointColorMap>>()},
        {T::ArrowDecorations, "ArrowDecorations", Instance<SlotReplace<Slot::ArrowDecorations>>()},
        {T::BoxDecorations, "BoxDecorations", Instance<SlotReplace<Slot::BoxDecorations>>()},
        {T::UserNames, "UserNames", Instance<UserStringEntry<Slot::UserNames>>()},
        {T::UserAffiliations, "UserAffiliations", Instance<UserStringEntry<Slot::UserAffiliations>>()},
        {T::UserColors, "UserColors", Instance<UserStore<F::UserColors>>()},
        {T::MeshTransformation, "MeshTransformation", Instance<GlobalStore<G, F::MeshTransformation>>()},
        {T::AttachedMeshTransformation, "AttachedMeshTransformation",
         Instance<GlobalStore<G, F::AttachedMeshTransformation>>()},
        {T::WhiteboardStrokes, "WhiteboardStrokes",
         Instance<StrokeAppend<Slot::WhiteboardStrokes, WhiteboardStroke, 36>>()},
        {T::ShouldClearWhiteboard, "ShouldClearWhiteboard", Instance<GlobalStore<G, F::ShouldClearWhiteboard>>()},
        {T::AreMenusOpen, "AreMenusOpen", Instance<GlobalStore<U, F::AreMenusOpen>>()},
        {T::SupplementalImage, "SupplementalImage", Instance<SupplementalImageStore>()},
        {T::AngleMeasurements, "AngleMeasurements", Instance<SlotReplace<Slot::AngleMeasurements>>()},
        {T::LengthMeasurements, "LengthMeasurements", Instance<SlotReplace<Slot::LengthMeasurements>>()},
        {T::Labels, "Labels", Instance<SlotReplace<Slot::Labels>>()},
        {T::LeaderLabels, "LeaderLabels", Instance<SlotReplace<Slot::LeaderLabels>>()},
        {T::SelectedMesh, "SelectedMesh", Instance<SlotReplace<Slot::SelectedMesh>>()},
        {T::SurfaceTagOpacities, "SurfaceTagOpacities", Instance<SlotReplace<Slot::SurfaceTagOpacities>>()},
        {T::SurfaceGlobalOpacity, "SurfaceGlobalOpacity", Instance<GlobalStore<G, F::SurfaceGlobalOpacity>>()},
        {T::TransferFunctionColors, "TransferFunctionColors", Instance<SlotReplace<Slot::TransferFunctionColors>>()},
        {T::TransferFunctionOpacity, "TransferFunctionOpacity",
         Instance<SlotReplace<Slot::TransferFunctionOpacity>>()},
        {T::UserEmotions, "UserEmotions", Instance<UserStore<F::UserEmotions>>()},
        {T::ConfettiBuffer, "ConfettiBuffer", Instance<ConfettiStore>()},
        {T::IsRoomOn, "IsRoomOn", Instance<GlobalStore<G, F::IsRoomOn>>()},
        {T::FurnitureSettingID, "FurnitureSettingID", Instance<GlobalStore<G, F::FurnitureSettingID>>()},
        {T::ChairCount, "ChairCount", Instance<GlobalStore<G, F::ChairCount>>()},
        {T::SkyboxID, "SkyboxID", Instance<GlobalStore<G, F::SkyboxID>>()},
        {T::NarrationState, "NarrationState", Instance<GlobalStore<G, F::NarrationState>>()},
        {T::NarrationMenuState, "NarrationMenuState", Instance<GlobalStore<G, F::NarrationMenuState>>()},
        {T::NarrationMenuTransform, "NarrationMenuTransform", Instance<GlobalStore<G, F::NarrationMenuTransform>>()},
        {T::InactiveUsers, "InactiveUsers", Instance<UserStore<F::InactiveUsers>>()},
        {T::MutedUsers, "MutedUsers", Instance<UserMaskStore<F::MutedUsers>>()},
        {T::PartyMode, "PartyMode", Instance<GlobalStore<U, F::PartyMode>>()},
        {T::RoiLocked, "RoiLocked", Instance<GlobalStore<G, F::RoiLocked>>()},
        {T::RoomBrightness, "RoomBrightness", Instance<GlobalStore<G, F::RoomBrightness>>()},
        {T::UseAutoBrightness, "UseAutoBrightness", Instance<GlobalStore<G, F::UseAutoBrightness>>()},
        {T::MaskStrokes, "MaskStrokes", Instance<StrokeAppend<Slot::MaskStrokes, MaskStroke, 84>>()},
        {T::IndependentMeshTransforms, "IndependentMeshTransforms", Instance<MeshTransformMerge>()},
        {T::NarrationViewerPosition, "NarrationViewerPosition",
         Instance<GlobalStore<G, F::NarrationViewerPosition>>()},
        {T::NarrationViewerLookDirection, "NarrationViewerLookDirection",
         Instance<GlobalStore<G, F::NarrationViewerLookDirection>>()},
        {T::MVDTransformation, "MVDTransformation", Instance<GlobalStore<G, F::MVDTransformation>>()},
        {T::MVDAxisIndex, "MVDAxisIndex", Instance<GlobalStore<G, F::MVDAxisIndex>>()},
        {T::MVDSource, "MVDSource", Instance<GlobalStore<G, F::MVDSource>>()},
        {T::AreLeftRadialMenusOpen, "AreLeftRadialMenusOpen", Instance<UserMaskStore<F::AreLeftRadialMenusOpen>>()},
        {T::AreRightRadialMenusOpen, "AreRightRadialMenusOpen",
         Instance<UserMaskStore<F::AreRightRadialMenusOpen>>()},
        {T::RightRadialMenuSelection, "RightRadialMenuSelection", Instance<UserStore<F::RightRadialMenuSelection>>()},
        {T::LeftRadialMenuSelection, "LeftRadialMenuSelection", Instance<UserStore<F::LeftRadialMenuSelection>>()},
        {T::OverlapMasks, "OverlapMasks", Instance<GlobalStore<G, F::OverlapMasks>>()},
        {T::CutMeshes, "CutMeshes", Instance<GlobalStore<G, F::CutMeshes>>()},
        {T::MeshCutDistance, "MeshCutDistance", Instance<GlobalStore<G, F::MeshCutDistance>>()},
        {T::TimepointID, "TimepointID", Instance<GlobalStore<G, F::TimepointID>>()},
        {T::AttachedTimepointID, "AttachedTimepointID", Instance<GlobalStore<G, F::AttachedTimepointID>>()},
        {T::IsMoviePlaying, "IsMoviePlaying", Instance<GlobalStore<G, F::IsMoviePlaying>>()},
        {T::IsAttachedMoviePlaying, "IsAttachedMoviePlaying", Instance<GlobalStore<G, F::IsAttachedMoviePlaying>>()},
        {T::FrameHz, "FrameHz", Instance<GlobalStore<G, F::FrameHz>>()},
        {T::AttachedFrameHz, "AttachedFrameHz", Instance<GlobalStore<G, F::AttachedFrameHz>>()},
        {T::MultiTrackingSeries, "MultiTrackingSeries", Instance<SlotReplace<Slot::MultiTrackingSeries>>()},
        {T::MultiTrackingHash, "MultiTrackingHash", Instance<GlobalStore<G, F::MultiTrackingHash>>()},
        {T::LineageTrackingGraph, "LineageTrackingGraph", Instance<SlotReplace<Slot::LineageTrackingGraph>>()},
        {T::UserAvatarVersions, "UserAvatarVersions", Instance<UserStore<F::UserAvatarVersions>>()},
        {T::UserAvatarURLs, "UserAvatarURLs", Instance<UserStringEntry<Slot::UserAvatarURLs>>()},
        {T::DrawingPoints, "DrawingPoints", Instance<DrawingPointEntry>()},
        {T::IsMirrorModeEnabled, "IsMirrorModeEnabled", Instance<GlobalStore<G, F::IsMirrorModeEnabled>>()},
        {T::UserAudioBufferMeans, "UserAudioBufferMeans", Instance<UserStore<F::UserAudioBufferMeans>>()},
        {T::RayCasterTransform, "RayCasterTransform", Instance<GlobalStore<G, F::RayCasterTransform>>()},
        {T::IsRayCasterSaved, "IsRayCasterSaved", Instance<GlobalStore<G, F::IsRayCasterSaved>>()},
        {T::DroneCameraTransform, "DroneCameraTransform", Instance<GlobalStore<G, F::DroneCameraTransform>>()},
        {T::IsShowingMasks, "IsShowingMasks", Instance<GlobalStore<G, F::IsShowingMasks>>()},
        {T::MaskIdTexelPairs, "MaskIdTexelPairs", Instance<SlotReplace<Slot::MaskIdTexelPairs>>()},
        {T::ProjectMeshes, "ProjectMeshes", Instance<ProjectMeshMerge>()},
        {T::MeshOpacities, "MeshOpacities", Instance<MeshOpacityMerge>()},
        {T::SpinData, "SpinData", Instance<GlobalStore<G, F::SpinData>>()},
        {T::CutplaneAngleOffset, "CutplaneAngleOffset", Instance<UserStore<F::CutplaneAngleOffset>>()},
        {T::HardwareType, "HardwareType", Instance<UserStore<F::HardwareType>>()},
        {T::UseHighestTagOpacity, "UseHighestTagOpacity", Instance<GlobalStore<G, F::UseHighestTagOpacity>>()},
        {T::MenuPanelVisibility, "MenuPanelVisibility", Instance<GlobalStore<G, F::MenuPanelVisibility>>()},
        {T::IsPassthroughModeEnabled, "IsPassthroughModeEnabled",
         Instance<GlobalStore<G, F::IsPassthroughModeEnabled>>()},
    };
}

} // namespace

const std::vector<ProcessorEntry>& RegisteredProcessors()
{
    // A local static and not one at file level: IStateProcessor.cpp asks for the list while the
    // library is being loaded, when the statics of this file may not have been constructed yet.
    // The language guarantees that it is built once even with several threads.
    static const std::vector<ProcessorEntry> entries = MakeEntries();
    return entries;
}

} // namespace StateSync

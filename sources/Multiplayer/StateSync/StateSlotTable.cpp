/*
 * Keeps one encoded value per slot, back to back in a single memory file, with m_offsets holding
 * where each value starts. SetSlot encodes a value and Replace splices it in, shifting the later
 * bytes and their offsets together; GetSlot finds the range again and decodes it.
 * AppendListElement and ListElementInPlace skip that round trip and work on the encoded list bytes
 * directly. New tables are copies of one prebuilt default table, and Read checks a stored table
 * value by value before adopting it, adding defaults for slots it lacks.
 */
#include "Multiplayer/StateSync/StateSlotTable.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace StateSync
{
namespace
{

constexpr const char* k_newerVersion = "Cannot read this WorldState, which is from a newer version of Tessaly";
constexpr const char* k_damagedTable = "Cannot read this WorldState: its slot table is damaged";

// Carries a type as an empty value, so that a generic lambda can recover it with decltype and no
// slot value has to be constructed.
template<class T> struct TypeTag
{
    using Type = T;
};

// Calls f(TypeTag<value type of slot>) for a slot of the table.
template<class F, size_t... S> void VisitSlotTypeOf(int slot, F&& f, std::index_sequence<S...>)
{
    ((slot == int(S) ? (f(TypeTag<typename SlotValue<int(S)>::Type>()), true) : false) || ...);
}

// Turns a run-time slot number into a compile-time type. The fold stops at the first match, so f
// runs once, or not at all for a number outside the table; f must still compile for every slot
// type.
template<class F> void VisitSlotType(int slot, F&& f)
{
    VisitSlotTypeOf(slot, f, std::make_index_sequence<k_slotCount>());
}

template<class T> QV::FileHandle Encode(const T& value)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, value);
    return file;
}

// A read-only view of `size` bytes that the serialisation reads through.
QV::FileHandle View(const char* bytes, size_t size)
{
    return QV::FileHandle(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
}

// Through a stream, so that a string's bytes are read in one piece.
template<class T> void Decode(const QV::FileHandle& file, T& value)
{
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, value);
}

// Per-user lists start with one entry for each user slot, so they can be indexed by user straight
// away. ProjectMeshes is the string list that starts empty; other types are just
// value-initialised.
template<class T> T DefaultValue(int slot)
{
    T value{};
    if constexpr (std::is_same_v<T, StringList>)
    {
        if (slot != Slot::ProjectMeshes)
            value.resize(k_userSlots);
    }
    else if constexpr (std::is_same_v<T, DrawingNodeList>)
    {
        value.resize(k_userSlots);
    }
    return value;
}

void ThrowDamaged()
{
    throw std::runtime_error(k_damagedTable);
}

} // namespace

std::vector<char> StateSlotTable::DefaultSlotBytes(int slot)
{
    std::vector<char> bytes;
    VisitSlotType(slot,
                  [&](auto tag)
                  {
                      using T = typename decltype(tag)::Type;
                      const QV::FileHandle file = Encode(DefaultValue<T>(slot));
                      bytes.assign(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
                  });
    return bytes;
}

StateSlotTable::StateSlotTable(BuildTag) : m_data(new MemoryFileAppenable(), {})
{
    // Every write in building mode inserts its bytes at the slot's offset and moves the later ones, so the bytes
    // end up in slot order whatever the order of the writes (palette hash 24 goes before the raster 23).
    for (int slot = 0; slot < k_slotCount; ++slot)
    {
        // Slots 23 and 24 trade places in the loop: step 23 builds 24 and step 24 builds 23, so
        // each slot is still built exactly once.
        const int built = slot == Slot::AttachedPaletteRaster   ? int(Slot::AttachedPaletteHash)
                          : slot == Slot::AttachedPaletteHash ? int(Slot::AttachedPaletteRaster)
                                                                : slot;
        VisitSlotType(built, [&](auto tag)
                      {
                          using T = typename decltype(tag)::Type;
                          SetSlot(built, DefaultValue<T>(built), true);
                      });
    }
}

// The function-local static is built on first use and then only read, so the default values are
// encoded slot by slot once per process.
const StateSlotTable& StateSlotTable::Built()
{
    static const StateSlotTable table{BuildTag()};
    return table;
}

StateSlotTable::StateSlotTable() : m_offsets(Built().m_offsets), m_data(new MemoryFileAppenable(), {})
{
    m_data.Write(Built().m_data.GetPointerConst(), Built().m_data.GetSize());
}

// The copy gets a file of its own, so later writes to either table do not reach the other.
// Assignment differs: it takes over the other table's file handle.
StateSlotTable::StateSlotTable(const StateSlotTable& other)
    : m_offsets(other.m_offsets), m_data(new MemoryFileAppenable(), {})
{
    if (other.m_data.GetSize() != 0)
        m_data.Write(other.m_data.GetPointerConst(), other.m_data.GetSize());
}

StateSlotTable& StateSlotTable::operator=(const StateSlotTable& other)
{
    BumpLayoutEpoch();
    m_offsets = other.m_offsets;
    m_data = other.m_data;
    return *this;
}

StateSlotTable::~StateSlotTable()
{
    BumpLayoutEpoch();
}

// Bounds are clamped to the file, so a bad offset yields a short or empty range instead of one
// past the end. The last slot has no following offset and runs to the end of the file, including
// bytes left behind by an earlier, longer value. The slot number itself is not checked.
std::pair<size_t, size_t> StateSlotTable::GetSlotRange(int slot) const
{
    const size_t size = m_data.GetSize();
    const size_t begin = std::min(size, size_t(m_offsets[size_t(slot)]));
    const size_t end = slot + 1 < k_slotCount ? std::min(size, size_t(m_offsets[size_t(slot) + 1])) : size;
    return {begin, std::max(begin, end)};
}

// Swaps a slot's bytes and keeps all later slots aligned. For a slot at 100 to 110 that receives
// 14 bytes, delta is 4: the bytes from 110 on move to 114 and each later offset grows by 4. In
// building mode an empty range is opened up in the same way.
void StateSlotTable::Replace(int slot, const char* bytes, size_t size, bool building)
{
    BumpLayoutEpoch();
    const size_t begin = size_t(m_offsets[size_t(slot)]);
    if (slot + 1 < k_slotCount)
    {
        const size_t end = size_t(m_offsets[size_t(slot) + 1]);
        const size_t oldSize = end - begin;
        if (size != oldSize && (building || oldSize != 0))
        {
            const size_t dataSize = m_data.GetSize();
            const int64_t delta = int64_t(size) - int64_t(oldSize);
            if (delta > 0)
            {
                // Enlarge the file first; the pointer is taken after it has grown.
                const std::vector<char> room(size_t(delta), 0);
                m_data.Seek(dataSize);
                m_data.Write(room.data(), room.size());
            }
            char* data = m_data.GetPointer();
            // Regions may overlap, hence memmove. With a negative delta the tail moves down but
            // the file keeps its length, so stale bytes remain after the last slot's value; Read
            // accepts such bytes there and nowhere else.
            std::memmove(data + end + delta, data + end, dataSize - end);
            for (int later = slot + 1; later < k_slotCount; ++later)
                m_offsets[size_t(later)] += delta;
        }
    }
    m_data.Seek(begin);
    if (size != 0)
        m_data.Write(bytes, size);
}

template<class T> void StateSlotTable::SetSlot(int slot, const T& value, bool building)
{
    // The type must be the one the slot is declared with; a mismatch asserts and leaves the table
    // unchanged, since bytes of another type could not be decoded later.
    if (!SlotHolds<T>(slot))
    {
        TSASSERT(false, "StateSlotTable: slot %d does not hold this type", slot);
        return;
    }
    const QV::FileHandle encoded = Encode(value);
    Replace(slot, encoded.GetPointerConst(), encoded.GetSize(), building);
}

// Decodes into a local first, so out changes only on success. An empty range or bytes that do not
// decode give false.
template<class T> bool StateSlotTable::GetSlot(int slot, T& out) const
{
    if (!SlotHolds<T>(slot))
        return false;
    const auto [begin, end] = GetSlotRange(slot);
    if (begin == end)
        return false;
    T value{};
    try
    {
        Decode(View(m_data.GetPointerConst() + begin, end - begin), value);
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
    out = std::move(value);
    return true;
}

// Adds one element to an encoded stroke list without decoding it. The list is a 4-byte count
// followed by fixed-size elements: with 2 elements of 36 bytes, the new one goes at begin + 76,
// the count becomes 3 and later offsets grow by 36. The element must lie outside this table's
// data, because the tail is shifted before it is copied.
bool StateSlotTable::AppendListElement(int slot, const char* element, size_t elementSize)
{
    BumpLayoutEpoch();
    const bool strokes = (slot == Slot::WhiteboardStrokes && elementSize == 36) ||
                         (slot == Slot::MaskStrokes && elementSize == 84);
    if (!strokes)
        return false;
    const auto [begin, end] = GetSlotRange(slot);
    if (end - begin < 4)
        return false;
    int32_t count = 0;
    std::memcpy(&count, m_data.GetPointerConst() + begin, 4);
    const uint64_t listEnd = begin + 4 + uint64_t(count) * elementSize;
    // A negative count makes listEnd meaningless, so it is refused here before listEnd is used;
    // INT32_MAX is refused because the increment below would overflow.
    if (count < 0 || count == INT32_MAX || listEnd > end)
        return false;

    const size_t dataSize = m_data.GetSize();
    const std::vector<char> room(elementSize, 0);
    m_data.Seek(dataSize);
    m_data.Write(room.data(), room.size());
    // Taken only after the file has grown, as growth may move the buffer.
    char* data = m_data.GetPointer();
    std::memmove(data + listEnd + elementSize, data + listEnd, dataSize - listEnd);
    std::memcpy(data + listEnd, element, elementSize);
    ++count;
    std::memcpy(data + begin, &count, 4);
    for (int later = slot + 1; later < k_slotCount; ++later)
        m_offsets[size_t(later)] += int64_t(elementSize);
    return true;
}

// Gives direct access to one encoded drawing node, or null if the slot, element size or index does
// not fit. The pointer holds only until the table's data next moves or grows. The epoch is not
// bumped, since overwriting an element in place leaves every offset as it was.
char* StateSlotTable::ListElementInPlace(int slot, size_t index, size_t elementSize)
{
    if (slot != Slot::DrawingPoints || elementSize != QVSerialisation::EncodedSize<DrawingManagerRecords::DrawingNode>::k_min)
        return nullptr;
    char* data = m_data.GetPointer();
    if (!data)
        return nullptr;
    const auto [begin, end] = GetSlotRange(slot);
    if (end - begin < 4)
        return nullptr;
    int32_t count = 0;
    std::memcpy(&count, data + begin, 4);
    const uint64_t at = begin + 4 + uint64_t(index) * elementSize;
    if (count < 0 || index >= size_t(count) || at + elementSize > end)
        return nullptr;
    return data + at;
}

// Tries to decode one value of the slot's type and reports through used how many bytes it took. On
// failure used keeps its old value, so callers must test the result first.
bool StateSlotTable::DecodesWithin(int slot, const char* bytes, size_t size, size_t& used)
{
    bool decoded = false;
    VisitSlotType(slot,
                  [&](auto tag)
                  {
                      using T = typename decltype(tag)::Type;
                      const QV::FileHandle view = View(bytes, size);
                      try
                      {
                          T value{};
                          Decode(view, value);
                          used = view.Tell();
                          decoded = true;
                      }
                      catch (const std::runtime_error&)
                      {
                      }
                      catch (const std::length_error&)
                      {
                      }
                  });
    return decoded;
}

void StateSlotTable::Write(QVSerialisation::Stream& stream) const
{
    QVSerialisation::WriteUInt64(stream, uint64_t(k_slotCount));
    for (int64_t offset : m_offsets)
        QVSerialisation::WriteUInt64(stream, uint64_t(offset));
    QVSerialisation::Write(stream, m_data);
}

bool StateSlotTable::WritesAs(const char* bytes, size_t size) const
{
    // The same layout as Write: the slot count, the offsets, the data's byte count and the data.
    constexpr size_t k_headerSize = (2 + k_slotCount) * sizeof(uint64_t);
    const uint64_t dataSize = m_data.GetSize();
    // Comparing sizes first keeps both memcmp calls below inside the given bytes.
    if (size != k_headerSize + dataSize)
        return false;
    std::array<uint64_t, 2 + k_slotCount> header{};
    header[0] = uint64_t(k_slotCount);
    for (size_t i = 0; i < m_offsets.size(); ++i)
        header[1 + i] = uint64_t(m_offsets[i]);
    header[1 + k_slotCount] = dataSize;
    if (std::memcmp(bytes, header.data(), k_headerSize) != 0)
        return false;
    if (dataSize == 0)
        return true;
    if (const char* data = m_data.GetPointerConst())
        return std::memcmp(bytes + k_headerSize, data, size_t(dataSize)) == 0;
    return false;
}

// All checks throw before m_data or m_offsets is touched, so a rejected input leaves the previous
// contents in place.
void StateSlotTable::Read(QVSerialisation::Stream& stream)
{
    BumpLayoutEpoch();
    uint64_t count = 0;
    QVSerialisation::ReadUInt64(stream, count);
    if (count > uint64_t(k_slotCount))
        throw std::runtime_error(k_newerVersion);
    if (count == 0)
        ThrowDamaged();

    std::array<uint64_t, k_slotCount> stored{};
    for (uint64_t i = 0; i < count; ++i)
        QVSerialisation::ReadUInt64(stream, stored[i]);
    // The incoming data is staged in a separate file until every slot has been checked.
    QV::FileHandle bytes(new MemoryFileAppenable(), {});
    QVSerialisation::Read(stream, bytes);
    const uint64_t length = bytes.GetSize();

    // Offsets in order and inside the data; every stored slot holds one value of its type.
    for (uint64_t i = 0; i < count; ++i)
        if (stored[i] > length || (i > 0 && stored[i] < stored[i - 1]))
            ThrowDamaged();
    const char* data = bytes.GetPointerConst();
    uint64_t lastValueEnd = length;
    for (uint64_t i = 0; i < count; ++i)
    {
        const bool last = i + 1 == count;
        const uint64_t end = last ? length : stored[i + 1];
        size_t used = 0;
        // Each slot but the last must be used up exactly. With offsets 0, 10 and 25 and 40 bytes
        // of data, the first two values must take 10 and 15 bytes, while the last may take 12 and
        // leave 3 over; lastValueEnd is then 37.
        if (!DecodesWithin(int(i), data + stored[i], size_t(end - stored[i]), used) ||
            (!last && used != end - stored[i]))
            ThrowDamaged();
        if (last)
            lastValueEnd = stored[i] + used;
    }

    // The stored bytes over the start of this table's file; a shorter table keeps this one's tail.
    Offsets offsets{};
    for (uint64_t i = 0; i < count; ++i)
        offsets[i] = int64_t(stored[i]);
    if (count < uint64_t(k_slotCount))
    {
        // Bytes after the last stored value are allowed only at the end of the data: once defaults follow,
        // they would sit inside a slot and the table written back would not read. They carry nothing.
        if (lastValueEnd < length)
        {
            QV::FileHandle trimmed(new MemoryFileAppenable(), {});
            trimmed.Write(data, size_t(lastValueEnd));
            bytes = trimmed;
        }
        for (int slot = int(count); slot < k_slotCount; ++slot)
        {
            // Each default starts where the file currently ends, so the offset must be recorded
            // before its bytes are appended.
            offsets[size_t(slot)] = int64_t(bytes.GetSize());
            const std::vector<char> value = DefaultSlotBytes(slot);
            bytes.Seek(bytes.GetSize());
            bytes.Write(value.data(), value.size());
        }
        m_data = bytes;
    }
    else
    {
        // Written into the table's own file (which an assigned table may share), not shortened.
        m_data.Seek(0);
        if (length != 0)
            m_data.Write(data, length);
    }
    m_offsets = offsets;
}

// One instance per value type of the slots.
#define TS_SLOT_TYPE(T)                                                                                              \
    template TS_API void StateSlotTable::SetSlot<T>(int, const T&, bool);                                            \
    template TS_API bool StateSlotTable::GetSlot<T>(int, T&) const;
// The template bodies live in this source file, so other translation units can link only against
// the types listed here; a slot with a new value type needs its own row.
TS_SLOT_TYPE(std::string)
TS_SLOT_TYPE(StringList)
TS_SLOT_TYPE(ColorPointList)
TS_SLOT_TYPE(CountMap)
TS_SLOT_TYPE(ArrowList)
TS_SLOT_TYPE(BoxList)
TS_SLOT_TYPE(WhiteboardStrokeList)
TS_SLOT_TYPE(AngleAnchorList)
TS_SLOT_TYPE(AnchorLists)
TS_SLOT_TYPE(OpacityMap)
TS_SLOT_TYPE(MaskStrokeList)
TS_SLOT_TYPE(ColorAnchorList)
TS_SLOT_TYPE(OpacityAnchorList)
TS_SLOT_TYPE(MeshTransformMap)
TS_SLOT_TYPE(Raster)
TS_SLOT_TYPE(OnionSeriesMap)
TS_SLOT_TYPE(DrawingNodeList)
TS_SLOT_TYPE(LabelList)
TS_SLOT_TYPE(LeaderLabelList)
TS_SLOT_TYPE(MaskTexelList)
TS_SLOT_TYPE(TrackingGraph)
#undef TS_SLOT_TYPE

} // namespace StateSync

namespace QVSerialisation
{
void Write(Stream& stream, const StateSync::StateSlotTable& table)
{
    table.Write(stream);
}

void Read(Stream& stream, StateSync::StateSlotTable& table)
{
    table.Read(stream);
}
} // namespace QVSerialisation

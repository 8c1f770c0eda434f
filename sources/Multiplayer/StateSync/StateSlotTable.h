#pragma once

// StateSlotTable: the variable-length part of the world state. The 34 collection states (ids 500 to 533; the
// tool names take two slots) are kept serialised, back to back in slot order, in one growable memory file,
// with the byte offset where each of the 35 slots starts. Keeping them as bytes lets the server diff and
// patch the table like the fixed blocks.
//
// Layout rules:
// - offsets never decrease; slot i occupies [offsets[i], offsets[i + 1]), the last slot [offsets[34], end);
// - every value is at least 4 bytes long (strings, lists and maps start with an int32 count);
// - the data may end with bytes that belong to no slot (left behind when a slot shrank).
// Replacing a slot moves the bytes of the later slots by the change of its size; the last slot is written in
// place and never moves anything.
//
// Serialised form: uint64 slot count (35), the 35 offsets as uint64, uint64 byte length L, then the L bytes.
// Reading checks the stored table before taking it (see Read below): a table that fails leaves the one read
// into as it was.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVRecords.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "TsApi.h"

namespace StateSync
{

constexpr int k_slotCount = 35;

// Slot indices. Ids 500..503 take slots 0..3, 504 slots 4 and 5, 505..519 slots 6..20, 522 slot 21, 520 slot
// 22, 521 slot 23, 523 slot 24, 524..533 slots 25..34.
namespace Slot
{
enum Index : int
{
    OpenedProject = 0,
    AttachedProject = 1,
    ShaderUniforms = 2,
    AttachedShaderUniforms = 3,
    FirstToolNames = 4,
    SecondToolNames = 5,
    UserGeometry = 6,
    CountingPoints = 7,
    CountingPointColorMap = 8,
    ArrowDecorations = 9,
    BoxDecorations = 10,
    UserNames = 11,
    UserAffiliations = 12,
    WhiteboardStrokes = 13,
    AngleMeasurements = 14,
    LengthMeasurements = 15,
    SurfaceTagOpacities = 16,
    MaskStrokes = 17,
    TransferFunctionColors = 18,
    TransferFunctionOpacity = 19,
    IndependentMeshTransforms = 20,
    PaletteHash = 21,
    PaletteRaster = 22,
    AttachedPaletteRaster = 23,
    AttachedPaletteHash = 24,
    MultiTrackingSeries = 25,
    UserAvatarURLs = 26,
    DrawingPoints = 27,
    Labels = 28,
    SelectedMesh = 29,
    MaskIdTexelPairs = 30,
    LeaderLabels = 31,
    ProjectMeshes = 32,
    MeshOpacities = 33,
    LineageTrackingGraph = 34,
};
} // namespace Slot

// The value types of the slots.
using StringList = std::vector<std::string>;
using ColorPointList = std::vector<CountingPointManagerRecords::ColorPoint>;
using CountMap = std::map<int32_t, int32_t>;
using ArrowList = std::vector<DecoratorToolManagerRecords::Arrow>;
using BoxList = std::vector<DecoratorToolManagerRecords::Box>;
using WhiteboardStrokeList = std::vector<WhiteboardStroke>;
using AngleAnchorList = std::vector<MeasuringToolManagerRecords::AngleAnchor>;
using AnchorLists = std::vector<std::vector<MeasuringToolManagerRecords::Anchor>>;
using OpacityMap = std::map<std::string, float>;
using MaskStrokeList = std::vector<MaskStroke>;
using ColorAnchorList = std::vector<std::pair<float, glm::vec3>>;
using OpacityAnchorList = std::vector<std::pair<float, float>>;
using MeshTransformMap = std::map<std::string, glm::mat4>;
using OnionSeriesMap = std::map<int32_t, LineageTrackingManagerRecords::OnionPointSeries>;
using DrawingNodeList = std::vector<DrawingManagerRecords::DrawingNode>;
using LabelList = std::vector<LabelManagerRecords::PlacedLabelInfo>;
using LeaderLabelList = std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>;
using MaskTexelList = std::vector<std::pair<uint16_t, uint32_t>>;
using TrackingGraph = LineageTrackingManagerRecords::TrackingGraph;

template<int S> struct SlotValue;
template<> struct SlotValue<Slot::OpenedProject> { using Type = std::string; };
template<> struct SlotValue<Slot::AttachedProject> { using Type = std::string; };
template<> struct SlotValue<Slot::ShaderUniforms> { using Type = std::string; };
template<> struct SlotValue<Slot::AttachedShaderUniforms> { using Type = std::string; };
template<> struct SlotValue<Slot::FirstToolNames> { using Type = StringList; };
template<> struct SlotValue<Slot::SecondToolNames> { using Type = StringList; };
template<> struct SlotValue<Slot::UserGeometry> { using Type = StringList; };
template<> struct SlotValue<Slot::CountingPoints> { using Type = ColorPointList; };
template<> struct SlotValue<Slot::CountingPointColorMap> { using Type = CountMap; };
template<> struct SlotValue<Slot::ArrowDecorations> { using Type = ArrowList; };
template<> struct SlotValue<Slot::BoxDecorations> { using Type = BoxList; };
template<> struct SlotValue<Slot::UserNames> { using Type = StringList; };
template<> struct SlotValue<Slot::UserAffiliations> { using Type = StringList; };
template<> struct SlotValue<Slot::WhiteboardStrokes> { using Type = WhiteboardStrokeList; };
template<> struct SlotValue<Slot::AngleMeasurements> { using Type = AngleAnchorList; };
template<> struct SlotValue<Slot::LengthMeasurements> { using Type = AnchorLists; };
template<> struct SlotValue<Slot::SurfaceTagOpacities> { using Type = OpacityMap; };
template<> struct SlotValue<Slot::MaskStrokes> { using Type = MaskStrokeList; };
template<> struct SlotValue<Slot::TransferFunctionColors> { using Type = ColorAnchorList; };
template<> struct SlotValue<Slot::TransferFunctionOpacity> { using Type = OpacityAnchorList; };
template<> struct SlotValue<Slot::IndependentMeshTransforms> { using Type = MeshTransformMap; };
template<> struct SlotValue<Slot::PaletteHash> { using Type = std::string; };
template<> struct SlotValue<Slot::PaletteRaster> { using Type = Raster; };
template<> struct SlotValue<Slot::AttachedPaletteRaster> { using Type = Raster; };
template<> struct SlotValue<Slot::AttachedPaletteHash> { using Type = std::string; };
template<> struct SlotValue<Slot::MultiTrackingSeries> { using Type = OnionSeriesMap; };
template<> struct SlotValue<Slot::UserAvatarURLs> { using Type = StringList; };
template<> struct SlotValue<Slot::DrawingPoints> { using Type = DrawingNodeList; };
template<> struct SlotValue<Slot::Labels> { using Type = LabelList; };
template<> struct SlotValue<Slot::SelectedMesh> { using Type = std::string; };
template<> struct SlotValue<Slot::MaskIdTexelPairs> { using Type = MaskTexelList; };
template<> struct SlotValue<Slot::LeaderLabels> { using Type = LeaderLabelList; };
template<> struct SlotValue<Slot::ProjectMeshes> { using Type = StringList; };
template<> struct SlotValue<Slot::MeshOpacities> { using Type = OpacityMap; };
template<> struct SlotValue<Slot::LineageTrackingGraph> { using Type = TrackingGraph; };

namespace Detail
{
template<class T, size_t... S> constexpr bool SlotHoldsAny(int slot, std::index_sequence<S...>)
{
    return ((slot == int(S) && std::is_same_v<T, typename SlotValue<int(S)>::Type>) || ...);
}
} // namespace Detail

// True when `slot` exists and holds values of type T.
template<class T> constexpr bool SlotHolds(int slot)
{
    return Detail::SlotHoldsAny<T>(slot, std::make_index_sequence<k_slotCount>());
}

class TS_API StateSlotTable
{
public:
    using Offsets = std::array<int64_t, k_slotCount>;

    // The default table: empty strings, lists and maps, 32 empty strings in the per-user lists, 32 zero drawing
    // nodes, empty palette rasters and a tracking graph of version 1 (2,544 bytes).
    StateSlotTable();
    // An independent copy: the same offsets over a new memory file with the same bytes.
    StateSlotTable(const StateSlotTable& other);
    // Shares the other table's memory file and copies its offsets; writes through either are seen by both.
    StateSlotTable& operator=(const StateSlotTable& other);
    ~StateSlotTable();

    // Replaces the value of `slot` (which must hold values of type T; any other slot or type is refused with an
    // assertion and changes nothing). `building` is true only while the default table is made: every write then
    // inserts, also where the slot was empty.
    template<class T> void SetSlot(int slot, const T& value, bool building = false);
    // Reads the value of `slot` into `out`, replacing its contents. A slot whose type is not T, or whose bytes do
    // not hold a value (possible only after a write through a table assigned from this one changed a slot's
    // size), leaves `out` unchanged and answers false.
    template<class T> bool GetSlot(int slot, T& out) const;

    template<int S> typename SlotValue<S>::Type Get() const
    {
        typename SlotValue<S>::Type value{};
        GetSlot(S, value);
        return value;
    }
    template<int S> void Set(const typename SlotValue<S>::Type& value) { SetSlot(S, value); }

    // Adds one encoded element of `elementSize` bytes at the end of the list in `slot` (count + 1), moving the
    // later slots: the stroke lists grow by one element per record without being decoded and written again.
    // False (nothing changed) when the slot is not a list of such elements or is full.
    bool AppendListElement(int slot, const char* element, size_t elementSize);
    // Where element `index` of the per-user list in `slot` starts, for writing one encoded element of
    // `elementSize` bytes there in place: a user's drawing node changes many times a frame without the 32-node
    // list being decoded and written again. Null when the slot is not a list of such elements or has no element
    // `index`. Good until the next change of the table.
    char* ListElementInPlace(int slot, size_t index, size_t elementSize);
    // Raised whenever the bytes of any table may have moved (a slot written, a table read, made, assigned or
    // destroyed); writes in place through ListElementInPlace leave it. An address into a table's bytes taken
    // under one value stays good while the value is the same (for the thread that owns the table).
    static uint64_t GetLayoutEpoch() { return s_layoutEpoch.load(std::memory_order_relaxed); }

    const Offsets& GetOffsets() const { return m_offsets; }
    // The memory file holding the slots (shared: writes through it change the table).
    const QV::FileHandle& GetData() const { return m_data; }
    size_t GetDataSize() const { return m_data.GetSize(); }
    // The bytes of `slot`: [offsets[slot], offsets[slot + 1]), the last slot to the end of the data.
    std::pair<size_t, size_t> GetSlotRange(int slot) const;

    // Serialised form (see the top of this file).
    void Write(QVSerialisation::Stream& stream) const;
    // Whether Write would give exactly these bytes: reading them over this table then changes nothing, and a
    // receiver of the same table every tick can skip the decoding Read does.
    bool WritesAs(const char* bytes, size_t size) const;
    // Reads a stored table over this one. Refused, leaving this table as it was:
    // - more than 35 slots: std::runtime_error "Cannot read this WorldState, which is from a newer version of
    //   Tessaly";
    // - no slot, offsets that decrease or pass the data, or a slot whose bytes do not hold exactly one value of
    //   its type (the last stored slot: at least one): std::runtime_error "Cannot read this WorldState: its slot
    //   table is damaged";
    // - a stream that ends early: the serialisation's IO error.
    // A table stored with fewer slots than 35 gets the default values of the slots it lacks, after its data.
    // The memory file is written over from its start and not shortened: bytes of this table past the stored
    // length stay, belonging to no slot (to the last one).
    void Read(QVSerialisation::Stream& stream);

    // The default value of `slot`, encoded.
    static std::vector<char> DefaultSlotBytes(int slot);

private:
    struct BuildTag
    {
    };
    // Builds the default table from nothing, slot by slot (once per program: Built() keeps it for every other).
    explicit StateSlotTable(BuildTag);
    static const StateSlotTable& Built();
    void Replace(int slot, const char* bytes, size_t size, bool building);
    // Decodes the value of `slot` from its bytes [begin, end); the number of bytes it took, or nothing when the
    // bytes do not hold a value of the slot's type.
    static bool DecodesWithin(int slot, const char* bytes, size_t size, size_t& used);

    static void BumpLayoutEpoch() { s_layoutEpoch.fetch_add(1, std::memory_order_relaxed); }

    Offsets m_offsets{};
    QV::FileHandle m_data;
    inline static std::atomic<uint64_t> s_layoutEpoch{0};
};

} // namespace StateSync

namespace QVSerialisation
{
TS_API void Write(Stream& stream, const StateSync::StateSlotTable& table);
TS_API void Read(Stream& stream, StateSync::StateSlotTable& table);
} // namespace QVSerialisation

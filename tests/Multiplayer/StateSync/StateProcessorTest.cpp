// State records applied through the register: one table over every state id (bytes consumed, the bytes or
// the collection written, scope, the slot above 31, bit masks, records that end early, skipped world-wide
// records), then the rules of single ids, the register's text and hash, and unknown ids.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVRecordsSerialisation.h"
#include "StateSyncTestSupport.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Platform/MessageBox.h"
#include "Support/LogCapture.h"

namespace
{
using namespace StateSyncTest;
using StateSync::StateSlotTable;
using StateSync::WorldState;
namespace Slot = StateSync::Slot;

// The user slot that the table rows are applied for. Expected offsets follow from it as offset +
// stride * 5, so the head transform at 296 with stride 64 is looked for at 296 + 320 = 616.
constexpr int32_t k_slot = 5;
// A NaN compares unequal even to itself, so tests that feed it in look for a state whose bytes did
// not change instead of comparing values.
const float k_nan = std::numeric_limits<float>::quiet_NaN();

struct Result
{
    // What ProcessState returned: false for an id that has no processor.
    bool known;
    // Position in the file after the call, the four bytes of the id included, so a record that was
    // read whole gives its full size.
    size_t consumed;
};

// Records are read in place from memory, or value by value from a file on disk.
enum class Source
{
    Memory,
    Disk,
};

// Applies one record to `world` through the register. An exception for a record that ends early
// passes through to the caller; ProcessError is the variant that turns it into text.
Result Process(WorldState& world, const std::vector<char>& record, bool skipGlobal = false,
               Source source = Source::Memory)
{
    const QV::FileHandle file = source == Source::Memory ? Over(record) : OnDisk(record);
    const bool known = StateProcessorRegister::ProcessState(&world, file, skipGlobal);
    return {known, file.Tell()};
}

// Returns the message of the error the record causes, or an empty string when it causes none, so a
// caller that expects a message also fails when nothing is thrown. Only std::runtime_error is
// caught: a std::bad_alloc or std::length_error from taking a huge count at its word would escape
// and fail the test.
std::string ProcessError(WorldState& world, const std::vector<char>& record, Source source = Source::Memory)
{
    try
    {
        Process(world, record, false, source);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "";
}

// Gives the bytes that the program's own serialiser writes for `value`. Rows built with it test
// that a collection survives the round trip, not its byte layout; layouts are pinned by the
// payloads put together by hand with Bytes.
template<class T> std::vector<char> Encode(const T& value)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, value);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

// Bytes a record writes into the global block: at offset + stride * slot.
struct Write
{
    uint32_t offset;
    // Distance in bytes between the entries of two neighbouring users. It is 0 for a value that
    // the whole room shares, which makes the slot drop out of the sum.
    uint32_t stride;
    std::vector<char> bytes;
};

// One state id: its payload after the id (and after the user slot, when `slotted`), and what applying it for
// user slot 5 does: bytes of the global block, a change of the slot table made by hand, or a check of its own.
struct Row
{
    uint32_t id;
    // The expected IsGlobalState, which decides whether skipGlobal drops the record. It is
    // independent of `slotted`: DrawingPoints is world-wide yet carries a slot, while AreMenusOpen
    // and PartyMode are not world-wide and carry none.
    bool global;
    bool slotted;
    std::vector<char> payload;
    // Expected changes of the global block. All bytes outside these ranges must stay as they were.
    std::vector<Write> writes;
    // Makes the expected change on the slot table of a fresh world state, using the table's own
    // setters and not the register. Left empty when the record must not touch the table.
    std::function<void(StateSlotTable&)> table;
    // For values that live in neither the global block nor the slot table. A row that has it is
    // excused from the general check that voice data and image name stay unchanged, so it must
    // look at what it changes by itself.
    std::function<void(const WorldState&)> check;
    // The slot picks one bit of a shared 32-bit word and is taken modulo 32, so slots out of range
    // need other expectations than in the other rows.
    bool mask = false;
};

// Row for a world-wide value that is stored byte for byte as it arrives. The payload doubles as
// the expected bytes, so a bool must be given as 0 or 1 here: any other byte is changed when it is
// stored.
Row Global(uint32_t id, uint32_t offset, const Bytes& value)
{
    return {id, true, false, value.Get(), {{offset, 0, value.Get()}}, {}, {}};
}

// Row for a fixed-size value kept per user. As in Global, the payload is also what must be stored,
// here in the entry of the user's slot.
Row User(uint32_t id, uint32_t offset, uint32_t stride, const Bytes& value)
{
    return {id, false, true, value.Get(), {{offset, stride, value.Get()}}, {}, {}};
}

// The record carries one byte, but a whole word is expected: 1 << 5 = 32 for slot 5. That holds
// because the row is applied to a fresh world state, in which no other user's bit is set. The
// stride is 0 since all users share the word.
Row Mask(uint32_t id, uint32_t offset)
{
    Row row{id, false, true, Bytes().Byte(1).Get(), {{offset, 0, Bytes().UInt(1u << k_slot).Get()}}, {}, {}};
    row.mask = true;
    return row;
}

// Row for a record that replaces the whole content of slot S. The lambda keeps its own copy of the
// value, because it runs long after the argument is gone.
template<int S> Row Replace(uint32_t id, const typename StateSync::SlotValue<S>::Type& value)
{
    return {id, true, false, Encode(value), {}, [value](StateSlotTable& table) { table.Set<S>(value); }, {}};
}

// A per-user string of the list in `slot`.
Row Entry(uint32_t id, int slot, const std::string& text)
{
    return {id,
            false,
            true,
            Bytes().String(text).Get(),
            {},
            [slot, text](StateSlotTable& table)
            {
                // The list is fetched first and only one entry changed, so the expectation
                // includes that the other users' entries stay as they are. The index needs a fresh
                // list to hold an entry for each slot already.
                StateSync::StringList list;
                table.GetSlot(slot, list);
                list[k_slot] = text;
                table.SetSlot(slot, list);
            },
            {}};
}

// The table behind the test of every id. A newly registered state needs a row here, and the
// expected counts, text and hash further down change with it.
std::vector<Row> Rows()
{
    using T = IStateProcessor;
    // Ten planes of 16 bytes: two with values and eight of zeros, 160 bytes in all. The count in
    // front of them in the record is not stored, so the planes fill 136 to 295 and the head
    // transforms follow at 296.
    const std::vector<char> planes = Bytes()
                                         .Vec4({1, 2, 3, 4})
                                         .Vec4({5, 6, 7, 8})
                                         .Append(std::vector<char>(8 * 16, 0))
                                         .Get();
    // 64 letters and a closing zero. The last byte must be zero here, because the stored text is
    // always ended with one and the row expects the payload back unchanged.
    std::vector<char> hash(65, 0);
    for (int i = 0; i < 64; ++i)
        hash[size_t(i)] = char('a' + i % 26);

    // Each of these objects serves twice: encoded as the payload of a record, and set by hand in
    // the expected table.
    DecoratorToolManagerRecords::Arrow arrow;
    arrow.a = glm::vec4(1, 2, 3, 1);
    arrow.id = 9;
    arrow.isSelected = true;
    DecoratorToolManagerRecords::Box box;
    box.max = glm::vec4(4);
    box.id = 3;
    MeasuringToolManagerRecords::AngleAnchor angle;
    angle.angle = 45.0f;
    LabelManagerRecords::PlacedLeaderLabelInfo leader;
    leader.text = "nucleus";
    leader.secondPosition = glm::vec3(1);
    StateSync::OnionSeriesMap onions;
    onions[2].m_color = glm::ivec3(1, 2, 3);
    onions[2].m_framePositions[4] = glm::vec3(1, 1, 1);
    StateSync::TrackingGraph graph;
    graph.m_version = 3;
    graph.points[1] = {1, 0, glm::vec3(2), 1};
    graph.links.insert({1, 2});
    graph.tracks[1] = {1, 1, glm::ivec3(9), 1};
    DrawingManagerRecords::DrawingNode node;
    node.position = glm::vec3(1, 2, 3);
    node.strokeId = 7;
    node.command = 1;
    WhiteboardStroke stroke;
    stroke.point2 = glm::ivec2(30, 40);
    stroke.radius = 2.0f;
    MaskStroke maskStroke;
    maskStroke.radius = 0.5f;
    maskStroke.flags = 0x00020003;
    Raster palette = Raster::ConstructEmpty(Raster::RGBA8, {3, 1, 1});
    palette.GetScanLinePtr(0, 0)[0] = 200;

    // Offsets are written out as numbers so that a field that moves in the global block is noticed
    // here. The block is packed without padding, which helps when checking a new row: the cut
    // plane angles start at 7605 and take 32 * 4 bytes, so the next field, CutMeshes, is at 7733.
    std::vector<Row> rows{
        Global(T::ProjectTransformation, 4, Bytes().Mat(Pattern(1))),
        Global(T::AttachedProjectTransformation, 68, Bytes().Mat(Pattern(2))),
        {T::Cutplanes, true, false, Bytes().Int(10).Append(planes).Get(), {{136, 0, planes}}, {}, {}},
        User(T::HeadTransform, 296, 64, Bytes().Mat(Pattern(3))),
        {T::HandleTransforms,
         false,
         true,
         Bytes().Mat(Pattern(4)).Mat(Pattern(5)).Get(),
         {{2344, 64, Bytes().Mat(Pattern(4)).Get()}, {4392, 64, Bytes().Mat(Pattern(5)).Get()}},
         {},
         {}},
        Global(T::ShaderVariant, 6440, Bytes().Int(206)),
        Global(T::AttachedShaderVariant, 6468, Bytes().Int(207)),
        Global(T::ShaderRenderID, 6444, Bytes().Int(208)),
        Global(T::AttachedShaderRenderID, 6472, Bytes().Int(209)),
        Global(T::ColorMatrix, 6448, Bytes().Int(1).Int(2).Int(3).Int(4)),
        Global(T::AttachedColorMatrix, 6476, Bytes().Int(5).Int(6).Int(7).Int(8)),
        Global(T::ColorPalette, 6464, Bytes().Int(212)),
        Global(T::AttachedColorPalette, 6492, Bytes().Int(213)),
        Global(T::CountingPointUniqueID, 6496, Bytes().Int(214)),
        Global(T::ROI, 6500, Bytes().Vec3({1, 2, 3}).Vec3({4, 5, 6})),
        Global(T::MeshTransformation, 6556, Bytes().Mat(Pattern(6))),
        Global(T::AttachedMeshTransformation, 6620, Bytes().Mat(Pattern(7))),
        User(T::UserColors, 6684, 4, Bytes().Int(int32_t(0x80FF0000u))),
        Global(T::ShouldClearWhiteboard, 6812, Bytes().Byte(1)),
        {T::AreMenusOpen, false, false, Bytes().UInt(0x81u).Get(), {{6813, 0, Bytes().UInt(0x81u).Get()}}, {}, {}},
        Global(T::SurfaceGlobalOpacity, 6817, Bytes().Float(0.75f)),
        User(T::UserEmotions, 6821, 1, Bytes().Byte(4)),
        {T::ConfettiBuffer,
         false,
         true,
         Bytes().Double(12.5).Byte(1).Get(),
         {{6853, 16, Bytes().Double(12.5).Get()}, {6861, 16, Bytes().Byte(1).Get()}},
         {},
         {}},
        Global(T::IsRoomOn, 7365, Bytes().Byte(0)),
        Global(T::SkyboxID, 7366, Bytes().Int(3 ^ 8)),
        Global(T::NarrationState, 7370, Bytes().Byte(2)),
        User(T::InactiveUsers, 7371, 1, Bytes().Byte(1)),
        Mask(T::MutedUsers, 7403),
        {T::PartyMode, false, false, Bytes().Double(99.0).Get(), {{7407, 0, Bytes().Double(99.0).Get()}}, {}, {}},
        Global(T::RoiLocked, 7415, Bytes().Byte(1)),
        Global(T::NarrationMenuState, 7416, Bytes().UInt16(0x0302)),
        Global(T::NarrationMenuTransform, 7418, Bytes().Mat(Pattern(8))),
        Global(T::NarrationViewerPosition, 7482, Bytes().Vec3({1, 2, 3})),
        Global(T::NarrationViewerLookDirection, 7494, Bytes().Vec3({0, 0, -1})),
        Global(T::RoomBrightness, 7506, Bytes().Float(0.5f)),
        Global(T::UseAutoBrightness, 7510, Bytes().Byte(0)),
        Global(T::MVDTransformation, 7512, Bytes().Mat(Pattern(9))),
        Global(T::MVDAxisIndex, 7576, Bytes().Int(0).Int(1).Int(2).Int(3)),
        Mask(T::AreLeftRadialMenusOpen, 7592),
        Mask(T::AreRightRadialMenusOpen, 7596),
        Global(T::OverlapMasks, 7600, Bytes().Byte(1)),
        Global(T::CutMeshes, 7733, Bytes().Byte(1)),
        Global(T::MeshCutDistance, 7734, Bytes().Float(0.125f)),
        Global(T::TimepointID, 7738, Bytes().UInt(244)),
        Global(T::AttachedTimepointID, 7742, Bytes().UInt(245)),
        Global(T::IsMoviePlaying, 7746, Bytes().Byte(1)),
        Global(T::IsAttachedMoviePlaying, 7747, Bytes().Byte(1)),
        Global(T::FrameHz, 7748, Bytes().Byte(30)),
        Global(T::AttachedFrameHz, 7749, Bytes().Byte(8)),
        Global(T::MultiTrackingHash, 7750, Bytes().Append(hash)),
        Global(T::FurnitureSettingID, 7815, Bytes().Byte(1)),
        Global(T::ChairCount, 7816, Bytes().Byte(10)),
        User(T::UserAvatarVersions, 7817, 1, Bytes().Byte(3)),
        User(T::UserAudioBufferMeans, 7850, 4, Bytes().Int(1234)),
        Global(T::RayCasterTransform, 7978, Bytes().Mat(Pattern(10))),
        Global(T::IsRayCasterSaved, 8042, Bytes().Byte(1)),
        Global(T::DroneCameraTransform, 8043, Bytes().Mat(Pattern(11))),
        Global(T::MVDSource, 7511, Bytes().Byte(2)),
        Global(T::IsShowingMasks, 7601, Bytes().Int(7)),
        User(T::RightRadialMenuSelection, 8139, 1, Bytes().Byte(5)),
        User(T::LeftRadialMenuSelection, 8107, 1, Bytes().Byte(6)),
        Global(T::IsMirrorModeEnabled, 7849, Bytes().Byte(1)),
        Global(T::SpinData, 8171, Bytes().Byte(1)),
        User(T::CutplaneAngleOffset, 7605, 4, Bytes().Float(0.3f)),
        User(T::HardwareType, 8172, 1, Bytes().Byte(2)),
        Global(T::UseHighestTagOpacity, 8204, Bytes().Byte(1)),
        Global(T::MenuPanelVisibility, 8205, Bytes().UInt(0x40000401u)),
        Global(T::IsPassthroughModeEnabled, 8209, Bytes().Byte(1)),
        {T::UserAudioBuffer,
         false,
         true,
         Bytes().Double(3.5).UInt(6).Append({1, 2, 3, 4, 5, 6}).Get(),
         {},
         {},
         [](const WorldState& world)
         {
             // Each user has 2720 bytes: 2712 for the sound and 8 for the time. Slot 5 therefore
             // starts at 13600.
             const char* entry = world.GetUserAudioBytes() + 2720 * k_slot;
             // Six bytes were sent. The seventh is compared too, to show that the copy stopped at
             // the count in the record.
             EXPECT_EQ(std::vector<char>(entry, entry + 7), std::vector<char>({1, 2, 3, 4, 5, 6, 0}));
             double time = 0;
             // The time comes before the sound in the record but is stored after it. It is copied
             // out byte by byte since the entry is only a char pointer.
             std::memcpy(&time, entry + 2712, 8);
             EXPECT_EQ(time, 3.5);
         }},
        Replace<Slot::OpenedProject>(T::OpenedProject, "cells"),
        Replace<Slot::AttachedProject>(T::AttachedProject, "\n"),
        Replace<Slot::ShaderUniforms>(T::ShaderUniforms, "{\"gamma\":1}"),
        Replace<Slot::AttachedShaderUniforms>(T::AttachedShaderUniforms, "{}"),
        {T::ToolNames,
         false,
         true,
         Bytes().String("pen").String("ruler").Get(),
         {},
         [](StateSlotTable& table)
         {
             // One record carries two names, and each goes into a list of its own at the same
             // user's index.
             StateSync::StringList first = table.Get<Slot::FirstToolNames>();
             StateSync::StringList second = table.Get<Slot::SecondToolNames>();
             first[k_slot] = "pen";
             second[k_slot] = "ruler";
             table.Set<Slot::FirstToolNames>(first);
             table.Set<Slot::SecondToolNames>(second);
         },
         {}},
        Entry(T::UserGeometry, Slot::UserGeometry, "line 0 0 0 1 1 1"),
        Replace<Slot::CountingPoints>(T::CountingPoints, {{glm::vec3(1, 2, 3), 4, 5}}),
        Replace<Slot::CountingPointColorMap>(T::CountingPointColorMap, {{1, 10}, {2, 20}}),
        Replace<Slot::ArrowDecorations>(T::ArrowDecorations, {arrow}),
        Replace<Slot::BoxDecorations>(T::BoxDecorations, {box, box}),
        Entry(T::UserNames, Slot::UserNames, "Ann"),
        Entry(T::UserAffiliations, Slot::UserAffiliations, "Lab"),
        {T::WhiteboardStrokes,
         true,
         false,
         Encode(stroke),
         {},
         [stroke](StateSlotTable& table) { table.Set<Slot::WhiteboardStrokes>({stroke}); },
         {}},
        Replace<Slot::AngleMeasurements>(T::AngleMeasurements, {angle}),
        Replace<Slot::LengthMeasurements>(T::LengthMeasurements, {{{glm::vec3(1), 1.0f, 1.0f}}, {}}),
        Replace<Slot::SurfaceTagOpacities>(T::SurfaceTagOpacities, {{"skin", 0.5f}}),
        {T::MaskStrokes,
         true,
         false,
         Encode(maskStroke),
         {},
         [maskStroke](StateSlotTable& table) { table.Set<Slot::MaskStrokes>({maskStroke}); },
         {}},
        Replace<Slot::TransferFunctionColors>(T::TransferFunctionColors, {{0.0f, glm::vec3(0)}, {1.0f, glm::vec3(1)}}),
        Replace<Slot::TransferFunctionOpacity>(T::TransferFunctionOpacity, {{0.5f, 0.25f}}),
        {T::IndependentMeshTransforms,
         true,
         false,
         Bytes().String("mesh").Mat(Pattern(12)).Get(),
         {},
         [](StateSlotTable& table) { table.Set<Slot::IndependentMeshTransforms>({{"mesh", Pattern(12)}}); },
         {}},
        Replace<Slot::PaletteHash>(T::PaletteHash, "00ff00"),
        Replace<Slot::PaletteRaster>(T::PaletteRaster, palette),
        Replace<Slot::AttachedPaletteRaster>(T::AttachedPaletteRaster, palette),
        Replace<Slot::AttachedPaletteHash>(T::AttachedPaletteHash, "ff0000"),
        Replace<Slot::MultiTrackingSeries>(T::MultiTrackingSeries, onions),
        Entry(T::UserAvatarURLs, Slot::UserAvatarURLs, "https://example.org/a.glb"),
        {T::DrawingPoints,
         true,
         true,
         Encode(node),
         {},
         [node](StateSlotTable& table)
         {
             // A drawing node replaces what the user's slot held, like a per-user value, yet the
             // state counts as world-wide, so skipGlobal drops it.
             StateSync::DrawingNodeList nodes = table.Get<Slot::DrawingPoints>();
             nodes[k_slot] = node;
             table.Set<Slot::DrawingPoints>(nodes);
         },
         {}},
        Replace<Slot::Labels>(T::Labels, {{glm::vec3(1), "label", 2.0f}}),
        Replace<Slot::SelectedMesh>(T::SelectedMesh, "nucleus"),
        Replace<Slot::MaskIdTexelPairs>(T::MaskIdTexelPairs, {{1, 2u}, {3, 4u}}),
        Replace<Slot::LeaderLabels>(T::LeaderLabels, {leader}),
        {T::ProjectMeshes,
         true,
         false,
         Bytes().String("m").Get(),
         {},
         [](StateSlotTable& table) { table.Set<Slot::ProjectMeshes>({"m"}); },
         {}},
        {T::MeshOpacities,
         true,
         false,
         Bytes().String("m").Float(0.5f).Get(),
         {},
         [](StateSlotTable& table) { table.Set<Slot::MeshOpacities>({{"m", 0.5f}}); },
         {}},
        Replace<Slot::LineageTrackingGraph>(T::LineageTrackingGraph, graph),
        {T::SupplementalImage,
         true,
         false,
         Bytes().String("slide.png").UInt64(3).Append({'p', 'n', 'g'}).Get(),
         {},
         {},
         [](const WorldState& world)
         {
             // The image is held outside both the global block and the slot table, so its name and
             // bytes are read back from the world state directly.
             EXPECT_EQ(world.GetSupplementalImageName(), "slide.png");
             EXPECT_EQ(Picture(world).image, std::vector<char>({'p', 'n', 'g'}));
         }},
    };
    return rows;
}

// Puts a record together in the order the register reads it: id, slot if the row has one, payload.
// For a head transform that is 4 + 4 + 64 = 72 bytes. The slot is signed so that tests can send
// -1.
std::vector<char> RecordOf(const Row& row, int32_t slot)
{
    Bytes record;
    record.UInt(row.id);
    if (row.slotted)
        record.Int(slot);
    return record.Append(row.payload).Get();
}

// What applying `row` for slot 5 to a fresh world state must leave.
void ExpectApplied(const Row& row, const Picture& before, const WorldState& after)
{
    const Picture now(after);
    // The expectation starts as a copy of the old block with only the row's writes patched in, and
    // the whole block is compared. A processor that writes one byte too many into a neighbouring
    // field is caught that way.
    std::vector<char> global = before.global;
    for (const Write& write : row.writes)
        std::copy(write.bytes.begin(), write.bytes.end(), global.begin() + write.offset + write.stride * k_slot);
    EXPECT_EQ(now.global, global);
    // The table is copied from a fresh world state, so this only fits a world that had nothing but
    // this one record applied.
    StateSlotTable table(WorldState().GetSlots());
    if (row.table)
        row.table(table);
    EXPECT_EQ(now.table, Serialised(table));
    if (row.check)
        row.check(after);
    else
    {
        // Voice and image are compared apart from the block and the table, so a record meant for
        // those two cannot disturb them unnoticed.
        EXPECT_EQ(now.audio, before.audio);
        EXPECT_EQ(now.imageName, before.imageName);
    }
}

// [SECTION] Every id

TEST(StateProcessorTest, EveryIdReadsItsWholeRecordAndWritesItsField)
{
    const std::vector<Row> rows = Rows();
    std::set<uint32_t> ids;
    for (const auto& [row, source] : [&rows]
         {
             // Pairs each row with both sources, memory first, so that reading in place and
             // reading value by value are held to the same expectations.
             std::vector<std::pair<Row, Source>> runs;
             for (const Row& row : rows)
                 for (Source source : {Source::Memory, Source::Disk})
                     runs.push_back({row, source});
             return runs;
         }())
    {
        SCOPED_TRACE(row.id);
        SCOPED_TRACE(source == Source::Memory ? "in memory" : "on disk");
        // Each row comes round twice, once per source. Ids are collected on the first pass only,
        // as the second would report each of them as a duplicate.
        if (source == Source::Memory)
        {
            EXPECT_TRUE(ids.insert(row.id).second) << "one row per id";
        }
        const IStateProcessor* processor = StateProcessorRegister::GetProcessor(row.id);
        // Stops the test here, since the processor is dereferenced in the next step.
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->IsGlobalState(), row.global);

        const std::vector<char> record = RecordOf(row, k_slot);
        WorldState world;
        // Serves as the reference for all the other worlds in this iteration as well, which relies
        // on fresh world states being equal byte for byte.
        const Picture before(world);
        const Result result = Process(world, record, false, source);
        EXPECT_TRUE(result.known);
        // Both directions matter: a processor that reads too little or too much would make the
        // next record in a frame start at the wrong byte.
        EXPECT_EQ(result.consumed, record.size());
        EXPECT_TRUE(world.GetChanged());
        ExpectApplied(row, before, world);

        // A slot above 31 is read and changes nothing; bit masks take the slot modulo 32.
        if (row.slotted)
        {
            // 32 is the first slot out of range, and -1 must not be used as an index. For masks 5
            // is added, giving 37, 69 and 4: modulo 32 the first two are slot 5 again, while 4 is
            // another user's bit. That is why only the bytes consumed are checked for masks when
            // the slot is -1.
            for (int32_t slot : {32, 64, -1})
            {
                SCOPED_TRACE(slot);
                WorldState other;
                const std::vector<char> outside = RecordOf(row, row.mask ? slot + k_slot : slot);
                EXPECT_EQ(Process(other, outside, false, source).consumed, outside.size());
                if (!row.mask)
                {
                    EXPECT_TRUE(Picture(other).SameBytes(before));
                }
                else if (slot > 0)
                {
                    ExpectApplied(row, before, other);
                }
            }
        }

        // With skipGlobal, a world-wide record is read and dropped; a user's record is applied.
        WorldState skipping;
        EXPECT_EQ(Process(skipping, record, true, source).consumed, record.size());
        if (row.global)
        {
            EXPECT_TRUE(Picture(skipping).SameBytes(before));
            // A dropped record must not raise the changed flag either, or the world would seem to
            // have news when nothing was applied.
            EXPECT_FALSE(skipping.GetChanged());
        }
        else
            ExpectApplied(row, before, skipping);

        // A record that ends early throws and changes nothing.
        for (size_t length = 4; length < record.size(); ++length)
        {
            // The lengths run from the bare id to one byte short of the whole, so a head transform
            // of 72 bytes is cut at 4 to 71. A processor passes only if it reads its entire record
            // before it writes: with handle transforms, the first matrix may be complete while the
            // second is not, and still neither may be stored.
            WorldState cut;
            const std::string error =
                ProcessError(cut, std::vector<char>(record.begin(), record.begin() + long(length)), source);
            // An assertion, so that a broken processor is reported at its first bad length and not
            // once for each further one.
            ASSERT_EQ(error.rfind("IO Error. Failed on ", 0), 0u) << length << ": " << error;
            ASSERT_TRUE(Picture(cut).SameBytes(before)) << length;
        }
    }
    // Every registered id has its row.
    EXPECT_EQ(ids.size(), 104u);
    // The count above would not say which id is missing; this names the registered id that has no
    // row.
    for (const auto& [id, processor] : StateProcessorRegister::GetProcessors())
        EXPECT_EQ(ids.count(id), 1u) << id;
}

TEST(StateProcessorTest, BitMasksSetAndClearOneUsersBit)
{
    WorldState world;
    // All four records go to the same world, so each must leave the other users' bits alone. The
    // word runs through 0x8, 0x80000008, 0x80000000 and ends at 0x80000001.
    for (const auto& [slot, open] : std::vector<std::pair<int32_t, bool>>{{3, true}, {31, true}, {3, false}, {0, true}})
        Process(world, Bytes().UInt(IStateProcessor::AreLeftRadialMenusOpen).Int(slot).Byte(open).Get());
    EXPECT_EQ(world.Get(StateSync::Global::AreLeftRadialMenusOpen), 0x80000001u);
    // The mask for the right hand is the next word in the block and must not pick up any of these
    // bits.
    EXPECT_EQ(world.Get(StateSync::Global::AreRightRadialMenusOpen), 0u);
}

// [SECTION] Rules of single ids

TEST(StateProcessorTest, RecordsWithValuesThatAreNotFiniteChangeNothing)
{
    using T = IStateProcessor;
    glm::mat4 bad = Pattern(1);
    // The bad value is the tenth of the sixteen, so a check that looks only at the first or last
    // element would let it through.
    bad[2][1] = k_nan;
    WhiteboardStroke stroke;
    stroke.radius = INFINITY;
    // In several records the bad value follows good ones, as in the second hand's matrix or the
    // second corner of the ROI. The good part must be dropped as well: a record is applied whole
    // or not at all.
    const std::vector<std::vector<char>> records{
        Bytes().UInt(T::ProjectTransformation).Mat(bad).Get(),
        Bytes().UInt(T::HeadTransform).Int(2).Mat(bad).Get(),
        Bytes().UInt(T::HandleTransforms).Int(2).Mat(Pattern(1)).Mat(bad).Get(),
        Bytes().UInt(T::Cutplanes).Int(10).Vec4({0, 0, 1, -INFINITY}).Append(std::vector<char>(144, 0)).Get(),
        Bytes().UInt(T::ROI).Vec3({0, 0, 0}).Vec3({1, k_nan, 1}).Get(),
        Bytes().UInt(T::RoomBrightness).Float(k_nan).Get(),
        Bytes().UInt(T::PartyMode).Double(std::nan("")).Get(),
        Bytes().UInt(T::ConfettiBuffer).Int(1).Double(INFINITY).Byte(1).Get(),
        Bytes().UInt(T::CutplaneAngleOffset).Int(1).Float(-INFINITY).Get(),
        Bytes().UInt(T::UserAudioBuffer).Int(1).Double(std::nan("")).UInt(2).Byte(1).Byte(2).Get(),
        Bytes().UInt(T::TransferFunctionColors).Int(1).Float(k_nan).Vec3({1, 1, 1}).Get(),
        Bytes().UInt(T::IndependentMeshTransforms).String("m").Mat(bad).Get(),
        Bytes().UInt(T::MeshOpacities).String("m").Float(k_nan).Get(),
        Bytes().UInt(T::WhiteboardStrokes).Append(Encode(stroke)).Get(),
        Bytes().UInt(T::LeaderLabels).Int(1).Int(1).Vec3({0, 0, 0}).String("x").Float(1).Vec3({k_nan, 0, 0}).Get(),
    };
    for (const std::vector<char>& record : records)
    {
        uint32_t id = 0;
        std::memcpy(&id, record.data(), 4);
        SCOPED_TRACE(id);
        WorldState world;
        const Picture before(world);
        // Unlike a record that ends early, one with a bad value throws nothing and is read to its
        // end, so the records behind it can still be applied.
        EXPECT_EQ(Process(world, record).consumed, record.size());
        EXPECT_TRUE(Picture(world).SameBytes(before));
    }
}

TEST(StateProcessorTest, AnAllZeroProjectTransformationIsIgnored)
{
    WorldState world;
    // All zeros are finite, so the rule for NaN and infinity does not cover this case. Such a
    // matrix cannot be inverted and would map every point to the same place, so the old
    // transformation is kept.
    const glm::mat4 before = world.Get(StateSync::Global::AttachedProjectTransformation);
    EXPECT_EQ(Process(world, Bytes().UInt(IStateProcessor::AttachedProjectTransformation).Mat(glm::mat4(0.0f)).Get())
                  .consumed,
              68u);
    EXPECT_EQ(world.Get(StateSync::Global::AttachedProjectTransformation), before);
}

TEST(StateProcessorTest, BoolsAreStoredAsZeroOrOneAndTheHashTextEndsInZero)
{
    WorldState world;
    // 0x80 is true but has its lowest bit clear, so it also catches code that keeps only that bit.
    // The byte in the block must be exactly 1, not merely non-zero.
    Process(world, Bytes().UInt(IStateProcessor::IsMirrorModeEnabled).Byte(0x80).Get());
    EXPECT_EQ(world.GetGlobalBytes()[7849], 1);
    Process(world, Bytes().UInt(IStateProcessor::InactiveUsers).Int(4).Byte(9).Get());
    EXPECT_EQ(world.GetGlobalBytes()[7371 + 4], 1);

    // All 65 bytes are letters, so the sender gives no closing zero. The last byte must be
    // overwritten with one: the text below is read up to its first zero and would otherwise run
    // past the array.
    Process(world, Bytes().UInt(IStateProcessor::MultiTrackingHash).Append(std::vector<char>(65, 'x')).Get());
    const StateSync::MultiTrackingHashText text = world.Get(StateSync::Global::MultiTrackingHash);
    EXPECT_EQ(std::string(text.data()), std::string(64, 'x'));
}

TEST(StateProcessorTest, CutPlaneRecordsKeepTenPlanesWhateverTheirCount)
{
    const struct
    {
        int32_t count;
        // How many planes from the record must arrive: its count, but at most the ten that the
        // block has room for.
        size_t kept;
    } cases[] = {{3, 3}, {10, 10}, {12, 10}, {0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        WorldState world;
        // The planes are cleared first, so those beyond the record's count are expected to be
        // zero.
        world.Set(StateSync::Global::Cutplanes, StateSync::CutplaneArray{});
        Bytes record;
        record.UInt(IStateProcessor::Cutplanes).Int(c.count);
        // Plane i is filled with i + 1, which is never zero, so a missing or shifted plane is told
        // apart from an empty one. With 12 planes the record has 4 + 4 + 12 * 16 = 200 bytes, and
        // all of them must be consumed although the last two planes are dropped.
        for (int32_t i = 0; i < c.count; ++i)
            record.Vec4(glm::vec4(float(i + 1)));
        EXPECT_EQ(Process(world, record.Get()).consumed, record.Size());
        const StateSync::CutplaneArray planes = world.Get(StateSync::Global::Cutplanes);
        for (size_t i = 0; i < planes.size(); ++i)
            EXPECT_EQ(planes[i], i < c.kept ? glm::vec4(float(i + 1)) : glm::vec4(0.0f)) << i;
    }
    WorldState world;
    const Picture before(world);
    EXPECT_EQ(ProcessError(world, Bytes().UInt(IStateProcessor::Cutplanes).Int(-1).Get()),
              "IO Error. Failed on ReadFloat in QVSerialisation.h line 239");
    // 1 << 28 planes of 16 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic. A size worked
    // out in 32 bits would wrap and let this count pass, while the record holds a single plane.
    EXPECT_EQ(ProcessError(world, Bytes().UInt(IStateProcessor::Cutplanes).Int(1 << 28).Vec4({}).Get()),
              "IO Error. Failed on ReadFloat in QVSerialisation.h line 239");
    EXPECT_TRUE(Picture(world).SameBytes(before));
}

TEST(StateProcessorTest, VoiceFillsItsUsersEntryAndNeverMore)
{
    WorldState world;
    std::vector<char> frame(2712);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = char(i % 251 + 1);
    // Slot 31 is the last user and 2712 bytes fill the entry completely, so writing even one byte
    // too many would be visible in the time or behind the last entry. The pattern runs from 1 to
    // 251 and has no zero, so a byte that was not filled stands out.
    Process(world, Bytes().UInt(IStateProcessor::UserAudioBuffer).Int(31).Double(7.0).UInt(2712).Append(frame).Get());
    const Picture picture(world);
    // 31 * 2720 = 84320 is the start of the last entry, and its time follows at 84320 + 2712 =
    // 87032.
    EXPECT_EQ(std::vector<char>(picture.audio.begin() + 84320, picture.audio.begin() + 84320 + 2712), frame);
    double time = 0;
    std::memcpy(&time, picture.audio.data() + 87032, 8);
    EXPECT_EQ(time, 7.0);
    EXPECT_EQ(std::vector<char>(picture.audio.begin(), picture.audio.begin() + 84320), std::vector<char>(84320, 0));
    // The 32 entries end at 32 * 2720 = 87040. The eight bytes behind them belong to no user and
    // must stay zero.
    EXPECT_EQ(std::vector<char>(picture.audio.begin() + 87040, picture.audio.end()), std::vector<char>(8, 0));

    // A longer buffer is read and dropped; a count beyond the record fails before anything is read.
    WorldState other;
    // One byte more than an entry holds. The record itself is complete, so it is consumed whole
    // and no error is raised.
    const std::vector<char> longer =
        Bytes().UInt(IStateProcessor::UserAudioBuffer).Int(31).Double(7.0).UInt(2713).Append(frame).Byte(0).Get();
    EXPECT_EQ(Process(other, longer).consumed, longer.size());
    EXPECT_TRUE(Picture(other).SameBytes(Picture(WorldState())));
    EXPECT_EQ(ProcessError(other, Bytes().UInt(IStateProcessor::UserAudioBuffer).Int(1).Double(0).UInt(~0u).Get())
                  .rfind("IO Error. Failed on Read", 0),
              0u);
}

TEST(StateProcessorTest, NameKeyedMergesSetRemoveAndClear)
{
    using T = IStateProcessor;
    WorldState world;
    auto apply = [&](const Bytes& record) { Process(world, record.Get()); };
    apply(Bytes().UInt(T::IndependentMeshTransforms).String("a").Mat(Pattern(1)));
    apply(Bytes().UInt(T::IndependentMeshTransforms).String("b").Mat(Pattern(2)));
    // An identity matrix takes the entry out of the map, so the map holds only meshes that were
    // moved. For a name that is not in it, as in the next record, nothing may be added.
    apply(Bytes().UInt(T::IndependentMeshTransforms).String("a").Mat(glm::mat4(1.0f)));
    apply(Bytes().UInt(T::IndependentMeshTransforms).String("absent").Mat(glm::mat4(1.0f)));
    EXPECT_EQ(world.GetSlots().Get<Slot::IndependentMeshTransforms>(),
              StateSync::MeshTransformMap({{"b", Pattern(2)}}));

    apply(Bytes().UInt(T::ProjectMeshes).String("m"));
    apply(Bytes().UInt(T::ProjectMeshes).String("n"));
    // A name that is already there is not added a second time, and the names keep the order in
    // which they first arrived.
    apply(Bytes().UInt(T::ProjectMeshes).String("m"));
    EXPECT_EQ(world.GetSlots().Get<Slot::ProjectMeshes>(), StateSync::StringList({"m", "n"}));
    // A name made of a single tab is the sign to empty the collection, not the name of a mesh. For
    // opacities the record below still carries its float, since that is part of the layout and
    // must be consumed.
    apply(Bytes().UInt(T::ProjectMeshes).String("\t"));
    EXPECT_TRUE(world.GetSlots().Get<Slot::ProjectMeshes>().empty());

    apply(Bytes().UInt(T::MeshOpacities).String("m").Float(0.5f));
    apply(Bytes().UInt(T::MeshOpacities).String("m").Float(0.25f));
    EXPECT_EQ(world.GetSlots().Get<Slot::MeshOpacities>(), StateSync::OpacityMap({{"m", 0.25f}}));
    apply(Bytes().UInt(T::MeshOpacities).String("\t").Float(0.0f));
    EXPECT_TRUE(world.GetSlots().Get<Slot::MeshOpacities>().empty());

    // Strokes add up, one per record.
    for (int i = 0; i < 3; ++i)
        apply(Bytes().UInt(T::MaskStrokes).Vec3({float(i), 0, 0}).Float(1).UInt(0x10001).Mat(glm::mat4(1.0f)));
    const StateSync::MaskStrokeList strokes = world.GetSlots().Get<Slot::MaskStrokes>();
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_EQ(strokes[2].center, glm::vec3(2, 0, 0));
    EXPECT_EQ(strokes[2].flags, 0x10001u);
}

TEST(StateProcessorTest, ACountLargerThanTheRecordFailsWithoutTakingTheMemory)
{
    using T = IStateProcessor;
    // Each count or size promises far more than follows it. They sit at different levels: the
    // outer list, a nested list, the length of a string, the sides of a raster and a 64-bit image
    // size. The raster's 2^20 * 2^20 texels also overflow a 32-bit product, so the size has to be
    // checked in a wider type.
    const std::vector<std::vector<char>> records{
        Bytes().UInt(T::CountingPoints).Int(INT32_MAX).Get(),
        Bytes().UInt(T::LengthMeasurements).Int(1 << 30).Int(1 << 30).Get(),
        Bytes().UInt(T::UserNames).Int(3).Int(INT32_MAX).Get(),
        Bytes().UInt(T::SurfaceTagOpacities).Int(INT32_MAX).Int(1).Byte('a').Float(1).Get(),
        Bytes().UInt(T::PaletteRaster).Int(9).Int(1 << 20).Int(1 << 20).Int(1).Get(),
        Bytes().UInt(T::SupplementalImage).String("x").UInt64(1ull << 40).Get(),
        Bytes().UInt(T::LineageTrackingGraph).Int(1).Int(INT32_MAX).Get(),
    };
    for (const std::vector<char>& record : records)
    {
        WorldState world;
        const Picture before(world);
        // The error must be the ordinary one for a record that ends early. ProcessError does not
        // catch a failed allocation, so trying to reserve the promised memory first would fail
        // here.
        EXPECT_EQ(ProcessError(world, record).rfind("IO Error. Failed on ", 0), 0u);
        EXPECT_TRUE(Picture(world).SameBytes(before));
    }
    // A negative count is refused too, never taken for a huge one.
    WorldState world;
    EXPECT_EQ(ProcessError(world, Bytes().UInt(T::CountingPoints).Int(-1).Get()),
              "IO Error. Failed on ReadInt in QVSerialisation.h line 191");
    // Here the negative number is the length of a string inside a per-user record, where the case
    // above has it as the count of a list.
    EXPECT_EQ(ProcessError(world, Bytes().UInt(T::UserNames).Int(2).Int(-5).Get()),
              "IO Error. Failed on ReadInt in QVSerialisation.h line 191");
}

// [SECTION] The register

TEST(StateProcessorTest, TheRegistrationTextAndItsHashNameTheVocabulary)
{
    const std::string& text = StateProcessorRegister::GetRegistrationText();
    // The text runs the names of the states together. Adding, renaming or reordering states
    // changes it and with it the hash, so a change to the vocabulary has to update the numbers and
    // strings in this test together.
    EXPECT_EQ(text.size(), 1659u);
    EXPECT_EQ(text.rfind("ProjectTransformationAttachedProjectTransformationOpenedProjectAttachedProjectCutplanes", 0),
              0u);
    EXPECT_TRUE(text.ends_with("UseHighestTagOpacityMenuPanelVisibilityIsPassthroughModeEnabled12"));
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(),
              "02d636c5ab87ee6079336261472a9795aeb5a6c53162f7073be500166de0677c");

    size_t global = 0;
    // Each true adds 1. With 104 states and 81 of them world-wide, 23 are left that skipGlobal
    // lets through.
    for (const auto& [id, processor] : StateProcessorRegister::GetProcessors())
        global += processor->IsGlobalState();
    EXPECT_EQ(StateProcessorRegister::GetProcessors().size(), 104u);
    EXPECT_EQ(global, 81u);
    EXPECT_FALSE(StateProcessorRegister::GetProcessor(IStateProcessor::UserAudioBuffer)->IsGlobalState());
    EXPECT_TRUE(StateProcessorRegister::GetProcessor(IStateProcessor::SupplementalImage)->IsGlobalState());

    // Another register changes nothing.
    const StateProcessorRegister again;
    // Text, hash and processors are shared by all registers. Building one more must not add the
    // states again, which would lengthen the text and so alter the hash.
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(),
              "02d636c5ab87ee6079336261472a9795aeb5a6c53162f7073be500166de0677c");
    EXPECT_EQ(StateProcessorRegister::GetProcessors().size(), 104u);
}

TEST(StateProcessorTest, AnUnknownIdIsLoggedOnceWithoutABoxAndNothingAfterItIsRead)
{
    // Stands in for the real message box and notes what would have been shown. The presenter is
    // shared by the whole process, so the previous one is put back before the test ends.
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    const auto previous = Platform::SetMessageBoxPresenter(presenter);
    for (uint32_t id : {0u, 200u, 269u, 399u, 534u, 699u, 701u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(id);
        // Opened outside the loop over sources, so that the lines of all three passes for one id
        // are counted together.
        TestSupport::LogCapture log;
        for (const Source source : {Source::Memory, Source::Disk, Source::Memory})
        {
            WorldState world;
            const Picture before(world);
            const Result result = Process(world, Bytes().UInt(id).Int(1).Int(2).Get(), false, source);
            EXPECT_FALSE(result.known);
            // Only the id itself is taken. The length of an unknown record cannot be known, so
            // there is no way to step over it to the next one.
            EXPECT_EQ(result.consumed, 4u);
            EXPECT_TRUE(Picture(world).SameBytes(before));
            EXPECT_FALSE(world.GetChanged());
        }
        // A peer that repeats the record does not fill the log.
        const std::vector<std::string> lines = log.Lines();
        // The space at the end keeps an id from matching a longer number that begins with the same
        // digits.
        const std::string expected = "unknown type " + std::to_string(id) + " ";
        // The three passes each use a fresh world state and a fresh file, so the note that an id
        // was already logged has to be kept outside both.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
                  1)
            << log.Text();
    }
    Platform::SetMessageBoxPresenter(previous);
    EXPECT_TRUE(presenter->GetShown().empty());
    WorldState world;
    // Two bytes are too few even for an id. That is an error and throws, while an id that is
    // complete but unknown only returns false.
    EXPECT_EQ(ProcessError(world, {1, 2}), "IO Error. Failed on ReadUInt in QVSerialisation.h line 199");
}

TEST(StateProcessorTest, AFrameOfRecordsIsReadOneAfterAnother)
{
    using T = IStateProcessor;
    const std::vector<char> frame = Bytes()
                                        .UInt(T::HeadTransform)
                                        .Int(1)
                                        .Mat(Pattern(1))
                                        .UInt(T::UserNames)
                                        .Int(1)
                                        .String("Bo")
                                        .UInt(T::SkyboxID)
                                        .Int(2)
                                        .UInt(T::HeadTransform)
                                        .Int(2)
                                        .Mat(Pattern(2))
                                        .Get();
    WorldState world;
    const QV::FileHandle file = Over(frame);
    int records = 0;
    // ProcessState leaves the file at the start of the next record, which is what makes this loop
    // work. The bytes left are checked first, because a call at the end of the file would fail on
    // reading the id.
    while (file.GetBytesLeft() != 0 && StateProcessorRegister::ProcessState(&world, file, false))
        ++records;
    EXPECT_EQ(records, 4);

    // The same, all at once, from memory and from disk; with the skip, only the users' records.
    for (Source source : {Source::Memory, Source::Disk})
        for (bool skipGlobal : {false, true})
        {
            WorldState all;
            const QV::FileHandle records = source == Source::Memory ? Over(frame) : OnDisk(frame);
            EXPECT_TRUE(StateProcessorRegister::ProcessStates(&all, records, skipGlobal));
            EXPECT_EQ(records.Tell(), frame.size());
            EXPECT_TRUE(all.GetChanged());
            for (const WorldState* each : {&world, &all})
            {
                EXPECT_EQ(each->Get(StateSync::Global::HeadTransform, 1), Pattern(1));
                EXPECT_EQ(each->Get(StateSync::Global::HeadTransform, 2), Pattern(2));
                EXPECT_EQ(each->GetUserSlots().userNames[1], "Bo");
            }
            // The skybox record sits between the users' records. When skipped it must still be
            // consumed, or the head transform of user 2 behind it would not be found; the id then
            // keeps the -1 of a fresh world.
            EXPECT_EQ(all.Get(StateSync::Global::SkyboxID), skipGlobal ? -1 : 2);
        }

    // An unknown id ends the records: what follows it is not a record.
    std::vector<char> broken = Bytes().UInt(T::SkyboxID).Int(4).UInt(9999).Append(frame).Get();
    for (Source source : {Source::Memory, Source::Disk})
    {
        TestSupport::LogCapture log;
        WorldState stopped;
        const QV::FileHandle records = source == Source::Memory ? Over(broken) : OnDisk(broken);
        EXPECT_FALSE(StateProcessorRegister::ProcessStates(&stopped, records, false));
        // The skybox record takes 8 bytes and the unknown id 4. Reading stops right there,
        // although valid records follow, and what was applied before it stays.
        EXPECT_EQ(records.Tell(), 12u);
        EXPECT_EQ(stopped.Get(StateSync::Global::SkyboxID), 4);
        EXPECT_EQ(stopped.Get(StateSync::Global::HeadTransform, 1), glm::mat4(0.0f));
    }
}

// Records in memory take a faster road than records read from a file: a frame of poses and other fixed
// values, with bad slots and values that are not finite among them, gives the same world state either way.
TEST(StateProcessorTest, AFrameInMemoryGivesWhatItsRecordsGiveOneByOneFromAFile)
{
    using T = IStateProcessor;
    glm::mat4 bad = Pattern(3);
    bad[3][0] = INFINITY;
    glm::mat4 nan = Pattern(4);
    nan[0][2] = k_nan;
    Bytes frame;
    // All 32 users first get good poses with a different pattern for each head and hand. The bad
    // records after them then have something to overwrite, and a mix-up of users or hands shows in
    // the values.
    for (int32_t slot = 0; slot < 32; ++slot)
        frame.UInt(T::HeadTransform).Int(slot).Mat(Pattern(float(slot))).UInt(T::HandleTransforms).Int(slot)
            .Mat(Pattern(float(slot) + 0.5f)).Mat(Pattern(float(slot) + 0.75f));
    // Slots 40 and -1 are out of range. Slots 6 and 7 have the bad matrix first and second in
    // turn, to show that either one discards both hands. The user name has no fixed length, so it
    // also tests going on with fixed-size records after it.
    frame.UInt(T::HeadTransform).Int(40).Mat(Pattern(9))
        .UInt(T::HeadTransform).Int(-1).Mat(Pattern(9))
        .UInt(T::HeadTransform).Int(5).Mat(bad)
        .UInt(T::HandleTransforms).Int(6).Mat(nan).Mat(Pattern(9))
        .UInt(T::HandleTransforms).Int(7).Mat(Pattern(9)).Mat(bad)
        .UInt(T::UserNames).Int(3).String("Cy")
        .UInt(T::ShaderVariant).Int(12)
        .UInt(T::MeshCutDistance).Float(k_nan)
        .UInt(T::MeshCutDistance).Float(0.5f)
        .UInt(T::ColorMatrix).Raw(glm::ivec4(4, 3, 2, 1))
        .UInt(T::NarrationViewerPosition).Vec3({1, INFINITY, 2})
        .UInt(T::NarrationViewerLookDirection).Vec3({0, 0, 1})
        .UInt(T::IsRoomOn).Byte(7)
        .UInt(T::HardwareType).Int(33).Byte(2)
        .UInt(T::HardwareType).Int(3).Byte(2)
        .UInt(T::CutplaneAngleOffset).Int(4).Float(-INFINITY)
        .UInt(T::CutplaneAngleOffset).Int(4).Float(0.25f)
        .UInt(T::ProjectTransformation).Mat(glm::mat4(0.0f))
        .UInt(T::AreMenusOpen).UInt(0x11)
        .UInt(T::ROI).Vec3({0, 0, 0}).Vec3({1, 2, 3});
    for (bool skipGlobal : {false, true})
    {
        SCOPED_TRACE(skipGlobal ? "users only" : "all");
        // `fast` takes the whole frame from memory in a single ProcessStates call, `slow` takes it
        // from disk with one ProcessState call per record.
        WorldState fast, slow;
        const QV::FileHandle records = Over(frame.Get());
        EXPECT_TRUE(StateProcessorRegister::ProcessStates(&fast, records, skipGlobal));
        EXPECT_EQ(records.Tell(), frame.Size());
        const QV::FileHandle file = OnDisk(frame.Get());
        while (file.GetBytesLeft() != 0)
            ASSERT_TRUE(StateProcessorRegister::ProcessState(&slow, file, skipGlobal));
        // Comparing the two only shows that they agree. The values checked after it make sure that
        // they do not agree on something wrong.
        EXPECT_TRUE(Picture(fast).SameBytes(Picture(slow)));
        EXPECT_EQ(fast.Get(StateSync::Global::HeadTransform, 31), Pattern(31));
        EXPECT_EQ(fast.Get(StateSync::Global::SecondHandTransform, 31), Pattern(31.75f));
        EXPECT_EQ(fast.Get(StateSync::Global::HeadTransform, 5), Pattern(5)) << "an infinite value changes nothing";
        // Hand transforms count from the good poses above: slot 6 still has 6 + 0.5 for its first
        // hand and slot 7 still has 7 + 0.75 for its second.
        EXPECT_EQ(fast.Get(StateSync::Global::FirstHandTransform, 6), Pattern(6.5f));
        EXPECT_EQ(fast.Get(StateSync::Global::SecondHandTransform, 7), Pattern(7.75f));
        // The NaN is ignored and the 0.5 sent right after it is stored. With the skip neither
        // record is applied, and the value stays at the 0 of a fresh world.
        EXPECT_EQ(fast.Get(StateSync::Global::MeshCutDistance), skipGlobal ? 0.0f : 0.5f);
    }

    // A record cut short fails alike, after the records before it.
    const std::vector<char> cut(frame.Get().begin(), frame.Get().end() - 3);
    // The cut takes the last three bytes of the ROI record, so its final float has one byte left.
    // Both ways of reading must fail on that float, with the same message.
    WorldState fast, slow;
    std::string fastError, slowError;
    try
    {
        StateProcessorRegister::ProcessStates(&fast, Over(cut), false);
    }
    catch (const std::runtime_error& error)
    {
        fastError = error.what();
    }
    try
    {
        const QV::FileHandle file = OnDisk(cut);
        while (file.GetBytesLeft() != 0)
            StateProcessorRegister::ProcessState(&slow, file, false);
    }
    catch (const std::runtime_error& error)
    {
        slowError = error.what();
    }
    EXPECT_EQ(fastError, "IO Error. Failed on ReadFloat in QVSerialisation.h line 239");
    EXPECT_EQ(fastError, slowError);
    // The records before the cut stay applied in both worlds, and the five complete floats of the
    // ROI must not have been stored in just one of them.
    EXPECT_TRUE(Picture(fast).SameBytes(Picture(slow)));
}
} // namespace

// The slot table: its default layout, replacing a slot (the later slots move, the last one never), what copies
// share, and its stored form (older tables read with later defaults, newer and damaged ones refused whole).

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "StateSyncTestSupport.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Support/LogCapture.h"

namespace
{
using namespace StateSyncTest;
using StateSync::StateSlotTable;
namespace Slot = StateSync::Slot;

// Where each of the 35 slots starts in a fresh table's data. An empty string or list takes 4 bytes
// for its zero count, hence the steps of 4; a list of 32 empty strings takes 4 + 32 * 4 = 132, as
// from 16 to 148. The final slot starts at 2528 and fills the 16 bytes up to the data size of
// 2544. Several tests use these numbers as their baseline, so a changed default shifts every entry
// after it.
const StateSlotTable::Offsets k_freshOffsets{0,    4,    8,    12,   16,   148,  280,  412,  416,  420,  424,  428,
                                             560,  692,  696,  700,  704,  708,  712,  716,  720,  724,  728,  744,
                                             760,  764,  768,  900,  2504, 2508, 2512, 2516, 2520, 2524, 2528};

// Copies the whole data file, including bytes past the last slot's value that no Get returns. It
// has to be a copy: tests keep the result, write to the table and then compare.
std::vector<char> Data(const StateSlotTable& table)
{
    const QV::FileHandle& data = table.GetData();
    return std::vector<char>(data.GetPointerConst(), data.GetPointerConst() + data.GetSize());
}

// A stored table: the count, `offsets` and the data, as bytes.
std::vector<char> StoredTable(uint64_t count, const std::vector<uint64_t>& offsets, const std::vector<char>& data)
{
    // The layout is 8 bytes of count, 8 per offset, 8 of data length, then the data. The count is
    // not checked against the number of offsets, nor the offsets against the data, so tests can
    // also build tables that must be refused.
    Bytes bytes;
    bytes.UInt64(count);
    for (uint64_t offset : offsets)
        bytes.UInt64(offset);
    bytes.UInt64(data.size()).Append(data);
    return bytes.Get();
}

// Gives the message of a failed read, or an empty string when the read succeeds. The table is
// passed by reference so that the caller can look at what a refused read left in it. Exceptions
// not derived from std::runtime_error pass through and fail the test.
std::string ReadError(StateSlotTable& table, const std::vector<char>& stored)
{
    try
    {
        QVSerialisation::Read(Over(stored), table);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "";
}

// Pins the default values, their offsets and the stored bytes together, since a table read from an
// older build is filled up with these same defaults.
TEST(StateSlotTableTest, AFreshTableHoldsTheDefaultsInSlotOrder)
{
    const StateSlotTable table;
    EXPECT_EQ(table.GetOffsets(), k_freshOffsets);
    EXPECT_EQ(table.GetDataSize(), 2544u);
    EXPECT_EQ(table.Get<Slot::UserNames>(), StateSync::StringList(32));
    EXPECT_TRUE(table.Get<Slot::ProjectMeshes>().empty());
    EXPECT_EQ(table.Get<Slot::DrawingPoints>().size(), 32u);
    EXPECT_EQ(table.Get<Slot::LineageTrackingGraph>().m_version, 1);
    EXPECT_FALSE(table.Get<Slot::PaletteRaster>().Valid());
    // Slot 34: the graph's version and three empty counts.
    const std::vector<char> data = Data(table);
    EXPECT_EQ(std::vector<char>(data.begin() + 2528, data.end()), Bytes().Int(1).Int(0).Int(0).Int(0).Get());
    // Stored: the count, 35 offsets and the data.
    const std::vector<char> stored = Serialised(table);
    // The offsets are converted to unsigned 64-bit values, the form in which StoredTable writes
    // them.
    std::vector<uint64_t> offsets(k_freshOffsets.begin(), k_freshOffsets.end());
    EXPECT_EQ(stored, StoredTable(35, offsets, Data(table)));
    // 8 for the count + 35 * 8 for the offsets + 8 for the data length + 2544 of data = 2840.
    EXPECT_EQ(stored.size(), 2840u);
}

// Three characters go into slot 0, so its value grows from 4 to 7 bytes. Slot 0 still starts at 0,
// and each later slot starts 3 bytes further on: slot 1 at 7, slot 34 at 2531.
TEST(StateSlotTableTest, AGrowingSlotMovesTheLaterSlots)
{
    StateSlotTable table;
    table.Set<Slot::OpenedProject>("abc");
    EXPECT_EQ(table.GetOffsets()[0], 0);
    for (int slot = 1; slot < 35; ++slot)
        EXPECT_EQ(table.GetOffsets()[size_t(slot)], k_freshOffsets[size_t(slot)] + 3) << slot;
    EXPECT_EQ(table.GetDataSize(), 2547u);
    EXPECT_EQ(table.Get<Slot::OpenedProject>(), "abc");
    // Reading a slot right behind the change and the very last one shows that the bytes moved
    // along with the offsets.
    EXPECT_EQ(table.Get<Slot::AttachedProject>(), "");
    EXPECT_EQ(table.Get<Slot::LineageTrackingGraph>().m_version, 1);
}

// The long name grows the data from 2544 to 2554 bytes. Emptying it moves the later slots back by
// 10, but the file is not cut, so 10 bytes stay behind the last slot. They are part of the stored
// form, which is why their content is checked and not just the size.
TEST(StateSlotTableTest, AShrinkingSlotLeavesTheDataSizeAndItsLastBytes)
{
    StateSlotTable table;
    table.Set<Slot::SelectedMesh>("0123456789");
    const std::vector<char> before = Data(table);
    table.Set<Slot::SelectedMesh>("");
    EXPECT_EQ(table.GetOffsets(), k_freshOffsets);
    const std::vector<char> after = Data(table);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::vector<char>(after.end() - 10, after.end()), std::vector<char>(before.end() - 10, before.end()));
    EXPECT_EQ(table.Get<Slot::SelectedMesh>(), "");
    EXPECT_EQ(table.Get<Slot::MeshOpacities>(), StateSync::OpacityMap());
}

// Offsets change only when a slot before the last changes its size. The last slot has nothing
// behind it, so it can grow or shrink without moving any other.
TEST(StateSlotTableTest, AValueOfTheSameSizeOrInTheLastSlotMovesNothing)
{
    StateSlotTable table;
    table.Set<Slot::ShaderUniforms>("ab");
    // Taken after the first write, because "ab" has already moved the slots behind it by 2. The
    // second text has the same length and must leave this layout as it is.
    const StateSlotTable::Offsets offsets = table.GetOffsets();
    table.Set<Slot::ShaderUniforms>("cd");
    EXPECT_EQ(table.GetOffsets(), offsets);

    StateSync::TrackingGraph graph;
    graph.points[7] = {7, 2, glm::vec3(1, 2, 3), 1};
    table.Set<Slot::LineageTrackingGraph>(graph);
    EXPECT_EQ(table.GetOffsets(), offsets);
    // 2544 + 2 for "ab" = 2546, and the single graph point adds 34 bytes at the end of the data.
    EXPECT_EQ(table.GetDataSize(), 2546u + 34u);
    EXPECT_EQ(table.Get<Slot::LineageTrackingGraph>().points.at(7).position, glm::vec3(1, 2, 3));
    // Back to an empty graph: written in place, the file keeps its size.
    table.Set<Slot::LineageTrackingGraph>(StateSync::TrackingGraph());
    EXPECT_EQ(table.GetDataSize(), 2546u + 34u);
    EXPECT_TRUE(table.Get<Slot::LineageTrackingGraph>().points.empty());
}

// Uses one slot of each of several record types, and checks both the values read back and the
// bytes they take. A value of the wrong type, or a slot number outside the table, must change
// nothing.
TEST(StateSlotTableTest, EverySlotKeepsAValueOfItsTypeAndRefusesOthers)
{
    StateSlotTable table;
    DecoratorToolManagerRecords::Arrow arrow;
    arrow.id = 4;
    // Set to a value other than the default, so that the check below can tell that the flag is
    // lost on the way through the table.
    arrow.isSelected = true;
    table.Set<Slot::ArrowDecorations>({arrow});
    table.Set<Slot::TransferFunctionColors>({{0.5f, glm::vec3(1, 0, 0)}});
    table.Set<Slot::MaskIdTexelPairs>({{3, 70000u}});
    table.Set<Slot::PaletteRaster>(Raster::ConstructEmpty(Raster::RGBA8, {2, 1, 1}));
    // Two measurements, the first without anchors, so that an empty inner list is covered too.
    // Beyond the outer count this adds 4 for the first list's count, 4 for the second's and 20 for
    // the anchor: 28 bytes.
    table.Set<Slot::LengthMeasurements>({{}, {MeasuringToolManagerRecords::Anchor{glm::vec3(1), 2.0f, 3.0f}}});

    EXPECT_EQ(table.Get<Slot::ArrowDecorations>().at(0).id, 4);
    EXPECT_FALSE(table.Get<Slot::ArrowDecorations>().at(0).isSelected) << "not stored";
    EXPECT_EQ(table.Get<Slot::TransferFunctionColors>(), StateSync::ColorAnchorList({{0.5f, glm::vec3(1, 0, 0)}}));
    EXPECT_EQ(table.Get<Slot::MaskIdTexelPairs>(), StateSync::MaskTexelList({{3, 70000u}}));
    EXPECT_EQ(table.Get<Slot::PaletteRaster>().GetSize(), glm::ivec3(2, 1, 1));
    // Index 1 holds the anchor only if the empty list before it was stored as an entry of its own.
    EXPECT_EQ(table.Get<Slot::LengthMeasurements>().at(1).at(0).totalLength, 3.0f);
    // 4 + 88, 4 + 16, 4 + 6, 16 + 8, 4 + 4 + 4 + 20 bytes.
    EXPECT_EQ(table.GetDataSize(), 2544u + 88 + 16 + 6 + 8 + 28);

    TestSupport::LogCapture log;
    const std::vector<char> before = Data(table);
    table.SetSlot(Slot::UserNames, std::string("not a list"));
    // The slots are numbered 0 to 34, so 35 is the first number outside the table.
    table.SetSlot(35, std::string("no such slot"));
    EXPECT_EQ(Data(table), before);
    EXPECT_TRUE(log.Contains("does not hold this type"));
    // Starts with a text of its own, so that a refused read which cleared or partly filled the
    // output would show.
    std::string out = "kept";
    EXPECT_FALSE(table.GetSlot(Slot::UserNames, out));
    EXPECT_EQ(out, "kept");
}

// Appending takes the raw bytes of one stroke and must give the same list as setting it again with
// the extra element: the count goes up, the bytes go behind the existing strokes and the later
// slots move.
TEST(StateSlotTableTest, AppendedStrokesAreTheListWithOneMore)
{
    StateSlotTable table;
    WhiteboardStroke first;
    first.radius = 1.0f;
    table.Set<Slot::WhiteboardStrokes>({first});
    WhiteboardStroke second;
    second.point2 = glm::ivec2(5, 6);
    // One stroke is eight 32-bit integers and a float, 36 bytes. The third and fourth integers are
    // point2, which makes the stroke recognisable when it is read back.
    const std::vector<char> bytes = Bytes().Int(0).Int(0).Int(5).Int(6).Int(0).Int(0).Int(0).Int(0).Float(0).Get();
    ASSERT_TRUE(table.AppendListElement(Slot::WhiteboardStrokes, bytes.data(), bytes.size()));
    const StateSync::WhiteboardStrokeList strokes = table.Get<Slot::WhiteboardStrokes>();
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[1].point2, glm::ivec2(5, 6));
    // Both strokes lie before slot 14, so it moves by 2 * 36 = 72. The list's count already took
    // its 4 bytes in the fresh table.
    EXPECT_EQ(table.GetOffsets()[14], k_freshOffsets[14] + 72);
    EXPECT_TRUE(table.Get<Slot::AngleMeasurements>().empty());
    // Only the stroke lists, only whole strokes.
    EXPECT_FALSE(table.AppendListElement(Slot::WhiteboardStrokes, bytes.data(), 35));
    EXPECT_FALSE(table.AppendListElement(Slot::UserNames, bytes.data(), 36));
}

TEST(StateSlotTableTest, AssignedTablesShareTheirBytesCopiesDoNot)
{
    StateSlotTable source;
    source.Set<Slot::ShaderUniforms>("xy");
    StateSlotTable assigned;
    // Must stay a statement of its own: written as an initialiser in the declaration above, it
    // would call the copy constructor, which does not share the bytes.
    assigned = source;
    const StateSlotTable copy(source);
    // The new text is as long as the old one, so the offsets held by the assigned table still fit
    // the shared bytes and it reads the new value.
    source.Set<Slot::ShaderUniforms>("zw");
    EXPECT_EQ(assigned.Get<Slot::ShaderUniforms>(), "zw");
    EXPECT_EQ(copy.Get<Slot::ShaderUniforms>(), "xy");

    // A size change moves only the writer's offsets: the other table then finds no value where it looks.
    source.Set<Slot::ShaderUniforms>("longer");
    std::string out = "kept";
    EXPECT_FALSE(assigned.GetSlot(Slot::AttachedShaderUniforms, out));
    EXPECT_EQ(out, "kept");
}

// Filled lists, a map entry and spare bytes at the end are all in the source, so the round trip
// covers more than the defaults. Comparing the stored bytes again also proves that reading and
// writing agree on the spare bytes.
TEST(StateSlotTableTest, AStoredTableReadsBackByteForByte)
{
    StateSlotTable source;
    source.Set<Slot::UserGeometry>(StateSync::StringList(32, "geometry"));
    source.Set<Slot::SurfaceTagOpacities>({{"cell", 0.25f}});
    source.Set<Slot::SelectedMesh>("0123456789");
    source.Set<Slot::SelectedMesh>("x"); // leaves 9 bytes past the last slot
    const std::vector<char> stored = Serialised(source);

    StateSlotTable target;
    QVSerialisation::Read(Over(stored), target);
    EXPECT_EQ(target.GetOffsets(), source.GetOffsets());
    EXPECT_EQ(Data(target), Data(source));
    EXPECT_EQ(Serialised(target), stored);
}

// A receiver skips reading a table it already holds: only bytes that would read back to this very table may
// count as held, since anything else read over it changes it.
TEST(StateSlotTableTest, OnlyItsOwnStoredBytesCountAsHeldByATable)
{
    StateSlotTable table;
    table.Set<Slot::SelectedMesh>("0123456789");
    table.Set<Slot::SelectedMesh>("x"); // 9 bytes past the last slot, which a shorter data would lose
    const std::vector<char> own = Serialised(table);
    EXPECT_TRUE(table.WritesAs(own.data(), own.size()));

    StateSlotTable changed;
    // The same lengths are written in the same order as for the original table, so the two differ
    // in the slot's value and not in size or offsets.
    changed.Set<Slot::SelectedMesh>("0123456789");
    changed.Set<Slot::SelectedMesh>("y");
    std::vector<char> lastByte = own;
    lastByte.back() ^= 1;
    std::vector<char> anOffset = own;
    // Byte 16 is the low byte of slot 1's offset, after the 8-byte count and slot 0's offset.
    // Flipping its lowest bit turns 4 into 5.
    anOffset[2 * sizeof(uint64_t)] ^= 1;
    const std::vector<char> cases[] = {
        Serialised(changed),                                   // one slot's value
        Serialised(StateSlotTable()),                          // the same slots, the data without the spare bytes
        std::vector<char>(own.begin(), own.end() - 1),         // cut short
        lastByte,                                              // the data's last byte
        anOffset,                                              // an offset
        StoredTable(34, std::vector<uint64_t>(table.GetOffsets().begin(), table.GetOffsets().end() - 1),
                    Data(table)),                              // an older table's count over the same data
        {},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(table.WritesAs(cases[i].data(), cases[i].size())) << "case " << i;

    // Read over a copy, each of them leaves a table that no longer writes as the original.
    for (size_t i = 0; i + 1 < std::size(cases); ++i)
    {
        StateSlotTable copy(table);
        // A refused read leaves the copy as it was, so it would still write the original bytes.
        // Only reads that succeed can be expected to change it.
        if (ReadError(copy, cases[i]).empty())
            EXPECT_NE(Serialised(copy), own) << "case " << i;
    }
}

// Reading writes the stored data over the front of the target's data without cutting the file. The
// target has 2554 bytes and the stored table 2544, so the target's own last 10 remain, although
// the offsets and values are all those of the stored table.
TEST(StateSlotTableTest, AShorterStoredTableKeepsTheTailOfTheTableReadInto)
{
    StateSlotTable target;
    target.Set<Slot::SelectedMesh>("0123456789");
    const std::vector<char> old = Data(target);
    const std::vector<char> tail(old.end() - 10, old.end());
    QVSerialisation::Read(Over(Serialised(StateSlotTable())), target);
    EXPECT_EQ(target.GetOffsets(), k_freshOffsets);
    const std::vector<char> now = Data(target);
    ASSERT_EQ(now.size(), 2554u);
    EXPECT_EQ(std::vector<char>(now.end() - 10, now.end()), tail);
    EXPECT_EQ(target.Get<Slot::SelectedMesh>(), "");
    EXPECT_EQ(target.Get<Slot::LineageTrackingGraph>().m_version, 1);
}

TEST(StateSlotTableTest, AnOlderTableWithFewerSlotsGetsTheLaterDefaults)
{
    StateSlotTable older;
    older.Set<Slot::ProjectMeshes>({"a", "b"});
    const std::vector<char> all = Data(older);
    // The same table as a build with 33 slots stored it: slots 0 to 32.
    const size_t length = size_t(older.GetOffsets()[33]);
    const std::vector<uint64_t> offsets(older.GetOffsets().begin(), older.GetOffsets().begin() + 33);
    StateSlotTable target;
    // Slot 33 is not in the stored table. A value is put there first, so that the test can tell a
    // default filled in from an old value left standing.
    target.Set<Slot::MeshOpacities>({{"kept?", 1.0f}});
    QVSerialisation::Read(Over(StoredTable(33, offsets, std::vector<char>(all.begin(), all.begin() + long(length)))),
                          target);

    // The first missing slot starts where the stored data ended: 2524 + 10 for the names "a" and
    // "b", each a 4-byte length and one character, gives 2534.
    EXPECT_EQ(target.GetOffsets()[33], int64_t(length));
    EXPECT_EQ(target.Get<Slot::ProjectMeshes>(), StateSync::StringList({"a", "b"}));
    EXPECT_TRUE(target.Get<Slot::MeshOpacities>().empty()) << "the default, not the table's old value";
    EXPECT_EQ(target.Get<Slot::LineageTrackingGraph>().m_version, 1);

    // Writing a slot the stored data lacked keeps the last stored one.
    target.Set<Slot::MeshOpacities>({{"m", 0.5f}});
    EXPECT_EQ(target.Get<Slot::ProjectMeshes>(), StateSync::StringList({"a", "b"}));
    EXPECT_EQ(target.Get<Slot::MeshOpacities>().at("m"), 0.5f);
    // Stored again, it has all 35 slots.
    StateSlotTable again;
    QVSerialisation::Read(Over(Serialised(target)), again);
    EXPECT_EQ(Data(again), Data(target));
}

TEST(StateSlotTableTest, SpareBytesAfterAnOlderTablesLastSlotAreDroppedSoItIsWrittenReadable)
{
    // An older table of one slot whose value is followed by spare bytes: they were allowed at the end of the
    // data, but defaults now follow them, and the table written back must still read.
    const std::string project = "project";
    Bytes slot0;
    slot0.Int(int32_t(project.size())).Append(std::vector<char>(project.begin(), project.end()));
    std::vector<char> data = slot0.Get();
    data.insert(data.end(), 32, '\x5a');
    StateSlotTable table;
    QVSerialisation::Read(Over(StoredTable(1, {0}, data)), table);
    EXPECT_EQ(table.Get<Slot::OpenedProject>(), project);
    // Slot 1 starts right after the 4-byte length and the 7 characters, at 11. Had the 32 spare
    // bytes stayed, slot 0 would span 43 bytes for an 11-byte value, and such a slot is refused as
    // damaged when the table is read again.
    EXPECT_EQ(table.GetOffsets()[1], int64_t(4 + project.size()));
    EXPECT_EQ(table.Get<Slot::LineageTrackingGraph>().m_version, 1);

    const std::vector<char> written = Serialised(table);
    StateSlotTable back;
    // Asserted first, because the comparisons below mean nothing if the table just written could
    // not be read.
    ASSERT_EQ(ReadError(back, written), "");
    EXPECT_EQ(back.Get<Slot::OpenedProject>(), project);
    EXPECT_EQ(Serialised(back), written);
}

// Each case breaks one thing in an otherwise valid stored table, or cuts it off. The exact message
// matters, as it tells a table from a newer version from a damaged one and from a file that ends
// too early.
TEST(StateSlotTableTest, NewerAndDamagedTablesAreRefusedAndChangeNothing)
{
    const StateSlotTable fresh;
    const std::vector<char> data = Data(fresh);
    std::vector<uint64_t> offsets(k_freshOffsets.begin(), k_freshOffsets.end());
    const std::string newer = "Cannot read this WorldState, which is from a newer version of Tessaly";
    const std::string damaged = "Cannot read this WorldState: its slot table is damaged";

    // Builds the fresh table's stored form with one offset replaced. With slot 1 at 8, for
    // example, slot 0 covers bytes 0 to 8, which is two empty strings where one belongs.
    auto withOffset = [&](size_t slot, uint64_t value)
    {
        std::vector<uint64_t> changed = offsets;
        changed[slot] = value;
        return StoredTable(35, changed, data);
    };
    std::vector<char> lyingCount = data;
    // Byte 16 is the low byte of slot 4's count. 33 names need at least 4 + 33 * 4 = 136 bytes,
    // but the slot has 132.
    lyingCount[16] = 33; // the first tool-name list claims 33 names in room for 32
    std::vector<char> shortLength = StoredTable(35, offsets, data);
    shortLength.resize(shortLength.size() - 1);
    std::vector<uint64_t> thirtySix = offsets;
    // The extra slot starts exactly at the end of the data, so its offset is within bounds and the
    // count of 36 is what gets the table refused. The case with a huge count holds no offsets at
    // all, so the count has to be judged before any offset is read.
    thirtySix.push_back(2544);

    const struct
    {
        const char* name;
        std::vector<char> stored;
        std::string error;
    } cases[] = {
        {"36 slots", StoredTable(36, thirtySix, data), newer},
        {"a huge slot count", Bytes().UInt64(~0ull).Get(), newer},
        {"no slot", StoredTable(0, {}, data), damaged},
        {"an offset past the data", withOffset(34, 2545), damaged},
        {"an offset far past the data", withOffset(3, ~0ull), damaged},
        {"a decreasing offset", withOffset(5, 140), damaged},
        {"a slot with bytes of two values", withOffset(1, 8), damaged},
        {"a count larger than its bytes", StoredTable(35, offsets, lyingCount), damaged},
        {"data that ends early", shortLength, "IO Error. Failed on Read in QVSerialisation.h line 567"},
        {"offsets that end early", Bytes().UInt64(35).UInt64(0).Get(),
         "IO Error. Failed on ReadUInt64 in QVSerialisation.h line 231"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StateSlotTable target;
        // The target differs from a fresh table, so a refused read that reset it to the defaults
        // would be noticed as well as one that stored part of the new data.
        target.Set<Slot::OpenedProject>("mine");
        const std::vector<char> before = Data(target);
        const StateSlotTable::Offsets beforeOffsets = target.GetOffsets();
        EXPECT_EQ(ReadError(target, c.stored), c.error);
        EXPECT_EQ(Data(target), before);
        EXPECT_EQ(target.GetOffsets(), beforeOffsets);
    }
}
} // namespace

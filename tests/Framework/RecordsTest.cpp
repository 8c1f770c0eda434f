/*
 * Pins the binary layout of the record types and the way they are read back. Samples with distinct
 * field values are encoded into a growing memory file and compared with bytes that Expected
 * assembles field by field, so an error shared by writer and reader still shows up against an
 * independent layout. Later tests decode those bytes again, cut them short, announce huge counts
 * or give the writer too little room. The error texts compared there include line numbers of
 * QVSerialisation.h, so moving code in that header can fail tests here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Framework/QVFileHandle.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{
using namespace QVSerialisation;

using Arrow = DecoratorToolManagerRecords::Arrow;
using Box = DecoratorToolManagerRecords::Box;
using ColorPoint = CountingPointManagerRecords::ColorPoint;
using PlacedLabelInfo = LabelManagerRecords::PlacedLabelInfo;
using PlacedLeaderLabelInfo = LabelManagerRecords::PlacedLeaderLabelInfo;
using DrawingNode = DrawingManagerRecords::DrawingNode;
using TrackingGraph = LineageTrackingManagerRecords::TrackingGraph;
using TrackingPoint = LineageTrackingManagerRecords::TrackingPoint;
using TrackingLink = LineageTrackingManagerRecords::TrackingLink;
using TrackingTrack = LineageTrackingManagerRecords::TrackingTrack;
using OnionPointSeries = LineageTrackingManagerRecords::OnionPointSeries;
using Anchor = MeasuringToolManagerRecords::Anchor;
using AngleAnchor = MeasuringToolManagerRecords::AngleAnchor;

// The file behind this handle starts empty and grows with what is written, so Encode needs no size
// in advance.
QV::FileHandle Growable()
{
    return QV::FileHandle(new MemoryFileAppenable(), {});
}

// The file is exactly as long as bytes and does not grow. Reads past the end come up short and
// writes past it are refused, which the error tests below rely on.
QV::FileHandle Over(const std::string& bytes)
{
    return QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), {});
}

// Returns the whole file from its first byte up to GetSize(), whatever the current position is
// after the write.
template<class T> std::string Encode(const T& value)
{
    QV::FileHandle file = Growable();
    Write(file, value);
    return std::string(file.GetPointerConst(), file.GetSize());
}

// The value is value-initialised first, so members that the reader does not store into keep their
// defaults. Comparing Tell() with the input length catches a reader that stops early even when the
// fields it did read look right. That check does not abort, so the value is returned in either
// case.
template<class T> T Decode(const std::string& bytes)
{
    T value{};
    QV::FileHandle file = Over(bytes);
    Read(file, value);
    EXPECT_EQ(file.Tell(), bytes.size()) << "the reader must take exactly the bytes written";
    return value;
}

// Expected bytes, built field by field in the documented order, independently of the serialisers.
class Expected
{
public:
    // Appends the object representation of the value, so the argument's type decides the width:
    // Put(uint16_t{5}) adds 2 bytes, Put(5) would add 4 and Put(1.0) adds 8. Spell the type out
    // wherever a field is not a plain int or float.
    template<class T> Expected& Put(T value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    // Whole-number literals in the braces become floats here, so Floats({1, 2}) adds 8 bytes of
    // floating-point data, not two integers.
    Expected& Floats(std::initializer_list<float> values)
    {
        for (float value : values)
            Put(value);
        return *this;
    }
    // Four bytes per value. The tests use it for element counts and integer vector components as
    // well as for plain int fields.
    Expected& Ints(std::initializer_list<int32_t> values)
    {
        for (int32_t value : values)
            Put(value);
        return *this;
    }
    // A four-byte length followed by the characters without a terminator: Text("hi") adds 2, 0, 0,
    // 0, 'h', 'i', six bytes in all.
    Expected& Text(const std::string& text)
    {
        Put(static_cast<int32_t>(text.size()));
        m_bytes += text;
        return *this;
    }
    // Refers to a member, so at the end of a chain that began with a temporary Expected() the
    // result must be copied or compared within the same statement.
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// The numbers run from 1 to 22 in the order in which the fields are stored, so two swapped fields
// give different bytes. At four bytes per number that makes the record 22 * 4 = 88 bytes long.
Arrow SampleArrow()
{
    Arrow arrow;
    arrow.a = {1, 2, 3, 4};
    arrow.b = {5, 6, 7, 8};
    arrow.threshold_along = {9, 10};
    arrow.color = {11, 12, 13, 14};
    arrow.alternativeColor = {15, 16, 17, 18};
    arrow.length = 19;
    arrow.aRadius = 20;
    arrow.bRadius = 21;
    arrow.id = 22;
    // Differs from the default so that a test can tell whether the flag travels with the record.
    // It does not: the 88 bytes are used up by the numbers above.
    arrow.isSelected = true;
    return arrow;
}

// Eighteen consecutive numbers of four bytes, 72 bytes encoded; the selection flag again adds
// nothing.
Box SampleBox()
{
    Box box;
    box.min = {1, 2, 3, 4};
    box.max = {5, 6, 7, 8};
    box.color = {9, 10, 11, 12};
    box.alternativeColor = {13, 14, 15, 16};
    box.edgeRadius = 17;
    box.id = 18;
    box.isSelected = true;
    return box;
}

// Ten floats, a two-byte strokeId and two ints give 40 + 2 + 8 = 50 bytes. With strokeId at
// 0xFFFF, a wider or sign-extended encoding of it would be visible.
DrawingNode SampleNode()
{
    DrawingNode node;
    node.position = {1, 2, 3};
    node.normal = {4, 5, 6};
    node.color = {7, 8, 9};
    node.size = 10;
    node.strokeId = 0xFFFF;
    node.command = 2;
    node.brushType = 3;
    return node;
}

// Four floats, one 32-bit flags word and sixteen matrix floats: 21 * 4 = 84 bytes.
MaskStroke SampleStroke()
{
    MaskStroke stroke;
    stroke.center = {1, 2, 3};
    stroke.radius = 4;
    stroke.flags = 0x40007;
    // The matrix is filled in the order in which it is stored. For i = 6 the element [1][2]
    // becomes 16, so the encoded matrix must read 10, 11, 12 and so on up to 25.
    for (int i = 0; i < 16; ++i)
        stroke.inverseRotation[i / 4][i % 4] = static_cast<float>(10 + i);
    return stroke;
}

// Points and links are added out of order on purpose of the layout test: the containers sort them,
// so key -4 must come before 7 in the encoded bytes. Each map key equals the first member of its
// value, and both are stored.
TrackingGraph SampleGraph()
{
    TrackingGraph graph;
    graph.m_version = 3;
    graph.points[7] = {7, 2, {1, 2, 3}, 5};
    graph.points[-4] = {-4, 0, {4, 5, 6}, 0};
    graph.links.insert({7, 9});
    graph.links.insert({-4, 7});
    graph.links.insert({7, 8});
    graph.tracks[1] = {1, -4, {255, 0, 128}, 2};
    return graph;
}

// ---------------------------------------------------------------------------------------------------------
// Byte layouts

TEST(RecordLayouts, FixedSizeRecordsHaveTheirSizes)
{
    // The encodings are computed while the table is built; the loop then compares lengths and the
    // count prefix.
    struct Row
    {
        const char* name;
        std::string one;  // one record
        std::string list; // a vector of two
        size_t size;
    };
    const Row rows[] = {
        {"Arrow", Encode(SampleArrow()), Encode(std::vector<Arrow>(2)), 88},
        {"Box", Encode(SampleBox()), Encode(std::vector<Box>(2)), 72},
        {"ColorPoint", Encode(ColorPoint{}), Encode(std::vector<ColorPoint>(2)), 20},
        {"Anchor", Encode(Anchor{}), Encode(std::vector<Anchor>(2)), 20},
        {"AngleAnchor", Encode(AngleAnchor{}), Encode(std::vector<AngleAnchor>(2)), 40},
        {"MaskStroke", Encode(SampleStroke()), Encode(std::vector<MaskStroke>(2)), 84},
        {"WhiteboardStroke", Encode(WhiteboardStroke{}), Encode(std::vector<WhiteboardStroke>(2)), 36},
        {"DrawingNode", Encode(SampleNode()), Encode(std::vector<DrawingNode>(2)), 50},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.one.size(), row.size);
        // A vector is a four-byte count followed by its elements without gaps: two arrows take 4 +
        // 2 * 88 = 180 bytes.
        EXPECT_EQ(row.list.size(), 4 + 2 * row.size);
        // The explicit length 4 is needed because the literal contains zero bytes, at which the
        // one-argument string constructor would stop.
        EXPECT_EQ(row.list.substr(0, 4), std::string("\x02\0\0\0", 4));
    }
    // An empty vector still writes its count.
    EXPECT_EQ(Encode(std::vector<Arrow>{}), std::string(4, '\0'));
    // For a record of fixed size the minimum equals the full size. Vector readers bound their
    // allocation with it, as RecordVectorsAreBoundedByTheBytesLeft checks.
    EXPECT_EQ(EncodedSize<Arrow>::k_min, 88u);
    EXPECT_EQ(EncodedSize<DrawingNode>::k_min, 50u);
}

TEST(RecordLayouts, DecorationsInFieldOrderWithoutTheSelection)
{
    // The chain's temporary lives until the end of this statement, so the bytes are copied into a
    // string here instead of being bound to a reference.
    const std::string arrow = Expected()
                                  .Floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
                                  .Ints({11, 12, 13, 14, 15, 16, 17, 18})
                                  .Floats({19, 20, 21})
                                  .Ints({22})
                                  .Bytes();
    EXPECT_EQ(Encode(SampleArrow()), arrow);
    // Flipping the flag must leave the bytes unchanged, which shows that the selection is left out
    // rather than stored somewhere unexpected.
    Arrow unselected = SampleArrow();
    unselected.isSelected = false;
    EXPECT_EQ(Encode(unselected), arrow);

    const std::string box = Expected()
                                .Floats({1, 2, 3, 4, 5, 6, 7, 8})
                                .Ints({9, 10, 11, 12, 13, 14, 15, 16})
                                .Floats({17})
                                .Ints({18})
                                .Bytes();
    EXPECT_EQ(Encode(SampleBox()), box);
}

TEST(RecordLayouts, SmallRecordsInFieldOrder)
{
    // ColorPoint and Anchor are both 20 bytes long and differ only in whether the last two values
    // are ints or floats, which a size check could not tell apart.
    EXPECT_EQ(Encode(ColorPoint{{1, 2, 3}, 4, 5}), Expected().Floats({1, 2, 3}).Ints({4, 5}).Bytes());
    EXPECT_EQ(Encode(Anchor{{1, 2, 3}, 4, 5}), Expected().Floats({1, 2, 3, 4, 5}).Bytes());
    EXPECT_EQ(Encode(AngleAnchor{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 10}),
              Expected().Floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).Bytes());
    EXPECT_EQ(Encode(WhiteboardStroke{{1, 2}, {3, 4}, {5, 6, 7, 8}, 9.5f}),
              Expected().Ints({1, 2, 3, 4, 5, 6, 7, 8}).Floats({9.5f}).Bytes());
    // No padding follows the two-byte strokeId: it sits at offset 40 and the ints start at 42.
    EXPECT_EQ(Encode(SampleNode()),
              Expected().Floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).Put(uint16_t{0xFFFF}).Ints({2, 3}).Bytes());
    EXPECT_EQ(Encode(SampleStroke()), Expected()
                                          .Floats({1, 2, 3, 4})
                                          .Put(uint32_t{0x40007})
                                          .Floats({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})
                                          .Bytes());
}

TEST(RecordLayouts, Labels)
{
    EXPECT_EQ(Encode(PlacedLabelInfo{{1, 2, 3}, "hi", 0.5f}),
              Expected().Floats({1, 2, 3}).Text("hi").Floats({0.5f}).Bytes());
    const PlacedLeaderLabelInfo leader{2, {1, 2, 3}, "abc", 4, {5, 6, 7}};
    const std::string bytes = Encode(leader);
    // The sum is 39 bytes. The text is not padded, so the float after "abc" starts at the odd
    // offset 4 + 12 + 4 + 3 = 23.
    EXPECT_EQ(bytes.size(), 4u + 12 + 4 + 3 + 4 + 12);
    EXPECT_EQ(bytes, Expected().Ints({2}).Floats({1, 2, 3}).Text("abc").Floats({4, 5, 6, 7}).Bytes());
}

TEST(RecordLayouts, TrackingGraph)
{
    // A default graph has version 1, followed by zero counts for points, links and tracks, 16
    // bytes in all.
    EXPECT_EQ(Encode(TrackingGraph{}), Expected().Ints({1, 0, 0, 0}).Bytes());

    Expected expected;
    expected.Ints({3, 2});
    // The eight-byte value appears twice, first as the map key and then as the first member of the
    // point. A point entry is therefore 8 + 8 + 4 + 12 + 2 = 34 bytes.
    expected.Put(int64_t{-4}).Put(int64_t{-4}).Ints({0}).Floats({4, 5, 6}).Put(uint16_t{0});
    expected.Put(int64_t{7}).Put(int64_t{7}).Ints({2}).Floats({1, 2, 3}).Put(uint16_t{5});
    expected.Ints({3});
    // The links are ordered as pairs: (-4, 7), (7, 8), (7, 9). They have no separate key, hence 16
    // bytes per link.
    expected.Put(int64_t{-4}).Put(int64_t{7}).Put(int64_t{7}).Put(int64_t{8}).Put(int64_t{7}).Put(int64_t{9});
    expected.Ints({1});
    expected.Put(int64_t{1}).Put(int64_t{1}).Put(int64_t{-4}).Ints({255, 0, 128}).Put(uint16_t{2});
    const std::string bytes = Encode(SampleGraph());
    EXPECT_EQ(bytes, expected.Bytes());
    // 16 bytes of version and counts, 68 of points, 48 of links and 38 for the one track make 170.
    EXPECT_EQ(bytes.size(), 16u + 34 * 2 + 16 * 3 + 38 * 1);
}

TEST(RecordLayouts, OnionPointSeriesMap)
{
    OnionPointSeries series;
    series.m_color = {10, 20, 30};
    series.m_framePositions[5] = {1, 2, 3};
    series.m_framePositions[-1] = {4, 5, 6};
    const std::map<int, OnionPointSeries> map = {{9, series}};
    const std::string bytes = Encode(map);
    // Map count, key, colour and inner count, then a four-byte frame number and a twelve-byte
    // position for both frames: 56 bytes.
    EXPECT_EQ(bytes.size(), 4u + 4 + 12 + 4 + 2 * 16);
    // In the first group, 1 is the map count, 9 the key, 10 to 30 the colour, 2 the number of
    // frames and -1 the lowest frame, which precedes frame 5 although it was added later.
    EXPECT_EQ(bytes, Expected().Ints({1, 9, 10, 20, 30, 2, -1}).Floats({4, 5, 6}).Ints({5}).Floats({1, 2, 3}).Bytes());
}

TEST(RecordLayouts, LengthMeasurements)
{
    // The empty measurement keeps its place in the list: it is written as a count of zero, so the
    // first twelve bytes hold 2, 0 and 3.
    const std::vector<std::vector<Anchor>> measurements = {{}, {Anchor{}, Anchor{{1, 1, 1}, 2, 2}, Anchor{}}};
    const std::string bytes = Encode(measurements);
    EXPECT_EQ(bytes.size(), 4u + 4 + 4 + 3 * 20);
    EXPECT_EQ(bytes.substr(0, 12), Expected().Ints({2, 0, 3}).Bytes());
}

TEST(RecordLayouts, SharedStateCollections)
{
    EXPECT_EQ(Encode(std::map<int, int>{{3, 4}}), Expected().Ints({1, 3, 4}).Bytes());
    // The entries are given as b, a and come out as a, b, because a std::map is walked in key
    // order.
    EXPECT_EQ(Encode(std::map<std::string, float>{{"b", 2}, {"a", 1}}),
              Expected().Ints({2}).Text("a").Floats({1}).Text("b").Floats({2}).Bytes());
    EXPECT_EQ(Encode(std::map<std::string, glm::mat4>{{"m", glm::mat4(2.0f)}}),
              Expected().Ints({1}).Text("m").Floats({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}).Bytes());
    // The members of a pair are written one by one, so an element takes 2 + 4 = 6 bytes with no
    // alignment gap between them.
    EXPECT_EQ(Encode(std::vector<std::pair<uint16_t, uint32_t>>{{1, 2}, {3, 4}}),
              Expected().Ints({2}).Put(uint16_t{1}).Put(uint32_t{2}).Put(uint16_t{3}).Put(uint32_t{4}).Bytes());
    EXPECT_EQ(Encode(std::vector<std::pair<float, float>>{{1, 2}}), Expected().Ints({1}).Floats({1, 2}).Bytes());
    EXPECT_EQ(Encode(std::vector<std::pair<float, glm::vec3>>{{1, {2, 3, 4}}}),
              Expected().Ints({1}).Floats({1, 2, 3, 4}).Bytes());
    EXPECT_EQ(Encode(std::vector<std::string>{"x", "yz"}), Expected().Ints({2}).Text("x").Text("yz").Bytes());
}

TEST(RecordLayouts, VoiceBuffersAreAFixedBlockWithoutPadding)
{
    // The block encodes to nearly 87 KB, so the tests keep it on the heap. make_unique
    // value-initialises it, and the comparison below expects zero bytes throughout.
    auto block = std::make_unique<WorldStateUserAudioBlock>();
    EXPECT_EQ(Encode(*block), std::string(86916, '\0'));

    block->users[0].samples[0] = -2;
    block->users[0].time = 1.0;
    // This is the last sample of the last user, so an array that is one element short would be
    // noticed. A user takes 1354 * 2 + 8 = 2716 bytes, and 32 users plus the four-byte trailer
    // give 86916.
    block->users[31].samples[1353] = 0x1234;
    block->trailer = 7;
    const std::string bytes = Encode(*block);
    // An ASSERT, because the substr calls below need the full length to be there.
    ASSERT_EQ(bytes.size(), 86916u);
    EXPECT_EQ(bytes.substr(0, 2), Expected().Put(int16_t{-2}).Bytes());
    EXPECT_EQ(bytes.substr(2708, 8), Expected().Put(1.0).Bytes()); // the time follows the samples directly
    // The offset is 31 * 2716 + 2706 = 86902, directly before the last user's time at 86904.
    EXPECT_EQ(bytes.substr(31 * 2716 + 1353 * 2, 2), Expected().Put(int16_t{0x1234}).Bytes());
    EXPECT_EQ(bytes.substr(86912), Expected().Ints({7}).Bytes());

    auto back = std::make_unique<WorldStateUserAudioBlock>();
    Read(Over(bytes), *back);
    EXPECT_EQ(back->users[0].samples[0], -2);
    EXPECT_EQ(back->users[0].time, 1.0);
    EXPECT_EQ(back->users[31].samples[1353], 0x1234);
    EXPECT_EQ(back->trailer, 7);
}

TEST(RecordLayouts, MeshRecords)
{
    // Even with nothing in it the record has two block counts, four ints and six floats: 8 + 16 +
    // 24 = 48 bytes.
    EXPECT_EQ(Encode(MeshGeometryRecord{}).size(), 48u);
    MeshGeometryRecord geometry;
    geometry.vertexBlock = {'v', 'b'};
    geometry.uncompressedVertexSize = 48;
    geometry.floatsPerVertex = 4;
    geometry.indexBlock = {'i'};
    geometry.uncompressedIndexSize = 6;
    geometry.bytesPerIndex = 2;
    geometry.boundsMin = {-1, -2, -3};
    geometry.boundsMax = {1, 2, 3};
    // The blocks are counted like strings, so Text can describe them. The sizes that follow are
    // independent fields and need not match the block lengths, as 48 next to a two-byte block
    // shows.
    EXPECT_EQ(Encode(geometry),
              Expected().Text("vb").Ints({48, 4}).Text("i").Ints({6, 2}).Floats({-1, -2, -3, 1, 2, 3}).Bytes());

    MeshMaterialRecord material;
    material.type = 9;
    material.width = 2;
    material.height = 3;
    material.depth = 1;
    material.imageBlock = {0xFF, 0x00, 0x7F};
    material.vectors = {{1, 2, 3}};
    // The last 3 in this group is the byte count of the image block, not a dimension; the 1 after
    // the bytes counts the vectors.
    EXPECT_EQ(Encode(material), Expected()
                                    .Ints({9, 2, 3, 1, 3})
                                    .Put(uint8_t{0xFF})
                                    .Put(uint8_t{0})
                                    .Put(uint8_t{0x7F})
                                    .Ints({1})
                                    .Floats({1, 2, 3})
                                    .Bytes());

    // A pair has no count in front: 24 bytes for two corners.
    const std::pair<glm::vec3, glm::vec3> box = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(Encode(box), Expected().Floats({1, 2, 3, 4, 5, 6}).Bytes());
}

// ---------------------------------------------------------------------------------------------------------
// Reading back

TEST(RecordReading, EveryRecordReadsBackWhatWasWritten)
{
    // Re-encoding what was read gives the same bytes: every stored member came back.
    struct Row
    {
        const char* name;
        std::function<std::string()> roundTrip;
        std::string original;
    };
    // T is deduced from the argument, so a row names its type once. The original bytes are made at
    // once, while the round trip waits until the loop calls it under SCOPED_TRACE, so a failed
    // check in Decode is reported with the row's name.
    auto row = [](const char* name, auto value) {
        using T = decltype(value);
        return Row{name, [value] { return Encode(Decode<T>(Encode(value))); }, Encode(value)};
    };
    OnionPointSeries series;
    series.m_color = {1, 2, 3};
    series.m_framePositions = {{0, {1, 2, 3}}, {4, {5, 6, 7}}};
    MeshGeometryRecord geometry;
    // The zero byte in the middle must survive, since the block's length comes from its count and
    // not from a terminator.
    geometry.vertexBlock = {'a', '\0', 'c'};
    geometry.bytesPerIndex = 4;
    geometry.boundsMax = {1, 2, 3};
    MeshMaterialRecord material;
    material.imageBlock = {1, 2, 3};
    material.vectors = {{1, 2, 3}, {4, 5, 6}};
    // Besides filled records the rows hold default records, an empty text and an empty inner
    // vector. Comparing bytes rather than members lets SampleArrow pass although its selection is
    // lost on the way.
    const Row rows[] = {
        row("arrows", std::vector<Arrow>{SampleArrow(), Arrow{}}),
        row("boxes", std::vector<Box>{SampleBox()}),
        row("points", std::vector<ColorPoint>{{{1, 2, 3}, 4, 5}}),
        row("labels", std::vector<PlacedLabelInfo>{{{1, 2, 3}, "label", 2}, {{}, "", 0}}),
        row("leader labels", std::vector<PlacedLeaderLabelInfo>{{1, {1, 2, 3}, "text", 2, {4, 5, 6}}}),
        row("drawing", std::vector<DrawingNode>{SampleNode(), DrawingNode{}}),
        row("strokes", std::vector<MaskStroke>{SampleStroke()}),
        row("whiteboard", std::vector<WhiteboardStroke>{{{1, 2}, {3, 4}, {5, 6, 7, 8}, 9}}),
        row("angles", std::vector<AngleAnchor>{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 10}}),
        row("lengths", std::vector<std::vector<Anchor>>{{{{1, 2, 3}, 4, 5}}, {}}),
        row("graph", SampleGraph()),
        row("series", std::map<int, OnionPointSeries>{{3, series}, {-2, OnionPointSeries{}}}),
        row("geometry", geometry),
        row("material", material),
        row("bounding box", std::pair<glm::vec3, glm::vec3>{{1, 2, 3}, {4, 5, 6}}),
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.roundTrip(), r.original);
    }
}

TEST(RecordReading, MembersNotStoredKeepTheirDefaults)
{
    const Arrow arrow = Decode<Arrow>(Encode(SampleArrow()));
    // The sample had the flag set; the decoded arrow shows the default instead.
    EXPECT_FALSE(arrow.isSelected);
    EXPECT_EQ(arrow.id, 22);
    EXPECT_EQ(arrow.threshold_along, glm::vec2(9, 10));
    EXPECT_FALSE(Decode<Box>(Encode(SampleBox())).isSelected);

    OnionPointSeries series;
    // Set to the opposite of the default that is expected back, otherwise the check below could
    // not distinguish a stored flag from one that was left alone.
    series.m_isGrabHandleDirty = false;
    series.m_color = {1, 2, 3};
    const OnionPointSeries back = Decode<OnionPointSeries>(Encode(series));
    EXPECT_TRUE(back.m_isGrabHandleDirty);
    EXPECT_EQ(back.m_grabHandle, nullptr);
    EXPECT_EQ(back.m_color, glm::ivec3(1, 2, 3));

    const TrackingGraph graph = Decode<TrackingGraph>(Encode(SampleGraph()));
    EXPECT_EQ(graph.m_version, 3);
    EXPECT_EQ(graph.points.at(7).position, glm::vec3(1, 2, 3));
    EXPECT_EQ(graph.links, (std::set<TrackingLink>{{-4, 7}, {7, 8}, {7, 9}}));
    EXPECT_EQ(graph.tracks.at(1).color, glm::ivec3(255, 0, 128));
}

TEST(RecordReading, CutShortThrowsAtTheFailingFieldAndKeepsTheFieldsBefore)
{
    const std::string arrow = Encode(SampleArrow());
    struct Row
    {
        size_t length;
        const char* message;
    };
    // The lengths are byte offsets into the 88-byte arrow. Length 40 ends right after the ten
    // floats, so the first colour int finds nothing. Length 87 leaves three of the four bytes of
    // id, which starts at 84.
    const Row rows[] = {
        {0, "IO Error. Failed on ReadFloat in QVSerialisation.h line 239"},
        {40, "IO Error. Failed on ReadInt in QVSerialisation.h line 191"},   // in `color`
        {87, "IO Error. Failed on ReadInt in QVSerialisation.h line 191"},   // in `id`
        {75, "IO Error. Failed on ReadFloat in QVSerialisation.h line 239"}, // in `aRadius`
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.length);
        Arrow value;
        try
        {
            Read(Over(arrow.substr(0, row.length)), value);
            // Without this a read that wrongly succeeds would skip the catch block and pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), row.message);
        }
        // threshold_along occupies bytes 32 to 39, so with 40 bytes or more it was complete before
        // the failure and must hold its values.
        if (row.length >= 40)
        {
            EXPECT_EQ(value.threshold_along, glm::vec2(9, 10));
        }
    }

    const std::string graph = Encode(SampleGraph());
    TrackingGraph value;
    try
    {
        // Four bytes of version, four of count and eight of key are present. The next read is the
        // point's own eight-byte first member, which is where the message comes from.
        Read(Over(graph.substr(0, 16)), value); // version, count and the first key
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "IO Error. Failed on ReadInt64 in QVSerialisation.h line 223");
    }
    EXPECT_EQ(value.m_version, 3);
}

TEST(RecordReading, RecordVectorsAreBoundedByTheBytesLeft)
{
    // 2^31 - 1 arrows announced over 100 bytes: at most two are allocated (100 / 88 + 1).
    const std::string bytes = Expected().Ints({0x7FFFFFFF}).Bytes() + std::string(100, '\0');
    std::vector<Arrow> arrows;
    EXPECT_THROW(Read(Over(bytes), arrows), std::runtime_error);
    EXPECT_LE(arrows.size(), 2u);

    // The minimum is 4 + 12 + 4 + 4 + 12 = 36 with an empty text, so the vector may have at most
    // 100 / 36 + 1 = 3 elements.
    std::vector<PlacedLeaderLabelInfo> labels; // 36 bytes at least
    EXPECT_THROW(Read(Over(bytes), labels), std::runtime_error);
    EXPECT_LE(labels.size(), 3u);

    std::vector<int32_t> negative;
    // std::length_error derives from std::logic_error, so a handler for the std::runtime_error of
    // a short read does not catch it.
    EXPECT_THROW(Read(Over(Expected().Ints({-5}).Bytes()), negative), std::length_error);
}

TEST(RecordWriting, RefusedWriteThrowsAtTheFailingField)
{
    // Ten floats and two colour ints fill 48 bytes. The third int needs four and finds two, so it
    // is refused whole and the position stays at 48.
    QV::FileHandle file = Over(std::string(50, '\0'));
    try
    {
        Write(file, SampleArrow());
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "IO Error. Failed on WriteInt in QVSerialisation.h line 78"); // `color`
    }
    EXPECT_EQ(file.Tell(), 48u);

    // Exactly the first user's samples fit; the time that follows them is the first value to be
    // refused.
    QV::FileHandle voice = Over(std::string(2708, '\0'));
    try
    {
        Write(voice, WorldStateUserAudioBlock{});
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "IO Error. Failed on WriteDouble in QVSerialisation.h line 134");
    }
}

} // namespace

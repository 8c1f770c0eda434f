// The narration file: its bytes for every version, reading back, the sharing rules of copies, and damaged files.

#include <gtest/gtest.h>

#include "Media/Narration/NarrationFile.h"
#include "Media/Narration/NarrationTestSupport.h"

using namespace NarrationTest;

namespace
{

// A model that has something in every section.
NarrationFile FullModel(uint16_t version)
{
    NarrationFile model;
    // The sections below are filled alike for any version, so the version alone decides which of
    // them reach the file.
    model.header.formatVersion = version;
    model.header.minBuildNumber = 77;
    model.projectNames = {"Brain"};
    model.supplementaryFilePaths = {"slides/a.png"};
    model.narration.narrationDurationSeconds = 12;
    model.narration.recording = Memory(std::string("REC"));
    model.preview = Memory(std::string("PV"));
    model.audioTrack = Memory(std::string("AU"));
    NarrationFile::NarrationIndexEntry entry;
    entry.state.SetOpenedProject("Brain");
    // The offset 3 is the end of the three-byte recording "REC".
    entry.fileOffset = 3;
    // One list with one node in it, which gives the two counts of 1 in the version 5 bytes.
    entry.drawingNodes = {{Node(1.0f)}};
    model.narrationIndex.emplace(1.5, entry);
    model.seekThumbnails.emplace(2.0, SmallRaster(9));
    return model;
}

// The bytes of FullModel(version), field by field.
std::vector<char> FullModelBytes(uint16_t version)
{
    // Built again only to take the state's bytes from its index entry; the other fields are
    // written out by hand, so that a change of layout shows up.
    const NarrationFile model = FullModel(version);
    Bytes b;
    b.UInt16(version).UInt(77);
    b.Int(1).String("Brain");
    b.Int(1).String("slides/a.png");
    b.Int(12);
    // Embedded files carry a 64-bit length, whereas strings and lists carry a 32-bit one.
    b.UInt64(3).Append({'R', 'E', 'C'});
    b.UInt64(2).Append({'P', 'V'});
    // Versions 2, 3 and 4 each add a section at the end. Version 5 instead extends each index
    // entry, so its bytes lie before the thumbnails, and a reader has to know the version before
    // it reads the index.
    if (version >= 2)
        b.UInt64(2).Append({'A', 'U'});
    if (version >= 3)
    {
        b.Int(1).Double(1.5).Append(StateBytes(model.narrationIndex.at(1.5).state)).UInt64(3);
        if (version >= 5)
        {
            b.Int(1).Int(1);
            AppendNode(b, Node(1.0f));
        }
    }
    // Count, time, format and three dimensions come before the pixels. The 2 by 1 by 1 raster has
    // the pixels 9 and 10, yet four bytes are stored, the last two zero.
    if (version >= 4)
        b.Int(1).Double(2.0).Int(Raster::R8).Int(2).Int(1).Int(1).Append({9, 10, 0, 0});
    return b.Get();
}

std::vector<char> Written(const NarrationFile& model)
{
    // Starts from an empty memory file, so the result holds the writer's bytes and nothing else.
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::WriteToFile(file, model);
    return Contents(file);
}

NarrationFile ReadBack(const std::vector<char>& bytes)
{
    // A fresh model for each read: a section that the file lacks then shows its constructed value
    // and not a leftover.
    NarrationFile model;
    QVSerialisation::ReadFromFile(StateSyncTest::Over(bytes), model);
    return model;
}

} // namespace

// Each version writes exactly its sections and reads back exactly those; the others keep their constructed values.
TEST(NarrationFileTest, EveryVersionWritesAndReadsItsOwnLayout)
{
    // Version 6 has no section of its own here: it meets the same conditions as 5 and has to give
    // the version 5 layout behind its own number.
    for (uint16_t version : {1, 2, 3, 4, 5, 6})
    {
        SCOPED_TRACE(version);
        const std::vector<char> expected = FullModelBytes(version);
        EXPECT_EQ(Written(FullModel(version)), expected);

        const NarrationFile read = ReadBack(expected);
        EXPECT_EQ(read.header.formatVersion, version);
        EXPECT_EQ(uint32_t(read.header.minBuildNumber), 77u);
        EXPECT_EQ(read.projectNames, std::vector<std::string>{"Brain"});
        EXPECT_EQ(read.supplementaryFilePaths, std::vector<std::string>{"slides/a.png"});
        EXPECT_EQ(read.narration.narrationDurationSeconds, 12);
        EXPECT_EQ(Text(read.narration.recording), "REC");
        EXPECT_EQ(Text(read.preview), "PV");
        EXPECT_EQ(Text(read.audioTrack), version >= 2 ? "AU" : "");
        // Has to stop the test on a mismatch, because the entry is fetched with at(1.5) right
        // after.
        ASSERT_EQ(read.narrationIndex.size(), version >= 3 ? 1u : 0u);
        if (version >= 3)
        {
            const auto& entry = read.narrationIndex.at(1.5);
            EXPECT_EQ(entry.fileOffset, 3u);
            EXPECT_EQ(entry.state.GetOpenedProject(), "Brain");
            EXPECT_EQ(entry.drawingNodes.size(), version >= 5 ? 1u : 0u);
            if (version >= 5)
            {
                ASSERT_EQ(entry.drawingNodes[0].size(), 1u);
                EXPECT_EQ(entry.drawingNodes[0][0].position, Node(1.0f).position);
                EXPECT_EQ(entry.drawingNodes[0][0].strokeId, 7);
                EXPECT_EQ(entry.drawingNodes[0][0].brushType, 2);
            }
        }
        ASSERT_EQ(read.seekThumbnails.size(), version >= 4 ? 1u : 0u);
        if (version >= 4)
        {
            const Raster& raster = read.seekThumbnails.at(2.0);
            EXPECT_EQ(raster.GetSize(), glm::ivec3(2, 1, 1));
            EXPECT_EQ(raster.m_data.get()[0], 9);
            EXPECT_EQ(raster.m_data.get()[1], 10);
        }
        // A model read from a file writes the same bytes again (a version-3 file stays without strokes and
        // thumbnails).
        EXPECT_EQ(Written(read), expected);
    }
}

TEST(NarrationFileTest, SmallestFilesAndEmptyEmbeddedFiles)
{
    struct Case
    {
        uint16_t version;
        size_t size;
    };
    // Version 1 takes 6 bytes of header, two list counts of 4, a duration of 4 and two file
    // lengths of 8: 6 + 8 + 4 + 16 = 34. Version 2 adds a length of 8, version 3 an index count of
    // 4 and version 4 a thumbnail count of 4. Version 5 stays at 50, because its stroke counts
    // exist only inside index entries.
    for (const Case& c : {Case{1, 34}, Case{2, 42}, Case{3, 46}, Case{4, 50}, Case{5, 50}})
    {
        SCOPED_TRACE(c.version);
        NarrationFile model;
        model.header.formatVersion = c.version;
        const std::vector<char> bytes = Written(model);
        ASSERT_EQ(bytes.size(), c.size);
        // After the header every field is a zero count: lists, duration, embedded files, index, thumbnails.
        EXPECT_EQ(std::vector<char>(bytes.begin() + 6, bytes.end()), std::vector<char>(c.size - 6, 0));
        const NarrationFile read = ReadBack(bytes);
        EXPECT_EQ(read.narration.recording.GetSize(), 0u);
        EXPECT_EQ(read.audioTrack.GetSize(), 0u);
        EXPECT_TRUE(read.narrationIndex.empty());
    }
}

TEST(NarrationFileTest, HeaderAloneReadsTheFirstSixBytes)
{
    const std::vector<char> bytes = FullModelBytes(5);
    QV::FileHandle file = StateSyncTest::Over(bytes);
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    NarrationFile::NarrationFileHeader header;
    QVSerialisation::Read(stream, header);
    EXPECT_EQ(header.formatVersion, 5);
    EXPECT_EQ(uint32_t(header.minBuildNumber), 77u);
    // Two bytes of version and four of build number: reading a header takes nothing beyond them,
    // so a caller can look at the version alone.
    EXPECT_EQ(file.Tell(), 6u);
}

TEST(NarrationFileTest, EqualIndexTimesKeepTheLastEntry)
{
    // Index bytes do not tell whether strokes follow each entry, so the reader is told by its last
    // argument. Both layouts have to treat equal times alike.
    for (bool withStrokes : {false, true})
    {
        SCOPED_TRACE(withStrokes);
        NarrationFile::NarrationIndexEntry first;
        first.fileOffset = 10;
        first.drawingNodes = {{Node(1.0f)}};
        NarrationFile::NarrationIndexEntry second;
        second.fileOffset = 20;
        Bytes b;
        b.Int(2).Double(4.0).Append(StateBytes(first.state)).UInt64(10);
        if (withStrokes)
        {
            b.Int(1).Int(1);
            AppendNode(b, Node(1.0f));
        }
        b.Double(4.0).Append(StateBytes(second.state)).UInt64(20);
        // With strokes, an entry without any still needs its zero count.
        if (withStrokes)
            b.Int(0);
        QV::FileHandle file = StateSyncTest::Over(b.Get());
        QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
        NarrationFile::NarrationIndex index;
        QVSerialisation::ReadNarrationIndex(stream, index, withStrokes);
        ASSERT_EQ(index.size(), 1u);
        EXPECT_EQ(index.at(4.0).fileOffset, 20u);
        // The later entry replaces the earlier one whole. Merging the two would leave the first
        // entry's node here in the round with strokes.
        EXPECT_TRUE(index.at(4.0).drawingNodes.empty());
    }
}

TEST(NarrationFileTest, ReadingLeavesTheRecordingAtItsEnd)
{
    const NarrationFile read = ReadBack(FullModelBytes(5));
    // After ReadFromFile the recording has to be rewound before it is used from its start;
    // ReadFileWorkingDir, in contrast, returns it at 0.
    EXPECT_EQ(read.narration.recording.Tell(), 3u);
}

TEST(NarrationFileTest, CopiesShareTheirFilesButNotTheirHandles)
{
    NarrationFile source = FullModel(5);
    NarrationFile copy = source;
    // The position has to be set first, so that the one byte lands on the "R" and turns "REC" into
    // "XEC" in the file both models share.
    copy.narration.recording.Seek(0);
    copy.narration.recording.Write("X", 1);
    EXPECT_EQ(Text(source.narration.recording), "XEC");

    // Assigning a handle binds only the copy to another file, whereas writing through it, as
    // above, reaches the source too.
    copy.narration.recording = Memory(std::string("NEW"));
    EXPECT_EQ(Text(source.narration.recording), "XEC");

    // The index entry's slot table is the copy's own; its global block is shared.
    NarrationFile::NarrationIndexEntry& copied = copy.narrationIndex.at(1.5);
    copied.state.SetOpenedProject("Other");
    EXPECT_EQ(source.narrationIndex.at(1.5).state.GetOpenedProject(), "Brain");
    // Editing a global in a copied entry changes the source as well, so a copy of the model is no
    // protection for these values.
    copied.state.Set(StateSync::Global::UserColors, 0, 1234);
    EXPECT_EQ(source.narrationIndex.at(1.5).state.Get(StateSync::Global::UserColors, 0), 1234);

    NarrationFile moved = std::move(copy);
    EXPECT_FALSE(copy.narration.recording.Valid());
    EXPECT_TRUE(copy.narrationIndex.empty());
    EXPECT_EQ(Text(moved.narration.recording), "NEW");
}

// Cut anywhere, a file is refused with an error and never read past its end (the file is exactly as long as its
// bytes, and the sanitizer build checks every access).
TEST(NarrationFileTest, EveryCutOfAFileIsRefused)
{
    // Version 5 has all sections, so the cuts fall in counts, strings, embedded files, the state,
    // a node and the thumbnail.
    const std::vector<char> bytes = FullModelBytes(5);
    // Runs from the empty file to one byte short; the full length is left out because it reads.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        const std::vector<char> head(bytes.begin(), bytes.begin() + cut);
        NarrationFile model;
        EXPECT_ANY_THROW(QVSerialisation::ReadFromFile(StateSyncTest::Over(head), model));
    }
}

TEST(NarrationFileTest, LengthsAndCountsBeyondTheFileAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
        const char* message; // the start of the error text
    };
    // Each case appends to its own copy of this header, so the cases do not build on one another.
    const Bytes header = Bytes().UInt16(5).UInt(1);
    // Each length promises more than the bytes behind it hold. The largest 64-bit recording length
    // would wrap if it were added to a position, and the thumbnail's 2^20 by 2^20 pixels make
    // 2^40, which is 0 in 32-bit arithmetic. The texts matter as much as the throw: a failed
    // allocation of such a size would not start with them.
    const std::vector<Case> cases = {
        {"project count", Bytes(header).Int(1000000000).Get(), "IO Error. Failed on "},
        {"negative project count", Bytes(header).Int(-5).Get(), "QVSerialisation: negative element count"},
        {"string length", Bytes(header).Int(1).Int(0x7fffffff).Get(), "IO Error. Failed on "},
        {"recording length", Bytes(header).Int(0).Int(0).Int(0).UInt64(~uint64_t(0)).Get(), "IO Error. Failed on Read"},
        {"preview length", Bytes(header).Int(0).Int(0).Int(0).UInt64(0).UInt64(9).Append({1, 2}).Get(),
         "IO Error. Failed on Read"},
        {"index count", Bytes(header).Int(0).Int(0).Int(0).UInt64(0).UInt64(0).UInt64(0).Int(1 << 30).Get(),
         "IO Error. Failed on "},
        {"thumbnail size",
         Bytes(header).Int(0).Int(0).Int(0).UInt64(0).UInt64(0).UInt64(0).Int(0).Int(1).Double(0).Int(0).Int(1 << 20)
             .Int(1 << 20).Int(1).Get(),
         "IO Error. Failed on Read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NarrationFile model;
        try
        {
            QVSerialisation::ReadFromFile(StateSyncTest::Over(c.bytes), model);
            ADD_FAILURE() << "read";
        }
        catch (const std::exception& error)
        {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for a prefix, and the rest of the message is free.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

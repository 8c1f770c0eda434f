// The volume file as a storage engine: round trips, rewrites, live growth, corruption and truncation,
// the opening checks and the cross-process lock.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <xxhash.h>

#include "ProjectFileIO/VolumeFileTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace VolumeTest::VolumeFileTestLocal
{

namespace
{

// Reads eight bytes at any offset; memcpy makes unaligned ones such as 140 legal. Nothing checks
// the range, so `at` + 8 must not pass the end of `b`. The value comes in the byte order of the
// machine running the test.
uint64_t U64(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// The four-byte counterpart of U64, with the same precondition: `at` + 4 must lie within `b`.
int32_t I32(const std::vector<uint8_t>& b, size_t at)
{
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Convert writes and closes a finalised file, Reopen opens it again under the status the test
// expects. Between the two a test may read or alter the bytes at m_path, as no VolumeFile holds
// them then.
class VolumeFileTest : public TempFolder
{
protected:
    // Two frames, all 9 blocks of frame 0 and the root and two leaves of frame 1, some of them noise (raw).
    Content Convert(int frames = 2)
    {
        auto created = VolumeFile::Create(m_path);
        EXPECT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
        VolumeFile& file = *created.m_file;
        EXPECT_TRUE(file.Init(UINT16, SingleChannel, k_block, frames, k_levels));
        Content content;
        content.m_frames = frames;
        std::vector<std::pair<int, int>> slots;
        for (int p = 0; p < 9; ++p)
            slots.push_back({0, p});
        // Frame 1 stays partly empty on purpose: slots (1, 1), (1, 2) and (1, 4) to (1, 7) have no
        // record, so comparisons also cover absent blocks. With `frames` above 2, the further
        // frames get no block at all.
        if (frames > 1)
            slots.insert(slots.end(), {{1, 0}, {1, 3}, {1, 8}});
        for (size_t i = 0; i < slots.size(); ++i)
        {
            // The seed is 100 plus the position in `slots`, and positions 1, 4, 7 and 10 are
            // noise. So (0, 5) is the smooth block of seed 105 and (0, 4) is noise; other tests
            // rely on this numbering.
            const Raster block = MakeBlock(uint32_t(100 + i), i % 3 == 1);
            EXPECT_TRUE(AddBlock(file, slots[i].first, slots[i].second, block));
            content.Add(slots[i].first, slots[i].second, block);
        }
        EXPECT_TRUE(file.Commit(true));
        return content;
    }

    // Only records a mismatch and goes on, and returns whatever Open gave. The pointer is null for
    // many refusals, so a caller should assert it before use; an Interrupted file does come back
    // as an object.
    std::shared_ptr<VolumeFile> Reopen(VolumeOpenMode mode = VolumeOpenMode::ReadWrite,
                                       VolumeFileStatus expected = VolumeFileStatus::Ok)
    {
        auto opened = VolumeFile::Open(m_path, mode);
        EXPECT_EQ(expected, opened.m_status) << opened.m_message;
        return opened.m_file;
    }
};

} // namespace

// Pins the layout byte by byte. The 152 bytes are a main header of 128 and an index of 24: 12
// bytes ahead of the entries, no entries, then a trailer of 12 that holds the index position and a
// tag.
TEST_F(VolumeFileTest, NewProjectIsTheEmptyCommittedFile)
{
    {
        auto created = VolumeFile::Create(m_path);
        ASSERT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
        EXPECT_TRUE(created.m_file->GetMainHeader().IsPending());
        EXPECT_EQ(0, created.m_file->GetFrameCount());
        EXPECT_TRUE(created.m_file->IsFinalised());
    }
    const std::vector<uint8_t> bytes = ReadAll(m_path);
    ASSERT_EQ(152u, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "TSJF", 4));
    EXPECT_EQ(1, I32(bytes, 4));
    // Seven fields of four bytes, from 8 to 32: the three block dimensions, the frame count at 20,
    // levels, channels and data type. They are zero until Init sets a geometry.
    for (size_t at = 8; at < 36; at += 4)
        EXPECT_EQ(0, I32(bytes, at)) << "main header field at " << at;
    EXPECT_EQ(4, I32(bytes, 36)) << "FINALISED";
    EXPECT_EQ(128, I32(bytes, 40));
    EXPECT_EQ(8, I32(bytes, 44));
    // The index position. With no records, the index follows the header directly, at 128.
    EXPECT_EQ(128u, U64(bytes, 48));
    // The checksum at 56 covers the index from its position to the end of the file, trailer
    // included: bytes 128 to 151 here. Tests that alter the index must recompute it over the same
    // range.
    EXPECT_EQ(XXH3_64bits(bytes.data() + 128, 24), U64(bytes, 56));
    // The trailer repeats the index position in the eight bytes ahead of the tag: 152 - 12 = 140.
    EXPECT_EQ(128u, U64(bytes, 140));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 148, "INDX", 4));
    EXPECT_FALSE(boost::filesystem::exists(m_path + ".tmp"));

    // Create never replaces a file. A test that creates several files therefore needs a path for
    // each.
    EXPECT_EQ(VolumeFileStatus::Exists, VolumeFile::Create(m_path).m_status);
    EXPECT_EQ(bytes, ReadAll(m_path)) << "an existing file is left as it was";
    auto reopened = Reopen();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(0, reopened->GetFrameCount());
}

TEST_F(VolumeFileTest, ConvertedBlocksReadBackExactlyAfterReopening)
{
    const Content content = Convert();
    const std::vector<uint8_t> bytes = ReadAll(m_path);
    EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - 4, "INDX", 4));
    // The position sits 12 bytes before the end, ahead of the four-byte tag, and must equal the
    // one in the header at 48.
    EXPECT_EQ(U64(bytes, 48), U64(bytes, bytes.size() - 12)) << "the trailer names the committed index";

    for (VolumeOpenMode mode : {VolumeOpenMode::ReadOnly, VolumeOpenMode::ReadWrite})
    {
        auto file = Reopen(mode);
        ASSERT_TRUE(file);
        EXPECT_EQ(Raster::R16, file->GetRasterType());
        EXPECT_EQ(uint64_t(16 * 16 * 8 * 2), file->GetBlockBytes());
        EXPECT_EQ(9u, file->GetNodesPerFrame());
        EXPECT_EQ("", Differences(*file, content));
        Raster block;
        // Nine nodes per frame make 0 to 8 the valid paths, so 9 is the first one outside. It is
        // refused, which is a different outcome from a valid slot without a record.
        EXPECT_EQ(VolumeFile::ReadOutcome::Refused, file->ReadBlock(0, 9, block)) << "path out of range";
    }
    EXPECT_EQ(bytes, ReadAll(m_path)) << "opening a clean file changes nothing";
}

// Four writers and one reader use the same VolumeFile at once. A block's seed follows from its
// slot, t * 9 + p, so the reader can rebuild what a slot must hold without sharing any state with
// the writers.
TEST_F(VolumeFileTest, ManyThreadsWriteWhileOthersRead)
{
    auto created = VolumeFile::Create(m_path);
    VolumeFile& file = *created.m_file;
    const int frames = 8;
    ASSERT_TRUE(file.Init(UINT16, SingleChannel, k_block, frames, k_levels));
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            // Writer w takes frames w and w + 4, so no slot has two writers and the expected
            // content doesn't depend on timing.
            for (int t = w; t < frames; t += 4)
                for (int p = 0; p < 9; ++p)
                    EXPECT_TRUE(AddBlock(file, t, p, MakeBlock(uint32_t(t * 9 + p), p % 2)));
        });
    threads.emplace_back([&] {
        for (int round = 0; round < 200; ++round)
            for (int p = 0; p < 9; ++p)
            {
                Raster block;
                const auto outcome = file.ReadBlock(round % frames, p, block);
                // A slot may be read before its block is written, so NoRecord is a correct answer.
                // An Ok read must give the whole block; wrong bytes or any other outcome count as
                // torn.
                if (outcome == VolumeFile::ReadOutcome::Ok &&
                    BytesOf(block) != BytesOf(MakeBlock(uint32_t((round % frames) * 9 + p), p % 2)))
                    ++torn;
                else if (outcome != VolumeFile::ReadOutcome::Ok && outcome != VolumeFile::ReadOutcome::NoRecord)
                    ++torn;
            }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, torn.load());
    ASSERT_TRUE(file.Commit(true));
    // Closes the writer first: while it is open, even a read-only Open reports the file as in use.
    created.m_file.reset();

    Content content;
    content.m_frames = frames;
    for (int t = 0; t < frames; ++t)
        for (int p = 0; p < 9; ++p)
            content.Add(t, p, MakeBlock(uint32_t(t * 9 + p), p % 2));
    auto reopened = Reopen(VolumeOpenMode::ReadOnly);
    EXPECT_EQ("", Differences(*reopened, content));
}

// The order of BeginBlockWrite calls decides which block a slot keeps, not the order in which the
// records arrive.
TEST_F(VolumeFileTest, LaterRequestWinsWhateverOrderTheWritesFinishIn)
{
    auto created = VolumeFile::Create(m_path);
    VolumeFile& file = *created.m_file;
    ASSERT_TRUE(file.Init(UINT16, SingleChannel, k_block, 1, k_levels));
    const Raster first = MakeBlock(1), second = MakeBlock(2);
    RecordBuffer a, b;
    ASSERT_TRUE(EncodeBlock(first, a));
    ASSERT_TRUE(EncodeBlock(second, b));
    // Both requests must be taken before either record is written; otherwise the writes would
    // simply follow each other and nothing would be superseded.
    const uint64_t ra = file.BeginBlockWrite(0, 4);
    const uint64_t rb = file.BeginBlockWrite(0, 4);
    ASSERT_LT(ra, rb);
    EXPECT_EQ(VolumeFile::WriteOutcome::Written, file.WriteBlockRecord(rb, 0, 4, b));
    // The older request finds a later one already stored, so its record must not take the slot.
    // That is reported as Superseded, not as a failure.
    EXPECT_EQ(VolumeFile::WriteOutcome::Superseded, file.WriteBlockRecord(ra, 0, 4, a));
    ASSERT_TRUE(file.Commit(true));
    created.m_file.reset();

    Content content;
    content.m_frames = 1;
    content.Add(0, 4, second);
    EXPECT_EQ("", Differences(*Reopen(), content));
}

// A finalised file stays editable: a block is replaced, a frame is added, and another frame shares
// its records. The content is compared once in the open file and again after reopening, which
// shows that the commits kept all of it.
TEST_F(VolumeFileTest, FinishedProjectTakesRewritesNewTimePointsAndSharedTimePoints)
{
    Content content = Convert();
    {
        auto file = Reopen();
        ASSERT_TRUE(file);
        // A rewrite of a stored block, reported as replacing it.
        const Raster rewritten = MakeBlock(999);
        RecordBuffer record;
        ASSERT_TRUE(EncodeBlock(rewritten, record));
        bool replaced = false;
        const uint64_t request = file->BeginBlockWrite(0, 5);
        ASSERT_EQ(VolumeFile::WriteOutcome::Written, file->WriteBlockRecord(request, 0, 5, record, &replaced));
        EXPECT_TRUE(replaced);
        content.Add(0, 5, rewritten);

        // A new time point: leaves first, then the root makes it count.
        for (int p : {8, 1, 0})
        {
            const Raster block = MakeBlock(uint32_t(500 + p));
            ASSERT_TRUE(AddBlock(*file, 2, p, block));
            content.Add(2, p, block);
            // The frame count follows the root at path 0. It stays at 2 after leaves 8 and 1 and
            // becomes 3 with the root, so a frame doesn't count while only its leaves are there.
            EXPECT_EQ(p == 0 ? 3 : 2, file->GetFrameCount());
        }
        ASSERT_TRUE(file->CommitIfRootWritten());
        content.m_frames = 3;

        // A dummy time point shares the records of the one before it.
        ASSERT_TRUE(file->ShareTimepoint(3));
        // The count is raised here through the header, since no root block is written for the
        // shared frame. The header is copied and only this field changed, because the geometry may
        // not change once blocks exist.
        MainHeader header = file->GetMainHeader();
        header.m_frameCount = 4;
        ASSERT_TRUE(file->SetMainHeader(header));
        // Just these three paths were written for frame 2, so the shared frame has the same three
        // blocks and the same empty slots.
        for (int p : {0, 1, 8})
            content.m_blocks[{3, p}] = content.m_blocks[{2, p}];
        content.m_frames = 4;
        // Equal offsets show that the two slots name one record and not two copies of the same
        // data.
        EXPECT_EQ(file->GetRecordOffset(2, 1), file->GetRecordOffset(3, 1));
        EXPECT_EQ("", Differences(*file, content));
        ASSERT_TRUE(file->CommitIfRootWritten());
    }
    auto file = Reopen();
    EXPECT_EQ("", Differences(*file, content));
}

// Geometry is checked before anything is written, and it is fixed once a block is stored.
TEST_F(VolumeFileTest, InitRefusesBadGeometryAndStoredBlocks)
{
    auto created = VolumeFile::Create(m_path);
    VolumeFile& file = *created.m_file;
    struct Case
    {
        const char* name;
        DataType type;
        int channels;
        glm::ivec3 block;
        int frames;
        int levels;
    };
    // Two cases are about size. 512 x 512 x 260 voxels of 16 bytes make 1,090,519,040 bytes, above
    // 2^30 = 1,073,741,824. Nine levels with eight children per node have at least 19,173,961
    // nodes, so eight frames need at least 1,227,133,504 bytes of index entries at 8 bytes each.
    const Case cases[] = {
        {"x not a multiple of 4", UINT16, 1, {18, 16, 16}, 1, 1},
        {"zero block", UINT16, 1, {0, 0, 0}, 1, 1},
        {"negative z", UINT16, 1, {16, 16, -4}, 1, 1},
        {"block above 2^30 bytes", FLOAT, 4, {512, 512, 260}, 1, 1},
        {"ten levels", UINT8, 1, {16, 16, 16}, 1, 10},
        {"five channels", UINT8, 5, {16, 16, 16}, 1, 1},
        {"data type 5", DataType(5), 1, {16, 16, 16}, 1, 1},
        {"negative frames", UINT8, 1, {16, 16, 16}, -1, 1},
        {"index reaching 2^30", UINT8, 1, {16, 16, 16}, 8, 9},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(file.Init(c.type, Channels(c.channels), c.block, c.frames, c.levels)) << c.name;
    const std::vector<uint8_t> before = ReadAll(m_path);
    // Still the size of an empty project, after nine refused calls on the same file.
    EXPECT_EQ(152u, before.size()) << "refused geometry writes nothing";

    ASSERT_TRUE(file.Init(UINT16, SingleChannel, k_block, 1, k_levels));
    // Request 0 means refused. During a conversion the frame count given to Init is a hard limit,
    // whereas a finished project with two frames accepts blocks for frame 2.
    EXPECT_EQ(0u, file.BeginBlockWrite(1, 0)) << "beyond the frame count of a conversion";
    EXPECT_EQ(0u, file.BeginBlockWrite(0, 9)) << "path beyond the tree";
    EXPECT_EQ(0u, file.BeginBlockWrite(-1, 0));
    ASSERT_TRUE(AddBlock(file, 0, 0, MakeBlock(1)));
    EXPECT_FALSE(file.Init(UINT16, SingleChannel, k_block, 1, k_levels)) << "blocks are stored";
    // Starts from the current header so that the block size is the only difference and must be
    // what gets it refused.
    MainHeader other = file.GetMainHeader();
    other.m_blockSize = glm::ivec3(32);
    EXPECT_FALSE(file.SetMainHeader(other)) << "geometry is fixed once blocks exist";
}

// A conversion closed without a commit isn't finalised. Opening it still yields an object whose
// header can be read, but reads, writes and commits are turned down, so that the bytes on disk
// stay as they were.
TEST_F(VolumeFileTest, InterruptedConversionIsRefusedAndLeftAsItWas)
{
    {
        auto created = VolumeFile::Create(m_path);
        ASSERT_TRUE(created.m_file->Init(UINT16, SingleChannel, k_block, 1, k_levels));
        ASSERT_TRUE(AddBlock(*created.m_file, 0, 3, MakeBlock(3)));
    }
    const std::vector<uint8_t> before = ReadAll(m_path);
    auto file = Reopen(VolumeOpenMode::ReadWrite, VolumeFileStatus::Interrupted);
    ASSERT_TRUE(file);
    EXPECT_EQ(k_block, file->GetMainHeader().m_blockSize);
    Raster block;
    EXPECT_EQ(VolumeFile::ReadOutcome::Refused, file->ReadBlock(0, 3, block));
    EXPECT_FALSE(block.Valid());
    EXPECT_EQ(0u, file->BeginBlockWrite(0, 3));
    EXPECT_FALSE(file->Commit(true));
    // The object is closed before the bytes are compared, so a change made on closing would show
    // as well.
    file.reset();
    EXPECT_EQ(before, ReadAll(m_path));
}

// Damages one field of a record at a time. Opening still succeeds, because the index checksum
// doesn't cover the records; the damage shows only when that block is read.
TEST_F(VolumeFileTest, FlippedRecordByteFailsOnlyThatBlock)
{
    const Content content = Convert();
    std::vector<uint8_t> good = ReadAll(m_path);
    uint64_t target = 0;
    {
        auto file = Reopen(VolumeOpenMode::ReadOnly);
        target = file->GetRecordOffset(0, 4);
    }
    int32_t bodySize = I32(good, target + 4);
    struct Case
    {
        const char* name;
        uint64_t at;
    };
    // Offsets within the record: five fields of four bytes take 0 to 19, the body starts at 20,
    // and the end marker follows it at 20 + bodySize. The last case hits the marker's third byte.
    const Case cases[] = {
        {"start marker", 0}, {"body size", 4},          {"time point", 8},
        {"path", 12},        {"checksum", 16},         {"first body byte", 20},
        {"mid body", 20 + uint64_t(bodySize) / 2},     {"end marker", 20 + uint64_t(bodySize) + 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        // Flipping a bit changes the byte whatever its value, so no case can leave the record
        // intact by chance.
        bytes[target + c.at] ^= 0x04;
        WriteAll(m_path, bytes);
        auto file = Reopen(VolumeOpenMode::ReadOnly);
        ASSERT_TRUE(file);
        Raster block;
        EXPECT_EQ(VolumeFile::ReadOutcome::Failed, file->ReadBlock(0, 4, block));
        EXPECT_FALSE(block.Valid());
        EXPECT_TRUE(file->IsBadSlot(0, 4));
        // The first failure marks the slot, and later reads answer BadSlot, so a caller can tell a
        // new failure from a known one.
        EXPECT_EQ(VolumeFile::ReadOutcome::BadSlot, file->ReadBlock(0, 4, block)) << "reported once";
        Content others = content;
        others.m_blocks.erase({0, 4});
        // The exact text matters. The slot taken out of `others` is the one difference allowed,
        // because a bad slot isn't the same as an empty one; a second message would mean that the
        // damage reached another block.
        EXPECT_EQ("(0,4) should hold no record; ", Differences(*file, others)) << "every other block reads";
    }
}

// Edits index entries in place, leaving the records alone. A record carries its own time point and
// path, and reading checks them against the slot that led to it.
TEST_F(VolumeFileTest, RecordOfAnotherSlotIsRefusedButEarlierTimePointIsShared)
{
    Convert();
    std::vector<uint8_t> bytes = ReadAll(m_path);
    uint64_t offsetOf1_3 = 0, slot1_3 = 9 + 3, slot1_4 = 9 + 4;
    {
        auto file = Reopen(VolumeOpenMode::ReadOnly);
        offsetOf1_3 = file->GetRecordOffset(1, 3);
    }
    // Make the committed index point (1, 4) at the record of (1, 3), and (1, 5) at that of (0, 5): a record
    // of another path is refused, one of an earlier time point is what a shared time point looks like.
    const uint64_t p = U64(bytes, 48);
    uint64_t offsetOf0_5 = U64(bytes, p + 12 + 8 * 5);
    // The entry of (frame, path) lies at p + 12 + 8 * (frame * 9 + path). Slot (1, 4) is number
    // 13, so its entry is at p + 116; (1, 5) is number 14, at p + 124.
    std::memcpy(bytes.data() + p + 12 + 8 * slot1_4, &offsetOf1_3, 8);
    std::memcpy(bytes.data() + p + 12 + 8 * (9 + 5), &offsetOf0_5, 8);
    // The checksum must be renewed over the altered index, up to the end of the file. Without
    // this, Open would report DamagedIndex and no block could be read.
    const uint64_t hash = XXH3_64bits(bytes.data() + p, bytes.size() - p);
    std::memcpy(bytes.data() + 56, &hash, 8);
    WriteAll(m_path, bytes);
    (void)slot1_3;

    auto file = Reopen(VolumeOpenMode::ReadOnly);
    ASSERT_TRUE(file);
    Raster block;
    EXPECT_EQ(VolumeFile::ReadOutcome::Failed, file->ReadBlock(1, 4, block));
    EXPECT_EQ(VolumeFile::ReadOutcome::Ok, file->ReadBlock(1, 5, block));
    // The bytes are those of (0, 5), seed 105, which Convert makes smooth; slot (1, 5) had no
    // record of its own before the edit.
    EXPECT_EQ(BytesOf(MakeBlock(105, false)), BytesOf(block));
}

// Sets one byte per case and expects a status that tells the kinds of damage apart: not this
// format, too new, bad header, unfinished conversion or damaged index.
TEST_F(VolumeFileTest, DamagedHeaderOrIndexIsRefusedWithItsOwnStatus)
{
    Convert();
    const std::vector<uint8_t> good = ReadAll(m_path);
    const uint64_t p = U64(good, 48);
    struct Case
    {
        const char* name;
        uint64_t at;
        uint8_t value;
        VolumeFileStatus status;
    };
    // Offsets below 128 are header fields, of which the byte at 37 belongs to the flags that start
    // at 36. p + 8 lies in the entry count and p + 20 is the start of the second entry. A value
    // must differ from the byte it replaces, or its case tests nothing.
    const Case cases[] = {
        {"magic", 1, 'X', VolumeFileStatus::Foreign},
        {"newer version", 4, 2, VolumeFileStatus::NewerVersion},
        {"version 0", 4, 0, VolumeFileStatus::BadHeader},
        {"block x not a multiple of 4", 8, 17, VolumeFileStatus::BadHeader},
        {"levels", 24, 12, VolumeFileStatus::BadHeader},
        {"channels", 28, 7, VolumeFileStatus::BadHeader},
        {"data type", 32, 9, VolumeFileStatus::BadHeader},
        {"unknown flag", 37, 1, VolumeFileStatus::BadHeader},
        {"FINALISED cleared", 36, 0, VolumeFileStatus::Interrupted},
        {"data offset", 40, 64, VolumeFileStatus::BadHeader},
        {"tree arity", 44, 4, VolumeFileStatus::BadHeader},
        {"index position", 48, 0x10, VolumeFileStatus::DamagedIndex},
        {"index checksum", 60, 0x5A, VolumeFileStatus::DamagedIndex},
        {"index entry", p + 20, 0x77, VolumeFileStatus::DamagedIndex},
        {"index count", p + 8, 0x11, VolumeFileStatus::DamagedIndex},
        {"index tag", good.size() - 1, 'Y', VolumeFileStatus::DamagedIndex},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from the good bytes, so damage doesn't add up and the status belongs to
        // one change.
        std::vector<uint8_t> bytes = good;
        bytes[c.at] = c.value;
        WriteAll(m_path, bytes);
        auto opened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
        EXPECT_EQ(c.status, opened.m_status) << opened.m_message;
        EXPECT_FALSE(opened.m_message.empty());
        // An interrupted file comes back as an open object, so it is closed before the bytes are
        // compared.
        opened.m_file.reset();
        EXPECT_EQ(bytes, ReadAll(m_path)) << "a refused file is left as it was";
    }
}

// Cutting the file short is refused, since the index ends the file and any cut reaches it. Extra
// bytes at the end are harmless, because the header still names the committed index.
TEST_F(VolumeFileTest, TruncatedFileIsRefusedOrReopensAtItsLastCommit)
{
    const Content content = Convert();
    const std::vector<uint8_t> good = ReadAll(m_path);
    const uint64_t p = U64(good, 48);
    struct Case
    {
        const char* name;
        uint64_t size;
        VolumeFileStatus status;
    };
    // The header takes 128 bytes, so sizes 0, 2 and 100 are Truncated. From 200 on the header is
    // complete but the index it names is missing or cut, which gives DamagedIndex, even with a
    // single byte gone.
    const Case cases[] = {
        {"empty", 0, VolumeFileStatus::Truncated},
        {"inside the magic", 2, VolumeFileStatus::Truncated},
        {"inside the header", 100, VolumeFileStatus::Truncated},
        {"inside the first record", 200, VolumeFileStatus::DamagedIndex},
        {"at the committed index", p, VolumeFileStatus::DamagedIndex},
        {"inside the committed index", p + 30, VolumeFileStatus::DamagedIndex},
        {"one byte short", good.size() - 1, VolumeFileStatus::DamagedIndex},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteAll(m_path, std::vector<uint8_t>(good.begin(), good.begin() + c.size));
        auto opened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
        EXPECT_EQ(c.status, opened.m_status) << opened.m_message;
        EXPECT_FALSE(opened.m_file);
    }

    // Bytes after the committed index are what a crashed session left: ignored read-only, cut when writable.
    std::vector<uint8_t> longer = good;
    // Seven bytes after the trailer, so the file no longer ends with the index tag. Open must find
    // the index through the header and not by searching from the end.
    longer.insert(longer.end(), {'f', 'v', 'g', 'u', 1, 2, 3});
    WriteAll(m_path, longer);
    EXPECT_EQ("", Differences(*Reopen(VolumeOpenMode::ReadOnly), content));
    EXPECT_EQ(longer, ReadAll(m_path));
    EXPECT_EQ("", Differences(*Reopen(VolumeOpenMode::ReadWrite), content));
    // The writable open has cut the file back to exactly its committed length, with nothing else
    // changed.
    EXPECT_EQ(good, ReadAll(m_path));
}

// The header and the index can disagree after a crash, as the root's write raises the frame count
// at once while the index changes only with a commit. The index decides.
TEST_F(VolumeFileTest, FrameCountAheadOfTheCommitIsWoundBack)
{
    Content content = Convert();
    {
        auto file = Reopen();
        ASSERT_TRUE(AddBlock(*file, 2, 0, MakeBlock(77)));
        EXPECT_EQ(3, file->GetFrameCount());
        // The root rewrote the header in place; no commit follows (a crash).
    }
    std::vector<uint8_t> bytes = ReadAll(m_path);
    // Makes sure the mismatch is really on disk; otherwise the rest of the test would prove
    // nothing.
    EXPECT_EQ(3, I32(bytes, 20));
    auto file = Reopen();
    EXPECT_EQ("", Differences(*file, content));
    file.reset();
    // A writable open also repairs the count in the file, from 3 back to 2, besides ignoring the
    // uncommitted frame.
    EXPECT_EQ(2, I32(ReadAll(m_path), 20));
}

// One writer excludes everybody else, within this process and from another; readers exclude only
// writers.
TEST_F(VolumeFileTest, OpeningIsExclusiveForWritersAndSharedForReaders)
{
    Convert();
    const std::vector<uint8_t> before = ReadAll(m_path);
    {
        auto writer = Reopen(VolumeOpenMode::ReadWrite);
        ASSERT_TRUE(writer);
        auto second = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
        EXPECT_EQ(VolumeFileStatus::InUse, second.m_status);
        EXPECT_NE(std::string::npos, second.m_message.find("in use")) << second.m_message;

        // Another descriptor of the same file, closed: the lock stays.
        {
            // POSIX record locks taken with fcntl are dropped when a process closes any descriptor
            // of the file. The opens that follow would then succeed, so this step shows that the
            // lock doesn't behave that way.
            std::unique_ptr<FileInterface> other;
            ASSERT_EQ(0, FileSystemInterface::Default().OpenFile(m_path, FileOpenMode::ReadOnly, other));
        }
        const pid_t child = fork();
        if (child == 0)
        {
            auto opened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
            // The child reports through its exit code and leaves with _exit, so it runs neither
            // the fixture's cleanup nor the remaining tests, which belong to the parent.
            _exit(opened.m_status == VolumeFileStatus::InUse ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process gets \"in use\"";
    }
    EXPECT_EQ(before, ReadAll(m_path));
    {
        // Both readers are held until the end of the scope, so the writable open below meets live
        // shared locks.
        auto a = Reopen(VolumeOpenMode::ReadOnly);
        auto b = Reopen(VolumeOpenMode::ReadOnly);
        EXPECT_TRUE(a && b);
        EXPECT_EQ(VolumeFileStatus::InUse, VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite).m_status);
    }
    auto missing = VolumeFile::Open((m_folder / "none.tsj").string(), VolumeOpenMode::ReadOnly);
    EXPECT_EQ(VolumeFileStatus::NotFound, missing.m_status);
}

// [SECTION] records written while they are made

namespace
{
// Large enough that the streamed record's chunks fill more than one of the stream's 8 MB storage buffers,
// compressed or not, so that the finish sums and (stored raw) rebuilds some of them from the file.
const glm::ivec3 k_streamBlock(256, 256, 192);

// Slots (0, 1), (0, 0), (0, 2) requested and written in that order, each block from its seed; (0, 0) written
// while it is encoded when `stream` is set, its chunks going to the file as the encoder finishes them (the
// stream gives back the storage of those the file has, and reads them back from it). With a stream, (0, 0)
// takes its place only once (0, 1) has its own, and (0, 2), written on another thread meanwhile, waits for it.
void WriteThreeInOrder(const std::string& path, bool stream, bool noise)
{
    auto created = VolumeFile::Create(path);
    ASSERT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
    VolumeFile& file = *created.m_file;
    ASSERT_TRUE(file.Init(UINT16, SingleChannel, k_streamBlock, 1, k_levels));
    // Index i is the block of path i. Only the first may be noise, so only the streamed record
    // changes between compressed and raw.
    const Raster blocks[3] = {MakeBlock(20, noise, Raster::R16, k_streamBlock),
                              MakeBlock(21, false, Raster::R16, k_streamBlock),
                              MakeBlock(22, false, Raster::R16, k_streamBlock)};
    RecordBuffer first, third;
    // Encoded ahead, so the thread started below has nothing to do but write its record.
    ASSERT_TRUE(EncodeBlock(blocks[1], first) && EncodeBlock(blocks[2], third));
    const uint64_t firstRequest = file.BeginBlockWrite(0, 1);
    // The reference file: the same blocks go in as whole records and in the same request order,
    // paths 1, 0, 2, which is also their order in the file.
    if (!stream)
    {
        EXPECT_EQ(file.WriteBlockRecord(firstRequest, 0, 1, first), VolumeFile::WriteOutcome::Written);
        EXPECT_TRUE(AddBlock(file, 0, 0, blocks[0]));
        EXPECT_TRUE(AddBlock(file, 0, 2, blocks[2]));
        ASSERT_TRUE(file.Commit(true));
        return;
    }
    const uint64_t streamed = file.BeginBlockWrite(0, 0);
    uint64_t offset = 0;
    // This must return at once instead of waiting. The earlier record is written by this same
    // thread on the next line, so a wait here would never end.
    EXPECT_FALSE(file.PlaceStream(streamed, false, offset)) << "placed before a record requested earlier";
    EXPECT_EQ(file.WriteBlockRecord(firstRequest, 0, 1, first), VolumeFile::WriteOutcome::Written);
    ASSERT_TRUE(file.PlaceStream(streamed, false, offset));
    // The streamed record starts right where the first one ends, without a gap, as a whole write
    // would place it.
    EXPECT_EQ(offset, file.GetRecordOffset(0, 1) + first.Size());
    // The request is taken before the thread starts, so its place in the order doesn't depend on
    // scheduling.
    const uint64_t thirdRequest = file.BeginBlockWrite(0, 2);
    std::thread later([&] { EXPECT_EQ(file.WriteBlockRecord(thirdRequest, 0, 2, third), VolumeFile::WriteOutcome::Written); });
    BodyStream body(blocks[0].GetDataSize(), 2);
    // Four bytes per chunk are kept free between the record header and the first chunk. The
    // division rounds down, so this counts on a block that is a whole number of chunks.
    const uint64_t table = 4 * (blocks[0].GetDataSize() / k_compressionChunkSize);
    uint64_t written = 0;
    // Chunks go to the file until they reach the raw size, beyond which the record is stored raw.
    bool raw = false;
    // The first callback returns how many chunk bytes the file holds in total, not how many it
    // took this time. The second reads them back, with `at` counted from the first chunk. Both add
    // the same header and table sizes to `offset`, and must agree on it.
    body.SetChunkSink(
        [&](const uint8_t* data, uint64_t size)
        {
            // Once set, `raw` stays set, so a smaller chunk later can't be written after a skipped
            // one and leave a hole. The limit is the block's 25,165,824 bytes, and the table
            // counts towards it.
            raw = raw || table + written + size >= blocks[0].GetDataSize();
            if (raw)
                return written;
            EXPECT_EQ(file.WriteStream(streamed, offset + k_recordHeaderSize + table + written, {{data, size}}), 0);
            written += size;
            return written;
        },
        [&](uint64_t at, uint8_t* out, uint64_t size)
        { return file.ReadStream(streamed, offset + k_recordHeaderSize + table + at, out, size); });
    // Put in order, a chunk at a time, as planes come.
    for (uint64_t at = 0; at < blocks[0].GetDataSize(); at += k_compressionChunkSize)
        ASSERT_TRUE(body.Put(at, blocks[0].m_data.get() + at,
                             std::min<uint64_t>(k_compressionChunkSize, blocks[0].GetDataSize() - at)));
    RecordBuffer record;
    ASSERT_TRUE(body.Finish(record));
    // Holds for noise too: its first chunks are written before the limit is reached, which gives
    // the raw record something to overwrite.
    EXPECT_GT(written, 0u);
    // Compressed, the chunks of the first buffers are no longer held; nor can they be read back from beyond
    // what was written.
    EXPECT_EQ(record.HoldsEveryChunk(), noise);
    uint8_t byte = 0;
    // Asks for the single byte just past the last one written, the nearest position that must be
    // refused.
    EXPECT_FALSE(file.ReadStream(streamed, offset + k_recordHeaderSize + table + written, &byte, 1));
    // Gets the number of bytes already in the file along with the finished record. The callbacks
    // wrote only chunks, so the header and the table can't be in place before this call.
    EXPECT_EQ(file.FinishStream(streamed, 0, 0, record, written), VolumeFile::WriteOutcome::Written);
    // Must come after FinishStream: the third record waits for the streamed one, so joining
    // earlier would hang.
    later.join();
    ASSERT_TRUE(file.Commit(true));
}
} // namespace

// A record written while it is made, whether it ends up compressed or raw (over the chunks written before),
// leaves the file as writing it whole would: byte for byte, in the order of the requests.
TEST_F(VolumeFileTest, ARecordWrittenWhileItIsMadeLeavesTheFileOfAWholeWrite)
{
    for (const bool noise : {false, true})
    {
        SCOPED_TRACE(noise ? "stored raw" : "compressed");
        // Four separate names, because Create refuses a path that exists.
        const std::string whole = (m_folder / (noise ? "whole-raw.tsj" : "whole.tsj")).string();
        const std::string streamed = (m_folder / (noise ? "streamed-raw.tsj" : "streamed.tsj")).string();
        WriteThreeInOrder(whole, false, noise);
        WriteThreeInOrder(streamed, true, noise);
        // Compares more than the blocks: record positions, index and checksums must match as well.
        EXPECT_TRUE(ReadAll(streamed) == ReadAll(whole));
        auto reopened = VolumeFile::Open(streamed, VolumeOpenMode::ReadOnly);
        ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
        // Checks the content on its own, since two files can be equal and both wrong.
        Content content;
        content.m_frames = 1;
        content.Add(0, 0, MakeBlock(20, noise, Raster::R16, k_streamBlock));
        content.Add(0, 1, MakeBlock(21, false, Raster::R16, k_streamBlock));
        content.Add(0, 2, MakeBlock(22, false, Raster::R16, k_streamBlock));
        EXPECT_EQ("", Differences(*reopened.m_file, content));
    }
}

// A record given up after some of its chunks were written leaves no entry; the records after it go after
// what it wrote, and the file commits and reopens as ever.
TEST_F(VolumeFileTest, AnAbandonedRecordLeavesNoEntryAndTheFileGoesOn)
{
    {
        auto created = VolumeFile::Create(m_path);
        ASSERT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
        VolumeFile& file = *created.m_file;
        ASSERT_TRUE(file.Init(UINT16, SingleChannel, k_streamBlock, 1, k_levels));
        const uint64_t streamed = file.BeginBlockWrite(0, 0);
        uint64_t offset = 0;
        // Succeeds at the first attempt, as no earlier request is outstanding.
        ASSERT_TRUE(file.PlaceStream(streamed, false, offset));
        const Raster noise = MakeBlock(30, true, Raster::R16, k_streamBlock);
        EXPECT_EQ(file.WriteStream(streamed, offset + k_recordHeaderSize, {{noise.m_data.get(), 300000}}), 0);
        // Ends the request without a record. The next block is written by this same thread and
        // would otherwise wait for a stream that never finishes.
        file.AbandonStream(streamed, 0, 0);
        EXPECT_TRUE(AddBlock(file, 0, 1, MakeBlock(31, false, Raster::R16, k_streamBlock)));
        // The abandoned bytes aren't reused: the next record starts at or after the end of the
        // 300000 bytes written behind the record header.
        EXPECT_GE(file.GetRecordOffset(0, 1), offset + k_recordHeaderSize + 300000);
        ASSERT_TRUE(file.Commit(true));
    }
    auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
    ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
    Content content;
    content.m_frames = 1;
    // Slot (0, 0) is left out, so the comparison also fails if the abandoned record can be found
    // there.
    content.Add(0, 1, MakeBlock(31, false, Raster::R16, k_streamBlock));
    EXPECT_EQ("", Differences(*reopened.m_file, content));
}

} // namespace VolumeTest::VolumeFileTestLocal

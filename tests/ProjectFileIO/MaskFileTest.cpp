// The mask file (.tsk): its bytes, round trips, names, damage, recovery from the backup, and crashes or
// failed operations at every write step.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/MaskFile.h"

namespace
{

using namespace ProjectIO;

// Gives an empty vector when the file cannot be opened, so a missing file and an empty one look
// the same here.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed
    // and the file closed before the caller opens it again.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies the value out because the offsets in the file need not suit the alignment of T. There is
// no bounds check: the caller makes sure that offset + sizeof(T) lies within the bytes.
template <typename T> T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Makes a repeatable mask: about one voxel in five holds an id, the rest are 0. The same seed and
// size give the same bytes, so a test can rebuild a mask to compare with.
Raster MakeMask(uint32_t seed, glm::ivec3 size)
{
    Raster mask = Raster::ConstructEmpty(Raster::R16, size);
    std::mt19937 rng(seed);
    for (uint64_t i = 0; i + 1 < mask.GetDataSize(); i += 2)
    {
        // The id is seed + 1 so that seed 0, the first one WriteFile uses, still paints something.
        const uint16_t id = uint16_t(rng() % 5 == 0 ? seed + 1 : 0);
        std::memcpy(mask.m_data.get() + i, &id, 2);
    }
    return mask;
}

std::vector<uint8_t> BytesOf(const Raster& raster)
{
    return std::vector<uint8_t>(raster.m_data.get(), raster.m_data.get() + raster.GetDataSize());
}

// The shape of a test file. m_imageBlock is the image's block size, which HeaderFor rounds up to
// the mask's; m_treeK is the number of children per node, so K = 8 and height 2 give 1 + 8 + 64 =
// 73 blocks per frame.
struct Geometry
{
    glm::ivec3 m_imageBlock;
    int m_treeK;
    int m_height;
    int m_frames;
};

// What a mask file should hold: the bytes of every stored (frame, block).
using Content = std::map<std::pair<int, int64_t>, std::vector<uint8_t>>;

// Compares every slot of the file with the expected content and names those that disagree; an
// empty string means equal. A slot missing from the map must read as Absent, so a stray record is
// found as well as a lost one.
std::string Differences(const MaskFile& file, const Content& expected)
{
    std::ostringstream out;
    for (int t = 0; t < file.GetHeader().m_frameCount; ++t)
        for (int64_t b = 0; b < file.GetNodesPerFrame(); ++b)
        {
            Raster raster;
            const MaskBlockStatus status = file.ReadBlock(t, b, raster);
            auto it = expected.find({t, b});
            if (it == expected.end())
            {
                if (status != MaskBlockStatus::Absent)
                    out << "(" << t << "," << b << ") should hold no record; ";
            }
            else if (status != MaskBlockStatus::Ok || BytesOf(raster) != it->second)
                out << "(" << t << "," << b << ") differs; ";
        }
    return out.str();
}

class MaskFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a folder of its own, so files and backups left by one cannot be picked up
        // by another, even when tests run at the same time.
        m_folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("mf-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(m_folder);
        m_path = (m_folder / "p.tsk").string();
    }
    void TearDown() override { boost::filesystem::remove_all(m_folder); }

    static MaskFileHeader HeaderFor(const Geometry& g)
    {
        MaskFileHeader header;
        header.m_blockSize = MaskBlockSize(g.m_imageBlock);
        header.m_frameCount = g.m_frames;
        header.m_pyramidHeight = g.m_height;
        return header;
    }

    // A committed file of the geometry holding `count` blocks spread over the frames.
    Content WriteFile(const Geometry& g, int count)
    {
        auto created = MaskFile::Create(m_path, HeaderFor(g), g.m_treeK);
        // The checks here are EXPECT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_EQ(created.m_status, MaskFileStatus::Ok) << created.m_message;
        Content content;
        for (int i = 0; i < count; ++i)
        {
            const int t = i % g.m_frames;
            // Frames alternate and blocks advance by 7: with 2 frames of 73 blocks the slots are
            // (0,0), (1,7), (0,14), (1,21) and so on. In small trees slots repeat, as with 9
            // blocks in one frame, where i = 9 gives 63 % 9 = 0 again; the map then keeps the
            // newest mask, as the file should.
            const int64_t b = (i * 7) % created.m_file->GetNodesPerFrame();
            const Raster mask = MakeMask(uint32_t(i), created.m_file->GetHeader().m_blockSize);
            EXPECT_TRUE(created.m_file->AddBlock(t, b, mask));
            content[{t, b}] = BytesOf(mask);
        }
        EXPECT_TRUE(created.m_file->Commit());
        return content;
    }

    boost::filesystem::path m_folder;
    std::string m_path;
};

// 2 frames of 73 blocks make 146 slots, and a mask block of 8 x 8 x 8 voxels has a body of 1024
// bytes.
const Geometry k_octree{glm::ivec3(8, 8, 8), 8, 2, 2};

// ---- Layout and round trips -------------------------------------------------------------------------------

TEST_F(MaskFileTest, BytesFollowTheFormat)
{
    const Geometry g{glm::ivec3(6, 8, 3), 8, 1, 2}; // mask blocks of 8 x 8 x 4
    auto created = MaskFile::Create(m_path, HeaderFor(g), g.m_treeK);
    ASSERT_EQ(created.m_status, MaskFileStatus::Ok) << created.m_message;
    EXPECT_FALSE(boost::filesystem::exists(m_path)) << "the file appears only at its first commit";
    const Raster first = MakeMask(1, glm::ivec3(8, 8, 4));
    // Frame 1 is added before frame 0, so the order of the records differs from the order of the
    // index and the checks below can tell the two apart.
    ASSERT_TRUE(created.m_file->AddBlock(1, 3, first));
    ASSERT_TRUE(created.m_file->AddBlock(0, 0, MakeMask(2, glm::ivec3(8, 8, 4))));
    ASSERT_TRUE(created.m_file->Commit());
    EXPECT_FALSE(boost::filesystem::exists(m_path + ".tmp"));

    const std::vector<uint8_t> bytes = ReadAll(m_path);
    // A row of 8 voxels takes 16 bytes, which gives a body of 16 x 8 x 4 = 512.
    const uint64_t body = 16 * 8 * 4;
    // 9 blocks per frame, 2 frames: an index of 32 entries.
    ASSERT_EQ(bytes.size(), 36 + 2 * (body + 24) + 24 + 8 * 32);
    EXPECT_EQ(At<uint32_t>(bytes, 0), 0x5EDA8A6Du);
    // This is the version number: the damage test below changes it to 3 and to 1 to get a newer
    // and an older file.
    EXPECT_EQ(At<int32_t>(bytes, 4), 2);
    // In order from byte 8: the three sides of the mask block, the frame count, the pyramid height
    // and the channels at byte 28, then one more integer.
    const int32_t header[7] = {8, 8, 4, 2, 1, 1, 1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(At<int32_t>(bytes, 8 + 4 * i), header[i]) << "header int " << i;
    // The first record at byte 36: markers, body size, frame, block, the constant 2, the raw body.
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "fvgu", 4), 0);
    EXPECT_EQ(At<int32_t>(bytes, 40), int32_t(body));
    EXPECT_EQ(At<int32_t>(bytes, 44), 1);
    EXPECT_EQ(At<int32_t>(bytes, 48), 3);
    EXPECT_EQ(At<int32_t>(bytes, 52), 2);
    EXPECT_EQ(std::memcmp(bytes.data() + 56, first.m_data.get(), body), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 56 + body, "ixhF", 4), 0);
    // The trailer names the index; entries hold even record offsets.
    EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 4, "INDX", 4), 0);
    // The last 12 bytes are the index position, 8 bytes, and the marker. A reader finds the index
    // from the end of the file, which is why losing even the last byte makes the index
    // unreachable.
    const uint64_t index = At<uint64_t>(bytes, bytes.size() - 12);
    // Each record adds 24 bytes to its body, two markers of 4 and four integers, so the index
    // starts at 36 + 2 x 536 = 1108.
    EXPECT_EQ(index, 36 + 2 * (body + 24));
    EXPECT_EQ(At<int32_t>(bytes, index), 32);     // capacity: 2 x 9 rounded up
    EXPECT_EQ(At<int32_t>(bytes, index + 4), 9);  // blocks per frame
    EXPECT_EQ(At<int32_t>(bytes, index + 8), 32); // entries
    // A slot's entry is number frame x blocks per frame + block, so (1, 3) is entry 9 + 3 = 12,
    // and it names the first record, at byte 36.
    EXPECT_EQ(At<uint64_t>(bytes, index + 12 + 8 * (9 + 3)), 36u);
    // Slot (0, 0) was written second, so its record starts at 36 + 536 = 572.
    EXPECT_EQ(At<uint64_t>(bytes, index + 12), 36 + body + 24);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(At<uint64_t>(bytes, index + 12 + 8 * i) % 4, 0u);
}

TEST_F(MaskFileTest, FreshFileIsHeaderAndEmptyIndex)
{
    auto created = MaskFile::Create(m_path, HeaderFor(k_octree), 8);
    ASSERT_TRUE(created.m_file && created.m_file->Commit());
    const std::vector<uint8_t> bytes = ReadAll(m_path);
    // The 146 slots are rounded up to 256 entries of 8 bytes; the other 24 bytes are the index's
    // three integers and the 12-byte trailer. The whole file is 36 + 24 + 2048 = 2108 bytes.
    EXPECT_EQ(bytes.size(), 36u + 24 + 8 * 256); // 2 frames of 73 blocks
    auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
    EXPECT_FALSE(opened.m_file->HasAnyRecord());
    // With nothing expected, every one of the 146 slots has to read as Absent.
    EXPECT_EQ(Differences(*opened.m_file, {}), "");
}

TEST_F(MaskFileTest, RoundTripsForEveryGeometry)
{
    // The shapes cover sides that need rounding (30 becomes 32, and 5 x 7 x 1 becomes 8 x 8 x 4),
    // trees with 4 and with 8 children, several frames, and a height of 0, where a frame is a
    // single block.
    const Geometry geometries[] = {
        {glm::ivec3(8, 8, 8), 8, 2, 2},    {glm::ivec3(30, 30, 30), 8, 1, 1}, {glm::ivec3(16, 16, 4), 4, 2, 3},
        {glm::ivec3(5, 7, 1), 4, 0, 1},    {glm::ivec3(4, 4, 4), 8, 3, 1},
    };
    for (const Geometry& g : geometries)
    {
        SCOPED_TRACE(testing::Message() << "block " << g.m_imageBlock.x << " K " << g.m_treeK << " H " << g.m_height);
        boost::filesystem::remove(m_path);
        const Content content = WriteFile(g, 11);
        for (MaskOpenMode mode : {MaskOpenMode::ReadOnly, MaskOpenMode::ReadWrite})
        {
            auto opened = MaskFile::Open(m_path, mode);
            ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
            EXPECT_EQ(opened.m_file->GetHeader(), HeaderFor(g));
            // At height 0 a frame has one block whatever K is, so the file cannot tell which K it
            // was created with. Otherwise K follows from the blocks per frame.
            if (g.m_height > 0)
            {
                EXPECT_EQ(opened.m_file->GetTreeK(), g.m_treeK);
            }
            EXPECT_EQ(Differences(*opened.m_file, content), "");
            Raster raster;
            // Frames and blocks count from 0, so the counts themselves are the first values out of
            // range. Such a slot is reported apart from one that merely has no record.
            EXPECT_EQ(opened.m_file->ReadBlock(g.m_frames, 0, raster), MaskBlockStatus::OutOfRange);
            EXPECT_EQ(opened.m_file->ReadBlock(0, opened.m_file->GetNodesPerFrame(), raster),
                      MaskBlockStatus::OutOfRange);
            EXPECT_EQ(opened.m_file->ReadBlock(-1, 0, raster), MaskBlockStatus::OutOfRange);
        }
    }
}

TEST_F(MaskFileTest, RewritesAppendsAndStaleFlagsSurviveReopening)
{
    Content content = WriteFile(k_octree, 5);
    auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadWrite);
    ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
    MaskFile& file = *opened.m_file;
    const glm::ivec3 size = file.GetHeader().m_blockSize;
    // The map is ordered by frame and block, so this is slot (0, 0), which already has a record:
    // adding to it again is a rewrite, while (1, 72) below is a new block in the last slot.
    const auto first = *content.begin();
    const Raster replaced = MakeMask(100, size);
    ASSERT_TRUE(file.AddBlock(first.first.first, first.first.second, replaced));
    content[first.first] = BytesOf(replaced);
    ASSERT_TRUE(file.AddBlock(1, 72, MakeMask(101, size)));
    content[{1, 72}] = BytesOf(MakeMask(101, size));
    EXPECT_TRUE(boost::filesystem::exists(m_path + ".mib")) << "the first append after a commit backs it up";
    // The stale flag is the lowest bit of the index entry. Here it joins the offset of a stored
    // record, which must stay readable.
    ASSERT_TRUE(file.SetStale(1, 72, true));
    ASSERT_TRUE(file.SetStale(0, 5, true)); // no record: entry 1
    // An open file already reads its own appended records before they are committed.
    EXPECT_EQ(Differences(file, content), "") << "before the commit";
    ASSERT_TRUE(file.Commit());
    opened.m_file.reset();

    auto again = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_EQ(again.m_status, MaskFileStatus::Ok) << again.m_message;
    EXPECT_EQ(Differences(*again.m_file, content), "");
    // After reopening, the flag and the record are told apart: (1, 72) has both, while (0, 5) has
    // an entry that is not zero and still counts as holding no record.
    EXPECT_EQ(again.m_file->GetEntry(1, 72) & 1, 1u);
    EXPECT_TRUE(again.m_file->HasRecord(1, 72));
    EXPECT_EQ(again.m_file->GetEntry(0, 5), 1u);
    EXPECT_FALSE(again.m_file->HasRecord(0, 5));
    EXPECT_FALSE(again.m_file->AddBlock(0, 1, MakeMask(1, size))) << "read-only";
}

// Bytes laid down by hand as the painting code writes them: each record appended where the index stood,
// the index written again after it, stale flags in the entries.
TEST_F(MaskFileTest, ReadsFilesOfTheOtherWriters)
{
    std::vector<uint8_t> bytes;
    // Appends a value in the machine's own byte order, with the width of its type. The integer
    // lists below are therefore int32_t and the entries and index position uint64_t; another type
    // would shift everything after it.
    auto put = [&](auto value) {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
    };
    for (int32_t v : {int32_t(0x5EDA8A6D), 2, 4, 4, 4, 1, 1, 1, 1})
        put(v);
    std::vector<uint64_t> entries(16, 0); // an octree of height 1: 9 blocks, 16 entries
    // A 4 x 4 x 4 block has rows of 4 voxels of 2 bytes, so the body is 8 x 4 x 4 = 128 bytes.
    const std::vector<uint8_t> body(8 * 4 * 4, 0x11);
    for (int block : {0, 4})
    {
        // The offset is taken before the marker is appended, as entries point at the start of a
        // record: 36 for block 0, and 36 + 128 + 24 = 188 for block 4.
        entries[size_t(block)] = bytes.size();
        bytes.insert(bytes.end(), {'f', 'v', 'g', 'u'});
        for (int32_t v : {int32_t(body.size()), 0, block, 2})
            put(v);
        bytes.insert(bytes.end(), body.begin(), body.end());
        bytes.insert(bytes.end(), {'i', 'x', 'h', 'F'});
    }
    entries[4] |= 1;  // stored, stale
    entries[6] = 1;   // stale, no record
    // This has to be noted before the index is appended, since the trailer points back to its
    // start, here 36 + 2 x 152 = 340.
    const uint64_t position = bytes.size();
    for (int32_t v : {16, 9, 16})
        put(v);
    for (uint64_t e : entries)
        put(e);
    put(position);
    bytes.insert(bytes.end(), {'I', 'N', 'D', 'X'});
    WriteAll(m_path, bytes);

    auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
    // Nothing in the file states K outright: 9 blocks per frame at height 1 can only be a root
    // with 8 children.
    EXPECT_EQ(opened.m_file->GetTreeK(), 8);
    // The entry of block 4 is 188 with the stale bit set, that is 189, so the block only reads if
    // the flag is taken off before the entry is used as an offset.
    EXPECT_EQ(Differences(*opened.m_file, {{{0, 0}, body}, {{0, 4}, body}}), "");
    EXPECT_EQ(opened.m_file->GetEntry(0, 4) & 1, 1u);
    EXPECT_FALSE(opened.m_file->HasRecord(0, 6));
}

TEST_F(MaskFileTest, RefusesBadBlocksAndGeometries)
{
    auto created = MaskFile::Create(m_path, HeaderFor(k_octree), 8);
    ASSERT_TRUE(created.m_file);
    MaskFile& file = *created.m_file;
    // Each call breaks one rule: 8-bit voxels, a size other than the file's, an empty raster,
    // frame 2 of a file with frames 0 and 1, and block 73 where the last is 72.
    EXPECT_FALSE(file.AddBlock(0, 0, Raster::ConstructEmpty(Raster::R8, glm::ivec3(8))));
    EXPECT_FALSE(file.AddBlock(0, 0, Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 8, 4))));
    EXPECT_FALSE(file.AddBlock(0, 0, Raster()));
    EXPECT_FALSE(file.AddBlock(2, 0, MakeMask(1, glm::ivec3(8))));
    EXPECT_FALSE(file.AddBlock(0, 73, MakeMask(1, glm::ivec3(8))));

    MaskFileHeader bad = HeaderFor(k_octree);
    // A mask block's sides must be multiples of 4, and 6 is not. Create refuses such a header
    // instead of rounding it; rounding is the work of MaskBlockSize.
    bad.m_blockSize = glm::ivec3(6, 8, 8);
    EXPECT_EQ(MaskFile::Create(m_path, bad, 8).m_status, MaskFileStatus::InvalidArgument);
    EXPECT_EQ(MaskFile::Create(m_path, HeaderFor(k_octree), 2).m_status, MaskFileStatus::InvalidArgument);
    bad = HeaderFor(k_octree);
    bad.m_pyramidHeight = 12; // 8^13 blocks per frame
    EXPECT_EQ(MaskFile::Create(m_path, bad, 8).m_status, MaskFileStatus::InvalidArgument);
}

TEST(MaskFileNames, PerExperimentAndSafe)
{
    // The default experiment adds nothing to the project's name; any other is appended after an
    // underscore.
    EXPECT_EQ(MaskFilePath("/d", "N", "default"), "/d/N.tsk");
    EXPECT_EQ(MaskFilePath("/d/", "N", "exp"), "/d/N_exp.tsk");
    // Slashes in an experiment's name become underscores, so the result stays one file name inside
    // the folder, and the dots in front lose their meaning as a parent folder.
    EXPECT_EQ(MaskFilePath("/d", "N", "../x/y"), "/d/N_.._x_y.tsk");
    EXPECT_EQ(MaskFilePath("", "N", "default"), "N.tsk");
    EXPECT_EQ(MaskFilePath("/d", "", "default"), "");
    const std::string longName = MaskFilePath("/d", "N", std::string(300, 'e'));
    // The file name is cut to 255 characters, and the 3 more are the folder and its slash. The cut
    // falls in the experiment's name, so the extension survives.
    EXPECT_EQ(longName.size(), 3 + 255u);
    EXPECT_EQ(longName.substr(longName.size() - 4), ".tsk");
    // A backup can have two names: one adds its extension to the whole file name, the other puts
    // it in place of the mask file's own.
    EXPECT_EQ(MaskBackupPath("/d/N.tsk"), "/d/N.tsk.mib");
    EXPECT_EQ(AlternateMaskBackupPath("/d/N_e.tsk"), "/d/N_e.mib");
    EXPECT_EQ(MaskBlockSize(glm::ivec3(30, 1, 8)), glm::ivec3(32, 4, 8));
    // A row is padded to a multiple of 4 bytes: 5 voxels take 10 bytes, stored as 12, so the body
    // is 12 x 2 x 3 = 72.
    EXPECT_EQ(MaskBodySize(glm::ivec3(5, 2, 3)), 12u * 2 * 3);
}

// ---- Damage -----------------------------------------------------------------------------------------------

TEST_F(MaskFileTest, AFlippedRecordByteCostsOnlyThatBlock)
{
    const Content content = WriteFile(k_octree, 6);
    const std::vector<uint8_t> original = ReadAll(m_path);
    auto probe = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_TRUE(probe.m_file);
    // The six slots in map order are (0,0), (0,14), (0,28), (1,7), (1,21) and (1,35), so the
    // victim is (0,28), with whole blocks before and after it in the file.
    const auto victim = std::next(content.begin(), 2)->first;
    // No flag was set in this file, so the entry is the plain record offset: 36 + 4 x 1048 = 4228.
    const uint64_t record = probe.m_file->GetEntry(victim.first, victim.second);
    const uint64_t body = probe.m_file->GetBodySize();
    const uint64_t index = At<uint64_t>(original, original.size() - 12);
    const uint64_t entry = index + 12 + 8 * uint64_t(victim.first * 73 + victim.second);
    probe.m_file.reset();

    const struct
    {
        const char* m_field;
        uint64_t m_offset;
    } rows[] = {
        {"start marker", record},     {"body size", record + 4},         {"frame", record + 8},
        {"block", record + 12},       {"end marker", record + 20 + body}, {"index entry", entry + 1},
        {"index entry low", entry},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_field);
        std::vector<uint8_t> bytes = original;
        // One bit is flipped in a fresh copy for each row. In the two index rows it moves the
        // offset: 4228 becomes 4292, inside the victim's own body, or 20612, past the end of the
        // file.
        bytes[row.m_offset] ^= 0x40;
        WriteAll(m_path, bytes);
        auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
        // Opening succeeds, since a bad record or entry is only noticed when its block is read.
        // That is what keeps the other blocks available.
        ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
        Raster raster;
        EXPECT_EQ(opened.m_file->ReadBlock(victim.first, victim.second, raster), MaskBlockStatus::Damaged);
        // A damaged block must not hand out a partly filled raster.
        EXPECT_FALSE(raster.Valid());
        Content others = content;
        others.erase(victim);
        for (const auto& [slot, expected] : others)
        {
            ASSERT_EQ(opened.m_file->ReadBlock(slot.first, slot.second, raster), MaskBlockStatus::Ok);
            EXPECT_EQ(BytesOf(raster), expected);
        }
    }
}

TEST_F(MaskFileTest, DamagedTruncatedAndForeignFilesAreRefused)
{
    WriteFile(k_octree, 4);
    const std::vector<uint8_t> original = ReadAll(m_path);
    const uint64_t index = At<uint64_t>(original, original.size() - 12);
    // Overwrites bytes in place and keeps the length, so that each row differs from a good file in
    // one field only.
    auto patched = [&](size_t offset, std::vector<uint8_t> value) {
        std::vector<uint8_t> bytes = original;
        std::copy(value.begin(), value.end(), bytes.begin() + long(offset));
        return bytes;
    };
    auto cut = [&](size_t size) { return std::vector<uint8_t>(original.begin(), original.begin() + long(size)); };
    // The expected status tells how far the opening got: header fields are judged first, then the
    // trailer, then whether the index fits the header. Height 3, for example, is acceptable by
    // itself but means 585 blocks per frame against the 73 in the index, and 9 frames would need
    // 657 entries where there are 256.
    const struct
    {
        const char* m_case;
        std::vector<uint8_t> m_bytes;
        MaskFileStatus m_status;
    } rows[] = {
        {"empty", {}, MaskFileStatus::Truncated},
        {"inside the header", cut(20), MaskFileStatus::Truncated},
        {"header only", cut(36), MaskFileStatus::NoIndex},
        {"inside a record", cut(100), MaskFileStatus::NoIndex},
        {"inside the index", cut(size_t(index) + 30), MaskFileStatus::NoIndex},
        {"one byte short", cut(original.size() - 1), MaskFileStatus::NoIndex},
        {"a volume file", patched(0, {'T', 'S', 'J', 'F'}), MaskFileStatus::Foreign},
        {"text", std::vector<uint8_t>(200, 'a'), MaskFileStatus::Foreign},
        {"newer version", patched(4, {3, 0, 0, 0}), MaskFileStatus::NewerVersion},
        {"older version", patched(4, {1, 0, 0, 0}), MaskFileStatus::BadHeader},
        {"block size", patched(8, {6, 0, 0, 0}), MaskFileStatus::BadHeader},
        {"channels", patched(28, {3, 0, 0, 0}), MaskFileStatus::BadHeader},
        {"negative frames", patched(20, {0xff, 0xff, 0xff, 0xff}), MaskFileStatus::BadHeader},
        {"height", patched(24, {3, 0, 0, 0}), MaskFileStatus::DamagedIndex},
        {"more frames than the index", patched(20, {9, 0, 0, 0}), MaskFileStatus::DamagedIndex},
        {"index position", patched(original.size() - 12, {1, 0, 0, 0}), MaskFileStatus::DamagedIndex},
        {"index count", patched(size_t(index) + 8, {0, 0, 0, 0x40}), MaskFileStatus::DamagedIndex},
        {"index capacity", patched(size_t(index), {0x81, 0, 0, 0}), MaskFileStatus::DamagedIndex},
        {"blocks per frame", patched(size_t(index) + 4, {8, 0, 0, 0}), MaskFileStatus::DamagedIndex},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_case);
        WriteAll(m_path, row.m_bytes);
        // Opening for writing may repair a file, but there is no backup here, so both modes have
        // to refuse and leave the bytes alone.
        for (MaskOpenMode mode : {MaskOpenMode::ReadOnly, MaskOpenMode::ReadWrite})
        {
            auto opened = MaskFile::Open(m_path, mode);
            EXPECT_EQ(opened.m_status, row.m_status) << opened.m_message;
            EXPECT_FALSE(opened.m_file);
            EXPECT_NE(opened.m_message.find(m_path), std::string::npos) << opened.m_message;
        }
        EXPECT_EQ(ReadAll(m_path), row.m_bytes) << "a refused file is left as it was";
    }
    EXPECT_EQ(MaskFile::Open((m_folder / "none.tsk").string(), MaskOpenMode::ReadOnly).m_status,
              MaskFileStatus::NotFound);
}

// ---- Backups and recovery ---------------------------------------------------------------------------------

TEST_F(MaskFileTest, AnInterruptedAppendIsRecoveredFromTheBackup)
{
    const Content committed = WriteFile(k_octree, 4);
    const std::vector<uint8_t> committedBytes = ReadAll(m_path);
    {
        auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadWrite);
        ASSERT_TRUE(opened.m_file);
        // The new record is written where the index stood, so from here until a commit the main
        // file has no usable index, and only the backup made by this first append knows the old
        // state.
        ASSERT_TRUE(opened.m_file->AddBlock(0, 9, MakeMask(50, glm::ivec3(8))));
        // No commit: the file now ends inside records, as after a crash.
    }
    std::vector<uint8_t> crashed = ReadAll(m_path);
    ASSERT_GT(crashed.size(), committedBytes.size());
    // Losing 7 more bytes tears the last record itself, as when a write got only partly to the
    // disk.
    crashed.resize(crashed.size() - 7);
    WriteAll(m_path, crashed);

    auto reading = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_EQ(reading.m_status, MaskFileStatus::Ok) << reading.m_message;
    EXPECT_TRUE(reading.m_fromBackup);
    EXPECT_EQ(Differences(*reading.m_file, committed), "");
    EXPECT_EQ(ReadAll(m_path), crashed) << "a read-only opening changes nothing";
    reading.m_file.reset();

    auto writing = MaskFile::Open(m_path, MaskOpenMode::ReadWrite);
    ASSERT_EQ(writing.m_status, MaskFileStatus::Ok) << writing.m_message;
    EXPECT_TRUE(writing.m_fromBackup);
    // Equal bytes mean that the unfinished record is gone and the index and trailer stand where
    // they did. The next opening then no longer needs the backup.
    EXPECT_EQ(ReadAll(m_path), committedBytes) << "cut back to the last commit";
    writing.m_file.reset();
    auto clean = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_EQ(clean.m_status, MaskFileStatus::Ok);
    EXPECT_FALSE(clean.m_fromBackup);
    EXPECT_EQ(Differences(*clean.m_file, committed), "");
}

TEST_F(MaskFileTest, BackupsThatDoNotFitAreNotUsed)
{
    const Content committed = WriteFile(k_octree, 4);
    const std::vector<uint8_t> committedBytes = ReadAll(m_path);
    // The backup of this state, written as other writers name it: ".mib" in place of ".tsk".
    {
        auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadWrite);
        // Nothing has been changed since the last commit, so this backup describes exactly
        // committedBytes.
        ASSERT_TRUE(opened.m_file && opened.m_file->WriteBackup());
    }
    const std::vector<uint8_t> backup = ReadAll(m_path + ".mib");
    // With the usual name gone, a recovery below can only come from the alternate one.
    boost::filesystem::remove(m_path + ".mib");
    const std::string alternate = AlternateMaskBackupPath(m_path);

    std::vector<uint8_t> broken = committedBytes;
    // Cutting 3 bytes spoils the trailer, so the index cannot be found although every record is
    // still whole.
    broken.resize(broken.size() - 3);
    WriteAll(m_path, broken);
    WriteAll(alternate, backup);
    auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadWrite);
    ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
    EXPECT_EQ(Differences(*opened.m_file, committed), "");
    opened.m_file.reset();

    // A backup naming a longer file than the one present, or a damaged one, leaves the file refused.
    const std::vector<uint8_t> shortFile(committedBytes.begin(), committedBytes.begin() + 200);
    std::vector<uint8_t> damaged = backup;
    // One flipped bit is enough for the backup to be turned down. Using it anyway could give the
    // file an index with wrong offsets.
    damaged[20] ^= 1;
    const struct
    {
        const char* m_case;
        std::vector<uint8_t> m_file;
        std::vector<uint8_t> m_backup;
    } rows[] = {{"file shorter than the backup", shortFile, backup}, {"damaged backup", broken, damaged},
                {"short backup", broken, std::vector<uint8_t>(backup.begin(), backup.begin() + 30)}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_case);
        // Both files are laid down again for each row, so that no row depends on what an earlier
        // opening did to them.
        WriteAll(m_path, row.m_file);
        WriteAll(alternate, row.m_backup);
        EXPECT_EQ(MaskFile::Open(m_path, MaskOpenMode::ReadWrite).m_status, MaskFileStatus::NoIndex);
        EXPECT_EQ(ReadAll(m_path), row.m_file);
    }
}

TEST_F(MaskFileTest, CreatingReplacesAnOldFileAndItsBackupsOnlyAtTheFirstCommit)
{
    const Content old = WriteFile(k_octree, 3);
    const std::vector<uint8_t> oldBytes = ReadAll(m_path);
    // These bytes are no valid backup; the test only looks at whether the files exist.
    const std::vector<uint8_t> backup = {1, 2, 3};
    WriteAll(MaskBackupPath(m_path), backup);
    WriteAll(AlternateMaskBackupPath(m_path), backup);

    auto created = MaskFile::Create(m_path, HeaderFor(k_octree), 8);
    ASSERT_TRUE(created.m_file);
    ASSERT_TRUE(created.m_file->AddBlock(0, 1, MakeMask(9, glm::ivec3(8))));
    EXPECT_EQ(ReadAll(m_path), oldBytes) << "an unfinished conversion leaves the old file whole";
    EXPECT_TRUE(boost::filesystem::exists(MaskBackupPath(m_path)));
    ASSERT_TRUE(created.m_file->Commit());
    // The old backups describe the file that has just been replaced. Left in place, they could
    // later be offered as a state of the new file.
    EXPECT_FALSE(boost::filesystem::exists(MaskBackupPath(m_path)));
    EXPECT_FALSE(boost::filesystem::exists(AlternateMaskBackupPath(m_path)));
    auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_TRUE(opened.m_file);
    // Only the new block is there: the commit replaced the old file and did not merge the two.
    EXPECT_EQ(Differences(*opened.m_file, {{{0, 1}, BytesOf(MakeMask(9, glm::ivec3(8)))}}), "");
}

// ---- Crashes and failed operations ------------------------------------------------------------------------

// A file system in memory that knows what is durable: file bytes become durable at Sync, names (creations,
// renames, removals) at SyncDirectory. Crash() forgets everything else. Operation `m_faultAt` (counted over
// every change: open for creation, write, sync, truncate, rename, remove, folder sync) fails with EIO, and
// with m_dieAtFault every later change fails too, as if the process had died there.
class CrashingFileSystem : public FileSystemInterface
{
public:
    // One file's contents, apart from its name: m_data is what readers see now, m_durable what a
    // crash leaves. Names and open files share the node, so a handle goes on working after its
    // file is renamed or removed.
    struct Node
    {
        std::vector<uint8_t> m_data;
        std::vector<uint8_t> m_durable;
    };

    int OpenFile(const std::string& path, FileOpenMode mode, std::unique_ptr<FileInterface>& file) override
    {
        auto it = m_names.find(path);
        if (mode == FileOpenMode::CreateNew)
        {
            // An operation refused for such a reason is not counted as a change, so the step
            // numbers cover only operations that would have altered something.
            if (it != m_names.end())
                return EEXIST;
            // The fault is checked before anything is altered, here and in every other change, so
            // a failed operation has no effect at all.
            if (const int fault = Change())
                return fault;
            it = m_names.emplace(path, std::make_shared<Node>()).first;
        }
        else if (it == m_names.end())
            return ENOENT;
        file = std::make_unique<File>(*this, it->second);
        return 0;
    }
    int Rename(const std::string& from, const std::string& to) override
    {
        auto it = m_names.find(from);
        if (it == m_names.end())
            return ENOENT;
        if (const int fault = Change())
            return fault;
        // An existing target is replaced, as a POSIX rename does. The new name is lost in a crash
        // until the folder is synced.
        m_names[to] = it->second;
        m_names.erase(from);
        return 0;
    }
    int Remove(const std::string& path) override
    {
        if (!m_names.count(path))
            return ENOENT;
        if (const int fault = Change())
            return fault;
        m_names.erase(path);
        return 0;
    }
    int SyncDirectory(const std::string&) override
    {
        if (const int fault = Change())
            return fault;
        // All names become durable, whichever folder is given. The map is copied but the nodes are
        // shared, so the contents keep their own state: a file whose name was synced and whose
        // bytes were not comes back empty.
        m_durableNames = m_names;
        return 0;
    }

    void Crash()
    {
        // Names go back first, then the bytes of the nodes they lead to. A file created since the
        // last folder sync disappears, and one renamed since then is back under its old name.
        m_names = m_durableNames;
        for (auto& [name, node] : m_names)
            node->m_data = node->m_durable;
        // The fault is switched off, so that the recovery after a crash runs on a working file
        // system.
        m_faultAt = -1;
        m_dead = false;
    }

    // Counts from 0 in step with m_changes; -1 matches no change, so a new file system does not
    // fail.
    int m_faultAt = -1;
    bool m_dieAtFault = false;
    int m_changes = 0;

private:
    // An open file. It refers to the file system that made it, which must outlive it, and passes
    // each change through Change().
    class File : public FileInterface
    {
    public:
        File(CrashingFileSystem& fs, std::shared_ptr<Node> node) : m_fs(fs), m_node(std::move(node)) {}
        int ReadAt(uint64_t offset, void* buffer, size_t count, size_t& delivered) override
        {
            const auto& data = m_node->m_data;
            // A read past the end is no error: it delivers what there is, possibly 0 bytes. Reads
            // and size queries go on working after a simulated death, as they change nothing.
            delivered = offset < data.size() ? size_t(std::min<uint64_t>(count, data.size() - offset)) : 0;
            if (delivered)
                std::memcpy(buffer, data.data() + offset, delivered);
            return 0;
        }
        int WriteAt(uint64_t offset, const void* bytes, size_t count) override
        {
            if (const int fault = m_fs.Change())
                return fault;
            auto& data = m_node->m_data;
            // Writing beyond the end fills the gap with zeros.
            if (data.size() < offset + count)
                data.resize(offset + count);
            std::memcpy(data.data() + offset, bytes, count);
            return 0;
        }
        int Sync() override
        {
            if (const int fault = m_fs.Change())
                return fault;
            // Only the contents become durable here; the file's name still needs SyncDirectory.
            m_node->m_durable = m_node->m_data;
            return 0;
        }
        int GetSize(uint64_t& size) override
        {
            size = m_node->m_data.size();
            return 0;
        }
        int Truncate(uint64_t size) override
        {
            if (const int fault = m_fs.Change())
                return fault;
            // The new length, too, lasts through a crash only after a Sync.
            m_node->m_data.resize(size);
            return 0;
        }
        int Lock(bool) override { return 0; }

    private:
        CrashingFileSystem& m_fs;
        std::shared_ptr<Node> m_node;
    };

    // Numbers every change and decides whether it fails. With m_faultAt = 3 the fourth change
    // gives EIO; after that either everything succeeds again or, with m_dieAtFault, each later
    // change fails until Crash(). Failed changes are counted too.
    int Change()
    {
        const int index = m_changes++;
        if (m_dead || index == m_faultAt)
        {
            m_dead = m_dead || m_dieAtFault;
            return EIO;
        }
        return 0;
    }

    std::map<std::string, std::shared_ptr<Node>> m_names;
    std::map<std::string, std::shared_ptr<Node>> m_durableNames;
    bool m_dead = false;
};

// A conversion (create, blocks, commit), then an append to the finished file (a rewrite and a new block,
// commit). Returns what the last successful commit holds, or nothing when none succeeded.
std::optional<Content> RunWrites(CrashingFileSystem& fs, const std::string& path)
{
    // Mask blocks of 8 x 8 x 4, 2 frames and height 1, so with 8 children per node the blocks run
    // from 0 to 8.
    const MaskFileHeader header{glm::ivec3(8, 8, 4), 2, 1};
    std::optional<Content> committed;
    Content pending;
    auto created = MaskFile::Create(path, header, 8, fs);
    if (!created.m_file)
        return committed;
    MaskFile& file = *created.m_file;
    // A mask counts as pending only when AddBlock accepted it. After a failed rewrite the map thus
    // keeps the earlier body, which the file is expected to hold as well.
    auto add = [&](int t, int b, uint32_t seed) {
        const Raster mask = MakeMask(seed, header.m_blockSize);
        if (file.AddBlock(t, b, mask))
            pending[{t, b}] = BytesOf(mask);
    };
    add(0, 0, 1);
    add(0, 3, 2);
    add(1, 8, 3);
    // When this commit fails, pending is kept, so a later successful commit is expected to hold
    // the first blocks together with the second batch.
    if (file.Commit())
        committed = pending;
    add(0, 3, 4);
    add(1, 0, 5);
    // The result is ignored because Content records bodies only, and a flag changes none of them.
    file.SetStale(1, 8, true);
    if (file.Commit())
        committed = pending;
    return committed;
}

TEST(MaskFileFaults, EveryWriteStepFailedOrCrashedReopensAsTheLastCommit)
{
    const std::string path = "/m/p.tsk";
    CrashingFileSystem counting;
    ASSERT_TRUE(RunWrites(counting, path).has_value());
    // A run without faults gives the number of changes, and with it every step at which the loops
    // below can make one fail. If the write sequence grows, the new steps are covered without an
    // edit here.
    const int steps = counting.m_changes;
    ASSERT_GT(steps, 10);

    // A single failure leaves the code running, which tests how it cleans up and carries on; a
    // death lets nothing more reach the disk, which tests the order of the writes and syncs.
    for (bool die : {false, true})
        for (int step = 0; step < steps; ++step)
        {
            SCOPED_TRACE(testing::Message() << (die ? "crash" : "failure") << " at change " << step);
            CrashingFileSystem fs;
            fs.m_faultAt = step;
            fs.m_dieAtFault = die;
            const std::optional<Content> expected = RunWrites(fs, path);
            fs.Crash();
            for (int reopen = 0; reopen < 2; ++reopen)
            {
                auto opened = MaskFile::Open(path, MaskOpenMode::ReadWrite, fs);
                // Without a successful commit, not even a partial file may be found under the
                // final name.
                if (!expected)
                {
                    EXPECT_EQ(opened.m_status, MaskFileStatus::NotFound) << opened.m_message;
                    break;
                }
                ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
                EXPECT_EQ(Differences(*opened.m_file, *expected), "");
                // The recovery itself was written durably: a second crash changes nothing.
                opened.m_file.reset();
                // Anything the recovery wrote without a sync is forgotten here, so the second pass
                // finds it missing.
                fs.Crash();
            }
        }
}

} // namespace

// Enciphered projects on real files: blocks read back with the key, not without it or with a wrong one; the
// key text is never stored or logged; a rewritten block gets a keystream of its own.

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectTestSupport.h"

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::SameVoxels;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
// A block is 16 x 16 x 8 = 2048 one-byte voxels, the figure behind the match counts in the
// keystream test.
const glm::ivec3 k_blockSize(16, 16, 8);
constexpr int k_nodes = 9;
const std::string k_keyText = "a key text nobody else knows";

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Noise does not compress, so the record body holds the block's bytes enciphered one for one.
Raster NoiseBlock(uint32_t seed)
{
    // The seed fixes every byte, so a test builds its expected block again from the same seed
    // instead of keeping a copy: SetUp stores NoiseBlock(path) at each path.
    Raster block = Raster::ConstructEmpty(Raster::R8, k_blockSize);
    std::mt19937 random(seed);
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
        block.m_data.get()[i] = uint8_t(random());
    return block;
}

// Gives the place of a block's record in the volume file, or 0 when the project's back end is not
// a ProjectImplStandard. The rewriting test asserts that the first offset is not 0 before using
// it.
uint64_t OffsetOf(const Project& project, int t, int path)
{
    auto* backEnd = dynamic_cast<ProjectImplStandard*>(project.GetImpl().get());
    return backEnd ? backEnd->GetVolumeFile()->GetRecordOffset(t, path) : 0;
}

class EncipheredTest : public ::testing::Test
{
protected:
    // Writes one enciphered project with nine noise blocks and closes it, so each test starts from
    // finished files and opens them itself. The log is captured from before the creation until
    // after Close, which puts the whole life of the project under the check for the key text.
    void SetUp() override
    {
        TestSupport::LogLines log;
        Project project = CreateEncipheredProject(m_folder.Path(), "Secret", k_keyText);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        project.Init(UINT8, static_cast<Channels>(1), k_blockSize, 1, 1);
        for (int path = 0; path < k_nodes; ++path)
            ASSERT_TRUE(project.AddBlock(NoiseBlock(path), 0, path, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        m_volume = project.GetPathToTsjFile();
        // The offset is asked of the open project's back end, so it has to be taken before Close.
        m_firstOffset = OffsetOf(project, 0, 1);
        project.Close();
        EXPECT_FALSE(log.Contains(k_keyText));
    }

    ScratchFolder m_folder;
    fs::path m_volume;
    uint64_t m_firstOffset = 0;
};

} // namespace

TEST_F(EncipheredTest, BlocksReadBackOnlyWithTheKey)
{
    const std::string file = ReadFile(m_volume);
    EXPECT_EQ(file.find(k_keyText), std::string::npos);
    for (int path = 0; path < k_nodes; ++path)
    {
        const Raster block = NoiseBlock(path);
        // The search string is built with an explicit length of 64, because noise may contain zero
        // bytes that would end a plain C string early.
        EXPECT_EQ(file.find(std::string(reinterpret_cast<const char*>(block.m_data.get()), 64)), std::string::npos)
            << "block " << path << " is stored in the clear";
    }
    // The search covers the whole project folder, since a key written to some file beside the
    // volume would be just as exposed.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_volume.parent_path()))
    {
        if (fs::is_regular_file(entry.status()))
        {
            EXPECT_EQ(ReadFile(entry.path()).find(k_keyText), std::string::npos) << entry.path();
        }
    }

    {
        TestSupport::LogLines log;
        Project project = OpenEncipheredProject(m_volume, k_keyText);
        for (int path = 0; path < k_nodes; ++path)
            EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, path, MemoryReservation(), false), NoiseBlock(path)));
        EXPECT_FALSE(log.Contains(k_keyText));
    }
    {
        TestSupport::LogLines log;
        Project project = OpenProject(m_volume);
        // A missing key must show as an invalid raster and a log line, not as enciphered bytes
        // handed out as voxels.
        EXPECT_FALSE(project.GetBlockSynchronous(0, 2, MemoryReservation(), false).Valid());
        EXPECT_TRUE(log.Contains("no key was given")) << log.Text();
        // Nor is anything written without the key (the write fails; block 2 keeps its record, checked below).
        project.AddBlock(NoiseBlock(99), 0, 2, MemoryReservation(), false);
        project.Wait();
    }
    {
        TestSupport::LogLines log;
        const std::string wrongKey = "not the key text at all";
        Project project = OpenEncipheredProject(m_volume, wrongKey);
        // The wrong key is noticed at opening, before any block is asked for, and the rejected
        // text must stay out of the log too.
        EXPECT_TRUE(log.Contains("wrong key")) << log.Text();
        EXPECT_FALSE(log.Contains(wrongKey));
        EXPECT_FALSE(project.GetBlockSynchronous(0, 3, MemoryReservation(), false).Valid());
    }
    // Nothing above damaged the blocks.
    Project project = OpenEncipheredProject(m_volume, k_keyText);
    // Block 2 is the one the keyless project tried to replace with NoiseBlock(99), so reading
    // NoiseBlock(2) here shows that the write left no trace.
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 2, MemoryReservation(), false), NoiseBlock(2)));
}

TEST_F(EncipheredTest, ARewrittenBlockGetsAKeystreamOfItsOwn)
{
    const Raster first = NoiseBlock(1);
    const Raster second = NoiseBlock(1000);
    uint64_t secondOffset = 0;
    {
        Project project = OpenEncipheredProject(m_volume, k_keyText);
        ASSERT_TRUE(project.AddBlock(second, 0, 1, MemoryReservation(), false));
        project.Wait();
        secondOffset = OffsetOf(project, 0, 1);
        EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 1, MemoryReservation(), false), second));
    }
    ASSERT_NE(m_firstOffset, 0u);
    // Different offsets mean the rewrite was appended. Had it reused the place of the old record,
    // only one body would be left and there would be nothing to compare.
    ASSERT_NE(secondOffset, m_firstOffset);
    // The old record stays in the file: XORing the two stored bodies must not give the XOR of the contents.
    const std::string file = ReadFile(m_volume);
    const uint64_t size = first.GetDataSize();
    ASSERT_LE(secondOffset + k_recordHeaderSize + size, file.size());
    int32_t bodySize = 0;
    // The body size is a 32-bit integer after the record's four-byte marker. Only when it equals
    // the raster's size does byte i of the body stand for voxel byte i, which the loop below
    // relies on.
    std::memcpy(&bodySize, file.data() + m_firstOffset + 4, 4);
    ASSERT_EQ(uint64_t(bodySize), size); // stored raw
    uint64_t equal = 0;
    for (uint64_t i = 0; i < size; ++i)
    {
        // With a shared keystream k, (a ^ k) ^ (b ^ k) = a ^ b, so all 2048 positions would match.
        const uint8_t stored = uint8_t(file[m_firstOffset + k_recordHeaderSize + i]) ^
                               uint8_t(file[secondOffset + k_recordHeaderSize + i]);
        equal += stored == (first.m_data.get()[i] ^ second.m_data.get()[i]);
    }
    // Unrelated keystreams still agree by chance at about one byte in 256, some 8 of 2048. The
    // limit of 2048 / 32 = 64 lies far above that and far below a full match.
    EXPECT_LT(equal, size / 32) << "the two records share a keystream";

    Project project = OpenEncipheredProject(m_volume, k_keyText);
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 1, MemoryReservation(), false), second));
}

TEST(EncipheredProject, OnlyAnEmptyProjectCanBeEnciphered)
{
    ScratchFolder folder;
    Project project = CreateProject(folder.Path(), "Clear", false);
    project.Init(UINT8, static_cast<Channels>(1), k_blockSize, 1, 0);
    ASSERT_TRUE(project.AddBlock(NoiseBlock(5), 0, 0, MemoryReservation(), false));
    project.Wait();
    auto* backEnd = dynamic_cast<ProjectImplStandard*>(project.GetImpl().get());
    ASSERT_NE(backEnd, nullptr);
    // A block is already stored in the clear, so turning enciphering on now has to be refused.
    EXPECT_FALSE(backEnd->EncipherNewBlocks(k_keyText));
    EXPECT_FALSE(backEnd->SetKeyText(k_keyText)); // not enciphered
    project.FinilizeConversion();
    // The two refused calls must leave the project as it was: its block still reads without a key.
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 0, MemoryReservation(), false), NoiseBlock(5)));
}

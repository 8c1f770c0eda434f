// The mask output of CreateProject(folder, "N.tsk", true): a mask-mode conversion writes a mask file that the
// mask file reader accepts, with the fixed header, constant fourth record integers, even offsets and the
// trailer; stale backups of an earlier file go, and the earlier file stays whole until the new one is done.

#include <cstring>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace MaskOutputTestLocal
{

using namespace ProjectIO;
using ProjectTestSupport::IsZeroBlock;
using TestSupport::LogLines;
using ProjectTestSupport::MakeBlock;
using ProjectTestSupport::SameVoxels;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
const glm::ivec3 k_blockSize(16, 8, 8);
constexpr int k_nodes = 9;

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

template <typename T> T At(const std::string& bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

Raster MaskBlock(int path)
{
    return MakeBlock(Raster::R16, k_blockSize, uint32_t(path + 7));
}
} // namespace

TEST(MaskOutput, AMaskConversionWritesAMaskFile)
{
    ScratchFolder folder;
    const fs::path path = folder.Path() / "Stem.tsk";
    WriteFile(path, "an earlier mask file");
    WriteFile(folder.Path() / "Stem.tsk.mib", "stale backup");
    WriteFile(folder.Path() / "Stem.mib", "stale backup");

    Project project = CreateProject(folder.Path(), "Stem.tsk", true);
    EXPECT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetPathToTsjFile(), path);
    {
        TestSupport::LogLines log;
        project.Init(UINT8, static_cast<Channels>(1), k_blockSize, 1, 1);
        project.Init(UINT16, static_cast<Channels>(2), k_blockSize, 1, 1);
        EXPECT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_TRUE(log.Contains("16-bit data with one channel")) << log.Text();
    }
    project.Init(UINT16, static_cast<Channels>(1), k_blockSize, 1, 1);
    ASSERT_EQ(project.GetStatus(), PS_CONVERTING);
    EXPECT_EQ(project.GetBlockSize(), k_blockSize);

    // The children first, then the root built from them, as a conversion does.
    for (int node = k_nodes - 1; node >= 1; --node)
    {
        if (node == 4)
            continue; // never written: reads as zeros
        ASSERT_TRUE(project.AddBlock(MaskBlock(node), 0, node, MemoryReservation(), false));
    }
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 3, MemoryReservation(), false), MaskBlock(3)));
    EXPECT_TRUE(IsZeroBlock(project.GetBlockSynchronous(0, 4, MemoryReservation(), false), Raster::R16, k_blockSize));
    ASSERT_TRUE(project.AddBlock(MaskBlock(0), 0, 0, MemoryReservation(), false));
    {
        TestSupport::LogLines log;
        EXPECT_FALSE(project.AddBlock(MakeBlock(Raster::R16, glm::ivec3(8), 1), 0, 1, MemoryReservation(), false));
        EXPECT_FALSE(project.AddBlock(MakeBlock(Raster::R8, k_blockSize, 1), 0, 1, MemoryReservation(), false));
        EXPECT_FALSE(project.AddBlock(MaskBlock(1), 0, k_nodes, MemoryReservation(), false));
        EXPECT_FALSE(project.AddBlock(MaskBlock(1), 1, 1, MemoryReservation(), false));
        EXPECT_TRUE(log.Contains("Block size is wrong"));
        EXPECT_TRUE(log.Contains("Raster has wrong data type."));
        EXPECT_TRUE(log.Contains("Added block is invalid."));
    }
    // The earlier file stays whole until the conversion is finalised.
    EXPECT_EQ(ReadFile(path), "an earlier mask file");
    project.Wait();
    project.FinilizeConversion();
    EXPECT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_FALSE(fs::exists(folder.Path() / "Stem.tsk.mib"));
    EXPECT_FALSE(fs::exists(folder.Path() / "Stem.mib"));
    EXPECT_FALSE(fs::exists(folder.Path() / "Stem"));       // no project folder
    EXPECT_FALSE(fs::exists(folder.Path() / ".Stem_meta")); // no store
    EXPECT_FALSE(fs::exists(folder.Path() / "Stem.tsm"));   // no snapshot
    project.Close();

    // The bytes as the mask readers expect them.
    const std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 36u + 12u);
    EXPECT_EQ(At<uint32_t>(bytes, 0), k_maskMagic);
    EXPECT_EQ(At<int32_t>(bytes, 4), 2);
    const int32_t header[7] = {16, 8, 8, 1, 1, 1, 1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(At<int32_t>(bytes, 8 + 4 * i), header[i]) << "header int " << i;
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "INDX");
    const uint64_t indexPosition = At<uint64_t>(bytes, bytes.size() - 12);
    const int32_t entries = At<int32_t>(bytes, indexPosition + 8);
    ASSERT_GE(entries, k_nodes);
    for (int node = 0; node < k_nodes; ++node)
    {
        const uint64_t entry = At<uint64_t>(bytes, indexPosition + 12 + 8 * node);
        if (node == 4)
        {
            EXPECT_EQ(entry, 0u);
            continue;
        }
        ASSERT_GE(entry, 36u);
        EXPECT_EQ(entry % 2, 0u) << "bit 0 is the stale flag";
        EXPECT_EQ(bytes.substr(entry, 4), "fvgu");
        EXPECT_EQ(At<int32_t>(bytes, entry + 12), node);
        EXPECT_EQ(At<int32_t>(bytes, entry + 16), 2);
    }

    MaskFile::OpenResult opened = MaskFile::Open(path.string(), MaskOpenMode::ReadOnly);
    ASSERT_TRUE(opened.m_file) << opened.m_message;
    EXPECT_FALSE(opened.m_fromBackup);
    for (int node = 0; node < k_nodes; ++node)
    {
        Raster block;
        const MaskBlockStatus status = opened.m_file->ReadBlock(0, node, block);
        if (node == 4)
            EXPECT_EQ(status, MaskBlockStatus::Absent);
        else
            EXPECT_TRUE(status == MaskBlockStatus::Ok && SameVoxels(block, MaskBlock(node))) << "node " << node;
    }
}

TEST(MaskOutput, AnUnfinishedConversionLeavesTheEarlierFile)
{
    ScratchFolder folder;
    const fs::path path = folder.Path() / "Stem.tsk";
    WriteFile(path, "an earlier mask file");
    {
        Project project = CreateProject(folder.Path(), "Stem.tsk", true);
        project.Init(UINT16, static_cast<Channels>(1), k_blockSize, 1, 0);
        ASSERT_TRUE(project.AddBlock(MaskBlock(0), 0, 0, MemoryReservation(), false));
    }
    EXPECT_EQ(ReadFile(path), "an earlier mask file");
}

} // namespace MaskOutputTestLocal

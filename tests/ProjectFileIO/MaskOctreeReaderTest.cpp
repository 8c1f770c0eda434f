// MaskOctreeReader over mask files written for octrees and quadtrees: block geometry, the search for the
// nearest stored level, stale blocks, and files it must refuse.

#include <cstring>
#include <fstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"

namespace
{

using namespace ProjectIO;

// Voxels cycle through id, id + 1 and id + 2, so the raster is not uniform, while the first voxel
// is exactly id; that is the one FirstId reads back.
Raster Filled(uint16_t id, glm::ivec3 size)
{
    Raster mask = Raster::ConstructEmpty(Raster::R16, size);
    auto* voxels = reinterpret_cast<uint16_t*>(mask.m_data.get());
    // GetDataSize counts bytes and an R16 voxel takes two, hence the division by 2.
    for (uint64_t i = 0; i < mask.GetDataSize() / 2; ++i)
        voxels[i] = uint16_t(id + i % 3);
    return mask;
}

// The raster must hold at least one 16-bit voxel. The copy through memcpy avoids reading the
// buffer through a pointer of another type.
uint16_t FirstId(const Raster& mask)
{
    uint16_t id;
    std::memcpy(&id, mask.m_data.get(), 2);
    return id;
}

// Gives each test its own temporary folder and a path at which Write creates a mask file. A test
// may repoint m_path before it calls Write, as the project test does.
class MaskOctreeReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("mr-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(m_folder);
        // Only the path is set here. No mask file exists until Write runs, which the NotFound
        // check relies on.
        m_path = MaskFilePath(m_folder.string(), "p", "default");
    }
    void TearDown() override { boost::filesystem::remove_all(m_folder); }

    // Stores each block number with the id 100 + its number; `stale` blocks get the stale flag.
    void Write(int treeK, glm::ivec3 imageBlock, int height, int frames, const std::vector<int64_t>& blocks,
               const std::vector<int64_t>& stale = {})
    {
        // Height is the number of the finest level, so height 2 means levels 0, 1 and 2. Note that
        // Write takes height before frames, while MaskOctreeReader::Init takes the height last.
        MaskFileHeader header{MaskBlockSize(imageBlock), frames, height};
        auto created = MaskFile::Create(m_path, header, treeK);
        ASSERT_TRUE(created.m_file) << created.m_message;
        // Blocks go into the last frame only. With frames = 2 they land in frame 1 and frame 0
        // stays empty, which the lookup test uses. Here b is the number over the whole tree, with
        // the root as 0, not the index within a level.
        for (int64_t b : blocks)
            ASSERT_TRUE(created.m_file->AddBlock(frames - 1, b, Filled(uint16_t(100 + b), header.m_blockSize)));
        // A block listed as stale must also be in `blocks`, because the flag is set on an entry
        // that has been added.
        for (int64_t b : stale)
            ASSERT_TRUE(created.m_file->SetStale(frames - 1, b, true));
        ASSERT_TRUE(created.m_file->Commit());
    }

    boost::filesystem::path m_folder;
    std::string m_path;
};

TEST_F(MaskOctreeReaderTest, BlockGeometryInFullResolutionVoxels)
{
    // Octree of blocks of 64, finest level 2: one voxel of level 1 spans 2 full-resolution voxels per axis.
    Write(8, glm::ivec3(64), 2, 1, {});
    MaskOctreeReader octree;
    ASSERT_TRUE(octree.Init(m_path, 8, glm::ivec3(64), 1, 2)) << octree.GetMessage();
    // The volume is 64 * 4 = 256 voxels per axis. The point falls in block (3, 0, 1) of level 2,
    // and the index interleaves the coordinate bits with x lowest: x = 3 gives 1 + 8, z = 1 gives
    // 4, together 13. The index counts from 0 within the level.
    EXPECT_EQ(octree.GetLevelIndexByPoint(0, 2, glm::vec3(200, 10, 70)), 13);
    EXPECT_EQ(octree.GetBlockOffset(0, 2, 13), glm::vec3(192, 0, 64));
    EXPECT_EQ(octree.GetBlockOffset(0, 2, 9), glm::vec3(192, 0, 0));
    // A level 1 block spans 128 full-resolution voxels, so the same point is in block (1, 0, 0),
    // index 1.
    EXPECT_EQ(octree.GetLevelIndexByPoint(0, 1, glm::vec3(200, 10, 70)), 1);
    EXPECT_EQ(octree.GetBlockOffset(0, 1, 7), glm::vec3(128, 128, 128));
    EXPECT_EQ(octree.GetLevelIndexByPoint(0, 0, glm::vec3(255, 255, 255)), 0);
    // The upper bound is exclusive: 255 is the last voxel inside. Negative coordinates matter
    // separately, since a truncating division would put y = -1 into block 0.
    for (glm::vec3 outside : {glm::vec3(256, 0, 0), glm::vec3(0, -1, 0), glm::vec3(0, 0, 1e9f)})
        EXPECT_EQ(octree.GetLevelIndexByPoint(0, 2, outside), -1);
    EXPECT_EQ(octree.GetLevelIndexByPoint(0, 3, glm::vec3(0)), -1);
    // Level 1 of an octree has indices 0 to 7. An index past the end yields a zero offset, which
    // equals the offset of block 0, so the result alone does not tell the two apart.
    EXPECT_EQ(octree.GetBlockOffset(0, 1, 8), glm::vec3(0));

    // Quadtree of blocks of 256 x 256 x 32: z is never halved.
    boost::filesystem::remove(m_path);
    // Height 1 doubles only x and y, so the volume is 512 x 512 x 32 and the root covers the whole
    // z range; z = 32 is already outside at level 0.
    Write(4, glm::ivec3(256, 256, 32), 1, 1, {});
    MaskOctreeReader quadtree;
    ASSERT_TRUE(quadtree.Init(m_path, 4, glm::ivec3(256, 256, 32), 1, 1)) << quadtree.GetMessage();
    EXPECT_EQ(quadtree.GetBlockOffset(0, 1, 3), glm::vec3(256, 256, 0));
    EXPECT_EQ(quadtree.GetLevelIndexByPoint(0, 1, glm::vec3(300, 10, 31)), 1);
    EXPECT_EQ(quadtree.GetLevelIndexByPoint(0, 0, glm::vec3(511, 511, 31)), 0);
    EXPECT_EQ(quadtree.GetLevelIndexByPoint(0, 0, glm::vec3(0, 0, 32)), -1);
}

TEST_F(MaskOctreeReaderTest, GetBlockByPointFindsTheNearestStoredLevel)
{
    const glm::ivec3 block(8);
    // BlockNumber turns a level and an index within it into the whole-tree number. Level 1 starts
    // at 1 and level 2 at 1 + 8 = 9, so these three are 2, 3 and 9.
    const int64_t child = OctreeBlocks::BlockNumber(8, 1, 1);      // upper x half of the root
    const int64_t staleChild = OctreeBlocks::BlockNumber(8, 1, 2); // upper y half
    const int64_t grandchild = OctreeBlocks::BlockNumber(8, 2, 0);
    Write(8, block, 2, 2, {0, child, staleChild, grandchild}, {staleChild});
    MaskOctreeReader reader;
    ASSERT_TRUE(reader.Init(m_path, 8, block, 2, 2)) << reader.GetMessage();
    EXPECT_TRUE(reader.GetHasBlocks());
    EXPECT_TRUE(reader.DoesBlockExist(1, 0));
    // Existence ignores the stale flag; it is GetBlockByPoint that passes over stale blocks.
    EXPECT_TRUE(reader.DoesBlockExist(1, staleChild));
    EXPECT_FALSE(reader.DoesBlockExist(1, 4));
    EXPECT_FALSE(reader.DoesBlockExist(0, 0));
    EXPECT_FALSE(reader.DoesBlockExist(2, 0));

    const struct
    {
        const char* m_case;
        glm::vec3 m_point;
        int m_level;
        int m_foundLevel;
        int64_t m_block;
        glm::vec3 m_origin;
    } rows[] = {
        {"stored at the level", glm::vec3(1, 1, 1), 2, 2, grandchild, glm::vec3(0)},
        {"stored one level up", glm::vec3(20, 3, 3), 2, 1, child, glm::vec3(16, 0, 0)},
        {"stale: served by the root", glm::vec3(3, 20, 3), 2, 0, 0, glm::vec3(0)},
        {"nothing below the root", glm::vec3(3, 3, 20), 1, 0, 0, glm::vec3(0)},
        {"root asked for", glm::vec3(30, 30, 30), 0, 0, 0, glm::vec3(0)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_case);
        // The level is passed by reference: it goes in as the level asked for and comes back as
        // the level found, so the call works on a copy of the row's value.
        int level = row.m_level;
        const MaskBlockRecord record = reader.GetBlockByPoint(1, level, row.m_point);
        ASSERT_TRUE(record.m_raster.Valid());
        EXPECT_EQ(record.m_raster.GetDataType(), Raster::R16);
        EXPECT_EQ(record.m_raster.GetSize(), block);
        EXPECT_EQ(level, row.m_foundLevel);
        EXPECT_EQ(record.m_blockIndex, row.m_block);
        EXPECT_EQ(record.m_origin, row.m_origin);
        EXPECT_EQ(record.m_frame, 1);
        EXPECT_EQ(FirstId(record.m_raster), 100 + row.m_block);
    }

    // Nothing stored (frame 0), outside the volume, or no such level: not valid, level unchanged.
    for (auto [frame, level, point] : {std::tuple{0, 2, glm::vec3(1)}, std::tuple{1, 2, glm::vec3(40, 0, 0)},
                                       std::tuple{1, 5, glm::vec3(1)}, std::tuple{7, 2, glm::vec3(1)}})
    {
        const int asked = level;
        EXPECT_FALSE(reader.GetBlockByPoint(frame, level, point).m_raster.Valid());
        EXPECT_EQ(level, asked);
    }
}

TEST_F(MaskOctreeReaderTest, ADamagedBlockIsNotServedAndTheOthersAre)
{
    Write(8, glm::ivec3(8), 1, 1, {0, 1, 2});
    auto opened = MaskFile::Open(m_path, MaskOpenMode::ReadOnly);
    ASSERT_TRUE(opened.m_file);
    const uint64_t record = opened.m_file->GetEntry(0, 1);
    // Closes the file before its bytes are changed through a separate stream; the inner scope
    // below likewise closes that stream before the reader opens the file.
    opened.m_file.reset();
    {
        std::fstream file(m_path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(record + 12));
        file.put(char(7)); // the record now names block 7
    }
    MaskOctreeReader reader;
    ASSERT_TRUE(reader.Init(m_path, 8, glm::ivec3(8), 1, 1));
    int level = 1;
    // The point maps to block 1, the damaged one. The result is invalid although the root is
    // stored: damage does not lead to a search further up, unlike an absent or stale block.
    EXPECT_FALSE(reader.GetBlockByPoint(0, level, glm::vec3(1, 1, 1)).m_raster.Valid());
    level = 1;
    EXPECT_EQ(reader.GetBlockByPoint(0, level, glm::vec3(9, 1, 1)).m_blockIndex, 2);
    level = 1;
    // Block 3 is not stored, so the intact root serves this point. The level is reset before each
    // lookup because the previous one may have changed it.
    EXPECT_EQ(reader.GetBlockByPoint(0, level, glm::vec3(1, 9, 1)).m_blockIndex, 0);
}

TEST_F(MaskOctreeReaderTest, InitRefusesMissingForeignAndMismatchedFiles)
{
    MaskOctreeReader reader;
    int level = 0;
    EXPECT_FALSE(reader.GetHasBlocks()) << "a new reader holds no file";
    EXPECT_FALSE(reader.GetBlockByPoint(0, level, glm::vec3(0)).m_raster.Valid());

    EXPECT_FALSE(reader.Init(m_path, 8, glm::ivec3(8), 1, 1));
    EXPECT_EQ(reader.GetStatus(), MaskFileStatus::NotFound);

    Write(8, glm::ivec3(8), 1, 1, {0});
    const struct
    {
        const char* m_case;
        int m_treeK;
        glm::ivec3 m_block;
        int m_height;
        MaskFileStatus m_status;
    } rows[] = {
        {"matching, image block rounded up", 8, glm::ivec3(7, 8, 5), 1, MaskFileStatus::Ok},
        {"other block size", 8, glm::ivec3(16), 1, MaskFileStatus::WrongGeometry},
        {"other height", 8, glm::ivec3(8), 2, MaskFileStatus::WrongGeometry},
        {"other arity", 4, glm::ivec3(8), 1, MaskFileStatus::WrongGeometry},
        {"invalid arity", 3, glm::ivec3(8), 1, MaskFileStatus::InvalidArgument},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_case);
        const bool ok = reader.Init(m_path, row.m_treeK, row.m_block, 1, row.m_height);
        EXPECT_EQ(ok, row.m_status == MaskFileStatus::Ok);
        EXPECT_EQ(reader.GetStatus(), row.m_status) << reader.GetMessage();
        EXPECT_EQ(reader.GetHasBlocks(), ok);
    }

    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // Init reads it.
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << "not a mask file at all, just some text";
    EXPECT_FALSE(reader.Init(m_path, 8, glm::ivec3(8), 1, 1));
    EXPECT_EQ(reader.GetStatus(), MaskFileStatus::Foreign);
    EXPECT_FALSE(reader.GetHasBlocks());
}

TEST_F(MaskOctreeReaderTest, InitFromAProjectOpensTheMaskFileOfItsExperiment)
{
    Project project = CreateProject(m_folder, "q", false);
    ASSERT_EQ(project.GetPathToTskFile(), m_folder / "q" / "q.tsk");
    // Write uses m_path, so the mask file is created exactly where the project expects it. This
    // Init overload takes no arity or path and must arrive at both from its arguments.
    m_path = project.GetPathToTskFile().string();
    Write(8, glm::ivec3(8), 1, 1, {0});
    MaskOctreeReader reader;
    EXPECT_TRUE(reader.Init(project, UINT8, SingleChannel, glm::ivec3(8), 1, 1)) << reader.GetMessage();
    EXPECT_TRUE(reader.GetHasBlocks());
}

} // namespace

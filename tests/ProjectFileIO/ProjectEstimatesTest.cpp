// The root-block estimates of a project: the block hash (what it covers and that it identifies content), the
// total gray value per channel and the 256-bin histogram, each made only when missing; and the voxel unit.

#include <gtest/gtest.h>

#include <glm/gtc/packing.hpp>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectTestSupport.h"
#include "Framework/TaskManager/TaskManager.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectEstimatesTestLocal
{

using namespace ProjectIO;
using namespace ProjectTestSupport;

namespace
{
// The block holds 8 * 8 * 4 = 256 voxels, so a block filled with one value puts exactly 256 counts
// in one histogram bin.
constexpr glm::ivec3 k_blockSize(8, 8, 4);

// Each test builds its projects in its own scratch folder through Make, starts an estimate, waits
// for the workers and only then reads the stored result.
class ProjectEstimatesTest : public ::testing::Test
{
protected:
    // A finished project of height 1 (1 + 8 blocks per frame); root blocks come from `root`, the others
    // from MakeBlock.
    Project Make(const std::string& name, DataType type, Channels channels, int frames,
                 const std::function<Raster(int t)>& root)
    {
        Project project = CreateProject(m_folder.Path(), name, false);
        project.Init(type, channels, k_blockSize, frames, 1);
        const Raster::DataType rasterType = DataTypeAndChannelToRasterType(type, channels);
        // Path 0 is the root and paths 1 to 8 are its children. The seed t * 10 + path is distinct
        // for each pair, since path stays below 10: time point 1, path 5 gives 15.
        for (int t = 0; t < frames; ++t)
            for (int path = 0; path < 9; ++path)
            {
                Raster block = path == 0 ? root(t) : MakeBlock(rasterType, k_blockSize, uint32_t(t * 10 + path));
                EXPECT_TRUE(project.AddBlock(block, t, path, MemoryReservation(), false));
            }
        // The added blocks have to be finished before the conversion is closed; the status is
        // checked after both steps.
        project.Wait();
        project.FinilizeConversion();
        EXPECT_EQ(project.GetStatus(), PS_VALID);
        return project;
    }

    // The estimates run as tasks of the shared pool. This waits for the whole pool, so it must
    // stand between starting an estimate and reading its result.
    static void WaitForWorkers() { TaskManager::GetInstance()->WaitAll(); }

    // The empty default lets a test tell a histogram that was never stored (size 0) from a stored
    // one (size 256).
    static std::vector<glm::vec4> Histogram(const Project& project)
    {
        return project.GetDBAccessor().GetVectorInExperiment<glm::vec4>("estimatedHistogram", {});
    }

    ScratchFolder m_folder;
};

// Calls `fill` once per voxel with a pointer to the voxel's first byte and a running index from 0
// to 255, x fastest, then y, then z. With several channels the pointer covers all of them, so
// `fill` must write each one.
Raster Filled(Raster::DataType type, const std::function<void(uint8_t* voxel, uint64_t index)>& fill)
{
    Raster block = Raster::ConstructEmpty(type, k_blockSize);
    const uint64_t bytes = Raster::GetBytesPerVoxel(type);
    uint64_t index = 0;
    for (int z = 0; z < k_blockSize.z; ++z)
        for (int y = 0; y < k_blockSize.y; ++y)
            for (int x = 0; x < k_blockSize.x; ++x)
                fill(block.GetScanLinePtr(y, z) + bytes * x, index++);
    return block;
}
} // namespace

TEST_F(ProjectEstimatesTest, BlockHashCoversRootRecordsOnly)
{
    // Seeds 100 and 101 lie outside the 1 to 18 that Make uses for the other blocks, so no root
    // block shares its seed with a child.
    auto root = [](int t) { return MakeBlock(Raster::R8, k_blockSize, uint32_t(100 + t)); };
    Project a = Make("a", UINT8, SingleChannel, 2, root);
    // Finishing a project does not make the hash; it stays empty until it is asked for.
    EXPECT_EQ(a.GetBlockHash(), "");
    a.CreateBlockHash();
    const std::string hash = a.GetBlockHash();
    // An assertion rather than an expectation, because the later comparisons would mean little if
    // the hash were empty.
    ASSERT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Same content under another name: the same identity; a hash made again is unchanged.
    Project b = Make("b", UINT8, SingleChannel, 2, root);
    b.CreateBlockHash();
    EXPECT_EQ(b.GetBlockHash(), hash);
    a.CreateBlockHash();
    EXPECT_EQ(a.GetBlockHash(), hash);

    // A different non-root block keeps the hash; a different root block of a later time point changes it.
    Project c = Make("c", UINT8, SingleChannel, 2, root);
    // This writes over a slot that Make has already filled. The seed 999 occurs nowhere else in
    // the project, so the content of path 5 really changes.
    ASSERT_TRUE(c.AddBlock(MakeBlock(Raster::R8, k_blockSize, 999), 1, 5, MemoryReservation(), false));
    c.Wait();
    c.CreateBlockHash();
    EXPECT_EQ(c.GetBlockHash(), hash);
    // Time point 1 is used on purpose: a hash over the first root block alone would miss this
    // change.
    ASSERT_TRUE(c.AddBlock(MakeBlock(Raster::R8, k_blockSize, 999), 1, 0, MemoryReservation(), false));
    c.Wait();
    c.CreateBlockHash();
    EXPECT_NE(c.GetBlockHash(), hash);

    // The hash is kept with the project.
    const fs::path path = a.GetPathToTsjFile();
    // The path is copied first because `a` gives up its project here. With both handles dropped,
    // the hash below has to come from the stored project and not from the object that computed it.
    a = Project();
    b = Project();
    EXPECT_EQ(OpenProject(path).GetBlockHash(), hash);
}

TEST_F(ProjectEstimatesTest, TotalGrayValuePerChannelScaledByTheFinestLevel)
{
    // Two channels of 8 bits: channel 0 holds 1 everywhere, channel 1 the voxel index modulo 4.
    Project project = Make("gray", UINT8, TwoChannels, 1,
                           [](int)
                           {
                               return Filled(Raster::RG8,
                                             [](uint8_t* voxel, uint64_t index)
                                             {
                                                 voxel[0] = 1;
                                                 voxel[1] = uint8_t(index % 4);
                                             });
                           });
    project.EstimateTotalGrayValue();
    WaitForWorkers();
    const uint64_t voxels = uint64_t(k_blockSize.x) * k_blockSize.y * k_blockSize.z; // 256
    // The root has one voxel for 2 * 2 * 2 = 8 voxels of the finest level at height 1, so its sum
    // is scaled by 8: 256 * 1 * 8 = 2048.
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), voxels * 8);
    // Each of the values 0 to 3 occurs 256 / 4 = 64 times, which gives 64 * 6 * 8 = 3072.
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(1), (voxels / 4) * (0 + 1 + 2 + 3) * 8);

    // Present estimates are not made again.
    DBAccessor db = project.GetDBAccessor();
    // The stored key counts channels from 1 while the getter counts from 0, so this is the
    // estimate of channel 0. The blocks would give 2048, so reading 5 back shows that nothing was
    // recomputed.
    db.SetValue<uint64_t>("estimatedGrayLevelCh1", 5);
    project.EstimateTotalGrayValue();
    WaitForWorkers();
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 5u);
}

TEST_F(ProjectEstimatesTest, HistogramBinsByDataType)
{
    // One data type per row: `fill` writes the same value to every voxel and `bin` is the one bin
    // that must receive them all. The name serves as project name and as trace text.
    struct Case
    {
        const char* name;
        DataType type;
        Raster::DataType raster;
        std::function<void(uint8_t*, uint64_t)> fill;
        int bin;
    };
    const Case cases[] = {
        {"u8", UINT8, Raster::R8, [](uint8_t* v, uint64_t) { v[0] = 200; }, 200},
        {"u16", UINT16, Raster::R16,
         [](uint8_t* v, uint64_t)
         {
             // The bin is the high byte: 0x1234 >> 8 = 0x12, which is bin 18.
             const uint16_t value = 0x1234;
             std::memcpy(v, &value, 2);
         },
         0x12},
        {"u32", UINT32, Raster::R32,
         [](uint8_t* v, uint64_t)
         {
             // Only the top 8 of the 32 bits choose the bin, so the low 1 has no effect and the
             // result is 0xAB, bin 171.
             const uint32_t value = 0xAB000001u;
             std::memcpy(v, &value, 4);
         },
         0xAB},
        {"float above one", FLOAT, Raster::RF,
         [](uint8_t* v, uint64_t)
         {
             // Floating-point values are spread over the range 0 to 1; a larger one lands in the
             // last bin instead of indexing past the end.
             const float value = 7.5f;
             std::memcpy(v, &value, 4);
         },
         255},
        {"half", HALF_FLOAT, Raster::RHF,
         [](uint8_t* v, uint64_t)
         {
             // 0.5 is exact in half precision, and 0.5 * 255 = 127.5 is cut down to bin 127.
             const uint16_t value = glm::packHalf1x16(0.5f);
             std::memcpy(v, &value, 2);
         },
         127},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Project project = Make(c.name, c.type, SingleChannel, 1, [&](int) { return Filled(c.raster, c.fill); });
        project.EstimateHistogram();
        WaitForWorkers();
        const std::vector<glm::vec4> bins = Histogram(project);
        ASSERT_EQ(bins.size(), 256u);
        // The first channel is counted in x and the other components stay 0. Counts this small are
        // exact in a float, so comparing for equality is sound.
        EXPECT_EQ(bins[size_t(c.bin)], glm::vec4(256.0f, 0.0f, 0.0f, 0.0f));
        float total = 0.0f;
        for (const glm::vec4& bin : bins)
            total += bin.x + bin.y + bin.z + bin.w;
        // The sum over all bins and components shows that no voxel was counted twice or in another
        // bin.
        EXPECT_EQ(total, 256.0f);
    }
}

TEST_F(ProjectEstimatesTest, HistogramMadeOnlyWhenMissingOrAllZero)
{
    Project project = Make("h", UINT8, SingleChannel, 1,
                           [](int) { return Filled(Raster::R8, [](uint8_t* v, uint64_t) { v[0] = 3; }); });
    DBAccessor db = project.GetDBAccessor();
    std::vector<glm::vec4> kept(256, glm::vec4(0.0f));
    // A single count in bin 9 cannot come from the block, whose voxels are all 3, so a recomputed
    // histogram would be noticed.
    kept[9] = glm::vec4(1.0f);
    db.SetValueInExperiment("estimatedHistogram", kept);
    project.EstimateHistogram();
    WaitForWorkers();
    EXPECT_EQ(Histogram(project), kept);

    // 256 zero bins mean "not yet computed".
    db.SetValueInExperiment("estimatedHistogram", std::vector<glm::vec4>(256, glm::vec4(0.0f)));
    project.EstimateHistogram();
    WaitForWorkers();
    EXPECT_EQ(Histogram(project)[3].x, 256.0f);
}

TEST_F(ProjectEstimatesTest, NothingForAProjectWithoutBlocksOrWithoutBackEnd)
{
    // This project has a back-end but never gets Init, so it has no blocks to estimate from.
    Project empty = CreateProject(m_folder.Path(), "empty", false);
    empty.EstimateTotalGrayValue();
    empty.EstimateHistogram();
    empty.CreateBlockHash();
    // Waiting here makes sure that a task started by one of the calls would have stored its result
    // before the checks.
    WaitForWorkers();
    EXPECT_EQ(empty.GetTotalGrayLevelEstimate(0), 0u);
    EXPECT_TRUE(Histogram(empty).empty());

    // A default-constructed handle has no back-end at all; the calls must simply return.
    Project none;
    none.EstimateTotalGrayValue();
    none.EstimateHistogram();
    none.CreateBlockHash();
    EXPECT_EQ(none.GetBlockHash(), "");
}

TEST_F(ProjectEstimatesTest, VoxelUnitIsTheGlobalKey)
{
    Project project = CreateProject(m_folder.Path(), "unit", false);
    EXPECT_EQ(project.GetVoxelUnit(), "");
    DBAccessor db = project.GetDBAccessor();
    db.SetString("voxelUnit", "\xce\xbcm");
    db.SetStringInExperiment("voxelUnit", "nm"); // a native project reads only the global key
    EXPECT_EQ(project.GetVoxelUnit(), "\xce\xbcm");
}

} // namespace ProjectEstimatesTestLocal

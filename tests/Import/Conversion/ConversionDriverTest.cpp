#include "Import/Conversion/ConversionDriver.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <xxhash.h>

#include "ConversionTestSupport.h"
#include "Volumes/RasterBufferPool.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Volumes/TIFFWriter.h"
#include "Platform/Clock.h"
#include "Platform/DiskSpace.h"
#include "Platform/MessageBox.h"
#include "Platform/MemoryStatus.h"
#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/VolumeFile.h"
#include "Support/ChildProcess.h"

using namespace ConversionTest;
using ConversionDetail::ComputeGeometry;

namespace
{
constexpr uint64_t k_maxBlock = 0x4000000;

}  // namespace

// [SECTION] octree geometry and memory arithmetic

TEST(ConversionGeometry, WorkedExamples)
{
    struct Case
    {
        glm::ivec3 image;
        glm::ivec3 block;
        int levels;
        glm::ivec3 extent;
        int nodes;
    };
    const Case cases[] = {
        {{301, 201, 101}, {304, 204, 104}, 0, {304, 204, 104}, 1},
        {{2048, 2048, 1000}, {512, 512, 252}, 2, {2048, 2048, 1008}, 73},
        {{1000, 1000, 1000}, {252, 252, 252}, 2, {1008, 1008, 1008}, 73},
        // One halving: 1001 rounds up to 501, then to a multiple of 4.
        {{1001, 1000, 100}, {504, 500, 52}, 1, {1008, 1000, 104}, 9},
        {{1, 1, 1}, {4, 4, 4}, 0, {4, 4, 4}, 1},
    };
    for (const Case& c : cases)
    {
        const ConversionDetail::Geometry g = ComputeGeometry(c.image, k_maxBlock);
        EXPECT_TRUE(g.valid);
        EXPECT_EQ(g.blockSize, c.block) << c.image.x;
        EXPECT_EQ(g.levels, c.levels) << c.image.x;
        EXPECT_EQ(g.paddedExtent, c.extent) << c.image.x;
        EXPECT_EQ(g.blockCountPerFrame, c.nodes) << c.image.x;
    }
    EXPECT_EQ(ConversionDetail::TotalWork(1, 73), 137);
    EXPECT_EQ(ConversionDetail::TotalWork(3, 1), 6);

    // Refused: empty images, and trees whose node numbers or coordinates would not fit an int.
    EXPECT_FALSE(ComputeGeometry({0, 10, 10}, k_maxBlock).valid);
    EXPECT_FALSE(ComputeGeometry({10, -1, 10}, k_maxBlock).valid);
    EXPECT_FALSE(ComputeGeometry({INT_MAX, INT_MAX, INT_MAX}, k_maxBlock).valid);
}

// No block side exceeds what every GL takes as a 3-D texture (2048), however few voxels the image has: a camera
// frame or a large plane is cut into blocks of a level below the root. A raised limit keeps the larger blocks.
TEST(ConversionGeometry, NoBlockSideExceedsTheTextureSide)
{
    struct Case
    {
        glm::ivec3 image;
        int side;
        glm::ivec3 block;
        int levels;
    };
    const Case cases[] = {
        // A 2560 x 2160 camera frame: 22 M voxels would be one block of 2560 x 2160 x 4.
        {{2560, 2160, 1}, 2048, {1280, 1080, 4}, 1},
        {{2560, 2160, 10}, 2048, {1280, 1080, 8}, 1},
        {{4096, 4096, 1}, 2048, {2048, 2048, 4}, 1},
        {{9000, 9000, 1}, 2048, {1128, 1128, 4}, 3},
        {{12000, 12000, 8}, 2048, {1500, 1500, 4}, 3},
        // Exactly the limit: one block.
        {{2048, 1024, 16}, 2048, {2048, 1024, 16}, 0},
        // A GPU that takes more, set by the user.
        {{2560, 2160, 1}, 4096, {2560, 2160, 4}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.image.x) + " x " + std::to_string(c.image.y) + " x " +
                     std::to_string(c.image.z) + " under " + std::to_string(c.side));
        const ConversionDetail::Geometry g = ComputeGeometry(c.image, k_maxBlock, c.side);
        ASSERT_TRUE(g.valid);
        EXPECT_EQ(g.blockSize, c.block);
        EXPECT_EQ(g.levels, c.levels);
        EXPECT_TRUE(glm::all(glm::lessThanEqual(g.blockSize, glm::ivec3(c.side))));
        EXPECT_TRUE(glm::all(glm::greaterThanEqual(g.paddedExtent, c.image)));
    }
    // The least memory a run needs follows the same blocks.
    EXPECT_EQ(ConversionDetail::MinimalNeededRAM({2560, 2160, 1}, 2, k_maxBlock, 2048),
              uint64_t(1280) * 1080 * 1 * 2 * 3 * 8);
}

TEST(ConversionGeometry, MinimalNeededRAMHalvesRoundingDown)
{
    // 2048 x 2048 x 1000 8-bit: 512 x 512 x 250 x 24.
    EXPECT_EQ(ConversionDetail::MinimalNeededRAM({2048, 2048, 1000}, 1, k_maxBlock), 1572864000u);
    // One halving: 1001 gives 500 here (501 in the block size).
    EXPECT_EQ(ConversionDetail::MinimalNeededRAM({1001, 1000, 100}, 1, k_maxBlock), 500ull * 500 * 50 * 24);
    // No halving: three blocks of the image's own size.
    EXPECT_EQ(ConversionDetail::MinimalNeededRAM({301, 201, 101}, 2, k_maxBlock), 301ull * 201 * 101 * 2 * 3);

    ConversionDriver driver;
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 0u);
    EXPECT_EQ(driver.GetMaxBlockSize(), 0x4000000u);
    Source source({Raster::R16, {2048, 2048, 1000}});
    driver.SetInput(source.provider);
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 2 * 1572864000ull);
}

TEST(ConversionGeometry, FinestPathsInterleaveBlockCoordinates)
{
    EXPECT_EQ(ConversionDetail::FinestPath({0, 0, 0}, 0), 0);
    EXPECT_EQ(ConversionDetail::FinestPath({0, 0, 0}, 2), 9);
    EXPECT_EQ(ConversionDetail::FinestPath({1, 0, 0}, 2), 10);
    EXPECT_EQ(ConversionDetail::FinestPath({0, 1, 0}, 2), 11);
    EXPECT_EQ(ConversionDetail::FinestPath({3, 0, 0}, 2), 18);
    EXPECT_EQ(ConversionDetail::FinestPath({3, 3, 3}, 2), 72);
    for (int path = 9; path < 73; ++path)
        EXPECT_EQ(ConversionDetail::FinestPath(FinestCoordinates(path, 2), 2), path);
}

// [SECTION] handles, queries and progress

TEST(ConversionDriverHandles, CopiesShareTheRunAndTheMaskFlag)
{
    ConversionDriver mask(true);
    EXPECT_TRUE(ConversionDriverProbe::Mask(mask));
    ConversionDriver keeps(mask, true);
    EXPECT_TRUE(ConversionDriverProbe::Mask(mask));
    // The one-argument copy turns mask mode off for every handle on the implementation.
    ConversionDriver copy(mask);
    EXPECT_FALSE(ConversionDriverProbe::Mask(mask));
    EXPECT_FALSE(ConversionDriverProbe::Mask(keeps));

    ConversionDriver other;
    other = copy;
    Source source({Raster::R8, {10, 10, 10}});
    other.SetInput(source.provider);
    EXPECT_GT(mask.GetMinimalNeededRAM(), 0u);
}

TEST(ConversionDriverHandles, MemoryQueriesNeedAnInput)
{
    ConversionDriver driver;
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    driver.SetOutput(handle);
    const uint64_t before = project->GetCacheSize();
    driver.SetRAMLimit(12345);
    EXPECT_EQ(project->GetCacheSize(), before);
    EXPECT_EQ(driver.GetRAMLimit(), 0u);
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 0u);
    EXPECT_EQ(driver.GetEstimatedProjectSize(), 0u);
    EXPECT_EQ(driver.CheckDiskSpace("/"), "");
    EXPECT_GT(driver.GetFreeRAM(), 0u);

    Source source({Raster::R8, {10, 10, 10}});
    driver.SetInput(source.provider);
    driver.SetRAMLimit(uint64_t(3) << 30);
    EXPECT_EQ(driver.GetRAMLimit(), uint64_t(3) << 30);
    EXPECT_EQ(project->GetCacheSize(), uint64_t(3) << 30);
}

TEST(ConversionDriverProgress, SingleBlockImage)
{
    Source source({Raster::R8, {301, 201, 101}, 1, true, true});
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    project->progress = [&driver] { return driver.GetPercentage(); };
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    // Before any run the percentage is 0 and the estimate very large; the elapsed time counts from no start.
    EXPECT_EQ(driver.GetPercentage(), 0.0f);
    EXPECT_GT(driver.GetRemainingTime(), 1e6f);
    driver.Start();

    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(project->BlockSize(), glm::ivec3(304, 204, 104));
    EXPECT_EQ(project->Levels(), 0);
    ASSERT_EQ(project->AddedBlocks().size(), 1u);
    EXPECT_EQ(project->AddedBlocks()[0].path, 0);
    EXPECT_FALSE(project->AddedBlocks()[0].publish);
    EXPECT_FLOAT_EQ(project->FinalisePercent(), 49.0f);
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(driver.GetRemainingTime(), 0.0f);
    // The whole image was read in one box: the padding beyond it is the driver's.
    ASSERT_EQ(source.reader->Boxes().size(), 1u);
    EXPECT_EQ(source.reader->Boxes()[0].size, glm::ivec3(301, 201, 101));
    EXPECT_EQ(project->MinCacheSizes().front(), 301ull * 201 * 101 * 3);
}

TEST(ConversionDriverProgress, BlocksAreReadOnNoMoreThreadsThanTheProcessorsGiven)
{
    // Started on two processors of a larger machine, a conversion sized by the machine would read with a
    // worker for each of its processors. The source records the threads that read it.
    const int usable = Platform::UsableProcessorCount();
    TestSupport::RunOnProcessors(
        2,
        [usable](int processors)
        {
            Source source({Raster::R8, {128, 128, 128}});
            std::mutex mutex;
            std::set<std::thread::id> readers;
            source.reader->SetOnRead(
                [&](int)
                {
                    std::lock_guard lock(mutex);
                    readers.insert(std::this_thread::get_id());
                });
            ProjectIO::Project handle;
            std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
            ConversionDriver driver;
            ConversionDriverProbe::SetMaxBlockVoxels(driver, 16 * 16 * 16);
            driver.SetInput(source.provider);
            driver.SetOutput(handle);
            driver.Start();
            EXPECT_EQ(driver.GetError(), "");
            EXPECT_GE(source.reader->Boxes().size(), 64u);
            EXPECT_GE(readers.size(), 1u);
            EXPECT_LE(readers.size(), size_t(std::min(usable, processors)));
        });
}

// The time left follows the rate measured from the first read on: wherever it is known at a hand-over it
// stays within reach of the run's length (a percentage of blocks alone is still 0 when the first block goes,
// which extrapolated to ages), it is known for the later hand-overs, and once finished it is 0. Both ways of
// reading: plane by plane and block by block. The run's time is the platform clock's, driven by hand: a second
// at each hand-over and at the finish, nothing in between, however long a loaded machine takes over the reads.
TEST(ConversionDriverProgress, EstimateFollowsTheMeasuredRateFromTheFirstRead)
{
    for (const bool planeWise : {true, false})
    {
        SCOPED_TRACE(planeWise ? "plane-wise" : "block reads");
        Source source({Raster::R16, {256, 256, 192}, 1, !planeWise});
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, 64 * 64 * 64);
        constexpr uint64_t k_start = 1'000'000'000'000ull;
        Platform::ManualClockSource clock(k_start);
        project->progress = [&driver, &clock]
        {
            clock.AdvanceSeconds(1.0);
            return driver.GetRemainingTime();
        };
        driver.SetInput(source.provider);
        driver.SetOutput(handle);
        Platform::SetManualClockSource(&clock);
        driver.Start();
        Platform::SetManualClockSource(nullptr);
        const double run = double(clock.Get() - k_start) * 1e-9;
        ASSERT_EQ(driver.GetError(), "");
        ASSERT_GT(project->AddedBlocks().size(), 8u);
        const std::vector<DiscardingProject::Added> added = project->AddedBlocks();
        for (size_t i = 0; i < added.size(); ++i)
        {
            const bool known = added[i].percent < 1e6f;
            if (known)
            {
                EXPECT_LT(added[i].percent, 20.0 * run + 0.5)
                    << "estimate at the hand-over of block " << added[i].path << " (the run took " << run << " s)";
            }
            if (i >= added.size() / 2)
            {
                EXPECT_TRUE(known) << "no estimate at hand-over " << i << " of " << added.size();
            }
        }
        EXPECT_EQ(driver.GetRemainingTime(), 0.0f);
    }
}

// 2048 x 2048 x 1000 scaled down 16 times per axis, with the largest block scaled alike: the same tree
// (L = 2, 73 nodes) at a fraction of the work.
TEST(ConversionDriverProgress, ThreeLevelsReadAndStopBelow98UntilFinalised)
{
    // Parents reduced from the children in memory, and parents read back after the finest level.
    for (const bool inMemory : {true, false})
    {
        SCOPED_TRACE(inMemory ? "in memory" : "read back");
        Source source({Raster::R8, {128, 128, 63}, 1, true, true});
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, k_maxBlock / 4096);
        ConversionDriverProbe::AllowParentsInMemory(driver, inMemory);
        project->progress = [&driver] { return driver.GetPercentage(); };
        driver.SetInput(source.provider);
        driver.SetOutput(handle);
        driver.Start();

        EXPECT_EQ(driver.GetError(), "");
        EXPECT_EQ(project->BlockSize(), glm::ivec3(32, 32, 16));
        EXPECT_EQ(project->Levels(), 2);
        const std::vector<DiscardingProject::Added> added = project->AddedBlocks();
        ASSERT_EQ(added.size(), 73u);
        std::vector<int> paths;
        for (const DiscardingProject::Added& block : added)
            paths.push_back(block.path);
        std::sort(paths.begin(), paths.end());
        for (int i = 0; i < 73; ++i)
            EXPECT_EQ(paths[size_t(i)], i);
        EXPECT_EQ(ConversionDriverProbe::ParentsReadBack(driver), inMemory ? 0 : 9);
        if (inMemory)
        {
            // Each parent comes right after its last child, the root last of all.
            std::map<int, size_t> position;
            for (size_t i = 0; i < added.size(); ++i)
                position[added[i].path] = i;
            for (int parent = 0; parent < 9; ++parent)
                for (int child = 8 * parent + 1; child <= 8 * parent + 8; ++child)
                    EXPECT_LT(position[child], position[parent]) << parent;
            EXPECT_EQ(added.back().path, 0);
        }
        else
        {
            // The first level-1 parent is handed over after all 64 finest blocks, the root after the 8 parents.
            float firstParent = -1.0f;
            float root = -1.0f;
            for (const DiscardingProject::Added& block : added)
            {
                if (block.path >= 1 && block.path <= 8 && firstParent < 0.0f)
                    firstParent = block.percent;
                if (block.path == 0)
                    root = block.percent;
            }
            EXPECT_NEAR(firstParent, 45.78f, 0.01f);
            EXPECT_NEAR(root, 91.56f, 0.01f);
        }
        EXPECT_NEAR(project->FinalisePercent(), 97.28f, 0.01f);
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
        EXPECT_EQ(project->FinaliseCount(), 1);
    }
}

TEST(ConversionDriverProgress, TimePointsOneAfterTheOtherAndASecondStartInitialisesAgain)
{
    Source source({Raster::R8, {30, 20, 10}, 3, true});
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    project->progress = [&driver] { return driver.GetPercentage(); };
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    driver.Start();
    EXPECT_EQ(project->Frames(), 3);
    const std::vector<DiscardingProject::Added> added = project->AddedBlocks();
    ASSERT_EQ(added.size(), 3u);
    for (int f = 0; f < 3; ++f)
    {
        EXPECT_EQ(added[size_t(f)].timePoint, f);
        EXPECT_NEAR(added[size_t(f)].percent, f * 98.0f / 6.0f, 0.01f);
    }
    EXPECT_NEAR(project->FinalisePercent(), 49.0f, 0.01f);
    EXPECT_EQ(driver.GetPercentage(), 100.0f);

    driver.Start();
    EXPECT_EQ(project->InitCount(), 2);
    EXPECT_EQ(project->FinaliseCount(), 2);
    EXPECT_EQ(driver.GetError(), "");
}

// The 1000^3 example at full size: the finest block at x offset 756 reaches 8 voxels beyond the image, its
// level-1 parent 4 and the root 2.
TEST(ConversionDriverProgress, EdgePaddingOfAGigabyteImage)
{
    Source source({Raster::R8, {1000, 1000, 1000}, 1, true, true});
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    driver.SetRAMLimit(uint64_t(2) << 30);
    driver.Start();
    ASSERT_EQ(driver.GetError(), "");
    EXPECT_EQ(project->BlockSize(), glm::ivec3(252));

    const std::map<int, glm::ivec3> padding = ConversionDriverProbe::Padding(driver);
    const int path = ConversionDetail::FinestPath({3, 0, 0}, 2);
    ASSERT_TRUE(padding.count(path));
    EXPECT_EQ(padding.at(path), glm::ivec3(8, 0, 0));
    EXPECT_EQ(padding.at((path - 1) / 8), glm::ivec3(4, 0, 0));
    EXPECT_EQ(padding.at(0), glm::ivec3(2, 2, 2));
    EXPECT_EQ(padding, ExpectedPadding({1000, 1000, 1000}, glm::ivec3(252), 2));
    // Border blocks are read only where they cover the image.
    for (const SyntheticSource::Box& box : source.reader->Boxes())
        EXPECT_TRUE(glm::all(glm::lessThanEqual(box.start + box.size, glm::ivec3(1000))));
}

// [SECTION] contents on a real project

struct ContentCase
{
    Raster::DataType type;
    glm::ivec3 size;
    int frames;
    bool mask;
};

class ConversionDriverContent : public testing::TestWithParam<ContentCase>
{
};

TEST_P(ConversionDriverContent, LeavesAreZeroPaddedCropsAndParentsReduceTheirChildren)
{
    const ContentCase c = GetParam();
    // With the project's default budget the parents are reduced from the blocks in memory; a budget too
    // tight for their assemblies reads the children back.
    for (const bool tightBudget : {false, true})
    {
        SCOPED_TRACE(tightBudget ? "tight budget" : "default budget");
        ScratchFolder folder;
        ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "volume", false);
        ASSERT_NE(project.GetStatus(), ProjectIO::PS_INVALID);

        SyntheticSource::Options options;
        options.type = c.type;
        options.size = c.size;
        options.frames = c.frames;
        options.labels = c.mask;
        Source source(options);
        ConversionDriver driver(c.mask);
        // Blocks of at most 4096 voxels give a tree of three levels over a small image.
        ConversionDriverProbe::SetMaxBlockVoxels(driver, 4096);
        driver.SetInput(source.provider);
        driver.SetOutput(project);
        if (tightBudget)
            driver.SetRAMLimit(1);
        // With the default budget no reservation runs short on the way (the boxes it would show). (A budget
        // set below one read-back parent's reservation still reports its oversize request.)
        auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        auto previous = Platform::SetMessageBoxPresenter(presenter);
        driver.Start();
        Platform::SetMessageBoxPresenter(previous);
        if (!tightBudget)
        {
            EXPECT_EQ(presenter->GetShown().size(), 0u);
        }
        ASSERT_EQ(driver.GetError(), "");
        EXPECT_EQ(ConversionDriverProbe::ParentsReadBack(driver) > 0, tightBudget);
        ASSERT_EQ(driver.GetPercentage(), 100.0f);

        const ConversionDetail::Geometry g = ComputeGeometry(c.size, 4096);
        ASSERT_EQ(g.levels, 2);
        EXPECT_EQ(project.GetBlockSize(), g.blockSize);
        EXPECT_EQ(project.GetPyramidHeight(), 2);
        EXPECT_EQ(project.GetFrameCount(), c.frames);
        EXPECT_EQ(project.GetUnpaddedImageDimensions(), c.mask ? glm::ivec3(0) : c.size);
        ASSERT_TRUE(project.GetStatus() == ProjectIO::PS_VALID || project.GetStatus() == ProjectIO::PS_CONVERSION_DONE)
            << project.GetStatus();

        EXPECT_EQ(ConversionDriverProbe::Padding(driver), ExpectedPadding(c.size, g.blockSize, g.levels));
        ExpectProjectMatchesSource(project, options, g);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ConversionDriverContent,
                         testing::Values(ContentCase{Raster::R8, {70, 50, 37}, 1, false},
                                         ContentCase{Raster::R16, {61, 64, 33}, 2, false},
                                         ContentCase{Raster::RGB8, {45, 47, 41}, 1, false},
                                         ContentCase{Raster::RG16, {40, 40, 40}, 1, false},
                                         ContentCase{Raster::R32, {33, 65, 30}, 1, false},
                                         ContentCase{Raster::R16, {66, 45, 38}, 1, true}));

// [SECTION] failures

TEST(ConversionDriverFailure, SourcesThatCannotBeConvertedAreRefusedBeforeInit)
{
    struct Case
    {
        const char* name;
        bool provider;
        bool output;
        glm::ivec3 size;
        int frames;
    };
    const Case cases[] = {
        {"zero size", true, true, {0, 100, 100}, 1},
        {"no frames", true, true, {10, 10, 10}, 0},
        {"empty handle (a failed open)", false, true, {10, 10, 10}, 1},
        {"no output", true, false, {10, 10, 10}, 1},
        {"too large", true, true, {INT_MAX, INT_MAX, INT_MAX}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source source({Raster::R8, c.size, c.frames});
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        ConversionDriver driver;
        driver.SetInput(c.provider ? source.provider : DataProvider());
        if (c.output)
            driver.SetOutput(handle);
        driver.Start();
        EXPECT_NE(driver.GetError(), "");
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
        EXPECT_EQ(project->InitCount(), 0);
        EXPECT_EQ(project->FinaliseCount(), 0);
        EXPECT_EQ(source.reader->Reads(), 0);
    }
}

TEST(ConversionDriverFailure, AProjectLargerThanTheFreeDiskSpaceIsRefusedNamingBothSizes)
{
    // 128 x 128 x 63 bytes in blocks of 32 x 32 x 16: 73 blocks of 16,384 bytes.
    constexpr uint64_t k_estimate = 73 * 16384;
    struct Case
    {
        const char* name;
        std::optional<uint64_t> freeBytes;
        bool refused;
    };
    const Case cases[] = {
        {"one byte short", k_estimate - 1, true},
        {"nothing free", 0, true},
        {"exactly enough", k_estimate, false},
        {"free space unknown", std::nullopt, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source source({Raster::R8, {128, 128, 63}, 1, true, true});
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, 32 * 32 * 16);
        ConversionDriverProbe::SetFreeDisk(driver, c.freeBytes);
        driver.SetInput(source.provider);
        driver.SetOutput(handle);
        EXPECT_EQ(driver.GetEstimatedProjectSize(), k_estimate);
        EXPECT_EQ(driver.CheckDiskSpace("any folder").empty(), !c.refused);
        driver.Start();
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
        if (!c.refused)
        {
            EXPECT_EQ(driver.GetError(), "");
            EXPECT_EQ(project->FinaliseCount(), 1);
            continue;
        }
        // The project has no folder of its own here: the disk is named by the folder measured (the working one).
        const std::string folder = handle.GetPathToTsjFile().parent_path().string();
        const std::string disk = Platform::DescribeDisk(Platform::GetDiskSpace(folder), folder);
        EXPECT_EQ(disk.find("the disk that holds /"), 0u) << disk;
        EXPECT_EQ(driver.GetError(), "the project would take an estimated " + Platform::FormatBytes(k_estimate) +
                                         " (" + std::to_string(k_estimate) + " bytes), but " + disk + " has only " +
                                         Platform::FormatBytes(*c.freeBytes) + " (" + std::to_string(*c.freeBytes) +
                                         " bytes) free");
        EXPECT_EQ(project->InitCount(), 0);
        EXPECT_EQ(source.reader->Reads(), 0);
    }
}

TEST(ConversionDriverFailure, AVolumeNoDiskHereHoldsIsRefusedBeforeAnythingIsRead)
{
    // 2^40 voxels: about 1.3 terabytes of blocks, against the real free space of the scratch folder.
    ScratchFolder folder;
    ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "huge", false);
    SyntheticSource::Options options;
    options.size = {16384, 16384, 4096};
    options.zeros = true;
    Source source(options);
    const Platform::DiskSpace space = Platform::GetDiskSpace(folder.Path().string());
    ASSERT_TRUE(space.known);
    const uint64_t estimate = ConversionDetail::EstimatedProjectBytes(1, 37449, uint64_t(1) << 25);
    if (space.freeBytes >= estimate)
        GTEST_SKIP() << "the scratch folder's file system holds " << space.freeBytes << " bytes";
    ConversionDriver driver;
    driver.SetInput(source.provider);
    driver.SetOutput(project);
    driver.Start();
    const std::string error = driver.GetError();
    EXPECT_NE(error.find("an estimated " + Platform::FormatBytes(estimate) + " (" + std::to_string(estimate) +
                         " bytes), but " + Platform::DescribeDisk(space, project.GetPathToTsjFile().parent_path().string()) +
                         " has only "),
              std::string::npos)
        << error;
    EXPECT_EQ(source.reader->Reads(), 0);
    EXPECT_NE(project.GetStatus(), ProjectIO::PS_CONVERTING);
}

TEST(ConversionDriverFailure, RefusedBlocksFailTheRunWithoutFinalising)
{
    Source source({Raster::R8, {128, 128, 63}, 1, true, true});
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    project->refuseFrom = 5;
    ConversionDriver driver;
    ConversionDriverProbe::SetMaxBlockVoxels(driver, k_maxBlock / 4096);
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    driver.StartAsynchronous();
    RunToEnd(driver);
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_NE(driver.GetError().find("refused"), std::string::npos) << driver.GetError();
    EXPECT_EQ(project->FinaliseCount(), 0);
    // The run stops early: no parent is built from children that were not stored.
    for (const DiscardingProject::Added& block : project->AddedBlocks())
        EXPECT_GT(block.path, 8);

    // A new run starts clean.
    project->refuseFrom = -1;
    driver.Start();
    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(project->FinaliseCount(), 1);
}

TEST(ConversionDriverFailure, AReaderFailingMidwayLeavesTheProjectInterrupted)
{
    for (const bool throws : {false, true})
    {
        SCOPED_TRACE(throws ? "the read throws" : "the read gives an empty raster");
        ScratchFolder folder;
        boost::filesystem::path path;
        {
            ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "broken", false);
            path = project.GetPathToTsjFile();
            SyntheticSource::Options options;
            options.type = Raster::R16;
            options.size = {70, 50, 37};
            options.failAfterReads = 20;
            options.throwOnFailure = throws;
            Source source(options);
            ConversionDriver driver;
            ConversionDriverProbe::SetMaxBlockVoxels(driver, 4096);
            driver.SetInput(source.provider);
            driver.SetOutput(project);
            driver.StartAsynchronous();
            RunToEnd(driver);
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
            const std::string error = driver.GetError();
            EXPECT_NE(error, "");
            if (throws)
            {
                EXPECT_NE(error.find("synthetic read failure"), std::string::npos) << error;
            }
            EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERTING);
        }
        ProjectIO::Project reopened = ProjectIO::OpenProject(path);
        EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
    }
}

// [SECTION] threads and lifetime

TEST(ConversionDriverLifetime, TheLastHandleMayGoOnAThreadOfTheConversion)
{
    for (const bool onWorker : {true, false})
    {
        SCOPED_TRACE(onWorker ? "dropped by a pool worker" : "dropped by the conversion thread");
        Source source({Raster::R8, {64, 64, 64}});
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        auto holder = std::make_shared<std::optional<ConversionDriver>>(std::in_place);
        ConversionDriverProbe::SetMaxBlockVoxels(**holder, 4096);
        const std::weak_ptr<ConversionDriver::Impl> weak = ConversionDriverProbe::Weak(**holder);
        (*holder)->SetInput(source.provider);
        (*holder)->SetOutput(handle);
        std::mutex mutex;
        auto drop = [holder, &mutex]
        {
            std::lock_guard lock(mutex);
            holder->reset();
        };
        if (onWorker)
            source.reader->SetOnRead([drop](int read) { if (read == 3) drop(); });
        else
            project->onFinalize = drop;
        {
            std::lock_guard lock(mutex);
            (*holder)->StartAsynchronous();
        }
        EXPECT_TRUE(WaitExpired(weak));
        {
            // The implementation is gone, so the drop has let go of its handle; the lock waits for the drop's end.
            std::lock_guard lock(mutex);
            EXPECT_FALSE(holder->has_value());
        }
        EXPECT_EQ(project->FinaliseCount(), 1);
    }
}

TEST(ConversionDriverLifetime, StartingAgainFromTheConversionThreadThrows)
{
    Source source({Raster::R8, {16, 16, 16}});
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    std::atomic<int> caught{0};
    ConversionDriver inner(driver);
    project->onFinalize = [&inner, &caught]
    {
        try
        {
            inner.StartAsynchronous();
        }
        catch (const std::system_error& error)
        {
            if (error.code() == std::errc::resource_deadlock_would_occur)
                caught = 1;
        }
    };
    // The elapsed time counts from StartAsynchronous, not from the clock's origin: on a platform clock driven by
    // hand, 10,000 s past its origin at the start, it is what was advanced since.
    Platform::ManualClockSource clock(10'000'000'000'000ull);
    Platform::SetManualClockSource(&clock);
    driver.StartAsynchronous();
    clock.AdvanceSeconds(2.5);
    RunToEnd(driver);
    EXPECT_FLOAT_EQ(driver.GetElapsedTime(), 2.5f);
    Platform::SetManualClockSource(nullptr);
    // A second asynchronous start waits for the first run's thread.
    project->onFinalize = nullptr;
    driver.StartAsynchronous();
    RunToEnd(driver);
    driver.StartAsynchronous();
    RunToEnd(driver);
    EXPECT_EQ(caught.load(), 1);
    EXPECT_EQ(project->InitCount(), 3);
}

// [SECTION] memory

namespace
{
uint64_t StatusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0)
            return std::stoull(line.substr(std::strlen(name))) * 1024;
    return 0;
}

// Converts a synthetic gigabyte into a real project and exits 0 when the peak resident memory of the run
// stayed below the budget's final limit plus a fixed overhead; otherwise prints the figures and exits 1.
[[noreturn]] void ConvertAndMeasure()
{
    // The exit runs no destructor of this frame: the project's folder goes with the inner scope (it was left
    // in the temporary folder, tens of megabytes a run).
    bool good = false;
    {
        ScratchFolder folder;
        ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "memory", false);
        SyntheticSource::Options options;
        options.size = {1024, 1024, 1024};
        options.rowFill = true;
        Source source(options);
        ConversionDriver driver;
        driver.SetInput(source.provider);
        driver.SetOutput(project);
        driver.SetRAMLimit(0);
        // Reset the peak to what is resident now, so that only the run counts.
        std::ofstream("/proc/self/clear_refs") << "5";
        const uint64_t baseline = StatusField("VmRSS:");
        driver.Start();
        const uint64_t peak = StatusField("VmHWM:");
        const uint64_t limit = driver.GetRAMLimit();
        constexpr uint64_t k_overhead = uint64_t(96) << 20;
        good = driver.GetError().empty() && peak <= baseline + limit + k_overhead;
        std::fprintf(stdout, "error '%s' baseline %llu peak %llu limit %llu\n", driver.GetError().c_str(),
                     (unsigned long long)baseline, (unsigned long long)peak, (unsigned long long)limit);
    }
    std::exit(good ? 0 : 1);
}
}  // namespace

TEST(ConversionDriverMemory, PeakResidentMemoryStaysWithinTheBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine, so the peak measures the sanitizer";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer keeps shadow memory beside every byte, so the peak measures the sanitizer";
#endif
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(ConvertAndMeasure(), testing::ExitedWithCode(0), "");
}

TEST(ConversionDriverMemory, TheBudgetNeverExceedsTheEstimatedProject)
{
    ScratchFolder folder;
    ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "small", false);
    Source source({Raster::R16, {100, 60, 30}});
    ConversionDriver driver;
    ConversionDriverProbe::SetMaxBlockVoxels(driver, 32 * 32 * 16);
    driver.SetInput(source.provider);
    driver.SetOutput(project);
    const uint64_t before = project.GetMaxCacheSize();
    driver.Start();
    ASSERT_EQ(driver.GetError(), "");
    // Blocks of 28 x 16 x 8 voxels, two levels below the root: 73 blocks of 7,168 bytes, each counted twice,
    // beside a parent task's 17 x (7,168 + 28 + 16) bytes and the run's minimum.
    const uint64_t ceiling = 2 * 73 * 7168 + 17 * (7168 + 28 + 16) + driver.GetMinimalNeededRAM();
    EXPECT_LT(ceiling, before);
    EXPECT_EQ(project.GetMaxCacheSize(), ceiling);
    EXPECT_LE(project.GetCacheSize(), ceiling);
}

TEST(ConversionDriverMemory, AFinishedRunHasGivenItsBuffersBack)
{
    // Read plane by plane, the slab rasters and the blocks' records go through the buffer pool; by the time
    // the run returns, its project finalised, none of them is kept.
    ScratchFolder folder;
    ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "pooled", false);
    Source source({Raster::R16, {200, 150, 40}, 1, false});
    ConversionDriver driver;
    driver.SetInput(source.provider);
    driver.SetOutput(project);
    const uint64_t mappingsBefore = RasterBufferPool::MappingsMade();
    driver.Start();
    ASSERT_EQ(driver.GetError(), "");
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_GT(RasterBufferPool::MappingsMade(), mappingsBefore);
    EXPECT_EQ(RasterBufferPool::IdleBytes(), 0u);
}

TEST(ConversionDriverMemory, ARunWhoseFreeMemoryVanishesMidwayFinishes)
{
    // The project fits its budget to the free memory at every reservation. Here the memory goes from plenty
    // to nothing after the first reads, while the parents held in memory, the slab and the blocks in flight
    // use more than the budget's floor: the budget must shrink without waiting for itself, and must not
    // shrink below what the run holds and needs beside it. A run that hangs is ended by the child's alarm.
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        bool arbitrary;
        int plentyReads;
    };
    const Case cases[] = {
        {"blocks read anywhere", {256, 256, 256}, true, 24},
        {"planes read in order", {256, 256, 256}, false, 24},
        {"one thin plane, a block deeper than the image", {41, 37, 1}, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::RunInChild([] { ::alarm(60); return true; },
                                [&]
                                {
                                    ScratchFolder folder;
                                    ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "shrink", false);
                                    SyntheticSource::Options options;
                                    options.size = c.size;
                                    options.arbitrary = c.arbitrary;
                                    Source source(options);
                                    std::atomic<bool> plenty{true};
                                    source.reader->SetOnRead([&plenty, &c](int read) {
                                        if (read >= c.plentyReads)
                                            plenty = false;
                                    });
                                    Platform::SetMemoryFiguresSource(
                                        [&plenty]
                                        {
                                            Platform::MemoryFigures figures;
                                            figures.totalPhys = uint64_t(16) << 30;
                                            figures.availPhys = plenty ? uint64_t(8) << 30 : 0;
                                            return figures;
                                        });
                                    ConversionDriver driver;
                                    ConversionDriverProbe::SetMaxBlockVoxels(driver, 32 * 32 * 32);
                                    driver.SetInput(source.provider);
                                    driver.SetOutput(project);
                                    driver.Start();
                                    Platform::SetMemoryFiguresSource(nullptr);
                                    EXPECT_EQ(driver.GetError(), "");
                                    EXPECT_FALSE(plenty.load());
                                    EXPECT_LT(project.GetCacheSize(), uint64_t(1) << 30);
                                    const boost::filesystem::path file = project.GetPathToTsjFile();
                                    project = ProjectIO::Project();
                                    EXPECT_EQ(ProjectIO::OpenProject(file).GetStatus(), ProjectIO::PS_VALID);
                                });
    }
}

TEST(ConversionDriverMemory, ARunUnderAnAddressSpaceLimitFinishesWithinIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
    // A batch job's limit, not the machine's free memory, is what the budget must follow. The machine here
    // has gigabytes free; the process may map half as much again as the stack it converts, read plane by plane,
    // whose project is estimated larger still. (A memory cgroup would bind the same way, but a test cannot
    // count on being allowed to make one.) The budget sees the address space left; the C library's heaps must
    // not take it behind the budget's back: each thread that allocates opens a heap that reserves 64 MB, and a
    // reader that allocates its planes from the heap (libtiff does) leaves freed planes mapped there.
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        bool tiff;
    };
    const Case cases[] = {
        {"a 2 GB synthetic stack", {1024, 1024, 1024}, false},
        {"a 2 GB TIFF stack, its planes read with libtiff", {1024, 1024, 1024}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const uint64_t stackBytes = uint64_t(2) * uint64_t(c.size.x) * uint64_t(c.size.y) * uint64_t(c.size.z);
        const fs::path stack = folder.Path() / "stack.tif";
        if (c.tiff)
        {
            // Voxel i holds 400 + (i % 1024) / 4 + (i / 1024) % 700, filled a row of 1024 at a time.
            std::vector<uint16_t> voxels(size_t(stackBytes / 2));
            for (size_t row = 0; row < voxels.size() / 1024; ++row)
            {
                uint16_t* values = voxels.data() + row * 1024;
                const unsigned offset = 400 + unsigned(row % 700);
                for (unsigned x = 0; x < 1024; ++x)
                    values[x] = uint16_t(offset + x / 4);
            }
            ASSERT_EQ(WriteTiffStack(reinterpret_cast<const uint8_t*>(voxels.data()), c.size.x, c.size.y, c.size.z, 2,
                                     1, 1, stack.wstring()),
                      k_tiffWritten);
        }
        TestSupport::RunInChild([] { ::alarm(300); return true; },
                                [&]
                                {
                                    ProjectIO::Project project =
                                        ProjectIO::CreateProject(folder.Path(), "limited", false);
                                    DataProvider input;
                                    std::optional<Source> synthetic;
                                    if (c.tiff)
                                        input = OpenTIFF(stack.string());
                                    else
                                    {
                                        SyntheticSource::Options options;
                                        options.type = Raster::R16;
                                        options.size = c.size;
                                        options.arbitrary = false;
                                        options.rowFill = true;
                                        synthetic.emplace(options);
                                        input = synthetic->provider;
                                    }
                                    ASSERT_TRUE(input.Valid());
                                    ConversionDriver driver;
                                    // The synthetic stack in small blocks, the TIFF stack in the blocks a
                                    // user's conversion of it has.
                                    if (!c.tiff)
                                        ConversionDriverProbe::SetMaxBlockVoxels(driver, uint64_t(1) << 21);
                                    driver.SetInput(input);
                                    driver.SetOutput(project);
                                    rlimit addressSpace{};
                                    ASSERT_EQ(::getrlimit(RLIMIT_AS, &addressSpace), 0);
                                    const rlim_t unlimited = addressSpace.rlim_cur;
                                    addressSpace.rlim_cur = StatusField("VmSize:") + stackBytes / 2 * 3;
                                    ASSERT_EQ(::setrlimit(RLIMIT_AS, &addressSpace), 0);
                                    driver.Start();
                                    EXPECT_EQ(driver.GetError(), "");
                                    EXPECT_LT(driver.GetRAMLimit(), stackBytes);
                                    const boost::filesystem::path file = project.GetPathToTsjFile();
                                    project = ProjectIO::Project();
                                    // The project is checked as a process without the limit opens it.
                                    addressSpace.rlim_cur = unlimited;
                                    ASSERT_EQ(::setrlimit(RLIMIT_AS, &addressSpace), 0);
                                    EXPECT_EQ(ProjectIO::OpenProject(file).GetStatus(), ProjectIO::PS_VALID);
                                });
    }
}

TEST(ConversionDriverMemory, ParentAssembliesStayWithinTheirShareWhenWritesLag)
{
    // Planes read in order over two levels: the second layer of first-level parents starts while the first
    // one may still wait to be written, holding its part of the share. The run makes room by waiting for the
    // writes, or, where they stay held, takes the assemblies from the budget; never an assembly on bytes
    // nobody reserved, which the reservation reports as a box.
    struct Case
    {
        const char* name;
        DiscardingProject::Hold hold;
        bool fromBudget;
    };
    const Case cases[] = {
        {"written at once", DiscardingProject::Hold::Nothing, false},
        {"written when the run waits for the project", DiscardingProject::Hold::UntilWait, false},
        {"written only when finalised", DiscardingProject::Hold::UntilFinalised, true},
    };
    for (const Case& c : cases)
        for (const bool mask : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (mask ? ", mask" : ""));
            auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
            auto previous = Platform::SetMessageBoxPresenter(presenter);
            ProjectIO::Project handle;
            std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
            project->hold = c.hold;
            SyntheticSource::Options options;
            options.type = Raster::R16;
            options.size = {64, 64, 60};
            options.arbitrary = false;
            options.labels = mask;
            Source source(options);
            ConversionDriver driver(mask);
            ConversionDriverProbe::SetMaxBlockVoxels(driver, 16 * 16 * 16);
            ConversionDriverProbe::SetFreeRAM(driver, uint64_t(1) << 30);
            driver.SetInput(source.provider);
            driver.SetOutput(handle);
            driver.Start();
            Platform::SetMessageBoxPresenter(previous);

            EXPECT_EQ(driver.GetError(), "");
            const std::vector<Platform::MessageBoxRequest> shown = presenter->GetShown();
            EXPECT_TRUE(shown.empty()) << shown.size() << " boxes, the first: " << shown.front().text;
            EXPECT_EQ(ConversionDriverProbe::ParentsReadBack(driver), 0);
            EXPECT_EQ(ConversionDriverProbe::AssembliesFromBudget(driver) > 0, c.fromBudget);
            EXPECT_EQ(project->Levels(), 2);
            EXPECT_EQ(project->AddedBlocks().size(), 73u);
            EXPECT_EQ(project->FinaliseCount(), 1);
        }
}

// [SECTION] stored records

namespace
{
// A source whose planes below `noiseDepth` are noise (blocks that do not compress and are stored raw) and
// whose other planes carry the pattern (blocks that compress, several chunks each).
class MixedSource : public IReader
{
public:
    MixedSource(Raster::DataType type, glm::ivec3 size, int noiseDepth, bool arbitrary, bool labels)
        : m_type(type), m_size(size), m_noiseDepth(noiseDepth), m_arbitrary(arbitrary), m_labels(labels)
    {
    }

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override
    {
        if (frame != 0 || glm::any(glm::lessThanEqual(size, glm::ivec3(0))) ||
            glm::any(glm::lessThan(start, glm::ivec3(0))) || glm::any(glm::greaterThan(start + size, m_size)))
            return Raster();
        if (!m_arbitrary && (start.x != 0 || start.y != 0 || size.x != m_size.x || size.y != m_size.y))
            return Raster();
        Raster block = Raster::ConstructEmpty(m_type, size);
        FillPattern(block, start, 0, m_labels);
        const uint64_t componentBytes = ComponentBytes(m_type);
        const uint64_t rowBytes = block.GetScanLineSize();
        for (int z = 0; z < size.z && start.z + z < m_noiseDepth; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (uint64_t i = 0; i < rowBytes; i += componentBytes)
                {
                    // A hash of the voxel's place and byte: the same noise wherever the box starts.
                    uint64_t h = (uint64_t(start.x) * block.GetBytesPerVoxel() + i) * 0x9E3779B97F4A7C15ull ^
                                 uint64_t(start.y + y) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(start.z + z) * 0x165667B19E3779F9ull;
                    h ^= h >> 29;
                    h *= 0xBF58476D1CE4E5B9ull;
                    h ^= h >> 32;
                    const uint32_t value = m_labels ? uint32_t(h % 7) : uint32_t(h);
                    std::memcpy(row + i, &value, componentBytes);
                }
            }
        return block;
    }
    glm::tvec3<int> GetSize() const override { return m_size; }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return DataTypeOf(m_type); }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::Channels(ChannelsOf(m_type)); }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }

private:
    Raster::DataType m_type;
    glm::ivec3 m_size;
    int m_noiseDepth;
    bool m_arbitrary;
    bool m_labels;
};

// "time point, path, body size, XXH3-64 of the body" of every stored block record, in slot order.
std::vector<std::string> StoredRecords(const boost::filesystem::path& file)
{
    std::vector<std::string> lines;
    ProjectIO::VolumeFile::OpenResult opened =
        ProjectIO::VolumeFile::Open(file.string(), ProjectIO::VolumeOpenMode::ReadOnly);
    if (!opened.m_file)
        return lines;
    ProjectIO::VolumeFile& volume = *opened.m_file;
    for (int t = 0; t < volume.GetFrameCount(); ++t)
        for (int path = 0; path < int(volume.GetNodesPerFrame()); ++path)
        {
            ProjectIO::Record record;
            if (volume.ReadRecord(t, path, record) != ProjectIO::VolumeFile::ReadOutcome::Ok)
            {
                lines.push_back(std::to_string(t) + " " + std::to_string(path) + " unreadable");
                continue;
            }
            char line[96];
            std::snprintf(line, sizeof(line), "%d %d %d %016llx", t, path, record.m_bodySize,
                          static_cast<unsigned long long>(XXH3_64bits(record.m_body.get(), size_t(record.m_bodySize))));
            lines.push_back(line);
        }
    return lines;
}
}  // namespace

// Projects stay byte-compatible: each conversion below stores, slot by slot, the very record bodies that the
// engine stored for it when these figures were recorded (before blocks were read without a slab and encoded
// in pieces), whichever path builds the parents; and the voxels read back are the source's.
TEST(ConversionStoredRecords, EveryBlockIsStoredAsBeforeAndReadsBackAsTheSource)
{
    struct Case
    {
        const char* name;
        Raster::DataType type;
        glm::ivec3 size;
        int noiseDepth;
        bool arbitrary;
        bool mask;
        uint64_t maxBlockVoxels;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        // Blocks of 128 x 116 x 48 16-bit voxels (six chunks): the first layer noise, stored raw or barely
        // compressed.
        {"16-bit planes", Raster::R16, {250, 230, 90}, 50, false, false, uint64_t(1) << 20,
         {"0 0 780674 8c9a7eae55427e1c", "0 1 1425408 fe9e03108174f7d4", "0 2 1408709 c6d2fb6b01bf6d2b",
          "0 3 1407701 d208fcf4ed193371", "0 4 1384708 4666991fb00b0dd7", "0 5 106167 c1612aad6c469caa",
          "0 6 120654 e9300a4d299eeab5", "0 7 104706 ec79a5d487939aef", "0 8 117449 c1de8d7222ba9132"}},
        // Blocks of 76 x 72 x 32 three-byte voxels (three chunks, not split into byte planes).
        {"colour blocks", Raster::RGB8, {150, 140, 60}, 20, true, false, uint64_t(1) << 18,
         {"0 0 180154 b6afc22f9c74f9d3", "0 1 338515 5e2eeaaf2b5babdf", "0 2 337215 81f3255bc83a4f85",
          "0 3 317917 a4522946ce7318c6", "0 4 317913 2f0f96a2844b5d11", "0 5 14882 8d154c99395a0910",
          "0 6 20179 e725c74dd1a82888", "0 7 14040 bd1510085a7452b6", "0 8 18829 f0666bf89f2d46cf"}},
        // Labels, reduced to the most frequent of each group.
        {"16-bit label planes", Raster::R16, {130, 120, 70}, 30, false, true, uint64_t(1) << 18,
         {"0 0 57513 dadfbd7fd7f02d11", "0 1 97117 d09d346a68a9ba0f", "0 2 93646 0158b1d416549003",
          "0 3 97262 0c660a0de39bd7a8", "0 4 93770 4080078a479dabbc", "0 5 27417 6ed9bf5a784b4777",
          "0 6 25301 f1313c2d0b5059d6", "0 7 26341 18be60931b6e429d", "0 8 22929 e8265e552a00354f"}},
    };
    for (const Case& c : cases)
        for (const bool tightBudget : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (tightBudget ? ", parents read back" : ", parents in memory"));
            ScratchFolder folder;
            boost::filesystem::path file;
            auto reader = std::make_shared<MixedSource>(c.type, c.size, c.noiseDepth, c.arbitrary, c.mask);
            {
                ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "records", false);
                ConversionDriver driver(c.mask);
                ConversionDriverProbe::SetMaxBlockVoxels(driver, c.maxBlockVoxels);
                driver.SetInput(DataProvider(reader));
                driver.SetOutput(project);
                if (tightBudget)
                    driver.SetRAMLimit(1);
                driver.Start();
                ASSERT_EQ(driver.GetError(), "");
                EXPECT_EQ(ConversionDriverProbe::ParentsReadBack(driver) > 0, tightBudget);
                file = project.GetPathToTsjFile();

                // The finest blocks read back as the zero-padded crops of the source.
                const ConversionDetail::Geometry g = ComputeGeometry(c.size, c.maxBlockVoxels);
                const uint64_t blockBytes = uint64_t(g.blockSize.x) * g.blockSize.y * g.blockSize.z *
                                            Raster::GetBytesPerVoxel(c.type);
                const int first = int(((int64_t(1) << (3 * g.levels)) - 1) / 7);
                for (int path = first; path < g.blockCountPerFrame; ++path)
                {
                    const Raster leaf = project.GetBlockSynchronous(
                        0, path, project.GetReserver().MakeAReservation(2 * blockBytes), false);
                    ASSERT_TRUE(leaf.Valid()) << path;
                    const glm::ivec3 origin = FinestCoordinates(path, g.levels) * g.blockSize;
                    const glm::ivec3 inside = glm::clamp(c.size - origin, glm::ivec3(0), g.blockSize);
                    Raster expected = Raster::ConstructEmpty(c.type, g.blockSize);
                    expected.Place(MixedSource(c.type, c.size, c.noiseDepth, true, c.mask).ReadBlock(origin, inside, 0),
                                   glm::ivec3(0));
                    EXPECT_EQ(std::memcmp(leaf.m_data.get(), expected.m_data.get(), leaf.GetDataSize()), 0)
                        << "leaf " << path;
                }
            }
            EXPECT_EQ(StoredRecords(file), c.records);
        }
}

#include "Import/Conversion/PlaneWiseConversion.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "Volumes/RasterBufferPool.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Volumes/TIFFWriter.h"
#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/VolumeFile.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace PlaneWiseConversionTestLocal
{

using namespace ConversionTest;
using ConversionDetail::ComputeGeometry;
using PlaneWiseConversion::MemoryLimit;
using PlaneWiseConversion::PlanSlabs;

namespace
{
SyntheticSource::Options PlaneSource(Raster::DataType type, glm::ivec3 size, int frames = 1)
{
    SyntheticSource::Options options;
    options.type = type;
    options.size = size;
    options.frames = frames;
    options.arbitrary = false;
    return options;
}

// Free memory that makes the plane-wise limit exactly `limit` for `driver`'s input.
void SetLimit(ConversionDriver& driver, uint64_t limit)
{
    ConversionDriverProbe::SetFreeRAM(driver, driver.GetMinimalNeededRAM() + limit / 2 * 3);
}
}  // namespace

// [SECTION] memory planning

TEST(PlaneWisePlanning, MemoryLimitSaturatesInsteadOfWrapping)
{
    EXPECT_EQ(MemoryLimit(900, 0), 600u);
    EXPECT_EQ(MemoryLimit(1000, 100), 600u);
    EXPECT_EQ(MemoryLimit(1000, 1000), 0u);
    // Free memory below the conversion's own minimum: no memory for slabs, not 2^64 - something.
    EXPECT_EQ(MemoryLimit(100, 1000), 0u);
    EXPECT_EQ(MemoryLimit(UINT64_MAX, 0), UINT64_MAX / 3 * 2);
}

TEST(PlaneWisePlanning, SlabSplits)
{
    // The worked example: extent 2048 x 2048, bz 252, 8-bit, limit 600,000,000: layer(2048) = 1,056,964,608
    // does not fit, layer(1024) = 528,482,304 does, and the slab is one halving below: four slabs of 512 rows.
    PlaneWiseConversion::SlabPlan plan = PlanSlabs(1, {2048, 2048, 1008}, 252, 2, 600000000);
    EXPECT_TRUE(plan.fits);
    EXPECT_EQ(plan.split, 2);
    EXPECT_EQ(plan.height, 512);
    EXPECT_EQ(plan.layerBytes, 528482304u);

    // Ample memory: one slab of the full padded height.
    plan = PlanSlabs(1, {2048, 2048, 1008}, 252, 2, 2000000000);
    EXPECT_TRUE(plan.fits);
    EXPECT_EQ(plan.split, 0);
    EXPECT_EQ(plan.height, 2048);
    EXPECT_EQ(plan.layerBytes, 1056964608u);

    // Not even one block row fits (the split would exceed the levels), or no memory at all: refused.
    EXPECT_FALSE(PlanSlabs(1, {2048, 2048, 1008}, 252, 2, 200000000).fits);
    EXPECT_FALSE(PlanSlabs(1, {2048, 2048, 1008}, 252, 2, 0).fits);
    EXPECT_FALSE(PlanSlabs(1, {304, 204, 104}, 104, 0, 1000).fits);
    EXPECT_TRUE(PlanSlabs(1, {304, 204, 104}, 104, 0, 304u * 204 * 104 + 1).fits);
}

// [SECTION] conversions

// The worked example scaled down 16 times per axis (block 32 x 32 x 16, L = 2), with free memory set so that
// a layer is read in four slabs of one block row.
TEST(PlaneWiseConversionRun, SlabsOfOneBlockRow)
{
    Source source(PlaneSource(Raster::R8, {128, 128, 63}));
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    ConversionDriverProbe::SetMaxBlockVoxels(driver, 0x4000000 / 4096);
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    project->progress = [&driver] { return driver.GetPercentage(); };
    // layer(128) = 262,144 does not fit, layer(64) = 131,072 does: split 2, 32 rows per slab.
    SetLimit(driver, 200000);
    driver.Start();
    ASSERT_EQ(driver.GetError(), "");

    // Every read is a whole plane; each plane is read once per slab of its layer.
    const std::vector<SyntheticSource::Box> boxes = source.reader->Boxes();
    EXPECT_EQ(boxes.size(), 63u * 4);
    std::vector<int> readsPerPlane(63, 0);
    for (const SyntheticSource::Box& box : boxes)
    {
        EXPECT_EQ(box.size, glm::ivec3(128, 128, 1));
        EXPECT_EQ(box.frame, 0);
        ++readsPerPlane[size_t(box.start.z)];
    }
    for (int reads : readsPerPlane)
        EXPECT_EQ(reads, 4);
    // The budget's floor: the conversion's minimum, raised by the parent assemblies held for the time point,
    // then also by the layer size planned and one block's reservation, and back to the minimum once the time
    // point is done.
    const std::vector<uint64_t> floors = project->MinCacheSizes();
    ASSERT_EQ(floors.size(), 4u);
    const uint64_t minimal = driver.GetMinimalNeededRAM();
    EXPECT_EQ(floors[0], minimal);
    EXPECT_GT(floors[1], minimal);
    EXPECT_EQ(floors[2], floors[1] + 131072u + ConversionDetail::FinestReservation(16384, false));
    EXPECT_EQ(floors[3], minimal);

    const std::vector<DiscardingProject::Added> added = project->AddedBlocks();
    ASSERT_EQ(added.size(), 73u);
    float root = -1.0f;
    for (const DiscardingProject::Added& block : added)
        if (block.path == 0)
            root = block.percent;
    EXPECT_NEAR(root, 91.56f, 0.01f);
    EXPECT_NEAR(project->FinalisePercent(), 97.28f, 0.01f);
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
}

TEST(PlaneWiseConversionRun, WithAmpleMemoryEachPlaneIsReadOnce)
{
    Source source(PlaneSource(Raster::R16, {61, 64, 33}, 2));
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    ConversionDriverProbe::SetMaxBlockVoxels(driver, 4096);
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    driver.Start();
    ASSERT_EQ(driver.GetError(), "");
    EXPECT_EQ(source.reader->Boxes().size(), 33u * 2);
    for (const SyntheticSource::Box& box : source.reader->Boxes())
        EXPECT_EQ(box.size, glm::ivec3(61, 64, 1));
    EXPECT_EQ(project->AddedBlocks().size(), 2u * 73);
}

// With memory for two slab rasters, the planes of the next layer are read while the blocks of the current one
// are still being handed over: the first block handed over is held until a plane of the second layer has
// been read. A loop that waited for every cut before reading on would never read it.
TEST(PlaneWiseConversionRun, TheNextLayersPlanesAreReadWhileTheBlocksOfOneAreHandedOver)
{
    if (Platform::UsableProcessorCount() < 2)
        GTEST_SKIP() << "a held block takes the only worker";
    Source source(PlaneSource(Raster::R8, {64, 64, 64}));
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    // Blocks of 16^3: four layers of 16 planes.
    ConversionDriverProbe::SetMaxBlockVoxels(driver, 4096);
    driver.SetInput(source.provider);
    driver.SetOutput(handle);

    std::mutex mutex;
    std::condition_variable read;
    bool secondLayerRead = false;
    bool first = true;
    bool heldUntilRead = false;
    source.reader->SetOnRead(
        [&](int)
        {
            for (const SyntheticSource::Box& box : source.reader->Boxes())
                if (box.start.z >= 16)
                {
                    std::lock_guard lock(mutex);
                    secondLayerRead = true;
                    read.notify_all();
                    return;
                }
        });
    project->onAdd = [&](int)
    {
        std::unique_lock lock(mutex);
        if (!std::exchange(first, false))
            return;
        // A bound only so that a loop without the overlap fails instead of hanging.
        heldUntilRead = read.wait_for(lock, std::chrono::seconds(60), [&] { return secondLayerRead; });
    };
    driver.Start();
    ASSERT_EQ(driver.GetError(), "");
    EXPECT_TRUE(heldUntilRead);
    EXPECT_EQ(source.reader->Boxes().size(), 64u);
    EXPECT_EQ(project->AddedBlocks().size(), 73u);
}

struct SlabCase
{
    const char* name;
    Raster::DataType type;
    glm::ivec3 size;
    // The plane-wise memory limit; 0: the machine's free memory.
    uint64_t limit;
};

class PlaneWiseContent : public testing::TestWithParam<SlabCase>
{
};

// Planes beyond the image's depth, rows below it and columns right of it read as zero in every block, also
// when one slab raster is reused for several slabs and layers.
TEST_P(PlaneWiseContent, LeavesAndParentsMatchTheSource)
{
    const SlabCase c = GetParam();
    // With the project's default budget the parents are reduced from the blocks in memory; a budget too
    // tight for their assemblies reads the children back.
    for (const bool tightBudget : {false, true})
    {
        SCOPED_TRACE(tightBudget ? "tight budget" : "default budget");
        ScratchFolder folder;
        ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "planes", false);
        const SyntheticSource::Options options = PlaneSource(c.type, c.size);
        Source source(options);
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, 4096);
        driver.SetInput(source.provider);
        driver.SetOutput(project);
        if (tightBudget)
            driver.SetRAMLimit(1);
        if (c.limit != 0)
            SetLimit(driver, c.limit);
        driver.Start();
        ASSERT_EQ(driver.GetError(), "");
        EXPECT_EQ(ConversionDriverProbe::ParentsReadBack(driver) > 0, tightBudget);
        const ConversionDetail::Geometry g = ComputeGeometry(c.size, 4096);
        ASSERT_EQ(g.levels, 2);
        EXPECT_EQ(ConversionDriverProbe::Padding(driver), ExpectedPadding(c.size, g.blockSize, g.levels));
        ExpectProjectMatchesSource(project, options, g);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slabs, PlaneWiseContent,
    testing::Values(
        // Block 20 x 16 x 12, extent 80 x 64 x 48: one slab per layer.
        SlabCase{"whole layers", Raster::R8, {70, 50, 37}, 0},
        // layer(64) = 61,440 does not fit 50,000, layer(32) = 30,720 does: four slabs of 16 rows (a split is
        // never 1: the halving goes one step beyond the first size that fits); the image ends two rows into
        // the last slab.
        SlabCase{"four slabs", Raster::R8, {70, 50, 37}, 50000},
        // Block 12 x 12 x 12, extent 48^3, 3 bytes a voxel: layer(24) = 41,472 fits 45,000, so four slabs of
        // 12 rows; the image (45 x 47 x 41) ends inside the last slab.
        SlabCase{"four slabs of three bytes a voxel", Raster::RGB8, {45, 47, 41}, 45000},
        // Block 32 x 8 x 16, extent 128 x 32 x 64: four slabs of 8 rows, the last wholly below the image.
        SlabCase{"a slab below the image", Raster::R16, {128, 20, 63}, 90000}),
    [](const testing::TestParamInfo<SlabCase>& info)
    {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

namespace
{
// Every record the project at `file` holds, by slot, as stored (read without the lock, which the driver's
// handle of the project still holds).
std::map<std::pair<int, int>, std::vector<uint8_t>> StoredRecords(const fs::path& file)
{
    std::map<std::pair<int, int>, std::vector<uint8_t>> records;
    ProjectIO::VolumeFile::OpenResult opened =
        ProjectIO::VolumeFile::Open(file.string(), ProjectIO::VolumeOpenMode::ReadOnly, false);
    EXPECT_EQ(opened.m_status, ProjectIO::VolumeFileStatus::Ok) << opened.m_message;
    if (!opened.m_file)
        return records;
    ProjectIO::VolumeFile& volume = *opened.m_file;
    for (int t = 0; t < volume.GetMainHeader().m_frameCount; ++t)
        for (int path = 0; path < int(volume.GetNodesPerFrame()); ++path)
        {
            ProjectIO::Record record;
            if (volume.ReadRecord(t, path, record) != ProjectIO::VolumeFile::ReadOutcome::Ok)
                continue;
            std::vector<uint8_t> bytes(record.m_body.get(), record.m_body.get() + record.m_bodySize);
            records[{t, path}] = std::move(bytes);
        }
    return records;
}
}  // namespace

// Blocks encoded while their planes are read are stored as the blocks handed over whole are: for every slot
// the same record body, byte for byte. Blocks whose plane pairs cut chunks apart, bodies that stay raw,
// slabs, labels, several time points and a real TIFF reader of noise, once as the only block of its time
// point, written to the file as it is compressed, whose chunks fill several of the stream's storage buffers:
// those given back once written are read back from the file when the body ends up raw.
TEST(PlaneWiseConversionRun, BlocksEncodedAsTheirPlanesAreReadStoreTheRecordsOfWholeBlocks)
{
    struct Case
    {
        const char* name;
        Raster::DataType type;
        glm::ivec3 size;
        int frames;
        bool labels;
        uint64_t maxBlockVoxels;
        // The plane-wise memory limit, or 0 for the machine's.
        uint64_t limit;
        bool noiseTiff;
    };
    const Case cases[] = {
        // Block 28 x 24 x 20: a chunk holds many plane pairs, padded on every axis, two levels.
        {"16-bit, two levels, padded", Raster::R16, {100, 90, 70}, 1, false, 32 * 32 * 16, 0, false},
        {"labels", Raster::R16, {64, 64, 40}, 1, true, 16 * 16 * 16, 0, false},
        // Four slabs of one block row each.
        {"slabs of three bytes a voxel", Raster::RGB8, {45, 47, 41}, 1, false, 4096, 45000, false},
        {"floats in one block", Raster::RF, {40, 30, 20}, 1, false, 0x4000000, 0, false},
        // A plane of 624,000 bytes: plane pairs end inside chunks.
        {"a block plane longer than a chunk", Raster::R16, {600, 520, 12}, 1, false, 0x4000000, 0, false},
        {"two time points", Raster::R8, {64, 64, 32}, 2, false, 16 * 16 * 16, 0, false},
        {"noise, stored raw", Raster::R8, {304, 200, 56}, 1, false, 152 * 100 * 28, 0, true},
        {"noise in one block of 12 MB, stored raw", Raster::R8, {512, 512, 48}, 1, false, 0x4000000, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        DataProvider input;
        std::optional<Source> synthetic;
        if (c.noiseTiff)
        {
            std::mt19937 random(11);
            std::vector<uint8_t> voxels(size_t(c.size.x) * size_t(c.size.y) * size_t(c.size.z));
            for (uint8_t& voxel : voxels)
                voxel = uint8_t(random());
            const fs::path stack = folder.Path() / "noise.tif";
            ASSERT_EQ(WriteTiffStack(voxels.data(), c.size.x, c.size.y, c.size.z, 1, 1, 1, stack.wstring()),
                      k_tiffWritten);
            input = OpenTIFF(stack.string());
        }
        else
        {
            SyntheticSource::Options options = PlaneSource(c.type, c.size, c.frames);
            options.labels = c.labels;
            synthetic.emplace(options);
            input = synthetic->provider;
        }
        std::map<std::pair<int, int>, std::vector<uint8_t>> stored[2];
        const ConversionDetail::Geometry g = ComputeGeometry(c.size, c.maxBlockVoxels);
        for (const bool stream : {true, false})
        {
            ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), stream ? "streamed" : "whole", false);
            ConversionDriver driver(c.labels);
            ConversionDriverProbe::SetMaxBlockVoxels(driver, c.maxBlockVoxels);
            ConversionDriverProbe::StreamBlocks(driver, stream);
            driver.SetInput(input);
            driver.SetOutput(project);
            if (c.limit != 0)
                SetLimit(driver, c.limit);
            driver.Start();
            ASSERT_EQ(driver.GetError(), "");
            const int finest = c.frames * (1 << (3 * g.levels));
            EXPECT_EQ(ConversionDriverProbe::BlocksStreamed(driver), stream ? finest : 0);
            const fs::path file = project.GetPathToTsjFile();
            project = ProjectIO::Project();
            stored[stream ? 0 : 1] = StoredRecords(file);
            EXPECT_EQ(stored[stream ? 0 : 1].size(), size_t(c.frames * g.blockCountPerFrame));
        }
        EXPECT_TRUE(stored[0] == stored[1]);
        // Every finest block of noise is stored raw (the root of two levels, a mean, compresses).
        const size_t blockBytes = size_t(g.blockSize.x) * size_t(g.blockSize.y) * size_t(g.blockSize.z);
        if (c.noiseTiff)
            for (const auto& [slot, body] : stored[0])
                if (slot.second != 0 || g.levels == 0)
                {
                    EXPECT_EQ(body.size(), blockBytes) << "path " << slot.second;
                }
    }
}

// A time point of two block layers from a source that reads rows apart is read in slabs of one block row, so
// that the records of the first slab go to the disk while the rest is read; the records are those of the
// same source read in whole planes.
TEST(PlaneWiseConversionRun, FewLayersOfASourceThatReadsRowsApartAreReadInSlabsIntoTheSameRecords)
{
    ScratchFolder folder;
    std::map<std::pair<int, int>, std::vector<uint8_t>> stored[2];
    for (const bool apart : {false, true})
    {
        SCOPED_TRACE(apart ? "rows apart" : "whole planes");
        SyntheticSource::Options options = PlaneSource(Raster::R16, {60, 64, 50});
        options.rowsApart = apart;
        Source source(options);
        ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), apart ? "apart" : "whole", false);
        ConversionDriver driver;
        // Blocks of 30 x 32 x 25: one level, two layers of two block rows.
        ConversionDriverProbe::SetMaxBlockVoxels(driver, 32 * 32 * 32);
        ConversionDriverProbe::StreamBlocks(driver, true);
        driver.SetInput(source.provider);
        driver.SetOutput(project);
        driver.Start();
        ASSERT_EQ(driver.GetError(), "");
        ASSERT_EQ(ComputeGeometry(glm::ivec3(60, 64, 50), 32 * 32 * 32).levels, 1);
        // Each slab reads its rows of every plane of its layer (this source cuts them from whole planes).
        std::map<int, int> readsOfPlane;
        for (const SyntheticSource::Box& box : source.reader->Boxes())
            ++readsOfPlane[box.start.z];
        ASSERT_EQ(readsOfPlane.size(), 50u);
        for (const auto& [z, reads] : readsOfPlane)
            EXPECT_EQ(reads, apart ? 2 : 1) << "plane " << z;
        const fs::path file = project.GetPathToTsjFile();
        project = ProjectIO::Project();
        stored[apart ? 1 : 0] = StoredRecords(file);
        EXPECT_EQ(stored[apart ? 1 : 0].size(), 9u);
    }
    EXPECT_TRUE(stored[0] == stored[1]);
}

// The first block of every step goes to the file while the step's planes are read. With the read of the last
// plane held, the file comes to hold chunks of the last step's first block, which would otherwise wait until every
// plane of the step was in; a first, unheld run of the same source gives the record's place.
TEST(PlaneWiseConversionRun, TheFirstBlockOfEveryStepReachesTheFileWhileTheStepIsRead)
{
    if (Platform::UsableProcessorCount() < 2)
        GTEST_SKIP() << "the held read takes the only worker";
    ScratchFolder folder;
    // Blocks of 128 x 128 x 32, 16-bit (four chunks each): one level, each layer of blocks one step.
    const glm::ivec3 size(256, 256, 64);
    const uint64_t blockVoxels = 128 * 128 * 32;
    ASSERT_EQ(ComputeGeometry(size, blockVoxels).levels, 1);
    const int lastFirst = ConversionDetail::FinestPath(glm::ivec3(0, 0, 1), 1);
    // Where that record's first chunk ends up in the file: after its header and its size table.
    uint64_t firstChunkAt = 0;
    bool reached = false;
    for (const bool held : {false, true})
    {
        SCOPED_TRACE(held ? "held" : "unheld");
        Source source(PlaneSource(Raster::R16, size));
        ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), held ? "held" : "unheld", false);
        const fs::path file = project.GetPathToTsjFile();
        std::mutex mutex;
        bool holding = false;
        if (held)
            source.reader->SetOnRead(
                [&](int)
                {
                    // Once the last plane is asked for: the first chunk's planes were read long before.
                    bool lastPlane = false;
                    for (const SyntheticSource::Box& box : source.reader->Boxes())
                        lastPlane = lastPlane || box.start.z == size.z - 1;
                    {
                        std::lock_guard lock(mutex);
                        if (!lastPlane || std::exchange(holding, true))
                            return;
                    }
                    // A bound only so that a run that keeps the step's records back fails instead of hanging.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    boost::system::error_code error;
                    while (!reached && std::chrono::steady_clock::now() < until)
                    {
                        const uint64_t bytes = fs::file_size(file, error);
                        reached = !error && bytes > firstChunkAt;
                        if (!reached)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, blockVoxels);
        ConversionDriverProbe::StreamBlocks(driver, true);
        driver.SetInput(source.provider);
        driver.SetOutput(project);
        driver.Start();
        ASSERT_EQ(driver.GetError(), "");
        project = ProjectIO::Project();
        if (!held)
        {
            ProjectIO::VolumeFile::OpenResult opened =
                ProjectIO::VolumeFile::Open(file.string(), ProjectIO::VolumeOpenMode::ReadOnly, false);
            ASSERT_TRUE(opened.m_file) << opened.m_message;
            const uint64_t offset = opened.m_file->GetRecordOffset(0, lastFirst);
            ASSERT_NE(offset, 0u);
            firstChunkAt = offset + ProjectIO::k_recordHeaderSize +
                           4 * ((2 * blockVoxels + ProjectIO::k_compressionChunkSize - 1) /
                                ProjectIO::k_compressionChunkSize);
        }
        else
            EXPECT_TRUE(holding);
    }
    EXPECT_TRUE(reached) << "no chunk of block " << lastFirst << " reached the file while its step was read";
}

TEST(PlaneWiseConversionRun, AnOpenProjectIsFedFromTheSourcesFirstTimePoint)
{
    Source source(PlaneSource(Raster::R8, {40, 40, 40}, 2));
    ProjectIO::Project handle;
    std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
    ConversionDriver driver;
    ConversionDriverProbe::SetMaxBlockVoxels(driver, 4096);
    driver.SetInput(source.provider);
    driver.SetOutput(handle);
    driver.Start();
    ASSERT_EQ(driver.GetError(), "");
    const size_t readsOfTheConversion = source.reader->Boxes().size();
    const size_t blocksOfTheConversion = project->AddedBlocks().size();
    for (size_t i = 0; i < readsOfTheConversion; ++i)
        EXPECT_EQ(source.reader->Boxes()[i].frame, i < readsOfTheConversion / 2 ? 0 : 1);

    // A time point appended to a finished project: the source's time point 0, blocks published at once.
    project->SetStatus(ProjectIO::PS_VALID);
    ConversionDriverProbe::RunPlaneWise(driver, 2);
    const std::vector<SyntheticSource::Box> boxes = source.reader->Boxes();
    ASSERT_GT(boxes.size(), readsOfTheConversion);
    for (size_t i = readsOfTheConversion; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i].frame, 0);
    const std::vector<DiscardingProject::Added> added = project->AddedBlocks();
    ASSERT_EQ(added.size(), blocksOfTheConversion + 64);
    for (size_t i = blocksOfTheConversion; i < added.size(); ++i)
    {
        EXPECT_EQ(added[i].timePoint, 2);
        EXPECT_TRUE(added[i].publish);
    }
}

// [SECTION] failures

TEST(PlaneWiseConversionFailure, TooLittleFreeMemoryIsRefusedWithAMessage)
{
    struct Case
    {
        const char* name;
        // Free memory relative to the conversion's minimum.
        int64_t beyondMinimum;
    };
    const Case cases[] = {
        {"below the minimum", -1000},
        {"exactly the minimum", 0},
        {"not one block row", 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source source(PlaneSource(Raster::R8, {128, 128, 63}));
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, 0x4000000 / 4096);
        driver.SetInput(source.provider);
        driver.SetOutput(handle);
        ConversionDriverProbe::SetFreeRAM(driver, uint64_t(int64_t(driver.GetMinimalNeededRAM()) + c.beyondMinimum));
        driver.Start();
        EXPECT_NE(driver.GetError().find("not enough free memory"), std::string::npos) << driver.GetError();
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
        EXPECT_EQ(source.reader->Reads(), 0);
        EXPECT_TRUE(project->AddedBlocks().empty());
        EXPECT_EQ(project->FinaliseCount(), 0);
    }
}

// A TIFF sequence whose files change after the reader opened them: one is deleted, or cut short.
TEST(PlaneWiseConversionFailure, AFileGoneOrTruncatedDuringTheRunLeavesTheProjectInterrupted)
{
    for (const bool truncate : {false, true})
    {
        SCOPED_TRACE(truncate ? "truncated" : "deleted");
        ScratchFolder folder;
        const glm::ivec3 size(64, 48, 24);
        std::vector<std::string> paths;
        for (int z = 0; z < size.z; ++z)
        {
            Raster plane = Raster::ConstructEmpty(Raster::R16, {size.x, size.y, 1});
            FillPattern(plane, {0, 0, z}, 0);
            char name[32];
            std::snprintf(name, sizeof(name), "plane%03d.tif", z);
            paths.push_back((folder.Path() / name).string());
            ASSERT_EQ(WriteTiffStack(plane.m_data.get(), size.x, size.y, 1, 2, 1, 1,
                                     boost::filesystem::path(paths.back()).wstring()),
                      k_tiffWritten);
        }
        DataProvider input = OpenTIFFs(paths, false);
        ASSERT_TRUE(input.Valid());
        ASSERT_EQ(input.GetSize(), size);
        const std::string& victim = paths[17];
        if (truncate)
            boost::filesystem::resize_file(victim, boost::filesystem::file_size(victim) / 2);
        else
            boost::filesystem::remove(victim);

        boost::filesystem::path projectPath;
        {
            ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "tiffs", false);
            projectPath = project.GetPathToTsjFile();
            ConversionDriver driver;
            ConversionDriverProbe::SetMaxBlockVoxels(driver, 4096);
            driver.SetInput(input);
            driver.SetOutput(project);
            driver.StartAsynchronous();
            RunToEnd(driver);
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
            EXPECT_NE(driver.GetError(), "");
            EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERTING);
        }
        EXPECT_EQ(ProjectIO::OpenProject(projectPath).GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
    }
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

// Converts a synthetic gigabyte plane by plane into a real project; exits 0 when the run's peak resident
// memory stayed below the budget's final limit (raised by the slab) plus a fixed overhead.
[[noreturn]] void ConvertAndMeasure()
{
    // The exit runs no destructor of this frame: the project's folder goes with the inner scope (it was left
    // in the temporary folder, tens of megabytes a run).
    bool good = false;
    {
        ScratchFolder folder;
        ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), "memory", false);
        SyntheticSource::Options options = PlaneSource(Raster::R8, {1024, 1024, 1024});
        options.rowFill = true;
        Source source(options);
        ConversionDriver driver;
        driver.SetInput(source.provider);
        driver.SetOutput(project);
        driver.SetRAMLimit(0);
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

TEST(PlaneWiseConversionMemory, PeakResidentMemoryStaysWithinTheBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine, so the peak measures the sanitizer";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer keeps shadow memory beside every byte, so the peak measures the sanitizer";
#endif
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(ConvertAndMeasure(), testing::ExitedWithCode(0), "");
}

// Blocks of 1 MiB (128 x 128 x 64, each a page mapping of its own) in two layers of four. The layer read
// second goes into the buffers of the first once the project has let go of its blocks, which a project that
// drops them at once has done by then: the run maps one layer's blocks and the root's assembly, however many
// layers follow. A project that keeps its blocks gets new buffers instead of seeing them overwritten.
TEST(PlaneWiseConversionMemory, TheBlocksOfALayerAreReadIntoTheBuffersTheProjectLetGo)
{
    struct Case
    {
        const char* name;
        DiscardingProject::Hold hold;
        uint64_t mappings;
    };
    const Case cases[] = {
        {"blocks dropped at once", DiscardingProject::Hold::Nothing, 4 + 1},
        {"blocks kept until the next wait", DiscardingProject::Hold::UntilWait, 4 + 1},
        {"blocks kept until finalised", DiscardingProject::Hold::UntilFinalised, 8 + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source source(PlaneSource(Raster::R8, {256, 256, 128}));
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        project->hold = c.hold;
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, 128 * 128 * 64);
        driver.SetInput(source.provider);
        driver.SetOutput(handle);
        const uint64_t before = RasterBufferPool::MappingsMade();
        driver.Start();
        ASSERT_EQ(driver.GetError(), "");
        EXPECT_EQ(project->BlockSize(), glm::ivec3(128, 128, 64));
        EXPECT_EQ(project->AddedBlocks().size(), 9u);
        EXPECT_EQ(RasterBufferPool::MappingsMade() - before, c.mappings);
    }
}

// With every block buffer out (the project keeps its blocks), a run of few steps waits once for the
// project's writes before it reads its next step into them; a longer one, whose writes the disk paces,
// reads on without waiting. Parents are read back here, so the run waits for the project only after its
// finest level otherwise.
TEST(PlaneWiseConversionMemory, OnlyARunOfFewStepsWaitsForTheWritesBeforeReadingOn)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        uint64_t maxBlockVoxels;
        size_t finest;
        size_t waitsWithinTheFinestLevel;
    };
    const Case cases[] = {
        // Two layers of four blocks: the second waits for the writes of the first.
        {"two steps", {256, 256, 128}, 128 * 128 * 64, 8, 1},
        // Four layers of sixteen blocks.
        {"four steps", {64, 64, 64}, 16 * 16 * 16, 64, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source source(PlaneSource(Raster::R8, c.size));
        ProjectIO::Project handle;
        std::shared_ptr<DiscardingProject> project = MakeDiscardingProject(handle);
        project->hold = DiscardingProject::Hold::UntilFinalised;
        ConversionDriver driver;
        ConversionDriverProbe::SetMaxBlockVoxels(driver, c.maxBlockVoxels);
        ConversionDriverProbe::AllowParentsInMemory(driver, false);
        driver.SetInput(source.provider);
        driver.SetOutput(handle);
        driver.Start();
        ASSERT_EQ(driver.GetError(), "");
        const std::vector<size_t> waits = project->WaitsAt();
        ASSERT_FALSE(waits.empty());
        size_t within = 0;
        for (const size_t added : waits)
            within += added < c.finest ? 1 : 0;
        EXPECT_EQ(within, c.waitsWithinTheFinestLevel);
        EXPECT_EQ(waits.back(), project->AddedBlocks().size());
    }
}

} // namespace PlaneWiseConversionTestLocal

// Concurrent use of one project file: converter workers adding and reading blocks while a second back-end on
// the same file reads, level barriers through Wait, and repeated writes of one slot.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectConcurrencyTestLocal
{

using namespace ProjectIO;
using namespace ProjectTestSupport;

namespace
{
constexpr glm::ivec3 k_blockSize(32, 16, 8);
constexpr int k_nodes = 73; // two levels below the root
constexpr int k_firstLeaf = 9;
constexpr int k_workers = 4;

uint32_t SeedOf(int path)
{
    return static_cast<uint32_t>(path * 3 + 11);
}

TEST(ProjectConcurrencyTest, ConverterWorkersAndASecondBackEndNeverSeeTornBlocks)
{
    ScratchFolder folder;
    Project converter = CreateProject(folder.Path(), "Busy", false);
    converter.Init(UINT16, SingleChannel, k_blockSize, 1, 2);
    Project viewer = OpenProject(converter.GetPathToTsjFile());
    ASSERT_EQ(viewer.GetStatus(), PS_CONVERTING);

    // The viewer reads any block at any time: it sees zeros (not yet written) or exactly the block.
    std::atomic<bool> stop{false};
    std::atomic<int> tornReads{0};
    std::atomic<int> fullReads{0};
    std::atomic<int> reads{0};
    std::thread reader(
        [&]
        {
            for (int round = 0; !stop.load(); ++round)
            {
                const int path = (round * 7) % k_nodes;
                const Raster block = viewer.GetBlockSynchronous(0, path, MemoryReservation(), round % 2 == 0);
                ++reads;
                if (IsZeroBlock(block, Raster::R16, k_blockSize))
                    continue;
                if (SameVoxels(block, MakeBlock(Raster::R16, k_blockSize, SeedOf(path))))
                    ++fullReads;
                else
                    ++tornReads;
            }
        });

    auto runWorkers = [&](int first, int last, auto&& work)
    {
        std::vector<std::thread> workers;
        for (int w = 0; w < k_workers; ++w)
            workers.emplace_back(
                [&, w]
                {
                    for (int path = first + w; path < last; path += k_workers)
                        work(path);
                });
        for (std::thread& worker : workers)
            worker.join();
    };
    auto add = [&](int path)
    {
        EXPECT_TRUE(converter.AddBlock(MakeBlock(Raster::R16, k_blockSize, SeedOf(path)), 0, path,
                                       MemoryReservation(), false));
    };
    // Each level reads the one below it, as a converter builds parents from children.
    auto readChildrenThenAdd = [&](int path)
    {
        for (int child = 8 * path + 1; child <= 8 * path + 8; ++child)
        {
            const Raster block = converter.GetBlockSynchronous(0, child, MemoryReservation(), false);
            EXPECT_TRUE(SameVoxels(block, MakeBlock(Raster::R16, k_blockSize, SeedOf(child)))) << child;
        }
        add(path);
    };

    runWorkers(k_firstLeaf, k_nodes, add);
    converter.Wait();
    converter.Wait();
    runWorkers(1, k_firstLeaf, readChildrenThenAdd);
    converter.Wait();
    runWorkers(0, 1, readChildrenThenAdd);
    converter.Wait();
    // However the reader was scheduled meanwhile, it reads every block once more now that all are written
    // (7 steps through 73 paths visit each): a viewer that never sees the blocks fails below.
    const int readsBefore = reads.load();
    while (reads.load() < readsBefore + k_nodes)
        std::this_thread::yield();
    // Reads are refused while the conversion is being finished.
    stop = true;
    reader.join();
    converter.FinilizeConversion();

    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_GT(fullReads.load(), 0);
    EXPECT_EQ(viewer.GetStatus(), PS_VALID);
    for (int path = 0; path < k_nodes; ++path)
        EXPECT_TRUE(SameVoxels(viewer.GetBlockSynchronous(0, path, MemoryReservation(), false),
                               MakeBlock(Raster::R16, k_blockSize, SeedOf(path))))
            << path;
}

TEST(ProjectConcurrencyTest, TheLastAddOfASlotWinsWhateverOrderTheEncodingsFinishIn)
{
    ScratchFolder folder;
    fs::path path;
    {
        Project project = CreateProject(folder.Path(), "Rewrites", false);
        project.Init(UINT8, SingleChannel, glm::ivec3(64, 64, 16), 1, 2);
        path = project.GetPathToTsjFile();
        // A large, slow-to-encode block followed by a small, fast one, for each slot.
        for (int slot = 0; slot < k_nodes; ++slot)
        {
            Raster slow = MakeBlock(Raster::R8, glm::ivec3(64, 64, 16), 100000 + slot);
            Raster fast = Raster::ConstructEmpty(Raster::R8, glm::ivec3(64, 64, 16));
            fast.m_data.get()[slot] = static_cast<uint8_t>(slot + 1);
            ASSERT_TRUE(project.AddBlock(slow, 0, slot, MemoryReservation(), slot % 2 == 0));
            ASSERT_TRUE(project.AddBlock(fast, 0, slot, MemoryReservation(), slot % 2 == 0));
        }
        project.Wait();
        project.FinilizeConversion();
    }
    Project project = OpenProject(path);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    for (int slot = 0; slot < k_nodes; ++slot)
    {
        const Raster block = project.GetBlockSynchronous(0, slot, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        EXPECT_EQ(block.m_data.get()[slot], slot + 1) << slot;
    }
}

// The last handle released while queued reads run: the back-end closes on the releasing thread, never inside a
// read's request for memory on the IO thread, and the file opens again at once.
// A finished two-level project whose blocks carry their node's seed.
fs::path MakeSeededProject(const fs::path& folder, const std::string& name)
{
    Project project = CreateProject(folder, name, false);
    project.Init(UINT16, SingleChannel, k_blockSize, 1, 2);
    for (int node = 0; node < k_nodes; ++node)
        EXPECT_TRUE(project.AddBlock(MakeBlock(Raster::R16, k_blockSize, SeedOf(node)), 0, node, MemoryReservation(),
                                     false));
    project.Wait();
    project.FinilizeConversion();
    return project.GetPathToTsjFile();
}

TEST(ProjectConcurrencyTest, ReleasingTheLastHandleWhileReadsAreQueued)
{
    ScratchFolder folder;
    const fs::path path = MakeSeededProject(folder.Path(), "Released");
    for (int round = 0; round < 150; ++round)
    {
        Project project = OpenProject(path);
        ASSERT_EQ(project.GetStatus(), PS_VALID) << round;
        for (int node = round % 5; node < k_nodes; node += 5)
            project.GetBlock(0, node, true);
    }
}

// Wait is the barrier the octree's frames rely on: every read queued before it is decoded and cached when it
// returns, although each read hands its decode to a second pool after leaving the IO queue.
TEST(ProjectConcurrencyTest, WaitReturnsOnlyOnceQueuedReadsAreDecoded)
{
    ScratchFolder folder;
    const fs::path path = MakeSeededProject(folder.Path(), "Waited");
    for (int round = 0; round < 40; ++round)
    {
        Project project = OpenProject(path);
        ASSERT_EQ(project.GetStatus(), PS_VALID) << round;
        for (int node = 0; node < k_nodes; ++node)
            EXPECT_FALSE(project.GetBlock(0, node, true).Valid());
        project.Wait();
        for (int node = 0; node < k_nodes; ++node)
            ASSERT_TRUE(project.GetBlock(0, node, true).Valid()) << "round " << round << ", node " << node;
    }
}

// The last handle of a project may go on another thread (a worker task that outlived its project) while the
// project is opened again: the opening waits for that closing to finish instead of meeting a store half packed,
// and sees what was written before.
TEST(ProjectConcurrencyTest, AnOpeningWaitsForTheSameFileClosingOnAnotherThread)
{
    ScratchFolder folder;
    const fs::path path = MakeSeededProject(folder.Path(), "Reopened");
    for (int round = 0; round < 20; ++round)
    {
        Project project = OpenProject(path);
        ASSERT_EQ(project.GetStatus(), PS_VALID) << round;
        // Enough entries that packing the store on closing takes a while.
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        for (int entry = 0; entry < 2000; ++entry)
            db.SetInt("entry" + std::to_string(entry), entry);
        ASSERT_TRUE(db.SetInt("round", round));
        std::thread closer([held = std::move(project)]() mutable { held = Project(); });
        // Opened as soon as the other thread has let go, while it still packs the store.
        while (IsProjectOpen(path))
            std::this_thread::yield();
        Project reopened = OpenProject(path);
        closer.join();
        ASSERT_EQ(reopened.GetStatus(), PS_VALID) << round;
        EXPECT_EQ(reopened.GetDBAccessor().GetInt("round", -1), round);
    }
}

} // namespace

} // namespace ProjectConcurrencyTestLocal

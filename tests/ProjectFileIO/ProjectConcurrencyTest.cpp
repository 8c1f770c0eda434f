// Concurrent use of one project file: converter workers adding and reading blocks while a second back-end on
// the same file reads, level barriers through Wait, and repeated writes of one slot.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"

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
    std::thread reader(
        [&]
        {
            for (int round = 0; !stop.load(); ++round)
            {
                const int path = (round * 7) % k_nodes;
                const Raster block = viewer.GetBlockSynchronous(0, path, MemoryReservation(), round % 2 == 0);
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
TEST(ProjectConcurrencyTest, ReleasingTheLastHandleWhileReadsAreQueued)
{
    ScratchFolder folder;
    fs::path path;
    {
        Project project = CreateProject(folder.Path(), "Released", false);
        project.Init(UINT16, SingleChannel, k_blockSize, 1, 2);
        for (int node = 0; node < k_nodes; ++node)
            ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R16, k_blockSize, SeedOf(node)), 0, node,
                                         MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        path = project.GetPathToTsjFile();
    }
    for (int round = 0; round < 150; ++round)
    {
        Project project = OpenProject(path);
        ASSERT_EQ(project.GetStatus(), PS_VALID) << round;
        for (int node = round % 5; node < k_nodes; node += 5)
            project.GetBlock(0, node, true);
    }
}

} // namespace

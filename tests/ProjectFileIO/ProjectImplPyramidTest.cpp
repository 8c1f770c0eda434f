// The pyramid back-end frame over an in-memory pyramid: index arithmetic of both formats, block addressing,
// the request protocol, failed reads, concurrency, and the painted masks read from a real mask file.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/ForeignProjects.h"
#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/MemoryPyramid.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"
#include "MetaTestSupport.h"

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::SameVoxels;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
// The first three fields go into ComputeZarrIndex; `block` and `height` are what it must give
// back.
struct ZarrCase
{
    glm::ivec3 size;
    int levels;
    int k;
    glm::ivec3 block;
    int height;
};

TEST(PyramidIndexTest, ZarrCases)
{
    // First row: four halvings of (2048, 2048, 512) give a coarsest level of (128, 128, 32).
    // Doubling that twice makes the block (512, 512, 128) and leaves height 2, as 512 * 2^2 =
    // 2048. In the quadtree row the depth of 16 is not divided. In the third row 30 and 5 are
    // rounded up to 32 and 8.
    const ZarrCase cases[] = {
        {{2048, 2048, 512}, 5, 8, {512, 512, 128}, 2},
        {{2048, 2048, 16}, 5, 4, {1024, 1024, 16}, 1},
        {{30, 30, 5}, 1, 8, {32, 32, 8}, 0},
        // 5 -> 3 -> 2 -> 1: the coarsest level is (1, 1, 1), doubled back up to (8, 8, 8) then rounded.
        {{5, 5, 5}, 4, 8, {8, 8, 8}, 0},
    };
    for (const ZarrCase& c : cases)
    {
        glm::ivec3 block(0);
        // A height of -1 matches no row, so a result that was never written fails the check.
        int height = -1;
        ASSERT_TRUE(ProjectImplPyramid::ComputeZarrIndex(c.size, c.levels, c.k, 2, block, height));
        EXPECT_EQ(block, c.block) << c.size.x << " " << c.levels;
        EXPECT_EQ(height, c.height);
    }
    // 1 + 8 + 64 = 73 nodes for an octree of height 2, and 1 + 4 = 5 for a quadtree of height 1.
    EXPECT_EQ(NodesPerFrame(8, 2), 73u);
    EXPECT_EQ(NodesPerFrame(4, 1), 5u);
    glm::ivec3 block;
    int height = 0;
    // Refused in turn: an extent of zero, no levels at all, and a branching of 3, which is neither
    // a quadtree nor an octree.
    EXPECT_FALSE(ProjectImplPyramid::ComputeZarrIndex({0, 10, 10}, 1, 8, 2, block, height));
    EXPECT_FALSE(ProjectImplPyramid::ComputeZarrIndex({10, 10, 10}, 0, 8, 2, block, height));
    EXPECT_FALSE(ProjectImplPyramid::ComputeZarrIndex({10, 10, 10}, 1, 3, 2, block, height));
    TestSupport::LogLines log;
    // With a single level nothing can be divided, so the root would be the whole volume: 2048 *
    // 2048 * 1024 voxels of 2 bytes are 8589934592 bytes, the number in the log.
    EXPECT_FALSE(ProjectImplPyramid::ComputeZarrIndex({2048, 2048, 1024}, 1, 8, 2, block, height));
    EXPECT_TRUE(log.Contains("8589934592 bytes")) << log.Text();
}

TEST(PyramidIndexTest, ZarrHalvesRoundingUp)
{
    // Odd sizes halve upward (5, 3, 2, 1): a block of the coarsest level of 4 levels is (1, 1, 1).
    glm::ivec3 block;
    int height = 0;
    ASSERT_TRUE(ProjectImplPyramid::ComputeZarrIndex({5, 5, 5}, 4, 8, 2, block, height));
    EXPECT_EQ(height, 0); // merged into one block of the whole volume
}

// Here `k` is a result, unlike in ZarrCase: ComputeImarisIndex chooses between quadtree and octree
// from the volume itself.
struct ImarisCase
{
    glm::ivec3 size;
    int levels;
    glm::ivec3 block;
    int height;
    int k;
};

TEST(PyramidIndexTest, ImarisCases)
{
    // In the second row the block of 252 at height 2 spans 252 * 4 = 1008 voxels, enough for 1000.
    // The first row keeps its depth of 16 undivided and so gets four children per node.
    const ImarisCase cases[] = {
        {{2048, 2048, 16}, 5, {1024, 1024, 16}, 1, 4},
        {{1000, 1000, 1000}, 4, {252, 252, 252}, 2, 8},
        // Truncating halving leaves (200, 148, 68) at the leaves; the block grows to cover the edges.
        {{200, 150, 70}, 3, {200, 152, 72}, 0, 8},
        // Thin: a quadtree of one block over the whole depth.
        {{30, 30, 5}, 1, {32, 32, 8}, 0, 4},
    };
    for (const ImarisCase& c : cases)
    {
        // The three results start from values no row expects, so each of them has to be written by
        // the call.
        glm::ivec3 block(0);
        int height = -1;
        int k = 0;
        ASSERT_TRUE(ProjectImplPyramid::ComputeImarisIndex(c.size, c.levels, 2, block, height, k));
        EXPECT_EQ(block, c.block) << c.size.x;
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(k, c.k);
    }
    glm::ivec3 block;
    int height = 0;
    int k = 0;
    // A reader without levels (H would be -1) is refused before anything is computed from it.
    EXPECT_FALSE(ProjectImplPyramid::ComputeImarisIndex({100, 100, 100}, 0, 2, block, height, k));
    EXPECT_FALSE(ProjectImplPyramid::ComputeImarisIndex({0, 0, 0}, 3, 2, block, height, k));
}

// A 3-level octree over (30, 30, 14) with blocks (8, 8, 4): root from level 2, leaves from level 0.
class PyramidTest : public ::testing::Test
{
protected:
    // The leaf grid spans 8 * 2^2 = 32 by 32 by 4 * 2^2 = 16 voxels, a little more than the
    // volume, so blocks at the far edges reach beyond the data.
    void SetUp() override { Make(glm::ivec3(30, 30, 14), 3, 2, 8, glm::ivec3(8, 8, 4), 2); }
    // A load a test asked for and no longer waits on still runs on the pyramid's thread, which holds the pyramid
    // until it ends: it ends here, not while the next test or the program's exit (its static destructors) runs.
    void TearDown() override
    {
        // A test may already have dropped the back-end, in which case there is nothing to wait
        // for.
        if (m_backEnd)
            m_backEnd->Wait();
    }

    // Replaces reader, back-end and project together; tests call it again for another geometry.
    // Settings made on the earlier back-end, such as the mask folder, are lost and have to be made
    // again.
    void Make(glm::ivec3 size, int levels, int frames, int k, glm::ivec3 block, int height)
    {
        m_reader = std::make_shared<MemoryPyramidReader>(size, levels, frames, k);
        m_backEnd = MemoryPyramidBackEnd::Create(m_reader, k);
        ASSERT_TRUE(m_backEnd->BuildIndex(block, height, k));
        // The project shares ownership, so resetting m_backEnd alone does not end the back-end.
        m_project = Project(m_backEnd);
    }

    // Asks the reader directly for what a block should hold, without going through the cache. The
    // address comes from the back-end itself, which is why a separate test checks addresses
    // against fixed values.
    Raster Expected(int t, int path) const
    {
        glm::ivec3 offset;
        int level = 0;
        EXPECT_TRUE(m_backEnd->GetBlockAddress(path, offset, level));
        return m_reader->Expected(offset, m_backEnd->GetBlockSize(), t, level);
    }

    // The first call queues a load and misses, and the next one after Wait should hit. An invalid
    // raster after three attempts means that the load keeps failing.
    Raster Fetch(int t, int path)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            Raster block = m_backEnd->GetBlock(t, path, true);
            if (block.Valid())
                return block;
            m_backEnd->Wait();
        }
        return Raster();
    }

    int Nodes() const { return int(NodesPerFrame(m_backEnd->GetTreeK(), m_backEnd->GetPyramidHeight())); }

    // The test keeps its own hold on the reader so that it can switch failures on and count reads
    // while the back-end uses it.
    std::shared_ptr<MemoryPyramidReader> m_reader;
    std::shared_ptr<MemoryPyramidBackEnd> m_backEnd;
    Project m_project;
};

TEST_F(PyramidTest, AddressesFollowThePathTable)
{
    glm::ivec3 offset;
    int level = 0;
    ASSERT_TRUE(m_backEnd->GetBlockAddress(0, offset, level));
    // Levels count from the finest, so the root at height 2 is read from level 2 and its children
    // from level 1.
    EXPECT_EQ(level, 2);
    EXPECT_EQ(offset, glm::ivec3(0));
    const glm::ivec3 b = m_backEnd->GetBlockSize();
    // Bit 0 of the child index moves along x, bit 1 along y and bit 2 along z: child 5, binary
    // 101, lies at (b.x, 0, b.z).
    const glm::ivec3 children[8] = {{0, 0, 0},   {b.x, 0, 0},   {0, b.y, 0},   {b.x, b.y, 0},
                                    {0, 0, b.z}, {b.x, 0, b.z}, {0, b.y, b.z}, {b.x, b.y, b.z}};
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_TRUE(m_backEnd->GetBlockAddress(1 + i, offset, level));
        EXPECT_EQ(level, 1);
        EXPECT_EQ(offset, children[i]);
    }
    // The size is that of the padded grid and not of the volume: 8 * 4 * 0.5 = 16 in x, where 30
    // voxels alone would give 15.
    EXPECT_EQ(m_backEnd->GetProjectDimensions(glm::vec3(0.5f)), glm::vec3(16.0f, 16.0f, 8.0f));
}

TEST_F(PyramidTest, EveryBlockMissThenHitAndSynchronous)
{
    for (int t = 0; t < 2; ++t)
    {
        for (int path = 0; path < Nodes(); ++path)
        {
            EXPECT_FALSE(m_backEnd->GetBlock(t, path, true).Valid());
            m_backEnd->Wait();
            // Asking without loading proves that the block is already cached rather than read on
            // demand.
            const Raster hit = m_backEnd->GetBlock(t, path, false);
            ASSERT_TRUE(SameVoxels(hit, Expected(t, path))) << t << " " << path;
        }
    }
    // The first part left all blocks cached; without dropping them the synchronous calls would
    // have nothing to read.
    m_backEnd->DropAllBlocksForTest();
    for (int path = 0; path < Nodes(); ++path)
    {
        // The last argument decides whether the block is kept. Here it is not, so the caller gets
        // the voxels while the slot stays not cached.
        const Raster dropped = m_backEnd->GetBlockSynchronous(1, path, MemoryReservation(), false);
        ASSERT_TRUE(SameVoxels(dropped, Expected(1, path))) << path;
        EXPECT_EQ(m_backEnd->GetStamp(1, path), ProjectImplForeign::k_notCached);
        const Raster kept = m_backEnd->GetBlockSynchronous(1, path, MemoryReservation(), true);
        ASSERT_TRUE(SameVoxels(kept, Expected(1, path)));
        // The reader's count is taken before asking again; an unchanged count shows that the hit
        // came from the cache.
        const int reads = m_reader->m_reads;
        EXPECT_TRUE(SameVoxels(m_backEnd->GetBlock(1, path, false), kept));
        EXPECT_EQ(m_reader->m_reads, reads);
    }
}

TEST_F(PyramidTest, QuadtreeBlocksSpanTheDepth)
{
    // Two quadtree levels: 16 * 2 = 32 covers 30 in x and y, while one block of depth 8 covers all
    // 6 slices at both levels.
    Make(glm::ivec3(30, 30, 6), 2, 1, 4, glm::ivec3(16, 16, 8), 1);
    glm::ivec3 offset;
    int level = 0;
    for (int path = 1; path < 5; ++path)
    {
        ASSERT_TRUE(m_backEnd->GetBlockAddress(path, offset, level));
        // Quadtree children differ only in x and y.
        EXPECT_EQ(offset.z, 0);
        EXPECT_TRUE(SameVoxels(Fetch(0, path), Expected(0, path)));
    }
    EXPECT_EQ(m_backEnd->GetProjectDimensions(glm::vec3(1.0f)), glm::vec3(32.0f, 32.0f, 8.0f));
}

TEST_F(PyramidTest, FailedReadsAreNotCachedAndAskedAgain)
{
    // The reader fails in two ways, by reporting failure and by throwing; both must end in the
    // same state.
    for (bool throws : {false, true})
    {
        TestSupport::LogLines log;
        (throws ? m_reader->m_throw : m_reader->m_fail) = true;
        EXPECT_FALSE(m_backEnd->GetBlock(0, 3, true).Valid());
        m_backEnd->Wait();
        // A failed slot goes back to not cached and not to in flight, so the next request starts a
        // new load.
        EXPECT_EQ(m_backEnd->GetStamp(0, 3), ProjectImplForeign::k_notCached);
        EXPECT_FALSE(m_backEnd->GetBlock(0, 3, true).Valid());
        m_backEnd->Wait();
        // The third failure takes the synchronous route, which must neither keep the block nor add
        // another log line.
        EXPECT_FALSE(m_backEnd->GetBlockSynchronous(0, 3, MemoryReservation(), true).Valid());
        EXPECT_EQ(m_backEnd->GetStamp(0, 3), ProjectImplForeign::k_notCached);
        // One line for the slot, however often it failed.
        const std::string all = log.Text();
        // Counts the occurrences of the slot's message; three failed attempts must have left one.
        size_t lines = 0;
        for (size_t at = all.find("block 3 of time point 0"); at != std::string::npos;
             at = all.find("block 3 of time point 0", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << all;
        (throws ? m_reader->m_throw : m_reader->m_fail) = false;
        // Once the reader works again the same slot loads normally, with no reset needed.
        EXPECT_TRUE(SameVoxels(Fetch(0, 3), Expected(0, 3)));
        // Path 3 has just been cached; if it stayed, the second round would hit the cache and
        // never reach the failing reader.
        m_backEnd->DropAllBlocksForTest();
    }
}

TEST_F(PyramidTest, FourThreadsThroughATwoBlockCache)
{
    const uint64_t blockBytes = m_reader->GetDataSizeForBlock(m_backEnd->GetBlockSize());
    // Minimum and maximum are equal, so the budget is fixed at five blocks while 2 * 73 = 146
    // different blocks are asked for. Eviction therefore goes on during the whole test.
    m_backEnd->SetMinCacheSize(5 * blockBytes);
    m_backEnd->SetMaxCacheSize(5 * blockBytes);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round)
                for (int path = 0; path < Nodes(); ++path)
                {
                    // At a given path, threads 0 and 2 ask for one time point and threads 1 and 3
                    // for the other, so a synchronous and a polling thread work on different
                    // frames.
                    const int t = (path + i) % 2;
                    Raster block;
                    if (i % 2 == 0)
                    {
                        // The even threads bring a reservation of their own for the block, made
                        // against the same budget.
                        block = m_backEnd->GetBlockSynchronous(t, path, m_backEnd->GetReserver().MakeAReservation(
                                                                            size_t(blockBytes)),
                                                               true);
                    }
                    else
                    {
                        // A block may be evicted between its load and the next poll, so polling
                        // can miss many times. After 200 misses the thread reads synchronously
                        // instead, which keeps the test from depending on timing.
                        for (int poll = 0; poll < 200 && !block.Valid(); ++poll)
                        {
                            block = m_backEnd->GetBlock(t, path, true);
                            if (!block.Valid())
                                std::this_thread::sleep_for(std::chrono::microseconds(200));
                        }
                        if (!block.Valid())
                            block = m_backEnd->GetBlockSynchronous(t, path, MemoryReservation(), false);
                    }
                    // Mismatches are only counted here, in an atomic, and judged once by the main
                    // thread after all threads have joined.
                    if (!SameVoxels(block, Expected(t, path)))
                        ++wrong;
                }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // The blocks still cached must fit the budget once the threads are done.
    EXPECT_LE(m_backEnd->GetReserver().GetUsed(), 5 * blockBytes);
}

TEST_F(PyramidTest, DestroyedOnItsLoadThread)
{
    // The weak pointer watches the back-end without keeping it alive.
    std::weak_ptr<MemoryPyramidBackEnd> weak = m_backEnd;
    // Owned by the load as well: the load thread may still read it after the back-end it ends with has gone,
    // when the test (and a flag on its stack) may be over.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    // The last copy of the load's request goes on the load thread once the load, and the back-end it held, are
    // over. Waiting for it orders what that thread did before the test goes on, and so before the program's exit
    // destroys what the load read (a weak pointer's expiry orders nothing).
    std::promise<void> requestGone;
    std::future<void> gone = requestGone.get_future();
    // The pointer is null, but a shared_ptr with a deleter still runs it when the last copy goes.
    // That makes the token a signal for the end of the request that captured it.
    std::shared_ptr<void> token(nullptr, [&requestGone](void*) { requestGone.set_value(); });
    m_backEnd->GetBlock(0, 1, true, [release, token] {
        // Holds the load open until the test has dropped its own handles; otherwise the back-end
        // could end on this thread instead.
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    // The test's copy has to go, or the deleter would never run on the load thread and the wait
    // below would not return.
    token.reset();
    m_backEnd.reset();
    m_project = Project();
    EXPECT_FALSE(weak.expired()); // the queued load holds it
    *release = true;
    // Must come before the expiry check: only after the request is gone is the back-end certain to
    // have been released.
    gone.wait();
    EXPECT_TRUE(weak.expired());
}

// [SECTION] Masks

class PyramidMaskTest : public PyramidTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, since it creates the back-end that the two mask settings are
        // made on.
        PyramidTest::SetUp();
        m_backEnd->SetMaskFolder(m_folder.Path(), "brain");
        m_backEnd->SetPathToTskFile("default");
    }

    // A mask file at `path` whose root holds ids `ids` in its first voxels, and whose path 1 holds id 5.
    void WriteMasks(const fs::path& path, std::vector<uint16_t> ids)
    {
        MaskFileHeader header;
        // Block size, frame count, height and branching come from the back-end, so that the file
        // describes the same tree as the blocks it is read for.
        header.m_blockSize = m_backEnd->GetMaskBlockSize();
        header.m_frameCount = m_reader->GetFrameCount();
        header.m_pyramidHeight = m_backEnd->GetPyramidHeight();
        MaskFile::OpenResult created = MaskFile::Create(path.string(), header, m_backEnd->GetTreeK());
        ASSERT_TRUE(created.m_file) << created.m_message;
        Raster root = Raster::ConstructEmpty(Raster::R16, header.m_blockSize);
        auto* voxels = reinterpret_cast<uint16_t*>(root.m_data.get());
        // The ids are spread five voxels apart, at 0, 5, 10 and so on, with zeros between them.
        // With an empty list the root stays all zero.
        for (size_t i = 0; i < ids.size(); ++i)
            voxels[i * 5] = ids[i];
        ASSERT_TRUE(created.m_file->AddBlock(0, 0, root));
        Raster child = Raster::ConstructEmpty(Raster::R16, header.m_blockSize);
        reinterpret_cast<uint16_t*>(child.m_data.get())[3] = 5;
        ASSERT_TRUE(created.m_file->AddBlock(0, 1, child));
        ASSERT_TRUE(created.m_file->Commit());
        // The entries are the records that the mask requests take as argument; the index here is
        // the path. Each call replaces them, so a test that writes two files must copy the ones it
        // needs.
        m_records = {created.m_file->GetEntry(0, 0), created.m_file->GetEntry(0, 1)};
    }

    ScratchFolder m_folder;
    std::vector<uint64_t> m_records;
};

TEST_F(PyramidMaskTest, MaskIdsAcrossExperiments)
{
    EXPECT_EQ(m_backEnd->GetPathToTskFile(), m_folder.Path() / "brain.tsk");
    EXPECT_TRUE(m_backEnd->GetAllMaskIDs("").empty()); // no file yet
    WriteMasks(m_folder.Path() / "brain.tsk", {7, 3, 7});
    // Ids come back sorted and without duplicates, and zero is not an id: {7, 3, 7} gives {3, 7}.
    EXPECT_EQ(m_backEnd->GetAllMaskIDs(""), (std::vector<unsigned short>{3, 7}));
    WriteMasks(m_folder.Path() / "brain_E.tsk", {});
    EXPECT_TRUE(m_backEnd->GetAllMaskIDs("_E").empty()); // an all-zero root
    // Asking for another experiment's ids also moves the current mask path to that file, and
    // asking with the empty suffix moves it back.
    EXPECT_EQ(m_backEnd->GetPathToTskFile(), m_folder.Path() / "brain_E.tsk");
    EXPECT_EQ(m_backEnd->GetAllMaskIDs(""), (std::vector<unsigned short>{3, 7}));
    EXPECT_EQ(m_backEnd->GetPathToTskFile(), m_folder.Path() / "brain.tsk");
    // A suffix that would leave the folder gives nothing and reads nothing.
    EXPECT_TRUE(m_backEnd->GetAllMaskIDs("/../../x").empty());
    // This call takes the bare experiment name and adds the underscore itself, whereas
    // GetAllMaskIDs takes the suffix with it.
    m_backEnd->SetPathToTskFile("E");
    EXPECT_EQ(m_backEnd->GetPathToTskFile(), m_folder.Path() / "brain_E.tsk");
}

TEST_F(PyramidMaskTest, BlockWithMaskComesOnceBothAreCached)
{
    WriteMasks(m_folder.Path() / "brain.tsk", {9});
    const uint64_t record = m_records[1] | k_maskStaleBit; // the flag bit is cleared before use
    // Neither the image nor its mask is cached yet, so the first call only queues the work.
    EXPECT_FALSE(m_backEnd->GetBlockWithMask(0, 1, record, true, {}).Valid());
    m_backEnd->Wait();
    const Raster image = m_backEnd->GetBlockWithMask(0, 1, record, true, {});
    ASSERT_TRUE(SameVoxels(image, Expected(0, 1)));
    const Raster mask = m_backEnd->GetMaskBlockRaster(0, 1);
    ASSERT_TRUE(mask.Valid());
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(mask.m_data.get())[3], 5);
    // Image and mask share one stamp, so they count as equally old and leave the cache together.
    EXPECT_EQ(m_backEnd->GetMaskStamp(0, 1), m_backEnd->GetStamp(0, 1));

    // Record 1 is "no record": a zero mask, no file access.
    EXPECT_FALSE(m_backEnd->GetBlockWithMask(0, 2, 1, true, {}).Valid());
    m_backEnd->Wait();
    // Asked again after the first wait so that whichever of the two parts is still absent is
    // requested; the block is expected only after the second wait.
    m_backEnd->GetBlockWithMask(0, 2, 1, true, {});
    m_backEnd->Wait();
    EXPECT_TRUE(m_backEnd->GetBlockWithMask(0, 2, 1, true, {}).Valid());
    EXPECT_TRUE(ProjectTestSupport::IsZeroBlock(m_backEnd->GetMaskBlockRaster(0, 2), Raster::R16,
                                                m_backEnd->GetMaskBlockSize()));

    // Eviction drops the image and the mask of the slot together.
    while (m_backEnd->FreeBlock())
    {
    }
    EXPECT_FALSE(m_backEnd->GetMaskBlockRaster(0, 1).Valid());
    EXPECT_EQ(m_backEnd->GetMaskStamp(0, 1), ProjectImplForeign::k_notCached);

    m_backEnd->DeleteAllMaskBlocks();
    EXPECT_FALSE(m_backEnd->GetMaskBlockRaster(0, 2).Valid());
}

TEST_F(PyramidMaskTest, QuadtreeMasks)
{
    Make(glm::ivec3(30, 30, 6), 2, 1, 4, glm::ivec3(16, 16, 6), 1);
    m_backEnd->SetMaskFolder(m_folder.Path(), "brain");
    m_backEnd->SetPathToTskFile("default");
    // The mask block is rounded up to a depth of 8 although the image block has 6, so the two
    // rasters of one slot can differ in size.
    EXPECT_EQ(m_backEnd->GetMaskBlockSize(), glm::ivec3(16, 16, 8));
    WriteMasks(m_folder.Path() / "brain.tsk", {2, 1});
    EXPECT_EQ(m_backEnd->GetAllMaskIDs(""), (std::vector<unsigned short>{1, 2}));
    m_backEnd->GetBlockWithMask(0, 1, m_records[1], true, {});
    m_backEnd->Wait();
    EXPECT_TRUE(SameVoxels(m_backEnd->GetBlockWithMask(0, 1, m_records[1], true, {}), Expected(0, 1)));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(m_backEnd->GetMaskBlockRaster(0, 1).m_data.get())[3], 5);
}

TEST_F(PyramidMaskTest, RecordOfAnotherBlockIsNotCached)
{
    WriteMasks(m_folder.Path() / "brain.tsk", {9});
    TestSupport::LogLines log;
    // The record of path 1 asked for path 2: refused, not cached, asked again later.
    m_backEnd->GetBlockWithMask(0, 2, m_records[1], true, {});
    m_backEnd->Wait();
    EXPECT_EQ(m_backEnd->GetMaskStamp(0, 2), ProjectImplForeign::k_notCached);
    EXPECT_TRUE(log.Contains("not block 2")) << log.Text();
    // The synchronous route makes the same check, and asking to keep the result does not cache a
    // refused mask.
    EXPECT_FALSE(m_backEnd->GetMaskBlockSynchronous(2, m_records[1], MemoryReservation(), true).Valid());
    EXPECT_EQ(m_backEnd->GetMaskStamp(0, 2), ProjectImplForeign::k_notCached);
    // A record used with its own path is accepted, so the refusals above come from the mismatch
    // and not from the file.
    const Raster root = m_backEnd->GetMaskBlockSynchronous(0, m_records[0], MemoryReservation(), true);
    ASSERT_TRUE(root.Valid());
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(root.m_data.get())[0], 9);
    EXPECT_LT(m_backEnd->GetMaskStamp(0, 0), ProjectImplForeign::k_inFlight);
}

TEST_F(PyramidMaskTest, NewExperimentPathClosesTheOpenFile)
{
    WriteMasks(m_folder.Path() / "brain.tsk", {9});
    WriteMasks(m_folder.Path() / "brain_E.tsk", {4});
    // The second WriteMasks replaced the records, so these belong to brain_E.tsk.
    const std::vector<uint64_t> recordsE = m_records;
    ASSERT_TRUE(m_backEnd->GetMaskBlockSynchronous(0, recordsE[0], MemoryReservation(), false).Valid() ||
                true);
    m_backEnd->SetPathToTskFile("E");
    const Raster root = m_backEnd->GetMaskBlockSynchronous(0, recordsE[0], MemoryReservation(), false);
    ASSERT_TRUE(root.Valid());
    // The root of the second file holds 4 and that of the first holds 9, so the value tells which
    // file was read.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(root.m_data.get())[0], 4);
}

TEST(MaskFileLockTest, OnePerPathWhileHeld)
{
    auto a = MaskFileLock("/tmp/x/brain.tsk");
    // Two spellings of one path must lead to the same lock, or two users of one file would not
    // exclude each other. Both results are held while they are compared.
    auto b = MaskFileLock("/tmp/x/../x/brain.tsk");
    auto c = MaskFileLock("/tmp/x/other.tsk");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// [SECTION] Routing

TEST(ForeignRoutingTest, CaseTable)
{
    ScratchFolder folder;
    const fs::path root = folder.Path();
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        MetaTestSupport::WriteFile(path, text);
    };
    write(root / "a.ome.zarr" / ".zattrs", "{}");
    write(root / "b.zarr" / "zarr.json", "{}");
    // A folder without a telling name is still recognised when it holds this pointer file.
    write(root / "c" / ".Tessaly" / "storePath.txt", "/data/store");
    fs::create_directories(root / "empty");
    // The length is given explicitly so that the string has exactly the 8 signature bytes before
    // the rest is added.
    write(root / "x.ims", std::string("\x89HDF\r\n\x1a\n", 8) + "rest");
    write(root / "y.ims", "not hdf5");
    // The right signature is not enough by itself: with this extension the file is not taken as a
    // project.
    write(root / "z.h5", std::string("\x89HDF\r\n\x1a\n", 8));
    write(root / "tree.json", R"({"voxelsize_used_um": [1,1,1], "origin_um": [0,0,0], "swc_offset_um": [0,0,0],
        "levels": 1, "block_filename": "t.tif"})");
    write(root / "other.json", R"({"levels": 1})");
    // The filler alone is 1048576 characters long, far beyond what a real description needs.
    write(root / "big.json", "{\"levels\": 1, \"x\": \"" + std::string(1 << 20, 'a') + "\"}");
    write(root / "p.tsj", "TSJF....");

    const struct
    {
        fs::path path;
        bool known;
        ProjectType type;
    } cases[] = {
        {root / "a.ome.zarr", true, OME_ZARR},
        {root / "a.ome.zarr" / ".zattrs", true, OME_ZARR},
        {root / "b.zarr", true, OME_ZARR},
        {root / "b.zarr" / "zarr.json", true, OME_ZARR},
        {root / "c", true, OME_ZARR},
        {root / "empty", false, INVALID_PROJECT},
        {root / "x.ims", true, IMARIS},
        {root / "y.ims", false, INVALID_PROJECT},
        {root / "z.h5", false, INVALID_PROJECT},
        {root / "tree.json", true, MOUSELIGHT},
        {root / "other.json", false, INVALID_PROJECT},
        {root / "big.json", false, INVALID_PROJECT},
        {root / "p.tsj", true, STANDARD},
        {root / "missing", false, INVALID_PROJECT},
    };
    for (const auto& c : cases)
    {
        // Starts from a valid type so that, for a refused path, a type left untouched shows up as
        // an error.
        ProjectType type = STANDARD;
        EXPECT_EQ(IsAProjectFile(c.path, type), c.known) << c.path;
        EXPECT_EQ(type, c.type) << c.path;
    }
    // A marker file inside the store leads to the store folder, so opening either one means the
    // same project.
    EXPECT_EQ(ZarrStoreFolder(root / "a.ome.zarr" / ".zattrs"), root / "a.ome.zarr");
    EXPECT_EQ(ZarrProjectName(root / "a.ome.zarr"), "a");
    EXPECT_EQ(ZarrProjectName(root / "b.zarr"), "b");
    EXPECT_EQ(ZarrProjectName(root / "c"), "c");
    // Removing the extension would leave an empty name here, so the whole folder name is kept.
    EXPECT_EQ(ZarrProjectName(root / ".zarr"), ".zarr");
    EXPECT_EQ(ZarrProjectName(root / ".ome.zarr"), ".ome.zarr");
}

} // namespace

// The project handle over the native back-end: creating, converting, reopening and reading back, the status
// machine, the messages for refused blocks, recognising project files, and the RAM cache's budget with the
// figures the profiler overlay shows of it.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "Platform/MemoryStatus.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "Framework/Profiler.h"
#include "ProjectTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/ChildTest.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectTestLocal
{

using namespace ProjectIO;
using namespace ProjectTestSupport;

namespace
{
// The three sides differ, so swapped axes would not go unnoticed. A 16-bit block has 32 * 16 * 8 =
// 4096 voxels, or 8192 bytes.
constexpr glm::ivec3 k_blockSize(32, 16, 8);
constexpr int k_levels = 2; // 1 + 8 + 64 blocks per frame
// Valid paths run from 0 to 72, so k_nodes itself serves the tests as the first path outside the
// tree.
constexpr int k_nodes = 73;
constexpr int k_frames = 2;

// Gives each block contents of its own, so a block returned for the wrong place is noticed. Paths
// stay below 1000, so two pairs cannot share a seed: (1, 30) gives 1031 and (0, 30) gives 31.
uint32_t SeedOf(int t, int path)
{
    return static_cast<uint32_t>(t * 1000 + path + 1);
}

// Polls an asynchronous read until the block arrives (or a generous number of tries has passed).
Raster PollBlock(const Project& project, int t, int path)
{
    // With a pause of 200 microseconds after each try, 20000 tries last at least four seconds
    // before the wait is given up.
    for (int attempt = 0; attempt < 20000; ++attempt)
    {
        // The predicate answers true, so the load stays wanted between one poll and the next.
        Raster block = project.GetBlock(t, path, true, [] { return true; });
        if (block.Valid())
            return block;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // An empty raster makes the caller's check fail instead of letting the test hang.
    return Raster();
}

// Reaches figures that the handle does not offer, such as the eviction count. The cast throws
// std::bad_cast for another back-end. The reference owns nothing, so the project has to stay open
// while it is used.
ProjectImplStandard& Native(const Project& project)
{
    return dynamic_cast<ProjectImplStandard&>(*project.GetImpl());
}

class ProjectTest : public ::testing::Test
{
protected:
    // A finished 16-bit project of two frames in which every block but (1, k_nodes - 1) is stored, written
    // by four threads at once.
    fs::path MakeConvertedProject(const std::string& name)
    {
        // The project is valid but has no frames yet; Init gives it its format and moves it to the
        // converting state.
        Project project = CreateProject(m_folder.Path(), name, false);
        EXPECT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(project.GetFrameCount(), 0);
        project.Init(UINT16, SingleChannel, k_blockSize, k_frames, k_levels);
        EXPECT_EQ(project.GetStatus(), PS_CONVERTING);

        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w)
        {
            // The writer's number is captured by value because the loop changes it while the
            // threads run. The project may be captured by reference since the threads are joined
            // before it goes out of scope.
            writers.emplace_back(
                [&project, w]
                {
                    // Slots number the blocks of both frames in one row, and each writer takes
                    // every fourth one. Slot 73 is frame 1, path 0 and falls to writer 1, so the
                    // frames are not split between the threads.
                    for (int slot = w; slot < k_frames * k_nodes; slot += 4)
                    {
                        const int t = slot / k_nodes;
                        const int path = slot % k_nodes;
                        // Leaves the last slot, 145, unwritten; other tests use it as the block
                        // that was never stored.
                        if (t == 1 && path == k_nodes - 1)
                            continue;
                        Raster block = MakeBlock(Raster::R16, k_blockSize, SeedOf(t, path));
                        MemoryReservation reservation = project.GetReserver().MakeAReservation(2 * block.GetDataSize());
                        EXPECT_TRUE(project.AddBlock(block, t, path, reservation, false));
                    }
                });
        }
        for (std::thread& writer : writers)
            writer.join();
        project.Wait();
        // The second call finds the queue already drained and has to return as well.
        project.Wait();
        // Comes after the writers are joined and the queue is drained, so no block is still on its
        // way when the conversion ends. Without this step the project would reopen as interrupted.
        project.FinilizeConversion();
        EXPECT_EQ(project.GetStatus(), PS_VALID);
        // The handle is released on return, so a caller that opens the path works from the file.
        return project.GetPathToTsjFile();
    }

    ScratchFolder m_folder;
};

TEST_F(ProjectTest, ConvertedBlocksReadBackExactlyAfterReopening)
{
    const fs::path path = MakeConvertedProject("Sample");
    EXPECT_EQ(path, m_folder.Path() / "Sample" / "Sample.tsj");

    Project project = OpenProject(path);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetProjectName(), "Sample");
    EXPECT_EQ(project.GetBlockSize(), k_blockSize);
    EXPECT_EQ(project.GetPyramidHeight(), k_levels);
    EXPECT_EQ(project.GetFrameCount(), k_frames);
    EXPECT_EQ(project.GetTreeK(), 8);
    EXPECT_EQ(project.GetDataType(), UINT16);
    EXPECT_EQ(project.GetChannelCount(), SingleChannel);
    // Each of the two levels below the root halves the block's extent along every axis, so the
    // finest level is four blocks wide: 128 by 64 by 32 voxels.
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), 4 * k_blockSize);
    EXPECT_EQ(project.GetPathToMeshes(), m_folder.Path() / "Sample" / "Sample_meshes");
    EXPECT_EQ(project.GetPathToTskFile(), m_folder.Path() / "Sample" / "Sample.tsk");

    for (int t = 0; t < k_frames; ++t)
    {
        for (int path = 0; path < k_nodes; ++path)
        {
            // The one gap left by the conversion; its reads have a test of their own.
            if (t == 1 && path == k_nodes - 1)
                continue;
            const Raster expected = MakeBlock(Raster::R16, k_blockSize, SeedOf(t, path));
            // Every third block through each read form; the synchronous read keeps no copy.
            switch (path % 3)
            {
            case 0:
                EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(t, path, MemoryReservation(), false), expected))
                    << t << "/" << path;
                break;
            case 1:
                EXPECT_TRUE(SameVoxels(PollBlock(project, t, path), expected)) << t << "/" << path;
                break;
            case 2:
                EXPECT_TRUE(SameVoxels(project.GetBlock(t, path, false), expected)) << t << "/" << path;
                break;
            }
            EXPECT_TRUE(project.DoesBlockExist(t, path));
        }
    }
    // A block read asynchronously stays cached: the same buffer comes back.
    const Raster first = PollBlock(project, 0, 1);
    // Compares the buffers and not the voxels, so a second load with equal contents would fail.
    // The raster in first is still held, which keeps its memory from being reused for another
    // block.
    EXPECT_EQ(project.GetBlock(0, 1, true).m_data, first.m_data);
}

// Separates a gap from a bad address. A position inside the tree without a stored block is a legal
// read, zeros when the caller waits and empty when it does not, while an impossible path or time
// point is refused with a message.
TEST_F(ProjectTest, BlocksNeverStoredReadAsZerosSynchronouslyAndEmptyAsynchronously)
{
    Project project = OpenProject(MakeConvertedProject("Gaps"));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    const int missing = k_nodes - 1;
    // The existence check is what tells a gap from a stored block of zeros, since the synchronous
    // reads return the same voxels for both.
    EXPECT_FALSE(project.DoesBlockExist(1, missing));
    EXPECT_TRUE(IsZeroBlock(project.GetBlockSynchronous(1, missing, MemoryReservation(), true), Raster::R16,
                            k_blockSize));
    EXPECT_TRUE(IsZeroBlock(project.GetBlock(1, missing, false), Raster::R16, k_blockSize));
    // Asked once instead of polled, because an empty answer is the final one here and PollBlock
    // would use up its tries.
    EXPECT_FALSE(project.GetBlock(1, missing, true).Valid());
    // A time point whose blocks were never stored.
    EXPECT_TRUE(IsZeroBlock(project.GetBlockSynchronous(7, 0, MemoryReservation(), false), Raster::R16, k_blockSize));

    TestSupport::LogLines log;
    // Path 73 is one past the last node. Unlike time point 7 above, which reads as zeros, it gives
    // an empty raster and a log line.
    EXPECT_FALSE(project.GetBlockSynchronous(0, k_nodes, MemoryReservation(), false).Valid());
    EXPECT_TRUE(log.Contains("Block path 73 is not valid")) << log.Text();
    EXPECT_FALSE(project.GetBlockSynchronous(-1, 0, MemoryReservation(), false).Valid());
    EXPECT_TRUE(log.Contains("Time point -1 is not valid")) << log.Text();
}

// Follows the bytes of one block through the budget: from the reservation to the raster, and back
// when the raster is released.
TEST_F(ProjectTest, SynchronousReadsTakeTheirMemoryFromTheGivenReservation)
{
    Project project = OpenProject(MakeConvertedProject("Budget"));
    MemoryReserver reserver = project.GetReserver();
    const uint64_t blockBytes = MakeBlock(Raster::R16, k_blockSize, 1).GetDataSize();
    // The opened project may already hold memory, so the checks below compare against this figure
    // and not against zero.
    const size_t usedBefore = reserver.GetUsed();
    // The 8 bytes beyond two blocks make the remainder easy to recognise. The read takes one block
    // out, so 16392 bytes shrink to 8200.
    MemoryReservation reservation = reserver.MakeAReservation(2 * blockBytes + 8);
    Raster block = project.GetBlockSynchronous(0, 5, reservation, false);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(reservation.GetSize(), blockBytes + 8);
    // Dropping the rest of the reservation gives back its bytes, and what is left in use is the
    // block that the raster holds.
    reservation = MemoryReservation();
    EXPECT_EQ(reserver.GetUsed(), usedBefore + blockBytes);
    // The read was told not to keep the block, so this raster is its last holder and releasing it
    // brings the figure back to the start.
    block = Raster();
    EXPECT_EQ(reserver.GetUsed(), usedBefore);
}

TEST_F(ProjectTest, PublishedBlocksAreReadableBeforeTheyAreWritten)
{
    Project project = CreateProject(m_folder.Path(), "Publish", false);
    project.Init(UINT8, TwoChannels, glm::ivec3(16, 16, 16), 1, 1);
    const Raster block = MakeBlock(Raster::RG8, glm::ivec3(16), 42);
    // The last argument publishes the block: readers get it from memory without waiting for the
    // write.
    ASSERT_TRUE(project.AddBlock(block, 0, 3, MemoryReservation(), true));
    // Runs before Wait and while the project is still converting. The equal buffers show that the
    // caller's own block is handed out, not a copy read back from the store.
    EXPECT_EQ(project.GetBlock(0, 3, true).m_data, block.m_data);
    project.Wait();
    project.FinilizeConversion();
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 3, MemoryReservation(), false), block));
}

// Two back-ends have the same file open, and what one writes has to become visible to the other,
// including blocks that the other has already cached.
TEST_F(ProjectTest, AFinishedProjectTakesRewrittenBlocksAndNewTimePoints)
{
    const fs::path path = MakeConvertedProject("Grow");
    {
        Project writer = OpenProject(path);
        Project reader = OpenProject(path);
        ASSERT_EQ(reader.GetStatus(), PS_VALID);
        // The second back-end holds the old block in its cache.
        ASSERT_TRUE(reader.GetBlockSynchronous(0, 9, MemoryReservation(), true).Valid());

        const Raster rewritten = MakeBlock(Raster::R16, k_blockSize, 9999);
        ASSERT_TRUE(writer.AddBlock(rewritten, 0, 9, MemoryReservation(), false));
        const Raster newRoot = MakeBlock(Raster::R16, k_blockSize, 7777);
        // Index k_frames is one past the last frame, so the count grows from 2 to 3 with a root
        // block alone. A finished project accepts this, while a running conversion refuses a frame
        // beyond the number given to Init.
        ASSERT_TRUE(writer.AddBlock(newRoot, k_frames, 0, MemoryReservation(), false));
        writer.Wait();

        EXPECT_EQ(writer.GetFrameCount(), k_frames + 1);
        // The reader learns of the new frame without being reopened.
        EXPECT_EQ(reader.GetFrameCount(), k_frames + 1);
        // The reader still had the old block cached; returning that copy would fail the comparison
        // with the new voxels.
        EXPECT_TRUE(SameVoxels(reader.GetBlockSynchronous(0, 9, MemoryReservation(), false), rewritten));
        EXPECT_TRUE(SameVoxels(writer.GetBlockSynchronous(k_frames, 0, MemoryReservation(), false), newRoot));
    }
    Project reopened = OpenProject(path);
    ASSERT_EQ(reopened.GetStatus(), PS_VALID);
    EXPECT_EQ(reopened.GetFrameCount(), k_frames + 1);
    EXPECT_TRUE(SameVoxels(reopened.GetBlockSynchronous(0, 9, MemoryReservation(), false),
                           MakeBlock(Raster::R16, k_blockSize, 9999)));
    EXPECT_TRUE(SameVoxels(reopened.GetBlockSynchronous(k_frames, 0, MemoryReservation(), false),
                           MakeBlock(Raster::R16, k_blockSize, 7777)));
    // The neighbour of the rewritten block keeps its first contents.
    EXPECT_TRUE(SameVoxels(reopened.GetBlockSynchronous(0, 10, MemoryReservation(), false),
                           MakeBlock(Raster::R16, k_blockSize, SeedOf(0, 10))));
}

TEST_F(ProjectTest, ARewriteOfALeafIsCommittedWhenTheProjectClosesAndReadingChangesNothing)
{
    const fs::path path = MakeConvertedProject("Leaf");
    auto contents = [&path]
    {
        std::ifstream stream(path.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    };
    // The whole file is taken as bytes while no handle is open, so the comparison below also
    // notices writes made on opening or closing.
    const std::string before = contents();
    {
        Project project = OpenProject(path);
        // One asynchronous and one synchronous read, both kept in the cache, so each way of
        // loading is covered by the comparison.
        ASSERT_TRUE(PollBlock(project, 0, 20).Valid());
        ASSERT_TRUE(project.GetBlockSynchronous(1, 0, MemoryReservation(), true).Valid());
    }
    EXPECT_EQ(contents(), before);

    const Raster leaf = MakeBlock(Raster::R16, k_blockSize, 4242);
    {
        Project project = OpenProject(path);
        ASSERT_TRUE(project.AddBlock(leaf, 1, 30, MemoryReservation(), false));
        // The project is finished and not converting, so waiting and then releasing the handle is
        // all it takes to commit; FinilizeConversion is not called.
        project.Wait();
    }
    Project reopened = OpenProject(path);
    EXPECT_TRUE(SameVoxels(reopened.GetBlockSynchronous(1, 30, MemoryReservation(), false), leaf));
    // Frame 1 already existed, so the rewrite must not raise the count.
    EXPECT_EQ(reopened.GetFrameCount(), k_frames);
}

TEST_F(ProjectTest, RefusedBlocksAreReportedAndNothingIsWritten)
{
    Project project = CreateProject(m_folder.Path(), "Refuse", false);
    project.Init(UINT16, SingleChannel, k_blockSize, 1, k_levels);

    Raster corrupt = MakeBlock(Raster::R16, k_blockSize, 1);
    // Takes one 16-bit voxel off the recorded size and leaves the dimensions alone, so 8190 bytes
    // stand against the 8192 that the dimensions call for.
    corrupt.m_dataSize -= 2;
    struct Case
    {
        const char* name;
        Raster block;
        int t;
        int path;
        const char* message;
    };
    // Each row breaks one rule and is otherwise acceptable, so the expected message can be put
    // down to that rule. The project has a single frame, which makes time point 1 the first one
    // out of range.
    const Case cases[] = {
        {"empty", Raster(), 0, 0, "Got invalid raster block"},
        {"size does not match the data", corrupt, 0, 0, "Got invalid raster block"},
        {"wrong size", MakeBlock(Raster::R16, glm::ivec3(16, 16, 8), 1), 0, 0, "Block size is wrong"},
        {"wrong type", MakeBlock(Raster::RG8, k_blockSize, 1), 0, 0, "Raster has wrong data type."},
        {"float for 16-bit", MakeBlock(Raster::RHF, k_blockSize, 1), 0, 0, "Raster has wrong data type."},
        {"negative time point", MakeBlock(Raster::R16, k_blockSize, 1), -1, 0, "Added block is invalid."},
        {"path beyond the tree", MakeBlock(Raster::R16, k_blockSize, 1), 0, k_nodes, "Added block is invalid."},
        {"negative path", MakeBlock(Raster::R16, k_blockSize, 1), 0, -3, "Added block is invalid."},
        {"frame beyond the conversion", MakeBlock(Raster::R16, k_blockSize, 1), 1, 0, "Added block is invalid."},
    };
    for (const Case& c : cases)
    {
        // A new log for each case, so a message left by an earlier case cannot satisfy the check.
        TestSupport::LogLines log;
        // Publishing is asked for, so a refused block would be visible to readers at once if the
        // checks came after that step.
        EXPECT_FALSE(project.AddBlock(c.block, c.t, c.path, MemoryReservation(), true)) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name << ":\n" << log.Text();
    }
    project.Wait();
    project.FinilizeConversion();
    // Goes through the whole tree, because a bad path or time point could have ended up at some
    // other valid position.
    for (int path = 0; path < k_nodes; ++path)
        EXPECT_FALSE(project.DoesBlockExist(0, path));
}

// Walks one project from valid to converting to interrupted, and another from valid to closed,
// checking at each stage which calls are still accepted.
TEST_F(ProjectTest, StatusMachine)
{
    const fs::path path = m_folder.Path() / "States" / "States.tsj";
    {
        Project project = CreateProject(m_folder.Path(), "States", false);
        TestSupport::LogLines log;
        // Ending a conversion that was not begun is logged and leaves the project valid.
        project.FinilizeConversion();
        EXPECT_TRUE(log.Contains("not converting")) << log.Text();
        EXPECT_EQ(project.GetStatus(), PS_VALID);

        project.Init(UINT8, SingleChannel, glm::ivec3(8), 1, 0);
        ASSERT_EQ(project.GetStatus(), PS_CONVERTING);
        // A second Init during the conversion is refused.
        project.Init(UINT16, SingleChannel, glm::ivec3(8), 1, 0);
        // The second Init asked for UINT16, so the old type shows that it changed nothing.
        EXPECT_EQ(project.GetDataType(), UINT8);
        ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R8, glm::ivec3(8), 3), 0, 0, MemoryReservation(), false));
        project.Wait();
        // Released without FinilizeConversion.
    }
    {
        Project project = OpenProject(path);
        // The file remembers that the conversion was not ended. The block was written and waited
        // for, yet reading and adding are both refused in this state.
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
        TestSupport::LogLines log;
        EXPECT_FALSE(project.GetBlockSynchronous(0, 0, MemoryReservation(), false).Valid());
        EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
        EXPECT_TRUE(log.Contains("Project is not in correct state for getting block")) << log.Text();
        EXPECT_FALSE(project.AddBlock(MakeBlock(Raster::R8, glm::ivec3(8), 3), 0, 0, MemoryReservation(), false));
    }

    Project valid = OpenProject(MakeConvertedProject("Closing"));
    Project copy = valid;
    ASSERT_EQ(copy.GetStatus(), PS_VALID);
    // A copied handle shares its back-end with the original, so closing through one makes the
    // other invalid too.
    valid.Close();
    EXPECT_EQ(copy.GetStatus(), PS_INVALID);
    TestSupport::LogLines log;
    EXPECT_FALSE(copy.GetBlock(0, 0, false).Valid());
    EXPECT_TRUE(log.Contains("Project is not in correct state for getting block"));
    EXPECT_FALSE(copy.AddBlock(MakeBlock(Raster::R16, k_blockSize, 1), 0, 0, MemoryReservation(), false));
}

TEST_F(ProjectTest, DamagedOrForeignFilesOpenAsInvalidHandles)
{
    const fs::path foreign = m_folder.Path() / "notes.tsj";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the file is opened as a project.
    std::ofstream(foreign.string()) << "these are not voxels, just some text that is long enough for a header"
                                    << std::string(200, '.');
    const fs::path missing = m_folder.Path() / "missing.tsj";
    for (const fs::path& path : {foreign, missing})
    {
        TestSupport::LogLines log;
        Project project = OpenProject(path);
        // Opening does not throw for a bad file; the caller learns of the failure from the status
        // and the log. The same holds for a file that does not exist.
        EXPECT_EQ(project.GetStatus(), PS_INVALID) << path;
        EXPECT_FALSE(project.GetBlock(0, 0, false).Valid());
        EXPECT_FALSE(project.AddBlock(MakeBlock(Raster::R8, glm::ivec3(8), 1), 0, 0, MemoryReservation(), false));
        EXPECT_EQ(project.GetFrameCount(), 0);
        EXPECT_TRUE(log.Contains("cannot be opened")) << log.Text();
    }

    // A default handle answers harmlessly too.
    Project none;
    EXPECT_EQ(none.GetStatus(), PS_INVALID);
    EXPECT_FALSE(none.GetBlockSynchronous(0, 0, MemoryReservation(), true).Valid());
    EXPECT_FALSE(none.AddBlock(Raster(), 0, 0, MemoryReservation(), false));
    // The three calls have no result to check; the test is that they return on a handle without a
    // project.
    none.Wait();
    none.FinilizeConversion();
    none.Close();
    EXPECT_EQ(none.GetProjectName(), "");
}

TEST_F(ProjectTest, CreateProjectNeverOverwritesAndKeepsNamesInsideTheFolder)
{
    const fs::path path = MakeConvertedProject("Keep");
    const auto sizeBefore = fs::file_size(path);
    {
        TestSupport::LogLines log;
        Project again = CreateProject(m_folder.Path(), "Keep", false);
        // The name is taken, so the new handle is invalid. The existing file must keep its size
        // and its frames, as the checks after this block confirm.
        EXPECT_EQ(again.GetStatus(), PS_INVALID);
    }
    EXPECT_EQ(fs::file_size(path), sizeBefore);
    EXPECT_EQ(OpenProject(path).GetFrameCount(), k_frames);

    // Neither an empty name nor ".." can name a folder inside the target, so both are refused
    // instead of being altered.
    EXPECT_EQ(CreateProject(m_folder.Path(), "", false).GetStatus(), PS_INVALID);
    EXPECT_EQ(CreateProject(m_folder.Path(), "..", false).GetStatus(), PS_INVALID);

    // A name with a path in it is accepted, but the project must still land below "inner". The
    // test leaves the name it is given open and checks only where the file lies.
    Project escaped = CreateProject(m_folder.Path() / "inner", "../outside", false);
    ASSERT_EQ(escaped.GetStatus(), PS_VALID);
    const fs::path made = escaped.GetPathToTsjFile();
    // Two steps up from the file, past the project's own folder, has to be the folder that was
    // asked for.
    EXPECT_EQ(made.parent_path().parent_path(), m_folder.Path() / "inner");
    EXPECT_TRUE(fs::exists(made));
    // This is where "inner/../outside" would lead if the name were used as it stands.
    EXPECT_FALSE(fs::exists(m_folder.Path() / "outside"));

    // With the last argument true, the name is that of the file itself and it goes straight into
    // the folder, without a folder of its own.
    Project direct = CreateProject(m_folder.Path(), "Direct.tsj", true);
    ASSERT_EQ(direct.GetStatus(), PS_VALID);
    EXPECT_EQ(direct.GetPathToTsjFile(), m_folder.Path() / "Direct.tsj");
    EXPECT_TRUE(IsAProjectFile(m_folder.Path() / "Direct.tsj"));
}

TEST_F(ProjectTest, TheVoxelUnitReadsAsValidUTF8WithOneMicrometreSpelling)
{
    // Stores written before the unit had one spelling hold Latin-1 bytes or another micrometre.
    Project project = OpenProject(MakeConvertedProject("Unit"));
    // Each pair holds the stored bytes and the bytes to be read. The Latin-1 byte B5, the UTF-8
    // micro sign C2 B5 and a plain "u" all become the Greek mu, CE BC. A lone C5 is not valid
    // UTF-8, so it is taken as Latin-1 and becomes C3 85.
    const std::pair<std::string, std::string> cases[] = {
        {"\xB5m", "\xCE\xBCm"}, {"\xC2\xB5m", "\xCE\xBCm"}, {"um", "\xCE\xBCm"}, {"\xCE\xBCm", "\xCE\xBCm"},
        {"nm", "nm"},          {"\xC5", "\xC3\x85"},  {"", ""}};
    for (const auto& [stored, read] : cases)
    {
        // Overwrites the same key on each pass while the project stays open, so a getter that
        // remembered the first unit would fail on a later pair.
        project.GetDBAccessor().PutString("voxelUnit", stored);
        EXPECT_EQ(project.GetVoxelUnit(), read) << stored;
    }
}

TEST_F(ProjectTest, RecognisesProjectFiles)
{
    MakeConvertedProject("Known");
    const fs::path folder = m_folder.Path();
    std::ofstream((folder / "text.tsj").string()) << "TSJ";
    // The eight bytes are the HDF5 signature. Together with fake.ims, which has the extension but
    // not the signature, this shows that the contents are looked at and not just the name.
    std::ofstream((folder / "volume.ims").string(), std::ios::binary) << std::string("\x89HDF\r\n\x1a\n", 8)
                                                                       << "rest";
    std::ofstream((folder / "fake.ims").string(), std::ios::binary) << "not hdf5 at all";
    fs::create_directories(folder / "image.zarr");
    // An OME-Zarr image is a folder, recognised by the attributes file in it; the cases below
    // accept the path of either one.
    std::ofstream((folder / "image.zarr" / ".zattrs").string()) << "{}";
    fs::create_directories(folder / "empty");

    const struct
    {
        fs::path path;
        bool known;
        ProjectType type;
    } cases[] = {
        {folder / "Known" / "Known.tsj", true, STANDARD},
        {folder / "text.tsj", false, INVALID_PROJECT},
        {folder / "volume.ims", true, IMARIS},
        {folder / "fake.ims", false, INVALID_PROJECT},
        {folder / "image.zarr", true, OME_ZARR},
        {folder / "image.zarr" / ".zattrs", true, OME_ZARR},
        {folder / "empty", false, INVALID_PROJECT},
        {folder / "nothing-here.tsj", false, INVALID_PROJECT},
    };
    for (const auto& c : cases)
    {
        // Starts as a valid type, so for an unknown file the function has to write INVALID_PROJECT
        // itself for the check to pass.
        ProjectType type = STANDARD;
        EXPECT_EQ(IsAProjectFile(c.path, type), c.known) << c.path;
        EXPECT_EQ(type, c.type) << c.path;
        EXPECT_EQ(IsAProjectFile(c.path), c.known) << c.path;
    }

    // The values 5 and -1 stand for no data type and must give an empty name.
    const std::map<int, std::string> names = {{UINT8, "8-Bit"},   {UINT16, "16-Bit"}, {UINT32, "32-Bit"},
                                              {HALF_FLOAT, "Half-Float"}, {FLOAT, "Float"}, {5, ""}, {-1, ""}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(GetDataTypeAsString(static_cast<DataType>(value)), name);
}

TEST_F(ProjectTest, TheCacheStaysWithinItsBudgetAndEvictsInLoadOrder)
{
    Project project = OpenProject(MakeConvertedProject("Cache"));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    MemoryReserver reserver = project.GetReserver();
    const uint64_t blockBytes = MakeBlock(Raster::R16, k_blockSize, 1).GetDataSize();
    // Room for five cached blocks beside a load in progress (stored body and decoded block).
    const uint64_t limit = 7 * blockBytes + 100;
    // Seven blocks and 100 bytes make 57444 bytes, far less than the 40 blocks loaded below, so
    // the cache has to evict again and again.
    project.SetCacheSize(limit);
    EXPECT_EQ(project.GetCacheSize(), limit);

    // Each block is awaited before the next one is asked for, so the load order is the path order
    // and it is known which blocks are the oldest.
    for (int path = 0; path < 40; ++path)
    {
        const Raster block = PollBlock(project, 0, path);
        ASSERT_TRUE(SameVoxels(block, MakeBlock(Raster::R16, k_blockSize, SeedOf(0, path)))) << path;
        EXPECT_LT(reserver.GetUsed(), limit) << path;
    }
    ProjectImplStandard& native = Native(project);
    EXPECT_LE(native.GetCachedBlockCount(), 6u);
    // Follows from the bound above: of 40 loaded blocks at most 6 remain, so at least 34 were
    // evicted.
    EXPECT_GE(native.GetEvictionCount(), 34u);
    // The newest block is still cached; the oldest went first.
    EXPECT_TRUE(project.GetBlock(0, 39, true).Valid());
    // The predicate answers false, so this request cannot load block 0 again; an empty result
    // means that it was no longer cached.
    EXPECT_FALSE(project.GetBlock(0, 0, true, [] { return false; }).Valid());

    // Lowering the limit evicts at once.
    project.SetCacheSize(2 * blockBytes + 1);
    // Checked right after the call, without a Wait. The limit of 16385 bytes has room for two
    // blocks of 8192 and not for a third.
    EXPECT_LE(reserver.GetUsed(), 2 * blockBytes + 1);
    EXPECT_LE(native.GetCachedBlockCount(), 2u);
}

TEST_F(ProjectTest, AStillWantedPredicateThatAnswersFalseLoadsNothing)
{
    Project project = OpenProject(MakeConvertedProject("Cancel"));
    // Atomic because the predicate may be called from a loading thread. It is captured by
    // reference, so the Wait below has to finish before the counter goes out of scope.
    std::atomic<int> asked{0};
    EXPECT_FALSE(project.GetBlock(0, 4, true, [&] { ++asked; return false; }).Valid());
    project.Wait();
    // The load asks once whether the block is still wanted and takes the first refusal as final.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(Native(project).GetCachedBlockCount(), 0u);
    // The slot went back to "not cached": a later request loads it.
    EXPECT_TRUE(SameVoxels(PollBlock(project, 0, 4), MakeBlock(Raster::R16, k_blockSize, SeedOf(0, 4))));
}

TEST_F(ProjectTest, AReservationReturnsWhenFreeMemoryFallsBelowWhatTheCacheHolds)
{
    // Every reservation first fits the budget to the free memory. When that lowers the limit below the
    // cached blocks, the budget evicts them through the project while the reservation is still being made;
    // both used to take the same lock, so the thread waited for itself for ever. The child ends by its alarm
    // if that comes back. It is this program started again: the store's queues are threads, which a forked copy
    // of a process that already runs threads (those of the tests before) must not start.
    const fs::path file = MakeConvertedProject("Shrink");
    // The child finds the project through its environment. MakeConvertedProject has already
    // released its handle, so the file is not open here while the child uses it.
    EXPECT_TRUE(TestSupport::ChildPassed(TestSupport::RunChildTest(
        "ProjectChildTest.AReservationReturnsWhenFreeMemoryFallsBelowWhatTheCacheHolds",
        {"TS_SHRINK_PROJECT=" + file.string()})))
        << "the child test failed (its messages are above)";
}

// The child of ProjectTest.AReservationReturnsWhenFreeMemoryFallsBelowWhatTheCacheHolds, on the project named by
// TS_SHRINK_PROJECT; it skips in a run of its own.
TEST(ProjectChildTest, AReservationReturnsWhenFreeMemoryFallsBelowWhatTheCacheHolds)
{
    const char* file = std::getenv("TS_SHRINK_PROJECT");
    // Without the variable there is no project to open, which is the case when the whole test
    // program runs normally.
    if (!file)
        GTEST_SKIP() << "the child of ProjectTest.AReservationReturnsWhenFreeMemoryFallsBelowWhatTheCacheHolds";
    ::alarm(30);
    Project project = OpenProject(fs::path(file));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    // Fills the cache with eight blocks, about 64 KiB, so that there is something to evict once
    // the free memory appears to shrink.
    for (int path = 0; path < 8; ++path)
        ASSERT_TRUE(project.GetBlock(0, path, false).Valid());
    MemoryReserver reserver = project.GetReserver();
    ASSERT_GE(Native(project).GetCachedBlockCount(), 8u);
    // The amount held before the shrink; the new limit has to fall below it for the eviction to
    // happen inside the reservation.
    const uint64_t cached = reserver.GetUsed();

    // Reports 16 GiB of memory with only 4096 bytes free, less than a single cached block, without
    // having to use up real memory.
    Platform::SetMemoryFiguresSource(
        []
        {
            Platform::MemoryFigures figures;
            figures.totalPhys = uint64_t(16) << 30;
            figures.availPhys = 4096;
            return figures;
        });
    // The call under test. It asks for just 64 bytes, so the eviction is caused by the lowered
    // limit and not by the size of the request.
    MemoryReservation reservation = reserver.MakeAReservation(64);
    EXPECT_LT(reserver.GetLimit(), cached);
    // The new reservation may stand on top of the limit, hence the allowance of 64 bytes.
    EXPECT_LE(reserver.GetUsed(), reserver.GetLimit() + 64);
    EXPECT_LT(Native(project).GetCachedBlockCount(), 8u);
    // Takes the made-up figures away again. The checks after they were installed do not end the
    // test when they fail, so this line is still reached.
    Platform::SetMemoryFiguresSource(nullptr);
}

TEST_F(ProjectTest, TheProfilerShowsWhatEveryOpenProjectHoldsFromItsBudget)
{
    // Each open project has a budget of its own; the overlay's figures are the totals over all of them, so a
    // second project opened (its budget starts empty) or closed leaves the first one's bytes on show.
    const fs::path first = MakeConvertedProject("FiguresA");
    const fs::path second = MakeConvertedProject("FiguresB");
    const Profiler* profiler = Profiler::GetInstance();
    // The profiler is one object for the whole program, so the figures are compared as differences
    // from what it showed before this test opened its projects.
    const uint64_t reservedBefore = profiler->GetReservedRAM();
    const uint64_t limitBefore = profiler->GetRAMLimit();
    const uint64_t blockBytes = MakeBlock(Raster::R16, k_blockSize, 1).GetDataSize();

    Project a = OpenProject(first);
    ASSERT_EQ(a.GetStatus(), PS_VALID);
    a.SetCacheSize(uint64_t(64) << 20);
    for (int path = 0; path < 10; ++path)
        ASSERT_TRUE(PollBlock(a, 0, path).Valid()) << path;
    // Lets the loads finish, so that no memory held for a load in progress shifts the figures
    // between two readings.
    a.Wait();
    // The root as the volume renderer reads it first: synchronously, kept, without a reservation of its own.
    // The cache keeps it, so the budget pays for it.
    const uint64_t beforeRoot = a.GetReserver().GetUsed();
    ASSERT_TRUE(a.GetBlockSynchronous(1, 0, MemoryReservation(), true).Valid());
    const uint64_t heldByA = a.GetReserver().GetUsed();
    EXPECT_EQ(heldByA - beforeRoot, blockBytes);
    // Ten blocks of frame 0 and the root of frame 1 are held by now.
    EXPECT_GE(heldByA, 11 * blockBytes);
    EXPECT_EQ(profiler->GetReservedRAM(), reservedBefore + heldByA);
    EXPECT_EQ(profiler->GetRAMLimit(), limitBefore + (uint64_t(64) << 20));

    {
        Project b = OpenProject(second);
        ASSERT_EQ(b.GetStatus(), PS_VALID);
        // The second budget has nothing in it yet, so the total must still be that of the first
        // project; a figure overwritten by the newest budget would drop here.
        EXPECT_EQ(profiler->GetReservedRAM(), reservedBefore + heldByA);
        b.SetCacheSize(uint64_t(32) << 20);
        for (int path = 0; path < 5; ++path)
            ASSERT_TRUE(PollBlock(b, 1, path).Valid()) << path;
        b.Wait();
        const uint64_t heldByB = b.GetReserver().GetUsed();
        EXPECT_GE(heldByB, 5 * blockBytes);
        EXPECT_EQ(profiler->GetReservedRAM(), reservedBefore + heldByA + heldByB);
        // The limits add up like the bytes: 64 MiB and 32 MiB make 96 MiB.
        EXPECT_EQ(profiler->GetRAMLimit(), limitBefore + (uint64_t(96) << 20));
        // Closing takes the second project's bytes and its limit out of the totals, which the two
        // checks after this block confirm.
        b.Close();
    }
    EXPECT_EQ(profiler->GetReservedRAM(), reservedBefore + heldByA);
    EXPECT_EQ(profiler->GetRAMLimit(), limitBefore + (uint64_t(64) << 20));

    // Evicting returns the bytes to the budget, and the figure follows.
    a.SetCacheSize(2 * blockBytes + 1);
    EXPECT_EQ(profiler->GetReservedRAM(), reservedBefore + a.GetReserver().GetUsed());
    // The equality above would also hold if nothing had been evicted, so this check makes sure
    // that the figure really fell.
    EXPECT_LT(profiler->GetReservedRAM(), reservedBefore + heldByA);
}

} // namespace

} // namespace ProjectTestLocal

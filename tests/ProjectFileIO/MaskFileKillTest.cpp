// Saving painted masks killed at random moments: a child process keeps saving generations of a painted tree
// into one mask file the way the octree driver saves (a record per painted block, then a commit) and is killed
// with SIGKILL; after every kill the file opens as the last committed generation or the one after it, whole:
// never a mixture, never a generation the writer had already seen committed lost.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "ProjectFileIO/MaskFile.h"
#include "Support/ScratchFolder.h"

namespace
{
using namespace ProjectIO;

constexpr int k_killTrials = 50;
constexpr int k_killNodes = 9; // a root and its eight children
const glm::ivec3 k_killBlock(16);

Raster KillTestBlock(uint16_t value)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, k_killBlock);
    uint16_t* voxels = reinterpret_cast<uint16_t*>(raster.m_data.get());
    std::fill(voxels, voxels + raster.GetDataSize() / 2, value);
    return raster;
}

// The child: opens the file as the driver does at start and saves generation after generation, telling the
// parent (one uint16 down the pipe) after each commit returned. Never returns.
[[noreturn]] void SaveGenerationsUntilKilled(const std::string& path, int acknowledgements, uint16_t first)
{
    MaskFile::OpenResult opened = MaskFile::Open(path, MaskOpenMode::ReadWrite);
    if (opened.m_status != MaskFileStatus::Ok || !opened.m_file->IsWritable())
        ::_exit(3);
    for (uint16_t generation = first;; generation = uint16_t(generation % 60000 + 1))
    {
        for (int node = 0; node < k_killNodes; ++node)
            if (!opened.m_file->AddBlock(0, node, KillTestBlock(uint16_t(generation * 10 + node % 10))))
                ::_exit(4);
        if (!opened.m_file->Commit())
            ::_exit(5);
        if (::write(acknowledgements, &generation, sizeof generation) != sizeof generation)
            ::_exit(6);
    }
}

// The generation every block of the file holds, or -1 (with the reason) when they differ or a block is bad.
int StoredGeneration(const MaskFile& file, std::string& why)
{
    int generation = -1;
    for (int node = 0; node < k_killNodes; ++node)
    {
        Raster raster;
        const MaskBlockStatus status = file.ReadBlock(0, node, raster);
        if (status != MaskBlockStatus::Ok)
        {
            why = "block " + std::to_string(node) + " does not read";
            return -1;
        }
        const uint16_t* voxels = reinterpret_cast<const uint16_t*>(raster.m_data.get());
        const size_t count = raster.GetDataSize() / 2;
        for (size_t i = 1; i < count; ++i)
            if (voxels[i] != voxels[0])
            {
                why = "block " + std::to_string(node) + " is mixed";
                return -1;
            }
        if (voxels[0] % 10 != node % 10)
        {
            why = "block " + std::to_string(node) + " holds another block's body";
            return -1;
        }
        const int mine = voxels[0] / 10;
        if (generation >= 0 && mine != generation)
        {
            why = "blocks of generations " + std::to_string(generation) + " and " + std::to_string(mine);
            return -1;
        }
        generation = mine;
    }
    return generation;
}
} // namespace

TEST(MaskFileKillTest, ASaveKilledAnywhereLeavesTheLastCommitOrTheNext)
{
    TestSupport::ScratchFolder folder;
    const std::string path = folder / "Killed.tsk";
    {
        MaskFileHeader header;
        header.m_blockSize = k_killBlock;
        header.m_frameCount = 1;
        header.m_pyramidHeight = 1;
        MaskFile::OpenResult created = MaskFile::Create(path, header, 8);
        ASSERT_EQ(created.m_status, MaskFileStatus::Ok) << created.m_message;
        for (int node = 0; node < k_killNodes; ++node)
            ASSERT_TRUE(created.m_file->AddBlock(0, node, KillTestBlock(uint16_t(node % 10 + 10))));
        ASSERT_TRUE(created.m_file->Commit());
    }
    std::mt19937 random(55);
    // Kill moments from before the file is open to deep inside a run of saves.
    std::uniform_int_distribution<int> delayMicroseconds(0, 40000);
    int committed = 1;
    int recoveries = 0;
    for (int trial = 0; trial < k_killTrials; ++trial)
    {
        SCOPED_TRACE("trial " + std::to_string(trial));
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const uint16_t next = uint16_t(committed % 60000 + 1);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(pipeEnds[0]);
            SaveGenerationsUntilKilled(path, pipeEnds[1], next);
        }
        ::close(pipeEnds[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;
        // The last generation the child saw committed.
        uint16_t acknowledged = 0;
        int last = committed;
        while (::read(pipeEnds[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged)
            last = acknowledged;
        ::close(pipeEnds[0]);

        MaskFile::OpenResult opened = MaskFile::Open(path, MaskOpenMode::ReadWrite);
        ASSERT_EQ(opened.m_status, MaskFileStatus::Ok) << opened.m_message;
        recoveries += opened.m_fromBackup ? 1 : 0;
        std::string why;
        const int stored = StoredGeneration(*opened.m_file, why);
        ASSERT_GE(stored, 0) << why;
        EXPECT_TRUE(stored == last || stored == last % 60000 + 1)
            << "stored generation " << stored << ", last committed " << last;
        committed = stored;
    }
    // The kills did land among saves that went through, not only before the saver got going.
    EXPECT_GT(committed, 5);
    // Most kills land between a commit and the next: the backup brought the file back.
    EXPECT_GT(recoveries, 0);
}

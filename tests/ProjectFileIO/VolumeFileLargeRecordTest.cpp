// Records of a megabyte and more reach the volume file in slices of a few megabytes, the disk starting on
// each slice while the next is copied, so that the writers of a conversion take turns slice by slice. They must leave what write calls leave: the
// same bytes at any offset, whichever writers share a page; a failure and the last commit when the file may
// not grow; after a kill, the last commit or the next, never a mixture.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "ProjectFileIO/VolumeFileTestSupport.h"
#include "Support/ChildProcess.h"

using namespace ProjectIO;

namespace
{
// 1 MB of 16-bit voxels: a noise block is stored raw, so its record is just above the sliced size; a smooth
// one compresses below it and goes through one write call, between sliced neighbours.
const glm::ivec3 k_largeRecordBlock(128, 128, 32);

Raster LargeRecordBlock(uint32_t seed, bool noise)
{
    return VolumeTest::MakeBlock(seed, noise, Raster::R16, k_largeRecordBlock);
}

class VolumeFileLargeRecordTest : public VolumeTest::TempFolder
{
protected:
    // A finalised file of one frame whose nine blocks come from seeds `first` .. `first` + 8.
    VolumeTest::Content CreateCommitted(uint32_t first)
    {
        auto created = VolumeFile::Create(m_path);
        EXPECT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
        VolumeTest::Content content;
        if (!created.m_file)
            return content;
        VolumeFile& file = *created.m_file;
        EXPECT_TRUE(file.Init(UINT16, SingleChannel, k_largeRecordBlock, 1, VolumeTest::k_levels));
        content.m_frames = 1;
        for (int p = 0; p < 9; ++p)
        {
            const Raster block = LargeRecordBlock(first + uint32_t(p), true);
            EXPECT_TRUE(VolumeTest::AddBlock(file, 0, p, block));
            content.Add(0, p, block);
        }
        EXPECT_TRUE(file.Commit(true));
        return content;
    }
};

// The child of the kill test: rewrites every block of the file generation after generation (generation g
// holds the seeds 9g .. 9g + 8), committing each, and tells the parent (one int down the pipe) after each
// commit returned. Never returns.
[[noreturn]] void RewriteGenerationsUntilKilled(const std::string& path, int acknowledgements, int first)
{
    VolumeFile::OpenResult opened = VolumeFile::Open(path, VolumeOpenMode::ReadWrite);
    if (opened.m_status != VolumeFileStatus::Ok)
        ::_exit(3);
    for (int generation = first;; ++generation)
    {
        for (int p = 0; p < 9; ++p)
            if (!VolumeTest::AddBlock(*opened.m_file, 0, p, LargeRecordBlock(uint32_t(generation * 9 + p), true)))
                ::_exit(4);
        if (!opened.m_file->Commit(true))
            ::_exit(5);
        if (::write(acknowledgements, &generation, sizeof generation) != sizeof generation)
            ::_exit(6);
    }
}

// The generation every block of the file holds, or -1 (with the reason) when they are not one generation.
int StoredLargeGeneration(VolumeFile& file, int candidates[2], std::string& why)
{
    for (int c = 0; c < 2; ++c)
    {
        VolumeTest::Content content;
        content.m_frames = 1;
        for (int p = 0; p < 9; ++p)
            content.Add(0, p, LargeRecordBlock(uint32_t(candidates[c] * 9 + p), true));
        const std::string differences = VolumeTest::Differences(file, content);
        if (differences.empty())
            return candidates[c];
        why += "generation " + std::to_string(candidates[c]) + ": " + differences;
    }
    return -1;
}
} // namespace

TEST_F(VolumeFileLargeRecordTest, RecordsWrittenSideBySideReadBackAfterReopening)
{
    auto created = VolumeFile::Create(m_path);
    ASSERT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
    VolumeFile& file = *created.m_file;
    constexpr int frames = 3;
    ASSERT_TRUE(file.Init(UINT16, SingleChannel, k_largeRecordBlock, frames, VolumeTest::k_levels));
    // Raw and compressed records alternate, so records start at every kind of offset within a page, and
    // neighbours written at the same time share the pages at their ends.
    VolumeTest::Content content;
    content.m_frames = frames;
    std::vector<std::thread> writers;
    std::atomic<int> refused{0};
    for (int w = 0; w < 6; ++w)
        writers.emplace_back(
            [&, w]
            {
                for (int slot = w; slot < frames * 9; slot += 6)
                    if (!VolumeTest::AddBlock(file, slot / 9, slot % 9, LargeRecordBlock(uint32_t(slot), slot % 3 != 0)))
                        ++refused;
            });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(0, refused.load());
    ASSERT_TRUE(file.Commit(true));
    created.m_file.reset();
    for (int slot = 0; slot < frames * 9; ++slot)
        content.Add(slot / 9, slot % 9, LargeRecordBlock(uint32_t(slot), slot % 3 != 0));

    auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
    ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
    EXPECT_EQ("", VolumeTest::Differences(*reopened.m_file, content));
}

TEST_F(VolumeFileLargeRecordTest, AFileThatMayNotGrowFailsTheWriteAndKeepsTheLastCommit)
{
    const VolumeTest::Content committed = CreateCommitted(100);
    boost::system::error_code error;
    const uint64_t size = boost::filesystem::file_size(m_path, error);
    ASSERT_FALSE(error);
    // One writer with room for a record and a half: the second of a new frame's blocks crosses the limit.
    TestSupport::RunWithFileSizeLimit(size + (3u << 19),
                                      [this]
                                      {
                                          auto opened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
                                          ASSERT_EQ(VolumeFileStatus::Ok, opened.m_status) << opened.m_message;
                                          VolumeFile& file = *opened.m_file;
                                          EXPECT_TRUE(VolumeTest::AddBlock(file, 1, 0, LargeRecordBlock(200, true)));
                                          EXPECT_FALSE(VolumeTest::AddBlock(file, 1, 1, LargeRecordBlock(201, true)));
                                          EXPECT_EQ(1u, file.GetFailedWriteCount());
                                          EXPECT_TRUE(file.IsWritingStopped());
                                          EXPECT_FALSE(file.Commit(true));
                                      });
    // Writers side by side with no room at all: every one fails, none faults. They are threads: this program
    // started again runs them (a forked copy of a process that runs threads must not start any).
    TestSupport::RunChildTestWithFileSizeLimit(size, "VolumeFileLargeRecordChildTest.WritersSideBySideWithNoRoom",
                                               {"TS_CHILD_VOLUME=" + m_path});
    auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
    ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
    EXPECT_EQ("", VolumeTest::Differences(*reopened.m_file, committed));
    // The file takes blocks again once it may grow.
    EXPECT_TRUE(VolumeTest::AddBlock(*reopened.m_file, 0, 4, LargeRecordBlock(300, true)));
}

// The child of AFileThatMayNotGrowFailsTheWriteAndKeepsTheLastCommit, on the file of TS_CHILD_VOLUME; it skips
// in a run of its own.
TEST(VolumeFileLargeRecordChildTest, WritersSideBySideWithNoRoom)
{
    const char* path = std::getenv("TS_CHILD_VOLUME");
    if (!path || !TestSupport::TakeChildFileSizeLimit())
        GTEST_SKIP() << "the child of VolumeFileLargeRecordTest.AFileThatMayNotGrowFailsTheWriteAndKeepsTheLastCommit";
    auto opened = VolumeFile::Open(path, VolumeOpenMode::ReadWrite);
    ASSERT_EQ(VolumeFileStatus::Ok, opened.m_status) << opened.m_message;
    VolumeFile& file = *opened.m_file;
    std::vector<RecordBuffer> records(6);
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_TRUE(EncodeBlock(LargeRecordBlock(uint32_t(400 + i), true), records[i]));
    std::atomic<int> ready{0};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (size_t i = 0; i < records.size(); ++i)
        writers.emplace_back(
            [&, i]
            {
                ++ready;
                while (ready.load() < int(records.size()))
                    std::this_thread::yield();
                if (file.AddEncodedBlock(1, int(i), records[i]))
                    ++written;
            });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(0, written.load());
    EXPECT_GE(file.GetFailedWriteCount(), 1u);
    EXPECT_FALSE(file.Commit(true));
}

TEST_F(VolumeFileLargeRecordTest, ARewriteKilledAnywhereLeavesTheLastCommitOrTheNext)
{
    CreateCommitted(0);
    std::mt19937 random(97);
    // Kill moments follow the writer's progress: after none to two more commits, then anywhere within the
    // next rewrite (or before the file is open).
    std::uniform_int_distribution<int> commitsFirst(0, 2);
    std::uniform_int_distribution<int> delayMicroseconds(0, 40000);
    int committed = 0;
    int awaited = 0;
    for (int trial = 0; trial < 16; ++trial)
    {
        SCOPED_TRACE("trial " + std::to_string(trial));
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(pipeEnds[0]);
            RewriteGenerationsUntilKilled(m_path, pipeEnds[1], committed + 1);
        }
        ::close(pipeEnds[1]);
        int acknowledged = 0;
        int last = committed;
        for (int wait = commitsFirst(random); wait > 0; --wait, ++awaited)
        {
            ASSERT_EQ(::read(pipeEnds[0], &acknowledged, sizeof acknowledged), ssize_t(sizeof acknowledged));
            last = acknowledged;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        while (::read(pipeEnds[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged)
            last = acknowledged;
        ::close(pipeEnds[0]);

        auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
        ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
        int candidates[2] = {last, last + 1};
        std::string why;
        const int stored = StoredLargeGeneration(*reopened.m_file, candidates, why);
        ASSERT_GE(stored, 0) << why;
        committed = stored;
    }
    // Every commit the writer saw is kept.
    EXPECT_GE(committed, awaited);
    EXPECT_GT(awaited, 0);
}

// A volume small enough to be stored as one block makes one record of tens of megabytes, which reaches the
// file in many slices.
namespace
{
const glm::ivec3 k_volumeSizedBlock(512, 512, 96);

enum class VolumeSizedContent
{
    Smooth,    // compresses to a few hundred kilobytes: a write call, which leaves the next record off page bounds
    Noise,     // stored raw: one piece of 48 MB
    HalfNoise, // the high bytes compress, the low ones do not: about half as large, in many pieces when so encoded
};

Raster VolumeSizedBlock(uint32_t seed, VolumeSizedContent content)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, k_volumeSizedBlock);
    std::mt19937 rng(seed);
    const uint64_t count = block.GetDataSize() / 2;
    uint16_t* values = reinterpret_cast<uint16_t*>(block.m_data.get());
    for (uint64_t i = 0; i < count; ++i)
        switch (content)
        {
        case VolumeSizedContent::Smooth: values[i] = uint16_t(seed * 37 + i / 4096); break;
        case VolumeSizedContent::Noise: values[i] = uint16_t(rng()); break;
        case VolumeSizedContent::HalfNoise: values[i] = uint16_t(((seed + i / 65536) & 0xFF) << 8 | (rng() & 0xFF)); break;
        }
    return block;
}

bool AddVolumeSizedBlock(VolumeFile& file, int path, const Raster& block, bool inPieces)
{
    RecordBuffer record;
    const ChunkRunner serially = [](uint64_t count, const std::function<void(uint64_t)>& job)
    {
        for (uint64_t c = 0; c < count; ++c)
            job(c);
    };
    const bool encoded = inPieces ? EncodeBlockInPieces(block, record, serially) : EncodeBlock(block, record);
    return encoded && file.AddEncodedBlock(0, path, record);
}

// Where the writer of the kill test below tells its parent of each commit: fixed, high enough that nothing the
// child opens first takes it.
constexpr int k_acknowledgementDescriptor = 188;

// The child of the kill test below: rewrites the noise block at path 1 generation after generation (seed g),
// committing each, and tells the parent after each commit returned. Never returns.
[[noreturn]] void RewriteVolumeSizedUntilKilled(const std::string& path, int acknowledgements, int first)
{
    VolumeFile::OpenResult opened = VolumeFile::Open(path, VolumeOpenMode::ReadWrite);
    if (opened.m_status != VolumeFileStatus::Ok)
        ::_exit(3);
    for (int generation = first;; ++generation)
    {
        if (!AddVolumeSizedBlock(*opened.m_file, 1, VolumeSizedBlock(uint32_t(generation), VolumeSizedContent::Noise),
                                 generation % 2 == 0))
            ::_exit(4);
        if (!opened.m_file->Commit(true))
            ::_exit(5);
        if (::write(acknowledgements, &generation, sizeof generation) != sizeof generation)
            ::_exit(6);
    }
}

class VolumeFileVolumeSizedRecordTest : public VolumeTest::TempFolder
{
protected:
    // A committed file holding the smooth block of seed 1 at path 0 and the noise block of `generation` at 1.
    VolumeTest::Content CreateVolumeSized(int generation)
    {
        VolumeTest::Content content;
        content.m_frames = 1;
        auto created = VolumeFile::Create(m_path);
        EXPECT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
        if (!created.m_file)
            return content;
        EXPECT_TRUE(created.m_file->Init(UINT16, SingleChannel, k_volumeSizedBlock, 1, VolumeTest::k_levels));
        const Raster smooth = VolumeSizedBlock(1, VolumeSizedContent::Smooth);
        const Raster noise = VolumeSizedBlock(uint32_t(generation), VolumeSizedContent::Noise);
        EXPECT_TRUE(AddVolumeSizedBlock(*created.m_file, 0, smooth, false));
        EXPECT_TRUE(AddVolumeSizedBlock(*created.m_file, 1, noise, false));
        EXPECT_TRUE(created.m_file->Commit(true));
        content.Add(0, 0, smooth);
        content.Add(0, 1, noise);
        return content;
    }
};
} // namespace

TEST_F(VolumeFileVolumeSizedRecordTest, RecordsCopiedBySeveralThreadsReadBackAfterReopening)
{
    struct Case
    {
        VolumeSizedContent content;
        bool inPieces;
    };
    // After the smooth record, the others start off page bounds; the pieces of the encoding in pieces (a
    // compressed chunk each) straddle the slices' borders.
    const Case cases[] = {
        {VolumeSizedContent::Smooth, false},
        {VolumeSizedContent::Noise, false},
        {VolumeSizedContent::HalfNoise, true},
        {VolumeSizedContent::HalfNoise, false},
        {VolumeSizedContent::Noise, true},
    };
    VolumeTest::Content content;
    content.m_frames = 1;
    {
        auto created = VolumeFile::Create(m_path);
        ASSERT_EQ(VolumeFileStatus::Ok, created.m_status) << created.m_message;
        ASSERT_TRUE(created.m_file->Init(UINT16, SingleChannel, k_volumeSizedBlock, 1, VolumeTest::k_levels));
        for (int p = 0; p < int(std::size(cases)); ++p)
        {
            const Raster block = VolumeSizedBlock(uint32_t(10 + p), cases[p].content);
            ASSERT_TRUE(AddVolumeSizedBlock(*created.m_file, p, block, cases[p].inPieces)) << p;
            content.Add(0, p, block);
        }
        ASSERT_TRUE(created.m_file->Commit(true));
    }
    auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
    ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
    EXPECT_EQ("", VolumeTest::Differences(*reopened.m_file, content));
}

TEST_F(VolumeFileVolumeSizedRecordTest, AFileThatMayNotGrowFailsTheCopyAndKeepsTheLastCommit)
{
    const VolumeTest::Content committed = CreateVolumeSized(2);
    boost::system::error_code error;
    const uint64_t size = boost::filesystem::file_size(m_path, error);
    ASSERT_FALSE(error);
    // Room for a few megabytes of the next record only. Threads copy it: this program started again writes it
    // (a forked copy of a process that runs threads must not start any).
    TestSupport::RunChildTestWithFileSizeLimit(size + (5u << 20),
                                               "VolumeFileVolumeSizedRecordChildTest.ACopyWithoutRoom",
                                               {"TS_CHILD_VOLUME=" + m_path});
    auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
    ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
    EXPECT_EQ("", VolumeTest::Differences(*reopened.m_file, committed));
}

// The child of ARewriteKilledWhileThreadsCopyLeavesTheLastCommitOrTheNext: rewrites the file of TS_CHILD_VOLUME
// from the generation TS_CHILD_FIRST_GENERATION on until it is killed; it skips in a run of its own.
TEST(VolumeFileVolumeSizedRecordChildTest, RewritesUntilKilled)
{
    const char* path = std::getenv("TS_CHILD_VOLUME");
    const char* first = std::getenv("TS_CHILD_FIRST_GENERATION");
    if (!path || !first)
        GTEST_SKIP() << "the child of VolumeFileVolumeSizedRecordTest.ARewriteKilledWhileThreadsCopyLeavesTheLastCommitOrTheNext";
    RewriteVolumeSizedUntilKilled(path, k_acknowledgementDescriptor, std::atoi(first));
}

// The child of AFileThatMayNotGrowFailsTheCopyAndKeepsTheLastCommit, on the file of TS_CHILD_VOLUME; it skips in
// a run of its own.
TEST(VolumeFileVolumeSizedRecordChildTest, ACopyWithoutRoom)
{
    const char* path = std::getenv("TS_CHILD_VOLUME");
    if (!path || !TestSupport::TakeChildFileSizeLimit())
        GTEST_SKIP() << "the child of VolumeFileVolumeSizedRecordTest.AFileThatMayNotGrowFailsTheCopyAndKeepsTheLastCommit";
    auto opened = VolumeFile::Open(path, VolumeOpenMode::ReadWrite);
    ASSERT_EQ(VolumeFileStatus::Ok, opened.m_status) << opened.m_message;
    VolumeFile& file = *opened.m_file;
    EXPECT_FALSE(AddVolumeSizedBlock(file, 1, VolumeSizedBlock(3, VolumeSizedContent::Noise), true));
    EXPECT_EQ(1u, file.GetFailedWriteCount());
    EXPECT_FALSE(file.Commit(true));
}

TEST_F(VolumeFileVolumeSizedRecordTest, ARewriteKilledWhileThreadsCopyLeavesTheLastCommitOrTheNext)
{
    CreateVolumeSized(0);
    const Raster smooth = VolumeSizedBlock(1, VolumeSizedContent::Smooth);
    std::mt19937 random(48);
    std::uniform_int_distribution<int> commitsFirst(0, 1);
    std::uniform_int_distribution<int> delayMicroseconds(0, 150000);
    int committed = 0;
    int awaited = 0;
    for (int trial = 0; trial < 8; ++trial)
    {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // The writer copies with threads: it is this program started again (a forked copy of a process that
        // runs threads must not start any), writing its acknowledgements to a descriptor of a fixed number.
        int pipeEnds[2];
        ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], k_acknowledgementDescriptor);
        std::fflush(stdout);
        const pid_t child = TestSupport::SpawnChildTest(
            "VolumeFileVolumeSizedRecordChildTest.RewritesUntilKilled",
            {"TS_CHILD_VOLUME=" + m_path, "TS_CHILD_FIRST_GENERATION=" + std::to_string(committed + 1)}, &actions);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        ASSERT_GT(child, 0);
        int acknowledged = 0;
        int last = committed;
        for (int wait = commitsFirst(random); wait > 0; --wait, ++awaited)
        {
            ASSERT_EQ(::read(pipeEnds[0], &acknowledged, sizeof acknowledged), ssize_t(sizeof acknowledged));
            last = acknowledged;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        while (::read(pipeEnds[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged)
            last = acknowledged;
        ::close(pipeEnds[0]);

        auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
        ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
        int stored = -1;
        std::string why;
        for (const int candidate : {last, last + 1})
        {
            VolumeTest::Content content;
            content.m_frames = 1;
            content.Add(0, 0, smooth);
            content.Add(0, 1, VolumeSizedBlock(uint32_t(candidate), VolumeSizedContent::Noise));
            const std::string differences = VolumeTest::Differences(*reopened.m_file, content);
            if (differences.empty())
            {
                stored = candidate;
                break;
            }
            why += "generation " + std::to_string(candidate) + ": " + differences;
        }
        ASSERT_GE(stored, 0) << why;
        committed = stored;
    }
    EXPECT_GE(committed, awaited);
    EXPECT_GT(awaited, 0);
}

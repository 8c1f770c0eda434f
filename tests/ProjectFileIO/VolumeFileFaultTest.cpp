// Crashes and failed writes at every step of a conversion and of an append to a finished project.
//
// A FaultFileSystem sits between the volume file and the disk. It numbers every write, sync and truncation,
// keeps the file's last synced image, and at the chosen operation either fails it (EIO) or "crashes": the
// operation happens and nothing after it reaches the disk. The test then rebuilds what the disk would hold
// after a power loss (the synced image plus none, all, or a few subsets of the unsynced operations) and
// reopens it with the real file system. The file must either be refused as an interrupted conversion or
// hold exactly the blocks and frame count of one of the commits the scenario made.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ProjectFileIO/VolumeFileTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace VolumeTest::VolumeFileFaultTestLocal
{

namespace
{

enum class Fault
{
    FailOperation, // the operation fails, later ones go through
    CrashAfter,    // the operation happens, nothing later reaches the disk
};

enum class Loss
{
    DropUnsynced,
    KeepUnsynced,
    // The disk may keep any subset of what was not synced, in any order; these pick a few.
    KeepEvenUnsynced,
    KeepOddUnsynced,
    KeepLastUnsynced,
};

struct FaultState
{
    int m_operations = 0;
    int m_syncs = 0; // of the file, performed
    // In the run that counts: the scenario's commits, and how many of them were complete when each operation
    // began.
    const std::vector<Content>* m_commits = nullptr;
    std::vector<size_t> m_commitsBefore;
    int m_target = -1;
    Fault m_fault = Fault::FailOperation;
    bool m_dead = false;
    std::vector<uint8_t> m_synced;
    // Writes (data non-empty) and truncations (data empty, offset = new size) since the last sync.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> m_unsynced;
    std::string m_path;
    // A rename into place, and whether a folder sync made it durable since.
    bool m_renamed = false;
    bool m_renameDurable = false;
    int m_folderSyncOperation = -1;

    // The operation's fate: 0 to perform it, EIO to fail it.
    int Next()
    {
        if (m_dead)
            return EIO;
        if (m_commits)
            m_commitsBefore.push_back(m_commits->size());
        const int n = m_operations++;
        if (n != m_target)
            return 0;
        if (m_fault == Fault::FailOperation)
            return EIO;
        m_dead = true;
        return 0;
    }

    // A rename not made durable is one more unsynced change: kept where the loss keeps the last one.
    static bool KeepsLastUnsynced(Loss loss)
    {
        return loss == Loss::KeepUnsynced || loss == Loss::KeepLastUnsynced || loss == Loss::KeepEvenUnsynced;
    }

    std::vector<uint8_t> DiskAfterLoss(Loss loss) const
    {
        std::vector<uint8_t> disk = m_synced;
        for (size_t i = 0; i < m_unsynced.size(); ++i)
        {
            const bool kept = loss == Loss::KeepUnsynced || (loss == Loss::KeepEvenUnsynced && i % 2 == 0) ||
                              (loss == Loss::KeepOddUnsynced && i % 2 == 1) ||
                              (loss == Loss::KeepLastUnsynced && i + 1 == m_unsynced.size());
            if (!kept)
                continue;
            const auto& [offset, data] = m_unsynced[i];
            if (data.empty())
                disk.resize(offset);
            else
            {
                if (disk.size() < offset + data.size())
                    disk.resize(offset + data.size(), 0);
                std::memcpy(disk.data() + offset, data.data(), data.size());
            }
        }
        return disk;
    }
};

class FaultFile final : public FileWrapper
{
public:
    FaultFile(std::unique_ptr<FileInterface> target, FaultState& state) : FileWrapper(std::move(target)), m_state(state)
    {
    }

    int WriteAt(uint64_t offset, const void* data, size_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const int error = m_state.Next())
            return error;
        const int error = FileWrapper::WriteAt(offset, data, count);
        if (error == 0 && count > 0)
        {
            const auto* bytes = static_cast<const uint8_t*>(data);
            m_state.m_unsynced.push_back({offset, std::vector<uint8_t>(bytes, bytes + count)});
        }
        return error;
    }

    int Truncate(uint64_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const int error = m_state.Next())
            return error;
        const int error = FileWrapper::Truncate(size);
        if (error == 0)
            m_state.m_unsynced.push_back({size, {}});
        return error;
    }

    int Sync() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const int error = m_state.Next())
            return error;
        const int error = FileWrapper::Sync();
        if (error == 0)
        {
            ++m_state.m_syncs;
            m_state.m_synced = m_state.DiskAfterLoss(Loss::KeepUnsynced);
            m_state.m_unsynced.clear();
        }
        return error;
    }

private:
    std::mutex m_mutex;
    FaultState& m_state;
};

class FaultFileSystem final : public FileSystemWrapper
{
public:
    explicit FaultFileSystem(FaultState& state) : FileSystemWrapper(FileSystemInterface::Default()), m_state(state) {}

    int OpenFile(const std::string& path, FileOpenMode mode, std::unique_ptr<FileInterface>& file) override
    {
        std::unique_ptr<FileInterface> real;
        if (const int error = FileSystemWrapper::OpenFile(path, mode, real))
            return error;
        // The file as it is when opened was made durable by whoever wrote it before.
        m_state.m_synced = ReadAll(path);
        m_state.m_unsynced.clear();
        m_state.m_path = path;
        file = std::make_unique<FaultFile>(std::move(real), m_state);
        return 0;
    }

    int Rename(const std::string& from, const std::string& to) override
    {
        if (const int error = m_state.Next())
            return error;
        const int error = FileSystemWrapper::Rename(from, to);
        m_state.m_renamed = m_state.m_renamed || error == 0;
        return error;
    }

    int SyncDirectory(const std::string& path) override
    {
        m_state.m_folderSyncOperation = m_state.m_operations;
        if (const int error = m_state.Next())
            return error;
        const int error = FileSystemWrapper::SyncDirectory(path);
        m_state.m_renameDurable = m_state.m_renameDurable || (error == 0 && m_state.m_renamed);
        return error;
    }

private:
    FaultState& m_state;
};

// Counts the syncs of the files it opens and fails the one numbered `m_failSync` (from 0) with EIO, without
// syncing; waits for a given number of syncs.
class SyncCountingFileSystem final : public FileSystemWrapper
{
public:
    explicit SyncCountingFileSystem(int failSync) : FileSystemWrapper(FileSystemInterface::Default()), m_failSync(failSync)
    {
    }

    int OpenFile(const std::string& path, FileOpenMode mode, std::unique_ptr<FileInterface>& file) override
    {
        std::unique_ptr<FileInterface> real;
        if (const int error = FileSystemWrapper::OpenFile(path, mode, real))
            return error;
        file = std::make_unique<File>(std::move(real), *this);
        return 0;
    }

    bool WaitForSyncs(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_synced.wait_for(lock, std::chrono::minutes(1), [&] { return m_syncs >= count; });
    }

    int Syncs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_syncs;
    }

private:
    class File final : public FileWrapper
    {
    public:
        File(std::unique_ptr<FileInterface> target, SyncCountingFileSystem& owner)
            : FileWrapper(std::move(target)), m_owner(owner)
        {
        }
        int Sync() override
        {
            int n = 0;
            {
                std::lock_guard<std::mutex> lock(m_owner.m_mutex);
                n = m_owner.m_syncs;
            }
            const int error = n == m_owner.m_failSync ? EIO : FileWrapper::Sync();
            {
                std::lock_guard<std::mutex> lock(m_owner.m_mutex);
                ++m_owner.m_syncs;
            }
            m_owner.m_synced.notify_all();
            return error;
        }

    private:
        SyncCountingFileSystem& m_owner;
    };

    const int m_failSync;
    std::mutex m_mutex;
    std::condition_variable m_synced;
    int m_syncs = 0;
};

// A scenario runs against an opened file and records the content of the file after every commit it
// makes (the first entry is the content before it starts).
using Scenario = std::function<void(FileSystemInterface& fs, const std::string& path, std::vector<Content>& commits)>;

class VolumeFileFaultTest : public TempFolder
{
protected:
    // Runs the scenario once without faults to count its operations, then once per operation, fault and
    // loss, each time from the same starting file.
    void RunEveryFault(const Scenario& scenario, bool interruptedAllowed)
    {
        const std::vector<uint8_t> start = ReadAll(m_path);
        FaultState counting;
        FaultFileSystem countingFs(counting);
        std::vector<Content> commits;
        counting.m_commits = &commits;
        scenario(countingFs, m_path, commits);
        const int operations = counting.m_operations;
        ASSERT_GT(operations, 5);
        {
            auto finished = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
            ASSERT_EQ(VolumeFileStatus::Ok, finished.m_status);
            ASSERT_EQ("", Differences(*finished.m_file, commits.back())) << "the scenario itself is wrong";
        }

        int interrupted = 0, reopened = 0;
        for (int target = 0; target < operations; ++target)
            for (Fault fault : {Fault::FailOperation, Fault::CrashAfter})
                for (Loss loss : {Loss::DropUnsynced, Loss::KeepUnsynced, Loss::KeepEvenUnsynced,
                                  Loss::KeepOddUnsynced, Loss::KeepLastUnsynced})
                {
                    SCOPED_TRACE("operation " + std::to_string(target) + (fault == Fault::CrashAfter ? " crash" : " fail") +
                                 " loss " + std::to_string(int(loss)));
                    WriteAll(m_path, start);
                    FaultState state;
                    state.m_target = target;
                    state.m_fault = fault;
                    FaultFileSystem fs(state);
                    std::vector<Content> ignored;
                    scenario(fs, m_path, ignored);
                    WriteAll(m_path, state.DiskAfterLoss(loss));

                    auto opened = VolumeFile::Open(m_path, VolumeOpenMode::ReadWrite);
                    if (opened.m_status == VolumeFileStatus::Interrupted)
                    {
                        EXPECT_TRUE(interruptedAllowed) << opened.m_message;
                        ++interrupted;
                        continue;
                    }
                    ASSERT_EQ(VolumeFileStatus::Ok, opened.m_status) << opened.m_message;
                    ++reopened;
                    // The last commit complete before the faulty operation, or the one it belonged to.
                    const size_t complete = counting.m_commitsBefore[size_t(target)];
                    ASSERT_GT(complete, 0u);
                    bool matched = false;
                    std::string report;
                    for (size_t i = complete - 1; i <= complete && i < commits.size(); ++i)
                    {
                        const std::string diff = Differences(*opened.m_file, commits[i]);
                        matched = matched || diff.empty();
                        report += "[commit " + std::to_string(i) + ": " + diff + "] ";
                    }
                    EXPECT_TRUE(matched) << "neither the last complete commit nor the one in flight: " << report;

                    // The reopened file takes further work and keeps it.
                    const int t = opened.m_file->GetFrameCount();
                    if (!opened.m_file->GetMainHeader().IsPending())
                    {
                        ASSERT_TRUE(AddBlock(*opened.m_file, t, 0, MakeBlock(4242)));
                        ASSERT_TRUE(opened.m_file->CommitIfRootWritten());
                        opened.m_file.reset();
                        auto again = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
                        ASSERT_EQ(VolumeFileStatus::Ok, again.m_status);
                        Raster block;
                        EXPECT_EQ(VolumeFile::ReadOutcome::Ok, again.m_file->ReadBlock(t, 0, block));
                    }
                }
        EXPECT_GT(reopened, 0);
        if (interruptedAllowed)
        {
            EXPECT_GT(interrupted, 0);
        }
    }
};

} // namespace

TEST_F(VolumeFileFaultTest, ConversionIsInterruptedOrComplete)
{
    // The file made by CreateProject exists and is durable before the conversion starts.
    ASSERT_EQ(VolumeFileStatus::Ok, VolumeFile::Create(m_path).m_status);

    RunEveryFault(
        [](FileSystemInterface& fs, const std::string& path, std::vector<Content>& commits) {
            commits.push_back(Content{}); // the empty project
            auto opened = VolumeFile::Open(path, VolumeOpenMode::ReadWrite, true, fs);
            if (!opened.m_file)
                return;
            VolumeFile& file = *opened.m_file;
            if (!file.Init(UINT16, SingleChannel, k_block, 2, k_levels))
                return;
            Content content;
            content.m_frames = 2;
            const std::pair<int, int> slots[] = {{0, 3}, {0, 1}, {0, 0}, {1, 8}, {1, 0}};
            for (size_t i = 0; i < std::size(slots); ++i)
            {
                const Raster block = MakeBlock(uint32_t(i), i == 1);
                AddBlock(file, slots[i].first, slots[i].second, block);
                content.Add(slots[i].first, slots[i].second, block);
            }
            file.Commit(true);
            commits.push_back(content);
        },
        true);
}

TEST_F(VolumeFileFaultTest, ConversionIntoAFileMadeForItLeavesNoFileAnInterruptedOneOrTheWholeConversion)
{
    // The file says "interrupted" from its creation on, so its header is not synced again before the first
    // record overwrites the empty index: a crash at any step must never leave a finished file missing blocks.
    Content converted;
    converted.m_frames = 2;
    const std::pair<int, int> slots[] = {{0, 3}, {0, 0}, {1, 8}, {1, 0}};
    for (size_t i = 0; i < std::size(slots); ++i)
        converted.Add(slots[i].first, slots[i].second, MakeBlock(uint32_t(70 + i), i == 2));
    const std::string path = m_path;
    const auto scenario = [&](FileSystemInterface& fs)
    {
        auto created = VolumeFile::Create(path, fs, VolumeCreation::ForConversion);
        if (!created.m_file)
            return false;
        VolumeFile& file = *created.m_file;
        if (!file.IsFinalised() || !file.Init(UINT16, SingleChannel, k_block, 2, k_levels))
            return false;
        for (size_t i = 0; i < std::size(slots); ++i)
            AddBlock(file, slots[i].first, slots[i].second, MakeBlock(uint32_t(70 + i), i == 2));
        return file.Commit(true);
    };
    const auto clear = [&]
    {
        boost::system::error_code error;
        boost::filesystem::remove(path, error);
        boost::filesystem::remove(path + ".tmp", error);
    };

    FaultState counting;
    {
        FaultFileSystem fs(counting);
        ASSERT_TRUE(scenario(fs));
        auto finished = VolumeFile::Open(path, VolumeOpenMode::ReadOnly);
        ASSERT_EQ(VolumeFileStatus::Ok, finished.m_status);
        ASSERT_EQ("", Differences(*finished.m_file, converted)) << "the scenario itself is wrong";
    }
    // The file's syncs: its creation's and the commit's two (the header Init writes needs none).
    EXPECT_EQ(3, counting.m_syncs);
    // The failure of any one operation fails the conversion: none is taken for success.
    for (int target = 0; target < counting.m_operations; ++target)
    {
        clear();
        FaultState failing;
        failing.m_target = target;
        FaultFileSystem fs(failing);
        EXPECT_FALSE(scenario(fs)) << "operation " << target;
    }

    int absent = 0, interrupted = 0, complete = 0;
    for (int target = 0; target < counting.m_operations; ++target)
        for (Fault fault : {Fault::FailOperation, Fault::CrashAfter})
            for (Loss loss : {Loss::DropUnsynced, Loss::KeepUnsynced, Loss::KeepEvenUnsynced, Loss::KeepOddUnsynced,
                              Loss::KeepLastUnsynced})
            {
                SCOPED_TRACE("operation " + std::to_string(target) + (fault == Fault::CrashAfter ? " crash" : " fail") +
                             " loss " + std::to_string(int(loss)));
                clear();
                FaultState state;
                state.m_target = target;
                state.m_fault = fault;
                FaultFileSystem fs(state);
                scenario(fs);
                const bool named = state.m_renamed && (state.m_renameDurable || FaultState::KeepsLastUnsynced(loss));
                const std::vector<uint8_t> disk = state.DiskAfterLoss(loss);
                clear();
                if (!named)
                {
                    // Nothing at the path: only while the name was not yet durable.
                    EXPECT_LE(target, counting.m_folderSyncOperation);
                    ++absent;
                    continue;
                }
                WriteAll(path, disk);
                auto opened = VolumeFile::Open(path, VolumeOpenMode::ReadWrite);
                if (opened.m_status == VolumeFileStatus::Interrupted)
                {
                    ++interrupted;
                    continue;
                }
                ASSERT_EQ(VolumeFileStatus::Ok, opened.m_status) << opened.m_message;
                EXPECT_EQ("", Differences(*opened.m_file, converted)) << "a finished file without the conversion";
                ++complete;
            }
    EXPECT_GT(absent, 0);
    EXPECT_GT(interrupted, 0);
    EXPECT_GT(complete, 0);
}

TEST_F(VolumeFileFaultTest, AConversionSyncsAsItWritesAndAFailedSyncRefusesItsCommit)
{
    // Incompressible blocks of 2 MB, more of them than one sync ahead takes; the writes go on after the
    // first sync ahead, as the conversion's do.
    const glm::ivec3 block(128, 128, 64);
    const int frames = 2;
    ASSERT_GT(uint64_t(frames) * 9 * 2 * 128 * 128 * 64, 2 * k_syncAheadBytes);
    struct Case
    {
        const char* name;
        int failSync; // 0 is the creation's
        bool committed;
    };
    for (const Case& c : {Case{"every sync succeeds", -1, true}, Case{"the first sync ahead fails", 1, false}})
    {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(m_path);
        Content content;
        content.m_frames = frames;
        {
            SyncCountingFileSystem fs(c.failSync);
            auto created = VolumeFile::Create(m_path, fs, VolumeCreation::ForConversion);
            ASSERT_TRUE(created.m_file) << created.m_message;
            VolumeFile& file = *created.m_file;
            ASSERT_TRUE(file.Init(UINT16, SingleChannel, block, frames, k_levels));
            bool waited = false;
            for (int t = 0; t < frames; ++t)
                for (int p = 8; p >= 0; --p)
                {
                    const Raster raster = MakeBlock(uint32_t(100 + 9 * t + p), true, Raster::R16, block);
                    // A write refused after a failed sync ahead is what the conversion sees, too.
                    AddBlock(file, t, p, raster);
                    content.Add(t, p, raster);
                    if (!waited && t == 1)
                    {
                        ASSERT_TRUE(fs.WaitForSyncs(2)) << "no sync while the conversion wrote";
                        waited = true;
                    }
                }
            EXPECT_EQ(c.committed, file.Commit(true));
            EXPECT_EQ(!c.committed, file.IsWritingStopped());
        }
        auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
        if (c.committed)
        {
            ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
            EXPECT_EQ("", Differences(*reopened.m_file, content));
        }
        else
        {
            EXPECT_EQ(VolumeFileStatus::Interrupted, reopened.m_status) << reopened.m_message;
        }
    }
}

TEST_F(VolumeFileFaultTest, AShortConversionIsSyncedAheadOnceBeforeItsCommit)
{
    // Two incompressible blocks of 2 MB: past the first sync ahead, short of the one after it. A conversion
    // of a few MB gets the disk's cache flushed while it runs, not only by its commit.
    const glm::ivec3 block(128, 128, 64);
    const uint64_t written = 2 * 2 * uint64_t(block.x) * block.y * block.z;
    ASSERT_GT(written, k_firstSyncAheadBytes);
    ASSERT_LT(written, k_firstSyncAheadBytes + k_syncAheadBytes);
    Content content;
    content.m_frames = 1;
    {
        SyncCountingFileSystem fs(-1);
        auto created = VolumeFile::Create(m_path, fs, VolumeCreation::ForConversion);
        ASSERT_TRUE(created.m_file) << created.m_message;
        VolumeFile& file = *created.m_file;
        ASSERT_TRUE(file.Init(UINT16, SingleChannel, block, 1, k_levels));
        for (int p : {8, 0})
        {
            const Raster raster = MakeBlock(uint32_t(300 + p), true, Raster::R16, block);
            ASSERT_TRUE(AddBlock(file, 0, p, raster));
            content.Add(0, p, raster);
        }
        ASSERT_TRUE(fs.WaitForSyncs(2)) << "no sync while the conversion wrote";
        ASSERT_TRUE(file.Commit(true));
        // The creation's, the one ahead, the commit's two.
        EXPECT_EQ(4, fs.Syncs());
    }
    auto reopened = VolumeFile::Open(m_path, VolumeOpenMode::ReadOnly);
    ASSERT_EQ(VolumeFileStatus::Ok, reopened.m_status) << reopened.m_message;
    EXPECT_EQ("", Differences(*reopened.m_file, content));
}

TEST_F(VolumeFileFaultTest, AppendToAFinishedProjectKeepsTheLastCommit)
{
    Content original;
    {
        auto created = VolumeFile::Create(m_path);
        ASSERT_TRUE(created.m_file->Init(UINT16, SingleChannel, k_block, 1, k_levels));
        for (int p : {2, 0})
        {
            const Raster block = MakeBlock(uint32_t(10 + p));
            ASSERT_TRUE(AddBlock(*created.m_file, 0, p, block));
            original.Add(0, p, block);
        }
        original.m_frames = 1;
        ASSERT_TRUE(created.m_file->Commit(true));
    }

    RunEveryFault(
        [original](FileSystemInterface& fs, const std::string& path, std::vector<Content>& commits) {
            commits.push_back(original);
            auto opened = VolumeFile::Open(path, VolumeOpenMode::ReadWrite, true, fs);
            if (!opened.m_file)
                return;
            VolumeFile& file = *opened.m_file;
            Content content = original;

            // A new time point and a rewritten block, committed by the root's Wait.
            for (int p : {4, 0})
            {
                const Raster block = MakeBlock(uint32_t(20 + p), p == 4);
                AddBlock(file, 1, p, block);
                content.Add(1, p, block);
            }
            const Raster rewritten = MakeBlock(33);
            AddBlock(file, 0, 2, rewritten);
            content.Add(0, 2, rewritten);
            content.m_frames = 2;
            if (!file.CommitIfRootWritten())
                return;
            commits.push_back(content);

            // A dummy time point, then the builder's header rewrite, committed at closing.
            if (!file.ShareTimepoint(2))
                return;
            MainHeader header = file.GetMainHeader();
            header.m_frameCount = 3;
            if (!file.SetMainHeader(header))
                return;
            for (int p : {0, 4})
                content.m_blocks[{2, p}] = content.m_blocks[{1, p}];
            content.m_frames = 3;
            if (!file.Commit(false))
                return;
            commits.push_back(content);
        },
        false);
}

} // namespace VolumeTest::VolumeFileFaultTestLocal

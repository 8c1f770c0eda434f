// The metadata store's opening and closing protocol on real folders: what an opening does with each state a
// close (finished, failed or killed) can leave, decided by generations and never by file times; failures that
// say nothing about the folder (locked, no space) touch nothing and say why; a process killed at any step of
// opening or closing loses no completed write and leaves no copy behind; copies of a crashed project keep
// every record; projects closed in one process while another opens them lose nothing.
//
// Second processes are this test program run again (tests/Support/ChildTest.h) with one child test selected
// and its instructions in environment variables; its exit status is the child test's verdict.

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/env.h>

#include "Platform/MessageBox.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/Snapshot.h"
#include "ProjectFileIO/StoreLifecycle.h"
#include "ProjectTestSupport.h"
#include "Support/ChildTest.h"
#include "Support/Ledger.h"
#include "Support/SmallFileSystem.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace StoreLifecycleTestLocal
{

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_childModeVariable = "TS_STORE_CHILD_MODE";
constexpr const char* k_childPathVariable = "TS_STORE_CHILD_PATH";
constexpr const char* k_childKillAtVariable = "TS_STORE_CHILD_KILL_AT";
constexpr const char* k_childKeyVariable = "TS_STORE_CHILD_KEY";
constexpr const char* k_childLedgerVariable = "TS_STORE_CHILD_LEDGER";

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Every file under `folder` with a digest of its bytes, by relative name: the state a failed opening must not
// change. LevelDB's own text logs ("LOG", "LOG.old") are left out: every opening attempt rotates them, even
// one refused for the store's lock.
std::map<std::string, size_t> Contents(const fs::path& folder)
{
    std::map<std::string, size_t> contents;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string leaf = it->path().filename().string();
        if (leaf == "LOG" || leaf == "LOG.old")
            continue;
        const std::string name = fs::relative(it->path(), folder).string();
        contents[name] = fs::is_regular_file(it->path()) ? std::hash<std::string>()(ReadFile(it->path())) : 0;
    }
    return contents;
}

// Names in `folder` that contain `part`.
std::vector<std::string> NamesWith(const fs::path& folder, const std::string& part)
{
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
    {
        const std::string name = it->path().filename().string();
        if (name.find(part) != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// Sets the modification time of every file in `folder` `seconds` into the past.
void AgeFiles(const fs::path& folder, int seconds)
{
    struct timeval times[2] = {};
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        ::utimes(it->path().c_str(), times);
}

// A LevelDB file system that is full: no file can be created or appended to.
class NoSpaceEnv : public leveldb::EnvWrapper
{
public:
    NoSpaceEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
    leveldb::Status NewWritableFile(const std::string& f, leveldb::WritableFile** r) override
    {
        *r = nullptr;
        return leveldb::Status::IOError(f, "No space left on device");
    }
    leveldb::Status NewAppendableFile(const std::string& f, leveldb::WritableFile** r) override
    {
        *r = nullptr;
        return leveldb::Status::IOError(f, "No space left on device");
    }
};

// One project folder with a store folder and its snapshot, worked on through the protocol directly.
class StoreScene
{
public:
    fs::path Folder() const { return m_scratch.Path() / ".P_meta"; }
    fs::path Snapshot() const { return m_scratch.Path() / "P.tsm"; }
    fs::path Backup() const { return m_scratch.Path() / "P.bak"; }
    const fs::path& Root() const { return m_scratch.Path(); }

    StoreOpenRequest Request(leveldb::Env* env = nullptr, FileSystemInterface* fileSystem = nullptr) const
    {
        StoreOpenRequest request;
        request.m_folder = Folder();
        request.m_snapshot = Snapshot();
        request.m_projectName = "P";
        request.m_env = env;
        request.m_fs = fileSystem;
        return request;
    }

    // Opens, stores the pairs, closes with a snapshot: the state at rest.
    void StoreAtRest(const std::map<std::string, std::string>& pairs)
    {
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(Folder(), std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        OpenMetadataStore(db, Request());
        ASSERT_TRUE(db.IsOpen());
        for (const auto& [key, value] : pairs)
            ASSERT_TRUE(db.SetString(key, value));
        ASSERT_TRUE(CloseMetadataStore(db, Folder(), Snapshot(), true));
    }

    // A live folder holding the snapshot's records and `pairs`, opened by the protocol and closed without
    // packing (as a crash leaves it).
    void LiveFolderWith(const std::map<std::string, std::string>& pairs)
    {
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(Folder(), std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        OpenMetadataStore(db, Request());
        ASSERT_TRUE(db.IsOpen());
        for (const auto& [key, value] : pairs)
            ASSERT_TRUE(db.SetString(key, value));
        db.Compact();
        ASSERT_TRUE(db.CloseAndWait());
    }

    // The same as an earlier version left it: restored without a generation.
    void LegacyLiveFolderWith(const std::map<std::string, std::string>& pairs)
    {
        ASSERT_TRUE(RestoreMetadataSnapshot(Snapshot(), Folder()));
        DBAccessor db;
        db.SetPath(Folder());
        ASSERT_TRUE(db.Open());
        for (const auto& [key, value] : pairs)
            ASSERT_TRUE(db.SetString(key, value));
        db.Compact();
        ASSERT_TRUE(db.CloseAndWait());
    }

    // A close cut off after packing the snapshot, before the folder was removed.
    void CloseCutOffAfterPacking(const std::map<std::string, std::string>& pairs)
    {
        LiveFolderWith(pairs);
        ASSERT_TRUE(WriteMetadataSnapshot(Folder(), Snapshot()));
    }

    // Opens by the protocol and reads `key`; the outcome tells where the store came from.
    StoreOpenOutcome OpenAndRead(const std::string& key, std::string& value, bool closeAfter = true)
    {
        StoreFolderLock lock;
        EXPECT_EQ(lock.Acquire(Folder(), std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        const StoreOpenOutcome outcome = OpenMetadataStore(db, Request());
        value = db.GetString(key, "<absent>");
        if (db.IsOpen() && closeAfter)
        {
            EXPECT_TRUE(CloseMetadataStore(db, Folder(), Snapshot(), true));
        }
        return outcome;
    }

private:
    ScratchFolder m_scratch;
};

} // namespace

// [SECTION] What an opening does with each state

TEST(StoreLifecycleTest, OpeningTakesTheNewestCompleteSourceAndSetsTheRestAside)
{
    struct Case
    {
        const char* m_name;
        void (*m_prepare)(StoreScene&);
        const char* m_expected;
        StoreSource m_source;
        // A name part that a thing set aside carries afterwards ("" for none).
        const char* m_aside;
    };
    const Case cases[] = {
        {"at rest: the snapshot", [](StoreScene&) {}, "packed", StoreSource::Snapshot, ""},
        {"a live folder newer than the snapshot (a crash) wins",
         [](StoreScene& s) { s.LiveFolderWith({{"note", "live"}}); }, "live", StoreSource::LiveFolder, ""},
        {"a crash-left folder whose files look older than the snapshot still wins: times decide nothing",
         [](StoreScene& s)
         {
             s.LiveFolderWith({{"note", "live"}});
             AgeFiles(s.Folder(), 3600);
         },
         "live", StoreSource::LiveFolder, ""},
        {"a folder of an earlier version is used as it is, whatever its times",
         [](StoreScene& s)
         {
             s.LegacyLiveFolderWith({{"note", "earlier"}});
             AgeFiles(s.Folder(), 3600);
         },
         "earlier", StoreSource::LiveFolder, ""},
        {"a folder packed into the snapshot before its close was cut off is removed, not kept",
         [](StoreScene& s) { s.CloseCutOffAfterPacking({{"note", "cut off"}}); }, "cut off", StoreSource::Snapshot,
         ""},
        {"a folder that went apart from a later snapshot is kept aside",
         [](StoreScene& s)
         {
             s.LiveFolderWith({{"note", "apart"}});
             const fs::path away = s.Root() / "away";
             fs::rename(s.Folder(), away);
             s.StoreAtRest({{"note", "later"}});
             s.StoreAtRest({{"note", "latest"}});
             fs::rename(away, s.Folder());
         },
         "latest", StoreSource::Snapshot, ".kept-"},
        {"a folder that went apart from an earlier snapshot wins; the snapshot is kept aside",
         [](StoreScene& s)
         {
             const std::string first = ReadFile(s.Snapshot());
             s.StoreAtRest({{"note", "second"}});
             s.StoreAtRest({{"note", "third"}});
             s.LiveFolderWith({{"note", "newest"}});
             std::ofstream(s.Snapshot().string(), std::ios::binary | std::ios::trunc) << first;
         },
         "newest", StoreSource::LiveFolder, ".kept-"},
        {"an empty folder never wins", [](StoreScene& s) { fs::create_directory(s.Folder()); }, "packed",
         StoreSource::Snapshot, ".leftover-"},
        {"a folder of an earlier version whose removal was cut off (missing table files) never wins",
         [](StoreScene& s)
         {
             s.LegacyLiveFolderWith({{"note", "partial"}, {"bulk", std::string(200000, 'b')}});
             bool removed = false;
             for (fs::directory_iterator it(s.Folder()), end; it != end; ++it)
             {
                 if (it->path().extension() == ".ldb")
                     removed = fs::remove(it->path());
             }
             ASSERT_TRUE(removed) << "the store wrote no table file";
         },
         "packed", StoreSource::Snapshot, ".leftover-"},
        {"a folder with no store in it never wins",
         [](StoreScene& s)
         {
             fs::create_directory(s.Folder());
             std::ofstream((s.Folder() / "000005.log").string()) << "half";
         },
         "packed", StoreSource::Snapshot, ".leftover-"},
        {"a folder being removed is finished, not used",
         [](StoreScene& s)
         {
             s.LiveFolderWith({{"note", "removing"}});
             fs::rename(s.Folder(), s.Folder().string() + ".removing");
         },
         "packed", StoreSource::Snapshot, ""},
        {"a damaged store is repaired; what the repair could not use is set aside",
         [](StoreScene& s)
         {
             s.LiveFolderWith({{"note", "repaired"}});
             for (fs::directory_iterator it(s.Folder()), end; it != end; ++it)
             {
                 if (it->path().filename().string().rfind("MANIFEST", 0) == 0)
                     std::ofstream(it->path().string(), std::ios::trunc) << std::string(300, '\x7f');
             }
         },
         "repaired", StoreSource::LiveFolder, ".lost-"},
        {"a snapshot that is no archive falls back to the backup and is kept",
         [](StoreScene& s)
         {
             fs::copy_file(s.Snapshot(), s.Backup());
             std::ofstream(s.Snapshot().string(), std::ios::trunc) << "not an archive";
         },
         "packed", StoreSource::Backup, ".damaged-"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        StoreScene scene;
        scene.StoreAtRest({{"note", "packed"}});
        c.m_prepare(scene);
        if (::testing::Test::HasFatalFailure())
            return;
        std::string value;
        const StoreOpenOutcome outcome = scene.OpenAndRead("note", value);
        EXPECT_EQ(outcome.m_source, c.m_source) << ToString(outcome.m_source);
        EXPECT_EQ(value, c.m_expected);
        EXPECT_TRUE(NamesWith(scene.Root(), ".broken-").empty());
        EXPECT_TRUE(NamesWith(scene.Root(), ".removing").empty());
        EXPECT_FALSE(fs::exists(scene.Folder())) << "closing removes the live folder";
        for (const char* tag : {".leftover-", ".lost-", ".kept-", ".damaged-"})
        {
            const std::vector<std::string> names = NamesWith(scene.Root(), tag);
            EXPECT_EQ(names.size(), std::string(tag) == c.m_aside ? 1u : 0u) << tag;
            // Kept where a user sees it, and named in the outcome.
            for (const std::string& name : names)
            {
                EXPECT_NE(name[0], '.') << name;
                bool named = false;
                for (const fs::path& aside : outcome.m_setAside)
                    named = named || aside.filename() == name;
                EXPECT_TRUE(named) << name;
            }
        }
        // What the opening took is what the next one finds.
        EXPECT_EQ(scene.OpenAndRead("note", value).m_source, StoreSource::Snapshot);
        EXPECT_EQ(value, c.m_expected);
    }
}

// [SECTION] Failures that say nothing about the folder

TEST(StoreLifecycleTest, LockAndNoSpaceFailuresLeaveTheStoreClosedAndEverythingAsItWas)
{
    NoSpaceEnv full;
    struct Case
    {
        const char* m_name;
        bool m_liveFolder;
        bool m_full;         // the store's file system has no space
        bool m_heldElsewhere; // another opening holds the store folder (LevelDB's own lock)
    };
    const Case cases[] = {
        {"live folder, no space", true, true, false},
        {"live folder held by another opening", true, false, true},
        {"restored from the snapshot, no space", false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        StoreScene scene;
        scene.StoreAtRest({{"note", "old"}});
        scene.StoreAtRest({{"note", "packed"}});
        if (c.m_liveFolder)
            scene.LiveFolderWith({{"note", "live"}});
        DBAccessor other;
        if (c.m_heldElsewhere)
        {
            other.SetPath(scene.Folder());
            ASSERT_TRUE(other.Open());
        }
        const auto before = Contents(scene.Root());

        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(scene.Folder(), std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        TestSupport::LogLines log;
        const StoreOpenOutcome outcome = OpenMetadataStore(db, scene.Request(c.m_full ? &full : nullptr));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(outcome.m_problem.empty());
        EXPECT_EQ(outcome.m_source, StoreSource::None);
        // Nothing created, moved, repaired or deleted; the backup was not taken in the snapshot's place.
        EXPECT_EQ(Contents(scene.Root()), before) << log.Text();
        EXPECT_FALSE(log.Contains("repair")) << log.Text();
        lock.Release();
        other.Close();

        std::string value;
        scene.OpenAndRead("note", value);
        EXPECT_EQ(value, c.m_liveFolder ? "live" : "packed");
    }
}

TEST(StoreLifecycleTest, AFailedCloseKeepsTheFolderClosedAndTheNextOpeningUsesIt)
{
    // Every rename fails as on a full disk: the snapshot cannot take its place.
    class FullRename : public FileSystemWrapper
    {
    public:
        using FileSystemWrapper::FileSystemWrapper;
        int Rename(const std::string&, const std::string&) override { return ENOSPC; }
    } full(FileSystemInterface::Default());

    StoreScene scene;
    scene.StoreAtRest({{"note", "packed"}});
    const std::string packed = ReadFile(scene.Snapshot());
    {
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(scene.Folder(), std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        OpenMetadataStore(db, scene.Request());
        ASSERT_TRUE(db.SetString("note", "unpacked"));
        EXPECT_FALSE(CloseMetadataStore(db, scene.Folder(), scene.Snapshot(), true, full));
        // Not opened again: a reopening would have to write, and fail, on the full disk.
        EXPECT_FALSE(db.IsOpen());
    }
    EXPECT_EQ(ReadFile(scene.Snapshot()), packed);
    EXPECT_TRUE(fs::is_directory(scene.Folder()));
    std::string value;
    EXPECT_EQ(scene.OpenAndRead("note", value).m_source, StoreSource::LiveFolder);
    EXPECT_EQ(value, "unpacked");
}

TEST(StoreLifecycleTest, TheFolderLockExcludesASecondOpenerUntilItIsReleased)
{
    StoreScene scene;
    StoreFolderLock first;
    ASSERT_EQ(first.Acquire(scene.Folder(), std::chrono::milliseconds(0)), 0);
    // A second holder in this process conflicts as another process would (open-file-description lock).
    StoreFolderLock second;
    EXPECT_EQ(second.Acquire(scene.Folder(), std::chrono::milliseconds(50)), EWOULDBLOCK);
    EXPECT_FALSE(second.IsHeld());
    // A waiter gets it once the holder lets go within its wait.
    std::thread release([&first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first.Release();
    });
    EXPECT_EQ(second.Acquire(scene.Folder(), std::chrono::seconds(5)), 0);
    release.join();
}

// [SECTION] A process killed at any step

namespace
{
int s_steps = 0;
int s_killAt = 0;

void Step()
{
    if (++s_steps == s_killAt)
        ::kill(::getpid(), SIGKILL);
}

class KillingFs : public FileSystemWrapper
{
public:
    KillingFs() : FileSystemWrapper(FileSystemInterface::Default()) {}
    int OpenFile(const std::string& path, FileOpenMode mode, std::unique_ptr<FileInterface>& file) override
    {
        Step();
        return FileSystemWrapper::OpenFile(path, mode, file);
    }
    int Rename(const std::string& from, const std::string& to) override
    {
        Step();
        const int result = FileSystemWrapper::Rename(from, to);
        Step();
        return result;
    }
    int Remove(const std::string& path) override
    {
        Step();
        return FileSystemWrapper::Remove(path);
    }
    int SyncDirectory(const std::string& path) override
    {
        Step();
        return FileSystemWrapper::SyncDirectory(path);
    }
};

class KillingEnv : public leveldb::EnvWrapper
{
public:
    KillingEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
    leveldb::Status NewWritableFile(const std::string& f, leveldb::WritableFile** r) override
    {
        Step();
        return target()->NewWritableFile(f, r);
    }
    leveldb::Status NewAppendableFile(const std::string& f, leveldb::WritableFile** r) override
    {
        Step();
        return target()->NewAppendableFile(f, r);
    }
    leveldb::Status RemoveFile(const std::string& f) override
    {
        Step();
        return target()->RemoveFile(f);
    }
    leveldb::Status RenameFile(const std::string& from, const std::string& to) override
    {
        Step();
        return target()->RenameFile(from, to);
    }
    leveldb::Status CreateDir(const std::string& d) override
    {
        Step();
        return target()->CreateDir(d);
    }
};

// Runs this program again as the child test `filter` with the variables; the exit status as waitpid gives it.
int RunChild(const std::string& filter, const std::vector<std::string>& variables, pid_t* spawned = nullptr)
{
    if (!spawned)
        return TestSupport::RunChildTest(filter, variables);
    *spawned = TestSupport::SpawnChildTest(filter, variables);
    return *spawned < 0 ? -1 : 0;
}
} // namespace

// Runs only as the child of the test below: opens the store, writes one key (and reports it written by a
// marker file), closes with a snapshot; killed at the step the parent chose.
TEST(StoreLifecycleChild, OpensWritesAndCloses)
{
    const char* mode = std::getenv(k_childModeVariable);
    if (!mode || std::string(mode) != "kill")
        GTEST_SKIP() << "runs only as the child of KilledAtAnyStepOfOpeningOrClosingLosesNoWrite";
    const fs::path root = std::getenv(k_childPathVariable);
    const std::string key = std::getenv(k_childKeyVariable);
    s_killAt = std::atoi(std::getenv(k_childKillAtVariable));
    static KillingEnv env;
    static KillingFs fileSystem;
    StoreOpenRequest request;
    request.m_folder = root / ".P_meta";
    request.m_snapshot = root / "P.tsm";
    request.m_projectName = "P";
    request.m_env = &env;
    request.m_fs = &fileSystem;
    StoreFolderLock lock;
    ASSERT_EQ(lock.Acquire(request.m_folder, std::chrono::seconds(5)), 0);
    DBAccessor db;
    OpenMetadataStore(db, request);
    ASSERT_TRUE(db.IsOpen());
    ASSERT_TRUE(db.SetString(key, "written"));
    std::ofstream((root / ("written-" + key)).string()) << "1";
    ASSERT_TRUE(CloseMetadataStore(db, request.m_folder, request.m_snapshot, true, fileSystem));
    std::fprintf(stderr, "steps: %d\n", s_steps);
}

TEST(StoreLifecycleTest, KilledAtAnyStepOfOpeningOrClosingLosesNoWrite)
{
    StoreScene scene;
    scene.StoreAtRest({{"first", "written"}});
    const std::string atRest = ReadFile(scene.Snapshot());
    // Every trial starts from the same state, so that the steps of one run are the same in every trial.
    struct Case
    {
        const char* name;
        bool snapshot;
        bool liveFolder;
    };
    // A project without archives has its store created, without the creation's syncs.
    const Case cases[] = {{"opening at rest", true, false},
                          {"opening a folder left by a crash", true, true},
                          {"creating the store of a new project", false, false}};
    const auto reset = [&](const Case& c)
    {
        for (fs::directory_iterator it(scene.Root()), end; it != end; ++it)
            fs::remove_all(it->path());
        if (c.snapshot)
            std::ofstream(scene.Snapshot().string(), std::ios::binary) << atRest;
        if (c.liveFolder)
            scene.LiveFolderWith({{"crash", "written"}});
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int killAt = 1;
        for (; killAt < 200; ++killAt)
        {
            SCOPED_TRACE("killed at step " + std::to_string(killAt));
            reset(c);
            std::set<std::string> written;
            if (c.snapshot)
                written.insert("first");
            if (c.liveFolder)
                written.insert("crash");
            const int status = RunChild("StoreLifecycleChild.OpensWritesAndCloses",
                                        {std::string(k_childModeVariable) + "=kill",
                                         std::string(k_childPathVariable) + "=" + scene.Root().string(),
                                         std::string(k_childKillAtVariable) + "=" + std::to_string(killAt),
                                         std::string(k_childKeyVariable) + "=key"});
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            if (fs::exists(scene.Root() / "written-key"))
                written.insert("key");

            // Every write that completed is there, whatever the kill left; nothing was taken for damage.
            for (int reopening = 0; reopening < 2; ++reopening)
            {
                StoreFolderLock lock;
                ASSERT_EQ(lock.Acquire(scene.Folder(), std::chrono::milliseconds(0)), 0);
                DBAccessor db;
                const StoreOpenOutcome outcome = OpenMetadataStore(db, scene.Request());
                ASSERT_TRUE(db.IsOpen()) << outcome.m_problem;
                for (const std::string& done : written)
                    EXPECT_EQ(db.GetString(done, "<lost>"), "written") << done;
                EXPECT_TRUE(NamesWith(scene.Root(), ".broken-").empty());
                EXPECT_TRUE(NamesWith(scene.Root(), ".lost-").empty());
                ASSERT_TRUE(CloseMetadataStore(db, scene.Folder(), scene.Snapshot(), true));
                // Nothing the killed close left behind survives the next opening: no copy of the store, kept
                // aside or not, only the snapshot, its backup and the lock file. A creation cut off before the
                // store was complete leaves its folder aside as a leftover, never removed.
                for (fs::directory_iterator it(scene.Root()), end; it != end; ++it)
                {
                    const std::string name = it->path().filename().string();
                    const bool leftover = !c.snapshot && name.rfind("P_meta.leftover-", 0) == 0;
                    EXPECT_TRUE(name == "P.tsm" || name == "P.bak" || name == ".P_meta.lock" ||
                                name.rfind("written-", 0) == 0 || leftover)
                        << name;
                }
            }
            if (WIFEXITED(status))
                break;
        }
        // The child ran through once no step was left to kill at; opening and closing have many steps.
        EXPECT_GT(killAt, 10);
        EXPECT_LT(killAt, 200);
    }
}

// [SECTION] Copies of a crashed project

// Runs only as the child of the test below: opens the project, writes records (each acknowledged in the
// ledger), and dies without closing.
TEST(StoreLifecycleChild, WritesRecordsAndDies)
{
    const char* mode = std::getenv(k_childModeVariable);
    if (!mode || std::string(mode) != "crash")
        GTEST_SKIP() << "runs only as the child of CopiesOfACrashedProjectKeepEveryRecordWhateverTheirFileTimes";
    TestSupport::LedgerWriter ledger(std::getenv(k_childLedgerVariable));
    ASSERT_TRUE(ledger.IsOpen());
    Project project = OpenProject(std::getenv(k_childPathVariable));
    DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(db.IsOpen());
    for (int i = 0; i < 300; ++i)
    {
        const std::string key = "crashed" + std::to_string(i);
        if (db.SetString(key, key + "-value"))
        {
            ASSERT_TRUE(ledger.Acknowledge(key, key + "-value"));
        }
    }
    ::kill(::getpid(), SIGKILL);
}

TEST(StoreLifecycleTest, CopiesOfACrashedProjectKeepEveryRecordWhateverTheirFileTimes)
{
    ScratchFolder scratch;
    const std::string ledgerPath = (scratch.Path() / "ledger").string();
    fs::path volume;
    {
        // A session closed properly (a snapshot and its backup), then one that crashed (a live folder).
        TestSupport::LedgerWriter ledger(ledgerPath);
        Project project = CreateProject(scratch.Path(), "Crash", false);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        volume = project.GetPathToTsjFile();
        for (int i = 0; i < 200; ++i)
        {
            const std::string key = "closed" + std::to_string(i);
            if (project.GetDBAccessor().SetString(key, key + "-value"))
            {
                ASSERT_TRUE(ledger.Acknowledge(key, key + "-value"));
            }
        }
    }
    const int status = TestSupport::RunChildTest("StoreLifecycleChild.WritesRecordsAndDies",
                                                 {std::string(k_childModeVariable) + "=crash",
                                                  std::string(k_childPathVariable) + "=" + volume.string(),
                                                  std::string(k_childLedgerVariable) + "=" + ledgerPath});
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const fs::path original = volume.parent_path();
    ASSERT_TRUE(fs::is_directory(original / ".Crash_meta"));
    ASSERT_TRUE(fs::is_regular_file(original / "Crash.tsm"));
    const auto records = TestSupport::ReadLedger(ledgerPath);
    ASSERT_EQ(records.size(), 500u);

    // Copies as a user makes them (file times are the copy's, in whatever order cp went), and with the times
    // of the snapshot and the folder's files stepped either way.
    struct Case
    {
        const char* m_name;
        const char* m_touch; // run in the copy's folder; "" for none
    };
    const Case cases[] = {
        {"cp -r as it is", ""},
        {"the snapshot a day later than the folder", "touch -d '+1 day' Crash.tsm Crash.bak"},
        {"the folder's files a day earlier than the snapshot", "touch -d '-1 day' .Crash_meta/*"},
        {"the folder's files a day later than the snapshot", "touch -d '+1 day' .Crash_meta/*"},
    };
    int copy = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        const fs::path folder = scratch.Path() / ("copy" + std::to_string(++copy));
        ASSERT_EQ(std::system(("cp -r '" + original.string() + "' '" + folder.string() + "'").c_str()), 0);
        if (*c.m_touch)
        {
            ASSERT_EQ(std::system(("cd '" + folder.string() + "' && " + c.m_touch).c_str()), 0);
        }
        for (int opening = 0; opening < 2; ++opening)
        {
            Project project = OpenProject(folder / "Crash.tsj");
            DBAccessor db = project.GetDBAccessor();
            ASSERT_TRUE(db.IsOpen());
            const auto missing = TestSupport::MissingRecords(
                records, [&db](const std::string& key, std::string& value)
                { return (value = db.GetString(key, "\x01")) != "\x01"; });
            EXPECT_TRUE(missing.empty()) << missing.size() << " records lost, the first " << missing.front();
        }
        for (const char* tag : {".leftover-", ".kept-", ".broken-", ".damaged-"})
        {
            EXPECT_TRUE(NamesWith(folder, tag).empty()) << tag;
        }
        EXPECT_FALSE(fs::exists(folder / ".Crash_meta"));
    }
}

// [SECTION] Two processes, real projects

namespace
{
constexpr int k_raceRounds = 25;

int s_refused = 0;

// Opens the project (retrying while another process holds it), stores `key`, closes. False when the project
// never opened with its store within the time allowed.
bool OpenStoreClose(const fs::path& volume, const std::string& key)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        Project project = OpenProject(volume);
        if (project.GetStatus() == PS_VALID && project.GetDBAccessor().IsOpen())
        {
            const bool stored = project.GetDBAccessor().SetString(key, "written");
            project.Close();
            return stored;
        }
        project.Close();
        ++s_refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
} // namespace

TEST(StoreLifecycleChild, OpensAndClosesInTurns)
{
    const char* mode = std::getenv(k_childModeVariable);
    if (!mode || std::string(mode) != "race")
        GTEST_SKIP() << "runs only as the child of ClosingWhileAnotherProcessOpensLosesNothing";
    const fs::path volume = std::getenv(k_childPathVariable);
    for (int round = 0; round < k_raceRounds; ++round)
        ASSERT_TRUE(OpenStoreClose(volume, "child" + std::to_string(round))) << round;
}

TEST(StoreLifecycleTest, ClosingWhileAnotherProcessOpensLosesNothing)
{
    ScratchFolder folder;
    fs::path volume;
    {
        Project project = CreateProject(folder.Path(), "Race", false);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        volume = project.GetPathToTsjFile();
    }
    pid_t child = 0;
    ASSERT_EQ(RunChild("StoreLifecycleChild.OpensAndClosesInTurns",
                       {std::string(k_childModeVariable) + "=race",
                        std::string(k_childPathVariable) + "=" + volume.string()},
                       &child),
              0);
    for (int round = 0; round < k_raceRounds; ++round)
        EXPECT_TRUE(OpenStoreClose(volume, "parent" + std::to_string(round))) << round;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // How often this process found the project held by the other (the race actually ran).
    RecordProperty("refused", s_refused);

    Project project = OpenProject(volume);
    DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(db.IsOpen());
    for (int round = 0; round < k_raceRounds; ++round)
    {
        EXPECT_EQ(db.GetString("parent" + std::to_string(round), "<lost>"), "written") << round;
        EXPECT_EQ(db.GetString("child" + std::to_string(round), "<lost>"), "written") << round;
    }
    const fs::path projectFolder = volume.parent_path();
    EXPECT_TRUE(NamesWith(projectFolder, ".broken-").empty());
    EXPECT_TRUE(NamesWith(projectFolder, ".leftover-").empty());
    EXPECT_TRUE(NamesWith(projectFolder, ".lost-").empty());
}

// [SECTION] A real small file system (where this process may mount one)

TEST(StoreLifecycleTest, OnASmallFileSystemTheRestoreTakesTheRoomItNeedsAndSaysWhyWhenItIsMissing)
{
    ScratchFolder scratch;
    TestSupport::SmallFileSystem small(scratch.Path() / "small", uint64_t(16) << 20);
    if (!small.Mounted())
        GTEST_SKIP() << small.Why();
    const fs::path mountPoint = small.Path();

    StoreOpenRequest request;
    request.m_folder = mountPoint / ".P_meta";
    request.m_snapshot = mountPoint / "P.tsm";
    request.m_projectName = "P";
    // About 1 MB of records, acknowledged in a ledger outside the small file system.
    const std::string ledgerPath = (scratch.Path() / "ledger").string();
    {
        TestSupport::LedgerWriter ledger(ledgerPath);
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(request.m_folder, std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        OpenMetadataStore(db, request);
        ASSERT_TRUE(db.IsOpen());
        for (int i = 0; i < 1000; ++i)
        {
            const std::string key = "record" + std::to_string(i);
            const std::string value = std::to_string(i * 7919) + std::string(1000, char('a' + i % 26));
            if (db.SetString(key, value))
            {
                ASSERT_TRUE(ledger.Acknowledge(key, value));
            }
        }
        ASSERT_TRUE(CloseMetadataStore(db, request.m_folder, request.m_snapshot, true));
    }
    fs::copy_file(request.m_snapshot, mountPoint / "P.bak");
    const auto records = TestSupport::ReadLedger(ledgerPath);
    ASSERT_EQ(records.size(), 1000u);
    const auto openAndCheck = [&](bool expectOpen) -> std::string
    {
        StoreFolderLock lock;
        EXPECT_EQ(lock.Acquire(request.m_folder, std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        const StoreOpenOutcome outcome = OpenMetadataStore(db, request);
        EXPECT_EQ(db.IsOpen(), expectOpen) << outcome.m_problem;
        if (db.IsOpen())
        {
            EXPECT_EQ(outcome.m_source, StoreSource::Snapshot);
            const auto missing = TestSupport::MissingRecords(
                records, [&db](const std::string& key, std::string& value)
                { return (value = db.GetString(key, "\x01")) != "\x01"; });
            EXPECT_TRUE(missing.empty()) << missing.size() << " records lost, the first " << missing.front();
            EXPECT_TRUE(CloseMetadataStore(db, request.m_folder, request.m_snapshot, false));
        }
        return outcome.m_problem;
    };

    // Less room than the restore writes: refused, the reason in words with the figures, the backup not taken
    // instead, nothing created.
    const uint64_t snapshotSize = fs::file_size(request.m_snapshot);
    small.FillLeaving(snapshotSize / 2);
    {
        const auto before = Contents(mountPoint);
        const std::string problem = openAndCheck(false);
        EXPECT_NE(problem.find("not enough free space"), std::string::npos) << problem;
        EXPECT_NE(problem.find("are needed"), std::string::npos) << problem;
        EXPECT_NE(problem.find("are free"), std::string::npos) << problem;
        EXPECT_EQ(Contents(mountPoint), before);
    }
    // Far less than the 64 MiB an earlier margin wanted, but room for what the restore and the opening write
    // (the records' 1 MB twice over: the log and the table the opening makes of it).
    small.RemoveFiller();
    small.FillLeaving(uint64_t(5) << 20);
    EXPECT_LT(small.FreeBytes(), uint64_t(6) << 20);
    EXPECT_TRUE(openAndCheck(true).empty());
    small.RemoveFiller();

    // A live folder on a file system filled to the last byte: LevelDB cannot open it (it must write), and
    // that is not damage.
    {
        ASSERT_EQ(RestoreSnapshot(request.m_snapshot, request.m_folder), RestoreResult::Restored);
        DBAccessor db;
        db.SetPath(request.m_folder);
        ASSERT_TRUE(db.Open());
        ASSERT_TRUE(db.SetString("live", "written"));
        ASSERT_TRUE(db.CloseAndWait());
    }
    small.FillLeaving(0);
    {
        const auto before = Contents(mountPoint);
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(request.m_folder, std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        const StoreOpenOutcome outcome = OpenMetadataStore(db, request);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(outcome.m_problem.empty());
        EXPECT_EQ(Contents(mountPoint), before);
        EXPECT_TRUE(NamesWith(mountPoint, ".broken-").empty());
    }
    small.RemoveFiller();
    {
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(request.m_folder, std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        EXPECT_EQ(OpenMetadataStore(db, request).m_source, StoreSource::LiveFolder);
        EXPECT_EQ(db.GetString("record7", "<lost>"), records.at("record7"));
        EXPECT_EQ(db.GetString("live", "<lost>"), "written");
        EXPECT_TRUE(CloseMetadataStore(db, request.m_folder, request.m_snapshot, true));
    }
}

TEST(StoreLifecycleTest, TheUserIsToldWhyTheMetadataDidNotOpen)
{
    // The project's notification carries the reason (here: no room on a small file system).
    ScratchFolder scratch;
    TestSupport::SmallFileSystem small(scratch.Path() / "small", uint64_t(4) << 20);
    if (!small.Mounted())
        GTEST_SKIP() << small.Why();
    fs::path volume;
    {
        Project project = CreateProject(small.Path(), "Full", false);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        volume = project.GetPathToTsjFile();
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(project.GetDBAccessor().SetString("r" + std::to_string(i), std::string(1000, 'x' + i % 3)));
    }
    small.FillLeaving(0);
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto previous = Platform::SetMessageBoxPresenter(presenter);
    {
        Project project = OpenProject(volume);
        EXPECT_FALSE(project.GetDBAccessor().IsOpen());
    }
    Platform::SetMessageBoxPresenter(previous);
    std::string shown;
    for (const Platform::MessageBoxRequest& box : presenter->GetShown())
        shown += box.text;
    EXPECT_NE(shown.find("cannot be opened (there is not enough free space"), std::string::npos) << shown;
    small.RemoveFiller();
    Project project = OpenProject(volume);
    EXPECT_EQ(project.GetDBAccessor().GetString("r299", "<lost>"), std::string(1000, 'x' + 299 % 3));
}

// [SECTION] Placement

TEST(StoreLifecycleTest, AProjectOpenedThroughALinkFindsWhatItsRealPathFinds)
{
    ScratchFolder folder;
    fs::path real;
    {
        Project project = CreateProject(folder.Path(), "Real", false);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        real = project.GetPathToTsjFile();
        ASSERT_TRUE(project.GetDBAccessor().SetString("note", "by the real path"));
    }
    fs::create_directory(folder.Path() / "links");
    const fs::path link = folder.Path() / "links" / "Alias.tsj";
    fs::create_symlink(real, link);

    fs::path realMask;
    {
        Project project = OpenProject(real);
        realMask = project.GetPathToTskFile();
    }
    {
        Project project = OpenProject(link);
        EXPECT_EQ(project.GetDBAccessor().GetString("note", "<absent>"), "by the real path");
        EXPECT_EQ(project.GetPathToTskFile(), realMask);
        ASSERT_TRUE(project.GetDBAccessor().SetString("note", "through the link"));
    }
    EXPECT_EQ(NamesWith(folder.Path() / "links", "Alias").size(), 1u) << "only the link itself";
    {
        Project project = OpenProject(real);
        EXPECT_EQ(project.GetDBAccessor().GetString("note", "<absent>"), "through the link");
    }

    // A snapshot an earlier version kept beside the link is taken to the real place once.
    fs::rename(real.parent_path() / "Real.tsm", folder.Path() / "links" / "Alias.tsm");
    {
        TestSupport::LogLines log;
        Project project = OpenProject(link);
        EXPECT_EQ(project.GetDBAccessor().GetString("note", "<absent>"), "through the link") << log.Text();
        EXPECT_TRUE(log.Contains("was moved to")) << log.Text();
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "links" / "Alias.tsm"));
    EXPECT_TRUE(fs::is_regular_file(real.parent_path() / "Real.tsm"));
}

} // namespace StoreLifecycleTestLocal

// The metadata store's opening and closing protocol on real folders: what an opening does with each state a
// close (finished, failed or killed) can leave; failures that say nothing about the folder (locked, no space)
// touch nothing; a process killed at any step of opening or closing loses no completed write; projects closed
// in one process while another opens them lose nothing.
//
// Second processes are this test program run again (through /proc/self/exe) with one child test selected and
// its instructions in environment variables; its exit status is the child test's verdict.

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

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/Snapshot.h"
#include "ProjectFileIO/StoreLifecycle.h"
#include "ProjectTestSupport.h"

extern char** environ;

using namespace ProjectIO;
using ProjectTestSupport::LogCapture;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_childModeVariable = "TS_STORE_CHILD_MODE";
constexpr const char* k_childPathVariable = "TS_STORE_CHILD_PATH";
constexpr const char* k_childKillAtVariable = "TS_STORE_CHILD_KILL_AT";
constexpr const char* k_childKeyVariable = "TS_STORE_CHILD_KEY";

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

    // A live folder holding the snapshot's records and `pairs`, closed without packing (as a crash leaves it).
    void LiveFolderWith(const std::map<std::string, std::string>& pairs)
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
        // A name part that a folder set aside carries afterwards ("" for none).
        const char* m_aside;
    };
    const Case cases[] = {
        {"at rest: the snapshot", [](StoreScene&) {}, "packed", StoreSource::Snapshot, ""},
        {"a live folder newer than the snapshot (a crash) wins",
         [](StoreScene& s) { s.LiveFolderWith({{"note", "live"}}); }, "live", StoreSource::LiveFolder, ""},
        {"a folder older than the snapshot is what a cut-off close left",
         [](StoreScene& s)
         {
             s.LiveFolderWith({{"note", "stale"}});
             AgeFiles(s.Folder(), 3600);
         },
         "packed", StoreSource::Snapshot, ".leftover-"},
        {"an empty folder never wins", [](StoreScene& s) { fs::create_directory(s.Folder()); }, "packed",
         StoreSource::Snapshot, ".leftover-"},
        {"a folder whose removal was cut off (missing table files) never wins",
         [](StoreScene& s)
         {
             s.LiveFolderWith({{"note", "partial"}, {"bulk", std::string(200000, 'b')}});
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
        {"a damaged snapshot falls back to the backup",
         [](StoreScene& s)
         {
             fs::copy_file(s.Snapshot(), s.Backup());
             std::ofstream(s.Snapshot().string(), std::ios::trunc) << "not an archive";
         },
         "packed", StoreSource::Backup, ""},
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
        for (const char* tag : {".leftover-", ".lost-"})
        {
            EXPECT_EQ(NamesWith(scene.Root(), tag).size(), std::string(tag) == c.m_aside ? 1u : 0u) << tag;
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
        LogCapture log;
        const StoreOpenOutcome outcome = OpenMetadataStore(db, scene.Request(c.m_full ? &full : nullptr));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(outcome.m_problem.empty());
        EXPECT_EQ(outcome.m_source, StoreSource::None);
        // Nothing created, moved, repaired or deleted; the backup was not taken in the snapshot's place.
        EXPECT_EQ(Contents(scene.Root()), before) << log.All();
        EXPECT_FALSE(log.Contains("repair")) << log.All();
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
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {program.data(), filterArgument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    if (spawned)
    {
        *spawned = child;
        return 0;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return status;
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
    const auto reset = [&](bool liveFolder)
    {
        for (fs::directory_iterator it(scene.Root()), end; it != end; ++it)
            fs::remove_all(it->path());
        std::ofstream(scene.Snapshot().string(), std::ios::binary) << atRest;
        if (liveFolder)
            scene.LiveFolderWith({{"crash", "written"}});
    };
    for (const bool liveFolder : {false, true})
    {
        SCOPED_TRACE(liveFolder ? "opening a folder left by a crash" : "opening at rest");
        int killAt = 1;
        for (; killAt < 200; ++killAt)
        {
            SCOPED_TRACE("killed at step " + std::to_string(killAt));
            reset(liveFolder);
            std::set<std::string> written = {"first"};
            if (liveFolder)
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
            }
            if (WIFEXITED(status))
                break;
        }
        // The child ran through once no step was left to kill at; opening and closing have many steps.
        EXPECT_GT(killAt, 10);
        EXPECT_LT(killAt, 200);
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

// [SECTION] A real full file system (where this process may mount one)

TEST(StoreLifecycleTest, OnAFullFileSystemTheStoreStaysClosedAndNothingIsLost)
{
    ScratchFolder scratch;
    const fs::path mountPoint = scratch.Path() / "small";
    fs::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    struct Unmount
    {
        fs::path m_path;
        ~Unmount() { ::umount2(m_path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    StoreOpenRequest request;
    request.m_folder = mountPoint / ".P_meta";
    request.m_snapshot = mountPoint / "P.tsm";
    request.m_projectName = "P";
    {
        // A store at rest, then a crash-left live folder with one more record.
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(request.m_folder, std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        OpenMetadataStore(db, request);
        ASSERT_TRUE(db.SetString("packed", "written"));
        ASSERT_TRUE(CloseMetadataStore(db, request.m_folder, request.m_snapshot, true));
    }
    fs::copy_file(request.m_snapshot, mountPoint / "P.bak");

    // No room to restore the snapshot (the restore keeps a margin free): refused, the backup not taken
    // instead, nothing created.
    {
        const auto before = Contents(mountPoint);
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(request.m_folder, std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        const StoreOpenOutcome outcome = OpenMetadataStore(db, request);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(outcome.m_problem.empty());
        EXPECT_EQ(Contents(mountPoint), before);
    }

    // A live folder on a file system filled to the last byte: LevelDB cannot open it (it must write), and
    // that is not damage.
    {
        ASSERT_EQ(RestoreSnapshot(request.m_snapshot, request.m_folder, RestoreLimits{1 << 20, 0}), RestoreResult::Restored);
        DBAccessor db;
        db.SetPath(request.m_folder);
        ASSERT_TRUE(db.Open());
        ASSERT_TRUE(db.SetString("live", "written"));
        ASSERT_TRUE(db.CloseAndWait());
    }
    {
        std::ofstream filler((mountPoint / "filler").string(), std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()))
        {
        }
    }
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
    fs::remove(mountPoint / "filler");
    {
        StoreFolderLock lock;
        ASSERT_EQ(lock.Acquire(request.m_folder, std::chrono::milliseconds(0)), 0);
        DBAccessor db;
        EXPECT_EQ(OpenMetadataStore(db, request).m_source, StoreSource::LiveFolder);
        EXPECT_EQ(db.GetString("packed", "<lost>"), "written");
        EXPECT_EQ(db.GetString("live", "<lost>"), "written");
        EXPECT_TRUE(CloseMetadataStore(db, request.m_folder, request.m_snapshot, true));
    }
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
        LogCapture log;
        Project project = OpenProject(link);
        EXPECT_EQ(project.GetDBAccessor().GetString("note", "<absent>"), "through the link") << log.All();
        EXPECT_TRUE(log.Contains("was moved to")) << log.All();
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "links" / "Alias.tsm"));
    EXPECT_TRUE(fs::is_regular_file(real.parent_path() / "Real.tsm"));
}

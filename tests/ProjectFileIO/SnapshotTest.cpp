// Metadata snapshots of native projects on real folders: closing packs the store into N.tsm (the previous one
// kept as N.bak), opening restores from the live folder, else N.tsm, else N.bak; unsafe archives are refused;
// a failed snapshot keeps everything; a process killed between metadata writes loses none that completed.

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/Snapshot.h"
#include "ProjectTestSupport.h"

extern char** environ;

using namespace ProjectIO;
using ProjectTestSupport::LogCapture;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_childProjectVariable = "TS_SNAPSHOT_CHILD_PROJECT";
constexpr const char* k_childPipeVariable = "TS_SNAPSHOT_CHILD_PIPE";

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

// A zip archive with the given entry names (each holding its own name), written by Python's zipfile, which
// stores any name it is given.
bool WriteArchiveWithNames(const fs::path& archive, const std::vector<std::string>& names)
{
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const std::string& name : names)
        script += "z.writestr('" + name + "', '" + name + "')\n";
    script += "z.close()\n";
    const fs::path scriptPath = archive.parent_path() / "make_archive.py";
    WriteFile(scriptPath, script);
    const std::string command = "/usr/bin/python3 '" + scriptPath.string() + "' '" + archive.string() + "'";
    return std::system(command.c_str()) == 0;
}

class SnapshotTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        Project project = CreateProject(m_folder.Path(), "Notes", false);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        m_volume = project.GetPathToTsjFile();
        m_projectFolder = m_volume.parent_path();
    }

    fs::path Snapshot() const { return m_projectFolder / "Notes.tsm"; }
    fs::path Backup() const { return m_projectFolder / "Notes.bak"; }
    fs::path LiveFolder() const { return m_projectFolder / ".Notes_meta"; }

    // Opens the project, stores key = value, closes it.
    void Store(const std::string& key, const std::string& value)
    {
        Project project = OpenProject(m_volume);
        ASSERT_TRUE(project.GetDBAccessor().IsOpen());
        ASSERT_TRUE(project.GetDBAccessor().SetString(key, value));
    }

    std::string Read(const std::string& key)
    {
        Project project = OpenProject(m_volume);
        return project.GetDBAccessor().GetString(key, "<absent>");
    }

    ScratchFolder m_folder;
    fs::path m_volume;
    fs::path m_projectFolder;
};

} // namespace

TEST_F(SnapshotTest, ClosingPacksTheStoreAndKeepsThePreviousSnapshotAsBackup)
{
    Store("note", "first");
    EXPECT_TRUE(fs::is_regular_file(Snapshot()));
    // Creating the project stored its creation time, so the snapshot packed then is the first backup.
    EXPECT_TRUE(fs::exists(Backup()));
    EXPECT_FALSE(fs::exists(LiveFolder()));
    const std::string firstSnapshot = ReadFile(Snapshot());

    Store("note", "second");
    EXPECT_EQ(ReadFile(Backup()), firstSnapshot);
    EXPECT_FALSE(fs::exists(LiveFolder()));
    EXPECT_EQ(Read("note"), "second");

    // A project only read leaves its snapshot as it was.
    const std::string secondSnapshot = ReadFile(Snapshot());
    EXPECT_EQ(Read("note"), "second");
    EXPECT_EQ(ReadFile(Snapshot()), secondSnapshot);
    EXPECT_EQ(ReadFile(Backup()), firstSnapshot);
}

TEST_F(SnapshotTest, OpeningUsesTheLiveFolderThenTheSnapshotThenTheBackup)
{
    Store("note", "old");
    Store("note", "new"); // N.tsm: new, N.bak: old

    struct Case
    {
        const char* m_name;
        void (*m_prepare)(SnapshotTest&);
        const char* m_expected;
    };
    const Case cases[] = {
        {"snapshot", [](SnapshotTest&) {}, "new"},
        {"damaged snapshot falls back to the backup", [](SnapshotTest& t) { WriteFile(t.Snapshot(), "not a zip"); },
         "old"},
        {"missing snapshot falls back to the backup", [](SnapshotTest& t) { fs::remove(t.Snapshot()); }, "old"},
        {"a folder left by a crash wins over the snapshot",
         [](SnapshotTest& t) { ASSERT_TRUE(RestoreMetadataSnapshot(t.Backup(), t.LiveFolder())); }, "old"},
        {"a leftover partial snapshot is ignored and removed",
         [](SnapshotTest& t) { WriteFile(SnapshotTempPath(t.Snapshot()), "half written"); }, "new"},
        {"no snapshot at all gives an empty store",
         [](SnapshotTest& t)
         {
             fs::remove(t.Snapshot());
             fs::remove(t.Backup());
         },
         "<absent>"},
    };
    const std::string snapshot = ReadFile(Snapshot());
    const std::string backup = ReadFile(Backup());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        WriteFile(Snapshot(), snapshot);
        WriteFile(Backup(), backup);
        fs::remove_all(LiveFolder());
        c.m_prepare(*this);
        {
            Project project = OpenProject(m_volume);
            EXPECT_EQ(project.GetDBAccessor().GetString("note", "<absent>"), c.m_expected);
            EXPECT_FALSE(fs::exists(SnapshotTempPath(Snapshot())));
        }
        EXPECT_FALSE(fs::exists(LiveFolder()));
    }
    // A crash-left folder is packed at closing even when nothing was written, so it is not lost.
    WriteFile(Snapshot(), snapshot);
    WriteFile(Backup(), backup);
    ASSERT_TRUE(RestoreMetadataSnapshot(Backup(), LiveFolder()));
    { Project project = OpenProject(m_volume); }
    EXPECT_FALSE(fs::exists(LiveFolder()));
    fs::remove(Backup());
    EXPECT_EQ(Read("note"), "old");
}

TEST_F(SnapshotTest, RestoreRefusesArchivesWithEntriesOutsideTheirFolder)
{
    const fs::path target = m_folder.Path() / "restored";
    for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
             {"CURRENT", "../escaped"}, {"CURRENT", "sub/file"}, {"/absolute"}, {"CURRENT", "..\\\\escaped"}})
    {
        SCOPED_TRACE(names.back());
        const fs::path archive = m_folder.Path() / "unsafe.zip";
        ASSERT_TRUE(WriteArchiveWithNames(archive, names));
        EXPECT_FALSE(RestoreMetadataSnapshot(archive, target));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target.string() + ".restore"));
        EXPECT_FALSE(fs::exists(m_folder.Path() / "escaped"));
        EXPECT_FALSE(fs::exists("/absolute"));
    }

    // Through the project: an unsafe N.tsm is not restored, the backup is used instead.
    Store("note", "safe");
    fs::rename(Snapshot(), Backup());
    ASSERT_TRUE(WriteArchiveWithNames(Snapshot(), {"CURRENT", "../escaped"}));
    EXPECT_EQ(Read("note"), "safe");
    EXPECT_FALSE(fs::exists(m_projectFolder / "escaped"));
    EXPECT_FALSE(fs::exists(m_folder.Path() / "escaped"));
}

TEST_F(SnapshotTest, RestoreStreamsEntriesAndRefusesWhatExceedsItsLimits)
{
    // A small archive holding one large entry of zeros: restored in chunks, never whole in memory.
    const uint64_t large = uint64_t(384) << 20;
    const fs::path archive = m_folder.Path() / "zeros.zip";
    const fs::path scriptPath = m_folder.Path() / "zeros.py";
    WriteFile(scriptPath, "import zipfile,sys\n"
                          "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                          "z.writestr('000005.ldb',bytes(" + std::to_string(large) + "))\n"
                          "z.writestr('CURRENT','MANIFEST-000004\\n')\n"
                          "z.close()\n");
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + scriptPath.string() + "' '" + archive.string() + "'").c_str()), 0);
    ASSERT_LT(fs::file_size(archive), large / 100);

    struct rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const fs::path target = m_folder.Path() / "restored";
    {
        LogCapture log;
        ASSERT_EQ(RestoreSnapshot(archive, target), RestoreResult::Restored) << log.All();
    }
    EXPECT_EQ(fs::file_size(target / "000005.ldb"), large);
    EXPECT_EQ(ReadFile(target / "CURRENT"), "MANIFEST-000004\n");
    struct rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, long(large >> 10) / 4) << "peak memory grew by KiB";
    fs::remove_all(target);

    // Refused for its size or for the free space: the archive may be whole, so that is not damage.
    struct Case
    {
        const char* m_name;
        RestoreLimits m_limits;
    };
    const Case cases[] = {
        {"over the total", RestoreLimits{large - 1, 0}},
        {"not enough free space", RestoreLimits{uint64_t(1) << 60, uint64_t(1) << 59}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        LogCapture log;
        EXPECT_EQ(RestoreSnapshot(archive, target, c.m_limits), RestoreResult::Failed);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target.string() + ".restore"));
    }
}

TEST_F(SnapshotTest, AFailedSnapshotKeepsTheOldSnapshotAndTheLiveFolder)
{
    Store("note", "packed");
    const std::string packed = ReadFile(Snapshot());
    {
        LogCapture log;
        Project project = OpenProject(m_volume);
        ASSERT_TRUE(project.GetDBAccessor().SetString("note", "unpacked"));
        // A folder that cannot be replaced stands where the new snapshot is written.
        fs::create_directories(SnapshotTempPath(Snapshot()) / "blocker");
        project.Close();
        EXPECT_TRUE(log.Contains("Can not create zip file!.")) << log.All();
        EXPECT_TRUE(log.Contains("stay in")) << log.All();
    }
    EXPECT_EQ(ReadFile(Snapshot()), packed);
    EXPECT_TRUE(fs::is_directory(LiveFolder()));
    fs::remove_all(SnapshotTempPath(Snapshot()));
    // The next opening works on the kept folder, and its closing packs it.
    EXPECT_EQ(Read("note"), "unpacked");
    EXPECT_FALSE(fs::exists(LiveFolder()));
    EXPECT_EQ(ReadFile(Backup()), packed);
}

TEST_F(SnapshotTest, AFailedRenameLeavesTheBackupAndNoPartialSnapshot)
{
    Store("note", "first");
    const std::string first = ReadFile(Snapshot());
    const fs::path folder = m_folder.Path() / "store";
    ASSERT_TRUE(RestoreMetadataSnapshot(Snapshot(), folder));

    class FailingRename : public FileSystemWrapper
    {
    public:
        using FileSystemWrapper::FileSystemWrapper;
        int Rename(const std::string& from, const std::string& to) override
        {
            if (from.size() > 4 && from.substr(from.size() - 4) == ".tmp")
                return EIO;
            return FileSystemWrapper::Rename(from, to);
        }
    } failing(FileSystemInterface::Default());

    LogCapture log;
    EXPECT_FALSE(WriteMetadataSnapshot(folder, Snapshot(), failing));
    EXPECT_TRUE(log.Contains("Can not create zip file!."));
    EXPECT_FALSE(fs::exists(SnapshotTempPath(Snapshot())));
    EXPECT_EQ(ReadFile(Backup()), first);
    EXPECT_TRUE(WriteMetadataSnapshot(folder, Snapshot()));
    EXPECT_TRUE(fs::is_regular_file(Snapshot()));
}

// [SECTION] A process killed between metadata writes

// Runs only as the child of the test below: opens the project and writes numbered records for ever,
// reporting each completed write through the pipe.
TEST(SnapshotChild, WritesRecordsUntilKilled)
{
    const char* project = std::getenv(k_childProjectVariable);
    const char* pipe = std::getenv(k_childPipeVariable);
    if (!project || !pipe)
        GTEST_SKIP() << "runs only as the child of KilledWriterLosesNoCompletedRecord";
    const int fd = std::atoi(pipe);
    Project opened = OpenProject(project);
    DBAccessor db = opened.GetDBAccessor();
    ASSERT_TRUE(db.IsOpen());
    for (uint32_t i = 0;; ++i)
    {
        ASSERT_TRUE(db.SetString("record" + std::to_string(i), std::string(100, char('a' + i % 26))));
        if (::write(fd, &i, sizeof i) != sizeof i)
            return;
    }
}

TEST_F(SnapshotTest, KilledWriterLosesNoCompletedRecord)
{
    Store("before", "kept");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);

    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e)
        variables.emplace_back(*e);
    variables.push_back(std::string(k_childProjectVariable) + "=" + m_volume.string());
    variables.push_back(std::string(k_childPipeVariable) + "=" + std::to_string(fds[1]));
    std::vector<char*> environment;
    for (std::string& v : variables)
        environment.push_back(v.data());
    environment.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SnapshotChild.WritesRecordsUntilKilled";
    char* arguments[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
    ::close(fds[1]);

    // Kill it in the middle of its writes, well after the first ones completed.
    uint32_t last = 0;
    bool any = false;
    for (int received = 0; received < 300; ++received)
    {
        uint32_t index = 0;
        if (::read(fds[0], &index, sizeof index) != sizeof index)
            break;
        last = index;
        any = true;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(any) << "the child reported no write";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::is_directory(LiveFolder()));

    {
        Project project = OpenProject(m_volume);
        DBAccessor db = project.GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        EXPECT_EQ(db.GetString("before", ""), "kept");
        for (uint32_t i = 0; i <= last; ++i)
            ASSERT_EQ(db.GetString("record" + std::to_string(i), ""), std::string(100, char('a' + i % 26)))
                << "record " << i << " of " << last;
    }
    // Closing packed the recovered folder.
    EXPECT_FALSE(fs::exists(LiveFolder()));
    EXPECT_EQ(Read("record" + std::to_string(last)), std::string(100, char('a' + last % 26)));
}

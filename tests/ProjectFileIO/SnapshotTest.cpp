// Metadata snapshots of native projects on real folders: closing packs the store into N.tsm (the previous one
// kept as N.bak), opening restores from the live folder, else N.tsm, else N.bak; unsafe archives are refused;
// damaged ones are salvaged entry by entry and kept where no rotation reaches them; an entry declaring far
// more than it stores is damage; a failed snapshot keeps everything; a process killed between metadata writes
// loses none that completed.

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>

#include "Platform/MessageBox.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/Snapshot.h"
#include "ProjectTestSupport.h"
#include "Framework/QVZipReader.h"
#include "Support/Ledger.h"

extern char** environ;

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace SnapshotTestLocal
{

using namespace ProjectIO;
using TestSupport::LogLines;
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

// The entries of an archive held in memory, by name, with their bytes.
std::map<std::string, std::string> Entries(const std::string& archive)
{
    std::vector<char> bytes(archive.begin(), archive.end());
    QV::FileHandle file(new MemoryFileNoCopy(bytes.data(), bytes.size()), "archive.zip");
    QV::ZipReader reader(file);
    std::map<std::string, std::string> entries;
    const QV::ZipReader::Directory* root = reader.GetDirectory("");
    for (const auto& [name, id] : root ? root->m_files : std::map<std::string, int>())
    {
        std::string data;
        if (reader.ReadFileInChunks(id, [&data](const char* chunk, size_t size) { data.append(chunk, size); return true; }))
            entries[name] = data;
    }
    return entries;
}

uint64_t Little(const std::string& bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + size_t(i)]);
    return value;
}

// The archive with a byte in the middle of entry `name`'s stored data flipped (from its local header).
std::string DamageEntry(std::string archive, const std::string& name)
{
    for (size_t at = archive.find("PK\x03\x04"); at != std::string::npos; at = archive.find("PK\x03\x04", at + 4))
    {
        const size_t nameLength = Little(archive, at + 26, 2);
        const size_t extraLength = Little(archive, at + 28, 2);
        if (archive.compare(at + 30, nameLength, name) != 0)
            continue;
        uint64_t stored = Little(archive, at + 18, 4);
        const size_t extra = at + 30 + nameLength;
        for (size_t field = extra; stored == 0xFFFFFFFFu && field + 4 <= extra + extraLength;)
        {
            const uint64_t id = Little(archive, field, 2);
            const uint64_t length = Little(archive, field + 2, 2);
            if (id == 1)
                stored = Little(archive, field + 4 + 8, 8); // after the uncompressed size
            field += 4 + length;
        }
        archive[extra + extraLength + stored / 2] ^= 0x5a;
        return archive;
    }
    ADD_FAILURE() << "no entry " << name;
    return archive;
}

// The user keys a LevelDB table holds.
std::set<std::string> TableKeys(const std::string& table, const fs::path& scratch)
{
    const fs::path path = scratch / "table.ldb";
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << table;
    std::set<std::string> keys;
    leveldb::RandomAccessFile* file = nullptr;
    if (!leveldb::Env::Default()->NewRandomAccessFile(path.string(), &file).ok())
        return keys;
    leveldb::Table* opened = nullptr;
    if (leveldb::Table::Open(leveldb::Options(), file, table.size(), &opened).ok())
    {
        std::unique_ptr<leveldb::Iterator> it(opened->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next())
            keys.insert(it->key().ToString().substr(0, it->key().size() - 8)); // less the sequence and type
        it.reset();
        delete opened;
    }
    delete file;
    return keys;
}

// The notifications shown while it lives, joined.
class Notifications
{
public:
    Notifications() : m_presenter(std::make_shared<Platform::ScriptedMessageBoxPresenter>())
    {
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
    }
    ~Notifications() { Platform::SetMessageBoxPresenter(m_previous); }
    std::string Text() const
    {
        std::string text;
        for (const Platform::MessageBoxRequest& box : m_presenter->GetShown())
            text += box.text;
        return text;
    }

private:
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
};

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

    // Opens the project, stores `count` records "<prefix><i>", acknowledging each in the ledger, closes it.
    void Session(const std::string& prefix, int count, TestSupport::LedgerWriter& ledger)
    {
        Project project = OpenProject(m_volume);
        DBAccessor db = project.GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        for (int i = 0; i < count; ++i)
        {
            const std::string key = prefix + std::to_string(i);
            const std::string value = key + ":" + std::string(200, char('a' + i % 26));
            if (db.SetString(key, value))
            {
                ASSERT_TRUE(ledger.Acknowledge(key, value));
            }
        }
    }

    // The ledger's records that the project does not hold as acknowledged.
    std::vector<std::string> Missing(const std::map<std::string, std::string>& records)
    {
        Project project = OpenProject(m_volume);
        DBAccessor db = project.GetDBAccessor();
        EXPECT_TRUE(db.IsOpen());
        return TestSupport::MissingRecords(records, [&db](const std::string& key, std::string& value)
                                           { return (value = db.GetString(key, "\x01")) != "\x01"; });
    }

    // Files of the project folder whose name holds `part`, with their bytes.
    std::map<std::string, std::string> FilesWith(const std::string& part) const
    {
        std::map<std::string, std::string> files;
        for (fs::directory_iterator it(m_projectFolder), end; it != end; ++it)
        {
            const std::string name = it->path().filename().string();
            if (name.find(part) != std::string::npos)
                files[name] = ReadFile(it->path());
        }
        return files;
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
    // A store's files never compress like this, so the ratio is not judged here (the table below does).
    RestoreLimits anyRatio;
    anyRatio.m_maxEntryRatio = 0;
    {
        TestSupport::LogLines log;
        ASSERT_EQ(RestoreSnapshot(archive, target, anyRatio), RestoreResult::Restored) << log.Text();
    }
    EXPECT_EQ(fs::file_size(target / "000005.ldb"), large);
    EXPECT_EQ(ReadFile(target / "CURRENT"), "MANIFEST-000004\n");
    struct rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, long(large >> 10) / 4) << "peak memory grew by KiB";
    fs::remove_all(target);

    // Refused for its size or for the free space: the archive may be whole, so that is not damage. Refused
    // for declaring far more than its stored bytes: that is damage.
    struct Case
    {
        const char* m_name;
        RestoreLimits m_limits;
        RestoreResult m_result;
        const char* m_why;
    };
    const Case cases[] = {
        {"over the total", RestoreLimits{large - 1, 0, 0}, RestoreResult::Failed, "more than a restore may write"},
        {"not enough free space", RestoreLimits{uint64_t(1) << 60, uint64_t(1) << 59, 0}, RestoreResult::Failed,
         "not enough free space"},
        {"far beyond the ratio of a store's files", RestoreLimits(), RestoreResult::Damaged, "damaged"},
        {"a ratio judged only past its floor", RestoreLimits{uint64_t(1) << 60, 0, 64, large}, RestoreResult::Restored,
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        TestSupport::LogLines log;
        std::string why;
        EXPECT_EQ(RestoreSnapshot(archive, target, c.m_limits, &why), c.m_result);
        EXPECT_NE(why.find(c.m_why), std::string::npos) << why;
        EXPECT_EQ(fs::exists(target), c.m_result == RestoreResult::Restored);
        EXPECT_FALSE(fs::exists(target.string() + ".restore"));
        fs::remove_all(target);
    }
}

TEST_F(SnapshotTest, AFailedSnapshotKeepsTheOldSnapshotAndTheLiveFolder)
{
    Store("note", "packed");
    const std::string packed = ReadFile(Snapshot());
    {
        TestSupport::LogLines log;
        Project project = OpenProject(m_volume);
        ASSERT_TRUE(project.GetDBAccessor().SetString("note", "unpacked"));
        // A folder that cannot be replaced stands where the new snapshot is written.
        fs::create_directories(SnapshotTempPath(Snapshot()) / "blocker");
        project.Close();
        EXPECT_TRUE(log.Contains("Can not create zip file!.")) << log.Text();
        EXPECT_TRUE(log.Contains("stay in")) << log.Text();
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

    TestSupport::LogLines log;
    EXPECT_FALSE(WriteMetadataSnapshot(folder, Snapshot(), failing));
    EXPECT_TRUE(log.Contains("Can not create zip file!."));
    EXPECT_FALSE(fs::exists(SnapshotTempPath(Snapshot())));
    EXPECT_EQ(ReadFile(Backup()), first);
    EXPECT_TRUE(WriteMetadataSnapshot(folder, Snapshot()));
    EXPECT_TRUE(fs::is_regular_file(Snapshot()));
}

// [SECTION] Generations

TEST(SnapshotGenerationTest, TextsAreReadOnlyExactlyAsWritten)
{
    const std::string id = "0123456789abcdef";
    struct Case
    {
        const char* m_name;
        std::string m_text;
        bool m_folder;   // parses as a folder's generation
        bool m_snapshot; // parses as a snapshot's
    };
    const Case cases[] = {
        {"a folder's", "1\n3 " + id + "\n2 fedcba9876543210\n", true, false},
        {"a folder started from nothing", "1\n1 " + id + "\n0 -\n", true, false},
        {"a snapshot's", "1\n2 " + id + "\n", false, true},
        {"another format version", "2\n2 " + id + "\n", false, false},
        {"no final line break", "1\n2 " + id, false, false},
        {"generation 0 of a snapshot", "1\n0 -\n", false, false},
        {"a folder of generation 0", "1\n0 -\n0 -\n", false, false},
        {"an id of another length", "1\n2 0123456789abcde\n", false, false},
        {"upper-case digits", "1\n2 0123456789ABCDEF\n", false, false},
        {"a number with a sign", "1\n+2 " + id + "\n", false, false},
        {"a leading zero", "1\n02 " + id + "\n", false, false},
        {"a number past 64 bits", "1\n18446744073709551616 " + id + "\n", false, false},
        {"the largest number", "1\n18446744073709551615 " + id + "\n", false, true},
        {"a NUL inside", std::string("1\n2 0123456789ab\0def\n", 21), false, false},
        {"a line too many", "1\n2 " + id + "\n\n", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        FolderGeneration folder;
        StoreGeneration snapshot;
        EXPECT_EQ(ParseFolderGeneration(c.m_text, folder), c.m_folder);
        EXPECT_EQ(ParseSnapshotGeneration(c.m_text, snapshot), c.m_snapshot);
        if (c.m_folder)
        {
            EXPECT_EQ(FormatFolderGeneration(folder), c.m_text);
        }
        if (c.m_snapshot)
        {
            EXPECT_EQ(FormatSnapshotGeneration(snapshot), c.m_text);
        }
    }
    // New generations differ in their ids.
    const StoreGeneration a = NextGeneration(4);
    const StoreGeneration b = NextGeneration(4);
    EXPECT_EQ(a.m_number, 5u);
    EXPECT_NE(a.m_id, b.m_id);
}

TEST_F(SnapshotTest, TheFolderGenerationTravelsAsTheSnapshotsOwnEntryAndIsNeverRestoredAsAFile)
{
    Store("note", "packed");
    const fs::path folder = m_folder.Path() / "store";
    ASSERT_TRUE(RestoreMetadataSnapshot(Snapshot(), folder));
    EXPECT_FALSE(fs::exists(folder / k_folderGenerationFile));
    EXPECT_FALSE(fs::exists(folder / k_snapshotGenerationEntry));
    FolderGeneration generation;
    generation.m_self = NextGeneration(7);
    generation.m_base = NextGeneration(6);
    ASSERT_TRUE(WriteFolderGeneration(folder, generation));
    FolderGeneration read;
    ASSERT_TRUE(ReadFolderGeneration(folder, read));
    EXPECT_EQ(read.m_self, generation.m_self);
    EXPECT_EQ(read.m_base, generation.m_base);

    const fs::path snapshot = m_folder.Path() / "copy.tsm";
    ASSERT_TRUE(WriteMetadataSnapshot(folder, snapshot));
    const auto entries = Entries(ReadFile(snapshot));
    EXPECT_EQ(entries.count(k_folderGenerationFile), 0u);
    ASSERT_EQ(entries.count(k_snapshotGenerationEntry), 1u);
    StoreGeneration packed;
    EXPECT_EQ(ReadSnapshotGeneration(snapshot, packed), ArchiveState::Valid);
    EXPECT_EQ(packed, generation.m_self);
    // A snapshot without the entry (an earlier version's) has generation 0; a missing one none at all.
    EXPECT_EQ(ReadSnapshotGeneration(m_folder.Path() / "none.tsm", packed), ArchiveState::Missing);
    fs::remove(folder / k_folderGenerationFile);
    ASSERT_TRUE(WriteMetadataSnapshot(folder, snapshot));
    EXPECT_EQ(ReadSnapshotGeneration(snapshot, packed), ArchiveState::Valid);
    EXPECT_EQ(packed, StoreGeneration());
}

// [SECTION] Damaged snapshots

TEST_F(SnapshotTest, DamagedSnapshotAndBackupAreSalvagedAndKeptWhereNoRotationReachesThem)
{
    // Three sessions: N.tsm holds a table for each earlier session and the last one's log; N.bak one less.
    const std::string ledgerPath = (m_folder.Path() / "ledger").string();
    {
        TestSupport::LedgerWriter ledger(ledgerPath);
        for (const char* prefix : {"first-", "second-", "third-"})
            Session(prefix, 150, ledger);
    }
    const auto records = TestSupport::ReadLedger(ledgerPath);
    ASSERT_EQ(records.size(), 450u);
    const std::string snapshot = ReadFile(Snapshot());
    const std::string backup = ReadFile(Backup());
    const auto inSnapshot = Entries(snapshot);
    const auto inBackup = Entries(backup);
    // A table both hold, and a log only the backup holds (the snapshot has its records in a table).
    std::string table;
    std::string backupLog;
    for (const auto& [name, bytes] : inSnapshot)
    {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".ldb" && inBackup.count(name) &&
            TableKeys(bytes, m_folder.Path()).size() > 100)
            table = name;
    }
    for (const auto& [name, bytes] : inBackup)
    {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log" && !inSnapshot.count(name) && bytes.size() > 1000)
            backupLog = name;
    }
    ASSERT_FALSE(table.empty());
    ASSERT_FALSE(backupLog.empty());
    const std::set<std::string> tableKeys = TableKeys(inSnapshot.at(table), m_folder.Path());
    ASSERT_LT(tableKeys.size(), records.size()) << "one table holds every record; the test would show nothing";
    // What the backup holds on its own.
    std::set<std::string> backupKeys;
    {
        const fs::path restored = m_folder.Path() / "backup-store";
        ASSERT_TRUE(RestoreMetadataSnapshot(Backup(), restored));
        DBAccessor db;
        db.SetPath(restored);
        ASSERT_TRUE(db.Open());
        for (DBAccessor::PrefixIterator it(db, ""); it.Valid(); it.Next())
            backupKeys.insert(it.GetKey());
        db.CloseAndWait();
        fs::remove_all(restored);
    }

    struct Case
    {
        const char* m_name;
        std::string m_snapshot;
        std::string m_backup;
        // Records that must be there: all but these...
        std::set<std::string> m_lost;
        // ... among these (empty: all).
        std::set<std::string> m_among;
    };
    const Case cases[] = {
        {"the same table damaged in both: every record but that table's", DamageEntry(snapshot, table),
         DamageEntry(backup, table), tableKeys, {}},
        {"a table damaged in the snapshot, the backup's copy of it intact: every record",
         DamageEntry(snapshot, table), DamageEntry(backup, backupLog), {}, {}},
        {"the snapshot's directory gone, a table of the backup damaged: the backup's other records",
         snapshot.substr(0, snapshot.size() / 2), DamageEntry(backup, table), tableKeys, backupKeys},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        for (const auto& [name, bytes] : FilesWith(".damaged-"))
            fs::remove(m_projectFolder / name);
        WriteFile(Snapshot(), c.m_snapshot);
        WriteFile(Backup(), c.m_backup);
        std::map<std::string, std::string> expected;
        for (const auto& [key, value] : records)
        {
            if (!c.m_lost.count(key) && (c.m_among.empty() || c.m_among.count(key)))
                expected[key] = value;
        }
        ASSERT_GT(expected.size(), 100u);

        std::string told;
        {
            Notifications notifications;
            const auto missing = Missing(expected);
            EXPECT_TRUE(missing.empty()) << missing.size() << " records lost, the first " << missing.front();
            told = notifications.Text();
        }
        // Told, and both damaged archives kept under names no rotation touches, byte for byte.
        EXPECT_NE(told.find("salvaged"), std::string::npos) << told;
        const auto kept = FilesWith(".damaged-");
        ASSERT_EQ(kept.size(), 2u);
        for (const auto& [name, bytes] : kept)
        {
            EXPECT_NE(told.find(name), std::string::npos) << told;
            EXPECT_EQ(bytes, name.find(".tsm.") != std::string::npos ? c.m_snapshot : c.m_backup) << name;
        }
        Store("later", "one");
        Store("later", "two");
        EXPECT_EQ(FilesWith(".damaged-"), kept);
        EXPECT_TRUE(Missing(expected).empty());
        fs::remove_all(LiveFolder());
    }
}

TEST_F(SnapshotTest, AnEntryDeclaringFarMoreThanItStoresIsRefusedAsDamage)
{
    const std::string ledgerPath = (m_folder.Path() / "ledger").string();
    {
        TestSupport::LedgerWriter ledger(ledgerPath);
        Session("kept-", 200, ledger);
        Session("also-", 200, ledger);
    }
    // A small snapshot with one more entry that inflates to 256 MiB of zeros: the deflate format allows it,
    // but no store's file compresses a thousandfold.
    const fs::path script = m_folder.Path() / "inflate.py";
    WriteFile(script, "import zipfile,sys\n"
                      "with zipfile.ZipFile(sys.argv[1],'a',zipfile.ZIP_DEFLATED) as z:\n"
                      "  with z.open('000099.ldb','w',force_zip64=True) as e:\n"
                      "    block=bytes(1<<20)\n"
                      "    for i in range(256): e.write(block)\n");
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + Snapshot().string() + "'").c_str()), 0);
    ASSERT_LT(fs::file_size(Snapshot()), uint64_t(2) << 20);
    const std::string inflated = ReadFile(Snapshot());

    Notifications notifications;
    {
        Project project = OpenProject(m_volume);
        ASSERT_TRUE(project.GetDBAccessor().IsOpen());
        // Nothing near the declared size was written.
        uint64_t written = 0;
        for (fs::directory_iterator it(LiveFolder()), end; it != end; ++it)
            written += fs::is_regular_file(it->path()) ? fs::file_size(it->path()) : 0;
        EXPECT_LT(written, uint64_t(8) << 20);
        EXPECT_FALSE(fs::exists(LiveFolder() / "000099.ldb"));
    }
    const auto missing = Missing(TestSupport::ReadLedger(ledgerPath));
    EXPECT_TRUE(missing.empty()) << missing.size() << " records lost, the first " << missing.front();
    const auto kept = FilesWith(".tsm.damaged-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->second, inflated);
    EXPECT_NE(notifications.Text().find(kept.begin()->first), std::string::npos) << notifications.Text();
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

} // namespace SnapshotTestLocal

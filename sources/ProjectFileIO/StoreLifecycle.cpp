#include "ProjectFileIO/StoreLifecycle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#include <xxhash.h>

#include "ProjectFileIO/Snapshot.h"
#include "Framework/QVAssert.h"

namespace ProjectIO
{
namespace
{
namespace bfs = boost::filesystem;

constexpr const char* k_removingSuffix = ".removing";
// The temporary folders of a merge of shared snapshots: the other user's snapshot, and the base.
constexpr const char* k_mergeSuffix = ".merge";
constexpr const char* k_mergeBaseSuffix = ".merge-base";

// "20240131T120000Z": the UTC time, for names of things set aside.
std::string UtcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool Exists(const bfs::path& path)
{
    boost::system::error_code error;
    return bfs::exists(bfs::symlink_status(path, error));
}

// "<name without a leading dot>.<tag>-<UTC>" in the same folder, with a counter when that name is taken (two
// in one second): a name a user sees beside the project.
bfs::path AsideName(const bfs::path& from, const std::string& tag)
{
    std::string leaf = from.filename().string();
    while (!leaf.empty() && leaf[0] == '.')
        leaf.erase(0, 1);
    const std::string base = (from.parent_path() / leaf).string() + "." + tag + "-" + UtcStamp();
    bfs::path name = base;
    for (int n = 2; Exists(name); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// Moves `from` aside under the tag; never deletes. False (logged) when the rename failed.
bool SetAside(const bfs::path& from, const std::string& tag, FileSystemInterface& fs, bfs::path& aside)
{
    aside = AsideName(from, tag);
    if (const int failed = fs.Rename(from.string(), aside.string()); failed != 0)
    {
        Print(2, "%s could not be set aside: %s", from.string().c_str(), DescribeIoError("rename", failed).c_str());
        return false;
    }
    fs.SyncDirectory(from.parent_path().string());
    return true;
}

// Deletes a folder tree through `fs` (files), directories with rmdir. False when anything stayed.
bool RemoveTree(const bfs::path& folder, FileSystemInterface& fs)
{
    boost::system::error_code error;
    std::vector<bfs::path> entries;
    for (bfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error)
        return false;
    bool removed = true;
    for (const bfs::path& entry : entries)
    {
        if (bfs::is_directory(bfs::symlink_status(entry, error)))
            removed = RemoveTree(entry, fs) && removed;
        else
            removed = fs.Remove(entry.string()) == 0 && removed;
    }
    return removed && ::rmdir(folder.c_str()) == 0;
}

bool OpenExisting(DBAccessor& db, const StoreOpenRequest& request, DBAccessor::OpenFailure& failure,
                  std::string& error)
{
    DBAccessor::OpenOptions options;
    options.m_createIfMissing = false;
    options.m_env = request.m_env;
    return db.Open(options, &failure, &error);
}


} // namespace

// [SECTION] Names

bfs::path CanonicalVolumePath(const bfs::path& volume)
{
    boost::system::error_code error;
    bfs::path canonical = bfs::weakly_canonical(bfs::absolute(volume), error);
    return error || canonical.empty() ? volume : canonical;
}

std::string HashDigits(const std::string& text)
{
    char digits[17] = {};
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(text.data(), text.size())));
    return digits;
}

std::string MetadataFolderName(const std::string& projectName, const std::string& digits)
{
    return digits.empty() ? "." + projectName + "_meta" : "." + projectName + "_" + digits + "_meta";
}

std::string OverlayFolderName(const bfs::path& volume, const std::string& projectHash)
{
    const bfs::path canonical = CanonicalVolumePath(volume);
    const std::string text = projectHash.empty() ? canonical.string() : canonical.string() + "\n" + projectHash;
    return MetadataFolderName(canonical.stem().string(), HashDigits(text));
}

const char* ToString(StoreSource source)
{
    switch (source)
    {
    case StoreSource::LiveFolder: return "the live folder";
    case StoreSource::Snapshot: return "the snapshot";
    case StoreSource::Backup: return "the backup snapshot";
    case StoreSource::Salvaged: return "what could be salvaged of the damaged snapshots";
    case StoreSource::Empty: return "a new, empty store";
    default: return "nothing";
    }
}

bool SnapshotDueWithoutWrites(StoreSource source)
{
    return source == StoreSource::LiveFolder || source == StoreSource::Backup || source == StoreSource::Salvaged;
}

// [SECTION] Lock

StoreFolderLock& StoreFolderLock::operator=(StoreFolderLock&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bfs::path StoreFolderLock::LockFilePath(const bfs::path& storeFolder)
{
    return storeFolder.string() + ".lock";
}

int StoreFolderLock::Acquire(const bfs::path& storeFolder, std::chrono::milliseconds wait)
{
    Release();
    const bfs::path path = LockFilePath(storeFolder);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno ? errno : EIO;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        // An open-file-description lock: a second opening in this process conflicts as another process would,
        // and closing other descriptors of the file does not drop it.
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int result = 0;
#ifdef F_OFD_SETLK
        result = ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
        if (result == EINVAL)
#endif
            result = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        if (result == 0)
        {
            m_fd = fd;
            return 0;
        }
        if ((result != EAGAIN && result != EACCES && result != EWOULDBLOCK) ||
            std::chrono::steady_clock::now() >= deadline)
        {
            ::close(fd);
            return result == EACCES || result == EAGAIN ? EWOULDBLOCK : result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void StoreFolderLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// [SECTION] Opening

namespace
{
// Whether the folder's base is known: none (an empty store), or the copy kept beside the folder.
bool BaseCopyMatches(const bfs::path& folder, const StoreGeneration& base)
{
    if (base.m_number == 0)
        return true;
    StoreGeneration copy;
    return ReadSnapshotGeneration(BaseSnapshotPath(folder), copy) == ArchiveState::Valid && copy == base;
}

// The state of an opening in progress: what it found and what it has set aside.
class Opening
{
public:
    Opening(DBAccessor& db, const StoreOpenRequest& request)
        : m_db(db),
          m_request(request),
          m_fs(request.m_fs ? *request.m_fs : FileSystemInterface::Default()),
          m_folder(request.m_folder),
          m_project(request.m_projectName.c_str())
    {
    }

    StoreOpenOutcome Run();

private:
    bool Comparable() const { return !m_request.m_overlay && !m_request.m_snapshot.empty(); }
    bfs::path Backup() const { return SnapshotBackupPath(m_request.m_snapshot); }

    void RemoveObsolete();
    // Decides on an existing folder. True when the opening is decided (outcome set: open from the folder,
    // or not opened); false when it goes on with the snapshots.
    bool UseExistingFolder();
    bool OpenFolderAsItIs(bool hasGeneration);
    bool Repair();
    void RestoreFromArchives();
    bool OpenRestored(StoreSource source, const bfs::path& archive);
    void Salvage(const bfs::path& archive, const bfs::path& backup);
    void CreateEmpty();
    // Keeps each damaged archive under a name that no rotation touches. False (store closed, restored
    // folder removed) when one cannot be moved: a close would rotate it away.
    bool KeepDamagedArchives();
    // Gives the folder its generation: one above everything known, starting from `base`. Unsynced for a new
    // store of a project without archives: a generation lost in a power cut is taken for that of an earlier
    // version's folder, which starts from nothing too.
    void GiveGeneration(const StoreGeneration& base, bool sync = true);
    void KeepBaseCopy(const bfs::path& archive, const StoreGeneration& base);

    bool Unopened(const std::string& why);
    // SetAside, remembered in the outcome.
    bool Aside(const bfs::path& from, const std::string& tag, bfs::path& aside);
    uint64_t HighestKnownGeneration() const;
    std::string KeptSentence() const;

    DBAccessor& m_db;
    const StoreOpenRequest& m_request;
    FileSystemInterface& m_fs;
    const bfs::path m_folder;
    const char* m_project;
    StoreOpenOutcome m_outcome;

    ArchiveState m_snapshotState = ArchiveState::Missing;
    StoreGeneration m_snapshotGeneration;
    StoreGeneration m_backupGeneration;
    // Archives found damaged by this opening, and where they were kept.
    std::vector<bfs::path> m_damaged;
    std::string m_keptDamaged;
};

bool Opening::Aside(const bfs::path& from, const std::string& tag, bfs::path& aside)
{
    if (!SetAside(from, tag, m_fs, aside))
        return false;
    m_outcome.m_setAside.push_back(aside);
    return true;
}

bool Opening::Unopened(const std::string& why)
{
    Print(2, "The metadata store of project %s was not opened (%s); nothing in %s was changed.", m_project,
          why.c_str(), m_folder.string().c_str());
    m_outcome.m_source = StoreSource::None;
    m_outcome.m_problem = why;
    return true;
}

uint64_t Opening::HighestKnownGeneration() const
{
    return std::max(m_snapshotGeneration.m_number, m_backupGeneration.m_number);
}

void Opening::RemoveObsolete()
{
    // Leftovers that only a holder of the lock may finish: an interrupted removal, a snapshot never
    // completed, a merge cut off. An interrupted restore is cleared by the restore itself.
    for (const char* suffix : {k_removingSuffix, k_mergeSuffix, k_mergeBaseSuffix})
    {
        const bfs::path leftover = m_folder.string() + suffix;
        if (Exists(leftover) && !RemoveTree(leftover, m_fs))
            Print(1, "Project %s: %s could not be removed; it is ignored", m_project, leftover.string().c_str());
    }
    // A shared snapshot's temporary file may be another user's snapshot being written: only the lock's holder
    // removes it, and the caller holds the snapshot's lock then too.
    if (Comparable())
        m_fs.Remove(SnapshotTempPath(m_request.m_snapshot).string());
    // A base copy whose folder is gone belongs to no one.
    if (m_request.m_sharedSnapshot && !Exists(m_folder) && Exists(BaseSnapshotPath(m_folder)))
        m_fs.Remove(BaseSnapshotPath(m_folder).string());
}

bool Opening::OpenFolderAsItIs(bool hasGeneration)
{
    Print(1, "Project %s: its metadata folder was left open by an earlier session; it is used as it is", m_project);
    m_outcome.m_source = StoreSource::LiveFolder;
    if (!hasGeneration)
    {
        // A folder of an earlier version: it started from the snapshot beside it, as far as can be known.
        GiveGeneration(m_snapshotState == ArchiveState::Valid ? m_snapshotGeneration : StoreGeneration());
    }
    return true;
}

bool Opening::Repair()
{
    // Damage: repaired once. What the repair could not place goes aside, never deleted, never packed.
    leveldb::Options options;
    if (m_request.m_env)
        options.env = m_request.m_env;
    const leveldb::Status repaired = leveldb::RepairDB(m_folder.string(), options);
    Print(1, "The metadata store of project %s: repair: %s", m_project, repaired.ToString().c_str());
    const bfs::path lost = m_folder / "lost";
    if (Exists(lost))
    {
        const bfs::path lostAside = AsideName(m_folder, "lost");
        if (const int failed = m_fs.Rename(lost.string(), lostAside.string()); failed != 0)
        {
            // Closing would delete them with the folder.
            Unopened("the files its repair could not use cannot be set aside (" + DescribeIoError("rename", failed) +
                     ")");
            return false;
        }
        m_outcome.m_setAside.push_back(lostAside);
        Print(1, "Project %s: files the repair could not use were kept in %s", m_project, lostAside.string().c_str());
    }
    return true;
}

bool Opening::UseExistingFolder()
{
    bfs::path aside;
    boost::system::error_code statusError;
    if (!bfs::is_directory(bfs::symlink_status(m_folder, statusError)))
    {
        // Not a folder, so no store of anyone's: kept aside as it is, never deleted.
        if (!Aside(m_folder, "broken", aside))
            return Unopened("something that is not a folder stands in its place");
        NotificationMessage("The metadata of project %s were damaged and have been set aside in %s.", m_project,
                            aside.string().c_str());
        return false;
    }

    FolderGeneration generation;
    const bool hasGeneration = ReadFolderGeneration(m_folder, generation);
    const bool validSnapshot = Comparable() && m_snapshotState == ArchiveState::Valid;
    if (validSnapshot && hasGeneration)
    {
        if (m_snapshotGeneration == generation.m_self)
        {
            // Packed into the snapshot, then the close was cut off before the folder was gone.
            if (!RetireStoreFolder(m_folder, m_fs))
                return Unopened("its folder, already saved in " + m_request.m_snapshot.filename().string() +
                                ", cannot be removed");
            if (m_request.m_sharedSnapshot)
                m_fs.Remove(BaseSnapshotPath(m_folder).string());
            Print(1, "Project %s: the metadata folder was saved in its snapshot already (a close that did not "
                     "finish); it was removed and the snapshot is used",
                  m_project);
            return false;
        }
        if (!(m_snapshotGeneration == generation.m_base))
        {
            // The two went apart: another copy of the project, or another user, saved the snapshot.
            const bool mergeLater =
                m_request.m_sharedSnapshot && BaseCopyMatches(m_folder, generation.m_base);
            if (mergeLater)
            {
                Print(1, "Project %s: the snapshot was saved by another user since this user's last session; "
                         "the metadata folder is used and merged into it at closing",
                      m_project);
            }
            else if (!m_request.m_sharedSnapshot && generation.m_self.m_number > m_snapshotGeneration.m_number)
            {
                // The folder is the newer: the snapshot goes aside, where no rotation reaches it.
                if (!Aside(m_request.m_snapshot, "kept", aside))
                    return Unopened("its snapshot, older than its folder, cannot be set aside");
                NotificationMessage("Project %s: its metadata folder and its snapshot were changed apart from each "
                                    "other (by another copy of the project). The folder holds the later changes "
                                    "and is used; the snapshot is kept as %s.",
                                    m_project, aside.string().c_str());
                m_snapshotState = ArchiveState::Missing;
            }
            else
            {
                if (!Aside(m_folder, "kept", aside))
                    return Unopened("its folder, older than its snapshot, cannot be set aside");
                if (m_request.m_sharedSnapshot)
                    m_fs.Remove(BaseSnapshotPath(m_folder).string());
                NotificationMessage("Project %s: its metadata were saved %s since the changes in its metadata "
                                    "folder were made, and the two cannot be merged. The saved metadata are used; "
                                    "the folder's are kept in %s.",
                                    m_project,
                                    m_request.m_sharedSnapshot ? "by another user" : "by another copy of the project",
                                    aside.string().c_str());
                return false;
            }
        }
    }

    DBAccessor::OpenFailure failure = DBAccessor::OpenFailure::None;
    std::string error;
    if (OpenExisting(m_db, m_request, failure, error))
        return OpenFolderAsItIs(hasGeneration);
    if (failure == DBAccessor::OpenFailure::Other)
        return Unopened(error);
    if ((failure == DBAccessor::OpenFailure::MissingFiles && validSnapshot && !hasGeneration) ||
        failure == DBAccessor::OpenFailure::NoStore)
    {
        // A removal that was cut off (earlier versions removed in place), or a folder in which no store was
        // ever complete: never the newest metadata. Kept aside all the same.
        if (!Aside(m_folder, "leftover", aside))
            return Unopened("its folder cannot be set aside");
        NotificationMessage("Project %s: an incomplete metadata folder was found and set aside in %s.", m_project,
                            aside.string().c_str());
        Print(1, "Project %s: the metadata folder holds no complete store (%s)", m_project, error.c_str());
        return false;
    }
    Print(1, "The metadata store of project %s is damaged (%s)", m_project, error.c_str());
    if (!Repair())
        return true;
    if (OpenExisting(m_db, m_request, failure, error))
    {
        const std::string lost = m_outcome.m_setAside.empty()
                                     ? std::string()
                                     : " Files the repair could not use are kept in " +
                                           m_outcome.m_setAside.back().string() + ".";
        NotificationMessage("The metadata of project %s were damaged and have been repaired; some recent "
                            "changes may be missing.%s",
                            m_project, lost.c_str());
        return OpenFolderAsItIs(hasGeneration);
    }
    if (failure == DBAccessor::OpenFailure::Other)
        return Unopened(error);
    if (!Aside(m_folder, "broken", aside))
        return Unopened("its damaged folder cannot be set aside");
    NotificationMessage("The metadata of project %s were damaged and have been set aside in %s.", m_project,
                        aside.string().c_str());
    return false;
}

void Opening::GiveGeneration(const StoreGeneration& base, bool sync)
{
    FolderGeneration generation;
    generation.m_base = base;
    generation.m_self = NextGeneration(std::max(HighestKnownGeneration(), base.m_number));
    // Without it the next opening still uses the folder (as one of an earlier version), so this is no
    // reason to refuse the store.
    if (!WriteFolderGeneration(m_folder, generation, sync))
        Print(1, "Project %s: the metadata folder's generation could not be written", m_project);
}

void Opening::KeepBaseCopy(const bfs::path& archive, const StoreGeneration& base)
{
    if (!m_request.m_sharedSnapshot || base.m_number == 0)
        return;
    const bfs::path copy = BaseSnapshotPath(m_folder);
    boost::system::error_code error;
    bfs::copy_file(archive, copy, bfs::copy_options::overwrite_existing, error);
    if (error)
    {
        // Without it a later save by another user cannot be merged: the folder is then kept aside instead.
        Print(1, "Project %s: the snapshot could not be copied to %s (%s)", m_project, copy.string().c_str(),
              error.message().c_str());
        m_fs.Remove(copy.string());
    }
}

bool Opening::OpenRestored(StoreSource source, const bfs::path& archive)
{
    DBAccessor::OpenFailure failure = DBAccessor::OpenFailure::None;
    std::string error;
    if (OpenExisting(m_db, m_request, failure, error))
    {
        Print(0, "Project %s: metadata restored from %s", m_project, archive.string().c_str());
        m_outcome.m_source = source;
        return true;
    }
    // Restored by this opening from the archive, which still holds all of it.
    RemoveTree(m_folder, m_fs);
    if (failure == DBAccessor::OpenFailure::Other)
    {
        Unopened(error);
        return true;
    }
    Print(2, "The metadata restored from %s do not open (%s)", archive.string().c_str(), error.c_str());
    return false;
}

bool Opening::KeepDamagedArchives()
{
    // An overlay's snapshot is never written, so never rotated either; it is not this store's to move.
    if (m_request.m_overlay)
        return true;
    for (const bfs::path& archive : m_damaged)
    {
        if (!Exists(archive))
            continue;
        bfs::path aside;
        if (!Aside(archive, "damaged", aside))
        {
            m_db.CloseAndWait();
            RemoveTree(m_folder, m_fs);
            m_fs.Remove(BaseSnapshotPath(m_folder).string());
            Unopened("the damaged snapshot " + archive.filename().string() + " cannot be set aside");
            return false;
        }
        m_keptDamaged += (m_keptDamaged.empty() ? "" : " and ") + aside.string();
    }
    return true;
}

std::string Opening::KeptSentence() const
{
    return m_keptDamaged.empty() ? std::string() : " The damaged snapshot is kept as " + m_keptDamaged + ".";
}

void Opening::Salvage(const bfs::path& archive, const bfs::path& backup)
{
    SalvageReport report;
    std::string why;
    const RestoreResult salvaged = SalvageSnapshot(archive, backup, m_folder, report, RestoreLimits(), &why);
    if (salvaged == RestoreResult::Failed)
    {
        Unopened(why);
        return;
    }
    if (report.m_backupDamaged && !backup.empty() &&
        std::find(m_damaged.begin(), m_damaged.end(), backup) == m_damaged.end())
        m_damaged.push_back(backup);
    if (salvaged == RestoreResult::Restored)
    {
        // The salvaged files are rebuilt into a store that names exactly what is there.
        if (!Repair())
        {
            RemoveTree(m_folder, m_fs); // the archives still hold all of it
            return;
        }
        if (!OpenRestored(StoreSource::Salvaged, report.m_source))
            CreateEmpty();
        else if (!m_outcome.m_problem.empty())
            return;
    }
    else
    {
        CreateEmpty();
    }
    if (!m_db.IsOpen() || !KeepDamagedArchives())
        return;
    GiveGeneration(StoreGeneration());
    if (m_outcome.m_source == StoreSource::Salvaged)
    {
        std::string lost;
        for (const std::string& name : report.m_lost)
            lost += (lost.empty() ? "" : ", ") + name;
        NotificationMessage("The metadata snapshot of project %s is damaged. Its records were salvaged from %zu "
                            "intact files%s%s.%s",
                            m_project, report.m_salvaged,
                            report.m_fromBackup ? " (some of them from the backup)" : "",
                            lost.empty() ? "" : ("; the damaged files " + lost + " were lost").c_str(),
                            KeptSentence().c_str());
    }
    else
    {
        NotificationMessage("The metadata snapshot of project %s is damaged and nothing in it could be salvaged; a "
                            "new, empty store was created.%s",
                            m_project, KeptSentence().c_str());
    }
}

void Opening::CreateEmpty()
{
    DBAccessor::OpenFailure failure = DBAccessor::OpenFailure::None;
    std::string error;
    DBAccessor::OpenOptions create;
    create.m_env = m_request.m_env;
    create.m_unsyncedCreation = true;
    if (!m_db.Open(create, &failure, &error))
    {
        Unopened(error);
        return;
    }
    Print(0, "Project %s: a new metadata store was created", m_project);
    m_outcome.m_source = StoreSource::Empty;
}

void Opening::RestoreFromArchives()
{
    if (m_request.m_snapshot.empty())
    {
        CreateEmpty();
        if (m_db.IsOpen())
            GiveGeneration(StoreGeneration(), false);
        return;
    }
    const bfs::path snapshot = m_request.m_snapshot;
    const bfs::path backup = Backup();
    std::string why;
    const RestoreResult restored = RestoreSnapshot(snapshot, m_folder, RestoreLimits(), &why);
    if (restored == RestoreResult::Failed)
    {
        // Anything taken in its place would later be packed over the intact archive.
        Unopened(why);
        return;
    }
    if (restored == RestoreResult::Restored)
    {
        if (OpenRestored(StoreSource::Snapshot, snapshot))
        {
            if (m_db.IsOpen())
            {
                GiveGeneration(m_snapshotGeneration);
                KeepBaseCopy(snapshot, m_snapshotGeneration);
            }
            return;
        }
        // Restored whole but not a store: as damaged as any.
    }
    if (restored != RestoreResult::Missing)
        m_damaged.push_back(snapshot);

    // The snapshot's directory is readable, but entries are damaged: salvage it, with the backup's copies of
    // what is damaged.
    if (restored != RestoreResult::Missing && m_snapshotState == ArchiveState::Valid)
    {
        Salvage(snapshot, Exists(backup) ? backup : bfs::path());
        return;
    }

    // No snapshot, or one whose directory is gone: the backup, restored whole, else salvaged.
    const RestoreResult fromBackup = RestoreSnapshot(backup, m_folder, RestoreLimits(), &why);
    if (fromBackup == RestoreResult::Failed)
    {
        Unopened(why);
        return;
    }
    if (fromBackup == RestoreResult::Restored && OpenRestored(StoreSource::Backup, backup))
    {
        if (!m_db.IsOpen() || !KeepDamagedArchives())
            return;
        GiveGeneration(m_backupGeneration);
        KeepBaseCopy(backup, m_backupGeneration);
        if (!m_damaged.empty())
            NotificationMessage("The metadata snapshot of project %s is damaged; its backup was used, so the last "
                                "changes may be missing.%s",
                                m_project, KeptSentence().c_str());
        return;
    }
    if (!m_outcome.m_problem.empty())
        return;
    if (fromBackup == RestoreResult::Missing && m_damaged.empty())
    {
        CreateEmpty();
        if (m_db.IsOpen())
            GiveGeneration(StoreGeneration(), false);
        return;
    }
    if (fromBackup != RestoreResult::Missing)
        m_damaged.push_back(backup);
    Salvage(backup, bfs::path());
}

StoreOpenOutcome Opening::Run()
{
    m_db.SetPath(m_folder);
    RemoveObsolete();
    if (!m_request.m_snapshot.empty())
    {
        m_snapshotState = ReadSnapshotGeneration(m_request.m_snapshot, m_snapshotGeneration);
        ReadSnapshotGeneration(Backup(), m_backupGeneration);
    }
    if (Exists(m_folder) && UseExistingFolder())
        return m_outcome;
    RestoreFromArchives();
    return m_outcome;
}
} // namespace

StoreOpenOutcome OpenMetadataStore(DBAccessor& db, const StoreOpenRequest& request)
{
    return Opening(db, request).Run();
}

bfs::path SnapshotLockPath(const bfs::path& snapshot)
{
    return StoreFolderLock::LockFilePath(snapshot);
}

bfs::path BaseSnapshotPath(const bfs::path& storeFolder)
{
    return storeFolder.string() + ".base";
}

// [SECTION] Closing

bool RetireStoreFolder(const bfs::path& folder, FileSystemInterface& fs)
{
    const bfs::path removing = folder.string() + k_removingSuffix;
    if (Exists(removing))
        RemoveTree(removing, fs);
    if (const int failed = fs.Rename(folder.string(), removing.string()); failed != 0)
    {
        Print(1, "The metadata folder %s could not be retired: %s", folder.string().c_str(),
              DescribeIoError("rename", failed).c_str());
        return false;
    }
    fs.SyncDirectory(folder.parent_path().string());
    if (!RemoveTree(removing, fs))
        Print(1, "The metadata folder %s could not be removed; the next opening finishes it",
              removing.string().c_str());
    return true;
}

bool CloseMetadataStore(DBAccessor& db, const bfs::path& folder, const bfs::path& snapshot, bool pack,
                        FileSystemInterface& fs)
{
    if (!db.CloseAndWait())
    {
        Print(2, "The metadata store %s is still in use; it was neither packed nor removed", folder.string().c_str());
        return false;
    }
    if (pack && !WriteMetadataSnapshot(folder, snapshot, fs))
    {
        Print(2, "The metadata stay in %s; the snapshot %s was not replaced.", folder.string().c_str(),
              snapshot.string().c_str());
        return false;
    }
    return RetireStoreFolder(folder, fs);
}

// [SECTION] Shared snapshots

namespace
{
using Value = std::optional<std::string>;

struct MergeOutcome
{
    bool m_done = false;
    size_t m_applied = 0;
    size_t m_conflicts = 0;
    // The first few records changed both ways, for the log.
    std::string m_conflictKeys;
    std::string m_error;
};

std::unique_ptr<leveldb::DB> OpenPlain(const bfs::path& folder, std::string& error)
{
    leveldb::Options options;
    options.create_if_missing = false;
    options.paranoid_checks = false;
    options.max_open_files = 64;
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, folder.string(), &db);
    if (!status.ok())
    {
        error = folder.string() + ": " + status.ToString();
        return nullptr;
    }
    return std::unique_ptr<leveldb::DB>(db);
}

// Applies to `theirs` every record that `ours` changed since `base` (null: an empty store), where `theirs`
// still holds the base's value (or the same change). A record that both changed differently is a conflict;
// with any conflict nothing is applied.
MergeOutcome MergeChanges(const DBAccessor& ours, leveldb::DB* base, leveldb::DB& theirs)
{
    MergeOutcome outcome;
    leveldb::WriteBatch batch;
    const auto change = [&](const std::string& key, const Value& mine, const Value& was)
    {
        std::string value;
        const leveldb::Status status = theirs.Get(leveldb::ReadOptions(), key, &value);
        if (!status.ok() && !status.IsNotFound())
        {
            outcome.m_error = status.ToString();
            return false;
        }
        const Value other = status.ok() ? Value(value) : Value();
        if (other == mine)
            return true;
        if (other != was)
        {
            if (++outcome.m_conflicts <= 5)
                outcome.m_conflictKeys += (outcome.m_conflictKeys.empty() ? "" : ", ") + key;
            return true;
        }
        if (mine)
            batch.Put(key, *mine);
        else
            batch.Delete(key);
        ++outcome.m_applied;
        return true;
    };

    DBAccessor::PrefixIterator mine(ours, "");
    std::unique_ptr<leveldb::Iterator> was;
    if (base)
    {
        was.reset(base->NewIterator(leveldb::ReadOptions()));
        was->SeekToFirst();
    }
    const auto wasValid = [&was] { return was && was->Valid(); };
    while (mine.Valid() || wasValid())
    {
        bool ok = true;
        if (!wasValid() || (mine.Valid() && mine.GetKey() < was->key().ToString()))
        {
            ok = change(mine.GetKey(), mine.GetValueBytes(), Value());
            mine.Next();
        }
        else if (!mine.Valid() || was->key().ToString() < mine.GetKey())
        {
            ok = change(was->key().ToString(), Value(), was->value().ToString());
            was->Next();
        }
        else
        {
            const std::string value = mine.GetValueBytes();
            if (value != was->value().ToString())
                ok = change(mine.GetKey(), value, was->value().ToString());
            mine.Next();
            was->Next();
        }
        if (!ok)
            return outcome;
    }
    if (was && !was->status().ok())
    {
        outcome.m_error = was->status().ToString();
        return outcome;
    }
    if (outcome.m_conflicts == 0 && outcome.m_applied > 0)
    {
        leveldb::WriteOptions sync;
        sync.sync = true;
        const leveldb::Status written = theirs.Write(sync, &batch);
        if (!written.ok())
        {
            outcome.m_error = written.ToString();
            return outcome;
        }
    }
    outcome.m_done = true;
    return outcome;
}

// Keeps the live folder aside (closed) and tells the user why its changes were not saved with the others'.
SharedCloseResult KeepAsideUnmerged(DBAccessor& db, const bfs::path& folder, const std::string& projectName,
                                    const std::string& why, FileSystemInterface& fs)
{
    if (!db.CloseAndWait())
        return SharedCloseResult::Kept;
    bfs::path aside;
    if (!SetAside(folder, "kept", fs, aside))
        return SharedCloseResult::Kept;
    fs.Remove(BaseSnapshotPath(folder).string());
    NotificationMessage("Project %s: another user saved its metadata while you had it open, and %s. Your changes "
                        "were not merged with theirs; they are kept in %s.",
                        projectName.c_str(), why.c_str(), aside.string().c_str());
    return SharedCloseResult::KeptAside;
}
} // namespace

SharedCloseResult CloseSharedMetadataStore(DBAccessor& db, const bfs::path& folder, const bfs::path& snapshot,
                                           const std::string& projectName, FileSystemInterface& fs)
{
    const char* project = projectName.c_str();
    FolderGeneration generation;
    const bool hasGeneration = ReadFolderGeneration(folder, generation);
    StoreGeneration current;
    ArchiveState state = ReadSnapshotGeneration(snapshot, current);
    if (state == ArchiveState::Unreadable)
    {
        db.CloseAndWait();
        Print(2, "Project %s: the snapshot %s cannot be read; the metadata stay in %s", project,
              snapshot.string().c_str(), folder.string().c_str());
        return SharedCloseResult::Kept;
    }
    if (state == ArchiveState::Damaged)
    {
        // Someone's damaged snapshot: kept where no rotation reaches it; this user's store takes its place.
        bfs::path aside;
        if (!SetAside(snapshot, "damaged", fs, aside))
        {
            db.CloseAndWait();
            return SharedCloseResult::Kept;
        }
        NotificationMessage("Project %s: its saved metadata snapshot was found damaged; it is kept as %s and your "
                            "metadata are saved in its place.",
                            project, aside.string().c_str());
        state = ArchiveState::Missing;
    }
    if (state == ArchiveState::Missing || (hasGeneration && current == generation.m_base))
    {
        if (!CloseMetadataStore(db, folder, snapshot, true, fs))
            return SharedCloseResult::Kept;
        fs.Remove(BaseSnapshotPath(folder).string());
        return SharedCloseResult::Packed;
    }

    // Another user saved since this folder started.
    if (!hasGeneration || !BaseCopyMatches(folder, generation.m_base))
        return KeepAsideUnmerged(db, folder, projectName, "what your session started from is no longer known",
                                 fs);
    const bfs::path theirsFolder = folder.string() + k_mergeSuffix;
    const bfs::path baseFolder = folder.string() + k_mergeBaseSuffix;
    const auto cleanUp = [&]
    {
        RemoveTree(theirsFolder, fs);
        RemoveTree(baseFolder, fs);
    };
    cleanUp();
    std::string why;
    if (RestoreSnapshot(snapshot, theirsFolder, RestoreLimits(), &why) != RestoreResult::Restored ||
        (generation.m_base.m_number != 0 &&
         RestoreSnapshot(BaseSnapshotPath(folder), baseFolder, RestoreLimits(), &why) != RestoreResult::Restored))
    {
        cleanUp();
        db.CloseAndWait();
        Print(2, "Project %s: the snapshots to merge could not be read (%s); the metadata stay in %s", project,
              why.c_str(), folder.string().c_str());
        return SharedCloseResult::Kept;
    }
    MergeOutcome merged;
    {
        std::string error;
        std::unique_ptr<leveldb::DB> theirs = OpenPlain(theirsFolder, error);
        std::unique_ptr<leveldb::DB> base;
        if (theirs && generation.m_base.m_number != 0)
            base = OpenPlain(baseFolder, error);
        if (!theirs || (generation.m_base.m_number != 0 && !base))
            merged.m_error = error;
        else
            merged = MergeChanges(db, base.get(), *theirs);
    }
    if (!merged.m_done || merged.m_conflicts != 0)
    {
        cleanUp();
        if (merged.m_conflicts != 0)
        {
            Print(1, "Project %s: %zu records were changed both by this user and by another since the session "
                     "began (%s%s)",
                  project, merged.m_conflicts, merged.m_conflictKeys.c_str(), merged.m_conflicts > 5 ? ", ..." : "");
            return KeepAsideUnmerged(db, folder, projectName,
                                     std::to_string(merged.m_conflicts) +
                                         (merged.m_conflicts == 1 ? " record was" : " records were") +
                                         " changed both by you and by them",
                                     fs);
        }
        db.CloseAndWait();
        Print(2, "Project %s: the metadata could not be merged (%s); they stay in %s", project,
              merged.m_error.c_str(), folder.string().c_str());
        return SharedCloseResult::Kept;
    }

    FolderGeneration next;
    next.m_base = current;
    next.m_self = NextGeneration(std::max(current.m_number, generation.m_self.m_number));
    if (!WriteFolderGeneration(theirsFolder, next) || !db.CloseAndWait() ||
        !WriteMetadataSnapshot(theirsFolder, snapshot, fs))
    {
        cleanUp();
        db.CloseAndWait();
        Print(2, "Project %s: the merged metadata could not be saved; they stay in %s", project,
              folder.string().c_str());
        return SharedCloseResult::Kept;
    }
    cleanUp();
    if (!RetireStoreFolder(folder, fs))
        Print(1, "Project %s: the metadata folder %s was merged but could not be removed", project,
              folder.string().c_str());
    fs.Remove(BaseSnapshotPath(folder).string());
    Print(0, "Project %s: %zu changed records were merged into the metadata another user saved meanwhile", project,
          merged.m_applied);
    return SharedCloseResult::Merged;
}

} // namespace ProjectIO

#include "ProjectFileIO/StoreLifecycle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <leveldb/db.h>
#include <leveldb/options.h>
#include <xxhash.h>

#include "ProjectFileIO/Snapshot.h"
#include "QV/QVAssert.h"

namespace ProjectIO
{
namespace
{
namespace bfs = boost::filesystem;

constexpr const char* k_removingSuffix = ".removing";

// "20240131T120000Z": the UTC time, for names of folders set aside.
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

// "<folder>.<tag>-<UTC>", with a counter when that name is taken (two in one second).
bfs::path AsideName(const bfs::path& folder, const std::string& tag)
{
    const std::string base = folder.string() + "." + tag + "-" + UtcStamp();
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
        Print(2, "The metadata folder %s could not be set aside: %s", from.string().c_str(),
              DescribeIoError("rename", failed).c_str());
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

// Whether every regular file in `folder` was last changed before `reference` (an empty folder counts).
bool AllFilesOlderThan(const bfs::path& folder, const bfs::path& reference)
{
    struct stat ref{};
    if (::stat(reference.c_str(), &ref) != 0)
        return false;
    boost::system::error_code error;
    for (bfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        struct stat info{};
        if (::lstat(it->path().c_str(), &info) != 0)
            return false;
        if (info.st_mtim.tv_sec > ref.st_mtim.tv_sec ||
            (info.st_mtim.tv_sec == ref.st_mtim.tv_sec && info.st_mtim.tv_nsec >= ref.st_mtim.tv_nsec))
            return false;
    }
    return !error;
}

bool OpenExisting(DBAccessor& db, const StoreOpenRequest& request, DBAccessor::OpenFailure& failure,
                  std::string& error)
{
    DBAccessor::OpenOptions options;
    options.m_createIfMissing = false;
    options.m_env = request.m_env;
    return db.Open(options, &failure, &error);
}

std::string Unopened(const StoreOpenRequest& request, const std::string& why)
{
    Print(2, "The metadata store of project %s was not opened (%s); nothing in %s was changed.",
          request.m_projectName.c_str(), why.c_str(), request.m_folder.string().c_str());
    return why;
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
    case StoreSource::Empty: return "a new, empty store";
    default: return "nothing";
    }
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

StoreOpenOutcome OpenMetadataStore(DBAccessor& db, const StoreOpenRequest& request)
{
    FileSystemInterface& fs = request.m_fs ? *request.m_fs : FileSystemInterface::Default();
    const bfs::path& folder = request.m_folder;
    const char* project = request.m_projectName.c_str();
    StoreOpenOutcome outcome;
    db.SetPath(folder);

    // Leftovers that only a holder of the lock may finish: an interrupted removal, a snapshot never
    // completed. An interrupted restore is cleared by the restore itself.
    const bfs::path removing = folder.string() + k_removingSuffix;
    if (Exists(removing) && !RemoveTree(removing, fs))
        Print(1, "Project %s: the metadata folder %s could not be removed; it is ignored", project,
              removing.string().c_str());
    if (!request.m_overlay && !request.m_snapshot.empty())
        fs.Remove(SnapshotTempPath(request.m_snapshot).string());

    const bool validSnapshot = !request.m_overlay && !request.m_snapshot.empty() && IsValidSnapshot(request.m_snapshot);
    DBAccessor::OpenFailure failure = DBAccessor::OpenFailure::None;
    std::string error;
    if (Exists(folder))
    {
        bfs::path aside;
        boost::system::error_code statusError;
        if (!bfs::is_directory(bfs::symlink_status(folder, statusError)))
        {
            // Not a folder, so no store of anyone's: kept aside as it is, never deleted.
            if (!SetAside(folder, "broken", fs, aside))
            {
                outcome.m_problem = Unopened(request, "something that is not a folder stands in its place");
                return outcome;
            }
            NotificationMessage("The metadata of project %s were damaged and have been set aside in %s.", project,
                                aside.string().c_str());
        }
        else if (validSnapshot && AllFilesOlderThan(folder, request.m_snapshot))
        {
            // Packed into the snapshot, then the close was cut off before the folder was gone.
            if (!SetAside(folder, "leftover", fs, aside))
                outcome.m_problem = Unopened(request, "its folder cannot be set aside");
            else
                Print(1, "Project %s: the metadata folder is older than its snapshot (a close that did not finish); "
                         "it was set aside as %s and the snapshot is used",
                      project, aside.string().c_str());
            if (!outcome.m_problem.empty())
                return outcome;
        }
        else if (OpenExisting(db, request, failure, error))
        {
            Print(1, "Project %s: its metadata folder was left open by an earlier session; it is used as it is",
                  project);
            outcome.m_source = StoreSource::LiveFolder;
            return outcome;
        }
        else if (failure == DBAccessor::OpenFailure::Other)
        {
            outcome.m_problem = Unopened(request, error);
            return outcome;
        }
        else if ((failure == DBAccessor::OpenFailure::MissingFiles && validSnapshot) ||
                 failure == DBAccessor::OpenFailure::NoStore)
        {
            // A removal that was cut off, or a folder in which no store was ever complete: never the
            // newest metadata. Kept aside all the same.
            if (!SetAside(folder, "leftover", fs, aside))
            {
                outcome.m_problem = Unopened(request, "its folder cannot be set aside");
                return outcome;
            }
            Print(1, "Project %s: the metadata folder holds no complete store (%s); it was set aside as %s",
                  project, error.c_str(), aside.string().c_str());
        }
        else
        {
            // Damage: repaired once. What the repair could not place goes aside, never deleted, never packed.
            leveldb::Options options;
            if (request.m_env)
                options.env = request.m_env;
            const leveldb::Status repaired = leveldb::RepairDB(folder.string(), options);
            Print(1, "The metadata store of project %s is damaged (%s); repair: %s", project, error.c_str(),
                  repaired.ToString().c_str());
            const bfs::path lost = folder / "lost";
            if (Exists(lost))
            {
                const bfs::path lostAside = AsideName(folder, "lost");
                if (const int failed = fs.Rename(lost.string(), lostAside.string()); failed == 0)
                    Print(1, "Project %s: files the repair could not use were kept in %s", project,
                          lostAside.string().c_str());
                else
                {
                    // Closing would delete them with the folder.
                    outcome.m_problem = Unopened(request, "the files its repair could not use cannot be set aside (" +
                                                              DescribeIoError("rename", failed) + ")");
                    return outcome;
                }
            }
            if (OpenExisting(db, request, failure, error))
            {
                NotificationMessage("The metadata of project %s were damaged and have been repaired; some recent "
                                    "changes may be missing.",
                                    project);
                outcome.m_source = StoreSource::LiveFolder;
                return outcome;
            }
            if (failure == DBAccessor::OpenFailure::Other)
            {
                outcome.m_problem = Unopened(request, error);
                return outcome;
            }
            if (!SetAside(folder, "broken", fs, aside))
            {
                outcome.m_problem = Unopened(request, "its damaged folder cannot be set aside");
                return outcome;
            }
            NotificationMessage("The metadata of project %s were damaged and have been set aside in %s.", project,
                                aside.string().c_str());
        }
    }

    // No usable folder: the snapshot, else its backup, else an empty store.
    bool anyArchive = false;
    if (!request.m_snapshot.empty())
    {
        const std::pair<bfs::path, StoreSource> archives[] = {
            {request.m_snapshot, StoreSource::Snapshot},
            {SnapshotBackupPath(request.m_snapshot), StoreSource::Backup}};
        for (const auto& [archive, source] : archives)
        {
            const RestoreResult restored = RestoreSnapshot(archive, folder);
            if (restored == RestoreResult::Missing)
                continue;
            anyArchive = true;
            if (restored == RestoreResult::Failed)
            {
                // Anything taken in its place would later be packed over the intact archive.
                outcome.m_problem = Unopened(request, archive.filename().string() + " could not be read or restored");
                return outcome;
            }
            if (restored == RestoreResult::Damaged)
                continue;
            if (OpenExisting(db, request, failure, error))
            {
                Print(0, "Project %s: metadata restored from %s", project, archive.string().c_str());
                outcome.m_source = source;
                return outcome;
            }
            // Restored by this opening from the archive, which still holds all of it.
            RemoveTree(folder, fs);
            if (failure == DBAccessor::OpenFailure::Other)
            {
                outcome.m_problem = Unopened(request, error);
                return outcome;
            }
            Print(2, "The metadata restored from %s do not open (%s); trying the next snapshot",
                  archive.string().c_str(), error.c_str());
        }
    }
    DBAccessor::OpenOptions create;
    create.m_env = request.m_env;
    if (!db.Open(create, &failure, &error))
    {
        outcome.m_problem = Unopened(request, error);
        return outcome;
    }
    Print(anyArchive ? 1 : 0, "Project %s: %s metadata store was created%s", project,
          anyArchive ? "no snapshot could be used; a new" : "a new",
          anyArchive ? " (the damaged snapshots were left in place)" : "");
    outcome.m_source = StoreSource::Empty;
    return outcome;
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

} // namespace ProjectIO

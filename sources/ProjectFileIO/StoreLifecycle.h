#pragma once

// Opening and closing a project's metadata store folder: the one protocol that the native back-end and the
// foreign back-ends share (doc/project-folder.md has the table of what an opening does with each state).
//
// Names. Every store folder is named by MetadataFolderName: "." + N + "_meta" beside the volume, or
// "." + N + "_" + 16 hex digits + "_meta" where two projects of one name may meet (overlays). Placement starts
// from CanonicalVolumePath, so a project opened through a symbolic link finds the same folder.
//
// Lock. StoreFolderLock is an exclusive lock on the file "<folder>.lock" beside the store folder. It is taken
// before an opening looks at the folder and released only after closing has packed and removed it, so a
// second process (or a second opener sharing the volume lock) never sees a half-closed folder: it waits a
// bounded time and is then refused. The lock file stays in place (removing it would race with a waiter).
//
// Opening (OpenMetadataStore, under the lock):
//   - a "<folder>.removing" left by an interrupted close is removed, and a snapshot's ".tmp" too;
//   - a live folder is used only when LevelDB opens it as it is (never created there). Beside a valid
//     snapshot, a folder whose files are all older than the snapshot, one that fails with missing files, or
//     one holding no store at all is a leftover of a close: it is set aside and the snapshot restored;
//   - only damage (LevelDB's corruption) is repaired. The repair's "lost" files are set aside as
//     "<folder>.lost-<UTC>"; a store that still does not open is set aside as "<folder>.broken-<UTC>";
//   - any other failure (locked, I/O, no space), and a restore that fails for a reason other than a damaged
//     archive, leaves the store closed with nothing created, moved, repaired or deleted;
//   - otherwise the snapshot is restored, else its backup, else an empty store is created.
//
// Closing (CloseMetadataStore, still under the lock): the store is closed and waited for, packed into the
// snapshot when asked (Snapshot.h), then the folder is renamed to "<folder>.removing" and deleted. The store
// is never opened again in between.

#include <chrono>
#include <string>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/FileInterface.h"
#include "TsApi.h"

namespace ProjectIO
{

// The volume file's path with every symbolic link resolved (weakly_canonical); the path as given when it
// cannot be resolved.
TS_API boost::filesystem::path CanonicalVolumePath(const boost::filesystem::path& volume);
// 16 lowercase hexadecimal digits of XXH3-64 over `text`.
TS_API std::string HashDigits(const std::string& text);
// "." + name + "_meta", or "." + name + "_" + digits + "_meta" when digits are given.
TS_API std::string MetadataFolderName(const std::string& projectName, const std::string& digits = std::string());
// The name of a store kept away from the project's folder (an overlay), from the volume file's path:
// "." + N + "_" + the 16 digits of HashDigits(canonical path, joined with "\n" and `projectHash` when one is
// given) + "_meta". Two copies of one project, or two projects of one name, never share it.
TS_API std::string OverlayFolderName(const boost::filesystem::path& volume,
                                     const std::string& projectHash = std::string());

class TS_API StoreFolderLock
{
public:
    StoreFolderLock() = default;
    ~StoreFolderLock() { Release(); }
    StoreFolderLock(StoreFolderLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    StoreFolderLock& operator=(StoreFolderLock&& other) noexcept;
    StoreFolderLock(const StoreFolderLock&) = delete;
    StoreFolderLock& operator=(const StoreFolderLock&) = delete;

    // "<folder>.lock".
    static boost::filesystem::path LockFilePath(const boost::filesystem::path& storeFolder);
    // Takes the lock of `storeFolder`, trying for up to `wait`: 0, EWOULDBLOCK when another holder kept it
    // (another process, or another opening in this one), or the error of creating the lock file.
    int Acquire(const boost::filesystem::path& storeFolder, std::chrono::milliseconds wait);
    bool IsHeld() const { return m_fd >= 0; }
    void Release();

private:
    int m_fd = -1;
};

enum class StoreSource
{
    None,
    LiveFolder,
    Snapshot,
    Backup,
    Empty,
};
TS_API const char* ToString(StoreSource source);

struct StoreOpenRequest
{
    boost::filesystem::path m_folder;
    // The snapshot restored when the folder is not usable; empty for none. Its backup is tried after it.
    boost::filesystem::path m_snapshot;
    std::string m_projectName; // for messages
    // An overlay is seeded from the snapshot but never packed back: there is no leftover test against it.
    bool m_overlay = false;
    // Tests pass failing ones; null for the real ones.
    leveldb::Env* m_env = nullptr;
    FileSystemInterface* m_fs = nullptr;
};

struct StoreOpenOutcome
{
    StoreSource m_source = StoreSource::None;
    // Why the store is not open, in words for the user; empty when it opened.
    std::string m_problem;
};

// The opening above, into `db` (which must be closed). The caller holds the folder's StoreFolderLock.
TS_API StoreOpenOutcome OpenMetadataStore(DBAccessor& db, const StoreOpenRequest& request);

// The closing above. `pack`: write the snapshot first (the store changed, or came from a crash). True when
// the folder is gone; false (logged) when it was kept: the store was still in use, or the snapshot failed.
TS_API bool CloseMetadataStore(DBAccessor& db, const boost::filesystem::path& folder,
                               const boost::filesystem::path& snapshot, bool pack,
                               FileSystemInterface& fs = FileSystemInterface::Default());

// Renames `folder` to "<folder>.removing", syncs its parent and deletes it; an opening finishes a removal
// that was interrupted. False (logged) when the rename failed and the folder stays.
TS_API bool RetireStoreFolder(const boost::filesystem::path& folder,
                              FileSystemInterface& fs = FileSystemInterface::Default());

} // namespace ProjectIO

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
//   - what the last commit made obsolete goes: a "<folder>.removing" left by an interrupted close, a
//     snapshot's ".tmp", the temporary folders of a merge, and a live folder that was packed into the snapshot
//     already (its generation is the snapshot's; Snapshot.h);
//   - a live folder is used when it is newer than the snapshot (it started from it, or has the higher
//     generation), and only when LevelDB opens it as it is (never created there). A folder that went apart
//     from a snapshot with a higher generation is kept aside under a visible name that a notification gives,
//     and the snapshot is used; when the folder wins instead, the snapshot is kept aside the same way. (Beside
//     a shared snapshot, a folder whose base is known is used and merged at closing, below.) A folder from
//     before generations were kept is used when it opens (it is never older than the snapshot). File times
//     decide nothing;
//   - beside a valid snapshot, a folder holding no store at all, or one that fails with missing files
//     without a generation, is a leftover of a close: it is set aside and the snapshot restored;
//   - only damage (LevelDB's corruption) is repaired. The repair's "lost" files are set aside as
//     "<folder>.lost-<UTC>"; a store that still does not open is set aside as "<folder>.broken-<UTC>";
//   - any other failure (locked, I/O, no space), and a restore that fails for a reason other than a damaged
//     archive, leaves the store closed with nothing created, moved, repaired or deleted, and the reason in
//     words for the user (not enough free space names what is needed and what is free);
//   - otherwise the snapshot is restored, else its backup. A damaged snapshot is salvaged: every intact
//     file (from the backup where the snapshot's copy is damaged) goes into the new store, which the repair
//     rebuilds; the damaged archives are kept as "<name>.damaged-<UTC>", which no rotation touches, and the
//     user is told. With nothing to restore, an empty store is created.
//   - the folder gets its generation: one above the snapshot it started from.
//
// Things set aside keep their folder's (or file's) name without a leading dot, so that a user finds them:
// ".N_meta" becomes "N_meta.<why>-<UTC>".
//
// Closing (CloseMetadataStore, still under the lock): the store is closed and waited for, packed into the
// snapshot when asked (Snapshot.h), then the folder is renamed to "<folder>.removing" and deleted. The store
// is never opened again in between.
//
// Shared snapshots. A foreign store (an OME-Zarr store, an Imaris file) keeps its snapshot beside the data,
// where other users open it too, while each user's live folder lies in their own data folder. Every opener
// and every closer takes the snapshot's lock ("<snapshot>.lock", in the store's own ".Tessaly" folder for
// OME-Zarr) for as long as it reads or writes the snapshot. An opening in that mode keeps a copy of the
// snapshot it started from beside its live folder ("<folder>.base"). Closing (CloseSharedMetadataStore)
// packs as above when the snapshot is still the one the folder started from; when another user has saved
// since, it merges: every record this user changed is applied to the other user's snapshot, unless the other
// user changed the same record differently. Then nothing is merged: the live folder is kept aside, and the
// user is told where. Never does a later close silently replace an earlier user's records.

#include <chrono>
#include <string>
#include <vector>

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
    // Rebuilt from the intact files of a damaged snapshot (and its backup).
    Salvaged,
    Empty,
};
TS_API const char* ToString(StoreSource source);
// Whether a store opened from `source` must be packed at closing even when nothing was written: it holds
// what the snapshot does not (a folder left by a crash, a salvage), or the snapshot was damaged.
TS_API bool SnapshotDueWithoutWrites(StoreSource source);

struct StoreOpenRequest
{
    boost::filesystem::path m_folder;
    // The snapshot restored when the folder is not usable; empty for none. Its backup is tried after it.
    boost::filesystem::path m_snapshot;
    std::string m_projectName; // for messages
    // An overlay is seeded from the snapshot but never packed back: there is no leftover test against it.
    bool m_overlay = false;
    // The snapshot lies beside data that other users open too, and the live folder in this user's data
    // folder. The caller holds the snapshot's lock (SnapshotLockPath) as well.
    bool m_sharedSnapshot = false;
    // Tests pass failing ones; null for the real ones.
    leveldb::Env* m_env = nullptr;
    FileSystemInterface* m_fs = nullptr;
};

struct StoreOpenOutcome
{
    StoreSource m_source = StoreSource::None;
    // Why the store is not open, in words for the user; empty when it opened.
    std::string m_problem;
    // What the opening set aside (folders and archives under their new names), for the messages it gave.
    std::vector<boost::filesystem::path> m_setAside;
};

// The opening above, into `db` (which must be closed). The caller holds the folder's StoreFolderLock.
TS_API StoreOpenOutcome OpenMetadataStore(DBAccessor& db, const StoreOpenRequest& request);

// "<snapshot>.lock": the lock file that every user of a shared snapshot takes (StoreFolderLock::Acquire on
// the snapshot's path takes it).
TS_API boost::filesystem::path SnapshotLockPath(const boost::filesystem::path& snapshot);
// "<folder>.base": the copy of the snapshot a shared-snapshot opening started from.
TS_API boost::filesystem::path BaseSnapshotPath(const boost::filesystem::path& storeFolder);

// The closing above. `pack`: write the snapshot first (the store changed, or came from a crash). True when
// the folder is gone; false (logged) when it was kept: the store was still in use, or the snapshot failed.
TS_API bool CloseMetadataStore(DBAccessor& db, const boost::filesystem::path& folder,
                               const boost::filesystem::path& snapshot, bool pack,
                               FileSystemInterface& fs = FileSystemInterface::Default());

enum class SharedCloseResult
{
    // The snapshot was still the one the folder started from (or there was none): packed as usual.
    Packed,
    // Another user saved meanwhile; this user's changes were merged into their snapshot.
    Merged,
    // Another user saved meanwhile and changed some of the same records, or what the folder started from is
    // not known: nothing was merged, the live folder was kept aside and the user told where.
    KeptAside,
    // Nothing could be saved now (the store in use, the snapshot not writable or not readable): the live
    // folder stays as it is, and the next opening takes it up.
    Kept,
};

// The close of a shared snapshot, under both locks (StoreFolderLock of the folder, and of the snapshot).
TS_API SharedCloseResult CloseSharedMetadataStore(DBAccessor& db, const boost::filesystem::path& folder,
                                                  const boost::filesystem::path& snapshot,
                                                  const std::string& projectName,
                                                  FileSystemInterface& fs = FileSystemInterface::Default());

// Renames `folder` to "<folder>.removing", syncs its parent and deletes it; an opening finishes a removal
// that was interrupted. False (logged) when the rename failed and the folder stays.
TS_API bool RetireStoreFolder(const boost::filesystem::path& folder,
                              FileSystemInterface& fs = FileSystemInterface::Default());

} // namespace ProjectIO

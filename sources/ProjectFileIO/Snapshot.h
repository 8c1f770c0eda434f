#pragma once

// Metadata snapshots of a native project: N.tsm (and its backup N.bak) is a zip container holding every file
// that lies directly inside the project's key-value store folder.
//
// Writing (WriteMetadataSnapshot), on closing:
//   1. N.tsm.tmp is written as a zip of every regular file directly inside the store folder (deflated),
//      synced, and read back as an archive holding exactly those files.
//   2. An existing N.tsm is renamed to N.bak, replacing the old N.bak.
//   3. N.tsm.tmp is renamed to N.tsm, and the project folder is synced.
// A failure in step 1 removes N.tsm.tmp and leaves N.tsm, N.bak and the store folder as they were. A crash at
// any step leaves the store folder (the caller deletes it only after step 3), a complete N.tsm, or both.
//
// Restoring (RestoreMetadataSnapshot), on opening: an archive is accepted only when every entry is a file
// named by one plain file-name component (no separator, no "." or "..", no NUL), since snapshots also come
// from outside (exports, downloads). Its files are written exclusively, without following links, into a
// fresh folder beside the target, synced, and the folder is renamed into place, so a half-restored folder is
// never taken for a live store.

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/FileInterface.h"
#include "TsApi.h"

namespace ProjectIO
{

// "<snapshot>.tmp", the file a snapshot is written to before it takes the snapshot's name.
TS_API boost::filesystem::path SnapshotTempPath(const boost::filesystem::path& snapshot);
// N.bak beside N.tsm.
TS_API boost::filesystem::path SnapshotBackupPath(const boost::filesystem::path& snapshot);

// Steps 1 to 3 above. False, with "Can not create zip file!." and the reason logged, when the new snapshot
// did not take its place; N.tsm then is the one from before (N.bak too, unless step 3 failed after step 2).
// Renames, removals and the folder sync go through `fs`.
TS_API bool WriteMetadataSnapshot(const boost::filesystem::path& storeFolder, const boost::filesystem::path& snapshot,
                                  FileSystemInterface& fs = FileSystemInterface::Default());

enum class RestoreResult
{
    Restored,
    // No archive at that path.
    Missing,
    // Not a valid archive, an entry that fails its check, or entries outside the folder.
    Damaged,
    // The archive may be whole, but it could not be read or written out (I/O error, no space): whoever
    // restores must not take anything else in its place.
    Failed,
};

// What a restore may write. A snapshot over the total, or one that would leave less than the margin free
// on the store's file system, is refused (Failed: the archive may be whole).
struct RestoreLimits
{
    uint64_t m_maxTotalBytes = uint64_t(16) << 30;
    uint64_t m_keepFreeBytes = uint64_t(64) << 20;
};

// Restores `storeFolder`, which must not exist, from `archive`, streaming each entry to disk in chunks.
// Nothing is left behind unless it was Restored; every outcome but Missing is logged.
TS_API RestoreResult RestoreSnapshot(const boost::filesystem::path& archive, const boost::filesystem::path& storeFolder,
                                     const RestoreLimits& limits = RestoreLimits());
// The same, true only when restored.
TS_API bool RestoreMetadataSnapshot(const boost::filesystem::path& archive, const boost::filesystem::path& storeFolder);
// Whether `archive` is a snapshot that RestoreSnapshot would accept (valid, only plain file names).
TS_API bool IsValidSnapshot(const boost::filesystem::path& archive);

} // namespace ProjectIO

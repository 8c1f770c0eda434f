#pragma once

// Metadata snapshots of a native project: N.tsm (and its backup N.bak) is a zip container holding every file
// that lies directly inside the project's key-value store folder.
//
// Writing (WriteMetadataSnapshot), on closing:
//   1. N.tsm.tmp is written as a zip of every regular file directly inside the store folder (deflated), with
//      the folder's generation as the entry "SNAPSHOT-GENERATION", synced, and read back as an archive holding
//      exactly those entries.
//   2. An existing N.tsm is renamed to N.bak, replacing the old N.bak.
//   3. N.tsm.tmp is renamed to N.tsm, and the project folder is synced.
// A failure in step 1 removes N.tsm.tmp and leaves N.tsm, N.bak and the store folder as they were. A crash at
// any step leaves the store folder (the caller deletes it only after step 3), a complete N.tsm, or both.
//
// Generations. Which of a live folder and a snapshot is newer is decided from what they hold, never from file
// times (a copy or a clock step changes those). Every opening gives its live folder a generation: a number one
// above the snapshot it started from and a random id, together with that snapshot's generation as its base,
// in the file "GENERATION" (never packed). Closing packs the folder's generation into the snapshot. So:
//   - snapshot generation == folder generation: the folder was packed into that snapshot (a close was cut
//     off afterwards); it holds nothing more and is obsolete;
//   - snapshot generation == folder base: the folder started from that snapshot and is newer;
//   - anything else: the two went apart (another copy or another user wrote the snapshot); the higher number
//     is the newer, and the other is kept aside.
// A snapshot without the entry was written before generations were kept: number 0. A folder must not be
// written after it was packed unless it first gets a new generation (its packed one as base): an opening
// would take it for one already saved.
//
// Restoring (RestoreSnapshot), on opening: an archive is accepted only when every entry is a file named by one
// plain file-name component (no separator, no "." or "..", no NUL), since snapshots also come from outside
// (exports, downloads), and every entry's declared size is plausible: no larger than its stored bytes allow
// at a ratio a store's files reach (past a size below which the ratio is not judged), and all of them within
// the total a restore may write. Its files are written exclusively, without following links, into a fresh
// folder beside the target, synced, and the folder is renamed into place, so a half-restored folder is never
// taken for a live store. It goes ahead only when the disk has room for what it writes and for what the
// store's first opening writes (its logs turned into tables, a new manifest).
//
// Salvaging (SalvageSnapshot), when the snapshot is damaged: every entry that reads whole is restored as
// above, and an entry that does not is taken from the backup when the backup holds an intact entry of the
// same name (store files never change once written, so a name holds the same bytes in both). The store is
// then rebuilt from what was salvaged (its repair), so every record of an intact file is kept.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/FileInterface.h"
#include "TsApi.h"

namespace ProjectIO
{

// "<snapshot>.tmp", the file a snapshot is written to before it takes the snapshot's name.
TS_API boost::filesystem::path SnapshotTempPath(const boost::filesystem::path& snapshot);
// N.bak beside N.tsm.
TS_API boost::filesystem::path SnapshotBackupPath(const boost::filesystem::path& snapshot);

// [SECTION] Generations

// The file in a live store folder, and the entry of a snapshot, that hold generations. Neither is ever
// restored from an archive into a folder.
inline constexpr const char* k_folderGenerationFile = "GENERATION";
inline constexpr const char* k_snapshotGenerationEntry = "SNAPSHOT-GENERATION";

struct StoreGeneration
{
    // 0: none (a snapshot written before generations were kept, or no snapshot at all).
    uint64_t m_number = 0;
    // 16 lowercase hexadecimal digits; empty exactly when the number is 0.
    std::string m_id;

    bool operator==(const StoreGeneration& other) const = default;
};

struct FolderGeneration
{
    // What the folder becomes when it is packed.
    StoreGeneration m_self;
    // The snapshot the folder started from; number 0 when it started from none (a new store, or salvage).
    StoreGeneration m_base;
};

// Generation `after` + 1 with a new random id.
TS_API StoreGeneration NextGeneration(uint64_t after);
// The texts as stored; Parse* are false for anything but exactly such a text.
TS_API std::string FormatFolderGeneration(const FolderGeneration& generation);
TS_API bool ParseFolderGeneration(const std::string& text, FolderGeneration& generation);
TS_API std::string FormatSnapshotGeneration(const StoreGeneration& generation);
TS_API bool ParseSnapshotGeneration(const std::string& text, StoreGeneration& generation);

// The folder's generation; false when the folder has none (a folder of an earlier version, or one whose
// opening was cut off before it got one) or an unreadable one.
TS_API bool ReadFolderGeneration(const boost::filesystem::path& folder, FolderGeneration& generation);
// Replaces the folder's generation atomically (written beside, synced, renamed, the folder synced).
TS_API bool WriteFolderGeneration(const boost::filesystem::path& folder, const FolderGeneration& generation,
                                  bool sync = true);

enum class ArchiveState
{
    Missing,
    // A snapshot that RestoreSnapshot would look into (plain names); its entries are not read.
    Valid,
    // Not a valid archive, entries outside its folder, or a generation entry that is not one.
    Damaged,
    // It exists but cannot be read (I/O, access).
    Unreadable,
};
// The archive's state and, when Valid, its generation (number 0 for a snapshot without one).
TS_API ArchiveState ReadSnapshotGeneration(const boost::filesystem::path& archive, StoreGeneration& generation);

// [SECTION] Writing

// Steps 1 to 3 above. False, with "Can not create zip file!." and the reason logged, when the new snapshot
// did not take its place; N.tsm then is the one from before (N.bak too, unless step 3 failed after step 2).
// Renames, removals and the folder sync go through `fs`.
TS_API bool WriteMetadataSnapshot(const boost::filesystem::path& storeFolder, const boost::filesystem::path& snapshot,
                                  FileSystemInterface& fs = FileSystemInterface::Default());

// [SECTION] Restoring

enum class RestoreResult
{
    Restored,
    // No archive at that path.
    Missing,
    // Not a valid archive, an entry that fails its check or declares an implausible size, or entries
    // outside the folder.
    Damaged,
    // The archive may be whole, but it could not be read or written out (I/O error, no space): whoever
    // restores must not take anything else in its place.
    Failed,
};

// What a restore may write.
struct RestoreLimits
{
    // All entries together; more is refused (Failed: the archive may be whole).
    uint64_t m_maxTotalBytes = uint64_t(16) << 30;
    // Free space left on the store's file system beyond what the restore and the store's first opening
    // write; less is refused (Failed).
    uint64_t m_keepFreeBytes = 0;
    // An entry declaring more than this many times the bytes it takes in the archive is damage, once it
    // declares more than m_ratioFreeBytes; 0 judges no ratio. A store's files (compressed tables, logs of
    // records) stay far below it; a few bytes declaring gigabytes are a damaged or crafted header.
    uint64_t m_maxEntryRatio = 64;
    uint64_t m_ratioFreeBytes = uint64_t(64) << 20;
};

// Restores `storeFolder`, which must not exist, from `archive`, streaming each entry to disk in chunks.
// Nothing is left behind unless it was Restored; every outcome but Missing is logged, and `why` (when given)
// receives the reason in words for the user.
TS_API RestoreResult RestoreSnapshot(const boost::filesystem::path& archive, const boost::filesystem::path& storeFolder,
                                     const RestoreLimits& limits = RestoreLimits(), std::string* why = nullptr);
// The same, true only when restored.
TS_API bool RestoreMetadataSnapshot(const boost::filesystem::path& archive, const boost::filesystem::path& storeFolder);
// Whether `archive` is a snapshot that RestoreSnapshot would look into (valid, only plain file names).
TS_API bool IsValidSnapshot(const boost::filesystem::path& archive);

struct SalvageReport
{
    // The archive whose entries were salvaged (the backup when the damaged archive's directory is gone).
    boost::filesystem::path m_source;
    // Files written into the folder, and how many of them came from the backup.
    size_t m_salvaged = 0;
    size_t m_fromBackup = 0;
    // Names of the damaged archive's entries that could not be salvaged from either archive.
    std::vector<std::string> m_lost;
    // The backup, read whole, has damaged entries too.
    bool m_backupDamaged = false;
};

// Restores into `storeFolder` (which must not exist) every entry of `archive` that reads whole, and for each
// of its entries that does not, the intact entry of the same name in `backup` (empty: none). When the
// directory of `archive` cannot be read, `backup` is salvaged alone. The backup's other entries are read
// through too, so that the report tells whether it is damaged as well. Restored when at least one file was
// written; Damaged when nothing could be; Failed as RestoreSnapshot (nothing left behind then).
TS_API RestoreResult SalvageSnapshot(const boost::filesystem::path& archive, const boost::filesystem::path& backup,
                                     const boost::filesystem::path& storeFolder, SalvageReport& report,
                                     const RestoreLimits& limits = RestoreLimits(), std::string* why = nullptr);

} // namespace ProjectIO

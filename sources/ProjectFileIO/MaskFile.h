#pragma once

// The mask octree file (.tsk): painted mask ids, one 16-bit raster per (frame, block) of the project's block
// tree. doc/mask-file.md has the byte table.
//
//     int32 magic 0x5EDA8A6D | int32 version 2 | seven int32: mask block x, y, z, frames, pyramid height, 1, 1
//     block records from byte 36 (RecordCodec.h framing, fourth header int = 2, raw 16-bit body)
//     the serialised block offset index, whose last twelve bytes are "offset of the index, INDX"
//
// Index entries: 0 no record; 1 no record, stale; even >= 2 record offset; odd >= 3 record at (value - 1),
// stale. Stale means an ancestor was painted after the block was derived from it.
//
// Other parts of the engine write bodies of existing records in place; so mask records carry no checksum,
// and a changed body byte cannot be detected (markers, size, frame and block can).
//
// Writing through this class (the mask output of a conversion, and appends to a finished file):
//   1. Create writes the header into "<path>.tmp" and syncs it; records are appended after it.
//   2. Commit syncs the records, appends the index (ending in the trailer) and syncs again. The first Commit
//      of a created file then removes the mask backups of the path, renames the file into place and syncs
//      the folder, so until then an older file of that name stays whole.
//   3. Records added to a committed file go after its index, which is never overwritten. Before the first of
//      them, the backup "<path>.mib" (index position, file size, index) is replaced atomically, so a crash
//      before the next Commit is recovered to exactly the last commit: the file is cut to the backup's size
//      and the backup's index written back at its position.
// A failed write loses only its own record (its entry is not set); a failed sync ends writing for the
// object, so no later Commit can name bytes that the system may have dropped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "ProjectFileIO/FileInterface.h"
#include "ProjectFileIO/RecordCodec.h"
#include "TsApi.h"

namespace ProjectIO
{

inline constexpr uint32_t k_maskMagic = 0x5EDA8A6D;
inline constexpr int32_t k_maskVersion = 2;
inline constexpr uint32_t k_maskHeaderSize = 36;
// The stale flag of an index entry.
inline constexpr uint64_t k_maskStaleBit = 1;

enum class MaskFileStatus
{
    Ok,
    NotFound,
    IoError,
    // Shorter than the 36-byte header.
    Truncated,
    // Wrong magic: not a mask file.
    Foreign,
    NewerVersion,
    BadHeader,
    // No "INDX" trailer (a write was interrupted) and no usable backup.
    NoIndex,
    DamagedIndex,
    // The file's geometry is not the one asked for.
    WrongGeometry,
    InvalidArgument,
};
TS_API const char* ToString(MaskFileStatus status);

enum class MaskBlockStatus
{
    Ok,
    // No record (entry 0 or 1).
    Absent,
    // Frame or block outside the index.
    OutOfRange,
    // The record is unreadable, or names another frame or block; reported in the log.
    Damaged,
};

// The seven int32 at byte 8.
struct TS_API MaskFileHeader
{
    glm::ivec3 m_blockSize = glm::ivec3(0);
    int32_t m_frameCount = 0;
    int32_t m_pyramidHeight = 0;
    int32_t m_channels = 1;
    int32_t m_dataType = 1;

    bool operator==(const MaskFileHeader&) const = default;
};

// The image block size rounded up to multiples of 4 on every axis.
TS_API glm::ivec3 MaskBlockSize(const glm::ivec3& imageBlockSize);
// Bytes of one mask body: (2 x rounded up to a multiple of 4) * y * z; 0 for a size that is not positive or
// whose body would exceed k_maxRecordBodySize.
TS_API uint64_t MaskBodySize(const glm::ivec3& maskBlockSize);
// The mask file of an experiment: folder/N.tsk for "default", folder/N_E.tsk for any other experiment E.
// E is reduced to characters that are safe inside one file name.
TS_API std::string MaskFilePath(const std::string& folder, const std::string& projectName,
                                const std::string& experiment);
// "<mask path>.mib", the backup name this class writes.
TS_API std::string MaskBackupPath(const std::string& maskPath);
// The other name under which a backup may exist: ".mib" in place of ".tsk" (empty when the path has no ".tsk").
TS_API std::string AlternateMaskBackupPath(const std::string& maskPath);

enum class MaskOpenMode
{
    // Nothing is written; an interrupted file is read through its backup's index.
    ReadOnly,
    // An interrupted file is cut back to its backup and its index restored.
    ReadWrite,
};

class TS_API MaskFile
{
public:
    struct OpenResult
    {
        MaskFileStatus m_status = MaskFileStatus::IoError;
        // One line naming the file and what is wrong (empty for Ok).
        std::string m_message;
        std::shared_ptr<MaskFile> m_file;
        // The index came from the backup.
        bool m_fromBackup = false;
    };

    // Starts a new mask file for a tree of arity `treeK` (4 or 8); see the protocol at the top. The header's
    // block size must be a mask block size (multiples of 4), channels and data type 1.
    static OpenResult Create(const std::string& path, const MaskFileHeader& header, int treeK,
                             FileSystemInterface& fs = FileSystemInterface::Default());
    static OpenResult Open(const std::string& path, MaskOpenMode mode,
                           FileSystemInterface& fs = FileSystemInterface::Default());
    // Read-only, over a file that is already open and without any backup (fuzzing, tests).
    static OpenResult Open(std::unique_ptr<FileInterface> file, const std::string& name);

    ~MaskFile();
    MaskFile(const MaskFile&) = delete;
    MaskFile& operator=(const MaskFile&) = delete;

    const std::string& GetPath() const { return m_path; }
    const MaskFileHeader& GetHeader() const { return m_header; }
    // 8 or 4, as the index's blocks per frame say (8 for a tree of one level).
    int GetTreeK() const { return m_treeK; }
    int GetNodesPerFrame() const { return m_nodesPerFrame; }
    uint64_t GetBodySize() const { return m_bodySize; }

    // The raw entry, stale bit included; 0 outside the index.
    uint64_t GetEntry(int frame, int64_t block) const;
    bool IsInIndex(int frame, int64_t block) const;
    // A record is stored there (stale or not).
    bool HasRecord(int frame, int64_t block) const;
    bool HasAnyRecord() const;
    // Reads the record of a slot into an R16 raster of the mask block size; `raster` is reset first. A Damaged
    // answer sets `bodyFault` (when given) when the record's header was sound and only its body failed.
    MaskBlockStatus ReadBlock(int frame, int64_t block, Raster& raster, bool* bodyFault = nullptr) const;

    // ---- Writing (files from Create, or opened ReadWrite) -------------------------------------------
    bool IsWritable() const { return m_writable; }
    // Appends a record for the slot and points its entry at it (the stale flag is dropped). The raster must
    // be R16 of exactly the mask block size. Thread-safe; of two writes of one slot, the later reservation
    // wins. False (logged) on a bad argument or a failed write.
    bool AddBlock(int frame, int64_t block, const Raster& mask);
    // Sets or clears the stale flag of a slot; becomes durable at the next Commit.
    bool SetStale(int frame, int64_t block, bool stale);
    // Makes every entry set so far durable (see the protocol at the top).
    bool Commit();
    // Replaces the backup by one that names the last commit. Done by the first write after a commit; other
    // writers of the file may ask for it after reading.
    bool WriteBackup();

private:
    MaskFile() = default;

    static OpenResult OpenFile(std::unique_ptr<FileInterface> file, const std::string& path, bool writable,
                               FileSystemInterface* fs);
    bool PrepareAppendLocked();
    void FailWritingLocked(const char* operation, int error);
    bool WriteBackupLocked();

    std::string m_path;
    // Where records go until the first Commit of a created file ("<path>.tmp"); empty otherwise.
    std::string m_tempPath;
    FileSystemInterface* m_fs = nullptr;
    std::unique_ptr<FileInterface> m_file;
    bool m_writable = false;

    MaskFileHeader m_header;
    int m_treeK = 8;
    int m_nodesPerFrame = 0;
    uint64_t m_bodySize = 0;

    mutable std::mutex m_mutex;
    IndexTable m_index;
    // The committed index's position and the file size after it; 0 before the first commit.
    uint64_t m_committedPosition = 0;
    uint64_t m_committedSize = 0;
    std::vector<uint8_t> m_committedIndex;
    uint64_t m_appendPosition = 0;
    bool m_dirty = false;
    bool m_backupCurrent = false;
    bool m_failed = false;
};

} // namespace ProjectIO

#pragma once

// The native volume file (.tsj) as a storage engine: fixed header, append-only block records, the block
// offset index and commits. doc/volume-file.md has the byte table.
//
// One VolumeFile object exists per open file in the process (the back-ends that share a file share it).
// Every member is thread-safe. The file mutex is held only for bookkeeping (offsets, append position,
// in-memory header and its 128-byte writes); record data moves by positional reads and writes outside it,
// and syncs happen outside it too.
//
// Commit protocol (Commit):
//   1. Under the file mutex: copy the published entries and reserve the index's range at the append
//      position. Entries are published only after their record was written, so each names written bytes.
//   2. Write the serialised index into its range; sync the file once: every record a copied entry names,
//      and the index, are durable (both lie past the committed end until the header names the index).
//   3. Write the fixed header with the index position P, the XXH3-64 of the index bytes, the committed frame
//      count and the flags; sync.
// A crash before step 3 completes leaves the previous header, which names the previous index; everything
// after that index is ignored on opening (and cut off by a writable opening). A committed index is never
// overwritten: the next records go after it.
//
// Write protocol (BeginBlockWrite, then WriteBlockRecord, typically on another thread):
//   BeginBlockWrite takes a request number and records it as the slot's newest. WriteBlockRecord drops the
//   record when a newer request for the slot exists, otherwise reserves its range at the append position,
//   writes it without the mutex, and publishes the slot's entry (unless the entry already names a record
//   reserved after this one). So a later request always wins, whatever order the encodings finish in.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/Encipher.h"
#include "ProjectFileIO/FileInterface.h"
#include "ProjectFileIO/RecordCodec.h"
#include "TsApi.h"

namespace ProjectIO
{

inline constexpr uint32_t k_volumeMagic = 0x464A5354; // "TSJF"
inline constexpr int32_t k_volumeVersion = 1;
inline constexpr uint32_t k_volumeHeaderSize = 128;
inline constexpr uint32_t k_volumeFlagSigned = 1u << 0;
inline constexpr uint32_t k_volumeFlagEnciphered = 1u << 1;
inline constexpr uint32_t k_volumeFlagFinalised = 1u << 2;
inline constexpr int k_volumeTreeK = 8;
inline constexpr int k_volumeMaxLevels = 9;
inline constexpr uint64_t k_syncAheadBytes = uint64_t(16) << 20;
// The first sync ahead of a file comes after this much: a short conversion (a few MB) then flushes the disk's
// cache once while it still compresses, instead of leaving all of it to the commit's sync.
inline constexpr uint64_t k_firstSyncAheadBytes = uint64_t(2) << 20;

enum class VolumeFileStatus
{
    Ok,
    // FINALISED clear: a conversion never finished. The object is returned (header readable, no blocks).
    Interrupted,
    NewerVersion,
    NotFound,
    // The cross-process lock is held by another opening.
    InUse,
    IoError,
    // Shorter than the fixed header.
    Truncated,
    // Wrong magic: not a volume file.
    Foreign,
    BadHeader,
    DamagedIndex,
    // Create: the path exists already.
    Exists,
};
TS_API const char* ToString(VolumeFileStatus status);

// The seven int32 at byte 8.
struct TS_API MainHeader
{
    glm::ivec3 m_blockSize = glm::ivec3(0);
    int32_t m_frameCount = 0;
    int32_t m_levels = 0;
    int32_t m_channels = 0;
    int32_t m_dataType = 0;

    bool IsPending() const { return m_blockSize == glm::ivec3(0); }
    bool operator==(const MainHeader&) const = default;
};

// The whole fixed header, as in memory.
struct TS_API VolumeHeader
{
    int32_t m_version = k_volumeVersion;
    MainHeader m_main;
    uint32_t m_flags = 0;
    uint32_t m_dataOffset = k_volumeHeaderSize;
    int32_t m_treeK = k_volumeTreeK;
    uint64_t m_committedIndexPosition = 0;
    uint64_t m_committedIndexHash = 0;
    int32_t m_committedFrameCount = 0;
    uint64_t m_signatureOffset = 0;
    uint64_t m_keyCheck = 0;
    uint8_t m_keySalt[16] = {};

    void Serialise(uint8_t (&bytes)[k_volumeHeaderSize]) const;
    // Reads the fields; checks nothing but the sizes.
    void Parse(const uint8_t (&bytes)[k_volumeHeaderSize]);
};

enum class VolumeOpenMode
{
    ReadOnly,
    ReadWrite,
    // Read-write, or read-only when the file cannot be opened for writing.
    ReadWriteOrReadOnly,
};

// What the file Create makes says on the disk.
enum class VolumeCreation
{
    // An empty finished project.
    Empty,
    // An empty project whose conversion has begun: FINALISED is clear on the disk from the start, so that a
    // crash before the conversion's final commit reopens it as interrupted, and Init need not sync its
    // header. In this process the file is the empty finished project Init expects.
    ForConversion,
};

class TS_API VolumeFile
{
public:
    struct OpenResult
    {
        VolumeFileStatus m_status = VolumeFileStatus::IoError;
        // One line naming the file and what is wrong (empty for Ok).
        std::string m_message;
        // Set for Ok and Interrupted.
        std::shared_ptr<VolumeFile> m_file;
    };

    // Writes the empty project (zero main header, FINALISED unless `creation` is ForConversion, an empty
    // committed index) under a temporary name, syncs it and renames it into place; refuses an existing path
    // (Exists). Opens it read-write and locked.
    static OpenResult Create(const std::string& path, FileSystemInterface& fs = FileSystemInterface::Default(),
                             VolumeCreation creation = VolumeCreation::Empty);
    // Runs the opening checks; with `lock`, takes the exclusive (writable) or shared (read-only) lock first,
    // before anything is changed on disk. A writable opening of an unsigned file cuts off what follows the
    // committed index and writes the committed frame count into the main header.
    static OpenResult Open(const std::string& path, VolumeOpenMode mode, bool lock = true,
                           FileSystemInterface& fs = FileSystemInterface::Default());
    // The same over a file that is already open (fuzzing, tests); `name` is used in messages only.
    static OpenResult Open(std::unique_ptr<FileInterface> file, bool writable, const std::string& name,
                           bool lock = false);

    // Releases the lock and the descriptor without committing: committing is the owner's decision.
    ~VolumeFile();
    VolumeFile(const VolumeFile&) = delete;
    VolumeFile& operator=(const VolumeFile&) = delete;

    // ---- Header and geometry -------------------------------------------------------------------------
    const std::string& GetPath() const { return m_path; }
    VolumeHeader GetHeader() const;
    // The fixed header exactly as it was read at opening (every byte, reserved ones too).
    void GetHeaderBytesAsRead(uint8_t (&bytes)[k_volumeHeaderSize]) const;
    MainHeader GetMainHeader() const;
    int GetFrameCount() const;
    int GetTreeK() const { return k_volumeTreeK; }
    uint64_t GetNodesPerFrame() const;
    // B: bytes of one block (0 while the header is pending).
    uint64_t GetBlockBytes() const;
    // The raster type of the blocks (Raster::DataType(-1) while the header is pending).
    Raster::DataType GetRasterType() const;
    bool IsWritable() const { return m_writable.load(); }
    bool IsFinalised() const;
    // The SIGNED header flag: the file is never written again. Whether a signature verifies is Signing.h's
    // question.
    bool IsSigned() const { return m_signed.load(); }
    bool IsEnciphered() const;
    // True after a failed write or sync: nothing more is written in this session, and no commit follows.
    bool IsWritingStopped() const { return m_writingStopped.load(); }
    uint64_t GetFailedWriteCount() const { return m_failedWrites.load(); }

    // ---- Conversion and live growth ------------------------------------------------------------------
    // Only on a writable, unsigned file that holds no record. Checks the geometry (block size positive
    // multiples of 4, B <= 2^30, levels 0..9, channels 1..4, type 0..4, frames >= 0, index below 2^30),
    // then writes the header with FINALISED clear and P = 0 and syncs it (unless the disk's header has said
    // FINALISED clear since Create, ForConversion: a crash reopens as interrupted with either header). Records
    // start at the data offset.
    bool Init(DataType dataType, Channels channels, const glm::ivec3& blockSize, int frameCount, int levels);
    // Rewrites the main header in place at once (not synced; the commit covers it). The geometry may change
    // only while the file holds no record; the frame count grows the index.
    bool SetMainHeader(const MainHeader& header);
    // Grows the index to t + 1 frames and copies the entries of t - 1 into t (t >= 1).
    bool ShareTimepoint(int t);

    // ---- Writes ----------------------------------------------------------------------------------------
    // Registers a write of slot (t, path) and returns its request number (0 when refused: not writable,
    // writing stopped, path out of range, t < 0, t beyond the frame count during a conversion, or an index
    // that would reach 2^30). On a finalised file, t >= frame count grows the index to t + 1 frames.
    uint64_t BeginBlockWrite(int t, int path);

    enum class WriteOutcome
    {
        Written,
        // A newer request for the slot exists; nothing was written.
        Superseded,
        Failed,
    };
    // Frames `record` for (t, path), writes it and publishes the entry. `replacedExisting` tells whether the
    // slot named another record before (other caches of the slot are then stale). Every request number from
    // BeginBlockWrite must come here exactly once (pass an empty record to abandon it: Failed).
    WriteOutcome WriteBlockRecord(uint64_t request, int t, int path, RecordBuffer& record,
                                  bool* replacedExisting = nullptr);
    // Both steps on the calling thread.
    bool AddEncodedBlock(int t, int path, RecordBuffer& record);

    // A record written while it is being made (a block encoded as its planes are read), in three steps:
    // PlaceStream gives request `request` (from BeginBlockWrite) its offset, the end of the file, once every
    // write requested before it has taken its own place (`wait`: until then; else false at once); WriteStream
    // writes parts of it there (within the body of the largest record of a block, stored raw: a body whose
    // chunks reach that far is stored raw, and its chunks need not be written); FinishStream frames and writes the finished record (whatever of it is not
    // written yet, or all of it) and publishes the entry as WriteBlockRecord does. While a record is placed,
    // every other write waits to take its place after it, so records lie in the order of their requests.
    // AbandonStream gives the request back unwritten (as an empty record would), its written parts unused.
    bool PlaceStream(uint64_t request, bool wait, uint64_t& offset);
    int WriteStream(uint64_t request, uint64_t offset, const std::vector<WritePiece>& pieces);
    // Reads back `size` bytes at `offset` of what WriteStream wrote of request `request` (while it is placed,
    // before FinishStream): a streamed record gives its chunks' memory back once they are written, and its
    // finish may need them again. False when the range was not written or the read fails.
    bool ReadStream(uint64_t request, uint64_t offset, uint8_t* out, uint64_t size);
    // Starts the disk on a range WriteStream wrote (FileInterface::StartWriteback). Apart from WriteStream,
    // which runs on the threads that compress: starting the disk can wait for it, and those should not.
    void StartWritebackOf(uint64_t offset, uint64_t count);
    // `writtenBytes`: the bytes of the record's chunks (after the size table, in order) already written; the
    // record's chunks within those may be no longer held (null pieces), and are summed from the file.
    WriteOutcome FinishStream(uint64_t request, int t, int path, RecordBuffer& record, uint64_t writtenBytes,
                              bool* replacedExisting = nullptr);
    void AbandonStream(uint64_t request, int t, int path);

    // Makes the written entries durable (protocol above); with `finalise`, sets FINALISED. Refused on a
    // read-only or signed file and after a failed write or sync (one made ahead, below, among them).
    // While a conversion writes (FINALISED clear), a thread of the file syncs it once the first
    // k_firstSyncAheadBytes were written and then each time another k_syncAheadBytes were, so that the disk's
    // cache is flushed along the run and the commit's sync finds little left; a sync adds no order the commit
    // relies on, and one that fails stops the writing.
    bool Commit(bool finalise);
    // What a Wait needs: commits when the file is finalised and a root record (path 0) was written since
    // the last commit. True when nothing was due.
    bool CommitIfRootWritten();

    // ---- Reads -----------------------------------------------------------------------------------------
    enum class ReadOutcome
    {
        Ok,
        // The slot holds no record (never written, or beyond the index).
        NoRecord,
        // The slot's record failed a check before; nothing was read and nothing is logged again.
        BadSlot,
        // The record failed a check now (logged; the slot is marked bad until it is rewritten).
        Failed,
        // The file is not readable (interrupted conversion) or the slot is out of range.
        Refused,
    };

    // The record offset of a slot (0: no record, also out of range).
    uint64_t GetRecordOffset(int t, int path) const;
    bool HasRecord(int t, int path) const { return GetRecordOffset(t, path) != 0; }
    bool IsBadSlot(int t, int path) const;
    // Why a bad slot's record failed (the message logged then); empty for a slot that is not bad.
    std::string BadSlotReason(int t, int path) const;
    // True when the slot still names `offset`: a read caches its block only then.
    bool SlotNames(int t, int path, uint64_t offset) const;
    // Reads the slot's record (two positional reads) and checks framing, checksum, path and time point.
    ReadOutcome ReadRecord(int t, int path, Record& record);
    // Decodes a record read by ReadRecord into a new raster of the block size and type (no reservation).
    ReadOutcome DecodeRecord(int t, int path, const Record& record, Raster& block);
    // Both on the calling thread.
    ReadOutcome ReadBlock(int t, int path, Raster& block);

    // ---- Enciphering (Encipher.h) -------------------------------------------------------------------------
    // Only on a writable, unsigned, not yet enciphered file that holds no record: every record written from
    // now on is enciphered under `keyText`. Writes a fresh salt and the key check into the header and syncs.
    bool EncipherNewBlocks(const std::string& keyText);
    // Gives an enciphered file its key; false (logged, never with the key) for a key text whose check value
    // does not match the header's, or for a file that is not enciphered.
    bool SetKeyText(const std::string& keyText);
    bool HasKey() const;

    // ---- Signing (Signing.h) ----------------------------------------------------------------------------
    // Asked for every block record read after its checksum held; false fails the read. Set once a signature
    // verified, so that a changed record is caught when it is read.
    using RecordVerifier = std::function<bool(const Record& record)>;
    void SetRecordVerifier(RecordVerifier verifier);
    // Reads the record at `offset` and checks its framing and checksum, whatever slot it belongs to.
    bool ReadRecordAt(uint64_t offset, Record& record);
    // The committed index as stored (from P to the end of its tag), checked against the header's XXH3-64.
    bool ReadCommittedIndex(std::vector<uint8_t>& bytes);
    // The record offsets of every slot (0: none).
    std::vector<uint64_t> GetOffsets() const;
    // Gets the header as the signing commit will write it (SIGNED and FINALISED set; commit position, index
    // checksum and signature offset still 0) and the index it commits, and must fill `manifest`.
    using ManifestBuilder = std::function<bool(const VolumeHeader& signedHeader, const IndexTable& index,
                                               std::vector<uint8_t>& manifest)>;
    // On a finished, writable, unsigned file with no write in flight: appends the manifest as the signature
    // record (time point -1, path -1) and commits with SIGNED set and the record's offset in the header. From
    // then on the file is read-only. Refused when a block was written while the manifest was being built.
    bool CommitSignature(const ManifestBuilder& build);

    // Releases the lock and the descriptor without committing; every later call fails or answers "no
    // record". Safe while other calls run: they hold their own reference to the open file.
    void Close();

private:
    VolumeFile(std::unique_ptr<FileInterface> file, std::string path, bool writable);

    static OpenResult OpenChecked(std::unique_ptr<FileInterface> file, bool writable, const std::string& name,
                                  bool lock, bool createdForConversion = false);
    // `createdForConversion`: the file is the empty one Create has just written with FINALISED clear, and
    // opens as the empty finished project.
    VolumeFileStatus LoadCommittedState(std::string& message, bool createdForConversion = false);
    bool CheckGeometry(const MainHeader& header, std::string& message) const;
    void ApplyGeometryLocked();
    bool GrowLocked(uint64_t frames);
    bool WriteHeaderLocked();
    bool HasRecordsLocked() const;
    void StopWriting(const char* operation, int error);
    // Counts bytes a conversion wrote towards the next sync ahead, starting the thread that makes it.
    void SyncAheadAfter(uint64_t bytes);
    // Ends the thread once its sync in flight is done (a later write starts it again).
    void StopSyncAhead();
    void SyncAheadLoop();
    bool SyncAheadDueLocked() const; // m_aheadMutex held
    void MarkBad(uint64_t slot, uint64_t offset, const std::string& reason);
    bool SlotIndexLocked(int t, int path, uint64_t& slot) const;
    void FinishRequestLocked(uint64_t slot);
    // The end of a record's write at `offset`: the request goes back, and a written record becomes the slot's.
    WriteOutcome EndWriteLocked(uint64_t slot, uint64_t offset, int t, int path, int error, bool* replacedExisting);
    // The file and the keystream for writing a record of (t, path) of `request`; false (nothing taken) when the
    // request is superseded or the record cannot be written (`outcome` says which).
    bool TakeWriteLocked(uint64_t request, int t, int path, const RecordBuffer& record, uint64_t& slot,
                         std::shared_ptr<FileInterface>& file, CipherWords& cipher, WriteOutcome& outcome);

    struct PendingSlot
    {
        uint64_t m_newestRequest = 0;
        uint32_t m_pending = 0;
    };

    // Guarded by m_mutex; I/O outside the mutex works on a copy taken under it, so Close cannot pull the file
    // from under a running read or write.
    std::shared_ptr<FileInterface> m_file;
    std::string m_path;
    std::atomic<bool> m_writable{false};
    std::atomic<bool> m_signed{false}; // set at opening, or by the signing commit

    mutable std::mutex m_mutex; // the file mutex
    std::mutex m_commitMutex;   // serialises commits; never held together with m_mutex while syncing
    VolumeHeader m_header;
    uint8_t m_headerBytesRead[k_volumeHeaderSize] = {}; // set once at opening
    uint64_t m_nodesPerFrame = 0;
    uint64_t m_blockBytes = 0;
    Raster::DataType m_rasterType = Raster::DataType(-1);
    int m_elementSize = 0;
    bool m_readable = false;
    std::vector<uint64_t> m_offsets;
    uint64_t m_appendPosition = 0;
    bool m_rootWrittenSinceCommit = false;
    bool m_dirtySinceCommit = false;
    // Every header the file has had on the disk since Create (ForConversion) has FINALISED clear: true until a
    // header with FINALISED set is written.
    bool m_runningOnDisk = false;
    std::unordered_map<uint64_t, PendingSlot> m_pending;
    std::unordered_map<uint64_t, std::string> m_badSlots; // slot -> the reason its record failed
    std::atomic<bool> m_writingStopped{false};

    std::mutex m_aheadMutex; // never held together with m_mutex
    std::condition_variable m_aheadWake;
    std::thread m_aheadThread;
    uint64_t m_aheadBytes = 0; // written since the last sync ahead began
    bool m_aheadBegun = false; // a sync ahead began: the next ones are k_syncAheadBytes apart
    int m_aheadStopping = 0; // StopSyncAhead calls in progress: the thread ends, and none starts
    std::atomic<uint64_t> m_failedWrites{0};
    // The record written while it is made, while one is placed (guarded by m_mutex): its request, its offset
    // and the end of what of it was written; m_placed is notified when a request goes back or it ends.
    struct Stream
    {
        uint64_t m_request = 0;
        uint64_t m_offset = 0;
        uint64_t m_end = 0;
    };
    Stream m_stream;
    std::condition_variable m_placed;
    CipherWords m_cipher;           // guarded by m_mutex; never written anywhere
    RecordVerifier m_recordVerifier; // guarded by m_mutex
};

} // namespace ProjectIO

#pragma once

// The native back-end: a project stored as a volume file (.tsj) in its project folder.
//
// Threads and queues:
//   "LZ4 Compression"  a worker pool (one worker per hardware thread) that encodes added blocks and writes
//                      their records, and decodes blocks loaded for GetBlock;
//   "Project IO"       one serial queue that runs the reads of GetBlock; only the read itself runs there, so
//                      a conversion never makes a reader wait.
// Writes never wait on the IO queue. The volume file (shared with every other back-end of the same file in
// the process, see ProjectRegistry.h) orders concurrent writes of one slot: the latest AddBlock wins.
//
// Memory: each back-end owns a MemoryReserver. Loads take their memory from it, and cached blocks keep a
// reservation of exactly their size, so the cache is bounded by the budget's limit; the budget's purge hook
// evicts cached blocks in load order (BlockCache.h).
//
// Metadata: the key-value store lives in the folder "." + name + "_meta" beside the volume file, and is shared
// by every back-end of the file (see ProjectRegistry.h). OpenStore opens it: the live folder when one was
// left by a crash, else restored from N.tsm, else from N.bak, else a new store. Signed projects and projects
// whose folder cannot be written use an overlay store in the per-user data folder instead (".N_<16 hex>_meta",
// seeded from N.tsm and never packed back), so nothing is written beside them. The store closes with the
// last back-end, which writes N.tsm (Snapshot.h).
// The meshes folder is name + "_meshes" beside the volume file.
//
// Status: see GetStatus. Reads are served in PS_VALID and PS_CONVERTING; blocks are added in both, on a
// writable, unsigned file.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ProjectFileIO/BlockCache.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/VolumeListener.h"

class TaskManager;
class SerialTaskQueue;

namespace ProjectIO
{

class SharedVolume;
class VolumeFile;

class TS_API ProjectImplStandard : public ProjectImplInterface, public VolumeListener
{
public:
    // A back-end over an opened volume; `volume` may be empty for a project that failed to open, which then
    // answers every call harmlessly with `failedStatus`.
    ProjectImplStandard(std::shared_ptr<SharedVolume> volume, const boost::filesystem::path& volumePath,
                        ProjectStatus failedStatus = PS_INVALID);
    ~ProjectImplStandard() override;

    void InitMemoryReservation() override;
    void Init(DataType dataType, Channels channels, glm::tvec3<int> blockSize, int frameCount, int levels) override;
    // Drops the reads that are queued and not yet running; always drains the writes.
    void Terminate() override;
    void Wait() override;
    bool AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish) override;
    bool TakesEncodedBlocks() const override { return true; }
    bool AddEncodedBlock(std::shared_ptr<RecordBuffer> record, int timePoint, int path,
                         MemoryReservation reservation) override;
    std::shared_ptr<StreamedRecord> StreamBlock(int timePoint, int path) override;
    // Keeps the counts and the cache after a record's write: written, failed (neither: superseded).
    void NoteRecordWritten(const std::shared_ptr<SharedVolume>& volume, int timePoint, int path, bool written,
                           bool failed, bool replacedExisting, bool published);
    // Starts the disk on a range of a streamed record from the IO queue's thread.
    void StartWritebackLater(const std::shared_ptr<SharedVolume>& volume, uint64_t offset, uint64_t count);
    uint64_t GetFailedWriteCount() const override;

    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted) override;

    Raster GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool keep) override;
    void FinalizeConversion() override;
    bool FreeBlock() override;
    void UpdateCacheSize() override;
    void SetCacheSize(uint64_t bytes) override;
    ProjectStatus GetStatus() override;
    MemoryReserver GetReserver() override;

    int GetFrameCount() override;
    int GetPyramidHeight() override;
    int GetTreeK() override;
    glm::tvec3<int> GetBlockSize() override;
    Channels GetChannelCount() override;
    DataType GetDataType() override;
    boost::filesystem::path GetPathToTsjFile() override;

    boost::filesystem::path GetPathToTskFile() override;
    void SetPathToTskFile(std::string experiment) override;
    void CloseTskFile() override;

    uint64_t GetCacheSize() override;
    void SetMinCacheSize(uint64_t bytes) override;
    void SetMaxCacheSize(uint64_t bytes) override;
    uint64_t GetMaxCacheSize() override;
    glm::tmat4x4<float> GetSWCTransform() override;
    glm::tvec3<float> GetVoxelSize() override;
    void CreateIndex() override;
    bool DoesBlockExist(int timePoint, int path) override;
    std::string GetBlockFailure(int timePoint, int path) override;

    // True only when the volume file's signature verified under a trusted key at opening (Signing.h).
    bool IsSigned() const override;
    // The signed manifest's hash for a signed project; otherwise the interface's answer.
    std::string GetProjectHash() override;

    // Makes every block written from now on enciphered under `keyText` (Encipher.h); only before the first
    // block. The key text is kept by no one: the derived words live in memory until the file closes.
    bool EncipherNewBlocks(const std::string& keyText) override;
    // Gives an enciphered project its key, for every back-end of the file; false for a wrong key.
    bool SetKeyText(const std::string& keyText) override;

    // Opens the project's store unless another back-end of the file already did, restores the current
    // experiment, sets the meshes folder and selects the mask file of the current experiment. A store that
    // cannot be opened leaves the volume usable: the handle's store then reports IsOpen false, and the user is
    // told that metadata changes will not be saved. Does nothing for a project that failed to open.
    void OpenStore();
    // "." + name + "_meta" in the project folder.
    boost::filesystem::path GetStoreFolder() const;

    // Drains the writes, commits a finished project and lets go of the file; the back-end (and every handle
    // on it) then reports PS_INVALID. The file closes when its last back-end lets go.
    void Close() override;

    // The volume file, for the live project builder's header and time-point operations; null once closed.
    std::shared_ptr<VolumeFile> GetVolumeFile() const override;
    // Called by the shared volume when another back-end rewrote the slot.
    void DropCachedBlock(int timePoint, int path) override;
    size_t GetCachedBlockCount() const { return m_cache.GetCachedCount(); }
    uint64_t GetEvictionCount() const { return m_cache.GetEvictionCount(); }

private:
    std::shared_ptr<SharedVolume> Volume() const;
    bool IsReadable(ProjectStatus status) const;
    Raster ZeroBlock(const std::shared_ptr<SharedVolume>& volume) const;
    // A reservation of `bytes`, or of `atLeast` when `bytes` could never fit (the budget's room test is strict,
    // and a reservation above the limit would wait for ever); none when even `atLeast` cannot fit.
    std::optional<MemoryReservation> ReserveUpTo(uint64_t bytes, uint64_t atLeast);
    // The budget's limit for the free memory now, between the cache's floor and ceiling; none while a limit
    // chosen by the caller holds.
    std::optional<uint64_t> FittedCacheLimit();
    void LoadOnQueue(std::shared_ptr<SharedVolume> volume, int timePoint, int path,
                     std::function<bool()> stillWanted);
    void WriteOnPool(const std::shared_ptr<SharedVolume>& volume, uint64_t request, int timePoint, int path,
                     const Raster& block, bool published);
    // Writes the record of a block (an empty one fails the write) and keeps the counts and the cache.
    void WriteRecord(const std::shared_ptr<SharedVolume>& volume, uint64_t request, int timePoint, int path,
                     RecordBuffer& record, bool published);
    // Why a block cannot be added to slot (timePoint, path) now; empty when it can.
    std::string RefusedSlot(const std::shared_ptr<SharedVolume>& volume, int timePoint, int path);
    void StopQueues();
    void OpenStoreFolder();
    void AdoptPlacementBesideLink() const;
    bool NeedsOverlayStore(const SharedVolume& volume) const;
    boost::filesystem::path GetOverlayStoreFolder(const SharedVolume& volume) const;
    void SetLimitClamped(uint64_t bytes);

    std::atomic<std::shared_ptr<SharedVolume>> m_volume;
    boost::filesystem::path m_volumePath; // canonical
    boost::filesystem::path m_givenPath;  // as the opener named it
    boost::filesystem::path m_maskPath;
    const ProjectStatus m_failedStatus;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_dropReads{false};
    // Block writes of this back-end that failed (not written, or refused before writing) since it opened.
    std::atomic<uint64_t> m_failedWrites{0};

    std::unique_ptr<TaskManager> m_compressionPool;
    std::unique_ptr<SerialTaskQueue> m_ioQueue;
    std::mutex m_lifecycleMutex;

    BlockCache m_cache;

    MemoryReserver m_reserver;
    // What the budget's hooks reach the back-end through. They must not hold the back-end itself: a hook's
    // reference that happened to be the last would destroy the back-end inside the budget's own call, on
    // whichever thread asked for memory. The destructor clears the pointer, waiting for a running hook.
    struct HookTarget
    {
        std::mutex mutex;
        ProjectImplStandard* owner = nullptr;
    };
    std::shared_ptr<HookTarget> m_hookTarget = std::make_shared<HookTarget>();
    std::mutex m_settingsMutex; // limits, explicit-limit flag, mask path
    uint64_t m_minCacheSize = 0;
    uint64_t m_maxCacheSize = 0;
    bool m_explicitLimit = false;
};

} // namespace ProjectIO

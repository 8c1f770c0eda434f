#pragma once

// The frame shared by the back-ends that present a foreign layout as a project: a block cache bounded by a
// memory budget, the request and load protocol, eviction in load order, and the metadata snapshot written
// when the back-end goes. Foreign back-ends never write voxels.
//
// Slots: one per (time point, path), flat number t * blocksPerFrame + path. Each holds a stamp and a raster:
//   k_stampNotCached   nothing cached
//   k_stampInFlight    a load is queued or running; nothing else queues one
//   anything smaller   cached; the value is the load counter when it was stored (its load order)
// Reading a cached block does not change its stamp, so eviction goes in load order.
//
// Protocol of a request (GetCachedBlock): a cached slot answers at once; otherwise, when asked to load and no
// load is in flight, the slot goes in flight and the format's load is queued; the caller gets an empty raster
// and asks again later. A load task first asks the still-wanted predicate (false: the slot returns to not
// cached), reserves twice the block's size from the budget, reads, and stores the block under a new stamp
// (StoreLoadedBlock) with a reservation of exactly its size.
//
// Locks: the cache lock guards the slots, the load counter and the eviction heap; it is never held while
// memory is reserved, so the budget's purge (FreeBlock) can always take it. Rasters leave the cache outside
// the lock.
//
// The budget's callbacks hold only weak references: the budget never keeps a back-end alive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/StoreLifecycle.h"

namespace ProjectIO
{

class TS_API ProjectImplForeign : public ProjectImplInterface
{
public:
    static constexpr uint64_t k_notCached = (uint64_t(1) << 63) - 1;
    static constexpr uint64_t k_inFlight = (uint64_t(1) << 63) - 2;
    static constexpr uint64_t k_defaultMaxCacheSize = uint64_t(1) << 40;

    // Foreign back-ends never write voxels.
    void Init(DataType, Channels, glm::tvec3<int>, int, int) override {}
    bool AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish) override;
    void FinalizeConversion() override {}

    void InitMemoryReservation() override;
    bool FreeBlock() override;
    // The voxel size and unit are the current experiment's.
    bool KeepsVoxelSizePerExperiment() const override { return true; }
    void UpdateCacheSize() override;
    void SetCacheSize(uint64_t bytes) override;
    MemoryReserver GetReserver() override { return m_budget; }
    uint64_t GetCacheSize() override;
    void SetMinCacheSize(uint64_t bytes) override;
    void SetMaxCacheSize(uint64_t bytes) override;
    uint64_t GetMaxCacheSize() override;

    int GetPyramidHeight() override { return m_pyramidHeight; }
    glm::tvec3<int> GetBlockSize() override { return m_blockSize; }

    // Opens the store in the folder of the store handle by the protocol of StoreLifecycle.h (the live folder,
    // else the snapshot, else its backup, else a new store), holding the folder's lock until WriteSnapshot.
    // A snapshot that does not lie beside the live folder is shared with other users: it is read and written
    // under its own lock, and a close after another user's merges (CloseSharedMetadataStore). False (logged,
    // the user told) when the store did not open.
    bool OpenStoreWithSnapshot();

    // The stamp of a slot (k_notCached for a slot outside the index).
    uint64_t GetStamp(int timePoint, int path);

protected:
    // `cachePercent`: the share of free memory the cache may take (GetCacheSize).
    explicit ProjectImplForeign(unsigned cachePercent);

    // Sizes the slots for `frames` time points of a tree of arity `k` and the pyramid height, every slot not
    // cached, and empties the eviction heap. False (asserted) for an index beyond 2^30 slots.
    bool CreateSlots(int k, int frames);
    // The request protocol; `queueLoad` queues the format's load of the slot and answers whether it did.
    Raster GetCachedBlock(int timePoint, int path, bool load, const std::function<bool()>& queueLoad);
    // Load task steps.
    void ReturnToNotCached(size_t slot);
    void StoreLoadedBlock(size_t slot, Raster block);
    // The slot of (time point, path), or false (asserted "i < size" / "Out of index.") outside the index.
    bool SlotOf(int timePoint, int path, size_t& slot);
    // Drops every cached raster.
    void DropAllBlocks();
    // Called under the cache lock when FreeBlock evicts a slot: what a format keeps beside the block there.
    virtual void DropSlotExtras(size_t) {}

    // Closes the store and packs the store folder into the snapshot (written beside it, synced, renamed);
    // the store folder is removed only once the snapshot is in place. False (logged) otherwise.
    bool WriteSnapshot();

    std::mutex m_cacheMutex;
    std::vector<uint64_t> m_stamps;
    std::vector<Raster> m_rasters;
    std::vector<size_t> m_heap; // flat slot numbers of cached blocks
    uint64_t m_loadCounter = 0;
    size_t m_blocksPerFrame = 0;

    MemoryReserver m_budget;
    uint64_t m_minCacheSize = 0;
    uint64_t m_maxCacheSize = k_defaultMaxCacheSize;
    unsigned m_cachePercent;

    StoreFolderLock m_storeLock;
    // The snapshot lies beside data other users open too (set by OpenStoreWithSnapshot).
    bool m_sharedSnapshot = false;

    glm::tvec3<int> m_blockSize{0};
    int m_pyramidHeight = 0;
};

} // namespace ProjectIO

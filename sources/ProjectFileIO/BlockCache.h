#pragma once

// The RAM cache of decoded blocks of one native back-end. Internal to the project store.
//
// Each slot (time point, path) is not cached, in flight (one load queued, nothing else may queue another)
// or cached under a stamp. Stamps come from a counter that only grows, and each stored block appends
// (stamp, slot) to a FIFO, so the front of the FIFO is the oldest block stored: eviction goes in load order
// (a block read again keeps its stamp). FIFO entries whose slot has since been dropped or restored are
// outdated and skipped.
//
// A published block (added and not yet written) is pinned: eviction passes over it, since its write holds
// its memory anyway, and a load that was in flight before the publication does not overwrite it.
//
// Rasters leave the cache outside the cache lock: dropping the last copy of a raster returns its
// reservation to the budget, which may wake threads that call back into this cache.

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "Volumes/Raster.h"

namespace ProjectIO
{

inline constexpr uint64_t k_stampNotCached = (uint64_t(1) << 63) - 1;
inline constexpr uint64_t k_stampInFlight = (uint64_t(1) << 63) - 2;

class BlockCache
{
public:
    static uint64_t SlotKey(int t, int path)
    {
        return (uint64_t(static_cast<uint32_t>(t)) << 32) | static_cast<uint32_t>(path);
    }

    // The cached raster (a copy of the handle); false when the slot is not cached.
    bool Lookup(uint64_t slot, Raster& block);
    // Marks a slot that is neither cached nor in flight as in flight; false otherwise.
    bool BeginLoad(uint64_t slot);
    // Returns an in-flight slot to "not cached".
    void CancelLoad(uint64_t slot);
    // Stores the result of a load if the slot is still in flight; false (and nothing stored) otherwise.
    bool FinishLoad(uint64_t slot, Raster block);
    // Stores a block read on the caller's thread unless the slot is cached, in flight or pinned.
    bool Store(uint64_t slot, Raster block);
    // Stores an added block under a new stamp, replacing what the slot held, and pins it.
    void Publish(uint64_t slot, Raster block);
    void Unpin(uint64_t slot);
    // Forgets the slot's block (a newer record exists) unless it is pinned; a load in flight is left to
    // finish and will be refused by its own check.
    void Drop(uint64_t slot);
    // Evicts the oldest unpinned block; false when a full pass finds none.
    bool EvictOne();
    // Forgets every block, pinned or not.
    void Clear();

    size_t GetCachedCount() const;
    uint64_t GetEvictionCount() const;

private:
    struct Slot
    {
        Raster m_block;
        uint64_t m_stamp = k_stampNotCached;
        uint32_t m_pins = 0;
    };

    void StoreLocked(uint64_t slot, Slot& entry, Raster& block, Raster& previous);
    void CompactLocked();

    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, Slot> m_slots;
    std::deque<std::pair<uint64_t, uint64_t>> m_fifo; // (stamp, slot)
    uint64_t m_nextStamp = 0;
    size_t m_cachedCount = 0;
    uint64_t m_evictions = 0;
};

} // namespace ProjectIO

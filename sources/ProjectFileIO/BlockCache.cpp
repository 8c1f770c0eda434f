/*
 * Keeps decoded blocks in memory under one mutex and tracks each slot by its stamp. A queued load
 * runs BeginLoad, then FinishLoad or CancelLoad; a block read directly goes through Store, an
 * added one through Publish, whose pin Unpin later releases. The storing paths meet in
 * StoreLocked, which stamps the block and queues it for EvictOne. Queue entries stay behind when a
 * slot changes: a stamp that differs from the slot's marks them as outdated.
 */
#include "ProjectFileIO/BlockCache.h"

#include <vector>

namespace ProjectIO
{

bool BlockCache::Lookup(uint64_t slot, Raster& block)
{
    std::lock_guard lock(m_mutex);
    auto found = m_slots.find(slot);
    // Both special stamps lie above the real ones, so one comparison refuses in-flight and
    // uncached slots alike.
    if (found == m_slots.end() || found->second.m_stamp >= k_stampInFlight)
        return false;
    block = found->second.m_block;
    return true;
}

bool BlockCache::BeginLoad(uint64_t slot)
{
    std::lock_guard lock(m_mutex);
    Slot& entry = m_slots[slot];
    if (entry.m_stamp != k_stampNotCached)
        return false;
    entry.m_stamp = k_stampInFlight;
    return true;
}

void BlockCache::CancelLoad(uint64_t slot)
{
    std::lock_guard lock(m_mutex);
    auto found = m_slots.find(slot);
    if (found == m_slots.end() || found->second.m_stamp != k_stampInFlight)
        return;
    found->second.m_stamp = k_stampNotCached;
    if (found->second.m_pins == 0)
        m_slots.erase(found);
}

void BlockCache::StoreLocked(uint64_t slot, Slot& entry, Raster& block, Raster& previous)
{
    // Replacing a cached block leaves the count as it is; filling an uncached or in-flight slot
    // adds one.
    if (entry.m_stamp < k_stampInFlight)
        previous = std::move(entry.m_block);
    else
        ++m_cachedCount;
    entry.m_block = std::move(block);
    entry.m_stamp = m_nextStamp++;
    m_fifo.emplace_back(entry.m_stamp, slot);
    CompactLocked();
}

bool BlockCache::FinishLoad(uint64_t slot, Raster block)
{
    // Declared before the lock so that the replaced raster is destroyed after the unlock; swapping
    // the two lines would free it under the mutex.
    Raster previous;
    std::lock_guard lock(m_mutex);
    auto found = m_slots.find(slot);
    if (found == m_slots.end() || found->second.m_stamp != k_stampInFlight)
        return false;
    StoreLocked(slot, found->second, block, previous);
    return true;
}

bool BlockCache::Store(uint64_t slot, Raster block)
{
    Raster previous;
    std::lock_guard lock(m_mutex);
    Slot& entry = m_slots[slot];
    if (entry.m_stamp != k_stampNotCached || entry.m_pins != 0)
        return false;
    StoreLocked(slot, entry, block, previous);
    return true;
}

void BlockCache::Publish(uint64_t slot, Raster block)
{
    Raster previous;
    std::lock_guard lock(m_mutex);
    Slot& entry = m_slots[slot];
    ++entry.m_pins;
    // This also overwrites an in-flight stamp, which is how FinishLoad of the pending load comes
    // to refuse its result.
    StoreLocked(slot, entry, block, previous);
}

void BlockCache::Unpin(uint64_t slot)
{
    std::lock_guard lock(m_mutex);
    auto found = m_slots.find(slot);
    if (found == m_slots.end() || found->second.m_pins == 0)
        return;
    if (--found->second.m_pins == 0 && found->second.m_stamp == k_stampNotCached)
        m_slots.erase(found);
}

void BlockCache::Drop(uint64_t slot)
{
    Raster victim;
    std::lock_guard lock(m_mutex);
    auto found = m_slots.find(slot);
    if (found == m_slots.end() || found->second.m_pins != 0 || found->second.m_stamp >= k_stampInFlight)
        return;
    victim = std::move(found->second.m_block);
    m_slots.erase(found);
    --m_cachedCount;
}

bool BlockCache::EvictOne()
{
    Raster victim;
    std::lock_guard lock(m_mutex);
    // The length is taken once: pinned entries go to the back, and without this bound a queue of
    // pinned blocks would circle forever.
    for (size_t pass = m_fifo.size(); pass > 0; --pass)
    {
        const auto [stamp, slot] = m_fifo.front();
        m_fifo.pop_front();
        auto found = m_slots.find(slot);
        if (found == m_slots.end() || found->second.m_stamp != stamp)
            continue;
        if (found->second.m_pins != 0)
        {
            m_fifo.emplace_back(stamp, slot);
            continue;
        }
        victim = std::move(found->second.m_block);
        m_slots.erase(found);
        --m_cachedCount;
        ++m_evictions;
        return true;
    }
    return false;
}

void BlockCache::Clear()
{
    std::vector<Raster> victims;
    std::lock_guard lock(m_mutex);
    victims.reserve(m_cachedCount);
    for (auto& [slot, entry] : m_slots)
    {
        if (entry.m_stamp < k_stampInFlight)
            victims.push_back(std::move(entry.m_block));
    }
    // In-flight marks go too, so a FinishLoad with no new BeginLoad stores nothing. m_nextStamp
    // runs on, which keeps stamps unique.
    m_slots.clear();
    m_fifo.clear();
    m_cachedCount = 0;
}

size_t BlockCache::GetCachedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_cachedCount;
}

uint64_t BlockCache::GetEvictionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_evictions;
}

void BlockCache::CompactLocked()
{
    // With 10 cached blocks the queue may hold 84 entries; the 85th starts the sweep, which keeps
    // the order of the current ones.
    if (m_fifo.size() <= 2 * m_cachedCount + 64)
        return;
    std::deque<std::pair<uint64_t, uint64_t>> kept;
    for (const auto& [stamp, slot] : m_fifo)
    {
        auto found = m_slots.find(slot);
        if (found != m_slots.end() && found->second.m_stamp == stamp)
            kept.emplace_back(stamp, slot);
    }
    m_fifo.swap(kept);
}

} // namespace ProjectIO

/*
 * Holds the figures a debug overlay shows: one state per reported thread and two running RAM
 * totals. Writers go through relaxed atomics, since each figure stands alone and orders no other
 * data. The mutex guards only the list of slots, which a thread normally searches just for its
 * first report. Open runs a separately installed hook, which has a mutex of its own.
 */
#include "Framework/Profiler.h"

#include <unistd.h>

Profiler* Profiler::GetInstance()
{
    static Profiler* s_instance = new Profiler();
    return s_instance;
}

Profiler::Slot& Profiler::FindOrAddSlot(int threadId)
{
    std::lock_guard lock(m_mutex);
    for (Slot& slot : m_threads)
        if (slot.id == threadId)
            return slot;
    // A Slot holds an atomic and so can be neither copied nor moved; it is constructed in place.
    return m_threads.emplace_back(threadId, Idle);
}

void Profiler::SetThreadState(int threadId, char state)
{
    // The profiler is never destroyed, so a cached slot stays valid for the life of the thread.
    thread_local int t_cachedId = 0;
    thread_local Slot* t_cachedSlot = nullptr;
    // The null test matters for id 0, which would otherwise match the initial t_cachedId before
    // any slot was looked up.
    if (t_cachedSlot == nullptr || t_cachedId != threadId)
    {
        t_cachedSlot = &FindOrAddSlot(threadId);
        t_cachedId = threadId;
    }
    t_cachedSlot->state.store(state, std::memory_order_relaxed);
}

void Profiler::SetReservedRAM(uint64_t bytes)
{
    m_reservedRAM.store(bytes, std::memory_order_relaxed);
}

void Profiler::SetRAMLimit(uint64_t bytes)
{
    m_ramLimit.store(bytes, std::memory_order_relaxed);
}

// Unsigned addition wraps, so a negative change added as its two's complement subtracts.
void Profiler::AddReservedRAM(int64_t bytes)
{
    m_reservedRAM.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
}

void Profiler::AddRAMLimit(int64_t bytes)
{
    m_ramLimit.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
}

std::vector<Profiler::ThreadEntry> Profiler::GetThreadStates() const
{
    // The lock keeps the list from growing during the walk, but states may still change between
    // two reads.
    std::lock_guard lock(m_mutex);
    std::vector<ThreadEntry> entries;
    entries.reserve(m_threads.size());
    for (const Slot& slot : m_threads)
        entries.push_back({slot.id, slot.state.load(std::memory_order_relaxed)});
    return entries;
}

uint64_t Profiler::GetReservedRAM() const
{
    return m_reservedRAM.load(std::memory_order_relaxed);
}

uint64_t Profiler::GetRAMLimit() const
{
    return m_ramLimit.load(std::memory_order_relaxed);
}

int Profiler::CurrentThreadId()
{
    thread_local const int t_id = static_cast<int>(gettid());
    return t_id;
}

namespace
{
std::mutex s_openHookMutex;
std::function<void()> s_openHook;
}  // namespace

void Profiler::SetOpenHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(s_openHookMutex);
    s_openHook = std::move(hook);
}

void Profiler::Open()
{
    // The hook is copied under the lock and called after its release, so it may call SetOpenHook
    // itself without deadlocking.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(s_openHookMutex);
        hook = s_openHook;
    }
    if (hook)
        hook();
}

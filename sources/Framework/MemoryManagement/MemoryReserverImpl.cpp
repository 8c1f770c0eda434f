#include "Framework/MemoryManagement/MemoryReserverImpl.h"

#include <algorithm>

#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

MemoryReserverImpl::~MemoryReserverImpl()
{
    // Every reservation keeps its budget alive, so only the limit (and nothing in use) is left to take back.
    Profiler::GetInstance()->AddReservedRAM(-static_cast<int64_t>(m_used.load(std::memory_order_relaxed)));
    Profiler::GetInstance()->AddRAMLimit(-static_cast<int64_t>(m_limit));
}

void MemoryReserverImpl::Reset(std::function<void()> reserveHook, std::function<void()> purgeCallback)
{
    {
        std::lock_guard lock(m_mutex);
        // Only this budget's share of the overlay's total is forgotten; the other budgets keep theirs.
        Profiler::GetInstance()->AddReservedRAM(-static_cast<int64_t>(m_used.load(std::memory_order_relaxed)));
        m_used = 0;
        m_reserveHook = std::move(reserveHook);
        m_purgeCallback = std::move(purgeCallback);
    }
    m_roomChanged.notify_all();
}

bool MemoryReserverImpl::TryTakeLocked(size_t bytes)
{
    const size_t used = m_used.load(std::memory_order_relaxed);
    // bytes + used < limit, written so that it cannot overflow.
    const bool fits = bytes < m_limit && used < m_limit - bytes;
    // A request the limit alone cannot hold would never fit; it goes in alone instead.
    const bool oversizeAlone = m_limit != 0 && bytes >= m_limit && used == 0;
    if (!fits && !oversizeAlone)
        return false;
    AddUsedLocked(bytes);
    return true;
}

void MemoryReserverImpl::AddUsedLocked(size_t bytes)
{
    const size_t used = m_used.load(std::memory_order_relaxed) + bytes;
    m_used.store(used, std::memory_order_relaxed);
    Profiler::GetInstance()->AddReservedRAM(static_cast<int64_t>(bytes));
}

void MemoryReserverImpl::PrintWaitDiagnostic(size_t bytes, uint64_t nowMs)
{
    const unsigned long long now = static_cast<unsigned long long>(nowMs);
    Print(0,
          "%llu"
          " Purge.\n Cache size:"
          "%zu"
          "\n Free ram:"
          "%llu"
          "\n Requested space:"
          "%zu\n%llu"
          " Need to free memory. MemoryInUse:"
          "%zu",
          now, GetLimit(), static_cast<unsigned long long>(GetMemoryStatus().availPhys), bytes, now, GetUsed());
}

void MemoryReserverImpl::Reserve(size_t bytes)
{
    m_reserveHook();
    {
        std::lock_guard lock(m_mutex);
        if (TryTakeLocked(bytes))
            return;
    }

    const uint64_t now = GetTimeMs();
    uint64_t last = m_lastDiagnosticMs.load(std::memory_order_relaxed);
    // At most one a second per budget: a conversion waits for memory many times a second.
    if (now - last >= k_diagnosticIntervalMs &&
        m_lastDiagnosticMs.compare_exchange_strong(last, now, std::memory_order_relaxed))
        PrintWaitDiagnostic(bytes, now);

    bool reported = false;
    for (;;)
    {
        m_purgeCallback();

        std::unique_lock lock(m_mutex);
        const size_t additionalSpace = bytes;
        const size_t cacheSize = m_limit;
        if (!reported && !(additionalSpace < cacheSize))
        {
            reported = true;
            lock.unlock();
            TSASSERT(additionalSpace < cacheSize, "Critical error. Trying to allocate more memory than allowed");
            lock.lock();
        }
        if (TryTakeLocked(bytes))
            return;
        ++m_waiting;
        m_roomChanged.wait_for(lock, k_pollInterval);
        --m_waiting;
    }
}

void MemoryReserverImpl::SetLimit(size_t limit)
{
    std::unique_lock lock(m_mutex);
    Profiler::GetInstance()->AddRAMLimit(static_cast<int64_t>(limit) - static_cast<int64_t>(m_limit));
    m_limit = limit;
    m_roomChanged.notify_all();

    // Compared with the current limit, not the argument: another thread may have set a new one meanwhile.
    while (m_used.load(std::memory_order_relaxed) > m_limit)
    {
        const uint64_t releasesBefore = m_releaseCount;
        lock.unlock();
        m_purgeCallback();
        lock.lock();
        const size_t used = m_used.load(std::memory_order_relaxed);
        const size_t currentLimit = m_limit;
        if (used > currentLimit && m_releaseCount == releasesBefore)
        {
            lock.unlock();
            Print(1, "Memory budget: %zu bytes stay in use above the limit of %zu bytes; the purge freed nothing",
                  used, currentLimit);
            return;
        }
    }
}

void MemoryReserverImpl::Release(size_t bytes)
{
    size_t used = 0;
    bool anyWaiting = false;
    {
        std::unique_lock lock(m_mutex);
        used = m_used.load(std::memory_order_relaxed);
        if (bytes > used)
        {
            // Returning bytes that were never taken would wrap the count and block the budget for good.
            lock.unlock();
            TSASSERT(bytes <= used, "Released %zu bytes of memory while only %zu were in use", bytes, used);
            lock.lock();
            used = m_used.load(std::memory_order_relaxed);
            bytes = std::min(bytes, used);
        }
        used -= bytes;
        m_used.store(used, std::memory_order_relaxed);
        ++m_releaseCount;
        Profiler::GetInstance()->AddReservedRAM(-static_cast<int64_t>(bytes));
        anyWaiting = m_waiting != 0;
    }
    if (anyWaiting)
        m_roomChanged.notify_all();
}

size_t MemoryReserverImpl::GetLimit()
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

size_t MemoryReserverImpl::GetUsed()
{
    std::lock_guard lock(m_mutex);
    return m_used.load(std::memory_order_relaxed);
}

#pragma once

// The default budget behind MemoryReserver. Internal to the framework: users reach it through the handle.
//
// Protocol:
//   - The budget lock guards the limit and the bytes in use. It is never held while a hook, the purge
//     callback or an assertion box runs, so those may reserve, release or query from any thread.
//   - Room test (strict): a request fits when request + in use < limit. A request that alone does not fit
//     a non-zero limit is reported once and granted as soon as nothing else is in use; with limit 0 every
//     request waits for a limit, reported once per request.
//   - A request that does not fit asks the owner to purge, then waits up to k_pollInterval for a release or
//     a limit change, and asks again. The purge is repeated because an owner's cache may become purgeable
//     without any release on this budget.
//   - The profiler overlay shows the totals over every live budget: each budget adds its own changes of
//     the bytes in use and of the limit, under the budget lock, and takes both back when it goes.
//   - SetLimit below the bytes in use asks the owner to purge until the use fits, and gives up (with a
//     warning) as soon as a purge call releases nothing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Framework/MemoryManagement/MemoryReserver.h"

class MemoryReserverImpl final : public IMemoryReserverImpl
{
public:
    static constexpr std::chrono::milliseconds k_pollInterval{10};
    static constexpr uint64_t k_diagnosticIntervalMs = 1000;

    MemoryReserverImpl() = default;
    ~MemoryReserverImpl();
    MemoryReserverImpl(const MemoryReserverImpl&) = delete;
    MemoryReserverImpl& operator=(const MemoryReserverImpl&) = delete;

    void Reset(std::function<void()> reserveHook, std::function<void()> purgeCallback) override;
    void Reserve(size_t bytes) override;
    void SetLimit(size_t limit) override;
    void Release(size_t bytes) override;
    size_t GetLimit() override;
    size_t GetUsed() override;

private:
    // Both take the budget lock as held.
    bool TryTakeLocked(size_t bytes);
    void AddUsedLocked(size_t bytes);
    // The budget's state when a request has to wait, into the log (the lock not held).
    void PrintWaitDiagnostic(size_t bytes, uint64_t nowMs);

    size_t m_limit = 0;
    std::mutex m_mutex;
    std::atomic<size_t> m_used{0};
    // Counts Release calls, so SetLimit can tell whether a purge call freed anything.
    uint64_t m_releaseCount = 0;
    // Signalled on every release and limit change; waiting requests still poll, see above.
    std::condition_variable m_roomChanged;
    std::atomic<uint64_t> m_lastDiagnosticMs{0};
    int m_waiting = 0;  // requests blocked in m_roomChanged; releases signal only when there are any
    std::function<void()> m_reserveHook;
    std::function<void()> m_purgeCallback;
};

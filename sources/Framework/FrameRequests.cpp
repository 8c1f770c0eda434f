/*
 * Merges requests into process-wide atomics. Each Take call reads and clears its value in one
 * exchange, so a request racing with it is either returned or kept for the next.
 */
#include "Framework/FrameRequests.h"

#include <atomic>
#include <limits>
#include <mutex>

#include "Platform/Clock.h"

namespace QV
{
namespace
{
std::atomic<bool> s_woken{false};
std::atomic<bool> s_keepDrawing{false};
std::atomic<double> s_wakeTime{std::numeric_limits<double>::infinity()};

std::mutex& WakerMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

std::function<void()>& Waker()
{
    static std::function<void()> s_waker;
    return s_waker;
}
} // namespace

void FrameRequests::Wake()
{
    // Only the first wake after the loop took the last one interrupts its wait: a stream of completions posts one
    // event, not one each.
    if (s_woken.exchange(true))
        return;
    // This mutex is not recursive, so the waker must not call SetWaker.
    std::lock_guard<std::mutex> lock(WakerMutex());
    if (Waker())
        Waker()();
}

void FrameRequests::KeepDrawing()
{
    s_keepDrawing.store(true);
}

void FrameRequests::WakeIn(double seconds)
{
    // A negative or NaN delay counts as zero.
    const double at = Platform::MonotonicSeconds() + (seconds > 0.0 ? seconds : 0.0);
    double earliest = s_wakeTime.load();
    // A failed exchange reloads earliest, so the comparison repeats against the newest value: with
    // 15.0 stored, 12.0 replaces it and 20.0 leaves it.
    while (at < earliest && !s_wakeTime.compare_exchange_weak(earliest, at))
    {
    }
}

void FrameRequests::SetWaker(std::function<void()> waker)
{
    std::lock_guard<std::mutex> lock(WakerMutex());
    Waker() = std::move(waker);
}

bool FrameRequests::TakeWake()
{
    return s_woken.exchange(false);
}

bool FrameRequests::TakeKeepDrawing()
{
    return s_keepDrawing.exchange(false);
}

double FrameRequests::TakeWakeTime()
{
    // Back at infinity, the next finite WakeIn time is earlier and gets stored.
    return s_wakeTime.exchange(std::numeric_limits<double>::infinity());
}
} // namespace QV

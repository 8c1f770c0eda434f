#include "Platform/Clock.h"

#include <time.h>

#include <limits>
#include <thread>

namespace Platform
{
namespace
{
constexpr uint64_t k_NanosecondsPerSecond = 1'000'000'000;
std::atomic<ManualClockSource*> s_manualSource{nullptr};
// The threads reading an installed source right now: an uninstall waits until none is left. A reader counts
// itself before it looks at the source, and an uninstall replaces the source before it looks at the count, so
// either the reader sees the new source or the uninstall sees the reader.
std::atomic<int> s_sourceReaders{0};

// `read` of the installed source; false (and `read` not called) without one.
template <typename Read>
bool ReadManualSource(Read&& read)
{
    if (s_manualSource.load() == nullptr)
        return false;
    s_sourceReaders.fetch_add(1);
    const ManualClockSource* source = s_manualSource.load();
    if (source)
        read(*source);
    s_sourceReaders.fetch_sub(1);
    return source != nullptr;
}
}

void SetManualClockSource(ManualClockSource* source)
{
    s_manualSource.store(source);
    while (s_sourceReaders.load() != 0)
        std::this_thread::yield();
}

ManualClockSource* GetManualClockSource()
{
    return s_manualSource.load();
}

int64_t WallSeconds()
{
    int64_t seconds = 0;
    if (ReadManualSource([&](const ManualClockSource& source) { seconds = source.GetWallSeconds(); }))
        return seconds;
    return static_cast<int64_t>(time(nullptr));
}

bool LocalTime(std::tm& out)
{
    const time_t now = static_cast<time_t>(WallSeconds());
    return localtime_r(&now, &out) != nullptr;
}

double MonotonicSeconds()
{
    return static_cast<double>(MonotonicCounter()) / static_cast<double>(MonotonicFrequency());
}

uint64_t MonotonicCounter()
{
    uint64_t ticks = 0;
    if (ReadManualSource([&](const ManualClockSource& source) { ticks = source.Get(); }))
        return ticks;
    timespec now{};
    // CLOCK_MONOTONIC cannot fail with a valid address; a zero reading is the fallback anyway.
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * k_NanosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t MonotonicFrequency()
{
    return k_NanosecondsPerSecond;
}

uint64_t CounterToUnits(uint64_t counter, uint64_t frequency, uint64_t unitsPerSecond)
{
    if (frequency == 0)
        return 0;
    const unsigned __int128 quotient = static_cast<unsigned __int128>(counter) * unitsPerSecond / frequency;
    if (quotient > std::numeric_limits<uint64_t>::max())
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(quotient);
}
}

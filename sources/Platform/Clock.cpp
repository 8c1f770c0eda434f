#include "Platform/Clock.h"

#include <time.h>

#include <limits>

namespace Platform
{
namespace
{
constexpr uint64_t k_NanosecondsPerSecond = 1'000'000'000;
std::atomic<ManualClockSource*> s_manualSource{nullptr};
}

void SetManualClockSource(ManualClockSource* source)
{
    s_manualSource.store(source);
}

ManualClockSource* GetManualClockSource()
{
    return s_manualSource.load();
}

bool LocalTime(std::tm& out)
{
    time_t now = 0;
    if (ManualClockSource* source = s_manualSource.load())
        now = static_cast<time_t>(source->GetWallSeconds());
    else
        now = time(nullptr);
    return localtime_r(&now, &out) != nullptr;
}

double MonotonicSeconds()
{
    return static_cast<double>(MonotonicCounter()) / static_cast<double>(MonotonicFrequency());
}

uint64_t MonotonicCounter()
{
    if (ManualClockSource* source = s_manualSource.load())
        return source->Get();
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

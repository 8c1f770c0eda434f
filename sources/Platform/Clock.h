#pragma once

// The monotonic counter of the platform: a tick count since an arbitrary origin, and the ticks per second.
//
// A manual source may be installed in its place (tests, simulated devices): while it is installed the counter
// reads its value and the frequency is its own, so everything timed through this clock (frame time steps
// included) advances only when the source is advanced.

#include <atomic>
#include <cstdint>
#include <ctime>

#include "TsApi.h"

namespace Platform
{
TS_API uint64_t MonotonicCounter();
TS_API uint64_t MonotonicFrequency();

// floor(counter * unitsPerSecond / frequency), exact for every counter value (the product is taken in 128 bits).
// Saturates at the largest value when the quotient does not fit in 64 bits; 0 for a zero frequency.
TS_API uint64_t CounterToUnits(uint64_t counter, uint64_t frequency, uint64_t unitsPerSecond);

// Seconds since the counter's origin, as the frame loop measures its time step.
TS_API double MonotonicSeconds();

// A hand-driven counter in nanoseconds. Safe to advance from one thread while another reads it.
class ManualClockSource
{
public:
    explicit ManualClockSource(uint64_t start = 0) : m_ticks(start) {}
    void Advance(uint64_t nanoseconds) { m_ticks.fetch_add(nanoseconds); }
    void AdvanceSeconds(double seconds) { Advance(static_cast<uint64_t>(seconds * 1e9 + 0.5)); }
    void Set(uint64_t nanoseconds) { m_ticks.store(nanoseconds); }
    uint64_t Get() const { return m_ticks.load(); }
    // The wall time (seconds since 1970 UTC) at tick 0; LocalTime reads origin + ticks while installed.
    void SetWallOrigin(int64_t seconds) { m_wallOrigin.store(seconds); }
    int64_t GetWallSeconds() const { return m_wallOrigin.load() + int64_t(m_ticks.load() / 1'000'000'000ull); }

private:
    std::atomic<uint64_t> m_ticks;
    std::atomic<int64_t> m_wallOrigin{0};
};

// Installs the source (null restores the system counter). The caller keeps it alive while it is installed; once
// this returns no thread reads the source it replaced, which may then go.
TS_API void SetManualClockSource(ManualClockSource* source);
// The installed source, for its owner to advance. Other threads read the time through MonotonicCounter,
// WallSeconds and LocalTime, which an uninstall waits for.
TS_API ManualClockSource* GetManualClockSource();

// The wall time now, in seconds since 1970 UTC: of the system's clock, or of the installed manual source.
TS_API int64_t WallSeconds();

// The local calendar time now: of the system's wall clock, or of the installed manual source. False when the
// time cannot be converted.
TS_API bool LocalTime(std::tm& out);
}

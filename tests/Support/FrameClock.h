#pragma once

// A hand-driven platform clock for a stretch of a running frame loop: the frames' time steps are exactly what the
// test advances, however long a loaded machine takes over each frame.
//
// It starts at the system's monotonic counter, so the first frame after it steps by the real time since the frame
// before; when it goes, it first waits until the system's counter (the same CLOCK_MONOTONIC nanoseconds) has
// caught up with it, so that the frames after it never see time run backwards.

#include <chrono>
#include <cstdint>
#include <thread>

#include "Platform/Clock.h"

namespace TestSupport
{
class FrameClock
{
public:
    FrameClock() : m_source(Platform::MonotonicCounter()) { Platform::SetManualClockSource(&m_source); }
    ~FrameClock()
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_source.Get())));
        Platform::SetManualClockSource(nullptr);
    }
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    void AdvanceSeconds(double seconds) { m_source.AdvanceSeconds(seconds); }

private:
    Platform::ManualClockSource m_source;
};
}

#pragma once

// The monotonic counter of the platform: a tick count since an arbitrary origin, and the ticks per second.

#include <cstdint>

namespace Platform
{
uint64_t MonotonicCounter();
uint64_t MonotonicFrequency();

// floor(counter * unitsPerSecond / frequency), exact for every counter value (the product is taken in 128 bits).
// Saturates at the largest value when the quotient does not fit in 64 bits; 0 for a zero frequency.
uint64_t CounterToUnits(uint64_t counter, uint64_t frequency, uint64_t unitsPerSecond);
}

#pragma once

// Microphone samples a test scripts: a fixed level with alternating sign (so the mean absolute value is the
// level), as many as the test says are waiting. Stands in for the capture device of the audio scene.

#include <cstdint>

#include "Audio/AudioScene.h"

namespace TestSupport
{
class ScriptedCaptureFeed final : public IAudioCaptureFeed
{
public:
    int GetAvailableSamples() override { return waiting; }
    void CaptureSamples(int16_t* samples, int count) override
    {
        for (int i = 0; i < count; ++i)
            samples[i] = int16_t(i % 2 ? level : -level);
        waiting -= count;
    }
    int waiting = 0;
    int16_t level = 1000;
};
} // namespace TestSupport

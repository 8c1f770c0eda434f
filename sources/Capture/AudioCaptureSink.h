#pragma once

// Where the audio of a video recording goes: the capture manager implements this and forwards each block to
// its active receiver (or drops it without one). The audio file player and the voice scene push every block
// they release, on the frame thread, whether or not it is played.

#include <cstddef>
#include <cstdint>

#include "TsApi.h"

class TS_API IAudioCaptureSink
{
public:
    virtual ~IAudioCaptureSink() = default;
    // A block of signed 16-bit PCM samples (the pusher's rate and channel count).
    virtual void PushAudioBuffer(uint8_t* data, size_t byteCount) = 0;
};

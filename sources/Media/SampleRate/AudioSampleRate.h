#pragma once

// The microphone's sample rate, which the audio code, the narration recorder and the key-frame movie capture
// read. It stands below the scene (the key frames read it), apart from the rest of the audio code above it.

#include <atomic>
#include <cstdint>

#include "TsApi.h"

// Samples per second of the microphone: 48,000, or 12,000 while the multiplayer client is connected or while
// presentations are transcribed. Atomic because a transcription on a worker may switch it.
TS_API extern std::atomic<int32_t> s_audioSampleRate;

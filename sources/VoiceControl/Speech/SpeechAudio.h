#pragma once

// The recordings as the speech recogniser takes them: a RIFF/WAVE file of 16-bit PCM (the engine's own writer,
// or any other: channels mixed down, chunks in any order, odd chunks padded) read into mono samples, and the
// samples converted to the recogniser's rate.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

namespace VoiceCmd
{
// A file larger than this is refused unread (about 11 minutes of 48 kHz stereo).
inline constexpr size_t k_maxSpeechFileBytes = 128u << 20;

struct SpeechSamples
{
    std::vector<int16_t> samples;  // mono
    int rate = 0;                  // samples per second
};

// Parses a WAVE file's bytes. False, with the reason in `error`, for anything but 16-bit PCM at 1 to 8 channels
// and 1,000 to 384,000 samples per second, or a file without its "fmt " or "data" chunk; a data chunk cut short
// by the end of the file gives the samples that are there.
TS_API bool ParseSpeechWave(const uint8_t* data, size_t size, SpeechSamples& out, std::string& error);
// Reads and parses the file at `path` (at most k_maxSpeechFileBytes).
TS_API bool ReadSpeechWave(const std::string& path, SpeechSamples& out, std::string& error);
// The samples at `toRate`, band-limited (what lies above the lower rate's band does not fold into the output).
TS_API std::vector<int16_t> ResampleSpeech(const std::vector<int16_t>& samples, int fromRate, int toRate);
}  // namespace VoiceCmd

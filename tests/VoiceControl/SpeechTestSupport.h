#pragma once

// What the speech tests share: spoken sentences made with espeak-ng (a test dependency), WAV files of our own
// samples (silence, noise, speech mixed into noise), and a recording pushed block by block into a WAV writer as
// the microphone would push it.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/WaveWriter.h"
#include "VoiceControl/Speech/SpeechAudio.h"

namespace SpeechTest
{
inline bool HaveSpeaker() { return std::system("command -v espeak-ng >/dev/null 2>&1") == 0; }

// `sentence` spoken into a WAV file at `path` (American English, espeak-ng's own rate of 22,050 Hz).
inline VoiceCmd::SpeechSamples Speak(const std::string& sentence, const std::string& path)
{
    const std::string command = "espeak-ng -v en-us -w '" + path + "' '" + sentence + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    VoiceCmd::SpeechSamples samples;
    std::string error;
    EXPECT_TRUE(VoiceCmd::ReadSpeechWave(path, samples, error)) << error;
    return samples;
}

inline void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}
// A 16-bit PCM WAVE file's bytes; `channels` interleaved channels of `frames`.
inline std::vector<uint8_t> WaveBytes(const std::vector<int16_t>& interleaved, int rate, int channels = 1)
{
    std::vector<uint8_t> out;
    const uint32_t dataBytes = uint32_t(interleaved.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    Put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, uint16_t(channels));
    Put32(out, uint32_t(rate));
    Put32(out, uint32_t(rate * channels * 2));
    Put16(out, uint16_t(channels * 2));
    Put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, dataBytes);
    for (int16_t s : interleaved)
        Put16(out, uint16_t(s));
    return out;
}
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// White noise of standard deviation `level`, the same for every run.
inline std::vector<int16_t> Noise(size_t count, double level, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, level);
    std::vector<int16_t> out(count);
    for (int16_t& s : out)
        s = int16_t(std::clamp(normal(random), -32768.0, 32767.0));
    return out;
}

// The recording as the microphone delivers it: 48 kHz blocks of 1,354 samples into the writer.
inline void Record(WaveWriter& writer, const VoiceCmd::SpeechSamples& speech)
{
    const std::vector<int16_t> microphone = VoiceCmd::ResampleSpeech(speech.samples, speech.rate, 48000);
    writer.ClearSamples();
    for (size_t at = 0; at < microphone.size(); at += AudioScene::k_blockSamples)
    {
        const size_t count = std::min<size_t>(AudioScene::k_blockSamples, microphone.size() - at);
        writer.PushSamples(microphone.data() + at, count * 2);
    }
}
}  // namespace SpeechTest

#pragma once

// What the audio tests share: a private home (so the music, state and data roots are scratch folders), sound
// files made with the ffmpeg program, what ffprobe says of a file, WAV samples read back, and whether a sound
// server answers (the test script starts one with a null sink; without it the tests that need it skip, except
// in a CI run, where they fail).

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include "Audio/AudioDeviceSelector.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/ScratchFolder.h"

namespace AudioTest
{

// Runs a shell command; true when it exits with 0.
inline bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The standard output of a command.
inline std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, count);
        ::pclose(pipe);
    }
    return text;
}

// Makes `path` with the ffmpeg program from a lavfi source graph and output options.
inline void MakeMedia(const std::string& path, const std::string& inputs, const std::string& options = "")
{
    ASSERT_TRUE(Run("ffmpeg -nostdin -v error -y " + inputs + " " + options + " '" + path + "'")) << path;
}

// A sine tone (`channels` equal channels) of `seconds`.
inline void MakeTone(const std::string& path, double frequency, double seconds, int rate = 48000, int channels = 1,
                     const std::string& options = "")
{
    std::ostringstream inputs;
    inputs << "-f lavfi -i sine=frequency=" << frequency << ":sample_rate=" << rate << ":duration=" << seconds;
    std::ostringstream out;
    out << "-ac " << channels << " " << options;
    MakeMedia(path, inputs.str(), out.str());
}

// key=value lines of ffprobe for the first audio stream and the format ("codec_name", "sample_rate",
// "channels", "duration" (the format's), "nb_streams").
inline std::map<std::string, std::string> Probe(const std::string& path)
{
    std::map<std::string, std::string> values;
    const std::string text = Output("ffprobe -v error -select_streams a:0 -show_entries "
                                    "stream=codec_name,sample_rate,channels:format=duration,nb_streams "
                                    "-of default=nw=1 '" + path + "'");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && !values.count(line.substr(0, equals)))
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

inline double ProbeDuration(const std::string& path)
{
    const auto values = Probe(path);
    auto it = values.find("duration");
    return it == values.end() ? -1.0 : std::atof(it->second.c_str());
}

inline std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A RIFF/WAVE file's 16-bit samples (all channels interleaved), found through its chunks, and its rate.
struct WavData
{
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;
};

inline WavData ReadWav(const std::string& path)
{
    WavData wav;
    const std::vector<char> bytes = ReadBytes(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return wav;
    size_t at = 12;
    while (at + 8 <= bytes.size())
    {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const char* body = bytes.data() + at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0)
        {
            std::memcpy(&wav.channels, body + 2, 2);
            std::memcpy(&wav.rate, body + 4, 4);
        }
        else if (std::memcmp(bytes.data() + at, "data", 4) == 0)
        {
            const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            wav.samples.resize(count);
            std::memcpy(wav.samples.data(), body, count * 2);
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

// A plain 16-bit PCM WAV file of the given samples (no channel mask: the layout is left to the reader).
inline void WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels)
{
    std::ofstream file(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = uint32_t(samples.size() * 2);
    file.write("RIFF", 4);
    put32(36 + data);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(uint16_t(channels * 2));
    put16(16);
    file.write("data", 4);
    put32(data);
    file.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
}

// A private home: HOME and the XDG folders point into a scratch folder for the test's life, and the
// configuration is loaded with its defaults.
class AudioHome : public testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("HOME", m_home.Path().c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (m_home / variable).c_str(), 1);
        ::unsetenv("XDG_MUSIC_DIR");
        QV::FileSystem::AddResourcesSearchPath(TS_SOURCE_DIR "/data");
        ConfigManager::LoadConfig();
        s_audioSampleRate = 48000;
    }
    void TearDown() override { s_audioSampleRate = 48000; }

    std::string Scratch(const std::string& name) const { return m_home / name; }
    std::string Music(const std::string& name) const
    {
        return QV::FileSystem::GetAbsolutePath(name, QV::Location::UserMusic).string();
    }

    TestSupport::ScratchFolder m_home;
};

// Whether a playback and a capture device open (a listed device of a back-end without a sound card does not).
// In a CI run their absence is a failure.
inline bool SoundServerPresent()
{
    ALCdevice* playback = alcOpenDevice(nullptr);
    ALCdevice* capture = alcCaptureOpenDevice(nullptr, 48000, AL_FORMAT_MONO16, 1354);
    const bool present = playback && capture;
    if (playback)
        alcCloseDevice(playback);
    if (capture)
        alcCaptureCloseDevice(capture);
    return present;
}

#define TS_REQUIRE_SOUND_SERVER()                                                                                \
    do                                                                                                           \
    {                                                                                                            \
        if (!AudioTest::SoundServerPresent())                                                                    \
        {                                                                                                        \
            if (std::getenv("CI") && *std::getenv("CI"))                                                         \
                FAIL() << "no sound server answers (scripts/test.sh starts one)";                               \
            GTEST_SKIP() << "no sound server answers: start one as scripts/test.sh does";                       \
        }                                                                                                        \
    } while (false)

} // namespace AudioTest

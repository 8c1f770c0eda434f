// The audio file operations beside the ffmpeg program doing the same work with the same filter text, on a
// minute of 44.1 kHz stereo sound: trimming with a fade to a 48 kHz mono WAV file, mixing two files, the
// amplitude envelope, and the audio player's time from opening a file to its first block (against decoding the
// whole file through the same filters, the nearest thing the program does). The ffmpeg rows include starting
// the program, as a user runs it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Audio/AudioPlayer.h"
#include "Audio/MP3Utils.h"
#include "BenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/QVAssert.h"

namespace
{
// The three paths are empty until main fills them in, and the benchmarks read them without
// checking, so the assignments have to stay ahead of RunSpecifiedBenchmarks.
std::string g_folder;
std::string g_music;
std::string g_speech;

// Installed as LoggingFunc, it drops whatever is logged, which keeps console output out of the
// timed loops and the results table.
void AudioBenchQuiet(const char*, va_list) {}

// True only when the shell reports status 0, so an ffmpeg that isn't installed counts as a failure
// just like a bad filter. The redirection is added at the end and therefore covers only the last
// command of a compound line.
bool AudioBenchRun(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Appended to the engine's own filter text so that ffmpeg also converts to 48 kHz, 16-bit, one
// channel (0x4 is the mask of the front centre channel).
const char* k_audioBenchOutputFormat = "aformat=sample_rates=48000:sample_fmts=s16:channel_layouts=0x4";

void Trim_Engine(benchmark::State& state)
{
    for (auto _ : state)
        if (!MP3Utils::TrimAudioFile(g_music, 5.0f, 55.0f, g_folder + "/trim.wav"))
            state.SkipWithError("trim failed");
}
// Wall time is needed for a fair ratio: the ffmpeg rows work in a child process, whose CPU time
// the benchmark's own CPU clock would miss.
BENCHMARK(Trim_Engine)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void Trim_Ffmpeg(benchmark::State& state)
{
    // Each iteration writes the same file, so -y is required: with -nostdin ffmpeg can't ask and
    // would fail from the second iteration on.
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + g_music + "' -af '" +
                                MP3Utils::TrimDescription(5.0f, 55.0f) + "," + k_audioBenchOutputFormat + "' '" +
                                g_folder + "/trim-ref.wav'";
    for (auto _ : state)
        if (!AudioBenchRun(command))
            state.SkipWithError("ffmpeg failed");
}
BENCHMARK(Trim_Ffmpeg)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void Combine_Engine(benchmark::State& state)
{
    for (auto _ : state)
        if (!MP3Utils::CombineAudioFiles(g_music, g_speech, g_folder + "/mix.wav"))
            state.SkipWithError("combine failed");
}
BENCHMARK(Combine_Engine)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void Combine_Ffmpeg(benchmark::State& state)
{
    // Two inputs feed one graph here, which -af can't express, hence -filter_complex.
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + g_music + "' -i '" + g_speech +
                                "' -filter_complex '" + MP3Utils::CombineDescription(1.0f, 1.0f) + "," +
                                k_audioBenchOutputFormat + "' '" + g_folder + "/mix-ref.wav'";
    for (auto _ : state)
        if (!AudioBenchRun(command))
            state.SkipWithError("ffmpeg failed");
}
BENCHMARK(Combine_Ffmpeg)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void Magnitudes_Engine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(MP3Utils::GetAudioMagnitudes(g_music).second.size());
}
BENCHMARK(Magnitudes_Engine)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void Magnitudes_Ffmpeg(benchmark::State& state)
{
    // The null muxer discards the result, so this row covers decoding and conversion to 12 kHz
    // mono, with no file written and no envelope computed.
    const std::string command = "ffmpeg -nostdin -v error -i '" + g_music +
                                "' -af aformat=sample_rates=12000:sample_fmts=s16:channel_layouts=0x4 -f null -";
    for (auto _ : state)
        if (!AudioBenchRun(command))
            state.SkipWithError("ffmpeg failed");
}
BENCHMARK(Magnitudes_Ffmpeg)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlayerFirstBlock_Engine(benchmark::State& state)
{
    AudioPlayer player(nullptr);
    for (auto _ : state)
    {
        if (!player.Open(g_music.c_str()))
            state.SkipWithError("open failed");
        // Polling can overstate the time by about one sleep, 0.2 ms or slightly more.
        while (player.GetQueuedBlockCount() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Closing has to happen before the next Open but isn't part of the start-up being
        // measured, so the clock stops around it.
        state.PauseTiming();
        player.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(PlayerFirstBlock_Engine)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlayerDecode_Ffmpeg(benchmark::State& state)
{
    // At 44.1 kHz a minute is 2,646,000 samples, or about 551 blocks of 4800, whereas the engine
    // row stops at its first block.
    const std::string command = "ffmpeg -nostdin -v error -i '" + g_music +
                                "' -af atempo=1.0,aformat=sample_fmts=s16,asetnsamples=n=4800 -f null -";
    for (auto _ : state)
        if (!AudioBenchRun(command))
            state.SkipWithError("ffmpeg failed");
}
BENCHMARK(PlayerDecode_Ffmpeg)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // This comes before LoadConfig and the reading of HOME below, so that both see the private
    // folder.
    BenchSupport::UsePrivateHome("audio-bench");
    LoggingFunc = AudioBenchQuiet;
    ConfigManager::LoadConfig();
    g_folder = std::getenv("HOME");
    g_music = g_folder + "/music.mp3";
    g_speech = g_folder + "/speech.wav";
    // The inputs differ in rate, channels and length (60 s of 44.1 kHz stereo MP3, 20 s of 48 kHz
    // mono WAV), so mixing them includes conversion. They are made before any benchmark starts,
    // and a failure ends the program.
    if (!AudioBenchRun("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=60' "
                       "-ac 2 -c:a libmp3lame '" + g_music + "'") ||
        !AudioBenchRun("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=220:sample_rate=48000:duration=20' '" +
                       g_speech + "'"))
    {
        std::fprintf(stderr, "the ffmpeg program could not make the sound files\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each ratio is the first row's time over the second's, so below 1 means the engine was
    // quicker.
    reporter.PrintRatio("Trim_Engine", "Trim_Ffmpeg");
    reporter.PrintRatio("Combine_Engine", "Combine_Ffmpeg");
    reporter.PrintRatio("Magnitudes_Engine", "Magnitudes_Ffmpeg");
    reporter.PrintRatio("PlayerFirstBlock_Engine", "PlayerDecode_Ffmpeg");
    benchmark::Shutdown();
    return 0;
}

#pragma once

// Plays one audio file (a narration's audio track) in step with the narration clock. A decoding thread reads
// the whole file through FFmpeg into a filter graph that changes the tempo without changing the pitch and cuts
// the sound into blocks of 4,800 samples (16-bit, mono or stereo, at the file's rate); the frame thread
// releases each block to its AudioSource when the playback position reaches it, and hands the same block to
// the capture sink so that a video recording of the narration carries its sound. Seeking and speed changes
// restart decoding from the start of the file and drop what lies before the target.
//
// Locks: the decode mutex guards the input, the decoder and the graph; the decoding thread only tries it (and
// skips a turn when it is busy), the frame-thread operations wait for it. The queue mutex guards the blocks.
// OpenAL is used on the frame thread only.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TsApi.h"

class AudioServices;
class AudioSource;
class IAudioCaptureSink;
struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;

// One decoded, filtered block: interleaved signed 16-bit samples and the filtered frame's stamps.
struct DecodedAudioBlock
{
    std::vector<uint8_t> data;
    int32_t byteCount = 0;
    int64_t presentationStamp = 0;
    int64_t bestEffortStamp = 0;
};

class TS_API AudioPlayer final
{
public:
    static constexpr int k_blockSamples = 4800;

    // `core` gives the key-frame manager (nothing is played while it captures a movie) and the audio scene's
    // capture sink; it may be null.
    explicit AudioPlayer(AudioServices* core);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Opens the file paused at position 0; false leaves the player closed.
    bool Open(const char* path);
    void Close();
    void Play();
    void Pause();
    // False (and nothing changes) when no file is open or the file cannot seek.
    bool Seek(double seconds);
    void SetPlaybackSpeed(float tempo);
    void SetVolume(float volume);
    void Update(double dt);
    bool GetIsOpen() const { return m_open; }
    bool GetIsPlaying() const { return m_playing; }
    // The open file's rate; the microphone capture rate without a file.
    int GetSampleRate() const;
    // A new source after the playback device changed (the old one belongs to a dead context).
    void ResetAudioSource();

    double GetPosition() const { return m_position; }
    double GetSpeed() const { return m_speed; }
    size_t GetQueuedBlockCount() const;
    // The description of the graph built for `tempo` ("atempo=1.000000,aformat=...,asetnsamples=n=4800:p=0").
    static std::string FilterDescription(double tempo);
    // Receives the released blocks instead of the audio scene's capture sink (not owned; null: the scene's).
    void SetCaptureSink(IAudioCaptureSink* sink) { m_captureSink = sink; }

private:
    void DecodingThread();
    bool DecodeAvailablePackets();
    bool BuildFilterGraph();
    void FreeFilterGraph();
    bool RestartDecoding();
    void ClearQueue();
    IAudioCaptureSink* CaptureSink() const;

    AudioServices* m_core;
    std::deque<DecodedAudioBlock> m_blocks;
    // Read by the decoding thread while the frame thread moves them.
    std::atomic<double> m_position{0.0};
    std::atomic<double> m_speed{1.0};
    AVFormatContext* m_input = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVFilterGraph* m_filterGraph = nullptr;
    AVFilterContext* m_filterSource = nullptr;
    AVFilterContext* m_filterSink = nullptr;
    int32_t m_streamIndex = -1;
    int m_outputChannels = 1;
    double m_outputTimeBase = 0.0;
    bool m_drained = false;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_running{true};
    std::unique_ptr<AudioSource> m_source;
    IAudioCaptureSink* m_captureSink = nullptr;
    mutable std::mutex m_queueMutex;
    std::mutex m_decodeMutex;
    std::thread m_thread;
};

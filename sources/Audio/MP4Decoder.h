#pragma once

// Plays a video file (MP4, animated GIF, whatever FFmpeg opens from a local file) on the room's display. A
// decoding thread turns video frames into RGBA rasters on a 4:3 canvas (rows bottom-up; a wide picture is
// letterboxed, a narrow one pillarboxed, the bars transparent black) and audio into 16-bit blocks; the frame
// thread advances the clock, shows the latest due frame (RoomManager::DisplayRaster) and plays the due audio.
// At most one and a half seconds of frames are kept decoded ahead (90 for streams without a frame rate).
// At the end a GIF starts again; any other file rewinds, stops and shows its first frame.
//
// Locks: the decode mutex guards the input and the decoders (the decoding thread only tries it); the frames
// mutex guards both queues (the frame thread only tries it and skips its update when busy). OpenAL and the
// room display are used on the frame thread only.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Audio/AudioPlayer.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class AudioServices;
class AudioSource;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct SwrContext;
struct SwsContext;

// One decoded video frame: the canvas raster and the frame's stamp and duration in the stream's time base.
struct DecodedVideoFrame
{
    Raster raster;
    int64_t stamp = 0;
    int64_t duration = 0;
};

class TS_API MP4Decoder final
{
public:
    explicit MP4Decoder(AudioServices* core);
    ~MP4Decoder();
    MP4Decoder(const MP4Decoder&) = delete;
    MP4Decoder& operator=(const MP4Decoder&) = delete;

    // Opens the file stopped at its start; a failure is printed and shown as a prompt.
    bool Open(const char* path);
    void Close();
    bool Play();
    // Stops where it is: a rewind of the decoding thread at the file's end either happened before (the clock
    // then stays at the start) or does not happen.
    void Stop();
    void Update(double dt);
    bool IsOpen() const { return m_open; }
    bool GetIsPlaying() const { return m_playing; }
    // The first picture of the file's last video stream, at its own size (empty when there is none).
    Raster GetThumbnail(const char* path);

    glm::ivec2 GetCanvasSize() const { return {m_canvasWidth, m_canvasHeight}; }
    int GetQueueLimit() const { return m_queueLimit; }
    double GetClock() const { return m_clock; }
    size_t GetQueuedFrameCount() const;

    // The 4:3 canvas of a frame: its size and the (zero or negative) row and column offsets of the picture.
    struct Canvas
    {
        int width = 0;
        int height = 0;
        int rowOffset = 0;
        int columnOffset = 0;
    };
    static Canvas ComputeCanvas(int frameWidth, int frameHeight);
    static int ComputeQueueLimit(int averageFrameRateNumerator, int averageFrameRateDenominator);

private:
    void DecodingThread();
    bool DecodePackets();
    void ReceiveVideoFrames(int64_t packetDuration);
    void QueueAudioFrame(AVFrame* frame);
    bool GetFrameAt(double time, DecodedVideoFrame& found);
    Raster ConvertFrameToRaster(const AVFrame* frame, SwsContext* scaler, const Canvas& canvas) const;
    bool FailOpen(const std::string& message, bool prompt);
    void CloseLocked();

    AudioServices* m_core;
    std::deque<DecodedVideoFrame> m_frames;
    std::deque<DecodedAudioBlock> m_audioBlocks;
    std::atomic<size_t> m_frameCount{0};
    int m_canvasWidth = 0;
    int m_canvasHeight = 0;
    float m_canvasAspect = 4.0f / 3.0f;
    int m_rowOffset = 0;
    int m_columnOffset = 0;
    int m_queueLimit = 90;
    std::atomic<double> m_clock{0.0};
    AVFormatContext* m_input = nullptr;
    AVCodecContext* m_audioDecoder = nullptr;
    AVCodecContext* m_videoDecoder = nullptr;
    const AVCodec* m_videoCodec = nullptr;
    SwsContext* m_scaler = nullptr;
    AVFrame* m_workFrame = nullptr;
    int m_audioStreamIndex = -1;
    int m_videoStreamIndex = -1;
    int m_audioChannels = 0;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_playing{false};
    // Held by Stop and by the decoding thread's rewind at the end, so that a rewind that found the movie playing
    // is not carried out after a stop.
    std::mutex m_playMutex;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_allShown{false};
    std::atomic<bool> m_endReached{false};
    bool m_isGif = false;
    // Written by the decoding thread and read while frames are handed out: guarded by m_framesMutex.
    int64_t m_decodedDuration = 0;
    SwrContext* m_resampler = nullptr;
    std::shared_ptr<AudioSource> m_audioSource;
    mutable std::mutex m_framesMutex;
    std::mutex m_decodeMutex;
    std::thread m_thread;
};

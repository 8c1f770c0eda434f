#pragma once

// The receiver that turns a capture into an MP4 file: every frame becomes an H.264 picture (HEVC for the
// panoramic modes "Stereo 360", "Stereo 180" and "Mono 360"), every block of pushed sound AAC, both in one
// file at `path` + ".mp4". Its capture clock counts the frames pushed (written and skipped) over the frame
// rate "captureFrameRate"; the capture manager moves the key frames or the narration to it before each render,
// so the video plays at the recorded pace however slowly it is rendered. Skipped frames (empty rasters) advance
// the clock but are not written, so they shorten the video instead of leaving gaps.
//
// Failures (an encoder that cannot be set up, a file that cannot be written, a full disk) end the capture:
// IsDone answers true at once, Finish reports false with a log line saying why, and the partial file is
// removed, so a failed video is never left behind looking saved. Frame thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Capture/CaptureReciever.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

class TS_API KeyFrameCaptureReceiver : public CaptureReciever
{
public:
    // The end time meaning "no end": the capture runs until SetEndTime gives it one.
    static constexpr int k_openEnded = 2147483647;

    // `path` without extension; its folder is created when missing. `sampleRate`: the rate of the signed 16-bit
    // mono sound that will be pushed. `endTimeMs`: the capture's length, or k_openEnded. `scene` (null: every
    // frame is ready) says when the next frame may be taken, and outlives the receiver.
    KeyFrameCaptureReceiver(std::string path, glm::tvec2<int> size, int sampleRate, int endTimeMs,
                            const ICaptureScene* scene);
    // Finishes the file if Finish has not run.
    ~KeyFrameCaptureReceiver() override;
    KeyFrameCaptureReceiver(const KeyFrameCaptureReceiver&) = delete;
    KeyFrameCaptureReceiver& operator=(const KeyFrameCaptureReceiver&) = delete;

    void Update(float) override {}
    // RGB8 (or RGBA8) frames, bottom row first; a frame of another size is scaled to the video's.
    void PushFrame(Raster frame) override;
    void PushAudioBuffer(const uint8_t* data, int byteCount) override;
    bool IsFrameNeeded() override;
    bool IsDone() override;
    bool IsOffscreen() override { return true; }
    glm::tvec2<int> GetSize() override { return m_size; }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override;
    // Seconds; k_openEnded turns the end off again, 0 ends the capture at the next frame counted.
    void SetEndTime(int seconds) override;
    float GetFOV() override { return 75.0f; }
    std::string GetFilePath() override { return m_filePath; }

    // Drains both encoders, writes the index and closes the file. True when the video is complete on disk;
    // false (the file removed) when anything failed. Runs once; later calls answer the same.
    bool Finish();
    bool HasFailed() const { return m_failed; }
    // Whether the video stream is HEVC (the panoramic modes) rather than H.264.
    bool IsHevc() const { return m_hevc; }
    int GetFramesWritten() const { return m_framesWritten; }
    int GetFramesSkipped() const { return m_framesSkipped; }

private:
    bool SetUp();
    void Fail(const std::string& reason);
    // Moves every packet the encoder has ready into the file.
    bool WritePackets(AVCodecContext* encoder, AVStream* stream, bool audio);
    bool CheckOutput(const char* what);
    void FreeAll();

    const ICaptureScene* m_scene;
    std::string m_filePath;
    glm::tvec2<int> m_size;
    int m_sampleRate;
    int m_frameRate = 30;
    bool m_hevc = false;
    AVFormatContext* m_formatContext = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    AVCodecContext* m_videoEncoder = nullptr;
    AVCodecContext* m_audioEncoder = nullptr;
    AVFrame* m_videoFrame = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    SwrContext* m_resampler = nullptr;
    int m_framesWritten = 0;
    int m_framesSkipped = 0;
    int64_t m_totalAudioSamples = 0;
    bool m_openEnded = false;
    float m_endTime = 0.0f;
    bool m_hasAudioTimestamp = false;
    int64_t m_lastAudioTimestamp = 0;
    std::vector<uint8_t> m_pendingAudio;
    // The frame's rows as the pixel converter reads them (see PushFrame), kept from frame to frame.
    std::vector<uint8_t> m_sourceRows;
    bool m_fileOpen = false;
    bool m_fileCreated = false;
    bool m_failed = false;
    bool m_finished = false;
};

#pragma once

// Encodes microphone samples into a WAV or MP3 file while a recording runs. It does not capture: the audio
// scene hands it every captured block (1,354 samples, 16-bit mono at the capture rate) while its recording
// flag is 1. Packets carry the encoder's stamps (1 / sample rate): the stamp of a frame is the number of
// samples written before it. The voice-recorder tool records into a dated folder under the user's music
// folder; the narration player names its file itself. Frame thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TsApi.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

class TS_API AudioRecorder final
{
public:
    AudioRecorder() = default;
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // `path` without extension; format 1 writes ".wav", any other ".mp3". The flag is 1 from here on, even when
    // opening fails, until StopRecording.
    void StartRecording(const std::string& path, int format);
    // An MP3 file named by the date and time in the recording folder (chosen on first use, under UserMusic). The
    // file is written under its name with ".part" appended and renamed into place, flushed, when the recording
    // stops: a process killed meanwhile leaves no half file under the recording's name. A recording that could
    // not be written whole (a full disk) is removed at the stop and reported by GetLastError.
    void StartRecordingInFolder();
    void EncodeAudioFrame(const int16_t* samples, int byteCount);
    void StopRecording();
    // The names in the recording folder, without the file of a recording still being written; empty until a
    // folder was chosen.
    std::vector<std::string> GetRecordings() const;
    // Why the last recording into the folder was not saved; empty after one that was.
    const std::string& GetLastError() const { return m_lastError; }
    static constexpr const char* k_partSuffix = ".part";
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_menusDirty = dirty; }

    int32_t GetIsRecording() const { return m_recording; }
    int64_t GetSamplesWritten() const { return m_samplesWritten; }
    const std::string& GetFolder() const { return m_folder; }

private:
    void Discard();
    void EncodeChunk(const int16_t* samples, int count);
    // Opens `fileName` for writing in the container `format` (null: by the name's extension).
    void Open(const std::string& fileName, const char* format);
    // Puts the finished ".part" file in place, or removes it when it was not written whole.
    void FinishFolderRecording();

    AVFormatContext* m_avFormatContext = nullptr;
    AVStream* m_audio_avstream = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVFrame* m_audioFrame = nullptr;
    std::vector<int16_t> m_pending;
    int64_t m_samplesWritten = 0;
    int64_t m_lastPacketStamp = -1;
    int32_t m_recording = 0;
    std::string m_folder;
    // The folder recording being written: its ".part" file and its name once saved (both empty otherwise).
    std::string m_partPath;
    std::string m_finalPath;
    bool m_writeFailed = false;
    std::string m_lastError;
    std::pair<bool, bool> m_menusDirty{false, false};
};

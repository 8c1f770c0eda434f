#pragma once

// Tells whether the microphone hears speech. It gathers the captured blocks (through its WAV writer) and, at
// most every 0.3 seconds of scene time, writes them as "whisperInput/VAD.wav" under ProgramData and asks the
// voice-activity model how many speech segments that file holds: one or more is voice. Each detection judges
// the sound captured since the previous one. Until the model is loaded every detection answers no voice and
// the blocks keep accumulating.
//
// The model is reached through IVoiceActivityModel: the package is imported on a worker thread (a task of
// the task manager) and the model loaded in that task's completion, on the frame thread; detection runs on the
// frame thread inside the audio scene's update.

#include <memory>
#include <string>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "TsApi.h"

// The voice-activity model behind the detector. Import runs on a worker, the others on the frame thread.
class TS_API IVoiceActivityModel
{
public:
    virtual ~IVoiceActivityModel() = default;
    // Makes the model's package usable; false when it is not available.
    virtual bool Import() = 0;
    // Loads the model; false when that fails.
    virtual bool LoadModel() = 0;
    // Speech segments of at least 50 ms in the WAV file at `path`; negative when the call failed.
    virtual int CountSpeechSegments(const std::string& path) = 0;
};

class TS_API SileroVAD final : public WaveWriter
{
public:
    static constexpr double k_detectionInterval = 0.3;

    explicit SileroVAD(std::shared_ptr<IVoiceActivityModel> model);
    ~SileroVAD();
    SileroVAD(const SileroVAD&) = delete;
    SileroVAD& operator=(const SileroVAD&) = delete;

    void Feed(const AudioScene::AudioBuffer* block, float time);
    bool GetIsVoiceDetected() const { return m_voiceDetected; }
    bool GetIsLoading() const { return m_loading; }

    // The time of the last detection attempt, shared by every detector of the process.
    static void ResetLastDetectionTime() { s_lastDetectionTime = 0.0; }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<IVoiceActivityModel> m_model;
    bool m_loading = true;
    bool m_busy = false;
    bool m_voiceDetected = false;
    static double s_lastDetectionTime;
};

// The model of a build without the embedded interpreter's voice-activity package: it never imports, so a
// detector on it reports no voice.
TS_API std::shared_ptr<IVoiceActivityModel> MakeUnavailableVoiceActivityModel();

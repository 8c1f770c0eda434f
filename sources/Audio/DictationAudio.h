#pragma once

// The microphone and speech-input recording as the dictation prompt sees them: the audio scene's capture level
// and voice detection, and the engine's shared WAV writer. The prompt's own capture is told apart from a voice
// command's, which uses the same writer.

#include <string>

#include "TsApi.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

class AudioServices;

class TS_API DictationAudio final : public IDictationAudio
{
public:
    explicit DictationAudio(AudioServices* core) : m_core(core) {}

    float GetMicrophoneLevel() override;
    bool GetIsVoiceDetected() override;
    bool IsVoiceCommandRecording() override;
    void ClearSamples() override;
    void SetFileName(const std::string& name, int root) override;
    void StartCapture() override;
    void StopCapture() override;

private:
    AudioServices* m_core;
    bool m_capturing = false;
};

#pragma once

// The voice-activity detector's model (Audio/SileroVAD.h) on the speech recogniser's own voice-activity front
// end (SpeechEngineApi.h): each detection file is read, converted to the recogniser's rate and fed to one front
// end that follows the whole microphone stream, whose noise floor adapts to the room. A speech run of at least
// 50 ms counts as a segment. A steady noise counts as speech for the first second and a half of the stream,
// until the front end has learnt it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Audio/SileroVAD.h"
#include "TsApi.h"

namespace VoiceCmd
{
class TS_API SpeechVoiceActivityModel final : public IVoiceActivityModel
{
public:
    static constexpr int k_minimumFrames = 5;  // 50 ms of 10 ms frames

    SpeechVoiceActivityModel() = default;
    ~SpeechVoiceActivityModel() override;
    SpeechVoiceActivityModel(const SpeechVoiceActivityModel&) = delete;
    SpeechVoiceActivityModel& operator=(const SpeechVoiceActivityModel&) = delete;

    // Loads the engine module (on the detector's worker).
    bool Import() override;
    // Starts the front end.
    bool LoadModel() override;
    int CountSpeechSegments(const std::string& path) override;
    // The same on samples already read.
    int CountSpeechSegments(const std::vector<int16_t>& samples, int rate);

    const std::string& GetError() const { return m_error; }

private:
    void* m_detector = nullptr;
    std::string m_error;
};

// The model Core gives its audio scene's detector.
TS_API std::shared_ptr<IVoiceActivityModel> MakeSpeechVoiceActivityModel();
}  // namespace VoiceCmd

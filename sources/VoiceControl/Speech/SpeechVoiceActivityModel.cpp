/*
 * Counts the speech runs in microphone recordings through the detector of the speech engine
 * module. Import makes the module available, LoadModel opens one detector, and CountSpeechSegments
 * then converts samples and feeds them to it. That detector lives as long as the model, so its
 * noise floor and an unfinished run pass from one recording to the next, which makes the order of
 * recordings matter.
 */
#include "VoiceControl/Speech/SpeechVoiceActivityModel.h"

#include "Platform/EngineModule.h"
#include "Framework/QVAssert.h"
#include "VoiceControl/Speech/SpeechAudio.h"
#include "VoiceControl/Speech/SpeechEngineApi.h"

namespace VoiceCmd
{
namespace
{
Platform::EngineModule<SpeechEngineFunctions> s_detectorModule("libtessaly_speech.so", "ts_module_speech");
}

SpeechVoiceActivityModel::~SpeechVoiceActivityModel()
{
    if (m_detector)
        if (const SpeechEngineFunctions* engine = s_detectorModule.Get())
            engine->closeDetector(m_detector);
}

bool SpeechVoiceActivityModel::Import()
{
    std::string error;
    if (s_detectorModule.Get(&error))
        return true;
    m_error = error;
    Print(2, "Voice detection is not available: %s", error.c_str());
    return false;
}

bool SpeechVoiceActivityModel::LoadModel()
{
    const SpeechEngineFunctions* engine = s_detectorModule.Get();
    if (!engine)
        return false;
    // A repeated load keeps the open detector and the noise floor it has learnt.
    if (m_detector)
        return true;
    char reason[256] = {};
    m_detector = engine->openDetector(reason, sizeof(reason));
    if (!m_detector)
    {
        m_error = reason;
        Print(2, "Voice detection is not available: %s", reason);
    }
    return m_detector != nullptr;
}

int SpeechVoiceActivityModel::CountSpeechSegments(const std::string& path)
{
    SpeechSamples recording;
    std::string error;
    if (!ReadSpeechWave(path, recording, error))
    {
        m_error = error;
        return -1;
    }
    return CountSpeechSegments(recording.samples, recording.rate);
}

int SpeechVoiceActivityModel::CountSpeechSegments(const std::vector<int16_t>& samples, int rate)
{
    const SpeechEngineFunctions* engine = s_detectorModule.Get();
    // Counting before a successful LoadModel gives -1, which keeps failure apart from 0, no
    // speech.
    if (!engine || !m_detector)
        return -1;
    const std::vector<int16_t> converted = ResampleSpeech(samples, rate, k_speechSampleRate);
    // Five frames of 160 samples: at least 800 converted samples of speech make a segment.
    return engine->detectSpeech(m_detector, converted.data(), converted.size(), k_minimumFrames);
}

std::shared_ptr<IVoiceActivityModel> MakeSpeechVoiceActivityModel()
{
    return std::make_shared<SpeechVoiceActivityModel>();
}
}  // namespace VoiceCmd

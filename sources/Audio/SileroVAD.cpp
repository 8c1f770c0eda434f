/*
 * Collects microphone blocks and turns them, at intervals, into a yes or no about speech. The
 * constructor starts the model's import as a task whose completion loads it and clears the loading
 * flag. Feed stores each block first, then decides whether a detection is due, writes the stored
 * sound to a file, empties the store and lets the model count segments in that file. The time of
 * the last attempt is shared by all detectors, so one detector's attempt also delays the others.
 */
#include "Audio/SileroVAD.h"

#include <chrono>
#include <exception>

#include "Audio/AudioDeviceSelector.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

double SileroVAD::s_lastDetectionTime = 0.0;

// What the import task and its completion share with the detector: the task may finish after the detector
// is gone, and then only this stays.
struct SileroVAD::Shared
{
    // Cleared by the destructor and tested by the completion before it touches owner, which is a
    // plain pointer and valid only while this is true.
    bool alive = true;
    SileroVAD* owner = nullptr;
};

namespace
{
int64_t SileroVADMillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

SileroVAD::SileroVAD(std::shared_ptr<IVoiceActivityModel> model)
    : m_shared(std::make_shared<Shared>()), m_model(std::move(model))
{
    m_shared->owner = this;
    SetFileName("whisperInput/VAD", QV::Location::ProgramData);
    // Without a model m_loading stays true, and that is what keeps Feed from reaching the null
    // m_model.
    if (!m_model)
        return;
    // The task captures these two pointers and not this, so the model and the flag outlive a
    // detector destroyed during the import.
    std::shared_ptr<Shared> shared = m_shared;
    std::shared_ptr<IVoiceActivityModel> vadModel = m_model;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [shared, vadModel](std::function<void()>& completion)
        {
            bool imported = false;
            try
            {
                const auto start = std::chrono::steady_clock::now();
                imported = vadModel->Import();
                Print(0, "SileroVAD Import Time: %d", int(SileroVADMillisecondsSince(start)));
            }
            catch (const std::exception& error)
            {
                Print(2, "SileroVAD import failed: %s", error.what());
            }
            if (!imported)
                return; // the detector stays in loading and reports no voice
            completion = [shared, vadModel]
            {
                if (!shared->alive)
                    return;
                const auto start = std::chrono::steady_clock::now();
                const bool loaded = vadModel->LoadModel();
                // A failed load leaves the detector in loading, just as a failed import does.
                if (loaded)
                    shared->owner->m_loading = false;
                Print(0, "SileroVAD Load Model Time: %d", int(SileroVADMillisecondsSince(start)));
            };
        }));
}

SileroVAD::~SileroVAD()
{
    m_shared->alive = false;
}

void SileroVAD::Feed(const AudioScene::AudioBuffer* block, float time)
{
    if (!block)
        return;
    // Stored before the interval test, so blocks that arrive between detections are part of the
    // next file. With the last attempt at 10.0, a block at 10.2 is only stored and one at 10.4
    // starts a detection.
    PushSamples(block->buffer, k_blockBytes);
    if (m_busy || double(time) - s_lastDetectionTime < k_detectionInterval)
        return;
    s_lastDetectionTime = double(time);
    if (m_loading)
    {
        m_voiceDetected = false;
        return;
    }
    m_busy = true;
    // The file carries the rate the microphone runs at (12,000 Hz while connected).
    m_sampleRate = uint32_t(s_audioSampleRate.load());
    // One channel of 16-bit samples: 12,000 Hz gives 24,000 bytes per second.
    m_byteRate = 2 * m_sampleRate;
    Write();
    ClearSamples();
    const std::string path =
        QV::FileSystem::GetNativePathString(QV::FileSystem::GetAbsolutePath(m_fileName, QV::Location::ProgramData));
    // A model call that throws leaves -1, which counts as no voice, like zero segments.
    int count = -1;
    try
    {
        count = m_model->CountSpeechSegments(path);
    }
    catch (const std::exception& error)
    {
        Print(2, "SileroVAD detection failed: %s", error.what());
    }
    m_voiceDetected = count > 0;
    m_busy = false;
}

namespace
{
class SileroVADUnavailableModel final : public IVoiceActivityModel
{
public:
    bool Import() override
    {
        Print(1, "The voice-activity model is not available in this build");
        return false;
    }
    bool LoadModel() override { return false; }
    int CountSpeechSegments(const std::string&) override { return -1; }
};
} // namespace

std::shared_ptr<IVoiceActivityModel> MakeUnavailableVoiceActivityModel()
{
    return std::make_shared<SileroVADUnavailableModel>();
}

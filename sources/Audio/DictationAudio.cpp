/*
 * Forwards the dictation prompt's questions and commands to the audio scene and the shared wave
 * writer, looked up through the core on every call. Where the core, scene or writer is null, the
 * answers are 0 or false and the commands do nothing.
 */
#include "Audio/DictationAudio.h"

#include "Audio/AudioServices.h"
#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"

float DictationAudio::GetMicrophoneLevel()
{
    AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr;
    return scene ? float(scene->GetCaptureAmplitude()) : 0.0f;
}

bool DictationAudio::GetIsVoiceDetected()
{
    AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr;
    return scene && scene->GetIsVoiceDetected();
}

// The writer does not tell who started its capture; m_capturing marks the prompt's own, so
// whatever else is recording counts as a voice command.
bool DictationAudio::IsVoiceCommandRecording()
{
    WaveWriter* writer = m_core ? m_core->GetWaveWriter() : nullptr;
    return writer && writer->GetIsCapturing() == 1 && !m_capturing;
}

void DictationAudio::ClearSamples()
{
    if (WaveWriter* writer = m_core ? m_core->GetWaveWriter() : nullptr)
        writer->ClearSamples();
}

void DictationAudio::SetFileName(const std::string& name, int root)
{
    if (WaveWriter* writer = m_core ? m_core->GetWaveWriter() : nullptr)
        writer->SetFileName(name, root);
}

void DictationAudio::StartCapture()
{
    if (WaveWriter* writer = m_core ? m_core->GetWaveWriter() : nullptr)
    {
        writer->StartCapture();
        m_capturing = true;
    }
}

void DictationAudio::StopCapture()
{
    if (WaveWriter* writer = m_core ? m_core->GetWaveWriter() : nullptr)
        writer->StopCapture();
    m_capturing = false;
}

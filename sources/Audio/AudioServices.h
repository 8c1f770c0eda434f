#pragma once

// What the audio (the room's audio scene, the players, the video decoder's sound and dictation) takes from the
// engine's hub, beyond what the in-room interface takes: the audio scene itself, the microphone recorder and the
// wave writer that records what is said. Core is one, and the audio classes hold it as this set. An accessor
// returns its member unchanged, null for what is not created (graphics off, or a test that installs only what it
// needs).

#include "Interface/MenuStates/InterfaceServices.h"
#include "TsApi.h"

class AudioRecorder;
class AudioScene;
class WaveWriter;

class TS_API AudioServices : public InterfaceServices
{
public:
    AudioScene* GetAudioScene() const { return m_audioScene; }
    AudioRecorder* GetAudioRecorder() const { return m_audioRecorder; }
    WaveWriter* GetWaveWriter() const { return m_waveWriter; }

protected:
    AudioServices(Core* hub, bool graphics, bool torchMode) : InterfaceServices(hub, graphics, torchMode) {}
    ~AudioServices() = default;

    AudioScene* m_audioScene = nullptr;
    AudioRecorder* m_audioRecorder = nullptr;
    WaveWriter* m_waveWriter = nullptr;
};

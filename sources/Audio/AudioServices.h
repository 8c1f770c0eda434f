#pragma once

// What the audio (the room's audio scene, the players, the video decoder's sound and dictation) asks of the
// application: the audio scene itself, the microphone recorder, the wave writer that records what is said, and the
// room, the key frames and the narration player it plays along. Core implements it (App/Core.h), and the audio
// classes hold it. An accessor returns null for what is not created (graphics off, or a test that installs only
// what it needs).

#include "TsApi.h"

class AudioRecorder;
class AudioScene;
class KeyFrameManager;
class MenuStateMachine;
class MultiplayerClient;
class NarrationPlayer;
class RoomManager;
class WaveWriter;
namespace QV
{
class VRWorldTransform;
}
namespace StateSync
{
class WorldState;
}

class TS_API AudioServices
{
public:
    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
    virtual MultiplayerClient* GetMultiplayerClient() const = 0;
    virtual StateSync::WorldState* GetWorldState() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() const = 0;
    virtual MenuStateMachine* GetMenuStateMachine() const = 0;
    virtual RoomManager* GetRoom() const = 0;
    virtual KeyFrameManager* GetKeyFrameManager() const = 0;
    virtual AudioScene* GetAudioScene() const = 0;
    virtual AudioRecorder* GetAudioRecorder() const = 0;
    virtual WaveWriter* GetWaveWriter() const = 0;

protected:
    AudioServices() = default;
    AudioServices(const AudioServices&) = delete;
    AudioServices& operator=(const AudioServices&) = delete;
    ~AudioServices() = default;
};

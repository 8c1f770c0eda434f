#pragma once

// The engine's voice hub. Once a frame (Update) it drains the microphone in blocks of 1,354 samples and hands
// each block on: to the multiplayer client (voice records) while connected, recording a narration or with the
// studio camera on; to the narration player while it re-dubs; to the microphone recorder and the speech-input
// WAV writer while they record; and to the voice-activity detector. Then it plays the other users' voice
// blocks from the shared world state through one source per user slot, placed at that user's head, and plays
// the join, leave and voice-command tones. It owns the device selector and sets the listener.
//
// Received voice always plays as 12,000 Hz mono 16-bit, the rate every client captures at while connected.
// Frame thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class AudioServices;
class AudioDeviceSelector;
class AudioSource;
class IAudioCaptureSink;
class IVoiceActivityModel;
class SileroVAD;

// Where captured microphone samples come from: the selector's capture device, or a feed a test scripts.
class TS_API IAudioCaptureFeed
{
public:
    virtual ~IAudioCaptureFeed() = default;
    virtual int GetAvailableSamples() = 0;
    // Takes exactly `count` samples (never more than GetAvailableSamples answered).
    virtual void CaptureSamples(int16_t* samples, int count) = 0;
};

class TS_API AudioScene final
{
public:
    // One block of microphone samples as it travels through the engine: 1,354 signed 16-bit mono samples
    // (2,708 bytes) and the scene clock at capture, 0 when unset. A new block is all zeros.
    struct AudioBuffer
    {
        int16_t buffer[1354] = {};
        double timestamp = 0.0;
    };
    static constexpr int k_blockSamples = 1354;
    static constexpr int k_blockBytes = 2 * k_blockSamples;
    static constexpr int k_userSlots = 32;
    static constexpr int k_voiceRate = 12000;

    // What the scene asks of subsystems that install themselves later: whether the studio camera is on (its
    // voice then goes to the multiplayer client). Empty: off.
    struct Hooks
    {
        std::function<bool()> isDroneEnabled;
    };

    // Opens the devices (through the selector) and starts capture when there is a capture device. With
    // `voiceModel` (torch mode) a voice-activity detector is made on it.
    explicit AudioScene(AudioServices* core, std::shared_ptr<IVoiceActivityModel> voiceModel = {});
    ~AudioScene();
    AudioScene(const AudioScene&) = delete;
    AudioScene& operator=(const AudioScene&) = delete;

    void Update(float dt);

    AudioDeviceSelector* GetDeviceSelector() const { return m_deviceSelector.get(); }
    int GetCaptureAmplitude() const { return m_captureAmplitude; }
    int* GetCaptureAmplitudePtr() { return &m_captureAmplitude; }
    int GetUserAmplitude(int slot) const { return m_userAmplitudes[size_t(slot)]; }
    float GetUserGain(int slot) const;
    void SetUserGain(int slot, float gain);
    // The listener's gain; setting it also stores "globalAudioGain".
    float GetGlobalGain() const;
    void SetGlobalGain(float gain);
    // The origin (and a zero orientation) when "useSpatialAudio" is off.
    void SetListenerPosition(const glm::vec3& position);
    void SetListenerOrientation(const glm::vec3& forward, const glm::vec3& up);
    bool GetIsVoiceDetected() const;
    // Kind 0: the join tone; any other kind: the leave tone.
    void QueueTone(int kind);
    void QueueCommandTone();

    // The samples of the tones (12,000 Hz mono): 6,000 for a join or leave tone, 4,500 for the command chime.
    static std::vector<int16_t> MakeTone(int kind);
    static std::vector<int16_t> MakeCommandTone();

    // The capture manager (not owned; null drops the blocks).
    void SetCaptureSink(IAudioCaptureSink* sink) { m_captureSink = sink; }
    IAudioCaptureSink* GetCaptureSink() const { return m_captureSink; }
    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // Replaces the capture device as the source of microphone samples (null: the device again).
    void SetCaptureFeed(std::shared_ptr<IAudioCaptureFeed> feed) { m_captureFeed = std::move(feed); }
    double GetClock() const { return m_clock; }
    AudioSource* GetUserSource(int slot) const { return m_userSources[size_t(slot)].get(); }
    AudioSource* GetToneSource() const { return m_toneSource.get(); }
    SileroVAD* GetVoiceDetector() const { return m_voiceDetector.get(); }

private:
    void CreateSources();
    bool HasCapture() const;
    void CaptureAndRoute(bool narrationActive);
    void PlayVoices(bool narrationActive);
    void PlaySlot(int slot, int me, bool silent);
    void PlaceToneAtHead(int slot, int me);
    glm::mat4 HeadOf(int slot, int me) const;
    bool IsDroneEnabled() const { return m_hooks.isDroneEnabled && m_hooks.isDroneEnabled(); }

    AudioServices* m_core;
    double m_clock = 0.0;
    std::shared_ptr<AudioDeviceSelector> m_deviceSelector;
    std::unique_ptr<AudioBuffer> m_captureBlock;
    std::array<std::unique_ptr<AudioSource>, k_userSlots> m_userSources;
    std::unique_ptr<AudioSource> m_toneSource;
    std::array<int32_t, k_userSlots> m_userAmplitudes{};
    std::array<double, k_userSlots> m_lastTimestamps{};
    int32_t m_captureAmplitude = 0;
    uint32_t m_previousClientSlots = 0;
    bool m_connected = false;
    std::unique_ptr<SileroVAD> m_voiceDetector;
    IAudioCaptureSink* m_captureSink = nullptr;
    std::shared_ptr<IAudioCaptureFeed> m_captureFeed;
    Hooks m_hooks;
};

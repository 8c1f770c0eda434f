#pragma once

// The engine's OpenAL set-up: the playback device with its context, the microphone's capture device, the
// choice of both by name, and the microphone capture rate every piece of audio code reads.
//
// Capture devices are always opened at s_audioSampleRate, mono 16-bit, with room for eight capture blocks of
// 1,354 samples: a sound server hands captured sound over in fragments of tens of milliseconds, and a buffer of
// one block overflows between two frames and loses most of it. Replacing the playback device replaces the context, which invalidates every OpenAL source
// and buffer: the selector raises its dirty flag and the audio scene rebuilds its sources when it sees it.
// All calls run on the frame thread.

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Media/SampleRate/AudioSampleRate.h"
#include "TsApi.h"

class TS_API AudioDeviceSelector final
{
public:
    // Samples of one capture block, and of the capture buffer the device is opened with.
    static constexpr int k_captureBlockSamples = 1354;
    static constexpr int k_captureBufferSamples = 8 * k_captureBlockSamples;

    // Opens the default playback device with a current context and the default capture device (not started),
    // then switches to "defaultAudioInput" / "defaultAudioOutput" when they name present devices.
    AudioDeviceSelector();
    ~AudioDeviceSelector();
    AudioDeviceSelector(const AudioDeviceSelector&) = delete;
    AudioDeviceSelector& operator=(const AudioDeviceSelector&) = delete;

    std::vector<std::string> GetAvailableInputDeviceNames() const;
    std::vector<std::string> GetAvailableOutputDeviceNames() const;
    std::string GetCurrentInputDeviceName() const;
    std::string GetCurrentOutputDeviceName() const;
    std::string GetDefaultInputDeviceName() const;
    std::string GetDefaultOutputDeviceName() const;

    // Closes the capture device, opens the named one at the current capture rate and starts it. False when it
    // does not open: no capture device remains. The choice is not stored in the configuration.
    bool SetInputDevice(const std::string& name);
    // Opens the named playback device and moves the context onto it (dirty flag set, listener gain from
    // "globalAudioGain"). False when it does not open: the current context stays.
    bool SetOutputDevice(const std::string& name);

    ALCdevice* GetCurrentInputDevice() const { return m_inputDevice; }
    ALCcontext* GetCurrentOutputContext() const { return m_outputContext; }
    bool GetIsContextDirty() const { return m_isContextDirty; }
    void SetIsContextDirty(bool dirty) { m_isContextDirty = dirty; }

    // A device list as OpenAL returns it: names each ended by NUL, the list ended by an empty name. Null
    // gives an empty list.
    static std::vector<std::string> ParseDeviceList(const ALCchar* list);

private:
    static ALCdevice* OpenCaptureDevice(const ALCchar* name);
    // Steps 2 to 4 of a playback-device change: the old context and device go, a new context on `device`.
    void ReplaceContext(ALCdevice* device);
    // Makes a current, processing output context on the device; the device is closed when none can be made.
    void CreateOutputContext(ALCdevice* device);

    ALCcontext* m_outputContext = nullptr;
    ALCdevice* m_inputDevice = nullptr;
    bool m_isContextDirty = false;
};

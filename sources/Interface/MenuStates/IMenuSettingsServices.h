#pragma once

// What the settings menu calls on services that stand above the menus: the audio devices (names, the current
// ones, switching them), the microphone level, the test tone, the global gain, the large HUD message and the
// display questions of the device choice. The application installs the implementation over Core's audio scene,
// HUD and device choice (App/CoreMenuSettingsServices.h); without one the menu sees no devices, a silent
// microphone, refuses every device and stores the gain itself. Tests install a recording kind
// (tests/Support/RecordingSettingsServices.h).

#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

class TS_API IMenuSettingsServices
{
public:
    virtual ~IMenuSettingsServices() = default;

    // [Audio devices]
    virtual std::vector<std::string> GetInputDeviceNames() const = 0;
    virtual std::vector<std::string> GetOutputDeviceNames() const = 0;
    virtual std::string GetCurrentInputDeviceName() const = 0;
    virtual std::string GetCurrentOutputDeviceName() const = 0;
    // True when the device is now in use; the choice is not stored.
    virtual bool SetInputDevice(const std::string& name) = 0;
    virtual bool SetOutputDevice(const std::string& name) = 0;

    // [Audio]
    // The mean absolute sample value of the last microphone block, and where it lives (read while drawing).
    virtual int32_t GetCaptureAmplitude() const = 0;
    virtual const int32_t* GetCaptureAmplitudePtr() const = 0;
    virtual void PlayTestTone() = 0;
    // Sets the output gain and stores "globalAudioGain".
    virtual void SetGlobalGain(float gain) = 0;

    // [Messages and displays]
    virtual void ShowLargeMessage(const std::string& text, int32_t durationMs) = 0;
    virtual bool ShouldUseVirtualDisplay() const = 0;
    virtual bool GetReportToDashboard() const = 0;
};

// No devices, a silent microphone, no HUD; the gain is stored.
class TS_API NoMenuSettingsServices final : public IMenuSettingsServices
{
public:
    std::vector<std::string> GetInputDeviceNames() const override { return {}; }
    std::vector<std::string> GetOutputDeviceNames() const override { return {}; }
    std::string GetCurrentInputDeviceName() const override { return {}; }
    std::string GetCurrentOutputDeviceName() const override { return {}; }
    bool SetInputDevice(const std::string&) override { return false; }
    bool SetOutputDevice(const std::string&) override { return false; }
    int32_t GetCaptureAmplitude() const override { return 0; }
    const int32_t* GetCaptureAmplitudePtr() const override { return &m_silence; }
    void PlayTestTone() override {}
    void SetGlobalGain(float gain) override;
    void ShowLargeMessage(const std::string&, int32_t) override {}
    bool ShouldUseVirtualDisplay() const override { return false; }
    bool GetReportToDashboard() const override { return false; }

private:
    int32_t m_silence = 0;
};

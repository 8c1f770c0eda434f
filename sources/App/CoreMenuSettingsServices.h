#pragma once

// The settings menu's services over Core: the audio scene's device selector and microphone level, its tones and
// gain, the HUD's large message and the device choice. Each call finds its object when it runs, so the menu
// works while some of them are missing (no sound devices, no window).

#include "Interface/MenuStates/IMenuSettingsServices.h"
#include "TsApi.h"

class Core;

class TS_API CoreMenuSettingsServices final : public IMenuSettingsServices
{
public:
    explicit CoreMenuSettingsServices(Core* core) : m_core(core) {}

    std::vector<std::string> GetInputDeviceNames() const override;
    std::vector<std::string> GetOutputDeviceNames() const override;
    std::string GetCurrentInputDeviceName() const override;
    std::string GetCurrentOutputDeviceName() const override;
    bool SetInputDevice(const std::string& name) override;
    bool SetOutputDevice(const std::string& name) override;
    int32_t GetCaptureAmplitude() const override;
    const int32_t* GetCaptureAmplitudePtr() const override;
    void PlayTestTone() override;
    void SetGlobalGain(float gain) override;
    void ShowLargeMessage(const std::string& text, int32_t durationMs) override;
    bool ShouldUseVirtualDisplay() const override;
    bool GetReportToDashboard() const override;

private:
    Core* m_core;
    int32_t m_silence = 0;
};

#pragma once

// The settings menu's services as a test sets them: device lists and current devices are fields; a device
// whose name is listed in `refused` cannot be chosen; everything that acts is recorded in `calls`
// ("SetInputDevice Mic", "PlayTestTone", "SetGlobalGain 0.5", "ShowLargeMessage text 2000"). SetGlobalGain
// also stores "globalAudioGain", as the audio scene does.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/IMenuSettingsServices.h"

namespace TestSupport
{
class RecordingSettingsServices final : public IMenuSettingsServices
{
public:
    std::vector<std::string> GetInputDeviceNames() const override
    {
        ++listQueries;
        return inputs;
    }
    std::vector<std::string> GetOutputDeviceNames() const override
    {
        ++listQueries;
        return outputs;
    }
    std::string GetCurrentInputDeviceName() const override { return currentInput; }
    std::string GetCurrentOutputDeviceName() const override { return currentOutput; }
    bool SetInputDevice(const std::string& name) override
    {
        calls.push_back("SetInputDevice " + name);
        if (IsRefused(name))
            return false;
        currentInput = name;
        return true;
    }
    bool SetOutputDevice(const std::string& name) override
    {
        calls.push_back("SetOutputDevice " + name);
        if (IsRefused(name))
            return false;
        currentOutput = name;
        return true;
    }
    int32_t GetCaptureAmplitude() const override { return amplitude; }
    const int32_t* GetCaptureAmplitudePtr() const override { return &amplitude; }
    void PlayTestTone() override { calls.push_back("PlayTestTone"); }
    void SetGlobalGain(float gain) override
    {
        std::ostringstream text;
        text << "SetGlobalGain " << gain;
        calls.push_back(text.str());
        ConfigManager::SetFloatVariable("globalAudioGain", gain);
    }
    void ShowLargeMessage(const std::string& text, int32_t durationMs) override
    {
        calls.push_back("ShowLargeMessage " + text + " " + std::to_string(durationMs));
    }
    bool ShouldUseVirtualDisplay() const override { return virtualDisplay; }
    bool GetReportToDashboard() const override { return reportToDashboard; }

    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string currentInput;
    std::string currentOutput;
    std::vector<std::string> refused;
    int32_t amplitude = 0;
    bool virtualDisplay = false;
    bool reportToDashboard = false;
    std::vector<std::string> calls;
    mutable int listQueries = 0;

private:
    bool IsRefused(const std::string& name) const
    {
        return std::find(refused.begin(), refused.end(), name) != refused.end();
    }
};
}  // namespace TestSupport

/*
 * Answers the settings menu's questions about sound and display devices by forwarding each call to
 * the audio scene, the HUD or the VR selector found through Core at that moment. Nothing found is
 * kept, so a part that appears or goes away is noticed at the next call. Where a part is missing,
 * lists and names come back empty, choices report false and commands do nothing, except the gain,
 * which is then written to the settings.
 */
#include "App/CoreMenuSettingsServices.h"

#include "App/Core.h"
#include "App/HUD.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"

namespace
{
// Walks from Core to the audio scene to its selector and gives null as soon as one step is
// missing, so the six device methods need a single check.
AudioDeviceSelector* SettingsDeviceSelector(Core* core)
{
    AudioScene* scene = core ? core->GetAudioScene() : nullptr;
    return scene ? scene->GetDeviceSelector() : nullptr;
}
}  // namespace

std::vector<std::string> CoreMenuSettingsServices::GetInputDeviceNames() const
{
    AudioDeviceSelector* selector = SettingsDeviceSelector(m_core);
    return selector ? selector->GetAvailableInputDeviceNames() : std::vector<std::string>();
}

std::vector<std::string> CoreMenuSettingsServices::GetOutputDeviceNames() const
{
    AudioDeviceSelector* selector = SettingsDeviceSelector(m_core);
    return selector ? selector->GetAvailableOutputDeviceNames() : std::vector<std::string>();
}

std::string CoreMenuSettingsServices::GetCurrentInputDeviceName() const
{
    AudioDeviceSelector* selector = SettingsDeviceSelector(m_core);
    return selector ? selector->GetCurrentInputDeviceName() : std::string();
}

std::string CoreMenuSettingsServices::GetCurrentOutputDeviceName() const
{
    AudioDeviceSelector* selector = SettingsDeviceSelector(m_core);
    return selector ? selector->GetCurrentOutputDeviceName() : std::string();
}

bool CoreMenuSettingsServices::SetInputDevice(const std::string& name)
{
    AudioDeviceSelector* selector = SettingsDeviceSelector(m_core);
    // False covers two cases the caller cannot tell apart: no selector, or a selector that
    // returned false.
    return selector && selector->SetInputDevice(name);
}

bool CoreMenuSettingsServices::SetOutputDevice(const std::string& name)
{
    AudioDeviceSelector* selector = SettingsDeviceSelector(m_core);
    return selector && selector->SetOutputDevice(name);
}

int32_t CoreMenuSettingsServices::GetCaptureAmplitude() const
{
    AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr;
    return scene ? scene->GetCaptureAmplitude() : 0;
}

const int32_t* CoreMenuSettingsServices::GetCaptureAmplitudePtr() const
{
    AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr;
    // Without a scene the address of this object's own zero is returned, so a reader never gets
    // null from the fallback. That address ends with this object, and a pointer handed out earlier
    // does not switch over when a scene appears.
    return scene ? scene->GetCaptureAmplitudePtr() : &m_silence;
}

void CoreMenuSettingsServices::PlayTestTone()
{
    if (AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr)
        scene->QueueTone(1);
}

void CoreMenuSettingsServices::SetGlobalGain(float gain)
{
    // Just one of the two branches runs: with a scene, this code leaves the setting alone and
    // passes the gain on; without one, the value is stored under "globalAudioGain".
    if (AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr)
        scene->SetGlobalGain(gain);
    else
        ConfigManager::SetFloatVariable("globalAudioGain", gain);
}

void CoreMenuSettingsServices::ShowLargeMessage(const std::string& text, int32_t durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowLargeMessage(text, durationMs);
}

bool CoreMenuSettingsServices::ShouldUseVirtualDisplay() const
{
    VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector && selector->ShouldUseVirtualDisplay();
}

bool CoreMenuSettingsServices::GetReportToDashboard() const
{
    VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector && selector->GetReportToDashboard();
}

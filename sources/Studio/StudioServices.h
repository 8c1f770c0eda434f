#pragma once

// What the presenter's studio (the studio camera, the teleprompter and their controls) takes from the engine's
// hub, beyond what the device choice and voice control take: the device selector, the studio camera, the teleprompter and its
// script library. Core is one. An accessor returns its member unchanged, null for what is not created (graphics
// off, or a test that installs only what it needs).

#include "VoiceControl/VoiceServices.h"
#include "TsApi.h"

class DroneCamera;
class Teleprompter;
class TeleprompterScriptLibrary;
class VRSelector;

class TS_API StudioServices : public VoiceServices
{
public:
    VRSelector* GetVRSelector() const { return m_vrSelector; }
    DroneCamera* GetDroneCamera() const { return m_droneCamera; }
    Teleprompter* GetTeleprompter() const { return m_teleprompter; }
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const { return m_teleprompterScriptLibrary; }

protected:
    StudioServices(Core* hub, bool graphics, bool torchMode) : VoiceServices(hub, graphics, torchMode) {}
    ~StudioServices() = default;

    VRSelector* m_vrSelector = nullptr;
    DroneCamera* m_droneCamera = nullptr;
    Teleprompter* m_teleprompter = nullptr;
    TeleprompterScriptLibrary* m_teleprompterScriptLibrary = nullptr;
};

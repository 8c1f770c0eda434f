#pragma once

// What voice control (the command manager and its handler groups) takes from the engine's hub, beyond what the
// device choice takes: the voice command manager the groups register their rules with. Core is one, and the
// voice classes hold it as this set. An accessor returns its member unchanged, null for what is not created (a
// test that installs only what it needs). The answer display the application installs stays keyed on the hub's
// handle (CoreHandle).

#include "DeviceSelector/DeviceServices.h"
#include "TsApi.h"

namespace VoiceCmd
{
class VoiceCommandManager;
}

class TS_API VoiceServices : public DeviceServices
{
public:
    VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const { return m_voiceCommandManager; }

protected:
    VoiceServices(Core* hub, bool graphics, bool torchMode) : DeviceServices(hub, graphics, torchMode) {}
    ~VoiceServices() = default;

    VoiceCmd::VoiceCommandManager* m_voiceCommandManager = nullptr;
};

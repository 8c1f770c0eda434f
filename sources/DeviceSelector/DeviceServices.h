#pragma once

// What the device choice (the selector and its window) takes from the engine's hub, beyond what the tools take:
// the remote rendering concierge and the user login. Core is one. An accessor returns its
// member unchanged, null for what is not created (graphics off, or a test that installs only what it needs).

#include "Toolchain/ToolServices.h"
#include "TsApi.h"

class ICloudXRConcierge;
class UserAuthenticator;

class TS_API DeviceServices : public ToolServices
{
public:
    ICloudXRConcierge* GetCloudXRConcierge() const { return m_cloudXRConcierge; }
    UserAuthenticator* GetUserAuthenticator() const { return m_userAuthenticator; }

protected:
    DeviceServices(Core* hub, bool graphics, bool torchMode) : ToolServices(hub, graphics, torchMode) {}
    ~DeviceServices() = default;

    ICloudXRConcierge* m_cloudXRConcierge = nullptr;
    UserAuthenticator* m_userAuthenticator = nullptr;
};

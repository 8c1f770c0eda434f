#pragma once

// The display-device choice as the layers below the application see it: the state it is in (5: the
// spatial-reality display), the display device of that state and the switch to another state. The application's
// device selector stands above these layers; the application hands each layer the choice through its service set
// (GetDeviceChoice). The base class is the choice of a hub without a selector: the plain window (state 0), no
// device, and a switch that takes nothing.

#include <memory>

#include "TsApi.h"

namespace QV
{
class VR;
}

class TS_API IDeviceChoice
{
public:
    virtual ~IDeviceChoice() = default;

    virtual int GetCurrentState() const { return 0; }
    // The display device of the current state, or null (no device yet).
    virtual std::shared_ptr<QV::VR> GetDevice() const { return nullptr; }
    // Asks the choice to switch to `state` (0: the plain window); true when it took it.
    virtual bool RequestState(int /*state*/) { return false; }
};

namespace DeviceChoice
{
constexpr int k_spatialRealityDisplay = 5;

// True in the states whose picture goes through the in-VR screen: the two headsets and the spatial display.
TS_API bool UsesVirtualDisplay(int state);

// The choice behind `services` (any service set that hands one out); the state is 0 and the device null
// without services.
template <class Services>
int StateOf(const Services* services)
{
    return services ? services->GetDeviceChoice().GetCurrentState() : 0;
}
template <class Services>
std::shared_ptr<QV::VR> DeviceOf(const Services* services)
{
    return services ? services->GetDeviceChoice().GetDevice() : nullptr;
}
}

#pragma once

// The display-device choice as the layers below the application see it: the state it is in (5: the
// spatial-reality display), the display device of that state and the switch to another state. The application's
// device selector stands above these layers; the application hands each layer the choice through its service set
// (GetDeviceChoice). The base class is the choice of a hub without a selector: the plain window (state 0), no
// device, and a switch that takes nothing.

#include <functional>
#include <memory>

#include "TsApi.h"

class Core;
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

// The same answers keyed on the hub's opaque handle, for the layers that still hand that on. The application
// installs the queries (they answer through the hub's GetDeviceChoice); without them the state is 0, the device
// null and the switch takes nothing.
TS_API int GetCurrentState(const Core* core);
TS_API void SetStateQuery(std::function<int(const Core*)> query);
TS_API std::shared_ptr<QV::VR> GetDevice(const Core* core);
TS_API void SetDeviceQuery(std::function<std::shared_ptr<QV::VR>(const Core*)> query);
TS_API bool RequestState(Core* core, int state);
TS_API void SetStateSwitch(std::function<bool(Core*, int)> stateSwitch);
}

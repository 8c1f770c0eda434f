#pragma once

// The display-device choice state that projects act on (5: the spatial-reality display). Core's device choice
// answers it; while Core has none the state is 0. Until the device choice is part of the scene layer, the
// query (and the switch a tool asks to change the state with) is a function object that its owner (or a test)
// installs; without one the answer is 0.

#include <functional>
#include <memory>

#include "TsApi.h"

class Core;
namespace QV
{
class VR;
}

namespace DeviceChoice
{
constexpr int k_spatialRealityDisplay = 5;

TS_API int GetCurrentState(const Core* core);
// An empty query restores the default answer 0.
TS_API void SetStateQuery(std::function<int(const Core*)> query);
// True in the states whose picture goes through the in-VR screen: the two headsets and the spatial display.
TS_API bool UsesVirtualDisplay(int state);

// The display device of that choice, or null (no query installed, or no device yet).
TS_API std::shared_ptr<QV::VR> GetDevice(const Core* core);
// An empty query restores the default answer null.
TS_API void SetDeviceQuery(std::function<std::shared_ptr<QV::VR>(const Core*)> query);

// Asks the device choice to switch to `state` (0: the plain window); true when it took it. Without a switch
// installed nothing changes and the answer is false.
TS_API bool RequestState(Core* core, int state);
// An empty switch restores the default (nothing changes).
TS_API void SetStateSwitch(std::function<bool(Core*, int)> stateSwitch);
}

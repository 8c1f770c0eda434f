#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"

namespace
{
std::function<int(const Core*)>& Query()
{
    static std::function<int(const Core*)> s_query;
    return s_query;
}

std::function<std::shared_ptr<QV::VR>(const Core*)>& DeviceQuery()
{
    static std::function<std::shared_ptr<QV::VR>(const Core*)> s_query;
    return s_query;
}

std::function<bool(Core*, int)>& StateSwitch()
{
    static std::function<bool(Core*, int)> s_switch;
    return s_switch;
}
} // namespace

int DeviceChoice::GetCurrentState(const Core* core)
{
    if (!core || !Query())
        return 0;
    return Query()(core);
}

void DeviceChoice::SetStateQuery(std::function<int(const Core*)> query)
{
    Query() = std::move(query);
}

bool DeviceChoice::UsesVirtualDisplay(int state)
{
    return state == 2 || state == 3 || state == 5;
}

std::shared_ptr<QV::VR> DeviceChoice::GetDevice(const Core* core)
{
    if (!core || !DeviceQuery())
        return nullptr;
    return DeviceQuery()(core);
}

void DeviceChoice::SetDeviceQuery(std::function<std::shared_ptr<QV::VR>(const Core*)> query)
{
    DeviceQuery() = std::move(query);
}

bool DeviceChoice::RequestState(Core* core, int state)
{
    if (!core || !StateSwitch())
        return false;
    return StateSwitch()(core, state);
}

void DeviceChoice::SetStateSwitch(std::function<bool(Core*, int)> stateSwitch)
{
    StateSwitch() = std::move(stateSwitch);
}

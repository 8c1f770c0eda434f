/*
 * Answers a state query through a replaceable callback, giving 0 when the core is null or no
 * callback is set.
 */
#include "Projects/DeviceChoiceState.h"

#include "Application/Core.h"

namespace
{
std::function<int(const Core*)>& Query()
{
    static std::function<int(const Core*)> s_query;
    return s_query;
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

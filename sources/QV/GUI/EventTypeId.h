#pragma once

// One small integer per event type, handed out from a global counter the first time the type is asked for.
// The function-local static makes concurrent first use safe: one id per type, whichever thread comes first.

#include "TsApi.h"

namespace QV
{
namespace EventTypeIdDetail
{
// The next free id; ids start at 0 and are never reused.
TS_API int NextEventTypeId();
}

template <typename T>
int EventTypeId()
{
    static const int s_id = EventTypeIdDetail::NextEventTypeId();
    return s_id;
}
}  // namespace QV

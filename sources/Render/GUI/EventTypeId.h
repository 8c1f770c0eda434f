#pragma once

// One small integer per event type, handed out from a global counter the first time the type is asked for.
// The function-local static makes concurrent first use safe: one id per type, whichever thread comes first.
// The id is looked up by the type's mangled name in the library, because each module (libtessaly.so and every
// host program) has its own copy of the static: a host that subscribes must reach the channel the library
// dispatches on.

#include <typeinfo>

#include "TsApi.h"

namespace QV
{
namespace EventTypeIdDetail
{
// The next free id; ids start at 0 and are never reused.
TS_API int NextEventTypeId();
// The id of the type of that mangled name: the same in every module of the process.
TS_API int EventTypeIdForName(const char* mangledName);
}

template <typename T>
int EventTypeId()
{
    static const int s_id = EventTypeIdDetail::EventTypeIdForName(typeid(T).name());
    return s_id;
}
}  // namespace QV

#pragma once

// Demo mode (the configuration flag "demoMode") lets visitors try the tools while nothing they make is stored.
// Where a store is left out for it, the store says so through RefusesStoring, and the user is told once per
// kind of data while demo mode stays on: "Demo mode keeps the <what> from being stored." The application
// installs the notice (the head-up display shows it); without one nothing is shown. Any thread.

#include <functional>
#include <string>

#include "TsApi.h"

namespace DemoMode
{
TS_API bool IsOn();
// True while demo mode is on; the first refusal of `what` since demo mode went on calls the notice.
TS_API bool RefusesStoring(const std::string& what);
// Null removes the notice.
TS_API void SetNotice(std::function<void(const std::string& text)> notice);
// Demo mode switched on again: each kind is told anew.
TS_API void ResetNotices();
} // namespace DemoMode

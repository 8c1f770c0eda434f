#pragma once

// Breaking into a debugger, only when one is attached: an unattended process must never stop on SIGTRAP
// (without a tracer the signal's default action ends the process).

#include "TsApi.h"

namespace Platform
{
// True when another process traces this one (a non-zero TracerPid in /proc/self/status).
TS_API bool IsDebuggerAttached();

// Raises SIGTRAP when a debugger is attached, so it stops here; otherwise does nothing.
// Returns whether it raised the signal.
TS_API bool BreakIfDebuggerAttached();
}

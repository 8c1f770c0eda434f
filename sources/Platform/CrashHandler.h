#pragma once

// Crash reports on Linux: a handler for the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and for
// std::terminate that leaves a text report in the crash folder before the process goes.
//
// What happens on a crash, in this order, on the crashing thread and on an alternate signal stack (set up
// for the thread that installs the handler, so that a stack overflow there is reported too):
//   1. The first crashing thread owns the report; any other thread that crashes meanwhile waits for the end
//      of the process, and a fault inside the handler itself ends the process with _exit(-1) at once.
//   2. The report "<base>.txt" is created exclusively (mode 0600) in the crash folder (mode 0700; its last
//      level is created again if it went missing); when the name is taken, "-1", "-2"... are appended to
//      the base. It holds the cause, build strings, time, process and thread ids, the backtrace and the
//      bytes of the log source, in that order.
//   3. The box text naming the report as it is on disk (with ".txt") goes to standard error.
//   4. The post-mortem hook runs under alarm(): when it returns, hangs past the time limit or faults, the
//      process ends with _exit(-1). Without a hook the process ends the same way at once.
// Steps 1 to 3 use only async-signal-safe calls on storage prepared at installation (no allocation, no
// stdio, no locks): everything the handler reads is precomputed by the setters below. The local time is
// formed from the UTC offset taken at installation, so a change of daylight-saving time afterwards shifts
// the name by that change.
//
// The base name is "<folder>/YYYY-MM-DD-(hh-mm)-<build number>-<build description>-<ss>-<pid>" in local
// time: the minute-based form plus the seconds and the process id, so that two crashes never share a file.
// The setters are meant for start-up, before other threads run: they are not synchronised with a crash.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform
{
using CrashHook = void (*)();
// Hands out the bytes to copy into the report; called in the signal handler, so it must not allocate or
// lock. Leaving *size at 0 writes no log.
using CrashLogSource = void (*)(const char** data, size_t* size);

// Installs the handlers on the first call; later calls only count. Each successful call is matched by one
// UninstallCrashHandler; the last one puts back the signal actions, the terminate handler and (on the thread
// that installed them) the alternate stack that were in place before. Creates the crash folder with its
// missing parents. False when the signal actions could not be installed (nothing is counted then).
bool InstallCrashHandler();
void UninstallCrashHandler();
bool IsCrashHandlerInstalled();

// The folder receiving reports. Paths longer than 3,000 bytes are refused (the previous folder stays) so
// that every base name fits the handler's fixed buffers. Creates the folder and its missing parents
// (mode 0700) when the handler is installed; false when the path is refused or cannot be created.
bool SetCrashFolder(const std::string& folder);
std::string GetCrashFolder();
// Each is cut to 100 bytes; '/' becomes '_' so that the name stays inside the folder.
void SetCrashBuildStrings(const std::string& number, const std::string& description);
void SetCrashPostMortem(CrashHook hook);
void SetCrashLogSource(CrashLogSource source);
// Seconds the post-mortem hook may take before the process is ended; at least 1 (default 10).
void SetCrashPostMortemTimeLimit(unsigned seconds);

struct CrashTime
{
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The calendar time of `utcSeconds` (seconds since 1970, UTC) shifted by `offsetSeconds` east of UTC.
// Pure arithmetic, safe in a signal handler.
CrashTime CrashTimeFromUtc(int64_t utcSeconds, int64_t offsetSeconds);

// Writes the base name (see above) with its terminating zero into `out`. Returns its length, or 0 (and an
// empty `out`) when it does not fit `capacity`. Safe in a signal handler.
size_t FormatCrashBaseName(char* out, size_t capacity, const char* folder, const CrashTime& time,
                           const char* buildNumber, const char* buildDescription, long processId);

// The base name for the present moment with the current folder and build strings (local time now).
std::string MakeCrashBaseName();
}

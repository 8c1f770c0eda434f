/*
 * Looks up this process's tracer in the kernel's status text on every call, and raises the trap
 * only when one is found.
 */
#include "Platform/Debugger.h"

#include <csignal>
#include <fstream>
#include <string>

namespace Platform
{
bool IsDebuggerAttached()
{
    std::ifstream status("/proc/self/status");
    const std::string key = "TracerPid:";
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        for (size_t i = key.size(); i < line.size(); ++i)
        {
            // A tracer id of 0 has no such digit, while 1204 matches at its first.
            if (line[i] >= '1' && line[i] <= '9')
                return true;
        }
        return false;
    }
    return false;
}

bool BreakIfDebuggerAttached()
{
    if (!IsDebuggerAttached())
        return false;
    std::raise(SIGTRAP);
    return true;
}
}

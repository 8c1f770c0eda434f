/*
 * Answers the engine's questions about time, memory and working directory by forwarding to the
 * Platform layer or the standard library; nothing is cached between calls.
 */
#include "Framework/QVSystem.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "Platform/Clock.h"
#include "Platform/MemoryStatus.h"

namespace
{
// The platform's path limit, terminating zero included (PATH_MAX).
constexpr size_t k_MaxPathBytes = PATH_MAX;
}

uint64_t GetTimeMs()
{
    const uint64_t counter = Platform::MonotonicCounter();
    return Platform::CounterToUnits(counter, Platform::MonotonicFrequency(), 1'000);
}

// Reads the same counter as GetTimeMs, differing only in the unit requested.
uint64_t GetTimeUs()
{
    const uint64_t counter = Platform::MonotonicCounter();
    return Platform::CounterToUnits(counter, Platform::MonotonicFrequency(), 1'000'000);
}

MemoryStatus GetMemoryStatus()
{
    const Platform::MemoryFigures figures = Platform::ReadMemoryFigures();
    // Copied by name, so a field added to MemoryStatus stays 0 until it is also assigned here.
    MemoryStatus status;
    status.memoryLoad = figures.memoryLoad;
    status.totalPhys = figures.totalPhys;
    status.availPhys = figures.availPhys;
    status.totalPageFile = figures.totalPageFile;
    status.availPageFile = figures.availPageFile;
    status.totalVirtual = figures.totalVirtual;
    status.availVirtual = figures.availVirtual;
    status.availExtendedVirtual = figures.availExtendedVirtual;
    return status;
}

uint64_t GetProcessMemoryUsage()
{
    return Platform::ReadProcessPrivateBytes();
}

std::string GetCurrentDirectoryPath()
{
    std::error_code error;
    // The error_code overload reports failure through error where the plain one would throw.
    std::string path = std::filesystem::current_path(error).string();
    // The limit counts the terminating zero, so the longest path returned has PATH_MAX - 1 bytes.
    if (error || path.size() >= k_MaxPathBytes)
        return {};
    return path;
}

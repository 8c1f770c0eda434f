#pragma once

// Clocks and snapshots of the system's state that the whole engine reads: the monotonic millisecond clock that
// is the framework's standard timer, the free-RAM snapshot behind every free-memory check, the process's own
// memory use and its working directory.

#include <cstdint>
#include <string>

#include "TsApi.h"

// Snapshot of the system's memory, in the order of the platform's extended memory status. Byte counts except
// memoryLoad. All zero when the system could not be queried.
struct MemoryStatus
{
    uint64_t memoryLoad = 0;           // percentage of physical memory in use, 0 to 100
    uint64_t totalPhys = 0;            // physical memory
    uint64_t availPhys = 0;            // physical memory available to new allocations without swapping
    uint64_t totalPageFile = 0;        // commit limit: physical memory plus swap
    uint64_t availPageFile = 0;        // what of the commit limit is still available
    uint64_t totalVirtual = 0;         // user-mode address space of this process
    uint64_t availVirtual = 0;         // what of it is not mapped yet
    uint64_t availExtendedVirtual = 0; // always 0
};

// Milliseconds and microseconds on the monotonic clock. The origin is arbitrary: only differences mean anything.
TS_API uint64_t GetTimeMs();
TS_API uint64_t GetTimeUs();

// A fresh snapshot at every call.
TS_API MemoryStatus GetMemoryStatus();

// Bytes of memory private to this process (anonymous memory, resident or swapped out); 0 when unknown.
TS_API uint64_t GetProcessMemoryUsage();

// The working directory as UTF-8; empty when it cannot be read or is longer than the platform's path limit.
TS_API std::string GetCurrentDirectoryPath();

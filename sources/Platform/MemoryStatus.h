#pragma once

// The system's memory figures read from /proc, and the parsers behind them (exposed for tests).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "TsApi.h"

namespace Platform
{
// Same order and meaning as the framework's MemoryStatus.
struct MemoryFigures
{
    uint64_t memoryLoad = 0;
    uint64_t totalPhys = 0;
    uint64_t availPhys = 0;
    uint64_t totalPageFile = 0;
    uint64_t availPageFile = 0;
    uint64_t totalVirtual = 0;
    uint64_t availVirtual = 0;
    uint64_t availExtendedVirtual = 0;
};

// A figure /proc does not give (or gives garbled) is 0; all physical and swap figures are 0 without meminfo.
// While a scripted source is set, its figures instead.
MemoryFigures ReadMemoryFigures();
// Scripts the figures ReadMemoryFigures gives this process (tests: memory that shrinks while a conversion runs);
// an empty function goes back to /proc. The source may be called from any thread.
void SetMemoryFiguresSource(std::function<MemoryFigures()> source);
// Under an address-space limit (RLIMIT_AS), makes the C library's heap keep to the memory in use, as a
// memory cgroup would count it: at most two heaps (each heap another thread opens reserves 64 MB of address
// space, used or not) and blocks of 1 MB or more mapped on their own and unmapped when freed (instead of
// staying mapped inside a heap after a larger block was freed). Without a limit it changes nothing. Returns
// whether a limit applies.
TS_API bool KeepHeapWithinAddressSpaceLimit();
// Anonymous memory of this process, resident plus swapped out, in bytes; 0 when unknown.
uint64_t ReadProcessPrivateBytes();

// The value of one "Key: value [kB]" line of /proc/meminfo or /proc/self/status, in bytes when the unit is kB
// and as written otherwise. False when the key is missing or its value is not a number that fits.
bool FindProcValue(std::string_view text, std::string_view key, uint64_t& value);

// What the memory cgroups of a process leave it: the least limit over its cgroup and their ancestors, and
// the least of limit minus usage, the inactive page cache counted as free (the kernel reclaims it before it
// refuses memory). Both are the largest value when no limit applies. cgroup v2 (memory.max) and v1
// (memory.limit_in_bytes) are both read, from the texts of /proc/self/cgroup and /proc/self/mountinfo;
// `readFile` gives the text of a cgroup file, empty when there is none.
struct CgroupMemory
{
    uint64_t limit = UINT64_MAX;
    uint64_t available = UINT64_MAX;
};
CgroupMemory CgroupMemoryFromProc(std::string_view selfCgroup, std::string_view mountInfo,
                                  const std::function<std::string(const std::string& path)>& readFile);
// The folder of a cgroup: its mount point joined with the cgroup's path below the mount's root (fields 4 and 5
// of its line of /proc/self/mountinfo). In a cgroup namespace the path may not lie below the root; the mount
// point is then the process's own cgroup.
std::string CgroupFolder(std::string_view mountRoot, std::string_view mountPoint, std::string_view path);
// The figures of the machine narrowed to what this process may have: physical memory within its cgroup's
// limit, and, under an address-space limit (RLIMIT_AS, given as `addressSpaceLimited`), no more available
// than the address space left.
MemoryFigures WithinProcessLimits(MemoryFigures figures, const CgroupMemory& cgroup, bool addressSpaceLimited);

// From the texts of /proc/meminfo and /proc/self/status and the size of the user address space.
MemoryFigures MemoryFiguresFromProc(std::string_view meminfo, std::string_view selfStatus, uint64_t addressSpace);
// From /proc/self/status, else from /proc/self/statm (pages) with the page size.
uint64_t PrivateBytesFromProc(std::string_view selfStatus, std::string_view statm, uint64_t pageSize);
}

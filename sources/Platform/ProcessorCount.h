#pragma once

// How many threads of work this process can run at once, for sizing its pools of workers. The machine's count
// overstates it for a process started on a few of the processors (taskset, a batch scheduler's CPU set) or
// held to a share of CPU time by its cgroup: workers beyond what it may run only contend for the same slices.

#include <functional>
#include <string>
#include <string_view>

#include "TsApi.h"

namespace Platform
{
// The processors the calling thread's affinity mask allows, no more than its cgroup's CPU quota (cgroup v2
// cpu.max, over the cgroup and its ancestors) lets run for a whole period, and at least 1. Read anew at every
// call, as the mask can change.
TS_API int UsableProcessorCount();

// The processors' worth of CPU time the cgroup v2 hierarchy grants a process per period: the least of
// quota / period, rounded up, over its cgroup and their ancestors; 0 when no quota applies. From the texts of
// /proc/self/cgroup and /proc/self/mountinfo; `readFile` gives the text of a cgroup file, empty when there is
// none (exposed for tests).
int CgroupProcessorQuota(std::string_view selfCgroup, std::string_view mountInfo,
                         const std::function<std::string(const std::string& path)>& readFile);
} // namespace Platform

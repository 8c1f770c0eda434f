#include "Platform/ProcessorCount.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <thread>
#include <vector>

#include "Platform/MemoryStatus.h"
#include "Platform/ProcFiles.h"

namespace Platform
{
// Named, so that these helpers do not meet those of the memory figures when both files share a unit.
namespace ProcessorFiles
{
namespace
{
bool ParseNumber(std::string_view text, uint64_t& value)
{
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && next == text.data() + text.size() && !text.empty();
}

// "quota period" of cpu.max as processors, rounded up; 0 for "max" or a text that is not a quota.
int QuotaProcessors(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    const std::vector<std::string_view> words = SplitFields(text, ' ');
    uint64_t quota = 0;
    uint64_t period = 100000;
    if (words.empty() || words.size() > 2 || !ParseNumber(words[0], quota) || quota == 0 ||
        (words.size() == 2 && (!ParseNumber(words[1], period) || period == 0)))
        return 0;
    const uint64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
    return int(std::min<uint64_t>(processors, 1u << 20));
}

int AffinityCount()
{
    // The mask is as wide as the kernel's processor count, which may exceed the fixed cpu_set_t.
    for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2)
    {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set)
            return 0;
        const size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (result == 0 || error != EINVAL)
            return count;
    }
    return 0;
}
} // namespace
} // namespace ProcessorFiles

int CgroupProcessorQuota(std::string_view selfCgroup, std::string_view mountInfo,
                         const std::function<std::string(const std::string& path)>& readFile)
{
    std::string_view path;
    bool unified = false;
    ForEachLine(selfCgroup,
                [&](std::string_view line)
                {
                    if (line.compare(0, 3, "0::") == 0)
                    {
                        path = line.substr(3);
                        unified = true;
                    }
                });
    if (!unified)
        return 0;
    int least = 0;
    ForEachLine(mountInfo,
                [&](std::string_view line)
                {
                    const size_t dash = line.find(" - ");
                    if (dash == std::string_view::npos)
                        return;
                    const std::vector<std::string_view> before = SplitFields(line.substr(0, dash), ' ');
                    const std::vector<std::string_view> after = SplitFields(line.substr(dash + 3), ' ');
                    if (before.size() < 5 || after.empty() || after[0] != "cgroup2")
                        return;
                    const std::string mountPoint(before[4]);
                    // From the process's cgroup up to the mount point: a parent's quota binds its children.
                    std::string folder = CgroupFolder(before[3], mountPoint, path);
                    for (;;)
                    {
                        if (const int quota = ProcessorFiles::QuotaProcessors(readFile(folder + "/cpu.max")); quota > 0)
                            least = least == 0 ? quota : std::min(least, quota);
                        const size_t slash = folder.find_last_of('/');
                        if (folder.size() <= mountPoint.size() || slash == std::string::npos ||
                            slash < mountPoint.size())
                            break;
                        folder.resize(slash);
                    }
                });
    return least;
}

int UsableProcessorCount()
{
    int count = ProcessorFiles::AffinityCount();
    if (count <= 0)
        count = int(std::thread::hardware_concurrency());
    // Which cgroup holds the process, and where the hierarchy is mounted, is read once; the quota itself is
    // read at every call.
    static const std::string selfCgroup = ReadProcFile("/proc/self/cgroup");
    static const std::string mountInfo = ReadProcFile("/proc/self/mountinfo");
    const int quota = CgroupProcessorQuota(selfCgroup, mountInfo, ReadProcFile);
    if (quota > 0 && (count <= 0 || quota < count))
        count = quota;
    return std::max(1, count);
}
} // namespace Platform

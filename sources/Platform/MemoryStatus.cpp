#include "Platform/MemoryStatus.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ProcFiles.h"

namespace Platform
{
namespace
{
constexpr uint64_t k_Max = std::numeric_limits<uint64_t>::max();
// The v1 memory hierarchy gives no limit as the largest page count in bytes (9223372036854771712 with 4 KB
// pages), not "max": a limit this large is none, and its level's usage and statistics need not be read.
constexpr uint64_t k_NoCgroupLimit = uint64_t(1) << 62;
// User-mode address space of a process with 4-level page tables (x86_64: 47 bits).
constexpr uint64_t k_UserAddressSpace = uint64_t(1) << 47;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return a > k_Max - b ? k_Max : a + b;
}

// Parses "value [kB]" (the text after the colon, without the line break).
bool ParseProcNumber(std::string_view field, uint64_t& value)
{
    size_t pos = 0;
    while (pos < field.size() && IsBlank(field[pos]))
        ++pos;
    uint64_t number = 0;
    const char* begin = field.data() + pos;
    const char* end = field.data() + field.size();
    const auto [next, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || next == begin)
        return false;
    std::string_view rest(next, static_cast<size_t>(end - next));
    while (!rest.empty() && (IsBlank(rest.front()) || rest.front() == '\r'))
        rest.remove_prefix(1);
    while (!rest.empty() && (IsBlank(rest.back()) || rest.back() == '\r'))
        rest.remove_suffix(1);
    if (rest == "kB")
    {
        if (number > k_Max / 1024)
            return false;
        number *= 1024;
    }
    else if (!rest.empty())
        return false;
    value = number;
    return true;
}

uint64_t ValueOrZero(std::string_view text, std::string_view key)
{
    uint64_t value = 0;
    return FindProcValue(text, key, value) ? value : 0;
}

// The first three numbers of /proc/self/statm: total, resident and shared pages.
bool ParseStatm(std::string_view statm, uint64_t (&fields)[3])
{
    const char* cursor = statm.data();
    const char* end = statm.data() + statm.size();
    for (uint64_t& field : fields)
    {
        while (cursor < end && IsBlank(*cursor))
            ++cursor;
        const auto [next, error] = std::from_chars(cursor, end, field);
        if (error != std::errc() || next == cursor)
            return false;
        cursor = next;
    }
    return true;
}


// A cgroup file that holds one number ("max" for no limit); false when it is missing or garbled.
bool ParseCgroupNumber(std::string_view text, uint64_t& value)
{
    while (!text.empty() && (text.back() == '\n' || IsBlank(text.back())))
        text.remove_suffix(1);
    if (text == "max")
    {
        value = k_Max;
        return true;
    }
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && next == text.data() + text.size() && !text.empty();
}

// One "key value" line of memory.stat; 0 when missing.
uint64_t StatValue(std::string_view stat, std::string_view key)
{
    uint64_t value = 0;
    ForEachLine(stat,
                [&](std::string_view line)
                {
                    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ' ')
                    {
                        const std::string_view number = line.substr(key.size() + 1);
                        uint64_t parsed = 0;
                        const auto [next, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
                        if (error == std::errc() && next != number.data())
                            value = parsed;
                    }
                });
    return value;
}

uint64_t UserAddressSpace()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < k_UserAddressSpace)
        return static_cast<uint64_t>(limit.rlim_cur);
    return k_UserAddressSpace;
}
}

std::string CgroupFolder(std::string_view mountRoot, std::string_view mountPoint, std::string_view path)
{
    std::string_view below = path;
    if (mountRoot != "/")
    {
        if (path.compare(0, mountRoot.size(), mountRoot) != 0 ||
            (path.size() > mountRoot.size() && path[mountRoot.size()] != '/'))
            return std::string(mountPoint);
        below = path.substr(mountRoot.size());
    }
    std::string folder(mountPoint);
    if (!below.empty() && below != "/")
    {
        if (below.front() != '/')
            folder += '/';
        folder += below;
    }
    return folder;
}

bool FindProcValue(std::string_view text, std::string_view key, uint64_t& value)
{
    size_t lineStart = 0;
    while (lineStart < text.size())
    {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
            return ParseProcNumber(line.substr(key.size() + 1), value);
        lineStart = lineEnd + 1;
    }
    return false;
}

CgroupMemory CgroupMemoryFromProc(std::string_view selfCgroup, std::string_view mountInfo,
                                  const std::function<std::string(const std::string& path)>& readFile)
{
    // The process's cgroup path in the v2 hierarchy ("0::/path") and in the v1 memory hierarchy
    // ("N:memory[,...]:/path").
    std::string_view unifiedPath;
    std::string_view memoryPath;
    bool unified = false;
    bool memory = false;
    ForEachLine(selfCgroup,
                [&](std::string_view line)
                {
                    const size_t first = line.find(':');
                    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
                    if (second == std::string_view::npos)
                        return;
                    const std::string_view id = line.substr(0, first);
                    const std::string_view controllers = line.substr(first + 1, second - first - 1);
                    const std::string_view path = line.substr(second + 1);
                    if (id == "0" && controllers.empty())
                    {
                        unifiedPath = path;
                        unified = true;
                    }
                    for (const std::string_view controller : SplitFields(controllers, ','))
                        if (controller == "memory")
                        {
                            memoryPath = path;
                            memory = true;
                        }
                });

    CgroupMemory result;
    // Walks from the cgroup's folder up to the mount point, narrowing the result at every level with a limit.
    const auto narrow = [&](std::string folder, const std::string& mountPoint, const char* limitFile,
                            const char* usageFile, const char* inactiveKey)
    {
        for (;;)
        {
            uint64_t limit = 0;
            uint64_t usage = 0;
            if (ParseCgroupNumber(readFile(folder + "/" + limitFile), limit) && limit < k_NoCgroupLimit &&
                ParseCgroupNumber(readFile(folder + "/" + usageFile), usage))
            {
                const uint64_t inactive = StatValue(readFile(folder + "/memory.stat"), inactiveKey);
                const uint64_t held = usage > inactive ? usage - inactive : 0;
                result.limit = std::min(result.limit, limit);
                result.available = std::min(result.available, limit > held ? limit - held : 0);
            }
            if (folder.size() <= mountPoint.size())
                return;
            const size_t slash = folder.find_last_of('/');
            if (slash == std::string::npos || slash < mountPoint.size())
                return;
            folder.resize(slash);
        }
    };

    ForEachLine(mountInfo,
                [&](std::string_view line)
                {
                    const size_t dash = line.find(" - ");
                    if (dash == std::string_view::npos)
                        return;
                    const std::vector<std::string_view> before = SplitFields(line.substr(0, dash), ' ');
                    const std::vector<std::string_view> after = SplitFields(line.substr(dash + 3), ' ');
                    if (before.size() < 5 || after.empty())
                        return;
                    const std::string_view root = before[3];
                    const std::string mountPoint(before[4]);
                    if (after[0] == "cgroup2" && unified)
                        narrow(CgroupFolder(root, mountPoint, unifiedPath), mountPoint, "memory.max", "memory.current",
                               "inactive_file");
                    if (after[0] == "cgroup" && memory && after.size() >= 3)
                        for (const std::string_view option : SplitFields(after[2], ','))
                            if (option == "memory")
                                narrow(CgroupFolder(root, mountPoint, memoryPath), mountPoint,
                                       "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file");
                });
    return result;
}

MemoryFigures WithinProcessLimits(MemoryFigures figures, const CgroupMemory& cgroup, bool addressSpaceLimited)
{
    figures.totalPhys = std::min(figures.totalPhys, cgroup.limit);
    figures.availPhys = std::min({figures.availPhys, cgroup.available, figures.totalPhys});
    if (addressSpaceLimited)
        figures.availPhys = std::min(figures.availPhys, figures.availVirtual);
    return figures;
}

MemoryFigures MemoryFiguresFromProc(std::string_view meminfo, std::string_view selfStatus, uint64_t addressSpace)
{
    MemoryFigures figures;
    uint64_t total = 0;
    if (FindProcValue(meminfo, "MemTotal", total) && total > 0)
    {
        uint64_t available = 0;
        // Kernels before 3.14 lack MemAvailable; free memory plus the page cache is its older estimate.
        if (!FindProcValue(meminfo, "MemAvailable", available))
            available = SaturatingAdd(SaturatingAdd(ValueOrZero(meminfo, "MemFree"), ValueOrZero(meminfo, "Buffers")),
                                      ValueOrZero(meminfo, "Cached"));
        if (available > total)
            available = total;
        const uint64_t swapTotal = ValueOrZero(meminfo, "SwapTotal");
        uint64_t swapFree = ValueOrZero(meminfo, "SwapFree");
        if (swapFree > swapTotal)
            swapFree = swapTotal;

        const unsigned __int128 used = total - available;
        figures.memoryLoad = static_cast<uint64_t>((used * 100 + total / 2) / total);
        figures.totalPhys = total;
        figures.availPhys = available;
        // Linux has no fixed commit limit under its default overcommit policy; RAM plus swap is what can be
        // backed, which is what the commit limit means to callers.
        figures.totalPageFile = SaturatingAdd(total, swapTotal);
        figures.availPageFile = SaturatingAdd(available, swapFree);
    }

    figures.totalVirtual = addressSpace;
    const uint64_t mapped = ValueOrZero(selfStatus, "VmSize");
    figures.availVirtual = addressSpace > mapped ? addressSpace - mapped : 0;
    figures.availExtendedVirtual = 0;
    return figures;
}

uint64_t PrivateBytesFromProc(std::string_view selfStatus, std::string_view statm, uint64_t pageSize)
{
    uint64_t anonymous = 0;
    if (FindProcValue(selfStatus, "RssAnon", anonymous))
        return SaturatingAdd(anonymous, ValueOrZero(selfStatus, "VmSwap"));
    // Kernels before 4.5: resident pages that are not file-backed or shared.
    uint64_t fields[3] = {};
    if (!ParseStatm(statm, fields) || fields[1] < fields[2])
        return 0;
    const uint64_t pages = fields[1] - fields[2];
    if (pageSize != 0 && pages > k_Max / pageSize)
        return k_Max;
    return pages * pageSize;
}

namespace
{
std::mutex s_sourceMutex;
std::shared_ptr<const std::function<MemoryFigures()>> s_source;
}

void SetMemoryFiguresSource(std::function<MemoryFigures()> source)
{
    std::shared_ptr<const std::function<MemoryFigures()>> next;
    if (source)
        next = std::make_shared<const std::function<MemoryFigures()>>(std::move(source));
    std::lock_guard lock(s_sourceMutex);
    s_source = std::move(next);
}

namespace
{
MemoryFigures ReadFiguresFromProc()
{
    const uint64_t addressSpace = UserAddressSpace();
    const MemoryFigures figures =
        MemoryFiguresFromProc(ReadProcFile("/proc/meminfo"), ReadProcFile("/proc/self/status"), addressSpace);
    // Which cgroups hold the process, and where they are mounted, is read once: figures are asked for at every
    // reservation of a budget, and a process is rarely moved between cgroups.
    static const std::string selfCgroup = ReadProcFile("/proc/self/cgroup");
    static const std::string mountInfo = ReadProcFile("/proc/self/mountinfo");
    const CgroupMemory cgroup = CgroupMemoryFromProc(selfCgroup, mountInfo, [](const std::string& path)
                                                     { return ReadProcFile(path.c_str()); });
    return WithinProcessLimits(figures, cgroup, addressSpace < k_UserAddressSpace);
}

// Figures are asked for at every reservation of a budget, from every thread of a conversion, while one reading
// opens half a dozen files of /proc and the cgroup tree, one level after another. Reading them again
// within a few milliseconds would only repeat the same estimate, and readers queued behind one another would
// serialise the conversion's threads; so a reading serves for k_figuresLife, and while one thread refreshes
// them the others take the last figures instead of waiting.
constexpr std::chrono::milliseconds k_figuresLife{5};
std::mutex s_figuresMutex;
std::mutex s_refreshMutex;
MemoryFigures s_figures;
std::chrono::steady_clock::time_point s_figuresRead;
bool s_haveFigures = false;

MemoryFigures RecentFiguresFromProc()
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(s_figuresMutex);
        if (s_haveFigures && now - s_figuresRead < k_figuresLife)
            return s_figures;
    }
    std::unique_lock refresh(s_refreshMutex, std::try_to_lock);
    if (!refresh.owns_lock())
    {
        {
            std::lock_guard lock(s_figuresMutex);
            if (s_haveFigures)
                return s_figures;
        }
        // The first reading of the process: wait for it rather than answer nothing.
        refresh.lock();
        std::lock_guard lock(s_figuresMutex);
        if (s_haveFigures)
            return s_figures;
    }
    const MemoryFigures figures = ReadFiguresFromProc();
    std::lock_guard lock(s_figuresMutex);
    s_figures = figures;
    s_figuresRead = std::chrono::steady_clock::now();
    s_haveFigures = true;
    return figures;
}
}

MemoryFigures ReadMemoryFigures()
{
    std::shared_ptr<const std::function<MemoryFigures()>> source;
    {
        std::lock_guard lock(s_sourceMutex);
        source = s_source;
    }
    if (source)
        return (*source)();
    return RecentFiguresFromProc();
}

bool KeepHeapWithinAddressSpaceLimit()
{
    if (UserAddressSpace() >= k_UserAddressSpace)
        return false;
    // Heaps already open stay; the threads started after this share the two.
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return true;
}

uint64_t ReadProcessPrivateBytes()
{
    const std::string status = ReadProcFile("/proc/self/status");
    std::string statm;
    uint64_t unused = 0;
    if (!FindProcValue(status, "RssAnon", unused))
        statm = ReadProcFile("/proc/self/statm");
    const long pageSize = sysconf(_SC_PAGESIZE);
    return PrivateBytesFromProc(status, statm, pageSize > 0 ? static_cast<uint64_t>(pageSize) : 4096);
}
}

#include "Platform/MemoryStatus.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace Platform
{
namespace
{
constexpr uint64_t k_Max = std::numeric_limits<uint64_t>::max();
// The /proc texts read here are a few kilobytes; anything far larger is not what we expect to parse.
constexpr std::streamsize k_MaxProcFileBytes = 1 << 20;
// User-mode address space of a process with 4-level page tables (x86_64: 47 bits).
constexpr uint64_t k_UserAddressSpace = uint64_t(1) << 47;

// /proc files report a size of 0, so they are read to their end rather than by their size.
std::string ReadProcFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (file && static_cast<std::streamsize>(text.size()) < k_MaxProcFileBytes)
    {
        file.read(buffer, sizeof(buffer));
        text.append(buffer, static_cast<size_t>(file.gcount()));
    }
    return text;
}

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

uint64_t UserAddressSpace()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < k_UserAddressSpace)
        return static_cast<uint64_t>(limit.rlim_cur);
    return k_UserAddressSpace;
}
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

MemoryFigures ReadMemoryFigures()
{
    std::shared_ptr<const std::function<MemoryFigures()>> source;
    {
        std::lock_guard lock(s_sourceMutex);
        source = s_source;
    }
    if (source)
        return (*source)();
    return MemoryFiguresFromProc(ReadProcFile("/proc/meminfo"), ReadProcFile("/proc/self/status"), UserAddressSpace());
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

/*
 * Measures the room left for a path and words the result for messages. GetDiskSpace climbs to an
 * existing ancestor, asks statvfs about it, then hands its device number and resolved path to
 * FindMount with the text of the mount table. FindMount only parses the text it is given, so it
 * needs no real mounts. A failed mount lookup leaves the measured figures valid, and DescribeDisk
 * then drops the brackets.
 */
#include "Platform/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace Platform
{
namespace
{
// The mount table writes space, tab, newline and backslash in a path as a backslash and three octal digits.
std::string Unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto digit = [&](size_t k, char highest) { return text[k] >= '0' && text[k] <= highest; };
        // The first digit stops at 3 so that the value fits a byte: \377 gives 255. Anything else
        // is copied unchanged.
        const bool octal = text[i] == '\\' && i + 3 < text.size() && digit(i + 1, '3') && digit(i + 2, '7') &&
                           digit(i + 3, '7');
        if (octal)
        {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        }
        else
            out.push_back(text[i]);
    }
    return out;
}

// The views point into the caller's text and must not outlive it. Runs of spaces give no empty
// fields.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size())
    {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

bool UnderMount(const std::string& path, const std::string& mountPoint)
{
    if (mountPoint == "/")
        return true;
    // The character after the prefix must end a path component: /data holds /data/x but not
    // /database.
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The nearest existing folder at or above `path` (made absolute), "" when none can be found.
std::string ExistingAncestor(const std::string& path)
{
    std::string current = path;
    if (current.empty() || current.front() != '/')
    {
        char working[PATH_MAX];
        if (!::getcwd(working, sizeof(working)))
            return std::string();
        current = std::string(working) + "/" + current;
    }
    for (;;)
    {
        struct stat info{};
        if (::stat(current.c_str(), &info) == 0)
            return current;
        const size_t cut = current.find_last_of('/');
        if (cut == std::string::npos || current == "/")
            return std::string();
        // Cutting at the leading slash would leave an empty string, so /a is followed by the root,
        // where the climb ends.
        current = cut == 0 ? "/" : current.substr(0, cut);
    }
}
} // namespace

bool FindMount(std::string_view mountinfo, uint64_t deviceId, const std::string& realPath, std::string& mountPoint,
               std::string& device)
{
    const std::string wanted = std::to_string(major(deviceId)) + ":" + std::to_string(minor(deviceId));
    bool found = false;
    size_t at = 0;
    while (at < mountinfo.size())
    {
        const size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
        const std::vector<std::string_view> fields = Fields(mountinfo.substr(at, end - at));
        at = end + 1;
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, options
        if (fields.size() < 7 || fields[2] != wanted)
            continue;
        // The optional fields vary in number and may be absent, so the separator is searched for
        // from the seventh field on.
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (separator + 2 >= fields.size())
            continue;
        const std::string point = Unescape(fields[4]);
        // The longest mount point wins, and on equal length the later line does. Testing found
        // first keeps whatever the caller's string held before out of the comparison.
        if (!UnderMount(realPath, point) || (found && point.size() < mountPoint.size()))
            continue;
        mountPoint = point;
        device = Unescape(fields[separator + 2]);
        found = true;
    }
    return found;
}

DiskSpace GetDiskSpace(const std::string& path)
{
    DiskSpace space;
    const std::string folder = ExistingAncestor(path);
    struct statvfs figures{};
    struct stat info{};
    if (folder.empty() || ::statvfs(folder.c_str(), &figures) != 0 || ::stat(folder.c_str(), &info) != 0)
        return space;
    space.known = true;
    space.folder = folder;
    // statvfs counts its blocks in f_frsize units; f_bsize serves only when that is zero.
    space.blockSize = figures.f_frsize ? figures.f_frsize : figures.f_bsize;
    space.freeBytes = static_cast<uint64_t>(figures.f_bavail) * space.blockSize;

    // The mount table holds paths without symbolic links, so the folder is resolved before
    // prefixes are compared; if that fails, the unresolved path is used.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    const std::string real = resolved ? resolved : folder;
    std::free(resolved);
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    FindMount(text.str(), static_cast<uint64_t>(info.st_dev), real, space.mountPoint, space.device);
    return space;
}

std::string DescribeDisk(const DiskSpace& space, const std::string& path)
{
    const std::string named = !path.empty() ? path : !space.folder.empty() ? space.folder : std::string("this folder");
    std::string text = "the disk that holds " + named;
    if (!space.mountPoint.empty())
        text += " (mounted at " + space.mountPoint + (space.device.empty() ? "" : ", " + space.device) + ")";
    return text;
}

std::string FormatBytes(uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    size_t unit = 0;
    // The limit is 999.95 because one decimal would round it up to 1000.0: 999,950 bytes print as
    // 1.0 MB, 999,949 as 999.9 kB.
    while (value >= 999.95 && unit + 1 < sizeof(units) / sizeof(units[0]))
    {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f %s", value, units[unit]);
    return text;
}
} // namespace Platform

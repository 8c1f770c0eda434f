#pragma once

// The file system that holds a path: where it is mounted, what is mounted there and how much room it has left,
// for checks before large writes and for messages that name the disk.

#include <cstdint>
#include <string>
#include <string_view>

#include "TsApi.h"

namespace Platform
{
struct DiskSpace
{
    bool known = false;     // the file system answered statvfs
    uint64_t freeBytes = 0; // what an unprivileged writer may still use
    uint64_t blockSize = 0; // the allocation unit
    std::string mountPoint; // "" when the mount table does not say
    std::string device;     // the mounted source ("/dev/sda1", "tmpfs"); "" likewise
};

// Of the nearest existing folder at or above `path`.
TS_API DiskSpace GetDiskSpace(const std::string& path);

// "the disk mounted at /data (/dev/sdb1)", or "the disk that holds PATH" when the mount table does not say.
TS_API std::string DescribeDisk(const DiskSpace& space, const std::string& path);

// A size for people: "512 bytes", "3.4 MB", "1.2 GB" (powers of 1000).
TS_API std::string FormatBytes(uint64_t bytes);

// The mount point and source of the mount of device `deviceId` (st_dev) whose mount point is the longest
// prefix of `realPath`, from the text of /proc/self/mountinfo; false when none is listed (exposed for tests).
bool FindMount(std::string_view mountinfo, uint64_t deviceId, const std::string& realPath, std::string& mountPoint,
               std::string& device);
} // namespace Platform

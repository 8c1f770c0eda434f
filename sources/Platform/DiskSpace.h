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
    std::string folder;     // the folder measured: the nearest existing one at or above the path, absolute
    std::string mountPoint; // "" when the mount table does not say
    std::string device;     // the mounted source ("/dev/sda1", "tmpfs"); "" likewise
};

// Of the nearest existing folder at or above `path`: the free space is that folder's own (statvfs), whatever the
// mount table says; its mount point and source are looked up beside, and stay empty where the table does not list
// them (in a chroot whose root is no mount point of its own, for one).
TS_API DiskSpace GetDiskSpace(const std::string& path);

// "the disk that holds PATH (mounted at /data, /dev/sdb1)", or without the brackets when the mount table does not
// say. An empty `path` names the folder that was measured.
TS_API std::string DescribeDisk(const DiskSpace& space, const std::string& path);

// A size for people: "512 bytes", "3.4 MB", "1.2 GB" (powers of 1000).
TS_API std::string FormatBytes(uint64_t bytes);

// The mount point and source of the mount of device `deviceId` (st_dev) whose mount point is the longest
// prefix of `realPath`, from the text of /proc/self/mountinfo; false when none is listed (exposed for tests).
bool FindMount(std::string_view mountinfo, uint64_t deviceId, const std::string& realPath, std::string& mountPoint,
               std::string& device);
} // namespace Platform

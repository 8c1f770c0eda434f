#pragma once

// The folder side of the live project builder: which files of the watched folder take part, in which order,
// and whether a file is finished. Internal to the conversion library and its tests.
//
// A file is finished when no process holds it open for writing and its size did not change since the
// previous scan. The first test takes a read lease (fcntl F_SETLEASE F_RDLCK) on a read-only descriptor: the
// kernel refuses it (EAGAIN) while any descriptor of the file is open for writing, in any process. The lease
// is released at once. A lease break would be signalled to this process while the lease is held; the
// descriptor is set to signal SIGURG, whose default action is to ignore it, instead of SIGIO, which would end
// the process. Where leases are not available (another owner without CAP_LEASE, a file system without
// leases) the size test alone decides.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LiveFolderScan
{
enum class WriteState
{
    Closed,
    // Some process holds the file open for writing.
    OpenForWriting,
    // The lease could not be asked for (permission, file system); the file's state is unknown.
    Unknown,
    Missing,
};

WriteState QueryWriteState(const std::string& path);

// ".tif" or ".tiff", compared in lower case.
bool HasTiffExtension(const std::string& name);

struct Entry
{
    std::string name;
    // Creation time (seconds, nanoseconds) where the file system records one, else the last change of the
    // contents; none when the file cannot be queried.
    std::optional<std::pair<int64_t, uint32_t>> created;
};

std::optional<std::pair<int64_t, uint32_t>> CreationTime(const std::string& path);

// Oldest first; equal times by name; files without a time last, by name.
void OrderByCreation(std::vector<Entry>& entries);

// Sizes of the files seen at the previous scan, by name.
class SizeMemory
{
public:
    // True when `name` had `size` at the previous scan too. Records `size` for the next scan.
    bool SeenUnchanged(const std::string& name, int64_t size);
    // Forgets the names not seen in this scan.
    void EndScan();

private:
    std::map<std::string, int64_t> m_previous;
    std::map<std::string, int64_t> m_current;
};
}

/*
 * Answers, for one folder scan, which files are TIFF, how old they are and whether a writer is
 * done with them. A caller orders the entries by creation, asks QueryWriteState and SizeMemory
 * about a file, and closes the scan with EndScan, so that its sizes become the reference for the
 * next one.
 */
#include "Import/Conversion/LiveFolderScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>

namespace LiveFolderScan
{
WriteState QueryWriteState(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting, for example on a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? WriteState::Missing : WriteState::Unknown;
    WriteState state = WriteState::Unknown;
    if (::fcntl(fd, F_SETSIG, SIGURG) == 0)
    {
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            state = WriteState::Closed;
        }
        else if (errno == EAGAIN)
        {
            state = WriteState::OpenForWriting;
        }
    }
    ::close(fd);
    return state;
}

bool HasTiffExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".tif" || extension == ".tiff";
}

std::optional<std::pair<int64_t, uint32_t>> CreationTime(const std::string& path)
{
    struct statx info{};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    if (info.stx_mask & STATX_BTIME)
        return std::make_pair(int64_t(info.stx_btime.tv_sec), info.stx_btime.tv_nsec);
    if (info.stx_mask & STATX_MTIME)
        return std::make_pair(int64_t(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec);
    return std::nullopt;
}

void OrderByCreation(std::vector<Entry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.created.has_value() != b.created.has_value())
            return a.created.has_value();
        // Here both hold a time or neither does, and two empty ones compare equal, so both
        // dereferences are valid.
        if (a.created != b.created)
            return *a.created < *b.created;
        return a.name < b.name;
    });
}

bool SizeMemory::SeenUnchanged(const std::string& name, int64_t size)
{
    m_current[name] = size;
    const auto it = m_previous.find(name);
    // A name seen for the first time gives false, so a file needs at least two scans to pass.
    return it != m_previous.end() && it->second == size;
}

void SizeMemory::EndScan()
{
    m_previous.swap(m_current);
    m_current.clear();
}
}

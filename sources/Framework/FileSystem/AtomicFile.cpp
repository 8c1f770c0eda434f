/*
 * Puts new content under a temporary name beside the target and renames it over the target once it
 * is complete. WriteFileAtomically fills that file itself, CommitTemporaryFile takes one filled
 * elsewhere, and both end in RenameIntoPlace. The fault hook is asked just before the real call of
 * each step in AtomicWriteStep, so a simulated failure runs the same cleanup as a real one. None
 * of the writers takes an AdvisoryFileLock: callers that read, change and write one file hold it
 * themselves.
 */
#include "Framework/FileSystem/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <boost/filesystem/operations.hpp>

#include "Platform/WriteAll.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
std::mutex s_hookMutex;
std::function<bool(AtomicWriteStep)> s_faultHook;

// Sets errno because the failure messages print it. The hook runs with s_hookMutex held, so it
// must not call SetAtomicWriteFaultHook or write through these functions.
bool Fails(AtomicWriteStep step)
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    if (s_faultHook && s_faultHook(step))
    {
        errno = EIO;
        return true;
    }
    return false;
}

// fsync acts on the file, not on what this descriptor wrote, so a fresh read-only open can flush
// another writer's data or, with O_DIRECTORY, a folder.
bool FlushPath(const fs::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

void LogUnchanged(const fs::path& path, const char* failed)
{
    Print(2, "Cannot replace %s (%s failed: %s); the file is unchanged", path.c_str(), failed, std::strerror(errno));
}

// Steps 3 and 4.
bool RenameIntoPlace(const fs::path& temporary, const fs::path& path, const AtomicWriteOptions& options)
{
    if (Fails(AtomicWriteStep::Rename) || std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        LogUnchanged(path, "rename");
        ::unlink(temporary.c_str());
        return false;
    }
    if (!options.sync)
        return true;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (Fails(AtomicWriteStep::SyncFolder) || !FlushPath(folder, O_RDONLY | O_DIRECTORY))
    {
        Print(1, "The folder of %s could not be flushed", path.c_str());
        return false;
    }
    return true;
}
} // namespace

void SetAtomicWriteFaultHook(std::function<bool(AtomicWriteStep)> hook)
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    s_faultHook = std::move(hook);
}

fs::path AtomicTemporaryPath(const fs::path& path)
{
    fs::path temporary = path;
    // Appended to the name, not as a path component: data/a.xml gives data/a.xml.tmp, in the same
    // folder, as the rename cannot cross file systems.
    temporary += ".tmp";
    return temporary;
}

void DiscardTemporaryFile(const fs::path& temporary)
{
    ::unlink(temporary.c_str());
}

bool WriteFileAtomically(const fs::path& path, const std::string& bytes, const AtomicWriteOptions& options)
{
    return WriteFileAtomically(path, bytes.data(), bytes.size(), options);
}

bool WriteFileAtomically(const fs::path& path, const char* bytes, size_t size, const AtomicWriteOptions& options)
{
    if (path.empty())
        return false;
    if (options.makeFolders && path.has_parent_path())
    {
        // The error is not examined: without the folder, the open below fails and is logged.
        boost::system::error_code error;
        fs::create_directories(path.parent_path(), error);
    }
    const fs::path temporary = AtomicTemporaryPath(path);
    // Made anew: whatever a crash or another user left at the name, a link above all, is not written through.
    ::unlink(temporary.c_str());
    const mode_t mode = options.ownerOnly ? 0600 : 0644;
    const int fd = Fails(AtomicWriteStep::Open)
                       ? -1
                       : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
    {
        Print(2, "Cannot write %s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    const char* failed = nullptr;
    // The mode given to open is narrowed by the umask; an owner-only file must not depend on it.
    if (options.ownerOnly && ::fchmod(fd, 0600) != 0)
        failed = "chmod";
    else if (Fails(AtomicWriteStep::Write) || !Platform::WriteAll(fd, bytes, size))
        failed = "write";
    else if (options.sync && (Fails(AtomicWriteStep::SyncFile) || ::fsync(fd) != 0))
        failed = "flush";
    // Closed after a failure too, so that the descriptor is not leaked. A write error may first
    // show here; an earlier failure keeps its name in the log.
    if (::close(fd) != 0 && !failed)
        failed = "close";
    if (failed)
    {
        LogUnchanged(path, failed);
        ::unlink(temporary.c_str());
        return false;
    }
    return RenameIntoPlace(temporary, path, options);
}

// The other writer must have closed the file or flushed its own buffers first, since fsync does
// not reach data still held inside the process.
bool CommitTemporaryFile(const fs::path& temporary, const fs::path& path, const AtomicWriteOptions& options)
{
    if (options.sync && (Fails(AtomicWriteStep::SyncFile) || !FlushPath(temporary, O_RDONLY)))
    {
        LogUnchanged(path, "flush");
        ::unlink(temporary.c_str());
        return false;
    }
    return RenameIntoPlace(temporary, path, options);
}

AdvisoryFileLock::AdvisoryFileLock(const fs::path& lockPath)
{
    m_fd = ::open(lockPath.string().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return;
    // Waits until the lock is free, starting again when a signal interrupts. A second lock on the
    // same path waits even within one process, because each object opens the file for itself.
    while (::flock(m_fd, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

AdvisoryFileLock::~AdvisoryFileLock()
{
    if (m_fd >= 0)
    {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

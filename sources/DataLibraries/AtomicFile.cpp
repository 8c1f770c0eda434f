/*
 * Replaces a file through a temporary neighbour and a rename, and wraps flock as a lock object.
 * The write steps first ask Fails(), so an installed hook can break them one by one.
 * WriteFileAtomically takes no lock itself, and its temporary name is fixed per target, so writers
 * of one path have to hold an AdvisoryFileLock around the call.
 */
#include "DataLibraries/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "QV/QVAssert.h"
#include "Platform/WriteAll.h"

namespace
{
std::mutex s_hookMutex;
std::function<bool(AtomicWriteStep)> s_faultHook;

// Sets errno, so that an injected failure is logged like a real disk error. The hook runs with the
// mutex held and must not call SetAtomicWriteFaultHook, which would deadlock.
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
} // namespace

void SetAtomicWriteFaultHook(std::function<bool(AtomicWriteStep)> hook)
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    s_faultHook = std::move(hook);
}

bool WriteFileAtomically(const boost::filesystem::path& path, const std::string& bytes)
{
    return WriteFileAtomically(path, bytes.data(), bytes.size());
}

bool WriteFileAtomically(const boost::filesystem::path& path, const char* bytes, size_t size)
{
    const std::string target = path.string();
    // In the target's own folder, because rename cannot cross file systems.
    const std::string temporary = target + ".tmp";
    int fd = Fails(AtomicWriteStep::Open) ? -1 : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        Print(2, "Cannot write %s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    const char* failed = nullptr;
    if (Fails(AtomicWriteStep::Write) || !Platform::WriteAll(fd, bytes, size))
        failed = "write";
    else if (Fails(AtomicWriteStep::SyncFile) || ::fsync(fd) != 0)
        failed = "flush";
    // Closed even after a failure, to release the descriptor; an earlier failure keeps its name.
    if (::close(fd) != 0 && !failed)
        failed = "close";
    if (!failed && (Fails(AtomicWriteStep::Rename) || std::rename(temporary.c_str(), target.c_str()) != 0))
        failed = "rename";
    if (failed)
    {
        Print(2, "Cannot replace %s (%s failed: %s); the file is unchanged", target.c_str(), failed,
              std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    // A bare file name has no parent path, so the current folder is flushed.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const int folderFd = Fails(AtomicWriteStep::SyncFolder) ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = folderFd >= 0 && ::fsync(folderFd) == 0;
    if (folderFd >= 0)
        ::close(folderFd);
    if (!synced)
        Print(1, "The folder of %s could not be flushed", target.c_str());
    return synced;
}

AdvisoryFileLock::AdvisoryFileLock(const boost::filesystem::path& lockPath)
{
    m_fd = ::open(lockPath.string().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return;
    // Blocks until the lock is free. A signal only restarts the wait; another error leaves m_fd at
    // -1, so IsHeld() answers false.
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

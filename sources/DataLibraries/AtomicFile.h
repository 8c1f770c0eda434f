#pragma once

// Replacing a file so that a crash or a failed step leaves either the old or the new content: the bytes go to
// "<path>.tmp", which is flushed to the disk, renamed over the path, and the folder is flushed last. A step
// that fails removes the ".tmp" file and leaves the old file as it was (the folder flush comes after the
// rename: when only it fails, the new content is in place but may not survive a power cut).
//
// The library files of this folder are written this way; the archives of VolumeLibrary use the same rename.

#include <cstddef>
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

enum class AtomicWriteStep
{
    Open,
    Write,
    SyncFile,
    Rename,
    SyncFolder,
};

// Tests make a step fail: the hook answers true for the step that is to fail. Null (the default) fails none.
TS_API void SetAtomicWriteFaultHook(std::function<bool(AtomicWriteStep)> hook);

// True when the new content is in place and flushed.
TS_API bool WriteFileAtomically(const boost::filesystem::path& path, const std::string& bytes);
// The same for `size` bytes at `bytes` (large contents held elsewhere, written without a copy).
TS_API bool WriteFileAtomically(const boost::filesystem::path& path, const char* bytes, size_t size);

// Holds an advisory lock (flock) on a lock file for its lifetime; several library objects, of this process or
// of others, that change one file take it around their read-change-write. Without the lock file (a folder
// that cannot be written) it holds nothing, and the writers are not kept apart.
class TS_API AdvisoryFileLock
{
public:
    explicit AdvisoryFileLock(const boost::filesystem::path& lockPath);
    ~AdvisoryFileLock();
    AdvisoryFileLock(const AdvisoryFileLock&) = delete;
    AdvisoryFileLock& operator=(const AdvisoryFileLock&) = delete;
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

#pragma once

// Replacing a file so that a crash, a kill or a failed step leaves either the old or the new content:
//   1. "<path>.tmp" is removed and made anew (never opened through a link left at that name), and the bytes are
//      written to it (or a caller's writer fills it: ReplaceFileAtomically);
//   2. it is flushed to the disk;
//   3. it is renamed over the path: a reader sees the old file or the new one, never a mix;
//   4. the folder is flushed, so that the rename itself survives a power cut.
// A step before the rename that fails removes the ".tmp" file and leaves the old file as it was (logged). When only
// the folder flush fails, the new content is in place but may not survive a power cut: the write answers false.
// A file written without syncing (AtomicWriteOptions::sync false, for a file whose loss in a power cut costs
// nothing) skips steps 2 and 4; a kill still leaves the old or the new file whole.
//
// Every file of the engine that holds the user's data is written this way.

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

struct AtomicWriteOptions
{
    // Steps 2 and 4.
    bool sync = true;
    // Readable and writable by its owner only from the moment it exists (mode 0600 whatever the umask; 0644 less
    // the umask otherwise).
    bool ownerOnly = false;
    // The missing folders above the file are made first.
    bool makeFolders = false;
};

// "<path>.tmp": where the new content waits for the rename.
TS_API boost::filesystem::path AtomicTemporaryPath(const boost::filesystem::path& path);

// True when the new content is in place (and, with sync, flushed).
TS_API bool WriteFileAtomically(const boost::filesystem::path& path, const std::string& bytes,
                                const AtomicWriteOptions& options = {});
// The same for `size` bytes at `bytes` (large contents held elsewhere, written without a copy).
TS_API bool WriteFileAtomically(const boost::filesystem::path& path, const char* bytes, size_t size,
                                const AtomicWriteOptions& options = {});

// Steps 2 to 4 for a temporary file that another writer filled (a zip writer, a raster extractor); removes it
// when a step fails.
TS_API bool CommitTemporaryFile(const boost::filesystem::path& temporary, const boost::filesystem::path& path,
                                const AtomicWriteOptions& options = {});

// The whole replace for a file that another writer fills: `fill` receives AtomicTemporaryPath(path) and answers
// whether it wrote it completely; only then is it committed. The temporary file is removed otherwise.
template<class Fill>
bool ReplaceFileAtomically(const boost::filesystem::path& path, Fill&& fill, const AtomicWriteOptions& options = {});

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

// Removes a temporary file that was not committed.
TS_API void DiscardTemporaryFile(const boost::filesystem::path& temporary);

template<class Fill>
bool ReplaceFileAtomically(const boost::filesystem::path& path, Fill&& fill, const AtomicWriteOptions& options)
{
    const boost::filesystem::path temporary = AtomicTemporaryPath(path);
    if (!fill(temporary))
    {
        DiscardTemporaryFile(temporary);
        return false;
    }
    return CommitTemporaryFile(temporary, path, options);
}

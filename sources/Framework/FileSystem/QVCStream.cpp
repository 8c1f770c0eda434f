/*
 * Lends FileHandle objects out as opaque C stream pointers. CStreamOpen puts a handle on the heap
 * and registers its address; CStreamClose looks the address up to tell its own streams from C
 * library ones. CStreamRead and CStreamSeek cast without a lookup, so they must be given only open
 * streams from CStreamOpen.
 */
#include "Framework/FileSystem/QVCStream.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "Framework/FileSystem/QVFileSystem.h"

namespace QV
{
namespace
{
struct StreamRecord
{
    std::string path;
    uint64_t sequence = 0;
};

struct StreamRegistry
{
    std::mutex mutex;
    std::map<const FileHandle*, StreamRecord> streams;
    uint64_t opens = 0;
};

StreamRegistry& GetStreams()
{
    static StreamRegistry registry;
    return registry;
}

// Compares whole strings, so "rb" matches none of them and reaches the final read mode.
IFile::MODE ModeFromString(const char* mode)
{
    if (mode == nullptr)
        return IFile::FILE_READ;
    if (std::strcmp(mode, "w") == 0)
        return IFile::FILE_WRITE;
    if (std::strcmp(mode, "w+") == 0)
        return IFile::FILE_WRITE_UPDATE;
    if (std::strcmp(mode, "a") == 0)
        return IFile::FILE_APPEND;
    if (std::strcmp(mode, "r+") == 0)
        return IFile::FILE_READ_UPDATE;
    if (std::strcmp(mode, "a+") == 0)
        return IFile::FILE_APPEND_UPDATE;
    return IFile::FILE_READ;
}
} // namespace

void* CStreamOpen(const char* path, const char* mode)
{
    if (path == nullptr)
        return nullptr;
    StreamRegistry& registry = GetStreams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto* handle = new FileHandle(FileSystem::OpenFileAuto(boost::filesystem::path(path), ModeFromString(mode)));
    if (!handle->Valid())
    {
        delete handle;
        return nullptr;
    }
    registry.streams[handle] = StreamRecord{path, ++registry.opens};
    return handle;
}

int CStreamClose(void* stream)
{
    if (stream == nullptr)
        return EOF;
    StreamRegistry& registry = GetStreams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A stream must be closed only once: afterwards its address is no longer registered and would
    // go to fclose. Erasing and deleting under one lock keeps a later open that reuses the address
    // from meeting the old entry.
    const auto found = registry.streams.find(static_cast<const FileHandle*>(stream));
    if (found == registry.streams.end())
        return std::fclose(static_cast<FILE*>(stream));
    registry.streams.erase(found);
    delete static_cast<FileHandle*>(stream);
    return 0;
}

size_t CStreamRead(void* buffer, size_t size, size_t count, void* stream)
{
    size_t bytes = 0;
    // A product too large for size_t would wrap to a small byte count, so it reads nothing.
    if (stream == nullptr || buffer == nullptr || __builtin_mul_overflow(size, count, &bytes))
        return 0;
    size_t delivered = 0;
    static_cast<FileHandle*>(stream)->Read(static_cast<char*>(buffer), bytes, &delivered);
    return delivered;
}

int CStreamSeek(void* stream, long offset, int origin)
{
    if (stream == nullptr)
        return 1;
    const FileHandle& handle = *static_cast<FileHandle*>(stream);
    long long base = 0;
    if (origin == SEEK_CUR)
        base = static_cast<long long>(handle.Tell());
    else if (origin == SEEK_END)
        base = static_cast<long long>(handle.GetSize());
    else if (origin != SEEK_SET)
        return 1;
    // Signed arithmetic lets a position before the start show as negative, before the cast would
    // make it huge: in a 100-byte file, SEEK_END with -120 gives -20 and is refused.
    const long long position = base + offset;
    if (position < 0)
        return 1;
    handle.Seek(static_cast<size_t>(position));
    return 0;
}

} // namespace QV

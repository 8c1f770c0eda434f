#pragma once

// The one door through which the project store touches its volume files.
//
// Every read, write, sync, truncation, rename and lock of a volume file goes through these two interfaces,
// so that a test can put a wrapper between the store and the disk (FileSystemWrapper / FileWrapper forward
// every call) and fail or "crash" at a chosen operation.
//
// All I/O is positional: no operation depends on a shared file position, so one FileInterface may be used
// from many threads at once. Results are errno values: 0 for success, otherwise the error number
// (std::strerror gives the text).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

namespace ProjectIO
{

// A run of bytes for a gathering write.
struct WritePiece
{
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

class TS_API FileInterface
{
public:
    virtual ~FileInterface() = default;

    // Reads up to `count` bytes at `offset`; `delivered` receives the number read, which is short only at the
    // end of the file.
    virtual int ReadAt(uint64_t offset, void* buffer, size_t count, size_t& delivered) = 0;
    // Writes all `count` bytes at `offset` or fails; a short write is reported as an error (ENOSPC when the
    // system gave no reason).
    virtual int WriteAt(uint64_t offset, const void* data, size_t count) = 0;
    // Writes the pieces one after the other from `offset` on, all or nothing as WriteAt. This joins them and
    // calls WriteAt once (so a wrapper sees one write of the whole); the real file system writes them with
    // positioned gathering calls instead (from a megabyte on in slices whose writeback starts at once), never
    // through a mapping, so that a disk that fails or fills up fails the call instead of faulting the process.
    virtual int WriteGatherAt(uint64_t offset, const std::vector<WritePiece>& pieces);
    // Makes every byte written so far durable (data, and the size when it changed).
    virtual int Sync() = 0;
    // Starts writing the range to the disk without waiting for it, so that a later Sync has less left to
    // wait for; durability still comes from Sync alone. Failures are left for Sync to report.
    virtual void StartWriteback(uint64_t /*offset*/, uint64_t /*count*/) {}
    virtual int GetSize(uint64_t& size) = 0;
    virtual int Truncate(uint64_t size) = 0;
    // Takes an advisory whole-file lock for the life of this object: exclusive for writers, shared for
    // readers. EWOULDBLOCK (or EAGAIN) when another holder conflicts; the lock belongs to this open file,
    // so closing another descriptor of the same file does not release it, and a second FileInterface on the
    // same file in the same process conflicts as another process would.
    virtual int Lock(bool exclusive) = 0;
};

enum class FileOpenMode
{
    ReadOnly,
    ReadWrite,
    // Creates a new file for reading and writing; fails with EEXIST when the path exists.
    CreateNew,
};

class TS_API FileSystemInterface
{
public:
    virtual ~FileSystemInterface() = default;

    // `file` is set only on success.
    virtual int OpenFile(const std::string& path, FileOpenMode mode, std::unique_ptr<FileInterface>& file) = 0;
    // Replaces `to` atomically when it exists.
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    virtual int Remove(const std::string& path) = 0;
    // Makes renames and creations inside the folder durable.
    virtual int SyncDirectory(const std::string& path) = 0;

    // The real file system (POSIX descriptors, pread/pwrite, fdatasync, open-file-description locks).
    static FileSystemInterface& Default();
};

// Forwards every call to a target; tests derive from these and override the calls they want to change.
class TS_API FileWrapper : public FileInterface
{
public:
    explicit FileWrapper(std::unique_ptr<FileInterface> target) : m_target(std::move(target)) {}

    int ReadAt(uint64_t offset, void* buffer, size_t count, size_t& delivered) override
    {
        return m_target->ReadAt(offset, buffer, count, delivered);
    }
    int WriteAt(uint64_t offset, const void* data, size_t count) override
    {
        return m_target->WriteAt(offset, data, count);
    }
    int Sync() override { return m_target->Sync(); }
    void StartWriteback(uint64_t offset, uint64_t count) override { m_target->StartWriteback(offset, count); }
    int GetSize(uint64_t& size) override { return m_target->GetSize(size); }
    int Truncate(uint64_t size) override { return m_target->Truncate(size); }
    int Lock(bool exclusive) override { return m_target->Lock(exclusive); }

    FileInterface& Target() { return *m_target; }

private:
    std::unique_ptr<FileInterface> m_target;
};

class TS_API FileSystemWrapper : public FileSystemInterface
{
public:
    explicit FileSystemWrapper(FileSystemInterface& target) : m_target(target) {}

    int OpenFile(const std::string& path, FileOpenMode mode, std::unique_ptr<FileInterface>& file) override
    {
        return m_target.OpenFile(path, mode, file);
    }
    int Rename(const std::string& from, const std::string& to) override { return m_target.Rename(from, to); }
    int Remove(const std::string& path) override { return m_target.Remove(path); }
    int SyncDirectory(const std::string& path) override { return m_target.SyncDirectory(path); }

    FileSystemInterface& Target() { return m_target; }

private:
    FileSystemInterface& m_target;
};

// "Operation failed: text" for log lines.
TS_API std::string DescribeIoError(const char* operation, int error);

} // namespace ProjectIO

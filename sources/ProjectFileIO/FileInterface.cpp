#include "ProjectFileIO/FileInterface.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ProjectIO
{
namespace
{

int LastErrorOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Writes from this size on go to the file in slices of k_writeSliceBytes, the disk starting on each slice as
// soon as it is in the page cache (see PosixFile::WriteInSlices).
constexpr uint64_t k_slicedWriteBytes = uint64_t(1) << 20;
constexpr uint64_t k_writeSliceBytes = uint64_t(4) << 20;

class PosixFile final : public FileInterface
{
public:
    explicit PosixFile(int fd) : m_fd(fd) {}
    ~PosixFile() override
    {
        // Closing the descriptor releases the open-file-description lock with it.
        ::close(m_fd);
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int ReadAt(uint64_t offset, void* buffer, size_t count, size_t& delivered) override
    {
        delivered = 0;
        auto* out = static_cast<char*>(buffer);
        while (delivered < count)
        {
            const ssize_t n = ::pread(m_fd, out + delivered, count - delivered, off_t(offset + delivered));
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                return LastErrorOr(EIO);
            }
            if (n == 0)
                break;
            delivered += size_t(n);
        }
        return 0;
    }

    int WriteAt(uint64_t offset, const void* data, size_t count) override
    {
        const auto* in = static_cast<const char*>(data);
        size_t written = 0;
        while (written < count)
        {
            errno = 0;
            const ssize_t n = ::pwrite(m_fd, in + written, count - written, off_t(offset + written));
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                return LastErrorOr(EIO);
            }
            if (n == 0)
                return ENOSPC;
            written += size_t(n);
        }
        return 0;
    }

    int WriteGatherAt(uint64_t offset, const std::vector<WritePiece>& pieces) override
    {
        uint64_t total = 0;
        for (const WritePiece& piece : pieces)
            total += piece.size;
        if (total < k_slicedWriteBytes)
            return WriteGathered(offset, pieces);
        return WriteInSlices(offset, pieces, total);
    }

    int WriteGathered(uint64_t offset, const std::vector<WritePiece>& pieces)
    {
        // One call per IOV_MAX pieces; a short write resumes inside the piece where it stopped.
        size_t first = 0;
        uint64_t skip = 0;
        iovec vectors[IOV_MAX];
        while (first < pieces.size())
        {
            int count = 0;
            for (size_t i = first; i < pieces.size() && count < IOV_MAX; ++i, ++count)
            {
                const uint64_t from = i == first ? skip : 0;
                vectors[count].iov_base = const_cast<uint8_t*>(pieces[i].data + from);
                vectors[count].iov_len = size_t(pieces[i].size - from);
            }
            errno = 0;
            const ssize_t n = ::pwritev(m_fd, vectors, count, off_t(offset));
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                return LastErrorOr(EIO);
            }
            if (n == 0)
                return ENOSPC;
            offset += uint64_t(n);
            uint64_t left = uint64_t(n);
            while (first < pieces.size() && left >= pieces[first].size - skip)
            {
                left -= pieces[first].size - skip;
                skip = 0;
                ++first;
            }
            skip += left;
        }
        return 0;
    }

    // A large write goes to the file a slice at a time, each slice's writeback started as soon as it is
    // copied. The disk then works while the rest is copied, the dirty pages of one write stay few (a write of
    // a whole volume in one call is throttled by the kernel's dirty page limit and leaves all of its bytes to
    // the sync), and a write call holds the file's lock for one slice only, so that the writers of a
    // conversion take turns slice by slice. Slices end on page boundaries of the file.
    int WriteInSlices(uint64_t offset, const std::vector<WritePiece>& pieces, uint64_t total)
    {
        static const uint64_t s_page = std::max<uint64_t>(4096, uint64_t(::sysconf(_SC_PAGESIZE)));
        std::vector<WritePiece> slice;
        size_t piece = 0;
        uint64_t within = 0;
        uint64_t done = 0;
        while (done < total)
        {
            const uint64_t end =
                std::min(total, (offset + done + k_writeSliceBytes) / s_page * s_page - offset);
            slice.clear();
            for (uint64_t need = end - done; need != 0;)
            {
                const uint64_t take = std::min(need, pieces[piece].size - within);
                if (take != 0)
                    slice.push_back({pieces[piece].data + within, take});
                need -= take;
                within += take;
                if (within == pieces[piece].size)
                {
                    ++piece;
                    within = 0;
                }
            }
            if (const int error = WriteGathered(offset + done, slice); error != 0)
                return error;
            StartWriteback(offset + done, end - done);
            done = end;
        }
        return 0;
    }

    int Sync() override
    {
        while (::fdatasync(m_fd) != 0)
        {
            if (errno != EINTR)
                return LastErrorOr(EIO);
        }
        return 0;
    }

    void StartWriteback(uint64_t offset, uint64_t count) override
    {
        // Up to the last whole page: the next write, which goes on where this one ended, would otherwise
        // wait for the disk to finish a page it is writing to (the kernel keeps pages under writeback stable).
        // The part page goes to the disk with the next range, or with the sync.
        static const uint64_t s_page = std::max<uint64_t>(4096, uint64_t(::sysconf(_SC_PAGESIZE)));
        const uint64_t end = (offset + count) / s_page * s_page;
        if (end > offset)
            ::sync_file_range(m_fd, off_t(offset), off_t(end - offset), SYNC_FILE_RANGE_WRITE);
    }

    int GetSize(uint64_t& size) override
    {
        struct stat st{};
        if (::fstat(m_fd, &st) != 0)
            return LastErrorOr(EIO);
        size = uint64_t(st.st_size);
        return 0;
    }

    int Truncate(uint64_t size) override
    {
        while (::ftruncate(m_fd, off_t(size)) != 0)
        {
            if (errno != EINTR)
                return LastErrorOr(EIO);
        }
        return 0;
    }

    int Lock(bool exclusive) override
    {
        // An open-file-description lock: unlike a POSIX record lock it is not dropped when another
        // descriptor of the same file is closed, and a second opening in this process conflicts too.
        struct flock fl{};
        fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 0;
#ifdef F_OFD_SETLK
        if (::fcntl(m_fd, F_OFD_SETLK, &fl) == 0)
            return 0;
        if (errno != EINVAL)
            return errno == EACCES ? EWOULDBLOCK : LastErrorOr(EIO);
#endif
        if (::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return 0;
        return LastErrorOr(EIO);
    }

private:
    int m_fd = -1;
};

class PosixFileSystem final : public FileSystemInterface
{
public:
    int OpenFile(const std::string& path, FileOpenMode mode, std::unique_ptr<FileInterface>& file) override
    {
        int flags = O_CLOEXEC;
        switch (mode)
        {
        case FileOpenMode::ReadOnly: flags |= O_RDONLY; break;
        case FileOpenMode::ReadWrite: flags |= O_RDWR; break;
        case FileOpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
        }
        int fd;
        do
            fd = ::open(path.c_str(), flags, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return LastErrorOr(EIO);
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            ::close(fd);
            return error;
        }
        file = std::make_unique<PosixFile>(fd);
        return 0;
    }

    int Rename(const std::string& from, const std::string& to) override
    {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastErrorOr(EIO);
    }

    int Remove(const std::string& path) override
    {
        return ::unlink(path.c_str()) == 0 ? 0 : LastErrorOr(EIO);
    }

    int SyncDirectory(const std::string& path) override
    {
        const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return LastErrorOr(EIO);
        int error = 0;
        if (::fsync(fd) != 0 && errno != EINVAL)
            error = LastErrorOr(EIO);
        ::close(fd);
        return error;
    }
};

} // namespace

FileSystemInterface& FileSystemInterface::Default()
{
    // Never destroyed: a store that a pool worker closes while the process ends (the pool outlives the static
    // objects) still writes its snapshot through it; a static object was already destroyed then, and the call
    // went through its cleared virtual table (the undefined-behaviour sanitizer reported it from the host program).
    static PosixFileSystem* const s_fileSystem = new PosixFileSystem();
    return *s_fileSystem;
}

std::string DescribeIoError(const char* operation, int error)
{
    std::string text = operation;
    text += " failed: ";
    text += std::strerror(error);
    return text;
}

int FileInterface::WriteGatherAt(uint64_t offset, const std::vector<WritePiece>& pieces)
{
    if (pieces.size() == 1)
        return WriteAt(offset, pieces.front().data, size_t(pieces.front().size));
    uint64_t total = 0;
    for (const WritePiece& piece : pieces)
        total += piece.size;
    std::unique_ptr<uint8_t[]> joined(new (std::nothrow) uint8_t[total]);
    if (!joined)
        return ENOMEM;
    uint64_t at = 0;
    for (const WritePiece& piece : pieces)
    {
        if (piece.size != 0)
            std::memcpy(joined.get() + at, piece.data, size_t(piece.size));
        at += piece.size;
    }
    return WriteAt(offset, joined.get(), size_t(total));
}

} // namespace ProjectIO

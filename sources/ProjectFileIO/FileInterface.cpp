#include "ProjectFileIO/FileInterface.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Platform/ProcessorCount.h"

namespace ProjectIO
{
namespace
{

int LastErrorOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Writes from this size on are copied through a mapping (see PosixFile::WriteMapped).
constexpr uint64_t k_mappedWriteBytes = uint64_t(1) << 20;
// A write this large (a volume stored as one block) is copied into its mapping by several threads, each
// taking at least this much of it: alone, one thread copying into the page cache takes as long as the
// compression of the block did on all of them.
constexpr uint64_t k_sharedCopyBytes = uint64_t(8) << 20;
constexpr unsigned k_maxCopiers = 8;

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
        // Copies side by side need processors to run on; with few, the mapping's page faults only cost. A
        // write call is the cheaper copy (it fills whole pages at once, where mapped pages are zeroed first),
        // so a large write takes the mapping only while another large write is inside a write call.
        static const bool s_sideBySide = Platform::UsableProcessorCount() >= 4;
        if (total < k_mappedWriteBytes || !s_sideBySide)
            return WriteGathered(offset, pieces);
        if (total >= 2 * k_sharedCopyBytes)
        {
            static const unsigned s_processors = unsigned(std::max(1, Platform::UsableProcessorCount()));
            const unsigned copiers = unsigned(std::min<uint64_t>({total / k_sharedCopyBytes, s_processors, k_maxCopiers}));
            if (const std::optional<int> mapped = WriteMapped(offset, pieces, total, copiers))
                return *mapped;
            return WriteGathered(offset, pieces);
        }
        bool running = false;
        if (m_largeWriteCall.compare_exchange_strong(running, true))
        {
            const int error = WriteGathered(offset, pieces);
            m_largeWriteCall = false;
            return error;
        }
        if (const std::optional<int> mapped = WriteMapped(offset, pieces, total))
            return *mapped;
        return WriteGathered(offset, pieces);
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

    // Large writes go through a shared mapping of their range instead of write calls. Write calls to one
    // file hold its lock while they copy into the page cache, so the writers of a conversion copied one at a
    // time; copies into a mapping run side by side. The range's blocks are allocated first, so a full disk
    // or a file size limit is an error code here, never a fault on a mapped page. Empty when the file system
    // or the address space refuses the mapping: the caller then writes as usual.
    // `copiers` threads (this one among them) each fault in and fill an equal share of the range.
    std::optional<int> WriteMapped(uint64_t offset, const std::vector<WritePiece>& pieces, uint64_t total,
                                   unsigned copiers = 1)
    {
        if (offset > uint64_t(INT64_MAX) - total)
            return std::nullopt;
        int allocated = 0;
        while ((allocated = ::fallocate(m_fd, 0, off_t(offset), off_t(total))) != 0 && errno == EINTR)
        {
        }
        if (allocated != 0)
        {
            if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV)
                return std::nullopt;
            return LastErrorOr(EIO);
        }
        static const uint64_t s_page = uint64_t(::sysconf(_SC_PAGESIZE));
        const uint64_t start = offset / s_page * s_page;
        const size_t length = size_t(offset + total - start);
        void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, off_t(start));
        if (map == MAP_FAILED)
            return std::nullopt;
        uint8_t* const base = static_cast<uint8_t*>(map);
        uint8_t* const at = base + (offset - start);
        // Bytes [from, to) of the write: its pages in one call rather than one fault each (without the call, an
        // older kernel, the copy faults them), then the pieces' bytes that fall there.
        const auto copy = [&](uint64_t from, uint64_t to)
        {
#ifdef MADV_POPULATE_WRITE
            const uint64_t first = (offset - start + from) / s_page * s_page;
            const uint64_t last = std::min<uint64_t>(length, (offset - start + to + s_page - 1) / s_page * s_page);
            if (last > first)
                ::madvise(base + first, size_t(last - first), MADV_POPULATE_WRITE);
#endif
            uint64_t pieceStart = 0;
            for (const WritePiece& piece : pieces)
            {
                const uint64_t pieceEnd = pieceStart + piece.size;
                const uint64_t begin = std::max(pieceStart, from);
                const uint64_t end = std::min(pieceEnd, to);
                if (begin < end)
                    std::memcpy(at + begin, piece.data + (begin - pieceStart), size_t(end - begin));
                if (pieceEnd >= to)
                    break;
                pieceStart = pieceEnd;
            }
        };
        // Shares end on page boundaries of the mapping, so no two threads fill one page.
        const auto shareEnd = [&](unsigned k)
        {
            if (k >= copiers)
                return total;
            const uint64_t cut = (offset - start + total / copiers * k) / s_page * s_page;
            return std::clamp<uint64_t>(cut > offset - start ? cut - (offset - start) : 0, 0, total);
        };
        std::vector<std::thread> helpers;
        unsigned done = 1;
        for (unsigned k = 1; k < copiers; ++k, ++done)
        {
            try
            {
                helpers.emplace_back(copy, shareEnd(k), shareEnd(k + 1));
            }
            catch (const std::system_error&)
            {
                break;
            }
        }
        // This thread's share, and those no thread could be started for.
        copy(0, shareEnd(1));
        if (done < copiers)
            copy(shareEnd(done), total);
        for (std::thread& helper : helpers)
            helper.join();
        ::munmap(map, length);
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
        ::sync_file_range(m_fd, off_t(offset), off_t(count), SYNC_FILE_RANGE_WRITE);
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
    // A large write is inside a write call (see WriteGatherAt).
    std::atomic<bool> m_largeWriteCall{false};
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
    static PosixFileSystem s_fileSystem;
    return s_fileSystem;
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

#include "ProjectFileIO/Snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "QV/QVAssert.h"
#include "QV/QVFileHandle.h"
#include "QV/QVZipReader.h"
#include "QV/QVZipWriter.h"

namespace ProjectIO
{
namespace
{
namespace bfs = boost::filesystem;

constexpr int k_deflate = 8;

void ZipFailure(const bfs::path& snapshot, const std::string& why)
{
    Print(2, "Can not create zip file!. %s: %s", snapshot.string().c_str(), why.c_str());
}

bool IsPlainComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool SyncPath(const bfs::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The regular files directly inside `folder`, by name; false when it cannot be listed.
bool ListFiles(const bfs::path& folder, std::vector<std::string>& names)
{
    boost::system::error_code error;
    for (bfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if (bfs::is_regular_file(it->symlink_status()))
            names.push_back(it->path().filename().string());
    }
    return !error;
}

} // namespace

bfs::path SnapshotTempPath(const bfs::path& snapshot)
{
    return snapshot.string() + ".tmp";
}

bfs::path SnapshotBackupPath(const bfs::path& snapshot)
{
    bfs::path backup = snapshot;
    return backup.replace_extension(".bak");
}

bool WriteMetadataSnapshot(const bfs::path& storeFolder, const bfs::path& snapshot, FileSystemInterface& fs)
{
    const bfs::path temporary = SnapshotTempPath(snapshot);
    std::vector<std::string> names;
    if (!ListFiles(storeFolder, names))
    {
        ZipFailure(snapshot, "the store folder " + storeFolder.string() + " cannot be listed");
        return false;
    }
    fs.Remove(temporary.string());
    bool written = false;
    {
        QV::FileHandle out(new QV::StdioFile(temporary, QV::IFile::FILE_WRITE), temporary);
        if (!out.Valid())
        {
            ZipFailure(snapshot, temporary.string() + " cannot be created");
            fs.Remove(temporary.string());
            return false;
        }
        QV::ZipWriter writer(out);
        written = true;
        for (const std::string& name : names)
        {
            QV::FileHandle source(new QV::StdioFile(storeFolder / name, QV::IFile::FILE_READ), storeFolder / name);
            if (!source.Valid() || !writer.AddFileInParts(name.c_str(), source, k_deflate))
            {
                written = false;
                break;
            }
        }
        written = writer.Close() && written;
        out.Flush();
    }
    // The written archive must be durable and whole before it replaces the snapshot.
    if (written)
        written = SyncPath(temporary, O_RDONLY);
    if (written)
    {
        QV::FileHandle in(new QV::StdioFile(temporary, QV::IFile::FILE_READ), temporary);
        QV::ZipReader check(in);
        const QV::ZipReader::Directory* root = check.GetDirectory(bfs::path());
        written = check.IsValid() && check.GetFileCount() == names.size() && root && root->m_files.size() == names.size();
    }
    if (!written)
    {
        ZipFailure(snapshot, "the archive could not be written whole");
        fs.Remove(temporary.string());
        return false;
    }

    boost::system::error_code error;
    if (bfs::exists(bfs::symlink_status(snapshot, error)))
    {
        if (const int failed = fs.Rename(snapshot.string(), SnapshotBackupPath(snapshot).string()); failed != 0)
        {
            ZipFailure(snapshot, DescribeIoError("keep the previous snapshot as backup", failed));
            fs.Remove(temporary.string());
            return false;
        }
    }
    if (const int failed = fs.Rename(temporary.string(), snapshot.string()); failed != 0)
    {
        ZipFailure(snapshot, DescribeIoError("rename the new snapshot into place", failed));
        fs.Remove(temporary.string());
        return false;
    }
    if (const int failed = fs.SyncDirectory(snapshot.parent_path().string()); failed != 0)
    {
        ZipFailure(snapshot, DescribeIoError("sync the project folder", failed));
        return false;
    }
    return true;
}

namespace
{
// Every entry must be a file directly in the folder; entries the reader kept out of its tree (unsafe
// names) show up as a difference in the counts.
bool HasOnlyPlainFiles(const QV::ZipReader& reader, const QV::ZipReader::Directory& root)
{
    bool safe = root.m_subdirectories.empty() && root.m_files.size() == reader.GetFileCount();
    for (const auto& [entry, id] : root.m_files)
        safe = safe && IsPlainComponent(entry);
    return safe;
}
} // namespace

bool IsValidSnapshot(const bfs::path& archive)
{
    boost::system::error_code error;
    if (!bfs::is_regular_file(archive, error))
        return false;
    QV::FileHandle in(new QV::StdioFile(archive, QV::IFile::FILE_READ), archive);
    if (!in.Valid())
        return false;
    QV::ZipReader reader(in);
    const QV::ZipReader::Directory* root = reader.GetDirectory(bfs::path());
    return reader.IsValid() && root && HasOnlyPlainFiles(reader, *root);
}

bool RestoreMetadataSnapshot(const bfs::path& archive, const bfs::path& storeFolder)
{
    return RestoreSnapshot(archive, storeFolder) == RestoreResult::Restored;
}

RestoreResult RestoreSnapshot(const bfs::path& archive, const bfs::path& storeFolder, const RestoreLimits& limits)
{
    const std::string name = archive.string();
    boost::system::error_code error;
    if (!bfs::exists(bfs::symlink_status(archive, error)))
        return RestoreResult::Missing;
    if (!bfs::is_regular_file(archive, error))
    {
        Print(2, "The metadata snapshot %s is not a file.", name.c_str());
        return RestoreResult::Damaged;
    }
    {
        // An archive that exists but cannot be read may be whole: that is not damage.
        const int probe = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0)
        {
            Print(2, "The metadata snapshot %s cannot be read: %s", name.c_str(), std::strerror(errno));
            return RestoreResult::Failed;
        }
        ::close(probe);
    }
    QV::FileHandle in(new QV::StdioFile(archive, QV::IFile::FILE_READ), archive);
    if (!in.Valid())
    {
        Print(2, "The metadata snapshot %s cannot be read.", name.c_str());
        return RestoreResult::Failed;
    }
    QV::ZipReader reader(in);
    const QV::ZipReader::Directory* root = reader.GetDirectory(bfs::path());
    if (!reader.IsValid() || !root)
    {
        Print(2, "The metadata snapshot %s is not a valid archive.", name.c_str());
        return RestoreResult::Damaged;
    }
    if (!HasOnlyPlainFiles(reader, *root))
    {
        Print(2, "The metadata snapshot %s holds entries outside its folder; it was not restored.", name.c_str());
        return RestoreResult::Damaged;
    }

    // Sizes first: a snapshot too large to restore is refused before anything is written.
    uint64_t total = 0;
    for (const auto& [entry, id] : root->m_files)
    {
        uint64_t size = 0;
        if (!reader.GetFileSize(id, size))
            return RestoreResult::Damaged;
        total += size;
        if (total > limits.m_maxTotalBytes)
        {
            Print(2, "The metadata snapshot %s holds more than %llu bytes; it was not restored.", name.c_str(),
                  static_cast<unsigned long long>(limits.m_maxTotalBytes));
            return RestoreResult::Failed;
        }
    }
    struct statvfs space{};
    if (::statvfs(storeFolder.parent_path().c_str(), &space) == 0)
    {
        const unsigned __int128 available = static_cast<unsigned __int128>(space.f_bavail) * space.f_frsize;
        if (available < static_cast<unsigned __int128>(total) + limits.m_keepFreeBytes)
        {
            Print(2, "The metadata snapshot %s needs %llu bytes; there is not enough free space to restore it.",
                  name.c_str(), static_cast<unsigned long long>(total));
            return RestoreResult::Failed;
        }
    }

    const bfs::path fresh = storeFolder.string() + ".restore";
    bfs::remove_all(fresh, error); // left by an interrupted restore; the archive still holds all of it
    if (::mkdir(fresh.c_str(), 0700) != 0)
    {
        Print(2, "The metadata snapshot %s cannot be restored: %s cannot be created (%s).", name.c_str(),
              fresh.string().c_str(), std::strerror(errno));
        return RestoreResult::Failed;
    }
    const int folderFd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    RestoreResult result = folderFd >= 0 ? RestoreResult::Restored : RestoreResult::Failed;
    for (auto it = root->m_files.begin(); result == RestoreResult::Restored && it != root->m_files.end(); ++it)
    {
        const int fd = ::openat(folderFd, it->first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool written = fd >= 0;
        int writeError = fd >= 0 ? 0 : errno;
        const bool read = written && reader.ReadFileInChunks(it->second,
                                                             [&](const char* data, size_t size)
                                                             {
                                                                 written = WriteAll(fd, data, size);
                                                                 if (!written)
                                                                     writeError = errno;
                                                                 return written;
                                                             });
        if (written && read && ::fsync(fd) != 0)
        {
            written = false;
            writeError = errno;
        }
        if (!written)
        {
            Print(2, "The metadata snapshot %s: %s cannot be written (%s).", name.c_str(), it->first.c_str(),
                  std::strerror(writeError));
            result = RestoreResult::Failed;
        }
        else if (!read)
        {
            Print(2, "The metadata snapshot %s: the entry %s cannot be read back whole.", name.c_str(),
                  it->first.c_str());
            result = RestoreResult::Damaged;
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (result == RestoreResult::Restored && ::fsync(folderFd) != 0)
        result = RestoreResult::Failed;
    if (folderFd >= 0)
        ::close(folderFd);
    if (result == RestoreResult::Restored &&
        !(::rename(fresh.c_str(), storeFolder.c_str()) == 0 && SyncPath(storeFolder.parent_path(), O_RDONLY | O_DIRECTORY)))
        result = RestoreResult::Failed;
    if (result != RestoreResult::Restored)
    {
        Print(2, "The metadata snapshot %s could not be restored into %s.", name.c_str(), storeFolder.string().c_str());
        bfs::remove_all(fresh, error);
    }
    return result;
}

} // namespace ProjectIO

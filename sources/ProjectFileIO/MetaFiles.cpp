#include "ProjectFileIO/MetaFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "Platform/WriteAll.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "QV/QVAssert.h"

namespace fs = boost::filesystem;

namespace ProjectIO::MetaFiles
{

namespace
{
bool SyncPath(const fs::path& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

fs::path FolderOf(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}
} // namespace

std::string NameAfterLastColon(const std::string& key)
{
    const size_t colon = key.rfind(':');
    return colon == std::string::npos ? key : key.substr(colon + 1);
}

bool ReadWholeFile(const fs::path& path, QV::Location::Type root, size_t maxBytes, std::string& bytes)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, root);
    if (!file.Valid())
        return false;
    const size_t size = file.GetSize();
    if (size > maxBytes)
    {
        Print(2, "%s is too large to read (%zu bytes; at most %zu)", path.string().c_str(), size, maxBytes);
        return false;
    }
    bytes.assign(size, '\0');
    size_t delivered = 0;
    file.Seek(0);
    return size == 0 || (file.Read(bytes.data(), size, &delivered) && delivered == size);
}

bool CommitTemporaryFile(const fs::path& temporary, const fs::path& path, bool sync)
{
    boost::system::error_code error;
    if (sync && !SyncPath(temporary, O_RDONLY))
    {
        Print(2, "Could not sync %s: %s", temporary.string().c_str(), std::strerror(errno));
        fs::remove(temporary, error);
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        Print(2, "Could not rename %s to %s: %s", temporary.string().c_str(), path.string().c_str(),
              std::strerror(errno));
        fs::remove(temporary, error);
        return false;
    }
    // The rename is durable once the folder is synced; a failure here loses nothing already written.
    if (sync && !SyncPath(FolderOf(path), O_RDONLY | O_DIRECTORY))
        Print(1, "Could not sync the folder of %s", path.string().c_str());
    return true;
}

namespace
{
bool WriteWhole(const fs::path& temporary, const std::string& bytes)
{
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
    {
        Print(2, "Could not create %s: %s", temporary.string().c_str(), std::strerror(errno));
        return false;
    }
    if (!Platform::WriteAll(descriptor, bytes.data(), bytes.size()))
    {
        Print(2, "Could not write %s: %s", temporary.string().c_str(), std::strerror(errno));
        ::close(descriptor);
        return false;
    }
    return ::close(descriptor) == 0;
}
} // namespace

bool WriteFileAtomically(const fs::path& path, const std::string& bytes)
{
    return ReplaceFileAtomically(path, [&](const fs::path& temporary) { return WriteWhole(temporary, bytes); });
}

bool WriteFileAtomicallyUnsynced(const fs::path& path, const std::string& bytes)
{
    return ReplaceFileAtomically(
        path, [&](const fs::path& temporary) { return WriteWhole(temporary, bytes); }, false);
}

} // namespace ProjectIO::MetaFiles

#include "Online/PrivateFile.h"

#include <cerrno>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "Platform/WriteAll.h"

namespace fs = boost::filesystem;

namespace OnlineFiles
{
bool WritePrivateFileAtomically(const fs::path& path, const std::string& bytes)
{
    if (path.empty())
        return false;
    boost::system::error_code error;
    fs::create_directories(path.parent_path(), error);
    fs::path temporary = path;
    temporary += ".tmp";
    fs::remove(temporary, error);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode does not depend on the umask.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0;
    written = written && Platform::WriteAll(fd, bytes.data(), bytes.size());
    written = written && ::fsync(fd) == 0;
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written)
    {
        fs::remove(temporary, error);
        return false;
    }
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool ReadWholeFile(const fs::path& path, size_t maxBytes, std::string& bytes)
{
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > maxBytes)
        return false;
    in.seekg(0, std::ios::beg);
    bytes.assign(size_t(size), '\0');
    return bool(in.read(bytes.data(), size));
}
}

/*
 * Keeps avatar files on disk under names built from their address and version. FileName joins
 * Stem's cleaned text and the version, and the other functions resolve such a name against Folder,
 * which is looked up anew on each call. No list is held in memory, so the disk alone decides what
 * is cached.
 */
#include "Multiplayer/AvatarManager/AvatarCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>

#include "Platform/WriteAll.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
// Tests explicit ASCII ranges, so the locale has no say. A letter stored as two UTF-8 bytes fails
// twice and becomes "__".
bool Plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

fs::path PathOf(const std::string& name)
{
    return fs::path(AvatarCache::Folder()) / name;
}
} // namespace

namespace AvatarCache
{
std::string Stem(const std::string& url)
{
    const size_t cut = url.find_last_of("=/");
    const std::string after = cut == std::string::npos ? url : url.substr(cut + 1);
    // Whatever follows the last ".glb" is dropped with it: "abc.glb?v2" gives "abc".
    const size_t end = after.rfind(".glb");
    std::string stem = end == std::string::npos ? after : after.substr(0, end);
    for (char& c : stem)
        if (!Plain(c))
            c = '_';
    return stem;
}

std::string FileName(const std::string& url, int version)
{
    return Stem(url) + "." + std::to_string(version) + ".glb";
}

std::string Folder()
{
    const fs::path folder = QV::FileSystem::GetAbsolutePath(k_folder, QV::Location::LocalAppData);
    boost::system::error_code error;
    if (!fs::is_directory(folder, error))
        fs::create_directories(folder, error);
    // The second look decides, not the result of create_directories, so a folder that another
    // thread made in between still counts.
    return fs::is_directory(folder, error) ? folder.string() : std::string();
}

bool Exists(const std::string& name)
{
    boost::system::error_code error;
    return fs::is_regular_file(PathOf(name), error);
}

bool Write(const std::string& name, const std::string& bytes)
{
    const std::string folder = Folder();
    if (folder.empty() || name.empty())
        return false;
    // The temporary lies in the cache folder because rename replaces a file in one step only
    // within one file system. Its name does not end in ".glb", so Versions does not list it.
    std::string temporary = (fs::path(folder) / (".write-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
    {
        Print(0, "Avatar cache: cannot write in %s\n", folder.c_str());
        return false;
    }
    bool written = Platform::WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    written = ::close(fd) == 0 && written;
    if (written)
        written = ::rename(temporary.c_str(), (fs::path(folder) / name).c_str()) == 0;
    if (!written)
    {
        Print(0, "Avatar cache: writing %s failed (%s); the cache keeps what it had\n", name.c_str(),
                  std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folderFd >= 0)
    {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

bool Read(const std::string& name, std::string& bytes, size_t maxBytes)
{
    std::ifstream in(PathOf(name).string(), std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The limit is applied before the buffer is allocated, and a refused file leaves `bytes` as it
    // was. An empty file passes and reads as an empty string.
    if (size < 0 || uint64_t(size) > maxBytes)
        return false;
    in.seekg(0);
    bytes.assign(size_t(size), '\0');
    in.read(bytes.data(), size);
    return bool(in);
}

void Remove(const std::string& name)
{
    // An empty name would resolve to the cache folder itself.
    if (name.empty())
        return;
    boost::system::error_code error;
    fs::remove(PathOf(name), error);
}

std::vector<std::string> Versions(const std::string& stem)
{
    std::vector<std::string> names;
    const std::string folder = Folder();
    if (folder.empty())
        return names;
    QV::FileSystem::GetFileList((fs::path(folder) / (stem + ".*.glb")).string(), names, true);
    // The pattern's "*" also matches "a.b" of a longer stem: keep "<stem>.<digits>.glb" only.
    std::vector<std::string> versions;
    for (const std::string& name : names)
    {
        // For the stem "abc", "abc.3.glb" has 9 characters, more than 3 + 5, and the middle "3";
        // "abc.x.3.glb" has the middle "x.3" and is dropped.
        if (name.size() <= stem.size() + 5 || name.compare(0, stem.size() + 1, stem + ".") != 0)
            continue;
        const std::string middle = name.substr(stem.size() + 1, name.size() - stem.size() - 5);
        if (middle.empty() || middle.find_first_not_of("0123456789") != std::string::npos ||
            name.compare(name.size() - 4, 4, ".glb") != 0)
            continue;
        versions.push_back(name);
    }
    return versions;
}

bool Copy(const std::string& from, const std::string& to)
{
    std::string bytes;
    // The whole file passes through memory, up to 2 GiB (1 << 31); going through Write is what
    // makes the target appear by rename.
    return Read(from, bytes, size_t(1) << 31) && Write(to, bytes);
}
}

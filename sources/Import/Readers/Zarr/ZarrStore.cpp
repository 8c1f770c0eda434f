/*
 * Checks and normalises store keys, gives Store its default behaviour, reads values from a local
 * folder and picks the kind of store for a location. In LocalStore, Exists and Read both go
 * through OpenKey, which decides whether a key names a usable file, and Get is Read without the
 * status. Open must run first, because OpenKey finds nothing while the root is empty.
 */
#include "Import/Readers/Zarr/ZarrStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "Import/Readers/Zarr/ZarrRemoteStore.h"
#include "Platform/ProcessorCount.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace fs = boost::filesystem;

namespace Zarr
{
namespace
{
// A drive ("C:") or a URL-like scheme in front of the first separator.
bool HasDrive(const std::string& key)
{
    const size_t colon = key.find(':');
    return colon != std::string::npos && colon < key.find('/');
}
}

int RemoteTransfers()
{
    return 4 * Platform::UsableProcessorCount();
}

// Refuses keys that could name something outside the root: absolute ones, drives or schemes,
// backslashes, and ".." as a whole component, so "a/../b" fails while "a..b" passes. A NUL is
// refused because it would cut the path short in system calls. Empty and "." components pass.
bool IsSafeKey(const std::string& key)
{
    if (key.empty() || key.front() == '/' || HasDrive(key))
        return false;
    if (key.find('\\') != std::string::npos || key.find('\0') != std::string::npos)
        return false;
    size_t begin = 0;
    while (begin <= key.size())
    {
        size_t end = key.find('/', begin);
        if (end == std::string::npos)
            end = key.size();
        if (key.compare(begin, end - begin, "..") == 0)
            return false;
        begin = end + 1;
    }
    return true;
}

bool IsSafeKey(const fs::path& key)
{
    return IsSafeKey(key.generic_string());
}

// Drops empty and "." components, so "a//./b/" becomes "a/b"; a text with nothing else left, such
// as ".", fails. The two arguments must be different strings, since key is cleared before text is
// read.
bool NormaliseKey(const std::string& text, std::string& key)
{
    key.clear();
    if (!IsSafeKey(text))
        return false;
    size_t begin = 0;
    while (begin <= text.size())
    {
        size_t end = text.find('/', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string component = text.substr(begin, end - begin);
        if (!component.empty() && component != ".")
        {
            if (!key.empty())
                key += '/';
            key += component;
        }
        begin = end + 1;
    }
    return !key.empty();
}

Store::~Store() = default;

QV::FileHandle Store::Get(const fs::path& key)
{
    return Get(key, false);
}

void Store::ClearLocalCache(const std::vector<fs::path>&)
{
}

uint64_t Store::GetLocalCacheSize()
{
    return 0;
}

void Store::SetLocalCacheLimit(uint64_t)
{
}

uint64_t Store::GetLocalCacheLimit()
{
    return std::numeric_limits<uint64_t>::max();
}

int Store::GetReadAttempts()
{
    return 1;
}

void Store::SetLevels(const std::vector<std::string>&, uint64_t)
{
}

// An invalid handle is all this default has to go by, so a failed read also comes out as ABSENT.
ReadResult Store::Read(const fs::path& key, bool refetch)
{
    ReadResult result;
    result.value = Get(key, refetch);
    result.status = result.value.Valid() ? ReadStatus::FOUND : ReadStatus::ABSENT;
    return result;
}

bool LocalStore::Open(const fs::path& location, const fs::path&)
{
    boost::system::error_code error;
    // Made absolute so that a later change of working directory does not move the store. Both
    // roots must be set before Exists is called below.
    m_root = fs::absolute(location);
    const fs::path real = fs::canonical(m_root, error);
    m_realRoot = error ? m_root.string() : real.string();
    if (!fs::is_directory(m_root, error))
        return false;
    return Exists(".zattrs") || Exists("zarr.json");
}

// On success the caller owns the returned descriptor and must close it. On -1 the result keeps its
// default status when no regular file is there, and is UNUSABLE with a reason when something is
// there but cannot be used.
int LocalStore::OpenKey(const fs::path& key, ReadResult& result) const
{
    result = ReadResult();
    if (m_root.empty() || !IsSafeKey(key))
        return -1;
    // Not blocking: a FIFO under a chunk's name must not hang the read; regular files ignore the flag.
    const int fd = ::open((m_root / key).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        // These two errors mean that nothing has this name; others, such as a denied permission,
        // must not pass for a missing value.
        if (errno != ENOENT && errno != ENOTDIR)
        {
            result.status = ReadStatus::UNUSABLE;
            result.failure = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        }
        return -1;
    }
    struct stat status = {};
    // Only files are values; a folder or a device is none.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(fd);
        return -1;
    }
    // The file that was opened, every link resolved, must lie below the store's root: checked on the
    // descriptor itself, so a link changed after the check cannot lead elsewhere.
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    std::string real(PATH_MAX, '\0');
    ssize_t length = ::readlink(link, real.data(), real.size());
    // Without /proc, the path resolved afresh.
    if (length <= 0 && ::realpath((m_root / key).c_str(), real.data()) != nullptr)
        length = ssize_t(std::strlen(real.c_str()));
    // The closing slash keeps a sibling out: with root "/data/a", the file "/data/ab/x" does not
    // match "/data/a/". A length that fills the buffer may be a truncated path and is refused as
    // well.
    const std::string prefix = m_realRoot == "/" ? m_realRoot : m_realRoot + "/";
    if (length <= 0 || size_t(length) >= real.size() || real.compare(0, prefix.size(), prefix) != 0 ||
        size_t(length) <= prefix.size())
    {
        ::close(fd);
        result.status = ReadStatus::UNUSABLE;
        result.failure = "its file lies outside the store (a symbolic link leads out of it)";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result.status = ReadStatus::FOUND;
    return fd;
}

bool LocalStore::Exists(const fs::path& key)
{
    ReadResult result;
    const int fd = OpenKey(key, result);
    if (fd >= 0)
        ::close(fd);
    return result.status == ReadStatus::FOUND;
}

ReadResult LocalStore::Read(const fs::path& key, bool)
{
    ReadResult result;
    const int fd = OpenKey(key, result);
    if (fd < 0)
        return result;
    // From here a successful stream owns the descriptor; after a failure it is still open and has
    // to be closed here.
    FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr)
    {
        ::close(fd);
        result.status = ReadStatus::UNUSABLE;
        result.failure = "it cannot be opened";
        return result;
    }
    result.value = QV::FileHandle(new QV::StdioFile(stream), m_root / key);
    return result;
}

QV::FileHandle LocalStore::Get(const fs::path& key, bool refetch)
{
    return Read(key, refetch).value;
}

StoreType LocalStore::GetStoreType()
{
    return StoreType::LOCAL;
}

fs::path LocalStore::GetLocalPath()
{
    return m_root;
}

bool CreateStore(const fs::path& location, StorePtr& store, const fs::path& cacheDir)
{
    if (location.empty())
        return false;
    const std::string text = location.string();
    // Tested first, so an existing folder whose name starts with "http" opens as a local store.
    // The store is assigned before it is opened, so a non-null pointer does not mean success; the
    // return value does.
    if (QV::FileSystem::IsDirectory(location, QV::Location::WorkingDir))
        store = std::make_shared<LocalStore>();
    else if (text.rfind("s3://", 0) == 0)
        store = std::make_shared<S3Store>();
    else if (text.rfind("http", 0) == 0)
        store = std::make_shared<HttpStore>();
    else
        return false;
    return store->Open(location, cacheDir);
}
}

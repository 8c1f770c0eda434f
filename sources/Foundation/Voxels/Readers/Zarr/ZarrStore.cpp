/*
 * Checks and cleans store keys, supplies the defaults for stores without a cache, and serves a
 * local directory as a store. LocalStore::Open fixes the root folder, and Exists and Get then
 * resolve keys below it, after IsSafeKey has accepted them. CreateStore picks the store for a
 * location and opens it.
 */
#include "Foundation/Voxels/Readers/Zarr/ZarrStore.h"

#include <limits>

#include <boost/filesystem/operations.hpp>

#include "QV/FileSystem/QVFileSystem.h"

namespace fs = boost::filesystem;

namespace Zarr
{
namespace
{
// A drive ("C:") or a URL-like scheme in front of the first separator.
bool HasDrive(const std::string& key)
{
    const size_t colon = key.find(':');
    // "C:/x" and "C:" are caught, while "a/b:c" passes because its colon comes after the first
    // separator. With no separator, find returns npos, which is larger than any position.
    return colon != std::string::npos && colon < key.find('/');
}
}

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
        // Whole components are compared, so "a/../b" and "a/.." are refused but "a..b" is
        // accepted.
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

bool NormaliseKey(const std::string& text, std::string& key)
{
    // Cleared before the check, so a refused text leaves an empty key. `text` and `key` must
    // therefore be different strings.
    key.clear();
    if (!IsSafeKey(text))
        return false;
    size_t begin = 0;
    while (begin <= text.size())
    {
        size_t end = text.find('/', begin);
        if (end == std::string::npos)
            end = text.size();
        // "./0//1/" becomes "0/1": the separator is added only between kept components. A text
        // such as "." leaves nothing and gives false.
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
    // Without a cache there is no limit to report, hence the largest value.
    return std::numeric_limits<uint64_t>::max();
}

int Store::GetReadAttempts()
{
    return 1;
}

bool LocalStore::Open(const fs::path& location, const fs::path&)
{
    boost::system::error_code error;
    // Made absolute once, so a later change of the working directory does not move the store.
    m_root = fs::absolute(location);
    if (!fs::is_directory(m_root, error))
        return false;
    // The error_code overloads report an unreadable path as false instead of throwing.
    return fs::is_regular_file(m_root / ".zattrs", error) || fs::is_regular_file(m_root / "zarr.json", error);
}

bool LocalStore::Exists(const fs::path& key)
{
    if (!IsSafeKey(key))
        return false;
    return QV::FileSystem::IsFile(m_root / key, QV::Location::WorkingDir);
}

QV::FileHandle LocalStore::Get(const fs::path& key, bool)
{
    // A folder opens as a stream too; only files are values.
    boost::system::error_code error;
    if (!IsSafeKey(key) || !fs::is_regular_file(m_root / key, error))
        return QV::FileHandle();
    QV::FileHandle handle = QV::FileSystem::OpenFile(m_root / key, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    return handle.Valid() ? handle : QV::FileHandle();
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
    if (location.empty() || !QV::FileSystem::IsDirectory(location, QV::Location::WorkingDir))
        return false;
    // Replaced only after the directory test, so a location that is no directory leaves the
    // caller's store alone.
    store = std::make_shared<LocalStore>();
    return store->Open(location, cacheDir);
}
}

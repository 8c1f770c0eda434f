#pragma once

// Zarr::Store: the key-value view of a Zarr hierarchy. Keys are relative paths ("0/.zarray", "1/c/0/3/17");
// a value is a QV::FileHandle, empty when the key has no value.
//
// Every store refuses keys that could name something outside it (IsSafeKey), so a key built from an
// array's metadata never reaches a file beside the store. Stores are used from many threads at once:
// Exists and Get must be callable concurrently.
//
// Only the local directory store is built here. A remote store and its chunk cache implement the same
// interface: Get's refetch flag bypasses a cache, the cache operations answer for the cache, and
// GetReadAttempts tells the reader how often to fetch a chunk that fails to decode.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "QV/QVFileHandle.h"
#include "TsApi.h"

namespace Zarr
{
enum class StoreType : int
{
    LOCAL = 0,
    S3 = 1,
    HTTP = 2,
    UNKNOWN = 3,
};

// True when `key` is a relative key that stays inside a store: not empty, no root or drive, no ".."
// component, no backslash and no NUL. Empty and "." components are harmless.
TS_API bool IsSafeKey(const std::string& key);
TS_API bool IsSafeKey(const boost::filesystem::path& key);

// A path from metadata ("path" of a dataset, a series entry) as a key: "/"-separated components with the
// empty and "." ones dropped. False when the text is no safe key or nothing is left.
TS_API bool NormaliseKey(const std::string& text, std::string& key);

class TS_API Store
{
public:
    virtual ~Store();
    virtual bool Open(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir) = 0;
    virtual bool Exists(const boost::filesystem::path& key) = 0;
    // `refetch`: bypass a local cache (remote stores); a store without one ignores it.
    virtual QV::FileHandle Get(const boost::filesystem::path& key, bool refetch) = 0;
    virtual QV::FileHandle Get(const boost::filesystem::path& key);
    virtual void ClearLocalCache(const std::vector<boost::filesystem::path>& levelPrefixes);
    virtual uint64_t GetLocalCacheSize();
    virtual void SetLocalCacheLimit(uint64_t bytes);
    virtual uint64_t GetLocalCacheLimit();
    virtual StoreType GetStoreType() = 0;
    virtual boost::filesystem::path GetLocalPath() = 0;
    // How often the reader fetches a chunk before it gives up on it (refetching after the first).
    virtual int GetReadAttempts();
};

using StorePtr = std::shared_ptr<Store>;

// A Zarr hierarchy in a local directory; keys are files below the root.
class TS_API LocalStore : public Store
{
public:
    // True when the location (working-directory relative or absolute) is a directory holding ".zattrs" or
    // "zarr.json".
    bool Open(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir) override;
    bool Exists(const boost::filesystem::path& key) override;
    QV::FileHandle Get(const boost::filesystem::path& key, bool refetch) override;
    using Store::Get;
    StoreType GetStoreType() override;
    boost::filesystem::path GetLocalPath() override;

private:
    boost::filesystem::path m_root;
};

// Chooses the store for a location: an existing directory gives a LocalStore. "s3://" and "http(s)"
// locations have no store in this build: false, like any other location, with `store` unchanged. On a
// match the new store replaces `store` and the result is its Open.
TS_API bool CreateStore(const boost::filesystem::path& location, StorePtr& store,
                        const boost::filesystem::path& cacheDir);
}

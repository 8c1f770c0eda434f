#pragma once

// Zarr::Store: the key-value view of a Zarr hierarchy. Keys are relative paths ("0/.zarray", "1/c/0/3/17");
// a value is a QV::FileHandle, empty when the key has no value.
//
// Every store refuses keys that could name something outside it (IsSafeKey), so a key built from an
// array's metadata never reaches a file beside the store. Stores are used from many threads at once:
// Exists and Get must be callable concurrently.
//
// Remote stores (ZarrRemoteStore.h) and their chunk cache (ZarrCache.h) implement the same interface: Get's
// refetch flag bypasses a cache, the cache operations answer for the cache, and GetReadAttempts tells the
// reader how often to fetch a chunk that fails to decode.
//
// Read tells why a key gave no value, which decides what the reader does with a chunk:
//   ABSENT    no value under the key (no file; HTTP 404): the format's own "holds the fill value";
//   UNUSABLE  the key is there but its value may not or cannot be used (a link out of the store, a file that
//             cannot be opened): like a chunk that does not decode, a damaged chunk;
//   FAILED    the value could not be fetched, after the store's own retries: the read fails.
// Get gives the value of a FOUND read and an empty handle otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Framework/QVFileHandle.h"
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

// How many transfers a remote store runs at once, and so how many chunks a reader over one fetches side by
// side: four per core this process may run on (its affinity, not the machine's core count, so that a
// program held to a few cores does not open connections and threads for all of them).
TS_API int RemoteTransfers();

// The largest metadata document a store hands to the reader (and a remote store downloads).
constexpr uint64_t k_maxMetadataBytes = uint64_t(64) << 20;

enum class ReadStatus : int
{
    FOUND = 0,
    ABSENT = 1,
    UNUSABLE = 2,
    FAILED = 3,
};

struct TS_API ReadResult
{
    ReadStatus status = ReadStatus::ABSENT;
    // Valid exactly when FOUND.
    QV::FileHandle value;
    // UNUSABLE and FAILED: why, fit for a log line (remote stores name the redacted URL, the answer and the
    // attempts made).
    std::string failure;
};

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
    // Told by the reader once the image is open: the array folders of its levels (the only folders a
    // cache may count or evict in) and the largest value a chunk key may have (a longer download is
    // refused). Stores without a cache ignore it.
    virtual void SetLevels(const std::vector<std::string>& arrayPaths, uint64_t maxChunkBytes);
    // The value of `key` and why there is none. The default reads Get: FOUND or ABSENT.
    virtual ReadResult Read(const boost::filesystem::path& key, bool refetch);
};

using StorePtr = std::shared_ptr<Store>;

// A Zarr hierarchy in a local directory; keys are files below the root. Symbolic links inside the store are
// followed while they stay below the root (the root itself may be a link); a key whose file lies elsewhere
// is UNUSABLE, whatever the link says.
class TS_API LocalStore : public Store
{
public:
    // True when the location (working-directory relative or absolute) is a directory holding ".zattrs" or
    // "zarr.json".
    bool Open(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir) override;
    bool Exists(const boost::filesystem::path& key) override;
    QV::FileHandle Get(const boost::filesystem::path& key, bool refetch) override;
    using Store::Get;
    ReadResult Read(const boost::filesystem::path& key, bool refetch) override;
    StoreType GetStoreType() override;
    boost::filesystem::path GetLocalPath() override;

private:
    // The key's file opened for reading (-1 when there is none), and the result without its value.
    int OpenKey(const boost::filesystem::path& key, ReadResult& result) const;

    boost::filesystem::path m_root;
    // The root with every link resolved: what an opened file's real path must lie below.
    std::string m_realRoot;
};

// Chooses the store for a location: an existing directory gives a LocalStore, a location starting with
// "s3://" an S3Store, one starting with "http" (also "https") an HttpStore; anything else gives false with
// `store` unchanged. On a match the new store replaces `store` and the result is its Open.
TS_API bool CreateStore(const boost::filesystem::path& location, StorePtr& store,
                        const boost::filesystem::path& cacheDir);
}

#pragma once

// Zarr::CacheStore: the local copy of what a remote store downloaded, below one folder, within a byte
// limit. Chunk files carry least-recently-used stamps (a counter, not clock time) kept in
// ".Tessaly/cacheInfo.json"; the oldest go first when the limit is exceeded.
//
// The folder may be a project's own folder, so only files below the levels' array folders are stamped,
// counted or evicted; metadata files never are. Files and folders are created without following links, and
// a cache made without a folder lives in a fresh temporary folder that is deleted with the store.
//
// Every value is written to a temporary file (".NAME.tmp.PID.N") and renamed into place, with a trailer of
// 12 bytes: the XXH3 64-bit hash of the value (little-endian) and the mark "TZc1". A read checks it; a copy
// whose trailer does not match (flipped bits, a file cut short, a file from elsewhere) is removed and reads
// as absent, so the remote store fetches it again. Temporary files whose writing process is gone are
// removed when the folder is scanned.
//
// Several processes may cache into one folder. The file ".TessalyZarrCache" in the folder holds the bytes
// of the counted files (uint64, little-endian, at offset 8 after the mark "TZs1") for all of them. Every
// change of the folder's files (a write's rename, an eviction, a clearing) happens under a write lock of
// that file (an open-file-description lock on byte 1) together with the change of the total, so the limit
// holds for the folder, not per process: a process whose own files do not bring the total under the limit
// evicts the other files it finds, oldest first. Every open cache holds a read lock on byte 0; the first one
// to find no other reconciles the total with the files on disk.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Import/Readers/Zarr/ZarrStore.h"
#include "TsApi.h"

namespace Zarr
{
// "cacheInfo.json": the limit and the stamp record (int32 count, then per key in ascending order an int32
// length, the key's bytes and a uint64 stamp; little-endian; Base64). Written by JsonCpp's styled writer.
TS_API std::string WriteCacheInfo(uint64_t limit, const std::map<std::string, uint64_t>& stamps);
// Each member is taken when present and well-formed: `hasLimit` tells whether the limit was. A stamp
// record that is cut short or names an unsafe key is refused whole (no stamps). False when the text is no
// JSON object.
TS_API bool ReadCacheInfo(const std::string& text, uint64_t& limit, bool& hasLimit,
                          std::map<std::string, uint64_t>& stamps);

// True for the names of Zarr metadata files, which a cache keeps but never stamps, counts or evicts.
TS_API bool IsMetadataKey(const std::string& key);

// The 12 bytes the cache writes after a value of `size` bytes (see below).
TS_API std::string CacheTrailer(const char* data, size_t size);
// The value of a cached file (without its trailer, in memory) when the trailer checks out; false for any
// other file.
TS_API bool UnwrapCachedValue(const QV::FileHandle& file, QV::FileHandle& value);

class TS_API CacheStore : public Store
{
public:
    CacheStore();
    ~CacheStore() override;

    // `location`: the remote store's location (unused but for messages). An empty `cacheDir` makes a fresh
    // temporary folder.
    bool Open(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir) override;
    bool Exists(const boost::filesystem::path& key) override;
    QV::FileHandle Get(const boost::filesystem::path& key, bool refetch) override;
    using Store::Get;
    // A value whose trailer checks out, without its trailer (a touch of its stamp); ABSENT for a damaged
    // copy, which is removed.
    ReadResult Read(const boost::filesystem::path& key, bool refetch) override;
    // Removes each level folder (an empty or unsafe prefix is refused) and forgets every stamp.
    void ClearLocalCache(const std::vector<boost::filesystem::path>& levelPrefixes) override;
    uint64_t GetLocalCacheSize() override;
    void SetLocalCacheLimit(uint64_t bytes) override;
    uint64_t GetLocalCacheLimit() override;
    StoreType GetStoreType() override;
    boost::filesystem::path GetLocalPath() override;
    // Sets the folders that count and reconciles the stamps with the files found there.
    void SetLevels(const std::vector<std::string>& arrayPaths, uint64_t maxChunkBytes) override;

    // Writes the value on the process-wide task pool, then removes the key's pending mark.
    void StoreAsync(const std::string& key, QV::FileHandle handle);
    bool IsPending(const std::string& key);
    // False when the key was already pending.
    bool MarkPending(const std::string& key);
    void UnmarkPending(const std::string& key);
    // Waits (without any lock of the caller) until the key is no longer pending or `timeoutMs` passed;
    // true when it is no longer pending.
    bool WaitWhilePending(const std::string& key, uint64_t timeoutMs);
    // Waits until every queued write has ended.
    void WaitForWrites();

    void EnforceLimit();
    void SaveInfo();
    bool IsTemporary() const { return m_temporary; }
    // Temporary files of ended processes this cache removed.
    uint64_t GetRemovedTemporaryCount();

private:
    // Under mutex A: the folder's change lock, with the shared total read into m_size; EndChange writes
    // m_size back and releases the lock.
    void BeginChange();
    void EndChange();
    bool IsSoleUser();
    bool IsCounted(const std::string& key) const;
    // Under mutex A and the change lock.
    void Evict(const std::string& key);
    void EnforceLimitLocked(const std::string& spare);
    void EvictUnknown(const std::string& spare);
    void Reconcile();
    uint64_t ScanFolder(const boost::filesystem::path& directory, const std::string& keyPrefix);
    void RemoveOrphans(const boost::filesystem::path& directory);
    void Stamp(const std::string& key);
    void Forget(const std::string& key);
    void WriteValue(const std::string& key, const QV::FileHandle& handle);

    LocalStore m_local;
    boost::filesystem::path m_folder;
    bool m_temporary = false;
    uint64_t m_limit;
    // The bytes of the counted files in the folder (all processes' files): read from the shared total at
    // each change.
    uint64_t m_size = 0;
    std::map<std::string, uint64_t> m_keyStamps;
    std::map<uint64_t, std::string> m_stampKeys;
    uint64_t m_nextStamp = 1;
    std::mutex m_mutexA;
    std::vector<std::string> m_levelPrefixes;
    // The shared state file (-1 when it could not be made: the cache then counts for itself alone).
    int m_stateFd = -1;
    uint64_t m_removedTemporaries = 0;
    uint64_t m_damagedCopies = 0;

    std::set<std::string> m_pending;
    int m_writesInFlight = 0;
    std::mutex m_mutexB;
    std::condition_variable m_pendingChanged;
};
}

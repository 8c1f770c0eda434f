#pragma once

// Zarr stores on a web server (HttpStore) and in an S3 bucket (S3Store). Every downloaded value is kept in a
// CacheStore; concurrent requests for one key download it once. Requests go through a private
// WebUtils::Service of four connections per hardware thread, so they are bounded by its connect and
// inactivity limits (RemoteLimits), and a body longer than a value may be is refused.

#include <memory>
#include <mutex>
#include <string>

#include "Foundation/Voxels/Readers/Zarr/ZarrCache.h"
#include "Foundation/Voxels/Readers/Zarr/ZarrStore.h"
#include "Online/WebUtils/AwsAuth.h"
#include "Online/WebUtils/WebUtils.h"
#include "TsApi.h"

namespace Zarr
{
// Limits of every remote transfer, in seconds. Stores read them when they open.
struct TS_API RemoteLimits
{
    uint32_t connectTimeout = 5;
    uint32_t inactivityTimeout = 20;
};
TS_API RemoteLimits& GetRemoteLimits();

// The largest metadata file a remote store downloads.
constexpr uint64_t k_maxMetadataBytes = uint64_t(16) << 20;

class TS_API RemoteStore : public Store
{
public:
    ~RemoteStore() override;

    bool Exists(const boost::filesystem::path& key) override;
    QV::FileHandle Get(const boost::filesystem::path& key, bool refetch) override;
    using Store::Get;
    void ClearLocalCache(const std::vector<boost::filesystem::path>& levelPrefixes) override;
    uint64_t GetLocalCacheSize() override;
    void SetLocalCacheLimit(uint64_t bytes) override;
    uint64_t GetLocalCacheLimit() override;
    boost::filesystem::path GetLocalPath() override;
    int GetReadAttempts() override;
    void SetLevels(const std::vector<std::string>& arrayPaths, uint64_t maxChunkBytes) override;

    CacheStore& GetCache() { return m_cache; }

protected:
    // The request for one key (GET, or HEAD when `head`), URL and signature included.
    virtual WebUtils::UrlRequest MakeRequest(const std::string& key, bool head) = 0;
    void StartService();
    bool OpenCache(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir);
    bool IsUsable();
    // Sends and waits; the response is never null.
    WebUtils::UrlResponsePtr Send(WebUtils::UrlRequest request);

    std::mutex m_storeMutex;
    CacheStore m_cache;
    std::unique_ptr<WebUtils::Service> m_service;
    uint64_t m_maxChunkBytes = 0;
};

class TS_API HttpStore : public RemoteStore
{
public:
    ~HttpStore() override;
    // `location`: an "http://" or "https://" URL. Scheme, host and port are kept; each path component is
    // decoded and escaped once.
    bool Open(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir) override;
    StoreType GetStoreType() override;
    const std::string& GetBaseUrl() const { return m_baseUrl; }

protected:
    WebUtils::UrlRequest MakeRequest(const std::string& key, bool head) override;

private:
    std::string m_baseUrl;
};

class TS_API S3Store : public RemoteStore
{
public:
    ~S3Store() override;
    // `location`: "s3://BUCKET/PREFIX". The bucket must follow S3's naming rules; its region is asked of
    // S3 over HTTPS (or of the endpoint override) and must look like a region name.
    bool Open(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir) override;
    StoreType GetStoreType() override;
    const std::string& GetRegion() const { return m_region; }

protected:
    WebUtils::UrlRequest MakeRequest(const std::string& key, bool head) override;

private:
    std::string m_bucket;
    std::string m_prefix;
    std::string m_region;
    WebUtils::AwsCredentials m_credentials;
};

// The HTTP base URL of a location, or empty when it is no http(s) URL.
TS_API std::string HttpBaseUrl(const std::string& location);
}

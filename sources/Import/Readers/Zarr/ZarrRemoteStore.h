#pragma once

// Zarr stores on a web server (HttpStore) and in an S3 bucket (S3Store). Every downloaded value is kept in a
// CacheStore; concurrent requests for one key download it once. Requests go through a private
// WebUtils::Service of RemoteTransfers() connections (ZarrStore.h), so they are bounded by its connect and
// inactivity limits (RemoteLimits), and a body longer than a value may be is refused.
//
// An answer of 404 (or 410) means the key has no value (ABSENT). Every other failure (a 5xx, 403 or other
// error status, a time-out, a connection closed early or refused, a body over the bound, a refused
// redirect; not a certificate that is not trusted or names another host, which is final at once) is tried
// again, up to the setting "zarrRetryCount" times, after a pause that starts at
// "zarrRetrySeconds" and doubles each time; when the last attempt fails too the read is FAILED, its text
// naming the redacted URL, the last answer and the attempts made.

#include <memory>
#include <mutex>
#include <string>

#include "Import/Readers/Zarr/ZarrCache.h"
#include "Import/Readers/Zarr/ZarrStore.h"
#include "Network/WebUtils/AwsAuth.h"
#include "Network/WebUtils/WebUtils.h"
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

// How a store retries a failed transfer: from the settings "zarrRetryCount" (0 to 10) and
// "zarrRetrySeconds" (0 to 60), read when the store opens.
struct TS_API RetryPolicy
{
    int retries = 3;
    double firstPauseSeconds = 0.5;

    static RetryPolicy FromSettings();
    // The pause before attempt `attempt` (1 for the first retry).
    double PauseBefore(int attempt) const;
    // Every pause of a key's attempts together.
    double TotalPauses() const;
};

class TS_API RemoteStore : public Store
{
public:
    ~RemoteStore() override;

    bool Exists(const boost::filesystem::path& key) override;
    QV::FileHandle Get(const boost::filesystem::path& key, bool refetch) override;
    using Store::Get;
    ReadResult Read(const boost::filesystem::path& key, bool refetch) override;
    void ClearLocalCache(const std::vector<boost::filesystem::path>& levelPrefixes) override;
    uint64_t GetLocalCacheSize() override;
    void SetLocalCacheLimit(uint64_t bytes) override;
    uint64_t GetLocalCacheLimit() override;
    boost::filesystem::path GetLocalPath() override;
    int GetReadAttempts() override;
    void SetLevels(const std::vector<std::string>& arrayPaths, uint64_t maxChunkBytes) override;

    CacheStore& GetCache() { return m_cache; }
    const RetryPolicy& GetRetryPolicy() const { return m_retry; }

protected:
    // The request for one key (GET, or HEAD when `head`), URL and signature included.
    virtual WebUtils::UrlRequest MakeRequest(const std::string& key, bool head) = 0;
    void StartService();
    bool OpenCache(const boost::filesystem::path& location, const boost::filesystem::path& cacheDir);
    bool IsUsable();
    // Sends and waits; the response is never null.
    WebUtils::UrlResponsePtr Send(WebUtils::UrlRequest request);
    // One key from the server, with the retries of the policy: FOUND (a GET's body, an empty handle for a
    // HEAD), ABSENT or FAILED.
    ReadResult Fetch(const std::string& key, bool head, uint64_t maxBytes);

    std::mutex m_storeMutex;
    CacheStore m_cache;
    std::unique_ptr<WebUtils::Service> m_service;
    uint64_t m_maxChunkBytes = 0;
    RetryPolicy m_retry;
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

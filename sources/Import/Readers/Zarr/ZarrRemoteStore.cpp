/*
 * Reads the keys of a Zarr store over HTTP(S) or from an S3 bucket, with a disk cache in front of
 * the network. RemoteStore holds the common path: Read looks in m_cache, normally lets one caller
 * per key download while the others wait, and leaves the transfer to Fetch, which retries with
 * growing pauses and sorts the answer into found, absent or failed. HttpStore and S3Store supply
 * the addressing, their Open by checking the location and their MakeRequest by building the
 * request for a key. Open has to run before any read: it sets the address and the retry policy,
 * starts the service and opens the cache, in that order, because the IsUsable call at its end
 * already goes through all of them.
 */
#include "Import/Readers/Zarr/ZarrRemoteStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Import/Readers/ReaderLog.h"

namespace fs = boost::filesystem;

namespace Zarr
{
namespace
{
// -1 marks a character that is no hex digit; PercentDecode relies on it to tell an escape from a
// plain '%'.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes "%20" to a space; a '%' without two hex digits after it is kept as it stands, so "50%"
// and "%zz" come out unchanged.
std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0)
        {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// Escapes a key segment by segment, so that the '/' between segments stays a separator in the URL
// instead of being escaped with the rest.
std::string EscapedKey(const std::string& key)
{
    std::string out;
    size_t begin = 0;
    // "<=" lets a key that ends in '/' run once more with an empty last segment, which keeps its
    // trailing slash; an empty key gives an empty result.
    while (begin <= key.size())
    {
        size_t end = key.find('/', begin);
        if (end == std::string::npos)
            end = key.size();
        std::string part;
        WebUtils::UrlEscape(key.substr(begin, end - begin), part);
        if (begin != 0)
            out += '/';
        out += part;
        begin = end + 1;
    }
    return out;
}
}

// One set of limits for the whole process, handed out by reference so that it can be changed.
// StartService copies the values, so a change reaches the connections of services started later
// only.
RemoteLimits& GetRemoteLimits()
{
    static RemoteLimits s_limits;
    return s_limits;
}

// Settings outside the ranges are pulled in: 0 to 10 retries, and a first pause of 0 to 60
// seconds.
RetryPolicy RetryPolicy::FromSettings()
{
    RetryPolicy policy;
    policy.retries = std::clamp(ConfigManager::GetIntVariable("zarrRetryCount"), 0, 10);
    const double seconds = double(ConfigManager::GetFloatVariable("zarrRetrySeconds"));
    // std::clamp would pass a NaN through, and the pause later becomes a sleep and a wait limit,
    // so a value that is not finite counts as no pause.
    policy.firstPauseSeconds = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 60.0) : 0.0;
    return policy;
}

// The pause doubles with each retry: with a first pause of 0.5 s, attempts 1, 2 and 3 wait 0.5, 1
// and 2 s. Attempt 0 is the first try and does not wait. The shift is capped at 20 so that it
// stays within its 64 bits for a large attempt number.
double RetryPolicy::PauseBefore(int attempt) const
{
    return attempt <= 0 ? 0.0 : firstPauseSeconds * double(uint64_t(1) << std::min(attempt - 1, 20));
}

double RetryPolicy::TotalPauses() const
{
    double total = 0.0;
    for (int attempt = 1; attempt <= retries; ++attempt)
        total += PauseBefore(attempt);
    return total;
}

std::string HttpBaseUrl(const std::string& location)
{
    size_t schemeEnd = std::string::npos;
    if (location.rfind("http://", 0) == 0)
        schemeEnd = 7;
    else if (location.rfind("https://", 0) == 0)
        schemeEnd = 8;
    if (schemeEnd == std::string::npos)
        return std::string();
    const size_t hostEnd = std::min(location.find_first_of("/?#", schemeEnd), location.size());
    const std::string authority = location.substr(schemeEnd, hostEnd - schemeEnd);
    if (authority.empty() || authority.find_first_of(" \t\r\n\\") != std::string::npos)
        return std::string();
    std::string base = location.substr(0, schemeEnd) + authority;
    // Query and fragment are dropped here. With neither present the count comes out huge, and
    // substr cuts it to the end of the text.
    const std::string path = location.substr(hostEnd, location.find_first_of("?#", hostEnd) - hostEnd);
    size_t begin = 0;
    while (begin < path.size())
    {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".")
        {
            std::string escaped;
            // Decoded before it is escaped, so that a segment the user pasted already escaped does
            // not have its '%' escaped a second time.
            WebUtils::UrlEscape(PercentDecode(part), escaped);
            base += "/" + escaped;
        }
        begin = end + 1;
    }
    return base;
}

// [SECTION] RemoteStore

RemoteStore::~RemoteStore()
{
    // Transfers end before the cache goes (the cache waits for its own writes).
    m_service.reset();
}

void RemoteStore::StartService()
{
    const RemoteLimits limits = GetRemoteLimits();
    m_service = std::make_unique<WebUtils::Service>();
    m_service->Init(RemoteTransfers(), WebUtils::ConnectionSettings(limits.connectTimeout, limits.inactivityTimeout, true,
                                                              true, 1, true, "Tessaly", false));
}

bool RemoteStore::OpenCache(const fs::path& location, const fs::path& cacheDir)
{
    return m_cache.Open(location, cacheDir);
}

// Both metadata names are looked up in the cache before anything is requested, so a cached
// "zarr.json" spares the request for a ".zattrs" that may not exist.
bool RemoteStore::IsUsable()
{
    return m_cache.Exists(".zattrs") || m_cache.Exists("zarr.json") || Exists(".zattrs") || Exists("zarr.json");
}

WebUtils::UrlResponsePtr RemoteStore::Send(WebUtils::UrlRequest request)
{
    return WebUtils::SendAndWait(*m_service, std::move(request));
}

// Asks for one key, up to retries + 1 times. A 2xx answer is FOUND, 404 and 410 are ABSENT at
// once, and anything else is tried again until the attempts run out and the result is FAILED. With
// `head` set only the status counts: no body is returned and maxBytes is not used.
ReadResult RemoteStore::Fetch(const std::string& key, bool head, uint64_t maxBytes)
{
    ReadResult result;
    std::string url;
    std::string failure;
    int attempts = m_retry.retries + 1;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(m_retry.PauseBefore(attempt)));
        // Made afresh each time: a signature carries its time.
        WebUtils::UrlRequest request = MakeRequest(key, head);
        // A 404 is an answer here, and a failed read is logged with its key by the reader.
        request.SetFailuresReportedByCaller();
        // Each pool worker keeps its own connection: a retry on one the server has closed meanwhile would be
        // sent twice by the transfer library.
        if (attempt > 0)
            request.SetFreshConnection();
        url = request.GetUrl();
        if (!head)
            request.SetMaxBodySize(maxBytes);
        WebUtils::UrlResponsePtr response = Send(request);
        const long status = response->GetStatus();
        // The status alone is not enough: a transfer can break off after its 2xx header has
        // arrived.
        if (response->IsDone() && status >= 200 && status <= 299)
        {
            result.status = ReadStatus::FOUND;
            if (!head)
            {
                result.value = response->GetSink();
                result.value.Seek(0);
            }
            return result;
        }
        // S3 answers a missing key (NoSuchKey) with 404 too.
        if (status == 404 || status == 410)
        {
            result.status = ReadStatus::ABSENT;
            return result;
        }
        failure = response->GetFailure().empty() ? "HTTP " + std::to_string(status) : response->GetFailure();
        // A certificate or host name that failed its check fails the same way again.
        if (WebUtils::IsFinalFailure(response->GetError()))
            attempts = attempt + 1;
    }
    result.status = ReadStatus::FAILED;
    result.failure = WebUtils::RedactUrl(url) + ": " + failure + " (" + std::to_string(attempts) +
                     (attempts == 1 ? " attempt)" : " attempts)");
    return result;
}

// A key that could not be asked for counts as not there, with a log line as the only difference; a
// caller that must tell the two apart has to use Read.
bool RemoteStore::Exists(const fs::path& key)
{
    if (!IsSafeKey(key) || !m_service)
        return false;
    if (m_cache.Exists(key))
        return true;
    const ReadResult result = Fetch(key.generic_string(), true, 0);
    if (result.status == ReadStatus::FAILED)
        READER_LOG(2, "%s could not be asked for: %s", key.generic_string().c_str(), result.failure.c_str());
    return result.status == ReadStatus::FOUND;
}

QV::FileHandle RemoteStore::Get(const fs::path& keyPath, bool refetch)
{
    return Read(keyPath, refetch).value;
}

// Gets a key from the cache or the network. Of several callers that want the same uncached key,
// the one that sets the pending mark downloads it, and the others wait and then find it in the
// cache. `refetch` skips both the lookup and the wait.
ReadResult RemoteStore::Read(const fs::path& keyPath, bool refetch)
{
    const std::string key = keyPath.generic_string();
    if (!IsSafeKey(key) || !m_service)
        return ReadResult();
    const RemoteLimits limits = GetRemoteLimits();
    // A download ends within its connect and inactivity limits on each attempt, with the pauses between;
    // a waiter gives up after that and downloads on its own.
    const uint64_t waitLimitMs =
        uint64_t(1000.0 * (double(m_retry.retries + 1) * double(limits.connectTimeout + limits.inactivityTimeout) +
                           m_retry.TotalPauses())) +
        2000;
    // True while this call owns the key's pending mark, which it must then give up on each way
    // out: through StoreAsync, or through UnmarkPending when there is nothing to store.
    bool marked = false;
    if (!refetch)
    {
        // A cached value is read without the store mutex, so that cached keys are read side by side; the
        // check below, under the mutex, decides who downloads a key that is not there.
        if (!m_cache.IsPending(key))
        {
            ReadResult cached = m_cache.Read(key, false);
            if (cached.status == ReadStatus::FOUND)
                return cached;
        }
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_storeMutex);
                if (!m_cache.IsPending(key))
                {
                    // Looked up again because another caller may have finished the key since the
                    // first look. Lookup and marking share one lock, so two callers cannot both
                    // find the key missing and both mark it.
                    ReadResult cached = m_cache.Read(key, false);
                    if (cached.status == ReadStatus::FOUND)
                        return cached;
                    marked = m_cache.MarkPending(key);
                    break;
                }
            }
            // Waiting without the store mutex lets other keys download meanwhile.
            if (!m_cache.WaitWhilePending(key, waitLimitMs))
                break;
        }
    }

    // Until SetLevels has given a chunk size, every key is held to the metadata limit.
    const uint64_t maxBytes = IsMetadataKey(key) || m_maxChunkBytes == 0 ? k_maxMetadataBytes : m_maxChunkBytes;
    ReadResult result = Fetch(key, false, maxBytes);
    QV::FileHandle& body = result.value;
    // A zero-byte body is a value (one that will not decode) but is never cached.
    if (result.status == ReadStatus::FOUND && body.Valid() && body.GetSize() > 0)
    {
        if (marked)
            m_cache.StoreAsync(key, body);
        else
        {
            // A refetch (or a waiter that gave up) still refreshes the cached copy.
            if (m_cache.MarkPending(key))
                m_cache.StoreAsync(key, body);
        }
        body.Seek(0);
        return result;
    }
    // Without this, callers waiting for the key would sit out their whole wait limit after a
    // failed, absent or empty answer.
    if (marked)
        m_cache.UnmarkPending(key);
    return result;
}

void RemoteStore::ClearLocalCache(const std::vector<fs::path>& levelPrefixes)
{
    m_cache.ClearLocalCache(levelPrefixes);
}

uint64_t RemoteStore::GetLocalCacheSize()
{
    return m_cache.GetLocalCacheSize();
}

void RemoteStore::SetLocalCacheLimit(uint64_t bytes)
{
    m_cache.SetLocalCacheLimit(bytes);
}

uint64_t RemoteStore::GetLocalCacheLimit()
{
    return m_cache.GetLocalCacheLimit();
}

fs::path RemoteStore::GetLocalPath()
{
    return m_cache.GetLocalPath();
}

// Independent of m_retry, whose attempts all run inside a single Fetch.
int RemoteStore::GetReadAttempts()
{
    return 2;
}

// Sets the body limit that Read passes to Fetch: an eighth and 1 MiB on top, so 64 MiB chunks may
// arrive with up to 73 MiB. The cache is given the plain size.
void RemoteStore::SetLevels(const std::vector<std::string>& arrayPaths, uint64_t maxChunkBytes)
{
    // Compressed chunks may come out a little larger than their decoded size, and a shard adds its index.
    m_maxChunkBytes = maxChunkBytes + maxChunkBytes / 8 + (uint64_t(1) << 20);
    m_cache.SetLevels(arrayPaths, maxChunkBytes);
}

// [SECTION] HttpStore

HttpStore::~HttpStore() = default;

bool HttpStore::Open(const fs::path& location, const fs::path& cacheDir)
{
    m_baseUrl = HttpBaseUrl(location.string());
    if (m_baseUrl.empty())
        return false;
    m_retry = RetryPolicy::FromSettings();
    StartService();
    if (!OpenCache(location, cacheDir))
        return false;
    return IsUsable();
}

StoreType HttpStore::GetStoreType()
{
    return StoreType::HTTP;
}

WebUtils::UrlRequest HttpStore::MakeRequest(const std::string& key, bool head)
{
    WebUtils::UrlRequest request;
    request.SetMethod(head ? WebUtils::UrlRequest::HTTP_HEAD : WebUtils::UrlRequest::HTTP_GET);
    request.SetUrl(m_baseUrl + "/" + EscapedKey(key));
    return request;
}

// [SECTION] S3Store

S3Store::~S3Store() = default;

bool S3Store::Open(const fs::path& location, const fs::path& cacheDir)
{
    const std::string text = location.string();
    if (text.rfind("s3://", 0) != 0)
        return false;
    const std::string rest = text.substr(5);
    const size_t slash = rest.find('/');
    m_bucket = rest.substr(0, slash);
    std::string prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // Cleared first because NormaliseKey is skipped for an empty, "." or "/" prefix, and a value
    // from an earlier Open would otherwise remain.
    m_prefix.clear();
    if (!prefix.empty() && prefix != "." && prefix != "/" && !NormaliseKey(prefix, m_prefix))
    {
        READER_LOG(1, "The S3 location names an unusable key prefix");
        return false;
    }
    if (!WebUtils::IsValidS3BucketName(m_bucket))
    {
        READER_LOG(1, "\"%s\" is no valid S3 bucket name", m_bucket.c_str());
        return false;
    }
    m_retry = RetryPolicy::FromSettings();
    StartService();
    m_credentials = WebUtils::AwsCredentials();

    // This request is sent unsigned: a signature needs the region, which is only being looked up
    // here.
    WebUtils::UrlRequest discovery;
    discovery.SetMethod(WebUtils::UrlRequest::HTTP_HEAD);
    discovery.SetUrl(WebUtils::S3BucketUrl(m_bucket, std::string()));
    WebUtils::UrlResponsePtr response = Send(discovery);
    const long status = response->GetStatus();
    const char* region = response->GetHeader("x-amz-bucket-region");
    if (region == nullptr)
        region = response->GetHeader("X-Amz-Bucket-Region");
    // 403 is accepted as well, since S3 names the region in the header even when it denies access
    // to the bucket.
    if ((status != 200 && status != 403) || region == nullptr || !WebUtils::IsValidAwsRegion(region))
    {
        READER_LOG(1, "The region of the S3 bucket \"%s\" could not be found", m_bucket.c_str());
        return false;
    }
    m_region = region;
    m_credentials = WebUtils::LoadAwsCredentials();
    if (!OpenCache(location, cacheDir))
        return false;
    return IsUsable();
}

StoreType S3Store::GetStoreType()
{
    return StoreType::S3;
}

WebUtils::UrlRequest S3Store::MakeRequest(const std::string& key, bool head)
{
    WebUtils::UrlRequest request;
    request.SetMethod(head ? WebUtils::UrlRequest::HTTP_HEAD : WebUtils::UrlRequest::HTTP_GET);
    const std::string objectKey = m_prefix.empty() ? key : m_prefix + "/" + key;
    request.SetUrl(WebUtils::S3ObjectUrl(m_bucket, m_region, objectKey));
    // Signed last, because the signature covers the method and the URL; a change to either after
    // this line would make it invalid.
    WebUtils::SignAwsRequest(request, m_credentials, m_region, "s3");
    return request;
}
}

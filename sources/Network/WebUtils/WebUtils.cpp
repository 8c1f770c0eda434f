/*
 * Runs HTTP requests on worker threads over libcurl, whose functions come from a module loaded at
 * first use. Service::AddRequest queues a request with its response; a worker takes the pair, its
 * UrlConnection sets up the handle and performs the transfer, and the finished callback runs once
 * the outcome is in the response. Copies of a UrlRequest share one state, which lets a cancel from
 * another thread find it. The hooks given to libcurl stop transfers that are cancelled, too large
 * or too slow, and redirects are checked hop by hop so that credentials stay with their origin.
 */
#include "Network/WebUtils/WebUtils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <curl/curl.h>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/CurlLibrary.h"
#include "Platform/EngineModule.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/QVSystem.h"

// Level 0 is plain information; other levels also print the place the message came from. The
// do/while makes the macro a single statement, so it can be the body of an if without braces.
#define WEB_LOG(level, ...)                                                                                   \
    do                                                                                                        \
    {                                                                                                         \
        Print(level, __VA_ARGS__);                                                                            \
        if ((level) != 0)                                                                                     \
            PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                              \
    } while (false)

namespace WebUtils
{
namespace
{
Platform::EngineModule<CurlFunctions> s_curlModule(k_curlModule, k_curlModuleEntry);

// libcurl's functions where the module is known to be loaded: on a handle, a list or a URL that it made.
const CurlFunctions& Curl()
{
    return *s_curlModule.Get();
}
}

// Tells whether libcurl can be used, loading it if need be. Curl() dereferences the same pointer
// without a test, so code that does not yet hold an object made by libcurl has to ask here first,
// as ParseOrigin and AddHeader do.
const CurlFunctions* CurlLibrary(std::string* error)
{
    return s_curlModule.Get(error);
}

struct UrlRequestState
{
    // Copies of a UrlRequest point at one state, so a change made through one copy is seen by the
    // others. Where locks nest, the order is service, connection, request: nothing that holds
    // `mutex` goes on to take one of the other two.
    std::string url;
    uint32_t port = 0;
    std::string data;
    // In seconds; -1 takes the connection's own inactivity limit and 0 switches that check off.
    std::atomic<int> timeout{-1};
    int method = UrlRequest::HTTP_NONE;
    std::atomic<int> state{UrlConnection::IDLE};
    // Owned here, grown by AddHeader. libcurl keeps the bare pointer and makes no copy, so the
    // list has to outlive the transfer.
    curl_slist* headers = nullptr;
    std::string sigV4Scope;
    // Access key and secret joined by a colon, the form CURLOPT_USERPWD takes.
    std::string sigV4Credentials;
    // 0 means no limit.
    uint64_t maxBodySize = 0;
    int64_t expectedBodySize = -1; // -1: not known
    uint32_t deadlineSeconds = 0;
    bool secretInPathOrBody = false;
    std::string loggedUrl;
    bool failuresReportedByCaller = false;
    bool freshConnection = false;
    // Set by a cancel that met the request between the queue and its connection; the attach then refuses it.
    // Cleared when the request is queued again.
    std::atomic<bool> cancelRequested{false};
    std::mutex mutex;
    UrlRequest::FinishedCallback finished;
    std::function<void(int)> progress;
    std::function<void(double)> contentLength;
    std::function<void(uint64_t, uint64_t)> uploadProgress;

    ~UrlRequestState()
    {
        if (headers != nullptr)
            Curl().slist_free_all(headers);
        // The secret does not linger in freed memory.
        std::fill(sigV4Credentials.begin(), sigV4Credentials.end(), '\0');
    }

    // The URL the request is sent to first (a GET's data is its query). Under `mutex`.
    std::string EffectiveUrl() const
    {
        return method == UrlRequest::HTTP_GET && !data.empty() ? url + "?" + data : url;
    }
    // A signature, a secret header or a URL password: what must never reach another origin. Under `mutex`.
    bool CarriesCredentials() const;
    // The address as a log line may show it. Under `mutex`.
    std::string LoggedUrl() const;
};

namespace
{
// [SECTION] libcurl's global state

std::mutex s_curlMutex;
// The number of Service objects that hold libcurl's global state. The first one initialises it and
// the last one cleans it up, both under s_curlMutex.
int s_curlCount = 0;
bool s_curlInitialised = false;

// A false result leaves the count untouched, so that caller must not release. Service remembers
// the result in m_curlAcquired for its destructor.
bool AcquireCurl()
{
    std::lock_guard<std::mutex> lock(s_curlMutex);
    if (s_curlCount != 0)
    {
        ++s_curlCount;
        return true;
    }
    std::string error;
    if (CurlLibrary(&error) == nullptr)
    {
        WEB_LOG(2, "%s", error.c_str());
        return false;
    }
    Print(0, "Initialize Curl");
    if (Curl().global_init(CURL_GLOBAL_ALL) != CURLE_OK)
    {
        WEB_LOG(2, "Curl initialization failed");
        Curl().global_cleanup();
        return false;
    }
    s_curlInitialised = true;
    s_curlCount = 1;
    return true;
}

void ReleaseCurl()
{
    std::lock_guard<std::mutex> lock(s_curlMutex);
    if (!s_curlInitialised)
        return;
    if (--s_curlCount == 0)
    {
        Print(0, "Destroy Curl");
        Curl().global_cleanup();
        s_curlInitialised = false;
    }
}

// Cuts spaces and control bytes from both ends, '!' being the first character after the space in
// ASCII. The unsigned casts matter where char is signed: bytes from 0x80 up would compare as
// negative and be cut as well. The blank line that ends a header block, "\r\n", comes out empty.
std::string StripLine(const char* data, size_t size)
{
    size_t begin = 0;
    size_t end = size;
    while (begin < end && static_cast<unsigned char>(data[begin]) < '!')
        ++begin;
    while (end > begin && static_cast<unsigned char>(data[end - 1]) < '!')
        --end;
    return std::string(data + begin, end - begin);
}

// Compared in lower case because header names do not depend on case. CarriesCredentials uses the
// list to tie a request to its origin, and RunRequest uses it to hide values in the log, so a new
// secret-bearing header has to be added here to get both.
bool IsSecretHeader(const std::string& name)
{
    static const char* const k_secret[] = {"authorization", "proxy-authorization", "x-amz-security-token",
                                           "cookie", "set-cookie", "token-authorization"};
    std::string lower = name;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* secret : k_secret)
        if (lower == secret)
            return true;
    return false;
}

bool HasUserInfo(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", hostStart);
    const size_t at = url.find('@', hostStart);
    return at != std::string::npos && (authorityEnd == std::string::npos || at < authorityEnd);
}

bool IsRedirectStatus(long status)
{
    // A 304 is left out: it answers a conditional request and sends nobody elsewhere.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Scheme, host and port of an absolute URL, through libcurl's own URL parser (the one that sends it).
bool ParseOrigin(const std::string& url, std::string& scheme, std::string& host, std::string& port)
{
    if (CurlLibrary() == nullptr)
        return false;
    CURLU* handle = Curl().url();
    if (handle == nullptr)
        return false;
    // The flag lets a scheme libcurl cannot send parse as well, so that CheckRedirect sees its
    // name and can refuse it for that.
    bool parsed = Curl().url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    const auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
        char* text = nullptr;
        if (Curl().url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr)
            return false;
        // The text belongs to libcurl, so it is copied and then returned through libcurl's own
        // free.
        out = text;
        Curl().free(text);
        return true;
    };
    parsed = parsed && part(CURLUPART_SCHEME, 0, scheme) && part(CURLUPART_HOST, 0, host);
    if (parsed && !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port))
        port.clear();
    Curl().url_cleanup(handle);
    // Scheme and host do not depend on case, and CheckRedirect compares them as plain strings.
    scheme = Lower(scheme);
    host = Lower(host);
    return parsed && !host.empty();
}
}

bool UrlRequestState::CarriesCredentials() const
{
    // The cheap tests come first; after them the header lines are parsed one by one. AttachRequest
    // asks once and keeps the answer in the transfer context, where each redirect check reads it.
    if (!sigV4Scope.empty() || secretInPathOrBody || HasUserInfo(url))
        return true;
    for (const curl_slist* header = headers; header != nullptr; header = header->next)
    {
        std::string name;
        std::string value;
        if (header->data != nullptr && ParseHeaderLine(header->data, name, value) && IsSecretHeader(name))
            return true;
    }
    return false;
}

std::string UrlRequestState::LoggedUrl() const
{
    if (!secretInPathOrBody)
        return RedactUrl(EffectiveUrl());
    if (!loggedUrl.empty())
        return loggedUrl;
    const std::string origin = UrlOrigin(url);
    return (origin.empty() ? std::string("(an address that does not parse)") : origin) + "/(hidden)";
}

// [SECTION] Free functions

bool UrlEscape(const std::string& in, std::string& out)
{
    // Works on bytes, so a UTF-8 character of two bytes becomes two escapes. The byte 0xE9 splits
    // into 14 and 9 and gives "%E9".
    static const char k_hex[] = "0123456789ABCDEF";
    out.clear();
    for (unsigned char c : in)
    {
        // The bound of 0x80 keeps a locale with accented letters from passing them as plain ones.
        // In the next test zero is excluded by hand, because strchr also finds the string's
        // terminator.
        if (std::isalnum(c) && c < 0x80)
            out += char(c);
        else if (std::strchr("$-_.+!*'(),", c) != nullptr && c != 0)
            out += char(c);
        else
        {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 15];
        }
    }
    return true;
}

// Stricter than UrlEscape: just the unreserved characters of RFC 3986 stay, so "+" becomes "%2B"
// where UrlEscape keeps it. "/" becomes "%2F", which is why EscapeS3Key passes one path segment at
// a time.
std::string EscapeUriComponent(const std::string& in)
{
    static const char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in)
    {
        if ((std::isalnum(c) && c < 0x80) || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else
        {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 15];
        }
    }
    return out;
}

std::string RedactUrl(const std::string& url)
{
    std::string text = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = text.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = text.find('/', hostStart);
    // Searched backwards from the path, so a password that itself contains an "@" is removed as a
    // whole.
    const size_t at = text.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at != std::string::npos && at >= hostStart)
        text.erase(hostStart, at + 1 - hostStart);
    return text;
}

bool ParseHeaderLine(const std::string& line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    size_t nameEnd = colon;
    while (nameEnd > 0)
    {
        const unsigned char c = static_cast<unsigned char>(line[nameEnd - 1]);
        if (c > ' ' && c != ':' && c != 0x7f)
            break;
        --nameEnd;
    }
    size_t valueStart = colon + 1;
    while (valueStart < line.size())
    {
        const unsigned char c = static_cast<unsigned char>(line[valueStart]);
        if (c > ' ' && c != ':' && c != 0x7f)
            break;
        ++valueStart;
    }
    // A header with an empty value counts as not parsed; `name` and `value` are then left as they
    // were.
    if (valueStart >= line.size())
        return false;
    name = line.substr(0, nameEnd);
    value = line.substr(valueStart);
    return true;
}

std::string UrlOrigin(const std::string& url)
{
    std::string scheme, host, port;
    if (!ParseOrigin(url, scheme, host, port))
        return std::string();
    return scheme + "://" + host + ":" + port;
}

RedirectVerdict CheckRedirect(const std::string& from, const std::string& to, bool carriesCredentials)
{
    // The order of the tests decides which refusal is reported. An address that does not parse, on
    // either side, is reported as a scheme refusal.
    std::string fromScheme, fromHost, fromPort, toScheme, toHost, toPort;
    if (!ParseOrigin(from, fromScheme, fromHost, fromPort) || !ParseOrigin(to, toScheme, toHost, toPort) ||
        (toScheme != "http" && toScheme != "https"))
        return RedirectVerdict::REFUSED_SCHEME;
    if (fromScheme == "https" && toScheme == "http")
        return RedirectVerdict::REFUSED_DOWNGRADE;
    const bool sameOrigin = fromScheme == toScheme && fromHost == toHost && fromPort == toPort;
    if (!sameOrigin && carriesCredentials)
        return RedirectVerdict::REFUSED_CROSS_ORIGIN;
    return RedirectVerdict::FOLLOW;
}

std::string FailureCause(const UrlResponse& response)
{
    // A status such as 404 is an answer and no transport error: RunRequest stores it with the
    // error SUCCESS and the text "HTTP 404", and here it reads "server answered 404". It has to be
    // tested before the stored text, which would otherwise win.
    if (response.GetError() == UrlConnection::SUCCESS && response.GetStatus() >= 400)
        return "server answered " + std::to_string(response.GetStatus());
    if (!response.GetFailure().empty())
        return response.GetFailure();
    return response.HasFailed() ? std::string("no answer") : std::string();
}

// Failures that the same request would meet again if it were repeated. Timeouts and broken
// connections are not among them.
bool IsFinalFailure(UrlConnection::ErrorType error)
{
    return error == UrlConnection::CERTIFICATE_UNTRUSTED || error == UrlConnection::HOST_MISMATCH ||
           error == UrlConnection::INSECURE_REFUSED;
}

namespace
{
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // With months numbered from March = 0, (153 * m + 2) / 5 is the number of days before month m:
    // 0 for March, 31 for April, 61 for May.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. For 6
    // November 1994: era 4, year 394 of it, day 250 of the year, so 584388 + 144155 - 719468 =
    // 9075.
    return era * 146097 + dayOfEra - 719468;
}

// `count` decimal digits at `at`, or -1.
int64_t Digits(const std::string& text, size_t at, size_t count)
{
    // A sign or a space is no digit and gives -1 too. ParseImfFixdate needs no extra test for
    // that, because its range checks refuse -1.
    if (at + count > text.size())
        return -1;
    int64_t value = 0;
    for (size_t i = at; i < at + count; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970, or false. Names are matched as written (the format
// is fixed and case-sensitive), never through the process locale.
bool ParseImfFixdate(const std::string& text, int64_t& seconds)
{
    static const char* const k_days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length is tested first, since the fixed positions that follow rely on all 29 characters
    // being there.
    if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return false;
    // The weekday has to be one of the known names but is not compared with the date.
    if (std::none_of(std::begin(k_days), std::end(k_days), [&](const char* day) { return text.compare(0, 3, day) == 0; }))
        return false;
    // Stays 0 when no name matches, which the range check below refuses.
    int64_t month = 0;
    for (int64_t i = 0; i < 12; ++i)
        if (text.compare(8, 3, k_months[i]) == 0)
            month = i + 1;
    const int64_t day = Digits(text, 5, 2);
    const int64_t year = Digits(text, 12, 4);
    const int64_t hour = Digits(text, 17, 2);
    const int64_t minute = Digits(text, 20, 2);
    const int64_t second = Digits(text, 23, 2);
    // A second of 60 is let through for leap seconds.
    if (month == 0 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return false;
    // "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 * 86400 + 28800 + 2940 + 37 = 784111777.
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}
}

bool ParseRetryAfter(const std::string& value, int64_t now, uint64_t& seconds)
{
    const size_t begin = value.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    const std::string text = value.substr(begin, value.find_last_not_of(" \t") + 1 - begin);
    // Retry-After has two forms. Digits alone are a delay in seconds; other text has to be a date,
    // and the wait is then its distance from `now`.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        uint64_t delta = 0;
        for (const char c : text)
        {
            const uint64_t digit = uint64_t(c - '0');
            // Tested before multiplying, so an oversized delay saturates where it would wrap round
            // to a short one. For "18446744073709551616" the last step has delta
            // 1844674407370955161 and digit 6; (UINT64_MAX - 6) / 10 is one less than delta, so
            // the result is UINT64_MAX.
            if (delta > (UINT64_MAX - digit) / 10)
            {
                seconds = UINT64_MAX;
                return true;
            }
            delta = delta * 10 + digit;
        }
        seconds = delta;
        return true;
    }
    int64_t at = 0;
    if (!ParseImfFixdate(text, at))
        return false;
    // In unsigned arithmetic: the distance from a `now` far in the past may not fit a signed difference.
    seconds = at > now ? uint64_t(at) - uint64_t(now) : 0;
    return true;
}

bool RetryAfterSeconds(const UrlResponse& response, uint64_t& seconds)
{
    // The first header of that name decides, even if its value does not parse. A date is measured
    // against this machine's clock.
    for (const auto& [name, value] : response.GetHeaders())
        if (Lower(name) == "retry-after")
            return ParseRetryAfter(value, int64_t(std::time(nullptr)), seconds);
    return false;
}

uint32_t OnlineRequestSeconds()
{
    // The lower bound of 1 matters: SetDeadline takes 0 as no deadline, so a setting of 0 would
    // otherwise leave JSON requests unbounded in time.
    return uint32_t(std::clamp(ConfigManager::GetIntVariable("onlineRequestSeconds"), 1, 3600));
}

void BoundJsonReply(UrlRequest& request)
{
    request.SetMaxBodySize(k_maxJsonReplyBytes);
    request.SetDeadline(OnlineRequestSeconds());
}

std::string AppendUrlSlash(const std::string& a)
{
    return a + "/";
}

std::string BuildServiceUrl(const std::string& base, const std::string& endpoint)
{
    return base + "/" + endpoint + "/";
}

std::string BuildServiceUrlFromString(const std::string& base, const std::string& endpoint)
{
    return BuildServiceUrl(base, endpoint);
}

std::string BuildDownloadUrl(const std::string& first, const std::string& second)
{
    return BuildServiceUrl(first, second);
}

std::string BuildServiceUrlWithArgs(const std::string& base, const std::string& endpoint, const std::string& a,
                                    const std::string& b)
{
    return base + "/" + endpoint + "/" + a + "/" + b + "/";
}

UrlResponsePtr SendAndWait(Service& service, UrlRequest request, QV::FileHandle sink)
{
    // Shared with the callback, which may still be running when this returns.
    struct Waiter
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    // Replaces any finished callback the request already had. Since this blocks until a worker has
    // run the new one, calling it from inside a callback ties up that worker for the whole wait,
    // and if the callbacks of all workers did so none would be left to serve the queue.
    auto waiter = std::make_shared<Waiter>();
    request.SetFinishedCallback([waiter](UrlResponsePtr) {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->done = true;
        waiter->ended.notify_all();
    });
    UrlResponsePtr result = service.AddRequest(request, sink);
    // The transfer is bounded by the connection's connect and inactivity limits, so this ends.
    {
        std::unique_lock<std::mutex> lock(waiter->mutex);
        // The predicate covers a request that ended before the wait began, whose notification has
        // already gone by.
        waiter->ended.wait(lock, [&] { return waiter->done; });
    }
    // The callback is left in place: the worker may still be inside it, and clearing it now would destroy
    // the function while it runs. It holds nothing but the waiter.
    return result;
}

// [SECTION] ConnectionSettings

ConnectionSettings::ConnectionSettings(uint32_t connectTimeout, uint32_t timeout, bool dumpRequest,
                                       bool enableCompression, uint32_t maxConnections, bool doRedirect,
                                       std::string userAgent, bool verbose)
    : m_timeout(timeout), m_doRedirect(doRedirect), m_connectTimeout(connectTimeout),
      m_maxConnections(maxConnections), m_userAgent(std::move(userAgent)), m_enableCompression(enableCompression),
      m_dumpRequest(dumpRequest), m_verbose(verbose)
{
}

// [SECTION] UrlRequest

UrlRequest::UrlRequest() : m_state(std::make_shared<UrlRequestState>())
{
}

void UrlRequest::SetUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify url of a running request");
        return;
    }
    // Returns a finished or failed request to IDLE, the one state Apply accepts. A request that is
    // to be sent again therefore needs its URL set again, even to the same address.
    m_state->state.store(UrlConnection::IDLE);
    m_state->url = url;
}

std::string UrlRequest::GetUrl() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->url;
}

void UrlRequest::SetMethod(int method)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify method of a running request [%s]", m_state->LoggedUrl().c_str());
        return;
    }
    m_state->method = method;
}

void UrlRequest::SetData(const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify data of a running request [%s]", m_state->LoggedUrl().c_str());
        return;
    }
    // For a GET this is the query string; for a POST, PATCH or PUT it is the body. Apply does not
    // use it for the other methods.
    m_state->data = data;
}

void UrlRequest::AddFormField(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify data of a running request [%s]", m_state->LoggedUrl().c_str());
        return;
    }
    if (!m_state->data.empty())
        m_state->data += "&";
    // Builds "a=1&b=2" from the text as given, so a name or value that contains "&", "=" or other
    // special characters has to be escaped by the caller.
    m_state->data += name + "=" + value;
}

void UrlRequest::ClearData()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify data of a running request [%s]", m_state->LoggedUrl().c_str());
        return;
    }
    m_state->data.clear();
}

void UrlRequest::AddHeader(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify headers of a running request [%s]", m_state->LoggedUrl().c_str());
        return;
    }
    // Without the module there is no list to build and the header is dropped. Such a request
    // cannot be sent either: AttachRequest fails it with the module's own message.
    const CurlFunctions* curl = CurlLibrary();
    if (curl == nullptr)
        return;
    const std::string line = name + ": " + value;
    // libcurl copies the text, so `line` may end here.
    m_state->headers = curl->slist_append(m_state->headers, line.c_str());
}

void UrlRequest::ClearHeaders()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify headers of a running request [%s]", m_state->LoggedUrl().c_str());
        return;
    }
    if (m_state->headers != nullptr)
        Curl().slist_free_all(m_state->headers);
    m_state->headers = nullptr;
}

void UrlRequest::SetTimeout(int seconds)
{
    m_state->timeout.store(seconds);
}

int UrlRequest::GetTimeout() const
{
    return m_state->timeout.load();
}

void UrlRequest::SetAwsSigV4(const std::string& scope, const std::string& accessKey, const std::string& secretKey)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == UrlConnection::RUNNING)
    {
        WEB_LOG(1, "Cannot modify headers of a running request [%s]", m_state->LoggedUrl().c_str());
        return;
    }
    // A scope that is not empty switches signing on in Apply. It also makes CarriesCredentials
    // true, so a signed request is not redirected to another origin.
    m_state->sigV4Scope = scope;
    m_state->sigV4Credentials = accessKey + ":" + secretKey;
}

void UrlRequest::SetMaxBodySize(uint64_t bytes)
{
    m_state->maxBodySize = bytes;
}

void UrlRequest::SetExpectedBodySize(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Capped because the field is signed and uses -1 for "not known"; a huge value would otherwise
    // turn negative and switch the check off.
    m_state->expectedBodySize = int64_t(std::min<uint64_t>(bytes, uint64_t(INT64_MAX)));
}

void UrlRequest::SetDeadline(uint32_t seconds)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Covers the whole exchange with its redirects, unlike the timeout, which measures silence. 0
    // means none.
    m_state->deadlineSeconds = seconds;
}

void UrlRequest::SetSecretInPathOrBody(const std::string& loggedUrl)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Sends the request over https only, ties it to its origin on redirects, silences libcurl's
    // trace and hides the address in the log. The setters here have no way to take the mark back.
    m_state->secretInPathOrBody = true;
    m_state->loggedUrl = loggedUrl;
}

void UrlRequest::SetFailuresReportedByCaller()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // RunRequest then leaves out its closing log line; the response still carries the failure.
    m_state->failuresReportedByCaller = true;
}

void UrlRequest::SetFreshConnection()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Makes libcurl open a new connection where it might have reused one cached on the handle.
    m_state->freshConnection = true;
}

std::string UrlRequest::GetLoggedUrl() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->LoggedUrl();
}

void UrlRequest::SetFinishedCallback(FinishedCallback callback)
{
    // The callbacks are stored without the mutex and read from other threads, so they should be
    // set before the request is queued. The finished callback runs on a worker, or on the thread
    // that cancels a request still in the queue; the others run on the worker during the transfer.
    m_state->finished = std::move(callback);
}

void UrlRequest::SetProgressCallback(std::function<void(int)> callback)
{
    m_state->progress = std::move(callback);
}

void UrlRequest::SetContentLengthCallback(std::function<void(double)> callback)
{
    m_state->contentLength = std::move(callback);
}

void UrlRequest::SetUploadProgressCallback(std::function<void(uint64_t, uint64_t)> callback)
{
    m_state->uploadProgress = std::move(callback);
}

void UrlRequest::SetState(int state)
{
    m_state->state.store(state);
}

int UrlRequest::GetState() const
{
    return m_state->state.load();
}

void UrlRequest::OnFinished(UrlResponsePtr response)
{
    if (m_state->finished)
        m_state->finished(std::move(response));
}

bool UrlRequest::Apply(void* handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Options stay on a handle from one request to the next, so this sets defaults as well as
    // special values. Requests that are not IDLE are turned away, among them those that already
    // ran and were not given a URL since.
    if (m_state->state.load() != UrlConnection::IDLE)
    {
        WEB_LOG(1, "Request is not initialized properly");
        return false;
    }
    // Has to agree with EffectiveUrl(), which AttachRequest stores as the address of the first hop
    // for the redirect checks.
    std::string url = m_state->url;
    if (m_state->method == HTTP_GET && !m_state->data.empty())
        url += "?" + m_state->data;
    Curl().easy_setopt(curl, CURLOPT_URL, url.c_str());
    // 0 leaves the port to the URL or its scheme.
    Curl().easy_setopt(curl, CURLOPT_PORT, long(m_state->port));
    Curl().easy_setopt(curl, CURLOPT_FRESH_CONNECT, m_state->freshConnection ? 1L : 0L);

    // Clears a "DELETE", "PATCH" or "PUT" left by an earlier request on this handle.
    Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    switch (m_state->method)
    {
    case HTTP_GET:
        Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        break;
    case HTTP_POST:
        Curl().easy_setopt(curl, CURLOPT_POST, 1L);
        // The size goes first, because COPYPOSTFIELDS uses it to know how much to copy; without it
        // the copy would end at the first zero byte. Being a copy, it does not depend on `data`
        // afterwards.
        Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(m_state->data.size()));
        Curl().easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, m_state->data.c_str());
        break;
    case HTTP_DELETE:
        // Set up as a GET, then given another verb, so no body is sent.
        Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    case HTTP_PATCH:
        // Giving libcurl post fields makes the request a POST; the verb alone is then replaced.
        Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(m_state->data.size()));
        Curl().easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, m_state->data.c_str());
        Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
        break;
    case HTTP_HEAD:
        Curl().easy_setopt(curl, CURLOPT_NOBODY, 1L);
        break;
    case HTTP_PUT:
        // Sent as a POST under another verb, which takes the body from memory and needs no read
        // callback.
        Curl().easy_setopt(curl, CURLOPT_POST, 1L);
        Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_state->data.size()));
        Curl().easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, m_state->data.c_str());
        Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    default:
        break;
    }
    // A HEAD leaves the option on the handle, and a GET after it would come back without its body.
    if (m_state->method != HTTP_HEAD && m_state->method != HTTP_NONE)
        Curl().easy_setopt(curl, CURLOPT_NOBODY, 0L);
    // Always replaced: a reused handle would otherwise keep pointing at an earlier request's (freed) list.
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, m_state->headers);

    // Credentials belong to this request alone; a plain request on the same handle sends no Authorization.
    if (!m_state->sigV4Scope.empty())
    {
        Curl().easy_setopt(curl, CURLOPT_AWS_SIGV4, m_state->sigV4Scope.c_str());
        Curl().easy_setopt(curl, CURLOPT_USERPWD, m_state->sigV4Credentials.c_str());
    }
    else
    {
        Curl().easy_setopt(curl, CURLOPT_AWS_SIGV4, nullptr);
        // The signing option also replaces the authentication method, so clearing it is not enough
        // and the method is set back to basic.
        Curl().easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        Curl().easy_setopt(curl, CURLOPT_USERPWD, nullptr);
    }
    return true;
}

// [SECTION] UrlResponse

UrlResponse::UrlResponse(QV::FileHandle sink) : m_sink(std::move(sink))
{
}

Json::Value UrlResponse::GetJson() const
{
    const char* type = GetHeader("Content-type");
    if (type == nullptr)
        type = GetHeader("Content-Type");
    if (type == nullptr)
        type = GetHeader("content-type");
    // Without a content type, or with one that is not JSON, the result is a null value and the
    // body is not looked at.
    if (type == nullptr)
        return Json::Value();
    const std::string text = type;
    // A prefix test, so "application/json; charset=utf-8" passes.
    if (text.rfind("application/json", 0) != 0 && text.rfind("application/vnd.api+json", 0) != 0)
        return Json::Value();
    std::string body;
    GetBodyAsString(body);
    Json::Value value;
    QV::JsonReadOptions options;
    options.collectComments = true;
    QV::ParseJson(body, value, nullptr, {}, options);
    return value;
}

void UrlResponse::GetData(const char*& data, size_t& size) const
{
    // The pointer can be null while the size is not 0: the sink then holds its bytes outside
    // memory, and GetBodyAsString reads them through the handle.
    data = m_sink.GetPointerConst();
    size = m_sink.Valid() ? m_sink.GetSize() : 0;
}

void UrlResponse::GetBodyAsString(std::string& body) const
{
    const char* data = nullptr;
    size_t size = 0;
    GetData(data, size);
    if (data != nullptr)
    {
        body.assign(data, size);
        return;
    }
    // A file on disk: read it through the handle, keeping its position.
    body = m_sink.Valid() ? [&] {
        const size_t position = m_sink.Tell();
        m_sink.Seek(0);
        std::string all = m_sink.ReadAll();
        m_sink.Seek(position);
        return all;
    }()
                          : std::string();
}

const char* UrlResponse::GetHeader(const char* name) const
{
    auto found = m_headers.find(name);
    return found == m_headers.end() ? nullptr : found->second.c_str();
}

void UrlResponse::AddHeader(const std::string& name, const char* value)
{
    // When a header comes twice, the later value replaces the earlier one.
    m_headers[name] = value;
}

// [SECTION] UrlConnection

struct UrlConnection::TransferContext
{
    // The lines of the latest response, its status line included.
    std::vector<std::string> headerLines;
    // Set by CancelRequest on another thread and read in the hooks, which end the transfer at
    // their next call.
    std::atomic<bool> abort{false};
    // When the last header or body bytes came in, in milliseconds; the inactivity check measures
    // from here.
    std::atomic<uint64_t> lastActivity{0};
    uint64_t inactivityLimit = 0;
    QV::FileHandle sink;
    std::atomic<uint64_t> received{0};
    std::atomic<int> progress{0};
    uint64_t maxBodySize = 0;
    int64_t expectedBodySize = -1;
    // The limit a body too large went past (for its failure's text).
    uint64_t tooLargeLimit = 0;
    // Keeps the shared state alive until Detach, and with it the header list that libcurl points
    // to.
    UrlRequest request;
    // The URL of the hop in progress, and whether the request may not take its credentials elsewhere.
    std::string url;
    bool carriesCredentials = false;
    // A password or token in the path or body: https only, and its address and libcurl's trace stay out
    // of the log.
    bool secretInPathOrBody = false;
    std::string loggedUrl;
    bool failuresReportedByCaller = false;
    // The whole exchange's limit (0: none), from `startTime`.
    uint64_t startTime = 0;
    uint64_t deadlineMs = 0;
    uint32_t connectTimeout = 0;
    CURL* curl = nullptr;
    // libcurl writes its message here during the transfer; Detach takes the pointer back before
    // the context is deleted.
    char errorText[CURL_ERROR_SIZE] = {};
    bool followRedirects = true;
    // The status line of the response being received; the body of a redirect that will be followed is no
    // part of the answer.
    long status = 0;
    bool discardBody = false;
    // Why the transfer was ended from a hook.
    std::atomic<bool> tooLarge{false};
    std::atomic<bool> stalled{false};
    std::atomic<bool> pastDeadline{false};
};

namespace
{
size_t HeaderHook(char* data, size_t size, size_t count, void* user)
{
    // Called once for each header line. A return value other than the length makes libcurl end the
    // transfer with a write error.
    auto* context = static_cast<UrlConnection::TransferContext*>(user);
    const size_t length = size * count;
    if (context == nullptr)
        return 0;
    context->lastActivity.store(GetTimeMs());
    if (length == 0 || context->abort.load())
        return 0;
    std::string line = StripLine(data, length);
    if (line.rfind("HTTP", 0) == 0)
    {
        // A status line opens a new response, so the lines of an interim answer or an earlier hop
        // are dropped and RunRequest sees just those of the last one.
        context->headerLines.clear();
        // "HTTP/1.1 302 Found": the code follows the first space.
        const size_t space = line.find(' ');
        context->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        // Decided here because the body arrives after the headers and WriteHook has to know by
        // then. Without this the text of a redirect page would end up in the sink in front of the
        // real answer.
        context->discardBody = context->followRedirects && IsRedirectStatus(context->status);
    }
    context->headerLines.push_back(std::move(line));
    return length;
}

size_t WriteHook(char* data, size_t size, size_t count, void* user)
{
    auto* context = static_cast<UrlConnection::TransferContext*>(user);
    if (context == nullptr)
        return 0;
    context->lastActivity.store(GetTimeMs());
    const size_t length = size * count;
    // As in HeaderHook, returning less than the length ends the transfer. The reason goes into a
    // flag first where there is one, since libcurl's own code would just say that a write failed.
    if (context->abort.load() || !context->sink.Valid())
        return 0;
    if (context->discardBody)
        return length;
    // A request that asks for the length alone ends at the first bytes of the body: a length it announced has
    // been handed over (none when the body comes without one, in chunks); the body itself is never read.
    if (UrlRequestState& state = *context->request.GetSharedState(); state.contentLength)
    {
        curl_off_t announcedLength = -1;
        if (context->curl != nullptr &&
            Curl().easy_getinfo(context->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announcedLength) == CURLE_OK &&
            announcedLength > 0)
            state.contentLength(double(announcedLength));
        // The caller gets the length through its callback; the response itself ends in ERROR,
        // because the transfer is cut short.
        return 0;
    }
    curl_off_t announced = -1;
    // Asked at the first bytes, so a body that announces itself as too large is refused before any
    // of it is written.
    if (context->maxBodySize != 0 && context->received.load() == 0 && context->curl != nullptr &&
        Curl().easy_getinfo(context->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
        uint64_t(announced) > context->maxBodySize)
    {
        context->tooLargeLimit = context->maxBodySize;
        context->tooLarge.store(true);
        return 0;
    }
    // Counts what actually arrives, which the announced length does not settle: there may be none,
    // and for a compressed body it is the compressed size, while the bytes handed over here are
    // unpacked.
    if (context->maxBodySize != 0 && context->received.load() + length > context->maxBodySize)
    {
        context->tooLargeLimit = context->maxBodySize;
        context->tooLarge.store(true);
        return 0;
    }
    // A body of a known size that comes without a length of its own (a chunked one could go on for ever) stops
    // where that size ends; an announced length is the transfer's own bound.
    if (context->expectedBodySize >= 0 && context->received.load() + length > uint64_t(context->expectedBodySize))
    {
        // With 1000 bytes expected, 900 received and 200 more coming, 1100 exceeds 1000 and the
        // transfer stops, unless the answer announced a length.
        curl_off_t announcedLength = -1;
        if (context->curl == nullptr ||
            Curl().easy_getinfo(context->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announcedLength) != CURLE_OK ||
            announcedLength < 0)
        {
            context->tooLargeLimit = uint64_t(context->expectedBodySize);
            context->tooLarge.store(true);
            return 0;
        }
    }
    // A sink that falls behind holds the transfer here: libcurl reads nothing more from the peer until the
    // write returns, so what the peer sends waits in the sockets' buffers, never in memory. The time spent
    // waiting on the sink is not the peer's silence.
    const bool written = context->sink.Write(data, length);
    context->lastActivity.store(GetTimeMs());
    if (!written)
        return 0;
    context->received.fetch_add(length);
    return length;
}

int ProgressHook(void* user, curl_off_t total, curl_off_t current, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto* context = static_cast<UrlConnection::TransferContext*>(user);
    if (context == nullptr)
        return 0;
    // libcurl calls this at intervals even while no data moves, so this is where a cancel, the
    // deadline and a silent peer are noticed. A result other than 0 ends the transfer as aborted
    // by a callback.
    if (context->abort.load())
        return 1;
    // Tested ahead of the inactivity check, so a transfer past both limits is reported as past its
    // deadline.
    if (context->deadlineMs != 0 && GetTimeMs() - context->startTime > context->deadlineMs)
    {
        context->pastDeadline.store(true);
        return 1;
    }
    UrlRequestState& state = *context->request.GetSharedState();
    if (state.uploadProgress)
        state.uploadProgress(uint64_t(std::max<curl_off_t>(uploaded, 0)), uint64_t(std::max<curl_off_t>(uploadTotal, 0)));
    // A total of 0 means the length is not known, and progress is then reported as 0. Otherwise 50
    // of 200 bytes give 25.
    if (total != 0)
    {
        const int percent = int(std::lround(double(current) * 100.0 / double(total)));
        context->progress.store(percent);
        if (state.progress)
            state.progress(percent);
        if (state.contentLength)
        {
            // The length is often known here before WriteHook sees any body, and the transfer can
            // end without reading it.
            state.contentLength(double(total));
            return 1;
        }
    }
    else
    {
        context->progress.store(0);
        if (state.progress)
            state.progress(0);
    }
    if (context->inactivityLimit != 0 && GetTimeMs() - context->lastActivity.load() > context->inactivityLimit)
    {
        // The flag lets DescribeFailure tell a silent peer from a cancel, as both leave libcurl
        // with the same code.
        context->stalled.store(true);
        return 1;
    }
    return 0;
}

// libcurl's own trace, when verbose: only its informational text, cut at any query string. Header and data
// lines would carry credentials and are never passed on.
int DebugHook(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    const auto* context = static_cast<const UrlConnection::TransferContext*>(user);
    // The trace names the request's path (HTTP/2 pseudo-headers among others).
    if (type != CURLINFO_TEXT || (context != nullptr && context->secretInPathOrBody))
        return 0;
    // The context is null while no request is attached, which is why the test above allows for it.
    std::string text = StripLine(data, size);
    const size_t query = text.find('?');
    if (query != std::string::npos)
        text.erase(query);
    std::string lower = text;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // A line that mentions authentication, a token or an "@" is left out whole, since cutting it
    // could leave part of a value behind.
    if (lower.find("auth") != std::string::npos || lower.find("token") != std::string::npos ||
        lower.find('@') != std::string::npos)
        return 0;
    Print(0, "%s", text.c_str());
    return 0;
}

UrlConnection::ErrorType MapError(CURLcode code, UrlConnection::ErrorType previous)
{
    // Codes without a case keep `previous`: DescribeFailure passes TRANSFER_FAILED as the default,
    // and RunRequest passes the connection's last error.
    switch (code)
    {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return UrlConnection::UNSUPPORTED_PROTOCOL;
    case CURLE_URL_MALFORMAT:
        return UrlConnection::URL_MALFORMAT;
    case CURLE_COULDNT_RESOLVE_HOST:
        return UrlConnection::COULDNT_RESOLVE_HOST;
    case CURLE_COULDNT_CONNECT:
        return UrlConnection::COULDNT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return UrlConnection::TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return UrlConnection::SSL_CONNECT_ERROR;
    case CURLE_ABORTED_BY_CALLBACK:
        return UrlConnection::CONNECTION_CANCELLED;
    case CURLE_TOO_MANY_REDIRECTS:
        return UrlConnection::TOO_MANY_REDIRECTS;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
        return UrlConnection::TRANSFER_FAILED;
    default:
        return previous;
    }
}

// The text of a transfer that ended with `code`: what the hooks saw, else libcurl's own words.
std::string DescribeFailure(CURLcode code, const UrlConnection::TransferContext& context,
                            UrlConnection::ErrorType& error)
{
    // The flags are read before `code`, because a transfer stopped by a hook ends with a general
    // write or callback error. A cancel comes first, so it is reported as one even if a limit was
    // passed in the same moment.
    if (context.abort.load())
    {
        error = UrlConnection::CONNECTION_CANCELLED;
        return "cancelled";
    }
    if (context.tooLarge.load())
    {
        error = UrlConnection::BODY_TOO_LARGE;
        return "body larger than " + std::to_string(context.tooLargeLimit) + " bytes";
    }
    // libcurl's timeout code has two sources, the limit on connecting and the hop limit set in
    // FollowRedirects. Once the time since the start has reached the deadline it is read as the
    // deadline; earlier it falls through to "no answer within".
    if (context.pastDeadline.load() || (code == CURLE_OPERATION_TIMEDOUT && context.deadlineMs != 0 &&
                                        GetTimeMs() - context.startTime >= context.deadlineMs))
    {
        error = UrlConnection::DEADLINE;
        return "no complete answer within " + std::to_string(context.deadlineMs / 1000) + " s";
    }
    if (context.stalled.load())
    {
        error = UrlConnection::INACTIVITY;
        return "no data for " + std::to_string(context.inactivityLimit / 1000) + " s";
    }
    const std::string detail = StripLine(context.errorText, std::strlen(context.errorText));
    if (code == CURLE_PEER_FAILED_VERIFICATION)
    {
        // 0 is the TLS library's result for a chain that verified, which leaves the host name as
        // the part that failed.
        long verifyResult = 0;
        if (context.curl != nullptr)
            Curl().easy_getinfo(context.curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        // The chain was trusted but libcurl's own check of the name failed.
        if (verifyResult == 0 || detail.find("subject name") != std::string::npos)
        {
            error = UrlConnection::HOST_MISMATCH;
            std::string scheme, host, port;
            ParseOrigin(context.url, scheme, host, port);
            return "host name mismatch: the server's certificate is not made out to " + host + "; check the address";
        }
        error = UrlConnection::CERTIFICATE_UNTRUSTED;
        // "SSL certificate problem: certificate has expired" is shortened to "certificate has
        // expired", as the sentence around it already says the rest.
        const std::string prefix = "SSL certificate problem: ";
        const std::string reason = detail.rfind(prefix, 0) == 0 ? detail.substr(prefix.size()) : detail;
        return "certificate not trusted (" + (reason.empty() ? std::string("verification failed") : reason) +
               "); if the server is yours, set caBundle to the file of its certificate authority";
    }
    if (code == CURLE_SSL_CACERT_BADFILE)
    {
        error = UrlConnection::CERTIFICATE_UNTRUSTED;
        return "certificate not trusted: the certificate authority file (setting caBundle) cannot be read";
    }
    // Reached when no hook stopped the transfer and the certificate was not the cause.
    error = MapError(code, UrlConnection::TRANSFER_FAILED);
    switch (code)
    {
    case CURLE_OPERATION_TIMEDOUT:
        return "no answer within " + std::to_string(context.connectTimeout) + " s";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "host name not found";
    case CURLE_SSL_CONNECT_ERROR:
        return "secure connection failed (" + (detail.empty() ? std::string(Curl().easy_strerror(code)) : detail) + ")";
    case CURLE_COULDNT_CONNECT:
        return "connection refused";
    case CURLE_PARTIAL_FILE:
        return "connection closed before the whole body arrived";
    case CURLE_GOT_NOTHING:
        return "connection closed without an answer";
    default:
        return Curl().easy_strerror(code);
    }
}

// Worded to follow "redirect" in the log line and in the failure text. The default stands for the
// scheme refusal.
const char* RedirectRefusal(RedirectVerdict verdict)
{
    switch (verdict)
    {
    case RedirectVerdict::REFUSED_DOWNGRADE:
        return "from https to http";
    case RedirectVerdict::REFUSED_CROSS_ORIGIN:
        return "with credentials to another origin";
    default:
        return "to a scheme other than http and https";
    }
}
}

UrlConnection::UrlConnection(const ConnectionSettings& settings) : m_settings(settings)
{
    // Without the module m_curl stays null, and AttachRequest fails the requests it is given with
    // the reason.
    if (CurlLibrary() != nullptr)
        m_curl = Curl().easy_init();
    char* caInfo = nullptr;
    // Read before any request changes the option, so AttachRequest can return to it when no
    // caBundle is set.
    if (m_curl != nullptr && Curl().easy_getinfo(m_curl, CURLINFO_CAINFO, &caInfo) == CURLE_OK && caInfo != nullptr)
        m_defaultCaInfo = caInfo;
    if (m_curl != nullptr && m_settings.m_verbose)
    {
        Curl().easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, DebugHook);
        Curl().easy_setopt(m_curl, CURLOPT_DEBUGDATA, nullptr);
        Curl().easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
    }
}

UrlConnection::~UrlConnection()
{
    if (m_curl != nullptr)
        Curl().easy_cleanup(static_cast<CURL*>(m_curl));
    delete m_context;
}

UrlResponsePtr UrlConnection::GetResponse()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_response;
}

uint64_t UrlConnection::GetReceivedDataSize()
{
    // The lock keeps Detach from deleting the context between the test and the read. The count is
    // 0 while nothing is attached.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_context != nullptr ? m_context->received.load() : 0;
}

int UrlConnection::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_context != nullptr ? m_context->progress.load() : 0;
}

bool UrlConnection::HasUrlRequestAttached(const UrlRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compares the shared state, so any copy of the request matches.
    return m_request != nullptr && m_request == request.GetSharedState();
}

// Expects m_mutex to be held, as its two callers do. Dropping the context also lets go of the
// request state and the connection's hold on the response.
void UrlConnection::Detach()
{
    // The handle outlives the context that these point into.
    if (m_curl != nullptr)
    {
        Curl().easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_ERRORBUFFER, nullptr);
        Curl().easy_setopt(static_cast<CURL*>(m_curl), CURLOPT_DEBUGDATA, nullptr);
    }
    m_request.reset();
    m_response.reset();
    delete m_context;
    m_context = nullptr;
}

bool UrlConnection::AttachRequest(UrlRequest request, const UrlResponsePtr& response)
{
    // Held for the whole set-up. A cancel therefore finds the request either not attached yet,
    // with its flag set, or attached and RUNNING, and nothing in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load() == RUNNING)
    {
        WEB_LOG(1, "Cannot run request, as connection still running");
        response->SetState(ERROR);
        request.SetState(ERROR);
        return false;
    }
    Detach();
    // Service::Cancel sets this flag before it looks through the connections, so a cancel that
    // comes too early for CancelRequest is caught here. The flag stays set until the request is
    // queued again.
    if (request.GetSharedState()->cancelRequested.load())
    {
        request.SetState(ERROR);
        response->SetState(ERROR);
        response->SetFailure(CONNECTION_CANCELLED, "cancelled");
        m_lastError.store(CONNECTION_CANCELLED);
        return false;
    }
    CURL* curl = static_cast<CURL*>(m_curl);
    std::string moduleError;
    if (curl == nullptr && CurlLibrary(&moduleError) == nullptr)
    {
        // Without the HTTP client every request fails the same way: say why, once per request.
        WEB_LOG(2, "%s", moduleError.c_str());
        response->SetFailure(TRANSFER_FAILED, moduleError);
    }
    // The state ERROR does not block the connection; just RUNNING does, so the next request can
    // attach.
    if (curl == nullptr || !request.Apply(curl))
    {
        WEB_LOG(1, "failed to run request");
        m_state.store(ERROR);
        request.SetState(ERROR);
        response->SetState(ERROR);
        return false;
    }
    m_request = request.GetSharedState();
    m_response = response;
    m_context = new TransferContext();
    m_context->request = request;
    // The sink of the response: WriteHook puts the body straight where the caller will read it.
    m_context->sink = response->GetSink();
    m_context->lastActivity.store(GetTimeMs());
    const int timeout = request.GetTimeout();
    // In milliseconds: -1 takes the connection's setting, so 20 s become 20000, and any other
    // negative value counts as 0, which switches the check off. The factor is 64 bits wide, so
    // large settings do not overflow.
    m_context->inactivityLimit = 1000ull * (timeout == -1 ? m_settings.m_timeout : uint32_t(std::max(0, timeout)));
    m_context->maxBodySize = m_request->maxBodySize;
    m_context->curl = curl;
    m_context->startTime = GetTimeMs();
    m_context->connectTimeout = m_settings.m_connectTimeout;
    {
        // Taken after Apply has returned, because Apply locks the same mutex and it cannot be
        // locked twice by one thread. From here on the hooks work with these copies.
        std::lock_guard<std::mutex> requestLock(m_request->mutex);
        m_context->url = m_request->EffectiveUrl();
        m_context->carriesCredentials = m_request->CarriesCredentials();
        m_context->secretInPathOrBody = m_request->secretInPathOrBody;
        m_context->loggedUrl = m_request->LoggedUrl();
        m_context->failuresReportedByCaller = m_request->failuresReportedByCaller;
        m_context->deadlineMs = 1000ull * m_request->deadlineSeconds;
        m_context->expectedBodySize = m_request->expectedBodySize;
    }
    Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, m_context->errorText);
    if (m_settings.m_verbose)
        Curl().easy_setopt(curl, CURLOPT_DEBUGDATA, m_context);
    m_context->followRedirects = m_settings.m_doRedirect;

    // The progress hook is called only with NOPROGRESS off; without it neither a cancel nor the
    // limits would be noticed while the peer is silent.
    Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressHook);
    Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, m_context);
    // Keeps libcurl from using signals for its timeouts, which does not work in a process with
    // several threads.
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed in RunRequest, where each hop is checked before anything is sent to it.
    Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteHook);
    Curl().easy_setopt(curl, CURLOPT_WRITEDATA, m_context);
    Curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderHook);
    Curl().easy_setopt(curl, CURLOPT_HEADERDATA, m_context);
    // The user agent goes through libcurl's own option, so it is sent once per request and never takes
    // part in a request signature.
    Curl().easy_setopt(curl, CURLOPT_USERAGENT, m_settings.m_userAgent.c_str());
    const CURLcode verifyPeer = Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    TSASSERT(verifyPeer == CURLE_OK, "Curl peer verification failed.");
    // 2 asks for the certificate to match the host name.
    const CURLcode verifyHost = Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    TSASSERT(verifyHost == CURLE_OK, "Curl host verification failed.");
    const std::string caBundle = ConfigManager::GetStringVariable("caBundle");
    // Back to libcurl's built-in CA file when the setting is empty, after a request that named one.
    Curl().easy_setopt(curl, CURLOPT_CAINFO, caBundle.empty() ? m_defaultCaInfo.c_str() : caBundle.c_str());
    // An empty string offers all encodings this libcurl supports and has it unpack the answer.
    if (m_settings.m_enableCompression)
        Curl().easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(m_settings.m_connectTimeout));

    request.SetState(RUNNING);
    response->SetState(RUNNING);
    m_state.store(RUNNING);
    return true;
}

int UrlConnection::FollowRedirects(int& result)
{
    CURL* curl = static_cast<CURL*>(m_curl);
    // Performs one hop per turn. The return value is the refusal, 0 when there is none, and
    // `result` is libcurl's code; the refused verdicts must therefore keep values other than 0.
    for (int hops = 0;; ++hops)
    {
        // libcurl's own limit backs the progress hook's check of the deadline up, hop by hop.
        if (m_context->deadlineMs != 0)
        {
            const uint64_t elapsed = GetTimeMs() - m_context->startTime;
            if (elapsed >= m_context->deadlineMs)
            {
                m_context->pastDeadline.store(true);
                result = int(CURLE_OPERATION_TIMEDOUT);
                return 0;
            }
            // With a deadline of 30 s and 12000 ms gone, libcurl gets 30000 - 12000 + 500 = 18500
            // ms. The extra 500 ms give ProgressHook the chance to stop the transfer first.
            Curl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(m_context->deadlineMs - elapsed + 500));
        }
        else
            Curl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, 0L);
        const CURLcode code = Curl().easy_perform(curl);
        result = int(code);
        long status = 0;
        Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        if (code != CURLE_OK || !m_context->followRedirects || !IsRedirectStatus(status) ||
            Curl().easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr)
            return 0;
        // Copied at once, because the pointer belongs to the handle and the next hop may free the
        // text. libcurl has already made the address absolute.
        const std::string target = location;
        // Twenty redirects are followed; a twenty-first ends the request, which also breaks loops.
        if (hops >= 20)
        {
            result = int(CURLE_TOO_MANY_REDIRECTS);
            return 0;
        }
        // Checked against the hop just made, whose address is in m_context->url, and before
        // anything is sent to the target.
        const RedirectVerdict verdict = CheckRedirect(m_context->url, target, m_context->carriesCredentials);
        if (verdict != RedirectVerdict::FOLLOW)
        {
            const int level = m_settings.m_verbose ? 1 : 0;
            // The target of a request with a secret in its path likely repeats that path.
            const std::string to = m_context->secretInPathOrBody ? UrlOrigin(target) + "/(hidden)" : RedactUrl(target);
            WEB_LOG(level, "A redirect %s is refused: %s to %s", RedirectRefusal(verdict), m_context->loggedUrl.c_str(),
                    to.c_str());
            // libcurl's code is still CURLE_OK here, so RunRequest takes the refusal from the
            // return value and can name the status.
            return int(verdict);
        }
        m_context->url = target;
        Curl().easy_setopt(curl, CURLOPT_URL, target.c_str());
        int method = UrlRequest::HTTP_NONE;
        {
            std::lock_guard<std::mutex> requestLock(m_request->mutex);
            method = m_request->method;
        }
        // As browsers do: a 303, and a 301 or 302 of a POST, become a GET of the new location.
        if (method != UrlRequest::HTTP_HEAD &&
            (status == 303 || ((status == 301 || status == 302) && method == UrlRequest::HTTP_POST)))
        {
            // The verb has to go too, or a PUT answered with a 303 would be sent again as a PUT.
            // With a 307 or 308 the method and the body stay on the handle and are sent again.
            Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
            Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        // The next response decides anew in HeaderHook whether its body counts.
        m_context->discardBody = false;
    }
}

void UrlConnection::RunRequest()
{
    // A secret in the path or body never travels in clear; nothing is sent.
    const bool insecure =
        m_context->secretInPathOrBody && Lower(m_context->url.substr(0, m_context->url.find(':'))) != "https";
    int result = CURLE_OK;
    // Runs without m_mutex, so CancelRequest, GetProgress and the like can get in during the
    // transfer. The lock is taken afterwards, when the outcome is written.
    const int refusal = insecure ? 0 : FollowRedirects(result);
    const CURLcode code = CURLcode(result);
    CURL* curl = static_cast<CURL*>(m_curl);
    std::lock_guard<std::mutex> lock(m_mutex);
    UrlRequest request(m_request);
    if (insecure)
    {
        request.SetState(ERROR);
        m_response->SetState(ERROR);
        m_response->SetFailure(INSECURE_REFUSED, "not sent: a password or token goes over https only, and the "
                                                 "address is not https");
        m_lastError.store(INSECURE_REFUSED);
        m_state.store(ERROR);
    }
    else if (code != CURLE_OK)
    {
        request.SetState(ERROR);
        m_response->SetState(ERROR);
        ErrorType error = SUCCESS;
        std::string text = DescribeFailure(code, *m_context, error);
        // A cancel may end the transfer in any hook (a refused header or body write reads as a write
        // error), but it is still a cancel; so is a stop by the inactivity or deadline check.
        const bool cancelled = m_context->abort.load();
        // Information, not a warning: the callers retry or report a failure themselves.
        if (!cancelled)
            WEB_LOG(0, "Request ended with error : [%d] %s", int(code), text.c_str());
        // These two are set directly, because MapError folds certificate failures into
        // SSL_CONNECT_ERROR and would lose the distinction.
        if (error == CERTIFICATE_UNTRUSTED || error == HOST_MISMATCH)
            m_lastError.store(error);
        else
            m_lastError.store(cancelled ? CONNECTION_CANCELLED : MapError(code, m_lastError.load()));
        m_state.store(ERROR);
        m_response->SetFailure(error, std::move(text));
    }
    else
    {
        long status = 0;
        Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        m_response->SetStatus(status);
        // Filled in for refused redirects and error statuses as well, so a caller can still read a
        // header such as Retry-After from the response.
        for (const std::string& line : m_context->headerLines)
        {
            std::string name;
            std::string value;
            if (ParseHeaderLine(line, name, value))
                m_response->AddHeader(name, value.c_str());
        }
        if (refusal != 0)
        {
            request.SetState(ERROR);
            m_response->SetState(ERROR);
            m_response->SetFailure(REDIRECT_REFUSED, std::string("HTTP ") + std::to_string(status) + " redirect " +
                                                         RedirectRefusal(RedirectVerdict(refusal)) + " refused");
            m_lastError.store(REDIRECT_REFUSED);
        }
        else if (status < 400)
        {
            request.SetState(FINISHED);
            m_response->SetState(FINISHED);
        }
        else
        {
            request.SetState(ERROR);
            m_response->SetState(ERROR);
            // The error SUCCESS marks the exchange itself as complete; FailureCause relies on it
            // to say "server answered".
            m_response->SetFailure(SUCCESS, "HTTP " + std::to_string(status));
            if (m_settings.m_verbose)
            {
                WEB_LOG(1, "Server returned error: [%ld]", status);
                // The header lines of a request with a secret in its path may repeat it (a Location).
                for (const std::string& line :
                     m_context->secretInPathOrBody ? std::vector<std::string>() : m_context->headerLines)
                {
                    std::string name;
                    std::string value;
                    if (ParseHeaderLine(line, name, value) && IsSecretHeader(name))
                        Print(0, "%s: (hidden)", name.c_str());
                    else
                        Print(0, "%s", line.c_str());
                }
            }
        }
        // The connection did its work even when the status was an error, so it goes back to IDLE.
        m_state.store(IDLE);
    }
    // The response carries the failure for its caller to report too (a caller that retries reports only
    // the last); a quiet service leaves it out of the warnings.
    if (m_response->HasFailed() && !m_context->failuresReportedByCaller)
    {
        // A cancel was asked for and is logged as information, even on a verbose service.
        const int level = m_settings.m_verbose && m_response->GetError() != CONNECTION_CANCELLED ? 1 : 0;
        WEB_LOG(level, "Request to %s failed: %s", m_context->loggedUrl.c_str(), FailureCause(*m_response).c_str());
    }
    // Comes last, since the lines above still read the context and the response. The worker's bond
    // keeps the response for the callback.
    Detach();
}

bool UrlConnection::CancelRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing to stop unless a transfer is attached. The flag takes effect at the next hook call,
    // so the transfer may go on briefly after true is returned.
    if (m_state.load() != RUNNING || m_context == nullptr)
        return false;
    m_context->abort.store(true);
    if (m_request)
        m_request->state.store(ERROR);
    m_state.store(ERROR);
    return true;
}

// [SECTION] Service

Service::Service()
{
    // A failure does not stop construction; requests then fail one by one in AttachRequest.
    m_curlAcquired = AcquireCurl();
}

Service::~Service()
{
    std::list<ResponceRequestBond> dropped;
    {
        // m_stop is set under the mutex so that no worker can test it, miss the notification and
        // then go to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = TakeEveryRequestLocked();
        m_stop.store(true);
    }
    m_condition.notify_all();
    // Answered without the lock, because the callbacks may call back into this service.
    AnswerCancelled(dropped);
    // The workers use m_connections by index, so they have to end before the list is cleared.
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    if (m_idleThread.joinable())
        m_idleThread.join();
    // The handles are cleaned up before libcurl's global state is released, the order libcurl
    // requires.
    m_connections.clear();
    if (m_curlAcquired)
        ReleaseCurl();
}

Service& Service::GetInstance()
{
    static Service s_instance;
    return s_instance;
}

void Service::Init(int count, const ConnectionSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested again under the lock: two threads may both find the service not started in
    // AddRequest, and the second one leaves here.
    if (m_started.load())
        return;
    m_stop.store(false);
    m_count = count;
    m_inHand.assign(size_t(std::max(count, 0)), nullptr);
    for (int i = 0; i < count; ++i)
        m_connections.push_back(std::make_shared<UrlConnection>(settings));
    // The workers start while m_mutex is held and need it for their first step, so they do not
    // touch m_connections or m_inHand before this function is done. Worker i uses connection i and
    // slot i.
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back(&Service::WorkerLoop, this, i);
    m_idleThread = std::thread([this] {
        while (!m_stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    m_started.store(true);
}

UrlResponsePtr Service::AddRequest(UrlRequest request, QV::FileHandle sink, CustomPayloadPtr payload)
{
    // The shared instance starts itself at the first request: three workers, 5 s to connect, 20 s
    // of silence allowed, compression and redirects on, verbose off. For any other Service the
    // requests wait in the queue until Init is called.
    if (!m_started.load() && this == &GetInstance())
        Init(3, ConnectionSettings(5, 20, true, true, 1, true, "Tessaly", false));
    // Without a sink the body is collected in memory.
    if (!sink.Valid())
        sink = QV::FileHandle(new MemoryFileAppenable(), boost::filesystem::path());
    auto response = std::make_shared<UrlResponse>(sink);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A request cancelled earlier would otherwise be refused when it is sent again.
        request.GetSharedState()->cancelRequested.store(false);
        m_queue.push_back({std::move(request), response, std::move(payload)});
    }
    m_condition.notify_one();
    // Returned at once, before the transfer; the worker fills in the same object later.
    return response;
}

UrlRequest Service::NewRequest()
{
    UrlRequest request;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock is for m_token, which SetToken may change from another thread. A later change does
    // not reach requests already made.
    request.AddHeader("token-authorization", m_token);
    return request;
}

void Service::SetToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = token;
}

bool Service::Cancel(UrlRequest& request)
{
    std::list<ResponceRequestBond> dropped;
    bool cancelled = false;
    {
        // Looks in the three places a request can be: the queue, a worker's hand, a connection.
        // Holding the lock throughout keeps it from moving out of the queue in the meantime.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto bond = m_queue.begin(); bond != m_queue.end(); ++bond)
            if (bond->request.SharesState(request))
            {
                // Moves the entry without copying it. The loop has to end here, because the
                // iterator now belongs to the other list.
                dropped.splice(dropped.end(), m_queue, bond);
                break;
            }
        for (const std::shared_ptr<UrlRequestState>& taken : m_inHand)
            if (taken && taken == request.GetSharedState())
                taken->cancelRequested.store(true);
        for (const UrlConnectionPtr& connection : m_connections)
            if (connection->HasUrlRequestAttached(request))
            {
                cancelled = connection->CancelRequest();
                break;
            }
    }
    AnswerCancelled(dropped);
    // True means that a running transfer was told to stop. A request taken from the queue has been
    // answered above, and the result for it is false.
    return cancelled;
}

void Service::CancelAll()
{
    std::list<ResponceRequestBond> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = TakeEveryRequestLocked();
    }
    AnswerCancelled(dropped);
}

std::list<Service::ResponceRequestBond> Service::TakeEveryRequestLocked()
{
    std::list<ResponceRequestBond> dropped;
    // Expects m_mutex to be held. The queue is emptied and the rest is told to stop; the callers
    // answer the returned requests once they have let go of the lock.
    dropped.swap(m_queue);
    for (const std::shared_ptr<UrlRequestState>& taken : m_inHand)
        if (taken)
            taken->cancelRequested.store(true);
    for (const UrlConnectionPtr& connection : m_connections)
        connection->CancelRequest();
    return dropped;
}

void Service::AnswerCancelled(std::list<ResponceRequestBond>& dropped)
{
    // The queued requests never reached a worker, so their callbacks run here on the cancelling
    // thread. Must be called without m_mutex, which a callback may need.
    for (ResponceRequestBond& bond : dropped)
    {
        bond.request.SetState(UrlConnection::ERROR);
        bond.response->SetState(UrlConnection::ERROR);
        bond.response->SetFailure(UrlConnection::CONNECTION_CANCELLED, "cancelled");
        OnRequestFinished(bond);
    }
    dropped.clear();
}

bool Service::Finished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A request moves from the queue to a worker's slot in one step under this lock, so it cannot
    // slip between the tests.
    if (!m_queue.empty())
        return false;
    for (const UrlConnectionPtr& connection : m_connections)
        if (connection->GetState() == UrlConnection::RUNNING)
            return false;
    // A worker holds its request until the request's callback has returned.
    for (const std::shared_ptr<UrlRequestState>& taken : m_inHand)
        if (taken)
            return false;
    return true;
}

void Service::OnRequestFinished(const ResponceRequestBond& bond)
{
    // Flushed before the callback, so that a callback which opens the written file finds the whole
    // body.
    if (bond.response)
        bond.response->GetSink().Flush();
    UrlRequest request = bond.request;
    request.OnFinished(bond.response);
}

void Service::WorkerLoop(int index)
{
    while (!m_stop.load())
    {
        ResponceRequestBond bond;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate is tested before sleeping, so requests queued before the worker
            // started are found without a notification.
            m_condition.wait(lock, [this] { return m_stop.load() || !m_queue.empty(); });
            // Leaves even with requests queued; the destructor has taken and answered them before
            // it sets the flag.
            if (m_stop.load())
                return;
            bond = std::move(m_queue.front());
            m_queue.pop_front();
            // Until its callback has run, a cancel reaches the request here (or on its connection).
            m_inHand[size_t(index)] = bond.request.GetSharedState();
        }
        UrlConnection& connection = *m_connections[size_t(index)];
        // When the attach is refused, the response already holds the failure, and the callback
        // below still runs, so waiters such as SendAndWait are released.
        if (connection.AttachRequest(bond.request, bond.response))
            connection.RunRequest();
        // Called without the lock, so the callback may queue another request or cancel one.
        OnRequestFinished(bond);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Emptied after the callback has returned, which is what lets Finished() count a callback
        // still running as work in progress.
        m_inHand[size_t(index)].reset();
    }
}
}

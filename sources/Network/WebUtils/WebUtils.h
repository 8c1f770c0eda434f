#pragma once

// WebUtils: every HTTP(S) exchange of the engine. A client fills a UrlRequest and queues it on a Service;
// the service's workers (one per UrlConnection, each one libcurl easy handle) run it and hand the
// UrlResponse to the request's finished callback on the worker thread. Queueing never waits.
//
// Peers are checked: TLS peer and host verification are always on (the CA file may be replaced by the
// setting "caBundle"), and only http and https are spoken, also after a redirect. Redirects are followed by
// the connection itself, hop by hop (CheckRedirect): never from https to http, and a request that carries
// credentials (a signature, an authorization or token header, a URL password) never follows one to another
// scheme, host or port; such a redirect ends the request as failed (REDIRECT_REFUSED), its 3xx status and
// "Location" kept for the caller. A request whose path or body holds a password or token says so
// (SetSecretInPathOrBody): it counts as carrying credentials, is sent over https only, and its log lines show
// the address it names for logging. Log lines never hold a header value, a URL's password or its query string
// (RedactUrl).
//
// A reply may be bounded in size (SetMaxBodySize) and in its whole time, redirects included (SetDeadline),
// besides the connect and inactivity limits of the connection. Every failed request logs its address
// (redacted) and its cause in plain words (FailureCause).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace Json
{
class Value;
}

struct curl_slist;

namespace WebUtils
{
struct TS_API ConnectionSettings
{
    ConnectionSettings(uint32_t connectTimeout = 5, uint32_t timeout = 20, bool dumpRequest = true,
                       bool enableCompression = true, uint32_t maxConnections = 1, bool doRedirect = true,
                       std::string userAgent = "Tessaly", bool verbose = true);

    uint32_t m_timeout;
    bool m_doRedirect;
    uint32_t m_connectTimeout;
    uint32_t m_maxConnections;
    std::string m_userAgent;
    bool m_enableCompression;
    bool m_dumpRequest;
    bool m_verbose;
};

class UrlResponse;
using UrlResponsePtr = std::shared_ptr<UrlResponse>;

class TS_API UrlConnection
{
public:
    enum State
    {
        ERROR = 0,
        IDLE = 1,
        RUNNING = 2,
        FINISHED = 3, // requests and responses only
    };
    enum ErrorType
    {
        SUCCESS = 0,
        UNSUPPORTED_PROTOCOL = 1,
        URL_MALFORMAT = 2,
        TOO_MANY_REDIRECTS = 3,
        COULDNT_RESOLVE_HOST = 4,
        COULDNT_CONNECT = 5,
        TIMEOUT = 6,
        SSL_CONNECT_ERROR = 7,
        CONNECTION_CANCELLED = 8,
        REDIRECT_REFUSED = 9,
        BODY_TOO_LARGE = 10,
        TRANSFER_FAILED = 11, // the peer closed early, sent nothing, or the connection broke
        INACTIVITY = 12,      // no data for longer than the request's time-out
        DEADLINE = 13,        // the whole reply did not arrive within the request's deadline
        CERTIFICATE_UNTRUSTED = 14, // the peer's certificate chain does not lead to a trusted authority
        HOST_MISMATCH = 15,         // the peer's certificate is valid but names another host
        INSECURE_REFUSED = 16,      // a request with a secret in its path or body was not sent over plain http
    };
    struct TransferContext;

    explicit UrlConnection(const ConnectionSettings& settings);
    ~UrlConnection();
    UrlConnection(const UrlConnection&) = delete;
    UrlConnection& operator=(const UrlConnection&) = delete;

    int GetState() const { return m_state.load(); }
    ErrorType GetLastError() const { return m_lastError.load(); }
    UrlResponsePtr GetResponse();
    uint64_t GetReceivedDataSize();
    int GetProgress();
    bool HasUrlRequestAttached(const class UrlRequest& request);

    bool AttachRequest(class UrlRequest request, const UrlResponsePtr& response);
    void RunRequest();
    bool CancelRequest();

private:
    void Detach();
    // Performs the transfer, following redirects that CheckRedirect allows; `code` is the last transfer's
    // result. Returns 0, or the RedirectVerdict of a refused redirect (its 3xx response is the answer).
    int FollowRedirects(int& code);

    std::atomic<int> m_state{ERROR};
    std::atomic<ErrorType> m_lastError{SUCCESS};
    std::shared_ptr<struct UrlRequestState> m_request;
    UrlResponsePtr m_response;
    void* m_curl = nullptr;
    std::mutex m_mutex;
    ConnectionSettings m_settings;
    TransferContext* m_context = nullptr;
    std::string m_defaultCaInfo;
};
using UrlConnectionPtr = std::shared_ptr<UrlConnection>;

struct UrlRequestState;

class TS_API UrlRequest
{
public:
    enum Method
    {
        HTTP_NONE = 0,
        HTTP_GET = 1,
        HTTP_POST = 2,
        HTTP_DELETE = 3,
        HTTP_PATCH = 4,
        HTTP_HEAD = 5,
        HTTP_PUT = 6, // the data is the body, as for POST
    };
    using FinishedCallback = std::function<void(UrlResponsePtr)>;

    UrlRequest();

    void SetUrl(const std::string& url);
    std::string GetUrl() const;
    void SetMethod(int method);
    void SetData(const std::string& data);
    void AddFormField(const std::string& name, const std::string& value);
    void ClearData();
    void AddHeader(const std::string& name, const std::string& value);
    void ClearHeaders();
    void SetTimeout(int seconds);
    int GetTimeout() const;
    // Signs the request with AWS signature version 4 for `scope` ("aws:amz:REGION:SERVICE"). The
    // credentials are applied to this request only: the next request on the same connection carries none.
    void SetAwsSigV4(const std::string& scope, const std::string& accessKey, const std::string& secretKey);
    // A body longer than this many bytes ends the transfer as a failure (0: no limit); so does an announced
    // length (Content-Length) above it, before the body is read.
    void SetMaxBodySize(uint64_t bytes);
    // The size the body is known to have beforehand (an object's size from a listing). A reply that announces no
    // length of its own (one sent in chunks) ends as a failure (BODY_TOO_LARGE) once its body grows past it; one
    // that announces a length is held to that length by the transfer itself.
    void SetExpectedBodySize(uint64_t bytes);
    // The whole exchange, redirects included, must end within this many seconds (0: no limit).
    void SetDeadline(uint32_t seconds);
    // The request's path or body holds a password or token: it is never sent over plain http nor to another
    // origin, and log lines name it as `loggedUrl` (its origin alone when empty) instead of its address.
    void SetSecretInPathOrBody(const std::string& loggedUrl = std::string());
    // The address as log lines may show it.
    std::string GetLoggedUrl() const;
    // For a caller that reports its failures itself (and takes some error statuses as answers): the service
    // then logs none of this request's.
    void SetFailuresReportedByCaller();
    // Sent over a new connection, not one kept from an earlier request: a retry after a connection that ended
    // without an answer, which a kept connection the server has closed would otherwise cost twice.
    void SetFreshConnection();

    void SetFinishedCallback(FinishedCallback callback);
    void SetProgressCallback(std::function<void(int)> callback);
    // The length the reply announces, once known; the transfer then ends without the body (a reply without a
    // length, sent in chunks, ends at its first bytes with no call).
    void SetContentLengthCallback(std::function<void(double)> callback);
    // Bytes of the request's body sent so far and their total, as the transfer goes (on the worker).
    void SetUploadProgressCallback(std::function<void(uint64_t sent, uint64_t total)> callback);

    void SetState(int state);
    int GetState() const;
    void OnFinished(UrlResponsePtr response);
    bool Apply(void* curl);

    bool SharesState(const UrlRequest& other) const { return m_state == other.m_state; }
    const std::shared_ptr<UrlRequestState>& GetSharedState() const { return m_state; }
    explicit UrlRequest(std::shared_ptr<UrlRequestState> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<UrlRequestState> m_state;
};
using UrlRequestPtr = std::shared_ptr<UrlRequest>;

class TS_API UrlResponse
{
public:
    explicit UrlResponse(QV::FileHandle sink);

    bool IsDone() const { return m_state.load() == UrlConnection::FINISHED; }
    bool HasFailed() const { return m_state.load() == UrlConnection::ERROR; }
    long GetStatus() const { return m_status; }
    // Why a failed response failed (SUCCESS for an HTTP error status, which GetStatus tells), and the same as
    // text fit for a log line ("HTTP 503", "connection refused", "redirect from https to http refused", ...);
    // empty text for a response that did not fail.
    UrlConnection::ErrorType GetError() const { return m_error; }
    const std::string& GetFailure() const { return m_failure; }
    Json::Value GetJson() const;
    void GetData(const char*& data, size_t& size) const;
    void GetBodyAsString(std::string& body) const;
    const char* GetHeader(const char* name) const;
    void AddHeader(const std::string& name, const char* value);
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
    QV::FileHandle& GetSink() { return m_sink; }

    void SetState(int state) { m_state.store(state); }
    void SetStatus(long status) { m_status = status; }
    void SetFailure(UrlConnection::ErrorType error, std::string text)
    {
        m_error = error;
        m_failure = std::move(text);
    }

private:
    QV::FileHandle m_sink;
    long m_status = 0;
    UrlConnection::ErrorType m_error = UrlConnection::SUCCESS;
    std::string m_failure;
    std::map<std::string, std::string> m_headers;
    std::atomic<int> m_state{UrlConnection::IDLE};
};

class TS_API Service
{
public:
    struct CustomPayload
    {
        virtual ~CustomPayload() = default;
    };
    using CustomPayloadPtr = std::shared_ptr<CustomPayload>;
    struct ResponceRequestBond
    {
        UrlRequest request;
        UrlResponsePtr response;
        CustomPayloadPtr payload;
    };

    Service();
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The process-wide service. A request queued on it before any Init starts it with three connections
    // and the application's settings, verbose off.
    static Service& GetInstance();

    void Init(int count, const ConnectionSettings& settings);
    bool IsStarted() const { return m_started.load(); }
    UrlResponsePtr AddRequest(UrlRequest request, QV::FileHandle sink = QV::FileHandle(),
                              CustomPayloadPtr payload = nullptr);
    UrlRequest NewRequest();
    void SetToken(const std::string& token);
    // Every queued request ends in exactly one call of its finished callback, also when it is cancelled: a
    // request still queued is answered at once, on the cancelling thread, as failed with CONNECTION_CANCELLED
    // (so a SendAndWait on it returns); one a connection is running ends on its worker when the transfer
    // stops. Cancel returns true only when it stopped a running transfer. The destructor cancels every request.
    bool Cancel(UrlRequest& request);
    void CancelAll();
    // Nothing queued, nothing running, and the callback of every request taken has returned.
    bool Finished();
    void OnRequestFinished(const ResponceRequestBond& bond);
    const std::vector<UrlConnectionPtr>& GetConnections() const { return m_connections; }

private:
    void WorkerLoop(int index);
    // Empties the queue (returning what it held), flags the requests workers hold and cancels every
    // connection's transfer. Under m_mutex.
    std::list<ResponceRequestBond> TakeEveryRequestLocked();
    // The callbacks of requests taken out of the queue, as cancelled ones. Not under m_mutex: a callback may
    // queue or cancel another request.
    void AnswerCancelled(std::list<ResponceRequestBond>& dropped);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_started{false};
    std::vector<std::thread> m_workers;
    std::vector<UrlConnectionPtr> m_connections;
    std::list<ResponceRequestBond> m_queue;
    // The request each worker took from the queue, until its callback has run. Under m_mutex.
    std::vector<std::shared_ptr<UrlRequestState>> m_inHand;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_count = 0;
    std::string m_token;
    std::thread m_idleThread;
    bool m_curlAcquired = false;
};

// Percent-escapes every byte but ASCII letters, digits and "$-_.+!*'(),". Always true.
TS_API bool UrlEscape(const std::string& in, std::string& out);
// RFC 3986: keeps letters, digits and "-._~" only (what request signing expects of a path segment).
TS_API std::string EscapeUriComponent(const std::string& in);

// The URL with its user information, query string and fragment removed: fit for a log line.
TS_API std::string RedactUrl(const std::string& url);

// The cause of a failed response in words a user can act on ("certificate not trusted (...)", "host name
// mismatch (...)", "server answered 500", "no answer within 5 s", ...).
TS_API std::string FailureCause(const UrlResponse& response);
// Failures that the same request will meet again at once (an untrusted certificate, a host name mismatch, a
// refused plain-http address): a caller that retries stops at the first.
TS_API bool IsFinalFailure(UrlConnection::ErrorType error);

// Bounds of the online services' JSON exchanges (sign-in, account service, update check, usage and voice-log
// uploads): a reply of at most k_maxJsonReplyBytes, within the setting "onlineRequestSeconds" (1 to 3600).
constexpr uint64_t k_maxJsonReplyBytes = uint64_t(4) << 20;
TS_API uint32_t OnlineRequestSeconds();
TS_API void BoundJsonReply(UrlRequest& request);

// The pause a "Retry-After" value asks for, in whole seconds: delta-seconds, or an HTTP date (IMF-fixdate, as
// RFC 9110 has servers send it) less `now` (seconds since 1970, UTC), 0 for a date already past. False for a
// value that is neither. A delta too large for 64 bits reads as the largest value.
TS_API bool ParseRetryAfter(const std::string& value, int64_t now, uint64_t& seconds);
// The pause the response's "Retry-After" header (any case of its name) asks for, from now; false without one
// that parses.
TS_API bool RetryAfterSeconds(const UrlResponse& response, uint64_t& seconds);

// Whether a request to `from` may follow a redirect to `to` (an absolute URL). Origins are compared by
// scheme, host and port (the scheme's default port when none is written).
enum class RedirectVerdict
{
    FOLLOW = 0,
    REFUSED_SCHEME = 1,       // `to` is no http or https URL, or either URL does not parse
    REFUSED_DOWNGRADE = 2,    // https to http
    REFUSED_CROSS_ORIGIN = 3, // another origin, and the request carries credentials
};
TS_API RedirectVerdict CheckRedirect(const std::string& from, const std::string& to, bool carriesCredentials);
// "scheme://host:port" in lower case with the port always written; empty when the URL does not parse or
// names no host.
TS_API std::string UrlOrigin(const std::string& url);

// One received header line as a name and value (the rules of the response header map). False for a line
// without ":" or with nothing after it.
TS_API bool ParseHeaderLine(const std::string& line, std::string& name, std::string& value);

// Each part followed by "/".
TS_API std::string AppendUrlSlash(const std::string& a);
TS_API std::string BuildServiceUrl(const std::string& base, const std::string& endpoint);
TS_API std::string BuildServiceUrlFromString(const std::string& base, const std::string& endpoint);
TS_API std::string BuildDownloadUrl(const std::string& first, const std::string& second);
TS_API std::string BuildServiceUrlWithArgs(const std::string& base, const std::string& endpoint,
                                           const std::string& a, const std::string& b);

// Sends one request on `service` and waits for its end. The response is never null.
TS_API UrlResponsePtr SendAndWait(Service& service, UrlRequest request, QV::FileHandle sink = QV::FileHandle());
}

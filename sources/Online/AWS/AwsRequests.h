#pragma once

// What the storage and machine handlers share: the endpoints and limits (settings), one signed exchange with an
// AWS service over the engine's request service, the error code and message of a refusal, and the renewal of an
// expired session through the login.
//
// Settings (DefaultVarConfig.xml), read at each request:
//   "s3Bucket"             the bucket of the users' files; empty: storage is not configured
//   "s3Endpoint"           the storage endpoint; empty: https://s3.us-east-1.amazonaws.com (path-style addresses)
//   "ec2Endpoint"          the machine endpoint; empty: https://ec2.us-east-2.amazonaws.com
//   "ssmEndpoint"          the command endpoint; empty: https://ssm.us-east-2.amazonaws.com
//   "awsLoopbackHttp"      plain http is allowed to 127.0.0.1 (local test servers); every other endpoint that is
//                          not https is refused before anything is sent, since each request carries a signature
//                          and a session token
//   "awsRequestSeconds"    deadline of one exchange (a listing, a part of an upload, a machine call), 1 to 3600
//   "awsStallSeconds"      an exchange that receives nothing for this long ends, 1 to 600
//   "s3MaxDownloadMiB"     the largest object a download accepts
//   "s3TransferSeconds"    deadline of one whole transfer, its retries and their pauses included, 1 to 604800
//
// Credentials are handed to libcurl's signer and to nothing else: no log line holds a key, a token or a
// signature (the request service logs addresses without queries, never headers).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Online/AWS/AwsReplies.h"
#include "Network/WebUtils/AwsAuth.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVAssert.h"
#include "TsApi.h"

class UserAuthenticator;

// An error line of the handlers, followed by the source-location line of the logging convention.
#define AWS_LOG_ERROR(...)                                                                                    \
    do                                                                                                        \
    {                                                                                                         \
        Print(2, __VA_ARGS__);                                                                                \
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                                  \
    } while (0)

namespace AwsRequests
{
using AwsReplies::ParseServiceError;
using AwsReplies::ServiceError;

inline constexpr const char* k_storageRegion = "us-east-1";
inline constexpr const char* k_machineRegion = "us-east-2";
// Listings, machine and command replies are small; anything larger is not an answer of the service.
inline constexpr uint64_t k_maxReplyBytes = uint64_t(16) << 20;

struct TS_API Endpoint
{
    std::string url; // scheme, host and port, no path, no trailing "/"
    std::string region;
    std::string service; // the signing name: "s3", "ec2", "ssm"
};

TS_API Endpoint StorageEndpoint();
TS_API Endpoint MachineEndpoint();
TS_API Endpoint CommandEndpoint();
TS_API std::string Bucket();
TS_API uint32_t RequestSeconds();
TS_API uint32_t StallSeconds();
TS_API uint64_t MaxDownloadBytes();

// Empty when credentials may go to `url`; otherwise why not, for a log line.
TS_API std::string RefusedEndpoint(const std::string& url);

// The last piece of a role id split at ":" (the whole text without one).
TS_API std::string LastRolePiece(const std::string& roleId);

// The answer of one exchange. `ok`: a 2xx status with the whole body. `message` says what went wrong otherwise
// (the service's message, or the transport's cause).
struct TS_API Reply
{
    bool ok = false;
    long status = 0;
    std::string code;
    std::string message;
    std::string body;
    WebUtils::UrlResponsePtr response;
};

// A request to send: method, path (escaped, starting with "/"), the query (already in canonical order and
// escaped), headers and body.
struct TS_API Call
{
    int method = WebUtils::UrlRequest::HTTP_GET;
    std::string path = "/";
    std::string query;
    std::map<std::string, std::string> headers;
    std::string body;
    // S3 takes "UNSIGNED-PAYLOAD" (the transport protects the bytes); the other services get the body's hash.
    bool unsignedPayload = false;
    uint64_t maxReplyBytes = k_maxReplyBytes;
    // The size the reply's body is known to have (-1: not known); see WebUtils::UrlRequest::SetExpectedBodySize.
    int64_t expectedReplyBytes = -1;
    uint32_t deadlineSeconds = 0; // 0: RequestSeconds()
};

// The service the handlers send on: its own connections (8, for the parts of an upload), verbose off.
TS_API WebUtils::Service& HandlerService();

// Builds the signed request of `call` for `endpoint`. The request is refused (false, `why` set) when the
// endpoint may not carry credentials or the credentials are empty.
TS_API bool BuildRequest(const Endpoint& endpoint, const WebUtils::AwsCredentials& credentials, const Call& call,
                         WebUtils::UrlRequest& request, std::string& why);

// The reply of a finished exchange; `toFile`: its body went to a sink of the caller's and is not read.
TS_API Reply ToReply(WebUtils::UrlResponsePtr response, bool toFile);

// Sends `call` and waits for its end; `sink` receives the body when given (a download), else it is kept in
// memory and returned in `body`.
TS_API Reply Send(const Endpoint& endpoint, const WebUtils::AwsCredentials& credentials, const Call& call,
                  QV::FileHandle sink = QV::FileHandle());

// Whether a refusal's code says that the session's token has expired: "ExpiredToken" (the storage and machine
// services) or "ExpiredTokenException" (the JSON services' name for it).
TS_API bool IsExpiredTokenCode(const std::string& code);

// The renewal of an expired session: `send` is called once; when its reply's code names an expired token
// (IsExpiredTokenCode) and the login renews (UserAuthenticator::LogInWithToken answers AUTH_OK), `reload` takes the new credentials and
// `send` is called once more, its answer taken instead. No second renewal.
TS_API Reply SendRenewing(UserAuthenticator* authenticator, const std::function<Reply()>& send,
                          const std::function<void()>& reload);

// Hex of SHA-256.
TS_API std::string Sha256Hex(const std::string& bytes);
// RFC 3986 escaping for query values and form fields.
TS_API std::string Escape(const std::string& text);
}

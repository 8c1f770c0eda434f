#include "Online/AWS/AwsRequests.h"

#include <algorithm>

#include <sodium.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/UserAuthenticator.h"

namespace AwsRequests
{
namespace
{
std::string Setting(const char* name, const std::string& fallback)
{
    std::string value = ConfigManager::GetStringVariable(name);
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    return value.empty() ? fallback : value;
}
}

Endpoint StorageEndpoint()
{
    return {Setting("s3Endpoint", std::string("https://s3.") + k_storageRegion + ".amazonaws.com"), k_storageRegion,
            "s3"};
}

Endpoint MachineEndpoint()
{
    return {Setting("ec2Endpoint", std::string("https://ec2.") + k_machineRegion + ".amazonaws.com"), k_machineRegion,
            "ec2"};
}

Endpoint CommandEndpoint()
{
    return {Setting("ssmEndpoint", std::string("https://ssm.") + k_machineRegion + ".amazonaws.com"), k_machineRegion,
            "ssm"};
}

std::string Bucket()
{
    return ConfigManager::GetStringVariable("s3Bucket");
}

uint32_t RequestSeconds()
{
    return uint32_t(std::clamp(ConfigManager::GetIntVariable("awsRequestSeconds"), 1, 3600));
}

uint32_t StallSeconds()
{
    return uint32_t(std::clamp(ConfigManager::GetIntVariable("awsStallSeconds"), 1, 600));
}

uint64_t MaxDownloadBytes()
{
    return uint64_t(std::max(ConfigManager::GetIntVariable("s3MaxDownloadMiB"), 1)) << 20;
}

std::string RefusedEndpoint(const std::string& url)
{
    if (url.rfind("https://", 0) == 0)
        return std::string();
    const std::string origin = WebUtils::UrlOrigin(url);
    if (origin.rfind("http://127.0.0.1:", 0) == 0 && ConfigManager::GetBoolVariable("awsLoopbackHttp"))
        return std::string();
    return "credentials are sent over https only, not to " + WebUtils::RedactUrl(url);
}

std::string LastRolePiece(const std::string& roleId)
{
    const size_t colon = roleId.rfind(':');
    return colon == std::string::npos ? roleId : roleId.substr(colon + 1);
}

WebUtils::Service& HandlerService()
{
    static WebUtils::Service service;
    static std::once_flag once;
    std::call_once(once, [] {
        service.Init(8, WebUtils::ConnectionSettings(5, 20, false, false, 1, true, "Tessaly", false));
    });
    return service;
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char* k_hex = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest)
    {
        text += k_hex[byte >> 4];
        text += k_hex[byte & 15];
    }
    return text;
}

std::string Escape(const std::string& text)
{
    return WebUtils::EscapeUriComponent(text);
}

bool BuildRequest(const Endpoint& endpoint, const WebUtils::AwsCredentials& credentials, const Call& call,
                  WebUtils::UrlRequest& request, std::string& why)
{
    why = RefusedEndpoint(endpoint.url);
    if (!why.empty())
        return false;
    if (credentials.Empty())
    {
        why = "not signed in";
        return false;
    }
    request.SetUrl(endpoint.url + call.path + (call.query.empty() ? "" : "?" + call.query));
    request.SetMethod(call.method);
    if (!call.body.empty() || call.method == WebUtils::UrlRequest::HTTP_PUT ||
        call.method == WebUtils::UrlRequest::HTTP_POST)
        request.SetData(call.body);
    for (const auto& [name, value] : call.headers)
        request.AddHeader(name, value);
    // libcurl signs every header it is given and takes this one's value as the payload's hash.
    request.AddHeader("x-amz-content-sha256", call.unsignedPayload ? "UNSIGNED-PAYLOAD" : Sha256Hex(call.body));
    if (!credentials.sessionToken.empty())
        request.AddHeader("X-Amz-Security-Token", credentials.sessionToken);
    request.SetAwsSigV4("aws:amz:" + endpoint.region + ":" + endpoint.service, credentials.accessKeyId,
                        credentials.secretAccessKey);
    request.SetMaxBodySize(call.maxReplyBytes);
    if (call.expectedReplyBytes >= 0)
        request.SetExpectedBodySize(uint64_t(call.expectedReplyBytes));
    request.SetDeadline(call.deadlineSeconds != 0 ? call.deadlineSeconds : RequestSeconds());
    request.SetTimeout(int(StallSeconds()));
    request.SetFailuresReportedByCaller();
    return true;
}

Reply ToReply(WebUtils::UrlResponsePtr response, bool toFile)
{
    Reply reply;
    reply.response = std::move(response);
    reply.status = reply.response->GetStatus();
    if (!toFile)
        reply.response->GetBodyAsString(reply.body);
    if (reply.response->HasFailed() && reply.response->GetError() != WebUtils::UrlConnection::SUCCESS)
    {
        reply.message = WebUtils::FailureCause(*reply.response);
        return reply;
    }
    if (reply.status >= 200 && reply.status < 300)
    {
        reply.ok = true;
        return reply;
    }
    const ServiceError error = ParseServiceError(reply.body);
    reply.code = error.code;
    reply.message = !error.message.empty() ? error.message
                    : !error.code.empty()   ? error.code
                                            : "server answered " + std::to_string(reply.status);
    return reply;
}

Reply Send(const Endpoint& endpoint, const WebUtils::AwsCredentials& credentials, const Call& call, QV::FileHandle sink)
{
    WebUtils::UrlRequest request;
    std::string why;
    if (!BuildRequest(endpoint, credentials, call, request, why))
    {
        Reply refused;
        refused.message = why;
        return refused;
    }
    const bool toFile = sink.Valid();
    return ToReply(WebUtils::SendAndWait(HandlerService(), request, sink), toFile);
}

bool IsExpiredTokenCode(const std::string& code)
{
    return code == "ExpiredToken" || code == "ExpiredTokenException";
}

Reply SendRenewing(UserAuthenticator* authenticator, const std::function<Reply()>& send,
                   const std::function<void()>& reload)
{
    Reply reply = send();
    if (reply.ok || !IsExpiredTokenCode(reply.code) || authenticator == nullptr)
        return reply;
    if (authenticator->LogInWithToken() != UserAuthenticator::AUTH_OK)
        return reply;
    reload();
    return send();
}
}

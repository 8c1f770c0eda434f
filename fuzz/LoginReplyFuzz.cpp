// Arbitrary replies of the sign-in server to a login, as the authenticator reads them: the response's JSON
// reading (UrlResponse::GetJson: the content type, the body), then what a login takes from it.
//
// Input: u8 flags, then the body.
//   bit 0      the transfer ended (else it broke partway: ReplyFuzz.h)
//   bits 1-2   the content type ("application/json", "application/vnd.api+json; charset=utf-8", "text/html",
//              none)
//   bits 3-5   the status (200, 201, 204, 301, 400, 401, 500, 503)
//   bit 6      a login that takes the user's fields (by password) or a renewal (by the stored token)
//
// Beyond the sanitizers' checks: a reply is an acceptance exactly when its status is a success and it holds a
// "user_token"; a refused reply changes no credential; an accepted one stores a record that reads back to the
// same credentials, whatever bytes the reply's texts hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "Online/UserAuthenticator.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVAssert.h"
#include "ReplyFuzz.h"

namespace LoginReplyFuzzLocal
{
using Auth = UserAuthenticator;

void Quiet(const char*, va_list) {}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The signed-in user before the reply: every field set, so that a change shows.
Auth::UserCredentials Before()
{
    Auth::UserCredentials c;
    c.email = "kept@example.invalid";
    c.userToken = "kept-token";
    c.userTokenExpiration = "2099-01-01T00:00:00";
    for (Auth::AWSCredentials* set : {&c.ec2_ssm_creds, &c.dydb_s3_creds})
    {
        set->awsTokenID = "AKIAKEPT";
        set->awsTokenSecret = "kept secret";
        set->awsTokenExpiration = "2099-01-01T00:00:00Z";
        set->awsSessionToken = "kept session";
        set->awsRoleID = "kept role";
    }
    c.adminID = "kept admin";
    c.firstName = "Kept";
    c.lastName = "User";
    c.role = "teacher";
    c.rememberMe = true;
    return c;
}

bool Equal(const Auth::UserCredentials& a, const Auth::UserCredentials& b)
{
    return Auth::SerialiseRecord(a) == Auth::SerialiseRecord(b);
}
} // namespace LoginReplyFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LoginReplyFuzzLocal;
    if (size == 0)
        return 0;
    LoggingFunc = Quiet;
    const uint8_t flags = data[0];
    WebUtils::UrlResponse response(QV::FileHandle(new MemoryFileAppenable(), {}));
    static const char* const k_types[4] = {"application/json", "application/vnd.api+json; charset=utf-8",
                                           "text/html", nullptr};
    static const long k_statuses[8] = {200, 201, 204, 301, 400, 401, 500, 503};
    const bool transferred = flags & 1;
    ReplyFuzz::Fill(response, transferred, k_statuses[(flags >> 3) & 7], k_types[(flags >> 1) & 3],
                    reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool storeUserFields = flags & 64;

    // As the exchange hands a reply over: a transfer that did not end has neither JSON nor status.
    const bool answered = !response.HasFailed() || response.GetError() == WebUtils::UrlConnection::SUCCESS;
    const Json::Value reply = answered ? response.GetJson() : Json::Value();
    const long status = answered ? response.GetStatus() : 0;
    const Auth::UserCredentials before = Before();
    Auth::UserCredentials credentials = before;
    const int result = Auth::ReadLoginReply(reply, status, storeUserFields, credentials);

    if (reply.isNull())
    {
        Check(result == Auth::AUTH_NO_REPLY && Equal(credentials, before));
        return 0;
    }
    const Json::Value& token = reply.isObject() ? reply["user_token"] : Json::Value::nullSingleton();
    const bool tokenGiven = (token.isString() || token.isNumeric() || token.isBool()) && !token.asString().empty();
    Check((result == Auth::AUTH_OK) == (status < 400 && tokenGiven));
    if (result != Auth::AUTH_OK)
    {
        Check(result == Auth::AUTH_REJECTED && Equal(credentials, before));
        return 0;
    }
    if (storeUserFields)
        Check(credentials.userToken == token.asString());
    else
        Check(credentials.userToken == before.userToken && credentials.email == before.email);
    // What a remembered login writes is read at the next start.
    Auth::UserCredentials stored;
    Check(Auth::ParseRecord(Auth::SerialiseRecord(credentials), stored) && Equal(stored, credentials));
    (void)Auth::IsExpired(credentials.userTokenExpiration);
    (void)Auth::IsExpired(credentials.ec2_ssm_creds.awsTokenExpiration);
    (void)Auth::IsExpired(credentials.dydb_s3_creds.awsTokenExpiration);
    return 0;
}

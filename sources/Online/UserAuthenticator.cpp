#include "Online/UserAuthenticator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "Online/OnlineSettings.h"
#include "Online/PrivateFile.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSerialisation.h"

namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_userAuthJsonApi = "application/vnd.api+json";

// A member of a JSON reply as text: strings, numbers and booleans as JsonCpp writes them, anything else (and a
// reply that is no object) as the empty text.
std::string UserAuthText(const Json::Value& reply, const char* name)
{
    if (!reply.isObject() || !reply.isMember(name))
        return std::string();
    const Json::Value& value = reply[name];
    if (value.isString() || value.isNumeric() || value.isBool())
        return value.asString();
    return std::string();
}

// The first error's "code" of an account-service reply ("errors" present), or the empty text.
std::string UserAuthFirstErrorCode(const Json::Value& reply)
{
    const Json::Value& errors = reply["errors"];
    if (errors.isArray() && !errors.empty())
        return UserAuthText(errors[0u], "code");
    if (errors.isObject())
        return UserAuthText(errors, "code");
    return std::string();
}

bool UserAuthHasErrors(const Json::Value& reply)
{
    return reply.isObject() && reply.isMember("errors");
}

bool UserAuthSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

std::string UserAuthCompactJson(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

std::mutex s_failureMutex;
std::string s_failureMessage;

void UserAuthSetFailure(std::string message)
{
    std::lock_guard<std::mutex> lock(s_failureMutex);
    s_failureMessage = std::move(message);
}

// An account-service reply that names no error but comes with a status that is no success: a refusal (4xx) says so
// in the dialog's message (a server error, 5xx, has said so already).
void UserAuthRefusedWithoutErrors(long status)
{
    if (status < 500)
        UserAuthSetFailure("The account service refused the request (server answered " + std::to_string(status) + ").");
}

// What the dialog says of a failed exchange with `service` ("sign-in server", "account service").
std::string UserAuthFailureMessage(const std::string& service, const WebUtils::UrlResponse& response)
{
    const std::string cause = WebUtils::FailureCause(response);
    switch (response.GetError())
    {
    case WebUtils::UrlConnection::CERTIFICATE_UNTRUSTED:
        return "The " + service + " could not be trusted: its certificate is not trusted (" + cause +
               "). Nothing was sent. Ask your administrator which certificate authority the server uses.";
    case WebUtils::UrlConnection::HOST_MISMATCH:
        return "The " + service +
               " could not be trusted: its certificate is made out to another host name. "
               "Nothing was sent. Check the server address.";
    case WebUtils::UrlConnection::INSECURE_REFUSED:
    case WebUtils::UrlConnection::REDIRECT_REFUSED:
    case WebUtils::UrlConnection::BODY_TOO_LARGE:
        return "The " + service + " answered in a way that was refused (" + cause + ").";
    case WebUtils::UrlConnection::SUCCESS:
        if (response.GetStatus() >= 500 || response.GetStatus() == 0)
            return "The " + service + " is not working at the moment (" + cause + "). Try again later.";
        return "The " + service + " refused the request (" + cause + ").";
    default:
        return "The " + service + " cannot be reached (" + cause + "). Check your network, or try again later.";
    }
}

bool UserAuthIsHttps(const std::string& base)
{
    std::string scheme = base.substr(0, 8);
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

// Whether the address in `setting` may receive a password or token; says why not when it may not.
bool UserAuthSecureBase(const char* setting, const std::string& base)
{
    if (UserAuthIsHttps(base))
        return true;
    TS_PRINT_LOCATED(1, "The setting %s is not an https address: no password or token is sent to it", setting);
    UserAuthSetFailure(std::string("The server address (setting ") + setting +
                       ") is not an https address, so no password is sent to it. Ask your administrator for "
                       "the https address.");
    return false;
}

// Sends one request on the process-wide service and waits for it; the reply's JSON (null for no JSON reply).
// A failed exchange leaves the dialog's message. With `status`, the reply's HTTP status is given too and a server
// error (5xx) with a JSON body leaves the dialog's message as well: the caller takes no such reply as an answer.
Json::Value UserAuthExchange(WebUtils::UrlRequest request, const std::string& service, long* status = nullptr)
{
    WebUtils::BoundJsonReply(request);
    WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), std::move(request));
    // A transfer that did not end has no reply.
    const bool answered = !response->HasFailed() || response->GetError() == WebUtils::UrlConnection::SUCCESS;
    Json::Value reply = answered ? response->GetJson() : Json::Value();
    if (status)
        *status = answered ? response->GetStatus() : 0;
    if (!reply.isNull() && status && *status >= 500)
        UserAuthSetFailure(UserAuthFailureMessage(service, *response));
    else if (!reply.isNull())
        UserAuthSetFailure(std::string());
    else if (response->HasFailed())
        UserAuthSetFailure(UserAuthFailureMessage(service, *response));
    else
        UserAuthSetFailure("The " + service + " answered with something that is not a reply of its own.");
    return reply;
}

WebUtils::UrlRequest UserAuthAccountRequest(const std::string& url, const std::string& body)
{
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    request.SetUrl(url);
    request.AddHeader("Accept", k_userAuthJsonApi);
    request.AddHeader("Content-Type", k_userAuthJsonApi);
    request.SetData(body);
    return request;
}

// The token and the account identifier come from outside (a script, a stored record): each is escaped into one
// path segment, so that "/", "?" or "#" in them cannot change the address. Tokens of letters, digits, "-", "_"
// and "." are unchanged.
std::string UserAuthTokenLoginUrl(const std::string& base, const std::string& token, const std::string& account)
{
    std::string escapedToken;
    std::string escapedAccount;
    WebUtils::UrlEscape(token, escapedToken);
    WebUtils::UrlEscape(account, escapedAccount);
    return WebUtils::BuildServiceUrlWithArgs(base, "loginWithToken", escapedToken, escapedAccount);
}

fs::path UserAuthRecordPath()
{
    return QV::FileSystem::GetAbsolutePath(UserAuthenticator::k_recordFileName, QV::Location::ProgramData);
}
} // namespace

// [SECTION] Construction

UserAuthenticator::UserAuthenticator()
{
    const fs::path path = UserAuthRecordPath();
    boost::system::error_code error;
    if (path.empty() || !fs::exists(path, error))
        return;
    // The record is a few hundred bytes; anything far larger is no record of ours.
    std::string bytes;
    const bool read = OnlineFiles::ReadWholeFile(path, size_t(1) << 20, bytes);
    const bool parsed = read && ParseRecord(bytes, m_credentials);
    std::fill(bytes.begin(), bytes.end(), '\0');
    if (!parsed)
    {
        TS_PRINT_LOCATED(1, "The stored sign-in record is damaged and is not used: nobody is signed in");
        m_credentials = UserCredentials();
        return;
    }
    m_accountID = m_credentials.email;
    if (IsExpired(m_credentials.ec2_ssm_creds.awsTokenExpiration) ||
        IsExpired(m_credentials.dydb_s3_creds.awsTokenExpiration))
        LogInWithToken();
}

UserAuthenticator::~UserAuthenticator() = default;

// [SECTION] Record file

std::string UserAuthenticator::SerialiseRecord(const UserCredentials& c)
{
    QV::FileHandle memory(new MemoryFileAppenable(), fs::path());
    QVSerialisation::Stream stream(memory, QVSerialisation::Stream::Direction::Writing);
    QVSerialisation::WriteInt(stream, c.version);
    for (const std::string* text :
         {&c.email, &c.userToken, &c.userTokenExpiration, &c.ec2_ssm_creds.awsTokenID, &c.ec2_ssm_creds.awsTokenSecret,
          &c.ec2_ssm_creds.awsTokenExpiration, &c.ec2_ssm_creds.awsSessionToken, &c.ec2_ssm_creds.awsRoleID,
          &c.dydb_s3_creds.awsTokenID, &c.dydb_s3_creds.awsTokenSecret, &c.dydb_s3_creds.awsTokenExpiration,
          &c.dydb_s3_creds.awsSessionToken, &c.dydb_s3_creds.awsRoleID, &c.firstName, &c.lastName, &c.role,
          &c.adminID})
        QVSerialisation::WriteString(stream, *text);
    QVSerialisation::WriteBool(stream, c.rememberMe);
    return std::string(memory.GetPointerConst(), memory.GetSize());
}

bool UserAuthenticator::ParseRecord(const std::string& bytes, UserCredentials& credentials)
{
    UserCredentials c;
    QV::FileHandle memory(new QV::MemoryFile(bytes.data(), bytes.size()), fs::path());
    QVSerialisation::Stream stream(memory, QVSerialisation::Stream::Direction::Reading);
    try
    {
        QVSerialisation::ReadInt(stream, c.version);
        for (std::string* text :
             {&c.email, &c.userToken, &c.userTokenExpiration, &c.ec2_ssm_creds.awsTokenID,
              &c.ec2_ssm_creds.awsTokenSecret, &c.ec2_ssm_creds.awsTokenExpiration, &c.ec2_ssm_creds.awsSessionToken,
              &c.ec2_ssm_creds.awsRoleID, &c.dydb_s3_creds.awsTokenID, &c.dydb_s3_creds.awsTokenSecret,
              &c.dydb_s3_creds.awsTokenExpiration, &c.dydb_s3_creds.awsSessionToken, &c.dydb_s3_creds.awsRoleID,
              &c.firstName, &c.lastName, &c.role, &c.adminID})
            QVSerialisation::ReadString(stream, *text);
        QVSerialisation::ReadBool(stream, c.rememberMe);
    }
    catch (const std::exception&)
    {
        return false;
    }
    credentials = std::move(c);
    return true;
}

// Readable by its owner only, and replaced whole: a failed write leaves the old record.
bool UserAuthenticator::WriteRecordFile()
{
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bytes = SerialiseRecord(m_credentials);
    }
    const bool written = WriteFileAtomically(UserAuthRecordPath(), bytes, OnlineFiles::k_privateFileWrite);
    std::fill(bytes.begin(), bytes.end(), '\0');
    if (!written)
        TS_PRINT_LOCATED(1, "Failed to store the sign-in record");
    return written;
}

void UserAuthenticator::DeleteRecordFile()
{
    const fs::path path = UserAuthRecordPath();
    boost::system::error_code error;
    if (!path.empty())
        fs::remove(path, error);
}

void UserAuthenticator::ClearCredentials()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_credentials = UserCredentials();
    m_accountID.clear();
}

// [SECTION] Login

bool UserAuthenticator::IsExpired(const std::string& expiry)
{
    int fields[6] = {0, 0, 0, 0, 0, 0};
    const int read = std::sscanf(expiry.c_str(), "%d-%d-%dT%d:%d:%d", &fields[0], &fields[1], &fields[2], &fields[3],
                                 &fields[4], &fields[5]);
    if (read < 1)
        return true;
    std::tm when{};
    // Any int the text holds: the offsets must not overflow.
    when.tm_year = int(std::max<long long>(INT_MIN, (long long)fields[0] - 1900));
    when.tm_mon = int(std::max<long long>(INT_MIN, (long long)fields[1] - 1));
    when.tm_mday = fields[2];
    when.tm_hour = fields[3];
    when.tm_min = fields[4];
    when.tm_sec = fields[5];
    when.tm_isdst = 0;
    errno = 0;
    const time_t expiryTime = timegm(&when);
    if (expiryTime == time_t(-1) && errno != 0)
        return true;
    return std::time(nullptr) >= expiryTime;
}

std::string UserAuthenticator::EncodeCredentials(const std::string& email, const std::string& password)
{
    std::string joined = email + ":" + password;
    std::string encoded = Base64Encode(reinterpret_cast<const unsigned char*>(joined.data()), uint32_t(joined.size()));
    std::fill(joined.begin(), joined.end(), '\0');
    for (char& c : encoded)
    {
        if (c == '/')
            c = '_';
        else if (c == '+')
            c = '-';
    }
    return encoded;
}

int UserAuthenticator::LogIn(const LoginFields& fields)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_credentials.email = fields.email;
        m_credentials.rememberMe = fields.rememberMe;
    }
    const std::string base = OnlineSettings::BackendUrl();
    if (!base.empty() && !UserAuthSecureBase("backendUrl", base))
        return RequestLogin(std::string(), true);
    // The backend takes the credentials in the path.
    const std::string url =
        base.empty() ? std::string() : WebUtils::BuildServiceUrl(base, "login") + EncodeCredentials(fields.email, fields.password) + "/";
    return RequestLogin(url, true);
}

int UserAuthenticator::LogInWithToken(const std::string& userToken, const std::string& accountID)
{
    const std::string base = OnlineSettings::BackendUrl();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accountID = accountID;
    }
    const std::string url = base.empty() || !UserAuthSecureBase("backendUrl", base)
                                ? std::string()
                                : UserAuthTokenLoginUrl(base, userToken, accountID);
    const int result = RequestLogin(url, true);
    if (result == AUTH_OK && m_loginStatusCallback != nullptr)
        m_loginStatusCallback->PerformVoidCallback();
    return result;
}

int UserAuthenticator::LogInWithToken()
{
    std::string token;
    std::string account;
    std::string expiry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        token = m_credentials.userToken;
        account = m_accountID.empty() ? m_credentials.email : m_accountID;
        expiry = m_credentials.userTokenExpiration;
    }
    if (IsExpired(expiry))
    {
        ClearCredentials();
        DeleteRecordFile();
        return AUTH_NO_SESSION;
    }
    const std::string base = OnlineSettings::BackendUrl();
    const std::string url = base.empty() || !UserAuthSecureBase("backendUrl", base)
                                ? std::string()
                                : UserAuthTokenLoginUrl(base, token, account);
    return RequestLogin(url, false);
}

int UserAuthenticator::RequestLogin(const std::string& url, bool storeUserFields)
{
    int result = AUTH_NO_REPLY;
    if (!url.empty())
    {
        WebUtils::UrlRequest request;
        request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
        request.SetUrl(url);
        // Every login URL holds the password or the token after its endpoint.
        const size_t endpoint = url.find('/', url.rfind("/login") + 1);
        request.SetSecretInPathOrBody(WebUtils::RedactUrl(url.substr(0, endpoint + 1)) + "(hidden)/");
        request.AddHeader("Accept", k_userAuthJsonApi);
        long status = 0;
        const Json::Value reply = UserAuthExchange(request, "sign-in server", &status);
        std::lock_guard<std::mutex> lock(m_mutex);
        result = ReadLoginReply(reply, status, storeUserFields, m_credentials);
    }
    bool remember = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        remember = m_credentials.rememberMe;
    }
    if (result != AUTH_OK || !remember)
        DeleteRecordFile();
    else
        WriteRecordFile();
    return result;
}

int UserAuthenticator::ReadLoginReply(const Json::Value& reply, long status, bool storeUserFields,
                                      UserCredentials& c)
{
    if (reply.isNull())
        return AUTH_NO_REPLY;
    // A failure status is a failed sign-in, whatever its body holds.
    if (status >= 400 || UserAuthText(reply, "user_token").empty())
        return AUTH_REJECTED;
    if (storeUserFields)
    {
        c.userToken = UserAuthText(reply, "user_token");
        c.userTokenExpiration = UserAuthText(reply, "user_token_expiration");
        c.firstName = UserAuthText(reply, "first_name");
        c.lastName = UserAuthText(reply, "last_name");
        c.role = UserAuthText(reply, "user_role");
        c.email = UserAuthText(reply, "user_email");
    }
    for (const auto& [set, suffix] : {std::pair<AWSCredentials*, std::string>{&c.ec2_ssm_creds, ""},
                                      std::pair<AWSCredentials*, std::string>{&c.dydb_s3_creds, "_dydb_s3"}})
    {
        set->awsTokenID = UserAuthText(reply, ("aws_key_id" + suffix).c_str());
        set->awsTokenSecret = UserAuthText(reply, ("aws_key_secret" + suffix).c_str());
        set->awsTokenExpiration = UserAuthText(reply, ("aws_key_expiration" + suffix).c_str());
        set->awsSessionToken = UserAuthText(reply, ("aws_session_token" + suffix).c_str());
        set->awsRoleID = UserAuthText(reply, ("aws_role_id" + suffix).c_str());
    }
    c.adminID = UserAuthText(reply, "admin_id");
    return AUTH_OK;
}

int UserAuthenticator::LogOut()
{
    ClearCredentials();
    DeleteRecordFile();
    return 0;
}

bool UserAuthenticator::IsLoggedIn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_credentials.userToken.empty();
}

// [SECTION] Account service

int UserAuthenticator::CreateNewUser(const NewUserFields& fields)
{
    const std::string base = OnlineSettings::AccountServiceUrl();
    if (base.empty() || !UserAuthSecureBase("accountServiceUrl", base))
        return AUTH_NO_REPLY;
    Json::Value document;
    document["data"]["type"] = "users";
    Json::Value& attributes = document["data"]["attributes"];
    attributes["firstName"] = fields.firstName;
    attributes["lastName"] = fields.lastName;
    attributes["email"] = fields.email;
    attributes["password"] = fields.password;
    WebUtils::UrlRequest request =
        UserAuthAccountRequest(WebUtils::AppendUrlSlash(base) + "users/", UserAuthCompactJson(document));
    request.SetSecretInPathOrBody(WebUtils::RedactUrl(request.GetUrl()));
    long status = 0;
    const Json::Value reply = UserAuthExchange(request, "account service", &status);
    if (reply.isNull())
        return AUTH_NO_REPLY;
    // A reply without "errors" is an acceptance only with a success status: a failure status with some other
    // JSON body (a gateway's, a framework's own error page) created no account.
    if (!UserAuthHasErrors(reply))
    {
        if (UserAuthSuccessStatus(status))
            return AUTH_OK;
        UserAuthRefusedWithoutErrors(status);
        return AUTH_NO_REPLY;
    }
    const std::string code = UserAuthFirstErrorCode(reply);
    if (code == "EMAIL_INVALID")
        return AUTH_EMAIL_INVALID;
    if (code == "EMAIL_TAKEN")
        return AUTH_EMAIL_TAKEN;
    return AUTH_NO_REPLY;
}

int UserAuthenticator::ResetPassword(const std::string& email)
{
    const std::string base = OnlineSettings::AccountServiceUrl();
    if (base.empty())
        return 0;
    Json::Value document;
    document["meta"]["email"] = email;
    document["meta"]["deliver"] = true;
    UserAuthExchange(
        UserAuthAccountRequest(WebUtils::AppendUrlSlash(base) + "passwords/", UserAuthCompactJson(document)),
        "account service");
    return 0;
}

int UserAuthenticator::UpdatePassword(const UpdatePasswordFields& fields)
{
    std::string token;
    std::string email;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        token = m_credentials.userToken;
        email = m_credentials.email;
    }
    if (token.empty())
        return AUTH_NO_SESSION;
    const std::string base = OnlineSettings::AccountServiceUrl();
    if (base.empty() || !UserAuthSecureBase("accountServiceUrl", base))
        return AUTH_NO_REPLY;
    Json::Value document;
    document["meta"]["oldPassword"] = fields.oldPassword;
    document["meta"]["newPassword"] = fields.newPassword;
    // The address is one path segment: escaped, so that "/" or "?" in it cannot change the path.
    std::string escapedEmail;
    WebUtils::UrlEscape(email, escapedEmail);
    WebUtils::UrlRequest request = UserAuthAccountRequest(
        WebUtils::AppendUrlSlash(base) + "users/" + escapedEmail + "/actions/update-password/", UserAuthCompactJson(document));
    request.AddHeader("Authorization", "Bearer " + token);
    request.SetSecretInPathOrBody(WebUtils::RedactUrl(request.GetUrl()));
    long status = 0;
    const Json::Value reply = UserAuthExchange(request, "account service", &status);
    if (reply.isNull())
        return AUTH_NO_REPLY;
    if (UserAuthHasErrors(reply))
        return AUTH_REJECTED;
    // As for a new account: without "errors" only a success status changed the password.
    if (UserAuthSuccessStatus(status))
        return AUTH_OK;
    UserAuthRefusedWithoutErrors(status);
    return status >= 400 && status < 500 ? AUTH_REJECTED : AUTH_NO_REPLY;
}

// [SECTION] Accessors

std::string UserAuthenticator::GetFailureMessage()
{
    std::lock_guard<std::mutex> lock(s_failureMutex);
    return s_failureMessage;
}

void UserAuthenticator::SetAdminID(std::string adminID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_credentials.adminID = std::move(adminID);
}

void UserAuthenticator::SetLoginStatusBarCallback(CSharpCallback* callback)
{
    m_loginStatusCallback = callback;
}

UserAuthenticator::UserCredentials UserAuthenticator::GetCredentials() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_credentials;
}

#define USER_AUTH_GETTER(name, field)                                                                             \
    std::string UserAuthenticator::name() const                                                                   \
    {                                                                                                             \
        std::lock_guard<std::mutex> lock(m_mutex);                                                                \
        return m_credentials.field;                                                                               \
    }

USER_AUTH_GETTER(GetEmail, email)
USER_AUTH_GETTER(GetFirstName, firstName)
USER_AUTH_GETTER(GetLastName, lastName)
USER_AUTH_GETTER(GetRole, role)
USER_AUTH_GETTER(GetUserToken, userToken)
USER_AUTH_GETTER(GetAdminID, adminID)
USER_AUTH_GETTER(GetAwsTokenID, ec2_ssm_creds.awsTokenID)
USER_AUTH_GETTER(GetAwsTokenSecret, ec2_ssm_creds.awsTokenSecret)
USER_AUTH_GETTER(GetAwsTokenExpiration, ec2_ssm_creds.awsTokenExpiration)
USER_AUTH_GETTER(GetAwsSessionToken, ec2_ssm_creds.awsSessionToken)
USER_AUTH_GETTER(GetAwsRoleID, ec2_ssm_creds.awsRoleID)
USER_AUTH_GETTER(GetAwsTokenID_DYDB_S3, dydb_s3_creds.awsTokenID)
USER_AUTH_GETTER(GetAwsTokenSecret_DYDB_S3, dydb_s3_creds.awsTokenSecret)
USER_AUTH_GETTER(GetAwsTokenExpiration_DYDB_S3, dydb_s3_creds.awsTokenExpiration)
USER_AUTH_GETTER(GetAwsSessionToken_DYDB_S3, dydb_s3_creds.awsSessionToken)
USER_AUTH_GETTER(GetAwsRoleID_DYDB_S3, dydb_s3_creds.awsRoleID)

#undef USER_AUTH_GETTER

std::string UserAuthenticator::GetUserID() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_credentials.userToken.empty() ? std::string() : m_credentials.email;
}

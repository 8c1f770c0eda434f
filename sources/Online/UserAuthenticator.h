#pragma once

// The signed-in user of the application: the user's token at the backend, name, role, e-mail, the identifier
// of the user's administrator and two sets of temporary AWS credentials handed out with every login. It logs a
// user in with e-mail and password or with a stored token, keeps the result in memory and, when the user asked
// to be remembered, in the record file "UserAuth_1_8_0.bin" (ProgramData, readable by its owner only), and
// renews the AWS credentials when they expire. It also creates accounts and resets and changes passwords at
// the account service.
//
// Every call that talks to a server blocks its caller: it queues one request on the process-wide request
// service and sleeps in steps of 100 ms until the reply (or the failure) has arrived.
//
// Addresses are settings: "backendUrl" (login), "accountServiceUrl" (the account service's address followed
// by /v1/accounts/ and the account identifier). With a setting empty no request is sent and the call ends as
// AUTH_NO_REPLY. A call that sends a password or token (in the login path as the backend expects, or in the
// body) goes to an https address only, never follows a redirect to another origin, and is refused
// (AUTH_NO_REPLY, no request) when its setting is not https. Replies are bounded (WebUtils::BoundJsonReply).
// Nothing of the credentials is ever written to the log; a failed call leaves a message for the sign-in dialog
// (GetFailureMessage) that tells a certificate problem from a server that is down.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "TsApi.h"

class CSharpCallback;
namespace Json
{
class Value;
}

class TS_API UserAuthenticator
{
public:
    struct AWSCredentials
    {
        std::string awsTokenID;
        std::string awsTokenSecret;
        std::string awsTokenExpiration;
        std::string awsSessionToken;
        std::string awsRoleID;
    };

    struct UserCredentials
    {
        int32_t version = 1;
        std::string email;
        std::string userToken;
        std::string userTokenExpiration;
        AWSCredentials ec2_ssm_creds;
        AWSCredentials dydb_s3_creds;
        std::string adminID;
        std::string firstName;
        std::string lastName;
        std::string role;
        bool rememberMe = false;
    };

    struct LoginFields
    {
        std::string email;
        std::string password;
        bool rememberMe = false;
    };

    struct NewUserFields
    {
        std::string firstName;
        std::string lastName;
        std::string email;
        std::string password;
    };

    struct UpdatePasswordFields
    {
        std::string oldPassword;
        std::string newPassword;
    };

    // Result codes of the server calls.
    enum Result
    {
        AUTH_OK = 0,
        AUTH_NO_SESSION = 1,    // the stored user token has expired, or nobody is logged in
        AUTH_REJECTED = 2,      // the server answered with JSON that is not an acceptance
        AUTH_EMAIL_INVALID = 3, // account service error "EMAIL_INVALID"
        AUTH_EMAIL_TAKEN = 4,   // account service error "EMAIL_TAKEN"
        AUTH_NO_REPLY = 5,      // no JSON reply, or an account service error of another kind
    };

    static constexpr const char* k_recordFileName = "UserAuth_1_8_0.bin";

    // Loads the record file when there is one; when either AWS credential set has expired, renews them with the
    // stored token (a request). A damaged record is logged and ignored: nobody is logged in.
    UserAuthenticator();
    virtual ~UserAuthenticator();
    UserAuthenticator(const UserAuthenticator&) = delete;
    UserAuthenticator& operator=(const UserAuthenticator&) = delete;

    int LogIn(const LoginFields& fields);
    // After an acceptance the login-status callback (when one is set) is called.
    int LogInWithToken(const std::string& userToken, const std::string& accountID);
    // Renews the AWS credentials and the administrator from the stored token; the user token and the names
    // stay. An expired user token logs out instead (AUTH_NO_SESSION, no request).
    int LogInWithToken();
    // Clears every credential and deletes the record file. Returns 0.
    int LogOut();
    bool IsLoggedIn() const;

    // AUTH_OK only for a success status (2xx) whose JSON has no "errors"; a failure status without them is
    // AUTH_NO_REPLY, with the dialog's message set.
    static int CreateNewUser(const NewUserFields& fields);
    // Returns 0 once the reply (or the failure) has arrived.
    static int ResetPassword(const std::string& email);
    // AUTH_OK only for a success status without "errors"; "errors", or a refusal (4xx) without them, is
    // AUTH_REJECTED; a server error (5xx) without them AUTH_NO_REPLY.
    int UpdatePassword(const UpdatePasswordFields& fields);

    // What the sign-in dialog shows for the last server call that did not end in an answer (a refused
    // address, a certificate problem, a server down or answering with an error); empty after an answer.
    static std::string GetFailureMessage();

    // In memory only; the record file takes it at the next remembered login.
    void SetAdminID(std::string adminID);
    void SetLoginStatusBarCallback(CSharpCallback* callback);

    std::string GetEmail() const;
    std::string GetFirstName() const;
    std::string GetLastName() const;
    std::string GetRole() const;
    std::string GetUserToken() const;
    std::string GetAdminID() const;
    // The identifier that the dashboard reports and command pulls carry: the signed-in user's e-mail address,
    // empty when nobody is logged in.
    std::string GetUserID() const;
    std::string GetAwsTokenID() const;
    std::string GetAwsTokenSecret() const;
    std::string GetAwsTokenExpiration() const;
    std::string GetAwsSessionToken() const;
    std::string GetAwsRoleID() const;
    std::string GetAwsTokenID_DYDB_S3() const;
    std::string GetAwsTokenSecret_DYDB_S3() const;
    std::string GetAwsTokenExpiration_DYDB_S3() const;
    std::string GetAwsSessionToken_DYDB_S3() const;
    std::string GetAwsRoleID_DYDB_S3() const;

    // A copy of the whole record, as the record file holds it.
    UserCredentials GetCredentials() const;

    // Expiry text "year-month-dayThour:minute:second" (UTC; anything after the seconds ignored): true when now
    // is at or after it. Text that does not parse counts as expired, the empty text included.
    static bool IsExpired(const std::string& expiry);
    // The credentials of a login as they go into its URL: Base64 of "email:password" in the URL-safe alphabet
    // ("-" and "_" for "+" and "/"), "=" padding kept.
    static std::string EncodeCredentials(const std::string& email, const std::string& password);
    // The record file's bytes for `credentials` (19 fields, `adminID` after `role`), and back; false for a
    // record that is damaged or ends early (`credentials` is then left unchanged).
    static std::string SerialiseRecord(const UserCredentials& credentials);
    static bool ParseRecord(const std::string& bytes, UserCredentials& credentials);
    // What a login's reply gives: `reply` its JSON (null when there was none) and `status` its HTTP status.
    // AUTH_OK for a success status with a "user_token", the credentials then taken from the reply (the user's
    // token, names, role and e-mail only with `storeUserFields`); AUTH_REJECTED for any other JSON, AUTH_NO_REPLY
    // without. `credentials` changes only on AUTH_OK.
    static int ReadLoginReply(const Json::Value& reply, long status, bool storeUserFields,
                              UserCredentials& credentials);

private:
    int RequestLogin(const std::string& url, bool storeUserFields);
    void ClearCredentials();
    void DeleteRecordFile();
    bool WriteRecordFile();

    mutable std::mutex m_mutex;
    UserCredentials m_credentials;
    // The account identifier of the last token login; the e-mail address until there is one.
    std::string m_accountID;
    CSharpCallback* m_loginStatusCallback = nullptr;
};

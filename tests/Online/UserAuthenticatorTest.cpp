/*
 * Drives UserAuthenticator through sign-in, stored sessions and account-service calls against
 * loopback servers, and compares what it returns, sends, stores and logs. A test registers an
 * answer on a server, makes the call, then looks at the result code, the requests the server saw,
 * the record file and the captured log. The settings, the record file and the failure message are
 * shared by the whole process, so the fixture resets the settings and removes the record before a
 * test, and a message has to be read before the next call replaces it. Constructing a
 * UserAuthenticator already reads the record and may send a request, so records and answers have
 * to be in place before the object is built.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "Online/OnlineTestServer.h"
#include "Online/UserAuthenticator.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/LogCapture.h"

namespace fs = boost::filesystem;
using OnlineTest::TestServer;

namespace
{
// Defined before s_pki on purpose: namespace-scope objects of one source file are initialised in
// the order they are written, and the initialiser of s_pki builds on this path. Both are ready
// before a test body runs.
const fs::path s_home = LoopbackTest::UseScratchHome();
// The backend and the account service speak https with a leaf of a private authority, which the tests trust.
const fs::path s_pki = [] {
    const fs::path folder = s_home / "pki";
    fs::create_directories(folder);
    // A failure here cannot be reported through a test assertion, because no test is running yet.
    // The empty path carries it to SetUp, which fails each fixture test on it.
    return LoopbackTest::MakePrivateAuthority(folder.string()) ? folder : fs::path();
}();
std::string Pki(const char* name)
{
    // Returned as a string by value, so the result stays valid after the temporary path is gone.
    return (s_pki / name).string();
}

fs::path RecordPath()
{
    // Resolved anew at each call through the same location lookup, so the tests hold no path of
    // their own. The last test depends on this path lying below s_home.
    return QV::FileSystem::GetAbsolutePath(UserAuthenticator::k_recordFileName, QV::Location::ProgramData);
}

// Reads the raw bytes. The stream-buffer iterators skip no white space, and binary mode keeps line
// ends as they are, which byte-for-byte comparison of records needs. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // An ofstream does not create folders; without this the write would fail silently when no
    // login has made the folder yet.
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so an authenticator
    // built on the next line reads the whole content. An existing file is replaced, not appended
    // to.
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

// The record's encoding written out by hand: int32 little-endian, strings as an int32 byte count and the bytes,
// the flag as one byte.
std::string Int32(int32_t value)
{
    // Filled in by index below, lowest byte first. For example 400 is 0x190 and gives the bytes 90
    // 01 00 00.
    std::string bytes(4, '\0');
    // The shift is done on the unsigned value, so a negative count is written as its two's
    // complement: -5 gives fb ff ff ff.
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = char((uint32_t(value) >> (8 * i)) & 0xff);
    return bytes;
}
std::string Text(const std::string& text)
{
    // The count is in bytes and no terminator follows. Text("Ada") is 03 00 00 00 and then the
    // three letters, seven bytes in all; an empty string is four zero bytes.
    return Int32(int32_t(text.size())) + text;
}

// A login reply with every member; the two AWS sets and the user fields differ in every value.
Json::Value FullReply(const std::string& token, const std::string& expiry = "2999-01-01T00:00:00Z")
{
    // The member names are the ones the backend's reply is read by, so a change here changes what
    // the tests claim about the protocol. Callers overwrite single members to tell the reply's
    // values from stored ones.
    Json::Value reply;
    reply["user_token"] = token;
    reply["user_token_expiration"] = expiry;
    reply["first_name"] = "Ada";
    reply["last_name"] = "Lane";
    reply["user_role"] = "teacher";
    reply["user_email"] = "ada@lab.test";
    reply["admin_id"] = "admin-7";
    // The first pass writes the plain names such as aws_key_id, the second the same names with the
    // suffix, such as aws_key_id_dydb_s3. Ids, secrets, session tokens and roles carry the suffix
    // in their values too, so a getter that reads the wrong set is caught.
    for (const std::string suffix : {"", "_dydb_s3"})
    {
        reply["aws_key_id" + suffix] = "AKID" + suffix;
        reply["aws_key_secret" + suffix] = "aws-secret" + suffix;
        reply["aws_key_expiration" + suffix] = "2999-06-01T00:00:00Z";
        reply["aws_session_token" + suffix] = "aws-session" + suffix;
        reply["aws_role_id" + suffix] = "arn:role" + suffix;
    }
    return reply;
}

std::string Compact(const Json::Value& value)
{
    // FastWriter puts the value on one line, with the members in sorted order and a line feed at
    // the end.
    return Json::FastWriter().write(value);
}

// Counts the calls instead of acting on them, so a test can tell one call from none and from a
// repeated one.
class RecordingCallback final : public CSharpCallback
{
public:
    void PerformVoidCallback() override { ++calls; }
    int calls = 0;
};

// Gives a test its own https server and points the settings at it. The server is a member, so it
// is already listening when SetUp asks for its address, and it is gone before the next test's
// fixture is built.
class UserAuthenticatorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because a server without its certificate files would make the later failures
        // hard to read. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_FALSE(s_pki.empty());
        ConfigManager::SetStringVariable("caBundle", Pki("ca.pem"));
        // Set again for each test, since one test lowers the deadline to a single second and
        // TearDown does not put it back.
        ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
        ConfigManager::SetStringVariable("backendUrl", m_server.Url("/api"));
        ConfigManager::SetStringVariable("accountServiceUrl", m_server.Url("/v1/accounts/ACCT"));
        boost::system::error_code error;
        // A record left by an earlier test would sign the next authenticator in at construction.
        // The overload with an error code does not throw, and a file that is not there is the
        // normal case.
        fs::remove(RecordPath(), error);
    }
    void TearDown() override { ConfigManager::SetStringVariable("caBundle", ""); }

    TestServer m_server{Pki("good.pem"), Pki("good.key")};
};
}

// [SECTION] Encoding and the record

TEST(UserAuthenticatorTextTest, CredentialsUseTheUrlSafeAlphabetAndKeepPadding)
{
    const struct
    {
        const char* email;
        const char* password;
        const char* encoded;
    } cases[] = {
        {"ann@lab.test", "?\?>>~~", "YW5uQGxhYi50ZXN0Oj8_Pj5-fg=="},
        {"bo?>@x.io", "p>?~", "Ym8_PkB4LmlvOnA-P34="},
        {"z~~~@q.org", "secret?>", "en5-fkBxLm9yZzpzZWNyZXQ_Pg=="},
        {"", "", "Og=="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserAuthenticator::EncodeCredentials(c.email, c.password), c.encoded) << c.email;
}

TEST(UserAuthenticatorTextTest, ExpiryTexts)
{
    // A text that cannot be read as a date counts as expired, so a damaged or absent date leads to
    // a renewal or a new sign-in and not to a session without end. A trailing Z, fractions and an
    // offset do not stop a text from being read. The years lie far from the present, so the
    // results do not depend on when the tests run.
    const struct
    {
        const char* text;
        bool expired;
    } cases[] = {
        {"", true},
        {"never", true},
        {"2001-02-03T04:05:06", true},
        {"2999-01-01T00:00:00Z", false},
        {"2999-01-01T00:00:00.123+05:00", false},
        {"2999", false}, // the fields not read are 0: still far ahead
        {"1999-12-31", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserAuthenticator::IsExpired(c.text), c.expired) << c.text;
}

TEST(UserAuthenticatorTextTest, RecordRoundTripsAndRefusesShortOrDamagedBytes)
{
    // Only some fields are set; the others are written as empty strings, so the round trip covers
    // empty and filled ones together.
    UserAuthenticator::UserCredentials in;
    in.email = "e";
    in.userToken = "tok";
    in.adminID = "adm";
    in.role = "role";
    in.dydb_s3_creds.awsRoleID = "r2";
    in.rememberMe = true;
    const std::string bytes = UserAuthenticator::SerialiseRecord(in);
    UserAuthenticator::UserCredentials out;
    ASSERT_TRUE(UserAuthenticator::ParseRecord(bytes, out));
    // Serialising the parsed copy again compares the whole record at once, also the fields without
    // an expectation of their own below.
    EXPECT_EQ(UserAuthenticator::SerialiseRecord(out), bytes);
    EXPECT_EQ(out.adminID, "adm");
    EXPECT_TRUE(out.rememberMe);

    UserAuthenticator::UserCredentials untouched;
    untouched.email = "keep";
    // The cuts fall at different places: nothing at all, inside the leading number, inside the
    // count of the second string, and just before the flag. For 10 the sum is 4 bytes of leading
    // number, 4 of count and 1 for "e", which leaves a single byte of the next count.
    for (size_t cut : {size_t(0), size_t(3), size_t(10), bytes.size() - 1})
    {
        EXPECT_FALSE(UserAuthenticator::ParseRecord(bytes.substr(0, cut), untouched)) << cut;
        // A refused record must leave the output as it was. A parser that filled it field by field
        // would already have replaced the e-mail at the last cut, where only the flag is absent.
        EXPECT_EQ(untouched.email, "keep");
    }
    // A string count far beyond the bytes that remain is refused before anything is allocated.
    std::string huge = Int32(1) + Int32(0x7ffffff0) + "x";
    EXPECT_FALSE(UserAuthenticator::ParseRecord(huge, untouched));
    // Taken as unsigned, this count would be a huge length; taken as signed, it would slip past a
    // check that only compares it with the bytes left. It has to be refused either way.
    std::string negative = Int32(1) + Int32(-5);
    EXPECT_FALSE(UserAuthenticator::ParseRecord(negative, untouched));
}

// [SECTION] Login against the backend

// The whole road of a remembered login: the URL, the headers, every field of the reply, the record file byte for
// byte (adminID after role), readable by its owner only, and a new authenticator that starts from it without a
// request.
TEST_F(UserAuthenticatorTest, RememberedLoginStoresTheExactRecordOnlyItsOwnerCanRead)
{
    // The answer is registered for the start of a path, because the credentials follow it in the
    // request. The closing slash keeps it apart from /api/loginWithToken/.
    m_server.OnJson("/api/login/", Compact(FullReply("user-token-1")));
    UserAuthenticator users;
    EXPECT_FALSE(users.IsLoggedIn());
    EXPECT_EQ(users.LogIn({"bo?>@x.io", "p>?~", true}), UserAuthenticator::AUTH_OK);

    const std::vector<OnlineTest::SeenRequest> seen = m_server.Seen();
    // Fatal on purpose: the lines below index the first element, which would be undefined on an
    // empty list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The credentials travel in the path as the encoded text between two slashes, which is why the
    // body is empty.
    EXPECT_EQ(seen[0].path, "/api/login/Ym8_PkB4LmlvOnA-P34=/");
    EXPECT_EQ(seen[0].Header("Accept"), "application/vnd.api+json");
    EXPECT_EQ(seen[0].HeaderCount("token-authorization"), 0u);
    EXPECT_EQ(seen[0].body, "");

    EXPECT_TRUE(users.IsLoggedIn());
    EXPECT_EQ(users.GetUserToken(), "user-token-1");
    // The address comes from the reply's user_email and replaces the one typed at the login, which
    // was bo?>@x.io here.
    EXPECT_EQ(users.GetEmail(), "ada@lab.test");
    EXPECT_EQ(users.GetFirstName(), "Ada");
    EXPECT_EQ(users.GetLastName(), "Lane");
    EXPECT_EQ(users.GetRole(), "teacher");
    EXPECT_EQ(users.GetAdminID(), "admin-7");
    EXPECT_EQ(users.GetAwsTokenID(), "AKID");
    EXPECT_EQ(users.GetAwsTokenSecret(), "aws-secret");
    EXPECT_EQ(users.GetAwsSessionToken(), "aws-session");
    EXPECT_EQ(users.GetAwsRoleID(), "arn:role");
    EXPECT_EQ(users.GetAwsTokenID_DYDB_S3(), "AKID_dydb_s3");
    EXPECT_EQ(users.GetAwsTokenSecret_DYDB_S3(), "aws-secret_dydb_s3");
    EXPECT_EQ(users.GetAwsTokenExpiration_DYDB_S3(), "2999-06-01T00:00:00Z");
    EXPECT_EQ(users.GetAwsSessionToken_DYDB_S3(), "aws-session_dydb_s3");
    EXPECT_EQ(users.GetAwsRoleID_DYDB_S3(), "arn:role_dydb_s3");
    EXPECT_EQ(users.GetUserID(), "ada@lab.test");

    // Written out from the helpers and not with SerialiseRecord, so a change of layout that the
    // writer and the parser share still fails here. The order is the file format: a leading
    // number, 17 strings, then the flag. Moving a field would make records already on users' disks
    // unreadable or wrongly assigned.
    const std::string expected = Int32(1) + Text("ada@lab.test") + Text("user-token-1") + Text("2999-01-01T00:00:00Z") +
                                 Text("AKID") + Text("aws-secret") + Text("2999-06-01T00:00:00Z") + Text("aws-session") +
                                 Text("arn:role") + Text("AKID_dydb_s3") + Text("aws-secret_dydb_s3") +
                                 Text("2999-06-01T00:00:00Z") + Text("aws-session_dydb_s3") + Text("arn:role_dydb_s3") +
                                 Text("Ada") + Text("Lane") + Text("teacher") + Text("admin-7") + std::string(1, '\1');
    EXPECT_EQ(ReadFile(RecordPath()), expected);
    struct stat info{};
    ASSERT_EQ(::stat(RecordPath().c_str(), &info), 0);
    // The mask also covers the set-id and sticky bits, so the mode must be exactly read and write
    // for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // No temporary file may stay beside the record, as it would be a second copy of the
    // credentials.
    EXPECT_FALSE(fs::exists(fs::path(RecordPath().string() + ".tmp")));

    // The administrator set by a script reaches the file only with the next remembered login.
    users.SetAdminID("admin-from-script");
    EXPECT_EQ(users.GetAdminID(), "admin-from-script");
    EXPECT_EQ(ReadFile(RecordPath()), expected);

    UserAuthenticator again;
    // Still the one request of the first login: both AWS sets and the user token expire in 2999,
    // so the stored session is taken as it is.
    EXPECT_EQ(m_server.Seen().size(), 1u);
    EXPECT_TRUE(again.IsLoggedIn());
    EXPECT_EQ(UserAuthenticator::SerialiseRecord(again.GetCredentials()), expected);

    // Logging out clears the credentials in memory and deletes the file, so a later start cannot
    // bring the session back.
    EXPECT_EQ(again.LogOut(), 0);
    EXPECT_FALSE(again.IsLoggedIn());
    EXPECT_EQ(again.GetAwsTokenSecret(), "");
    EXPECT_FALSE(fs::exists(RecordPath()));
}

// Result codes of a login by the reply's JSON and its status (a failure status is a failed sign-in, whatever the
// body holds), and what each leaves of the record file.
TEST_F(UserAuthenticatorTest, LoginResultsFollowTheReplysJson)
{
    // What separates the results 2 and 5 in these rows is whether the body parses as JSON. A JSON
    // body without an accepted token gives 2, also under a failure status, while HTML, cut-off
    // JSON and an empty body give 5.
    const struct
    {
        const char* name;
        OnlineTest::Answer answer;
        bool remember;
        int result;
        bool recordAfter;
    } cases[] = {
        {"accepted, remembered", {200, Compact(FullReply("t1")), "application/json"}, true, 0, true},
        {"accepted, not remembered", {200, Compact(FullReply("t1")), "application/json"}, false, 0, false},
        {"a token with status 500", {500, Compact(FullReply("t1")), "application/json; charset=utf-8"}, true, 2, false},
        {"a token with status 401", {401, Compact(FullReply("t1")), "application/json"}, true, 2, false},
        {"a token with status 404", {404, Compact(FullReply("t1")), "application/json"}, true, 2, false},
        {"a token with status 201", {201, Compact(FullReply("t1")), "application/json"}, true, 0, true},
        {"no token", {200, R"({"first_name":"x"})", "application/json"}, true, 2, false},
        {"empty token", {200, R"({"user_token":""})", "application/json"}, true, 2, false},
        {"token of another type", {200, R"({"user_token":{"a":1}})", "application/json"}, true, 2, false},
        {"refusal", {401, R"({"error":"bad password"})", "application/json"}, true, 2, false},
        {"JSON that is no object", {200, "[1,2]", "application/json"}, true, 2, false},
        {"not JSON", {200, "<html>down</html>", "text/html"}, true, 5, false},
        {"broken JSON", {200, "{\"user_token\":", "application/json"}, true, 5, false},
        {"not found", {404, "", "text/plain"}, true, 5, false},
    };
    for (const auto& c : cases)
    {
        // This text is no valid record. Construction leaves such a file in place, so when it is
        // gone afterwards the login itself removed it. That holds for the failed rows and for the
        // accepted login that is not to be remembered.
        WriteFile(RecordPath(), "an earlier record");
        // Replaces the answer of the row before, so a single server serves the whole table.
        m_server.On("/api/login/", c.answer);
        UserAuthenticator users;
        EXPECT_EQ(users.LogIn({"ann@lab.test", "pw", c.remember}), c.result) << c.name;
        EXPECT_EQ(fs::exists(RecordPath()), c.recordAfter) << c.name;
        EXPECT_EQ(users.IsLoggedIn(), c.result == 0) << c.name;
        // A failed login keeps what the caller gave, and none of the reply's credentials.
        if (c.result != 0)
        {
            EXPECT_EQ(users.GetEmail(), "ann@lab.test") << c.name;
            EXPECT_EQ(users.GetAwsTokenSecret(), "") << c.name;
        }
        // Applies to the row with a token under status 500: the result code is that of a
        // rejection, and only the message says that the server was at fault.
        if (c.answer.status >= 500 && c.result == 2)
        {
            EXPECT_NE(UserAuthenticator::GetFailureMessage().find("is not working at the moment (server answered 500)"),
                      std::string::npos)
                << UserAuthenticator::GetFailureMessage();
        }
    }

    // No server at all.
    std::string gone;
    {
        // Destroyed at the end of the block, so the address it gave out is well formed but has no
        // listener any more.
        TestServer stopped(Pki("good.pem"), Pki("good.key"));
        gone = stopped.Url("/api");
    }
    ConfigManager::SetStringVariable("backendUrl", gone);
    WriteFile(RecordPath(), "an earlier record");
    UserAuthenticator users;
    EXPECT_EQ(users.LogIn({"ann@lab.test", "pw", true}), UserAuthenticator::AUTH_NO_REPLY);
    // A login that gets no reply removes the earlier record as well, so the next start is signed
    // out.
    EXPECT_FALSE(fs::exists(RecordPath()));

    // No backend configured: nothing is sent.
    ConfigManager::SetStringVariable("backendUrl", "");
    // The server's list grows over the whole test, so the check compares with the length just
    // before the call and not with zero.
    const size_t before = m_server.Seen().size();
    EXPECT_EQ(users.LogIn({"ann@lab.test", "pw", true}), UserAuthenticator::AUTH_NO_REPLY);
    EXPECT_EQ(m_server.Seen().size(), before);
}

TEST_F(UserAuthenticatorTest, TokenLoginsRenewAndCallBack)
{
    Json::Value reply = FullReply("token-2");
    // Differs from the usual first name, which shows that a login with a token given by the caller
    // takes the user fields from the reply. The renewal at start, tested below, keeps the stored
    // ones.
    reply["first_name"] = "Changed";
    m_server.OnJson("/api/loginWithToken/", Compact(reply));
    UserAuthenticator users;
    RecordingCallback callback;
    // Has to be set before the login, since it is the successful login that calls it.
    users.SetLoginStatusBarCallback(&callback);
    EXPECT_EQ(users.LogInWithToken("tok/../x?y", "acct 9"), UserAuthenticator::AUTH_OK);
    EXPECT_EQ(callback.calls, 1);
    ASSERT_EQ(m_server.Seen().size(), 1u);
    // Both are one path segment each, whatever they hold.
    EXPECT_EQ(m_server.Seen()[0].path, "/api/loginWithToken/tok%2F..%2Fx%3Fy/acct%209/");
    EXPECT_EQ(users.GetFirstName(), "Changed");

    // A refused token login does not call back.
    m_server.OnJson("/api/loginWithToken/", "{}");
    // An empty JSON object holds no user_token, so this is a rejection although the server
    // answered. The count must stay at the 1 of the first login.
    EXPECT_EQ(users.LogInWithToken("t", "a"), UserAuthenticator::AUTH_REJECTED);
    EXPECT_EQ(callback.calls, 1);
}

// A stored session whose AWS credentials have expired is renewed at start with the stored token: only the AWS
// credentials and the administrator change. One whose user token has expired is dropped without a request.
TEST_F(UserAuthenticatorTest, StoredSessionsAreRenewedOrDroppedAtStart)
{
    // The stored values differ from those of the reply below, so each getter shows which of the
    // two sides won.
    UserAuthenticator::UserCredentials stored;
    stored.email = "ada@lab.test";
    stored.userToken = "stored-token";
    stored.userTokenExpiration = "2999-01-01T00:00:00";
    stored.firstName = "Ada";
    stored.ec2_ssm_creds.awsTokenExpiration = ""; // expired: renew
    // This set is still valid; one expired set is enough to start the renewal.
    stored.dydb_s3_creds.awsTokenExpiration = "2999-01-01T00:00:00";
    stored.rememberMe = true;
    WriteFile(RecordPath(), UserAuthenticator::SerialiseRecord(stored));
    Json::Value reply = FullReply("a-new-token");
    reply["first_name"] = "Other";
    m_server.OnJson("/api/loginWithToken/", Compact(reply));
    {
        // The constructor does the renewal, so the request has already been answered when the next
        // line runs.
        UserAuthenticator users;
        ASSERT_EQ(m_server.Seen().size(), 1u);
        // The stored e-mail serves as the account part of the path, with its @ escaped as %40.
        EXPECT_EQ(m_server.Seen()[0].path, "/api/loginWithToken/stored-token/ada%40lab.test/");
        // The reply brings a-new-token, yet the renewal keeps the stored one.
        EXPECT_EQ(users.GetUserToken(), "stored-token");
        EXPECT_EQ(users.GetFirstName(), "Ada");
        EXPECT_EQ(users.GetAwsTokenSecret(), "aws-secret");
        EXPECT_EQ(users.GetAdminID(), "admin-7");
        // Still remembered: the file holds the renewed credentials.
        UserAuthenticator::UserCredentials onDisk;
        ASSERT_TRUE(UserAuthenticator::ParseRecord(ReadFile(RecordPath()), onDisk));
        EXPECT_EQ(onDisk.ec2_ssm_creds.awsTokenSecret, "aws-secret");
    }

    // The AWS set in this record is expired as well, so the user token has to be checked first;
    // otherwise a renewal would be sent with a token that is already dead.
    stored.userTokenExpiration = "2001-01-01T00:00:00";
    WriteFile(RecordPath(), UserAuthenticator::SerialiseRecord(stored));
    UserAuthenticator users;
    // The 1 is the request of the first block. No second one was made for the dropped session.
    EXPECT_EQ(m_server.Seen().size(), 1u);
    EXPECT_FALSE(users.IsLoggedIn());
    EXPECT_EQ(users.GetEmail(), "");
    EXPECT_FALSE(fs::exists(RecordPath()));
    // Without arguments the call relies on the stored session. There is none left, so it ends
    // before anything is sent.
    EXPECT_EQ(users.LogInWithToken(), UserAuthenticator::AUTH_NO_SESSION);
    EXPECT_EQ(m_server.Seen().size(), 1u);
}

TEST_F(UserAuthenticatorTest, DamagedRecordStartsSignedOutAndIsKept)
{
    // Has to exist before the authenticator, because the message is logged during construction.
    TestSupport::LogCapture log;
    // The count promises 400 bytes and only the five of "short" follow.
    WriteFile(RecordPath(), Int32(1) + Int32(400) + "short");
    UserAuthenticator users;
    EXPECT_FALSE(users.IsLoggedIn());
    EXPECT_TRUE(m_server.Seen().empty());
    EXPECT_NE(log.Text().find("The stored sign-in record is damaged"), std::string::npos);
    // Unlike an expired session, an unreadable record is left on disk byte for byte; only a later
    // login or logout touches it.
    EXPECT_EQ(ReadFile(RecordPath()), Int32(1) + Int32(400) + "short");
}

// [SECTION] Account service

TEST_F(UserAuthenticatorTest, AccountServiceCalls)
{
    // Only a success status without "errors" created an account: a failure status whose JSON names no error (a
    // gateway's or a framework's own page) is no acceptance.
    const struct
    {
        int status;
        const char* reply;
        int result;
        const char* message;
    } creations[] = {
        {201, R"({"data":{"id":"1"}})", UserAuthenticator::AUTH_OK, ""},
        {200, R"({"data":{"id":"1"}})", UserAuthenticator::AUTH_OK, ""},
        {422, R"({"errors":[{"code":"EMAIL_INVALID"}]})", UserAuthenticator::AUTH_EMAIL_INVALID, ""},
        {422, R"({"errors":[{"code":"EMAIL_TAKEN"},{"code":"EMAIL_INVALID"}]})", UserAuthenticator::AUTH_EMAIL_TAKEN, ""},
        {422, R"({"errors":[{"code":"PASSWORD_SHORT"}]})", UserAuthenticator::AUTH_NO_REPLY, ""},
        {422, R"({"errors":[]})", UserAuthenticator::AUTH_NO_REPLY, ""},
        {422, R"({"data":{"id":"1"}})", UserAuthenticator::AUTH_NO_REPLY,
         "The account service refused the request (server answered 422)."},
        {400, R"({"message":"Bad Request"})", UserAuthenticator::AUTH_NO_REPLY,
         "The account service refused the request (server answered 400)."},
        {503, R"({"message":"Service Unavailable"})", UserAuthenticator::AUTH_NO_REPLY,
         "The account service is not working at the moment (server answered 503)."},
    };
    // The calls are static and need no session. An errors list with an unknown code, or with no
    // entry, is still no success and gives AUTH_NO_REPLY.
    for (const auto& c : creations)
    {
        m_server.On("/v1/accounts/ACCT/users/", {c.status, c.reply, "application/vnd.api+json"});
        EXPECT_EQ(UserAuthenticator::CreateNewUser({"Ada", "Lane", "ada@lab.test", "pw\"1"}), c.result)
            << c.status << " " << c.reply;
        // An empty text in a row means that its message is not checked.
        if (*c.message != '\0')
        {
            EXPECT_NE(UserAuthenticator::GetFailureMessage().find(c.message), std::string::npos)
                << UserAuthenticator::GetFailureMessage();
        }
    }
    // The request does not depend on the answer, so the last one stands for the whole table.
    const OnlineTest::SeenRequest create = m_server.Seen().back();
    EXPECT_EQ(create.method, "POST");
    EXPECT_EQ(create.path, "/v1/accounts/ACCT/users/");
    EXPECT_EQ(create.Header("Accept"), "application/vnd.api+json");
    EXPECT_EQ(create.Header("Content-Type"), "application/vnd.api+json");
    // The quote in the password must arrive escaped, as pasted text would end the JSON string
    // early. The members are in sorted order and the line feed comes from the writer, so the body
    // can be compared as a whole.
    EXPECT_EQ(create.body, "{\"data\":{\"attributes\":{\"email\":\"ada@lab.test\",\"firstName\":\"Ada\",\"lastName\":"
                           "\"Lane\",\"password\":\"pw\\\"1\"},\"type\":\"users\"}}\n");

    m_server.OnJson("/v1/accounts/ACCT/passwords/", "{}");
    EXPECT_EQ(UserAuthenticator::ResetPassword("ada@lab.test"), 0);
    EXPECT_EQ(m_server.Seen().back().path, "/v1/accounts/ACCT/passwords/");
    EXPECT_EQ(m_server.Seen().back().body, "{\"meta\":{\"deliver\":true,\"email\":\"ada@lab.test\"}}\n");

    // Changing the password needs a session; without one nothing is sent.
    UserAuthenticator users;
    const size_t before = m_server.Seen().size();
    EXPECT_EQ(users.UpdatePassword({"old", "new"}), UserAuthenticator::AUTH_NO_SESSION);
    EXPECT_EQ(m_server.Seen().size(), before);

    m_server.OnJson("/api/login/", Compact(FullReply("bearer-token")));
    // Not remembered: the session in memory is enough for the password change. The check is fatal
    // because the table below would otherwise fail in each row for want of a session.
    ASSERT_EQ(users.LogIn({"ada@lab.test", "pw", false}), UserAuthenticator::AUTH_OK);
    const struct
    {
        OnlineTest::Answer answer;
        int result;
    } updates[] = {
        {{200, "{}", "application/vnd.api+json"}, UserAuthenticator::AUTH_OK},
        {{403, R"({"errors":[{"code":"WRONG_PASSWORD"}]})", "application/vnd.api+json"}, UserAuthenticator::AUTH_REJECTED},
        {{502, "bad gateway", "text/plain"}, UserAuthenticator::AUTH_NO_REPLY},
        // A failure status without "errors" changed nothing.
        {{401, R"({"message":"Unauthorized"})", "application/json"}, UserAuthenticator::AUTH_REJECTED},
        {{403, "{}", "application/vnd.api+json"}, UserAuthenticator::AUTH_REJECTED},
        {{500, R"({"message":"Internal Server Error"})", "application/json"}, UserAuthenticator::AUTH_NO_REPLY},
    };
    // A refusal with status 401 or 403 is AUTH_REJECTED here even without an errors list, whereas
    // account creation gives AUTH_NO_REPLY for a 4xx status without one. The 5xx rows are
    // AUTH_NO_REPLY, whether their body is JSON or not.
    for (const auto& c : updates)
    {
        m_server.On("/v1/accounts/ACCT/users/", c.answer);
        EXPECT_EQ(users.UpdatePassword({"old", "new"}), c.result) << c.answer.body;
    }
    const OnlineTest::SeenRequest update = m_server.Seen().back();
    // The account in the path and the bearer token both come from the login's reply, not from
    // arguments of the call.
    EXPECT_EQ(update.path, "/v1/accounts/ACCT/users/ada%40lab.test/actions/update-password/");
    EXPECT_EQ(update.Header("Authorization"), "Bearer bearer-token");
    EXPECT_EQ(update.body, "{\"meta\":{\"newPassword\":\"new\",\"oldPassword\":\"old\"}}\n");
}

// [SECTION] Bounds and failures

// What the sign-in dialog is told, by what went wrong: a certificate problem is not a server that is down. Each
// failure logs the login's address without its credentials, and its cause; replies stop at their bounds.
TEST_F(UserAuthenticatorTest, FailedSignInsSayWhatWentWrong)
{
    const fs::path selfSigned = s_home / "self-signed";
    fs::create_directories(selfSigned);
    ASSERT_TRUE(LoopbackTest::MakeSelfSignedCertificate(selfSigned));
    // This certificate does not come from the authority in caBundle, so the chain check fails. The
    // next server's certificate does come from that folder but names another host, so there only
    // the name check can fail.
    TestServer unknownAuthority((selfSigned / "cert.pem").string(), (selfSigned / "key.pem").string());
    TestServer otherName(Pki("other.pem"), Pki("other.key"));
    std::string gone;
    {
        TestServer stopped(Pki("good.pem"), Pki("good.key"));
        gone = stopped.Url("/api");
    }
    // Each row pairs the cause expected in the log with the wording meant for the user. Both are
    // searched as parts of a longer text, which is why some end in the middle of a phrase. The
    // bound of 4194304 bytes is 4 x 1024 x 1024, or 4 MiB.
    const struct
    {
        const char* name;
        std::string backend;
        OnlineTest::Answer answer;
        int deadline;
        std::string cause;
        std::string message;
    } cases[] = {
        {"untrusted certificate", unknownAuthority.Url("/api"), {}, 30, "certificate not trusted (self-signed",
         "could not be trusted: its certificate is not trusted"},
        {"another host name", otherName.Url("/api"), {}, 30, "host name mismatch",
         "could not be trusted: its certificate is made out to another host name"},
        {"server error", m_server.Url("/api"), {500, "<html>oops</html>", "text/html"}, 30, "server answered 500",
         "is not working at the moment (server answered 500)"},
        {"server down", gone, {}, 30, "connection refused", "cannot be reached (connection refused)"},
        {"endless reply", m_server.Url("/api"), {200, "", "application/json", OnlineTest::Answer::ENDLESS}, 30,
         "body larger than 4194304 bytes", "answered in a way that was refused (body larger than 4194304 bytes)"},
        {"trickling reply", m_server.Url("/api"), {200, "", "application/json", OnlineTest::Answer::TRICKLE}, 1,
         "no complete answer within 1 s", "cannot be reached (no complete answer within 1 s)"},
    };
    // Unusual enough that a hit in the log can only come from the login itself.
    const std::string password = "pw-77-secret";
    const std::string encoded = UserAuthenticator::EncodeCredentials("ann@lab.test", password);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetStringVariable("backendUrl", c.backend);
        // Only the trickling reply lowers this to 1 second; it never completes, so the test waits
        // for the whole deadline.
        ConfigManager::SetIntVariable("onlineRequestSeconds", c.deadline);
        m_server.On("/api/login/", c.answer);
        // The counter runs on over the rows, so the difference taken after the login belongs to
        // this row alone.
        const uint64_t streamed = m_server.StreamedBytes();
        const uint64_t peak = LoopbackTest::PeakMemory();
        // Created anew for each row, so a line logged by an earlier failure cannot satisfy this
        // row's search.
        TestSupport::LogLines log;
        UserAuthenticator users;
        EXPECT_EQ(users.LogIn({"ann@lab.test", password, false}), UserAuthenticator::AUTH_NO_REPLY);
        EXPECT_NE(UserAuthenticator::GetFailureMessage().find(c.message), std::string::npos)
            << UserAuthenticator::GetFailureMessage();
        EXPECT_NE(log.Text().find("Request to " + c.backend + "/login/(hidden)/ failed: " + c.cause), std::string::npos)
            << log.Text();
        EXPECT_EQ(log.Text().find(password), std::string::npos);
        // The encoded form matters as much as the plain one: it stands in the request's address,
        // and base64 can be turned back by anyone who reads it.
        EXPECT_EQ(log.Text().find(encoded), std::string::npos);
        // What left the server bounds what the sign-in can have held (the sockets' buffers take the rest).
        EXPECT_LT(m_server.StreamedBytes() - streamed, WebUtils::k_maxJsonReplyBytes + LoopbackTest::SocketSlackBytes());
        // 64 << 20 is 67108864 bytes, or 64 MiB, well above the 4 MiB reply bound but far below
        // what an endless reply would fill without it.
        EXPECT_LT(LoopbackTest::PeakMemoryGrowth(peak), uint64_t(64) << 20);
    }
    // An answer clears the message.
    ConfigManager::SetStringVariable("backendUrl", m_server.Url("/api"));
    m_server.OnJson("/api/login/", Compact(FullReply("t")));
    UserAuthenticator users;
    EXPECT_EQ(users.LogIn({"ann@lab.test", password, false}), UserAuthenticator::AUTH_OK);
    // The message belongs to the latest request, so after a success the dialog cannot show an old
    // cause.
    EXPECT_EQ(UserAuthenticator::GetFailureMessage(), "");
}

// [SECTION] Secrets

// A password or token goes to an https address only: a plain http setting is refused before anything is sent.
TEST_F(UserAuthenticatorTest, PasswordsAndTokensAreNeverSentOverPlainHttp)
{
    m_server.OnJson("/api/login/", Compact(FullReply("bearer-token")));
    UserAuthenticator users;
    // A session opened over https gives the later password change a bearer token that could be
    // sent.
    ASSERT_EQ(users.LogIn({"ada@lab.test", "pw", false}), UserAuthenticator::AUTH_OK);

    TestServer plain;
    // Answers under the root path with a complete login reply, so a request that did get out would
    // end in AUTH_OK and show up in the list of seen requests.
    plain.OnJson("/", Compact(FullReply("stolen")));
    ConfigManager::SetStringVariable("backendUrl", plain.Url("/api"));
    ConfigManager::SetStringVariable("accountServiceUrl", plain.Url("/v1/accounts/ACCT"));
    TestSupport::LogLines log;
    // The calls are wrapped in functions so that they run inside the loop, after the settings have
    // been switched and the log is being captured.
    const struct
    {
        const char* name;
        std::function<int()> call;
        const char* setting;
    } cases[] = {
        {"login", [&] { return users.LogIn({"ada@lab.test", "pw-plain-1", false}); }, "backendUrl"},
        {"token login", [&] { return users.LogInWithToken("tok-plain-2", "acct"); }, "backendUrl"},
        {"account creation", [] { return UserAuthenticator::CreateNewUser({"A", "L", "a@l.test", "pw-plain-3"}); },
         "accountServiceUrl"},
        {"password change", [&] { return users.UpdatePassword({"pw", "pw-plain-4"}); }, "accountServiceUrl"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), UserAuthenticator::AUTH_NO_REPLY);
        // The message names the setting at fault, such as "(setting backendUrl) is not an https
        // address", so that whoever configures the program knows what to change.
        EXPECT_NE(UserAuthenticator::GetFailureMessage().find(std::string("(setting ") + c.setting +
                                                              ") is not an https address"),
                  std::string::npos)
            << UserAuthenticator::GetFailureMessage();
    }
    EXPECT_TRUE(plain.Seen().empty());
    // The first two are common beginnings: "pw-plain" finds the passwords ending in 1, 3 and 4,
    // and "tok-plain" the token ending in 2.
    for (const char* secret : {"pw-plain", "tok-plain", "bearer-token"})
        EXPECT_EQ(log.Text().find(secret), std::string::npos) << secret;
}

// A 307 to another https origin (trusted as well) takes neither the password in the login path, nor the token,
// nor the password in an account creation's body there; the refusal's log line holds none of them.
TEST_F(UserAuthenticatorTest, CredentialsNeverFollowARedirectToAnotherOrigin)
{
    // Run alone (as the test driver runs it), the process-wide service has its trace on.
    WebUtils::Service::GetInstance().Init(3, WebUtils::ConnectionSettings(5, 20, true, true, 1, true, "Tessaly", true));
    // Uses the same trusted certificate as the main server and differs from it in its address, so
    // a refusal cannot be put down to the certificate.
    TestServer elsewhere(Pki("good.pem"), Pki("good.key"));
    // Would answer a followed redirect with a usable token, so a login that went there would
    // succeed and be noticed.
    elsewhere.OnJson("/", Compact(FullReply("token-from-elsewhere")));
    const std::string password = "pw-redirected-5";
    const std::string encoded = UserAuthenticator::EncodeCredentials("ada@lab.test", password);
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would hand over whatever the request carries. Here the secret is in the address itself.
    m_server.On("/api/login/", {307, "", "text/plain", OnlineTest::Answer::FIXED,
                                elsewhere.Url("/api/login/" + encoded + "/")});
    m_server.On("/api/loginWithToken/", {307, "", "text/plain", OnlineTest::Answer::FIXED,
                                         elsewhere.Url("/api/loginWithToken/tok-redirected-6/acct/")});
    // This address holds no secret; the password is in the body, so the refusal cannot depend on
    // the path alone.
    m_server.On("/v1/accounts/ACCT/users/", {307, "", "text/plain", OnlineTest::Answer::FIXED,
                                             elsewhere.Url("/v1/accounts/ACCT/users/")});
    TestSupport::LogLines log;
    UserAuthenticator users;
    EXPECT_EQ(users.LogIn({"ada@lab.test", password, true}), UserAuthenticator::AUTH_NO_REPLY);
    EXPECT_EQ(users.LogInWithToken("tok-redirected-6", "acct"), UserAuthenticator::AUTH_NO_REPLY);
    EXPECT_EQ(UserAuthenticator::CreateNewUser({"A", "L", "a@l.test", password}), UserAuthenticator::AUTH_NO_REPLY);
    EXPECT_FALSE(users.IsLoggedIn());
    // One request for each of the three calls: none was repeated after the refusal.
    EXPECT_EQ(m_server.Seen().size(), 3u);
    EXPECT_TRUE(elsewhere.Seen().empty());
    // The message is that of the last call, the account creation.
    EXPECT_NE(UserAuthenticator::GetFailureMessage().find("redirect with credentials to another origin refused"),
              std::string::npos)
        << UserAuthenticator::GetFailureMessage();
    const std::string text = log.Text();
    EXPECT_NE(text.find("Request to " + m_server.Url("/api/login/(hidden)/") + " failed: HTTP 307 redirect"),
              std::string::npos)
        << text;
    for (const std::string& secret : {password, encoded, std::string("tok-redirected-6")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// Nothing of the credentials reaches the log, also with the request service's trace and header dump on, nor any
// file the run wrote but the record itself.
TEST_F(UserAuthenticatorTest, CredentialsNeverReachTheLogOrOtherFiles)
{
    TestSupport::LogCapture log(true);
    // Run alone (as the test driver runs it), this test starts the process-wide service with the trace on.
    const bool traced = !WebUtils::Service::GetInstance().IsStarted();
    // The trace and header dump are the hardest case for keeping secrets out of the log. The
    // started state is read before this call, because the call itself starts the service.
    WebUtils::Service::GetInstance().Init(3, WebUtils::ConnectionSettings(5, 20, true, true, 1, true, "Tessaly", true));
    const std::string token = "tok-4f1e9a7c-SECRET";
    Json::Value reply = FullReply(token);
    reply["aws_key_secret"] = "awssecret-9d2b";
    reply["aws_session_token"] = "awssession-77aa";
    // The first answers carry the secrets under failure statuses, so the error path logs with the
    // secrets at hand. Success answers replace them further down.
    m_server.OnJson("/api/login/", Compact(reply), 500);
    m_server.OnJson("/api/loginWithToken/", Compact(reply), 403);
    m_server.OnJson("/v1/accounts/ACCT/users/", R"({"errors":[{"code":"X"}]})", 422);

    const std::string password = "pass-w0rd-zz";
    {
        UserAuthenticator users;
        // Refused for their statuses, these replies still pass the trace and the header dump.
        ASSERT_EQ(users.LogIn({"ada@lab.test", password, true}), UserAuthenticator::AUTH_REJECTED);
        ASSERT_EQ(users.LogInWithToken(token, "acct"), UserAuthenticator::AUTH_REJECTED);
        m_server.OnJson("/api/login/", Compact(reply));
        m_server.OnJson("/api/loginWithToken/", Compact(reply));
        ASSERT_EQ(users.LogIn({"ada@lab.test", password, true}), UserAuthenticator::AUTH_OK);
        ASSERT_EQ(users.LogInWithToken(token, "acct"), UserAuthenticator::AUTH_OK);
        // The result does not matter here, only that neither password is logged. The new one
        // contains the old one, so a search for the old finds both.
        users.UpdatePassword({password, "new-" + password});
        struct stat info{};
        ASSERT_EQ(::stat(RecordPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Shows that the token really is stored in the form searched for below; otherwise finding
        // it nowhere would prove little.
        EXPECT_NE(ReadFile(RecordPath()).find(token), std::string::npos);
    }
    {
        // A second start reads the record and renews it.
        UserAuthenticator users;
        EXPECT_TRUE(users.IsLoggedIn());
    }

    const std::string encoded = UserAuthenticator::EncodeCredentials("ada@lab.test", password);
    // Holds the values as sent, the encoded login text and the two AWS values from the reply, so
    // leaks from requests and from replies are both covered.
    const std::vector<std::string> secrets = {token, password, encoded, "awssecret-9d2b", "awssession-77aa"};
    const std::string text = log.Text();
    // When another test of the same process has already started the service, its trace may be off,
    // so the line is expected only if this test started it. It proves that the trace was running,
    // without which a log free of secrets would say nothing about it.
    if (traced)
    {
        EXPECT_NE(text.find("Server returned error: [500]"), std::string::npos) << text;
    }
    for (const std::string& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log:\n" << text;

    bool recordSeen = false;
    // Walks the scratch folder with its subfolders after the authenticators are gone, so what they
    // wrote on destruction is included.
    for (fs::recursive_directory_iterator it(s_home), end; it != end; ++it)
    {
        if (!fs::is_regular_file(it->path()))
            continue;
        // The record is the one file allowed to hold the credentials. Paths are compared by their
        // text, so both have to spell the home folder the same way.
        if (it->path() == RecordPath())
        {
            recordSeen = true;
            continue;
        }
        const std::string content = ReadFile(it->path());
        for (const std::string& secret : secrets)
            EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << it->path();
    }
    // Guards the walk itself: if the record lay outside s_home, the loop could pass without having
    // looked where the program writes.
    EXPECT_TRUE(recordSeen);
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/AwsAuth.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVJson.h"
#include "Support/SlowSink.h"

using namespace WebUtils;
using LoopbackTest::LoopbackServer;
namespace fs = boost::filesystem;

namespace
{
const fs::path s_home = LoopbackTest::UseScratchHome();

ConnectionSettings QuietSettings()
{
    return ConnectionSettings(5, 20, true, true, 1, true, "Tessaly", false);
}

UrlRequest Get(const std::string& url)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::HTTP_GET);
    request.SetUrl(url);
    return request;
}

std::string Body(const UrlResponsePtr& response)
{
    std::string body;
    response->GetBodyAsString(body);
    return body;
}

class WebUtilsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running());
        m_service.Init(2, QuietSettings());
    }

    LoopbackServer m_server{{"service"}};
    Service m_service;
};
}

// [SECTION] Text helpers

TEST(WebUtilsTextTest, EscapingBuildersRedactionAndHeaderLines)
{
    std::string out;
    EXPECT_TRUE(UrlEscape("a b/c$-_.+!*'(),~é", out));
    EXPECT_EQ(out, "a%20b%2Fc$-_.+!*'(),%7E%C3%A9");
    EXPECT_EQ(EscapeUriComponent("a b/c~-._+"), "a%20b%2Fc~-._%2B");
    EXPECT_EQ(EscapeS3Key("dir one/0/.zarray"), "dir%20one/0/.zarray");
    EXPECT_EQ(BuildServiceUrl("https://x.test/api", "latestVersion"), "https://x.test/api/latestVersion/");
    EXPECT_EQ(BuildServiceUrlWithArgs("b", "e", "c", "d"), "b/e/c/d/");
    EXPECT_EQ(AppendUrlSlash("a"), "a/");

    EXPECT_EQ(RedactUrl("https://user:pw@host:8/p/q?X-Amz-Signature=abc#f"), "https://host:8/p/q");
    EXPECT_EQ(RedactUrl("http://host/a@b"), "http://host/a@b");
    EXPECT_EQ(RedactUrl("http://host/p"), "http://host/p");

    const struct
    {
        const char* line;
        bool parsed;
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Type: text/html", true, "Content-Type", "text/html"},
        {"X-Spaced :   padded", true, "X-Spaced", "padded"},
        {"X-Colons::: after", true, "X-Colons", "after"},
        {"X-Empty:", false, "", ""},
        {"X-Blank:   ", false, "", ""},
        {"HTTP/1.1 200 OK", false, "", ""},
        {"Location: http://a:1/b", true, "Location", "http://a:1/b"},
    };
    for (const auto& c : cases)
    {
        std::string name;
        std::string value;
        EXPECT_EQ(ParseHeaderLine(c.line, name, value), c.parsed) << c.line;
        if (c.parsed)
        {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(value, c.value);
        }
    }
}

// The pause a "Retry-After" asks for: whole seconds, or an HTTP date less the time now; anything else is none.
TEST(WebUtilsTextTest, RetryAfterIsSecondsOrAnHttpDate)
{
    // 1994-11-06 08:49:37 UTC.
    const int64_t now = 784111777;
    const struct
    {
        const char* value;
        bool parses;
        uint64_t seconds;
    } cases[] = {
        {"120", true, 120},
        {"  0\t", true, 0},
        {"99999999999999999999999", true, UINT64_MAX},
        {"Sun, 06 Nov 1994 08:51:37 GMT", true, 120},
        {"Mon, 07 Nov 1994 08:49:37 GMT", true, 86400},
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 0},
        {"Sat, 05 Nov 1994 08:49:37 GMT", true, 0},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Wed, 29 Feb 2040 12:00:00 GMT", true, uint64_t(2214129600 - now)},
        {"", false, 0},
        {"-5", false, 0},
        {"1.5", false, 0},
        {"12 s", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
        {"sun, 06 nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", false, 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 24:49:37 GMT", false, 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", false, 0},
    };
    for (const auto& c : cases)
    {
        uint64_t seconds = 7;
        EXPECT_EQ(ParseRetryAfter(c.value, now, seconds), c.parses) << c.value;
        if (c.parses)
        {
            EXPECT_EQ(seconds, c.seconds) << c.value;
        }
    }
}

TEST(WebUtilsTextTest, RedirectVerdictsAndOrigins)
{
    const struct
    {
        const char* from;
        const char* to;
        bool credentials;
        RedirectVerdict verdict;
    } cases[] = {
        {"http://h:8/a", "http://h:8/b?x=1", true, RedirectVerdict::FOLLOW},
        {"http://h/a", "http://H:80/b", true, RedirectVerdict::FOLLOW},
        {"https://h/a", "https://h:443/b", true, RedirectVerdict::FOLLOW},
        {"http://h:8/a", "http://h:9/a", false, RedirectVerdict::FOLLOW},
        {"http://h:8/a", "http://h:9/a", true, RedirectVerdict::REFUSED_CROSS_ORIGIN},
        {"http://h/a", "http://g/a", true, RedirectVerdict::REFUSED_CROSS_ORIGIN},
        {"http://h/a", "https://h/a", true, RedirectVerdict::REFUSED_CROSS_ORIGIN},
        {"http://h/a", "https://h/a", false, RedirectVerdict::FOLLOW},
        {"https://h/a", "http://h/a", false, RedirectVerdict::REFUSED_DOWNGRADE},
        {"https://h:8/a", "http://h:8/a", true, RedirectVerdict::REFUSED_DOWNGRADE},
        {"http://h/a", "ftp://h/a", false, RedirectVerdict::REFUSED_SCHEME},
        {"http://h/a", "file:///etc/passwd", false, RedirectVerdict::REFUSED_SCHEME},
        {"http://h/a", "/relative", false, RedirectVerdict::REFUSED_SCHEME},
        {"http://h/a", "", false, RedirectVerdict::REFUSED_SCHEME},
        {"not a url", "http://h/a", false, RedirectVerdict::REFUSED_SCHEME},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckRedirect(c.from, c.to, c.credentials), c.verdict) << c.from << " -> " << c.to;
    EXPECT_EQ(UrlOrigin("HTTPS://User:pw@Example.TEST/p?q"), "https://example.test:443");
    EXPECT_EQ(UrlOrigin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_EQ(UrlOrigin("nothing"), "");
}

TEST(AwsAuthTest, BucketAndRegionRules)
{
    for (const char* good : {"abc", "my.bucket-1", "0bucket9"})
        EXPECT_TRUE(IsValidS3BucketName(good)) << good;
    for (const char* bad : {"ab", "Abc", "a..b", "-abc", "abc-", "192.168.1.1", "xn--abc", "a_b", "evil.com/x",
                            "abc-s3alias", "host:80"})
        EXPECT_FALSE(IsValidS3BucketName(bad)) << bad;
    EXPECT_TRUE(IsValidAwsRegion("eu-west-1"));
    for (const char* bad : {"", "EU", "eu west", "a.b", "x/y", "123456789012345678901234567890123"})
        EXPECT_FALSE(IsValidAwsRegion(bad)) << bad;
}

TEST(AwsAuthTest, CredentialChainEnvironmentThenSharedFileThenNone)
{
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                             "AWS_SHARED_CREDENTIALS_FILE"})
        ::unsetenv(name);
    EXPECT_TRUE(LoadAwsCredentials().Empty());

    const fs::path file = s_home / "credentials";
    std::ofstream(file.string()) << "[default]\naws_access_key_id = DEF\naws_secret_access_key = defsecret\n"
                                    "[other]\naws_access_key_id=OTH\naws_secret_access_key=othsecret\n"
                                    "aws_session_token = othtoken\n";
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", file.c_str(), 1);
    AwsCredentials credentials = LoadAwsCredentials();
    EXPECT_EQ(credentials.accessKeyId, "DEF");
    EXPECT_EQ(credentials.secretAccessKey, "defsecret");
    EXPECT_TRUE(credentials.sessionToken.empty());
    ::setenv("AWS_PROFILE", "other", 1);
    credentials = LoadAwsCredentials();
    EXPECT_EQ(credentials.accessKeyId, "OTH");
    EXPECT_EQ(credentials.sessionToken, "othtoken");

    ::setenv("AWS_ACCESS_KEY_ID", "ENV", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "envsecret", 1);
    credentials = LoadAwsCredentials();
    EXPECT_EQ(credentials.accessKeyId, "ENV");
    EXPECT_TRUE(credentials.sessionToken.empty());
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_PROFILE", "AWS_SHARED_CREDENTIALS_FILE"})
        ::unsetenv(name);
}

// [SECTION] Requests on a loopback server

TEST_F(WebUtilsTest, GetDataBecomesTheQueryAndPostSendsTheBody)
{
    UrlRequest get = Get(m_server.Url("/echo"));
    get.AddFormField("a", "1");
    get.AddFormField("b", "x%2Fy");
    Json::Value echo = SendAndWait(m_service, get)->GetJson();
    EXPECT_EQ(echo["method"].asString(), "GET");
    EXPECT_EQ(echo["path"].asString(), "/echo?a=1&b=x%2Fy");

    UrlRequest post = Get(m_server.Url("/echo"));
    post.SetMethod(UrlRequest::HTTP_POST);
    post.SetData("x=1&y=2");
    UrlResponsePtr response = SendAndWait(m_service, post);
    EXPECT_TRUE(response->IsDone());
    echo = response->GetJson();
    EXPECT_EQ(echo["method"].asString(), "POST");
    EXPECT_EQ(echo["path"].asString(), "/echo");
    EXPECT_EQ(echo["body"].asString(), "x=1&y=2");
    EXPECT_EQ(echo["headers"]["User-Agent"].asString(), "Tessaly");

    UrlRequest head = Get(m_server.Url("/echo"));
    head.SetMethod(UrlRequest::HTTP_HEAD);
    response = SendAndWait(m_service, head);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(Body(response), "");
}

TEST_F(WebUtilsTest, ResendWithoutSetUrlFailsAtAttachAndStillCallsBack)
{
    TestSupport::LogLines log;
    UrlRequest request = Get(m_server.Url("/html"));
    EXPECT_TRUE(SendAndWait(m_service, request)->IsDone());
    UrlResponsePtr again = SendAndWait(m_service, request);
    EXPECT_TRUE(again->HasFailed());
    EXPECT_EQ(again->GetStatus(), 0);
    EXPECT_NE(log.Text().find("Request is not initialized properly"), std::string::npos);
    request.SetUrl(m_server.Url("/html"));
    EXPECT_TRUE(SendAndWait(m_service, request)->IsDone());
}

TEST_F(WebUtilsTest, StatusJsonAndContentTypes)
{
    UrlResponsePtr response = SendAndWait(m_service, Get(m_server.Url("/json404")));
    EXPECT_FALSE(response->IsDone());
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetStatus(), 404);
    EXPECT_EQ(response->GetJson()["message"].asString(), "no such thing");

    EXPECT_EQ(SendAndWait(m_service, Get(m_server.Url("/jsoncharset")))->GetJson()["a"].asInt(), 1);
    // Nesting deeper than the JSON reader allows is a null value, not an exception.
    EXPECT_TRUE(SendAndWait(m_service, Get(m_server.Url("/deep")))->GetJson().isNull());
    response = SendAndWait(m_service, Get(m_server.Url("/html")));
    EXPECT_TRUE(response->IsDone());
    EXPECT_TRUE(response->GetJson().isNull());
    EXPECT_EQ(Body(response), "<html></html>");
}

TEST_F(WebUtilsTest, ResponseHeadersFollowTheLineRules)
{
    UrlResponsePtr response = SendAndWait(m_service, Get(m_server.Url("/headers")));
    ASSERT_TRUE(response->IsDone());
    ASSERT_NE(response->GetHeader("X-Spaced"), nullptr);
    EXPECT_STREQ(response->GetHeader("X-Spaced"), "padded value");
    EXPECT_STREQ(response->GetHeader("X-Colons"), "after colons");
    EXPECT_EQ(response->GetHeader("X-Empty"), nullptr);
    EXPECT_STREQ(response->GetHeader("X-Twice"), "second");
    EXPECT_EQ(response->GetHeader("x-twice"), nullptr);
}

TEST_F(WebUtilsTest, RedirectsKeepTheLastHeadersAndOnlyHttpSchemes)
{
    UrlResponsePtr response = SendAndWait(m_service, Get(m_server.Url("/redirect/3")));
    EXPECT_TRUE(response->IsDone());
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_STREQ(response->GetHeader("X-Final"), "yes");
    EXPECT_EQ(response->GetHeader("X-Hop"), nullptr);

    for (const char* target : {"ftp://127.0.0.1:1/x", "file:///etc/hostname", "gopher://127.0.0.1:1/"})
    {
        response = SendAndWait(m_service, Get(m_server.Url("/redirect-to?to=") + target));
        EXPECT_TRUE(response->HasFailed()) << target;
        EXPECT_EQ(Body(response), "") << target;
    }
    // A request naming another scheme itself is refused too.
    response = SendAndWait(m_service, Get("file:///etc/hostname"));
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(Body(response), "");
}

// A request with credentials (a signature, a secret header, a URL password) never takes them to another
// port: the redirect is refused, its 307 and Location kept, and the other server sees nothing. Without
// credentials the redirect is followed.
TEST_F(WebUtilsTest, CredentialsNeverFollowARedirectToAnotherOrigin)
{
    LoopbackServer other({"service"});
    const std::string target = m_server.Url("/redirect-to?to=") + other.Url("/echo");
    UrlRequest plain = Get(target);
    UrlResponsePtr response = SendAndWait(m_service, plain);
    ASSERT_TRUE(response->IsDone()) << response->GetFailure();
    EXPECT_EQ(response->GetJson()["path"].asString(), "/echo");

    UrlRequest signedRequest = Get(target);
    SignAwsRequest(signedRequest, {"AKID", "secret", "sessiontoken"}, "eu-test-1", "s3");
    UrlRequest withHeader = Get(target);
    withHeader.AddHeader("Authorization", "Bearer abc");
    UrlRequest withPassword = Get("http://user:pw@127.0.0.1:" + std::to_string(m_server.Port()) +
                                  "/redirect-to?to=" + other.Url("/echo"));
    for (UrlRequest* request : {&signedRequest, &withHeader, &withPassword})
    {
        other.Control("/__reset");
        TestSupport::LogLines log;
        response = SendAndWait(m_service, *request);
        EXPECT_TRUE(response->HasFailed());
        EXPECT_EQ(response->GetError(), UrlConnection::REDIRECT_REFUSED);
        EXPECT_EQ(response->GetStatus(), 302);
        EXPECT_EQ(response->GetFailure(), "HTTP 302 redirect with credentials to another origin refused");
        EXPECT_STREQ(response->GetHeader("Location"), other.Url("/echo").c_str());
        EXPECT_EQ(Body(response), "");
        EXPECT_EQ(other.Control("/__log"), "[]");
        EXPECT_NE(log.Text().find("A redirect with credentials to another origin is refused"), std::string::npos);
    }
    // The same origin keeps them.
    UrlRequest sameOrigin = Get(m_server.Url("/redirect-to?to=") + m_server.Url("/echo"));
    sameOrigin.AddHeader("Authorization", "Bearer abc");
    response = SendAndWait(m_service, sameOrigin);
    ASSERT_TRUE(response->IsDone());
    EXPECT_EQ(response->GetJson()["headers"]["Authorization"].asString(), "Bearer abc");
}

// Failed responses say why, in words fit for a message, and each failure leaves a log line with its address and
// its cause.
TEST_F(WebUtilsTest, FailuresAreNamedAndLogged)
{
    std::string gone;
    {
        LoopbackServer stopped({"service"});
        gone = stopped.Url("/html");
    }
    UrlRequest big = Get(m_server.Url("/big?n=5000"));
    big.SetMaxBodySize(4096);
    // A length announced above the bound is refused before the body is read.
    UrlRequest announced = Get(m_server.Url("/big?n=50000000"));
    announced.SetMaxBodySize(4096);
    UrlRequest stalled = Get(m_server.Url("/stall?seconds=3"));
    stalled.SetTimeout(1);
    // Data keeps coming, but not the whole body: the deadline ends it (the inactivity limit would not).
    m_server.Fault("/slowly", "stall");
    UrlRequest slow = Get(m_server.Url("/slowly"));
    slow.SetDeadline(1);
    const struct
    {
        const char* name;
        UrlRequest request;
        UrlConnection::ErrorType error;
        std::string failure;
        std::string cause;
    } cases[] = {
        {"404", Get(m_server.Url("/json404")), UrlConnection::SUCCESS, "HTTP 404", "server answered 404"},
        {"500", Get(m_server.Url("/redirect/0")), UrlConnection::SUCCESS, "HTTP 500", "server answered 500"},
        {"over the bound", big, UrlConnection::BODY_TOO_LARGE, "body larger than 4096 bytes", ""},
        {"announced over the bound", announced, UrlConnection::BODY_TOO_LARGE, "body larger than 4096 bytes", ""},
        {"inactive", stalled, UrlConnection::INACTIVITY, "no data for 1 s", ""},
        {"past the deadline", slow, UrlConnection::DEADLINE, "no complete answer within 1 s", ""},
        {"refused", Get(gone), UrlConnection::COULDNT_CONNECT, "connection refused", ""},
    };
    m_server.Fault("/redirect/0", "500");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::LogLines log;
        UrlResponsePtr response = SendAndWait(m_service, c.request);
        EXPECT_TRUE(response->HasFailed());
        EXPECT_EQ(response->GetError(), c.error);
        EXPECT_EQ(response->GetFailure(), c.failure);
        const std::string cause = c.cause.empty() ? c.failure : c.cause;
        EXPECT_EQ(FailureCause(*response), cause);
        EXPECT_NE(log.Text().find("Request to " + RedactUrl(c.request.GetUrl()) + " failed: " + cause),
                  std::string::npos)
            << log.Text();
    }
    UrlResponsePtr response = SendAndWait(m_service, Get(m_server.Url("/html")));
    EXPECT_EQ(response->GetFailure(), "");
    EXPECT_EQ(FailureCause(*response), "");
}

// A request with a password or token in its path or body is never sent over plain http nor to another origin,
// and its address stays out of the log: only the form it names for logging appears.
TEST_F(WebUtilsTest, SecretsInThePathGoOverHttpsToTheirOriginOnly)
{
    const fs::path folder = s_home / "secret-pki";
    fs::create_directories(folder);
    ASSERT_TRUE(LoopbackTest::MakePrivateAuthority(folder.string()));
    const std::string ca = (folder / "ca.pem").string();
    ConfigManager::SetStringVariable("caBundle", ca);
    LoopbackServer secure({"service", "--tls", (folder / "good.pem").string(), (folder / "good.key").string()}, true, ca);
    LoopbackServer otherSecure({"service", "--tls", (folder / "good.pem").string(), (folder / "good.key").string()},
                               true, ca);
    ASSERT_TRUE(secure.Running() && otherSecure.Running());
    Service verbose;
    verbose.Init(1, ConnectionSettings(5, 20, true, true, 1, true, "Tessaly", true));
    const std::string secret = "c2VjcmV0LXBhc3N3b3Jk";

    TestSupport::LogLines log;
    // Plain http: nothing is sent.
    UrlRequest plain = Get(m_server.Url("/echo/" + secret + "/"));
    plain.SetSecretInPathOrBody(m_server.Url("/echo/(hidden)/"));
    UrlResponsePtr response = SendAndWait(verbose, plain);
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetError(), UrlConnection::INSECURE_REFUSED);
    EXPECT_TRUE(IsFinalFailure(response->GetError()));
    EXPECT_EQ(m_server.Control("/__log"), "[]");
    EXPECT_NE(log.Text().find("Request to " + m_server.Url("/echo/(hidden)/") + " failed: not sent"), std::string::npos)
        << log.Text();

    // A 307 to another https origin (the path kept, as redirects do) is not followed.
    for (const char* method : {"GET", "POST"})
    {
        SCOPED_TRACE(method);
        otherSecure.Control("/__reset");
        secure.Fault("/login/" + std::string(secret) + "/", "redirect", -1, otherSecure.Url());
        UrlRequest login = Get(secure.Url("/login/" + std::string(secret) + "/"));
        if (std::string(method) == "POST")
        {
            login.SetMethod(UrlRequest::HTTP_POST);
            login.SetData("{\"password\":\"" + std::string(secret) + "\"}");
        }
        login.SetSecretInPathOrBody();
        response = SendAndWait(verbose, login);
        EXPECT_EQ(response->GetError(), UrlConnection::REDIRECT_REFUSED);
        EXPECT_EQ(response->GetStatus(), 307);
        EXPECT_EQ(otherSecure.Control("/__log"), "[]");
    }
    // Its own origin still answers it.
    UrlRequest echo = Get(secure.Url("/echo"));
    echo.SetMethod(UrlRequest::HTTP_POST);
    echo.SetData(secret);
    echo.SetSecretInPathOrBody();
    response = SendAndWait(verbose, echo);
    ASSERT_TRUE(response->IsDone()) << response->GetFailure();
    EXPECT_EQ(response->GetJson()["body"].asString(), secret);

    const std::string text = log.Text();
    EXPECT_NE(text.find(UrlOrigin(secure.Url()) + "/(hidden)"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("/login/"), std::string::npos) << text;
    ConfigManager::SetStringVariable("caBundle", "");
}

// A request cancelled in the queue is answered at once, on the cancelling thread, as cancelled; the running one
// ends on its worker, cancelled too. Each calls back exactly once.
TEST_F(WebUtilsTest, CancelQueuedAndRunningRequests)
{
    std::atomic<int> runningCalls{0};
    std::atomic<int> queuedCalls{0};
    UrlResponsePtr runningResponse;
    UrlResponsePtr queuedResponse;
    {
        Service single;
        single.Init(1, QuietSettings());
        UrlRequest running = Get(m_server.Url("/stall?seconds=3"));
        running.SetFinishedCallback([&](UrlResponsePtr) { ++runningCalls; });
        UrlRequest queued = Get(m_server.Url("/html"));
        queued.SetFinishedCallback([&](UrlResponsePtr) { ++queuedCalls; });
        runningResponse = single.AddRequest(running);
        queuedResponse = single.AddRequest(queued);
        while (single.GetConnections()[0]->GetState() != UrlConnection::RUNNING)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(single.Cancel(queued)) << "no transfer of it ran";
        EXPECT_EQ(queuedCalls.load(), 1);
        EXPECT_TRUE(queuedResponse->HasFailed());
        EXPECT_EQ(queuedResponse->GetError(), UrlConnection::CONNECTION_CANCELLED);
        EXPECT_EQ(FailureCause(*queuedResponse), "cancelled");
        EXPECT_TRUE(single.Cancel(running));
        while (runningCalls.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(single.GetConnections()[0]->GetLastError(), UrlConnection::CONNECTION_CANCELLED);
        // Finished once the callback has returned on its worker.
        for (int wait = 0; wait < 12000 && !single.Finished(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(single.Finished());
    }
    // The workers are joined: no callback can follow.
    EXPECT_EQ(runningCalls.load(), 1);
    EXPECT_EQ(queuedCalls.load(), 1);
    EXPECT_TRUE(runningResponse->HasFailed());
    EXPECT_EQ(runningResponse->GetError(), UrlConnection::CONNECTION_CANCELLED);
}

// Requests cancelled at random moments (queued, just taken by a worker, attached, running, finishing), one by one,
// all at once, and by the service's end: each calls back exactly once, as done, failed or cancelled, and a
// SendAndWait on any of them returns.
TEST_F(WebUtilsTest, EveryRequestCallsBackOnceHoweverItIsCancelled)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string paths[] = {"/html", "/stall?seconds=1", "/big?n=200000", "/json404"};
    // What a SendAndWait on its own thread saw; shared, since a hung one would outlive the test.
    struct Wait
    {
        std::mutex mutex;
        std::condition_variable ended;
        UrlResponsePtr response;
    };
    constexpr int k_requests = 40;
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::unique_ptr<std::atomic<int>[]> calls(new std::atomic<int>[k_requests]);
        std::vector<UrlResponsePtr> responses(k_requests);
        std::vector<std::shared_ptr<Wait>> waits;
        {
            Service service;
            service.Init(3, QuietSettings());
            std::vector<UrlRequest> requests;
            for (int i = 0; i < k_requests; ++i)
            {
                calls[i] = 0;
                UrlRequest request = Get(m_server.Url(paths[random() % 4]));
                if (i % 4 == 3)
                {
                    auto wait = std::make_shared<Wait>();
                    waits.push_back(wait);
                    std::thread([&service, request, wait] {
                        UrlResponsePtr response = SendAndWait(service, request);
                        std::lock_guard<std::mutex> lock(wait->mutex);
                        wait->response = response;
                        wait->ended.notify_all();
                    }).detach();
                }
                else
                {
                    request.SetFinishedCallback([&calls, i](UrlResponsePtr) { ++calls[i]; });
                    responses[size_t(i)] = service.AddRequest(request);
                }
                requests.push_back(request);
                if (random() % 3 == 0)
                    service.Cancel(requests[random() % requests.size()]);
                if (random() % 4 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            }
            // The even rounds cancel everything at once; the odd ones the requests of the SendAndWaits alone, and
            // leave what else is still queued or running to the service's end.
            if (round % 2 == 0)
                service.CancelAll();
            else
                for (int i = 3; i < k_requests; i += 4)
                    service.Cancel(requests[size_t(i)]);
            for (const std::shared_ptr<Wait>& wait : waits)
            {
                std::unique_lock<std::mutex> lock(wait->mutex);
                // A bound only so that a hang fails instead of stopping the suite; the ends come within seconds.
                EXPECT_TRUE(wait->ended.wait_for(lock, std::chrono::seconds(120), [&] { return wait->response != nullptr; }))
                    << "a SendAndWait hung";
            }
        }
        for (int i = 0; i < k_requests; ++i)
        {
            if (!responses[size_t(i)])
                continue;
            EXPECT_EQ(calls[i].load(), 1) << "request " << i;
            const UrlResponsePtr& response = responses[size_t(i)];
            EXPECT_TRUE(response->IsDone() || response->HasFailed()) << "request " << i;
            if (response->GetError() == UrlConnection::CONNECTION_CANCELLED)
            {
                EXPECT_TRUE(response->HasFailed());
            }
        }
    }
}

// The server sends the rest of the body only after a minute: a request that fails cancelled before then was ended
// by its own inactivity limit (had the limit not fired, the body would have come whole).
TEST_F(WebUtilsTest, InactivityEndsAStalledBodyAsCancelled)
{
    Service single;
    single.Init(1, QuietSettings());
    UrlRequest request = Get(m_server.Url("/stall?seconds=60"));
    request.SetTimeout(1);
    UrlResponsePtr response = SendAndWait(single, request);
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(single.GetConnections()[0]->GetLastError(), UrlConnection::CONNECTION_CANCELLED);
}

// A sink that falls behind (a slow disk) holds the transfer: the peer can send no more than the sockets take beyond
// what was written, and the client's memory does not grow with the backlog. A write that waits longer than the
// request's inactivity limit is not taken for the peer's silence.
TEST_F(WebUtilsTest, ASinkThatFallsBehindHoldsTheTransfer)
{
    const auto streamed = [this] {
        Json::Value count;
        QV::ParseJson(m_server.Control("/__streamed"), count);
        return count["bytes"].asUInt64();
    };
    m_server.Fault("/endless", "endless");
    constexpr uint64_t k_body = uint64_t(48) << 20;
    // 16 KiB writes of half a millisecond each (some 30 MB/s, against a peer many times faster), and one write
    // that waits 1.5 s, past the request's inactivity limit of 1 s.
    auto* slow = new TestSupport::SlowSink(std::chrono::microseconds(500), uint64_t(8) << 20, std::chrono::milliseconds(1500));
    const QV::FileHandle sink(slow, fs::path());
    UrlRequest request = Get(m_server.Url("/endless"));
    request.SetMaxBodySize(k_body);
    request.SetTimeout(1);
    const uint64_t streamedBefore = streamed();
    const uint64_t peakBefore = LoopbackTest::RestartPeakMemory();
    const UrlResponsePtr response = SendAndWait(m_service, request, sink);
    const uint64_t growth = LoopbackTest::PeakMemoryGrowth(peakBefore);
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetError(), UrlConnection::BODY_TOO_LARGE) << FailureCause(*response);
    EXPECT_GT(slow->Written(), k_body - (uint64_t(1) << 20));
    EXPECT_LT(streamed() - streamedBefore, k_body + LoopbackTest::SocketSlackBytes());
    EXPECT_LT(growth, uint64_t(16) << 20);
}

TEST_F(WebUtilsTest, BodyLimitRefusesALongerBody)
{
    UrlRequest request = Get(m_server.Url("/big?n=5000"));
    request.SetMaxBodySize(4096);
    EXPECT_TRUE(SendAndWait(m_service, request)->HasFailed());
    request.SetUrl(m_server.Url("/big?n=4096"));
    UrlResponsePtr response = SendAndWait(m_service, request);
    EXPECT_TRUE(response->IsDone());
    EXPECT_EQ(Body(response).size(), 4096u);
}

// A body of a known size stops there when its reply announces no length (it could go on for ever); a reply that
// announces a length keeps to that, larger or not.
TEST_F(WebUtilsTest, AKnownSizeBoundsABodyWithoutALength)
{
    m_server.Fault("/endless", "endless");
    const struct
    {
        const char* path;
        uint64_t expected;
        bool done;
        size_t size;
    } cases[] = {
        {"/endless", 1000, false, 0},
        {"/endless", 0, false, 0},
        {"/big?n=1000", 1000, true, 1000},
        {"/big?n=5000", 1000, true, 5000},
        {"/big?n=10", 1000, true, 10},
    };
    for (const auto& c : cases)
    {
        UrlRequest request = Get(m_server.Url(c.path));
        request.SetExpectedBodySize(c.expected);
        // A bound of its own, far beyond: a body the known size did not stop ends there, not in memory for ever.
        request.SetMaxBodySize(uint64_t(8) << 20);
        const UrlResponsePtr response = SendAndWait(m_service, request);
        EXPECT_EQ(response->IsDone(), c.done) << c.path << " " << FailureCause(*response);
        if (c.done)
        {
            EXPECT_EQ(Body(response).size(), c.size) << c.path;
        }
        else
        {
            EXPECT_EQ(response->GetError(), UrlConnection::BODY_TOO_LARGE) << c.path;
            EXPECT_EQ(FailureCause(*response), "body larger than " + std::to_string(c.expected) + " bytes");
        }
    }
}

TEST_F(WebUtilsTest, UnreachablePeerFailsWithStatusZero)
{
    Service single;
    single.Init(1, QuietSettings());
    std::string url;
    {
        LoopbackServer gone({"service"});
        url = gone.Url("/html");
    }
    UrlResponsePtr response = SendAndWait(single, Get(url));
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetStatus(), 0);
    EXPECT_EQ(single.GetConnections()[0]->GetLastError(), UrlConnection::COULDNT_CONNECT);
}

TEST_F(WebUtilsTest, ProcessWideServiceStartsOnFirstRequest)
{
    UrlResponsePtr response = SendAndWait(Service::GetInstance(), Get(m_server.Url("/html")));
    EXPECT_TRUE(response->IsDone());
    EXPECT_TRUE(Service::GetInstance().IsStarted());
    EXPECT_EQ(Service::GetInstance().GetConnections().size(), 3u);
}

// A signed request leaves nothing behind on its connection: the next plain request carries no credentials.
TEST_F(WebUtilsTest, CredentialsDoNotOutliveTheirRequest)
{
    Service single;
    single.Init(1, QuietSettings());
    UrlRequest plain = Get(m_server.Url("/echo"));
    UrlRequest signedRequest = Get(m_server.Url("/echo"));
    SignAwsRequest(signedRequest, {"AKID", "secret", "sessiontoken"}, "eu-test-1", "s3");
    Json::Value first = SendAndWait(single, signedRequest)->GetJson();
    EXPECT_EQ(first["headers"]["Authorization"].asString().rfind("AWS4-HMAC-SHA256 Credential=AKID/", 0), 0u);
    EXPECT_EQ(first["headers"]["X-Amz-Security-Token"].asString(), "sessiontoken");
    EXPECT_EQ(first["headers"]["x-amz-content-sha256"].asString(), "UNSIGNED-PAYLOAD");
    Json::Value second = SendAndWait(single, plain)->GetJson();
    EXPECT_FALSE(second["headers"].isMember("Authorization"));
    EXPECT_FALSE(second["headers"].isMember("X-Amz-Security-Token"));
    EXPECT_TRUE(second["headers"].isMember("Host"));
}

// Nothing secret reaches the log, also with libcurl's trace and the header dump of a failed reply on.
TEST_F(WebUtilsTest, LogLinesHoldNoSecrets)
{
    TestSupport::LogLines log;
    {
        Service verbose;
        verbose.Init(1, ConnectionSettings());
        const std::string base = "http://someone:pass-word-1@127.0.0.1:" + std::to_string(m_server.Port());
        UrlRequest request = Get(base + "/json404?X-Amz-Signature=query-secret-2");
        request.AddHeader("Authorization", "Bearer header-secret-3");
        request.AddHeader("X-Amz-Security-Token", "token-secret-4");
        EXPECT_TRUE(SendAndWait(verbose, request)->HasFailed());
        UrlRequest signedRequest = Get(m_server.Url("/headers?sig=query-secret-5"));
        SignAwsRequest(signedRequest, {"AKID", "sigv4-secret-6", "token-secret-7"}, "eu-test-1", "s3");
        SendAndWait(verbose, signedRequest);
        UrlRequest refused = Get(base + "/x?q=query-secret-8");
        refused.SetUrl("http://someone:pass-word-9@127.0.0.1:1/x?q=query-secret-10");
        SendAndWait(verbose, refused);
        UrlRequest running = Get(m_server.Url("/stall?seconds=1&k=query-secret-11"));
        verbose.AddRequest(running);
        // Once its transfer runs (the server holds the answer back for a second).
        for (int wait = 0; wait < 12000 && running.GetState() != UrlConnection::RUNNING; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(running.GetState(), UrlConnection::RUNNING);
        running.SetMethod(UrlRequest::HTTP_POST);
        verbose.CancelAll();
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("Server returned error: [404]"), std::string::npos);
    EXPECT_NE(text.find("Cannot modify method of a running request"), std::string::npos);
    for (const char* secret : {"pass-word", "query-secret", "header-secret", "token-secret", "sigv4-secret",
                               "server-secret", "Signature="})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// [SECTION] TLS

TEST(WebUtilsTlsTest, SelfSignedPeerIsRefusedUntilItsCaFileIsSet)
{
    const fs::path folder = s_home / "tls";
    fs::create_directories(folder);
    ASSERT_TRUE(LoopbackTest::MakeSelfSignedCertificate(folder));
    const std::string cert = (folder / "cert.pem").string();
    LoopbackServer server({"service", "--tls", cert, (folder / "key.pem").string()}, true, cert);
    ASSERT_TRUE(server.Running());
    Service service;
    service.Init(1, ConnectionSettings(5, 20, true, true, 1, true, "Tessaly", false));

    ConfigManager::SetStringVariable("caBundle", "");
    {
        TestSupport::LogLines log;
        UrlResponsePtr response = SendAndWait(service, Get(server.Url("/html")));
        EXPECT_TRUE(response->HasFailed());
        EXPECT_EQ(response->GetStatus(), 0);
        EXPECT_EQ(response->GetError(), UrlConnection::CERTIFICATE_UNTRUSTED);
        EXPECT_EQ(service.GetConnections()[0]->GetLastError(), UrlConnection::CERTIFICATE_UNTRUSTED);
        EXPECT_NE(log.Text().find("Request to " + server.Url("/html") + " failed: certificate not trusted (self-signed"),
                  std::string::npos)
            << log.Text();
    }
    ConfigManager::SetStringVariable("caBundle", cert);
    UrlResponsePtr response = SendAndWait(service, Get(server.Url("/html")));
    EXPECT_TRUE(response->IsDone());
    EXPECT_EQ(Body(response), "<html></html>");

    // Never from https down to http, with or without credentials.
    LoopbackServer plain({"service"});
    response = SendAndWait(service, Get(server.Url("/redirect-to?to=") + plain.Url("/html")));
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetError(), UrlConnection::REDIRECT_REFUSED);
    EXPECT_EQ(response->GetFailure(), "HTTP 302 redirect from https to http refused");
    EXPECT_EQ(plain.Control("/__log"), "[]");
    ConfigManager::SetStringVariable("caBundle", "");
}

// Peers of a private authority: trusted once its certificate is the CA file; a leaf made out to another host
// name is refused as such; a CA file that cannot be read says so. The certificate failures are final.
TEST(WebUtilsTlsTest, CertificateFailuresSayWhatToCheck)
{
    const fs::path folder = s_home / "private-ca";
    fs::create_directories(folder);
    ASSERT_TRUE(LoopbackTest::MakePrivateAuthority(folder.string()));
    const std::string ca = (folder / "ca.pem").string();
    LoopbackServer good({"service", "--tls", (folder / "good.pem").string(), (folder / "good.key").string()}, true, ca);
    LoopbackServer other({"service", "--tls", (folder / "other.pem").string(), (folder / "other.key").string()}, true, ca);
    ASSERT_TRUE(good.Running() && other.Running());
    Service service;
    service.Init(1, ConnectionSettings(5, 20, true, true, 1, true, "Tessaly", false));
    const struct
    {
        const char* name;
        std::string caBundle;
        const LoopbackServer& server;
        UrlConnection::ErrorType error;
        const char* cause;
    } cases[] = {
        {"authority unknown", "", good, UrlConnection::CERTIFICATE_UNTRUSTED, "certificate not trusted (unable to get local issuer"},
        {"authority trusted", ca, good, UrlConnection::SUCCESS, ""},
        {"another host name", ca, other, UrlConnection::HOST_MISMATCH, "host name mismatch"},
        {"unreadable CA file", (folder / "missing.pem").string(), good, UrlConnection::CERTIFICATE_UNTRUSTED,
         "certificate not trusted: the certificate authority file (setting caBundle) cannot be read"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetStringVariable("caBundle", c.caBundle);
        TestSupport::LogLines log;
        UrlResponsePtr response = SendAndWait(service, Get(c.server.Url("/html")));
        EXPECT_EQ(response->GetError(), c.error);
        EXPECT_EQ(response->IsDone(), c.error == UrlConnection::SUCCESS) << response->GetFailure();
        EXPECT_EQ(IsFinalFailure(c.error), c.error != UrlConnection::SUCCESS);
        if (c.error != UrlConnection::SUCCESS)
        {
            EXPECT_EQ(FailureCause(*response).rfind(c.cause, 0), 0u) << FailureCause(*response);
            EXPECT_NE(log.Text().find("Request to " + c.server.Url("/html") + " failed: " + c.cause), std::string::npos)
                << log.Text();
        }
    }
    ConfigManager::SetStringVariable("caBundle", "");
}

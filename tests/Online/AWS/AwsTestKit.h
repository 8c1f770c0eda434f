#pragma once

// What the storage and machine handler tests share: a signed-in user (the login against an https backend inside
// the test process, whose reply carries both AWS credential sets), a callback object that a test can wait on,
// and the servers the handlers talk to on 127.0.0.1: s3rver (npm, installed by scripts/test.sh into the build
// folder) and a socket that answers a download with half a body and then stalls or closes.

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "Online/OnlineTestServer.h"
#include "Online/UserAuthenticator.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Network/WebUtils/WebUtils.h"

namespace AwsTest
{
namespace fs = boost::filesystem;

struct KeySet
{
    std::string id;
    std::string secret;
    std::string token;
    std::string role;
};

// A login reply whose storage set is `storage` and machine set `machine`.
inline std::string LoginReply(const KeySet& machine, const KeySet& storage)
{
    Json::Value reply;
    reply["user_token"] = "user-token-1";
    reply["user_token_expiration"] = "2999-01-01T00:00:00Z";
    reply["first_name"] = "Ada";
    reply["last_name"] = "Lane";
    reply["user_role"] = "teacher";
    reply["user_email"] = "ada@lab.test";
    reply["admin_id"] = "admin-7";
    for (const auto& [suffix, set] : {std::pair<std::string, KeySet>{"", machine}, {"_dydb_s3", storage}})
    {
        reply["aws_key_id" + suffix] = set.id;
        reply["aws_key_secret" + suffix] = set.secret;
        reply["aws_key_expiration" + suffix] = "2999-06-01T00:00:00Z";
        reply["aws_session_token" + suffix] = set.token;
        reply["aws_role_id" + suffix] = set.role;
    }
    return Json::FastWriter().write(reply);
}

// The https backend of the login, with a private authority the request service trusts.
class SignedInUser
{
public:
    SignedInUser() : m_pki(MakePki()), m_backend(m_pki + "/good.pem", m_pki + "/good.key") { ApplySettings(); }
    // Again after a test has loaded the configuration file.
    void ApplySettings()
    {
        ConfigManager::SetStringVariable("caBundle", m_pki + "/ca.pem");
        ConfigManager::SetStringVariable("backendUrl", m_backend.Url("/api"));
    }
    ~SignedInUser() { ConfigManager::SetStringVariable("caBundle", ""); }

    // Logs in with `machine` and `storage`; a later token login (a renewal) hands out `renewedMachine` and
    // `renewedStorage`.
    bool LogIn(const KeySet& machine, const KeySet& storage, const KeySet& renewedMachine, const KeySet& renewedStorage)
    {
        m_backend.OnJson("/api/login/", LoginReply(machine, storage));
        m_backend.OnJson("/api/loginWithToken/", LoginReply(renewedMachine, renewedStorage));
        return users.LogIn({"ada@lab.test", "pw", false}) == UserAuthenticator::AUTH_OK;
    }
    size_t Renewals() const
    {
        size_t count = 0;
        for (const auto& seen : m_backend.Seen())
            count += seen.path.rfind("/api/loginWithToken/", 0) == 0 ? 1 : 0;
        return count;
    }

    UserAuthenticator users;

private:
    static std::string MakePki()
    {
        static const fs::path home = LoopbackTest::UseScratchHome();
        const fs::path folder = home / "pki";
        if (!fs::exists(folder / "ca.pem"))
        {
            fs::create_directories(folder);
            LoopbackTest::MakePrivateAuthority(folder.string());
        }
        return folder.string();
    }

    std::string m_pki;
    OnlineTest::TestServer m_backend;
};

// Records each call ("void", "cancel") and lets a test wait for them.
class WaitingCallback : public CSharpCallback
{
public:
    void PerformVoidCallback() override { Add("void"); }
    void CancelCallback() override { Add("cancel"); }
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Waits up to `milliseconds` for at least `count` calls.
    bool WaitFor(size_t count, int milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_calls.size() >= count; });
    }

private:
    void Add(const char* call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

// The storage settings of a test whose storage is the signature proxy at `origin` (in front of s3rver), with
// deadlines a loaded machine keeps; ForgetLocalStorage puts back what a later test expects.
inline void UseLocalStorage(const std::string& origin, const std::string& bucket)
{
    ConfigManager::SetStringVariable("s3Endpoint", origin);
    ConfigManager::SetStringVariable("s3Bucket", bucket);
    ConfigManager::SetBoolVariable("awsLoopbackHttp", true);
    ConfigManager::SetIntVariable("awsStallSeconds", 30);
    ConfigManager::SetIntVariable("awsRequestSeconds", 60);
}
inline void ForgetLocalStorage()
{
    ConfigManager::SetBoolVariable("awsLoopbackHttp", false);
    ConfigManager::SetStringVariable("s3Endpoint", "");
    ConfigManager::SetStringVariable("s3Bucket", "");
}

// Every request the signature proxy at `origin` relayed, in order: "METHOD /path?query".
inline std::vector<std::string> RelayedRequests(const std::string& origin)
{
    WebUtils::UrlRequest request;
    request.SetUrl(origin + "/__requests");
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    std::string body;
    WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request)->GetBodyAsString(body);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = body.find('\n'); end != std::string::npos; start = end + 1, end = body.find('\n', start))
        lines.push_back(body.substr(start, end - start));
    return lines;
}

// s3rver on 127.0.0.1, a port the system picks, over a folder of its own, with `bucket` made at start. Its
// default account is S3RVER / S3RVER. It refuses an unknown access key id but does not check signatures
// (version 4 is not implemented in it): the tests reach it through s3_signature_proxy.py, which does.
class S3rver
{
public:
    S3rver(const fs::path& folder, const std::string& bucket)
    {
        const std::string program = TS_TEST_SERVERS_DIR "/node_modules/.bin/s3rver";
        if (::access(program.c_str(), X_OK) != 0)
            return;
        fs::create_directories(folder);
        int output[2];
        if (::pipe(output) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Its continuation tokens are enciphered with a cipher that OpenSSL 3 keeps in its legacy provider.
            ::setenv("NODE_OPTIONS", "--openssl-legacy-provider", 1);
            ::dup2(output[1], 1);
            ::close(output[0]);
            std::vector<std::string> words{program, "-d", folder.string(), "-a", "127.0.0.1", "-p", "0",
                                           "-s", "--configure-bucket", bucket};
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(output[1]);
        m_output = ::fdopen(output[0], "r");
        char line[512];
        while (m_output && std::fgets(line, sizeof(line), m_output))
        {
            const std::string text(line);
            const size_t at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos)
            {
                m_port = std::atoi(text.c_str() + at + 23);
                break;
            }
        }
    }
    ~S3rver()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }
    S3rver(const S3rver&) = delete;
    S3rver& operator=(const S3rver&) = delete;

    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    int m_port = 0;
};

// Answers every request with a 200 announcing `length` bytes, sends a quarter of them, and then either holds the
// connection open without a byte more until it is destroyed (STALL) or closes it (CLOSE).
class BrokenDownloadServer
{
public:
    enum Mode
    {
        STALL = 0,
        CLOSE = 1,
    };
    BrokenDownloadServer(Mode mode, size_t length) : m_mode(mode), m_length(length)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_listener, 16);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~BrokenDownloadServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
        for (int connection : m_held)
            ::close(connection);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Requests() const { return m_requests.load(); }

private:
    void Serve()
    {
        while (true)
        {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    break;
                request.append(buffer, size_t(got));
            }
            ++m_requests;
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                     std::to_string(m_length) + "\r\n\r\n";
            const std::string part(m_length / 4, 'n');
            ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
            ::send(connection, part.data(), part.size(), MSG_NOSIGNAL);
            if (m_mode == CLOSE)
                ::close(connection);
            else
                m_held.push_back(connection);
        }
    }

    Mode m_mode;
    size_t m_length;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::vector<int> m_held;
    std::thread m_thread;
};
}

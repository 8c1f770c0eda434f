#pragma once

// The one loopback test server of the online tests: tests/Network/WebUtils/loopback_server.py run by
// Debian's python3 (for botocore and numcodecs), bound to 127.0.0.1 on a port the system picks. The
// process ends with the object. Also: a self-signed certificate for 127.0.0.1, a private authority with
// leaves it signed, a throw-away home folder that keeps the configuration store away from the real one.

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <curl/curl.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Support/RemoveAtExit.h"
#include "Support/LogCapture.h"

extern char** environ;

namespace LoopbackTest
{
namespace fs = boost::filesystem;

class LoopbackServer
{
public:
    // `arguments` follow the script: the mode first ("service", "files", "s3", "bossdb"), then options.
    explicit LoopbackServer(const std::vector<std::string>& arguments, bool tls = false, std::string caFile = "")
        : m_tls(tls), m_caFile(std::move(caFile))
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        std::vector<std::string> all = {"/usr/bin/python3", TS_SOURCE_DIR "/tests/Network/WebUtils/loopback_server.py"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        FILE* output = ::fdopen(pipeEnds[0], "r");
        char line[64] = {};
        if (output != nullptr && std::fgets(line, sizeof(line), output) != nullptr)
            std::sscanf(line, "PORT %d", &m_port);
        if (output != nullptr)
            std::fclose(output);
    }

    ~LoopbackServer()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    std::string Url(const std::string& path = "") const
    {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Answers the next `times` requests for `path` (every one when -1) with the fault `mode` of the script
    // ("500", "403", "close", "cut", "stall", "oversize", "slow", "redirect" to `to` + the path).
    void Fault(const std::string& path, const std::string& mode, int times = -1, const std::string& to = "") const
    {
        std::string escapedTo;
        for (const char c : to)
            escapedTo += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
        Control("/__fault?path=" + path + "&mode=" + mode + "&times=" + std::to_string(times) +
                (to.empty() ? std::string() : "&to=" + escapedTo));
    }

    // A GET of a control route ("/__counts", "/__fault?...") outside the code under test; the body.
    std::string Control(const std::string& pathAndQuery) const
    {
        std::string body;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, Url(pathAndQuery).c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (!m_caFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.c_str());
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        return body;
    }

private:
    static size_t Append(char* data, size_t size, size_t count, void* user)
    {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    }

    pid_t m_pid = -1;
    int m_port = 0;
    bool m_tls = false;
    std::string m_caFile;
};

// The keys of the test certificates: P-256, which openssl makes in milliseconds (an RSA key of 2048 bits took a
// third of a second, and every process of the tests that trust a private authority made three of them).
inline const std::string k_testKeyOption = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";

// A key and a self-signed certificate for 127.0.0.1 in `folder` (cert.pem, key.pem); false on failure.
inline bool MakeSelfSignedCertificate(const fs::path& folder)
{
    const std::string command = "openssl req -x509 " + k_testKeyOption + " -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A private certificate authority in `folder` (ca.pem, ca.key) and leaves signed by it: "good" for 127.0.0.1,
// "other" for another host name only (good.pem, good.key, other.pem, other.key). False on failure.
inline bool MakePrivateAuthority(const std::string& folder)
{
    std::string command = "cd '" + folder + "' && openssl req -x509 " + k_testKeyOption +
                          " -nodes -days 2 -subj /CN=TestAuthority -keyout ca.key -out ca.pem >/dev/null 2>&1";
    for (const auto& [name, san] : {std::pair<std::string, std::string>{"good", "IP:127.0.0.1"},
                                    std::pair<std::string, std::string>{"other", "DNS:elsewhere.test"}})
        command += " && openssl req " + k_testKeyOption + " -nodes -subj /CN=" + name + " -keyout " + name +
                   ".key -out " + name + ".csr >/dev/null 2>&1 && printf 'subjectAltName=" + san + "' > " + name +
                   ".ext && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
                   " -extfile " + name + ".ext -out " + name + ".pem >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What a streamed reply can have sent beyond what the client read: the largest receive and send buffers the
// kernel grows a socket to (net.ipv4.tcp_rmem and tcp_wmem), and one chunk in flight.
inline uint64_t SocketSlackBytes()
{
    uint64_t total = uint64_t(1) << 20;
    for (const char* file : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"})
    {
        std::ifstream in(file);
        uint64_t least = 0, initial = 0, most = uint64_t(8) << 20;
        in >> least >> initial >> most;
        total += most;
    }
    return total;
}

// The peak resident memory of the process so far (VmHWM), in bytes.
inline uint64_t PeakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// How far the peak rose above an earlier reading of it. The kernel sums the process's resident pages from
// per-processor counts that may lag, so a later reading can come out slightly below an earlier one: that is no
// growth, not an enormous one. Under the sanitizers the peak measures the sanitizer (the thread sanitizer keeps
// twice as much shadow memory beside every byte the program touches, the address sanitizer keeps freed memory in
// quarantine): no growth is reported there, and the bounds are checked by the plain runs.
inline uint64_t PeakMemoryGrowth(uint64_t since)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    (void)since;
    return 0;
#else
    const uint64_t now = PeakMemory();
    return now > since ? now - since : 0;
#endif
}

// Starts a new peak (the kernel sets VmHWM back to what the process holds now) and returns it: the growth of
// PeakMemory() from here is what the steps after it took, whatever the steps before had held.
inline uint64_t RestartPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return PeakMemory();
}

// A fresh home (and XDG folders) for the process, with the shipped defaults as the configuration's
// resources, so settings changed by a test never reach the real configuration. Call once per program.
inline fs::path UseScratchHome()
{
    char pattern[] = "/tmp/LoopbackTest.XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return fs::path();
    const fs::path home = pattern;
    TestSupport::RemoveAtExit(home.string());
    ::setenv("HOME", home.c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    {
        fs::create_directories(home / variable);
        ::setenv(variable, (home / variable).c_str(), 1);
    }
    QV::FileSystem::AddResourcesSearchPath(TS_SOURCE_DIR "/data");
    return home;
}
}

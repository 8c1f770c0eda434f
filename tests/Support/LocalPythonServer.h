#pragma once

// A test server of ours (a python3 script, e.g. a flask app on 127.0.0.1, port 0) run as a child process. The
// script prints "PORT <n>" once it listens, may print one line per request, and may hold replies until its
// standard input ends (Release).
//
//   TestSupport::LocalPythonServer server(TS_SOURCE_DIR "/tests/.../server.py", {folder});
//   ASSERT_GT(server.Port(), 0) << "python3-flask is needed (scripts/packages.txt)";
//   ... requests to server.Origin() + "/..." ...
//   EXPECT_EQ(server.NextLine(), "GET /...");

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace TestSupport
{

class LocalPythonServer
{
public:
    explicit LocalPythonServer(const std::string& script, const std::vector<std::string>& arguments = {})
    {
        int input[2], output[2];
        if (::pipe(input) != 0)
            return;
        if (::pipe(output) != 0)
        {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        std::vector<std::string> words{"python3", script};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
            // Debian's python3 modules belong to /usr/bin/python3, whatever python3 comes first on PATH.
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = ::fdopen(output[0], "r");
        const std::string first = NextLine();
        if (first.rfind("PORT ", 0) == 0)
            m_port = std::atoi(first.c_str() + 5);
    }
    ~LocalPythonServer()
    {
        Release();
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }
    LocalPythonServer(const LocalPythonServer&) = delete;
    LocalPythonServer& operator=(const LocalPythonServer&) = delete;

    // 0 when the server did not start (a missing module, a script error).
    int Port() const { return m_port; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The next line the server printed; blocks until it comes (empty when the server ended).
    std::string NextLine()
    {
        char line[4096];
        if (!m_output || !std::fgets(line, sizeof(line), m_output))
            return std::string();
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // Ends the server's standard input: replies it holds go.
    void Release()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    FILE* m_output = nullptr;
    int m_port = 0;
};

} // namespace TestSupport

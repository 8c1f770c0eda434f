#pragma once

// What the tests of the room commands share: tessaly-host running in the background with environment variables
// of its own (a home per user, a display, a control channel), its standard streams in files of its folder, and
// waits for the lines it prints.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace RoomTestSupport
{

inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The environment of a user of its own under `folder`: home, settings, data, state and runtime folders.
inline std::map<std::string, std::string> UserEnvironment(const std::filesystem::path& folder)
{
    const std::filesystem::path home = folder / "home";
    const std::filesystem::path runtime = folder / "runtime";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_RUNTIME_DIR", runtime.string()}};
}

// tessaly-host ARGUMENTS... in `folder`, with `environment` over the test's own.
class HostProcess
{
public:
    HostProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment)
        : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::chdir(folder.c_str());
            for (const auto& [name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            const int out = ::open("host.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open("host.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<std::string> words{"tessaly-host"};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(TS_BINARY_DIR "/examples/tessaly-host", argv.data());
            ::_exit(127);
        }
    }
    ~HostProcess()
    {
        if (m_pid > 0 && !Ended())
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    std::string Out() const { return ReadAll(m_folder / "host.out"); }
    std::string Error() const { return ReadAll(m_folder / "host.err"); }
    void Signal(int signal) const { ::kill(m_pid, signal); }

    // Waits until `ready` holds or the process ends (false then, or when it does not come about within `limit`,
    // a guard against a hang: every wait is for something the program prints or does).
    bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            if (ready())
                return true;
            if (Ended())
                return ready();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool WaitForOut(const std::string& piece, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        return WaitFor([&] { return Out().find(piece) != std::string::npos; }, limit);
    }
    bool WaitForError(const std::string& piece, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        return WaitFor([&] { return Error().find(piece) != std::string::npos; }, limit);
    }
    // The exit status, or -1 when it did not end normally within `limit`.
    int Finish(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        WaitFor([this] { return Ended(); }, limit);
        return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    bool Ended()
    {
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_ended = true;
        return m_ended;
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

} // namespace RoomTestSupport

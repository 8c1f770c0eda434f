#include "Platform/ProcessControl.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Platform
{
namespace
{
// The kernel keeps the first 15 bytes of a program's name.
constexpr size_t k_commLength = 15;

bool IsNumber(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}
} // namespace

bool LinuxProcessControl::KillByName(const std::string& name, std::string& error)
{
    if (name.empty() || name.find('/') != std::string::npos)
    {
        error = "no such process: \"" + name + "\"";
        return false;
    }
    const std::string wanted = name.substr(0, k_commLength);
    const pid_t self = getpid();
    int found = 0;
    int ended = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec))
    {
        const std::string pid = entry.path().filename().string();
        if (!IsNumber(pid))
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != wanted)
            continue;
        const pid_t id = pid_t(std::stol(pid));
        if (id == self)
            continue;
        ++found;
        if (kill(id, SIGKILL) == 0)
            ++ended;
        else
            error = "could not end process " + pid + ": " + std::strerror(errno);
    }
    if (found == 0)
    {
        error = "no such process: \"" + name + "\"";
        return false;
    }
    return ended == found;
}

bool ScriptedProcessControl::KillByName(const std::string& name, std::string& error)
{
    m_requests.push_back(name);
    if (!m_answer)
        error = m_error;
    return m_answer;
}
} // namespace Platform

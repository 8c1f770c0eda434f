/*
 * Checks a web address and hands it to an opener program in a child process. Open refuses bad
 * input before it spawns anything, reports a failed spawn through `error`, and leaves the wait for
 * the child to a detached thread.
 */
#include "Platform/WebPageOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace Platform
{
bool IsWebPageAddress(const std::string& url)
{
    const bool https = url.rfind("https://", 0) == 0;
    const bool http = url.rfind("http://", 0) == 0;
    const size_t host = https ? 8 : 7;
    if ((!https && !http) || url.size() <= host)
        return false;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return true;
}

bool DesktopWebPageOpener::Open(const std::string& url, std::string& error)
{
    if (!IsWebPageAddress(url))
    {
        error = "not an http or https address";
        return false;
    }
    if (m_program.empty() || m_program[0] != '/')
    {
        error = "no opener program";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // argv points into these strings, so they must stay unchanged until the spawn returns.
    std::vector<std::string> words{m_program, url};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn (not posix_spawnp): the program's absolute path, PATH is not searched.
    const int failed = ::posix_spawn(&child, m_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
    {
        error = m_program + ": " + std::strerror(failed);
        return false;
    }
    // Unless it is waited for, the child stays a zombie after it exits; a wait interrupted by a
    // signal is repeated.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return true;
}
} // namespace Platform

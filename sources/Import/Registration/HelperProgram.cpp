/*
 * Starts a program with posix_spawnp in its own process group, with both output streams going to
 * one log, then blocks the calling thread until the child ends or its time is up. The wait
 * alternates a non-blocking waitpid with a sleep that the child's end can cut short where the
 * kernel offers a process handle. A child that outlives the limit is killed with its group and
 * then reaped. The outcome, including a failure to start, comes back in the returned struct.
 */
#include "Import/Registration/HelperProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace
{
// A descriptor that becomes readable when the child ends; -1 where the kernel has none.
int OpenProcessHandle(pid_t child)
{
#ifdef SYS_pidfd_open
    // An older kernel may refuse the call at run time; the -1 it then returns selects the same
    // timed polling as a build without it.
    return int(::syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

// True when the child ended before the deadline (status filled), false once the deadline passed.
bool WaitForChild(pid_t child, std::chrono::steady_clock::time_point deadline, int& status)
{
    const int handle = OpenProcessHandle(child);
    while (true)
    {
        // Checked before the deadline, so a child that has already ended is reported as ended even
        // when the limit is zero or has just passed.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
        {
            if (handle >= 0)
                ::close(handle);
            return true;
        }
        if (done < 0 && errno != EINTR)
        {
            if (handle >= 0)
                ::close(handle);
            status = 0;
            return true;
        }
        // The cast drops fractions: with 0.6 ms left the count is 0 and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            if (handle >= 0)
                ::close(handle);
            return false;
        }
        if (handle >= 0)
        {
            // The cap keeps the timeout within int for very long limits; with 600000 ms left, poll
            // wakes after at most 60000 and the loop looks again.
            pollfd ready{handle, POLLIN, 0};
            ::poll(&ready, 1, int(std::min<long long>(left.count(), 60000)));
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left.count(), 20)));
    }
}
} // namespace

HelperProgramRun RunHelperProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                                  std::chrono::milliseconds limit)
{
    HelperProgramRun run;
    if (arguments.empty() || arguments[0].empty())
    {
        run.error = "no program was named";
        return run;
    }
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0)
    {
        run.error = "cannot open the log " + log.string() + ": " + std::strerror(errno);
        return run;
    }
    // The pointers refer to the caller's strings, so `arguments` must stay unchanged until the
    // spawn returns. The closing null marks the end of the list for the child.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    // The child starts in a process group of its own, so that a kill reaches what it starts in turn.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output);
    // posix_spawnp returns the error number itself, so strerror takes `spawned` and not errno.
    if (spawned != 0)
    {
        run.error = "the program " + arguments[0] + " could not be started: " + std::strerror(spawned);
        return run;
    }
    run.started = true;
    int status = 0;
    if (!WaitForChild(child, std::chrono::steady_clock::now() + limit, status))
    {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie;
        // a signal that interrupts it only repeats the call.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        run.timedOut = true;
        // Whole seconds only: a limit of 1500 ms is reported as 1 s.
        run.error = "the program " + arguments[0] + " ran longer than " + std::to_string(limit.count() / 1000) +
                    " s and was stopped";
        return run;
    }
    if (WIFEXITED(status))
    {
        run.exited = true;
        run.exitCode = WEXITSTATUS(status);
        if (run.exitCode != 0)
            run.error = "the program " + arguments[0] + " failed with exit code " + std::to_string(run.exitCode);
    }
    else
        run.error = "the program " + arguments[0] + " ended by signal " +
                    std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return run;
}

/*
 * Starts a program directly by its path, collects its standard output through a pipe and turns the
 * way it ended into a HelperRun. RunHelperProcess checks the path, spawns the child in its own
 * process group, then polls the pipe and a descriptor for the child's exit until the child ends, a
 * limit is hit or polling fails. Only then is the child reaped and its status translated. The
 * Python functions build on this: they locate the script, prepend the interpreter and reword the
 * error. The only state shared between calls is the mutex-guarded folder override.
 */
#include "Platform/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "Platform/KnownFolders.h"

extern char** environ;

namespace Platform
{
namespace
{
// Guards g_pythonFolder, which one thread may set while another builds a script path. While the
// string is empty, the folder is derived from the module's location.
std::mutex g_pythonFolderLock;
std::string g_pythonFolder;

std::string Reason(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it at the end of its scope, so the early returns of
// RunHelperProcess release both pipe ends. Do not copy it: both copies would close the same
// number.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to something another thread opened.
        fd = -1;
    }
};

// Reaps the child and returns its raw wait status. A wait interrupted by a signal is repeated;
// another failure gives -1.
int WaitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

// Reads what the pipe holds now; false at its end or on an error.
bool Drain(int fd, const HelperLimits& limits, HelperRun& run)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
        {
            // The output never grows past the cap, so this subtraction cannot wrap. With a cap of
            // 10 and 8 bytes stored, room is 2: a read of 2 is kept whole, a read of 3 keeps 2 and
            // sets outputTooLong.
            const size_t room = limits.maxOutputBytes - run.output.size();
            if (size_t(got) > room)
            {
                run.output.append(buffer, room);
                run.outputTooLong = true;
                return false;
            }
            run.output.append(buffer, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The pipe is empty but a write end is still open, so the caller should poll again; this
        // relies on a non-blocking descriptor. A read of 0 means that every write end is closed
        // and ends in false below.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}
} // namespace

HelperRun RunHelperProcess(const std::vector<std::string>& argv, const HelperLimits& limits)
{
    HelperRun run;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
    {
        run.error = "the helper program must be named by an absolute path";
        return run;
    }
    struct stat info{};
    // A folder can pass the X_OK test as well, hence the check for a regular file.
    if (::stat(argv[0].c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(argv[0].c_str(), X_OK) != 0)
    {
        run.error = "the helper program " + argv[0] + " cannot be run";
        return run;
    }
    int channel[2];
    // Close-on-exec: helpers another thread starts meanwhile must not hold this answer pipe open.
    if (::pipe2(channel, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        run.error = Reason("no pipe for the helper");
        return run;
    }
    Descriptor readEnd{channel[0]};
    Descriptor writeEnd{channel[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate at descriptor 1 does not inherit close-on-exec, so it stays open in the
    // helper.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    // Nothing else of the engine's (project stores and their locks, sockets) reaches the helper, which may
    // leave something running after it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that ending it also ends what it started; default signals and an empty mask,
    // whatever the engine's threads changed.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is what
    // lets kill(-child) below reach the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers borrow the strings of argv, which outlive the call. The array has to end with a
    // null pointer.
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0].c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy has to go, or the pipe would never report its end, even after the helper
    // closed its own.
    writeEnd.Close();
    if (spawned != 0)
    {
        // posix_spawn returns its error number, while Reason reads errno.
        errno = spawned;
        run.error = Reason(("the helper program " + argv[0] + " could not be started").c_str());
        return run;
    }
    run.started = true;

    // A descriptor that becomes readable when the helper ends (the C library of Debian 12 declares no C++ form).
    Descriptor exited{int(::syscall(SYS_pidfd_open, child, 0))};
    const auto end = std::chrono::steady_clock::now() + limits.deadline;
    bool reading = true;
    bool done = false;
    while (!done)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        // The cast drops fractions, so less than one millisecond left already counts as timed out.
        if (left <= 0)
        {
            run.timedOut = true;
            break;
        }
        pollfd watched[2];
        nfds_t count = 0;
        if (reading)
            watched[count++] = {readEnd.fd, POLLIN, 0};
        if (exited.fd >= 0)
            watched[count++] = {exited.fd, POLLIN, 0};
        if (count == 0)
            break; // no way to watch the exit: wait for it below
        // One wait lasts at most a minute, which keeps the cast to int in range: 30 days are
        // 2592000000 ms, more than a 32-bit int holds. When nothing became ready, the loop
        // computes the time left again.
        const int ready = ::poll(watched, count, int(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR)
        {
            run.error = Reason("waiting for the helper failed");
            break;
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i)
        {
            if (watched[i].revents == 0)
                continue;
            if (watched[i].fd == readEnd.fd)
                reading = Drain(readEnd.fd, limits, run);
            else
            {
                // Ended: what it wrote last is still in the pipe (what it left running may write on; not waited for).
                if (reading)
                    Drain(readEnd.fd, limits, run);
                done = true;
            }
        }
        if (run.outputTooLong)
            break;
    }
    // The child has not been reaped yet, so its pid, and with it the group id, cannot have been
    // reused.
    if (run.timedOut || run.outputTooLong || !run.error.empty())
        ::kill(-child, SIGKILL);
    const int status = WaitFor(child);
    // An exit with 3 arrives as the raw status 768 and gives exitCode 3. A child ended by a signal
    // leaves exitCode at -1.
    if (status >= 0 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    if (run.timedOut || run.outputTooLong)
    {
        // The helper may have exited with 0 before its last output turned out to exceed the cap;
        // that status must not look like a success.
        run.exitCode = -1;
        run.error = "the helper program " + argv[0] +
                    (run.timedOut ? std::string(" did not finish in time")
                                  : " answered more than " + std::to_string(limits.maxOutputBytes) + " bytes");
    }
    else if (run.error.empty() && status >= 0 && WIFSIGNALED(status))
        run.error = "the helper program " + argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
    else if (run.error.empty() && run.exitCode != 0)
        run.error = "the helper program " + argv[0] + " failed with status " + std::to_string(run.exitCode);
    return run;
}

std::string GetPythonInterpreter()
{
    return "/usr/bin/python3";
}

std::string GetPythonFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_pythonFolderLock);
        if (!g_pythonFolder.empty())
            return g_pythonFolder;
    }
    const std::filesystem::path module = GetModulePath();
    if (module.empty())
        return {};
    // Drops the file name and the folder holding it: /opt/t/lib/libtessaly.so gives /opt/t/python.
    return (module.parent_path().parent_path() / "python").string();
}

void SetPythonFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_pythonFolderLock);
    g_pythonFolder = folder;
}

std::string GetPythonToolScriptPath(const std::string& toolFolder, const std::string& scriptFile)
{
    const std::string root = GetPythonFolder();
    if (root.empty())
        return {};
    // The path operator lets an absolute right side replace everything to its left, so both names
    // have to be relative.
    return (std::filesystem::path(root) / toolFolder / scriptFile).string();
}

HelperRun RunPythonToolScript(const std::string& toolFolder, const std::string& scriptFile,
                              const std::vector<std::string>& arguments, const HelperLimits& limits)
{
    const std::string script = GetPythonToolScriptPath(toolFolder, scriptFile);
    std::error_code ec;
    if (script.empty() || !std::filesystem::is_regular_file(script, ec))
    {
        HelperRun run;
        run.error = "the helper script " + (script.empty() ? toolFolder + "/" + scriptFile : script) +
                    " is not installed";
        return run;
    }
    std::vector<std::string> argv{GetPythonInterpreter(), script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    HelperRun run = RunHelperProcess(argv, limits);
    // The user knows the script, not the interpreter that ran it.
    const std::string program = "the helper program " + argv[0];
    // For example, "the helper program /usr/bin/python3 failed with status 2" becomes "the helper
    // script /opt/t/python/tool/run.py failed with status 2". An error that begins differently is
    // kept as it is.
    if (run.error.rfind(program, 0) == 0)
        run.error = "the helper script " + script + run.error.substr(program.size());
    return run;
}
} // namespace Platform

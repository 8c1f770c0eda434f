#pragma once

// What the control channel tests share: a command driven as the listener drives it (the test thread is the
// frame thread), the command-line client run in a process of its own against the running application, and a
// bare Unix-socket peer that speaks the pair protocol's framing by hand, to send what a well-behaved dialer
// never sends.

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "App/IPC/IpcCommand.h"
#include "App/IPC/IpcMessages.h"
#include "Framework/TaskManager/TaskManager.h"

extern char** environ;

namespace IpcTest
{

// Runs one request's command to its end, running frames meanwhile; its reply lines in order. Gives up after
// `limit` (the lines so far, then "<timed out>").
inline std::vector<std::string> RunCommand(Core* core, uint32_t type, const std::string& payload,
                                           std::chrono::seconds limit = std::chrono::seconds(60),
                                           const std::function<void()>& frame = {})
{
    std::vector<std::string> lines;
    std::shared_ptr<IpcCommand> command = CreateIpcCommand(type, core);
    if (!command)
        return {"<no command>"};
    command->Run(payload.empty() ? nullptr : payload.data(), payload.size());
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!command->IsDone())
    {
        if (frame)
            frame();
        else
            TaskManager::GetInstance()->Update();
        while (command->HasReply())
            lines.push_back(command->PopReply());
        if (std::chrono::steady_clock::now() > end)
        {
            lines.push_back("<timed out>");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return lines;
}

// The argument text as a script sends it: the text and the terminator byte.
inline std::string Text(const std::string& text)
{
    return text + std::string(1, '\0');
}

// Runs the client (examples/tessaly-ipc of the build) with `arguments` while this thread runs the application's
// frames (`frame`): its standard output's lines, then its standard error's, each with "stderr: " before it, and
// "<exit N>" when it did not end with status 0.
inline std::vector<std::string> RunClient(std::vector<std::string> arguments, const std::function<void()>& frame)
{
    arguments.insert(arguments.begin(), TS_BINARY_DIR "/examples/tessaly-ipc");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe(out) != 0)
        return {"<no pipe>"};
    if (::pipe(err) != 0)
    {
        ::close(out[0]);
        ::close(out[1]);
        return {"<no pipe>"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0)
    {
        ::close(out[0]);
        ::close(err[0]);
        return {"<no client>"};
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0)
        frame();
    std::vector<std::string> lines;
    // The client has ended: both pipes hold all it wrote (a few lines, well within a pipe's buffer).
    for (const auto& [fd, prefix] : {std::pair<int, const char*>{out[0], ""}, {err[0], "stderr: "}})
    {
        std::string output;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
            output.append(buffer, size_t(got));
        ::close(fd);
        for (size_t start = 0; start < output.size();)
        {
            const size_t end = output.find('\n', start);
            lines.push_back(prefix + output.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? output.size() : end + 1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        lines.push_back("<exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ">");
    return lines;
}

// A peer on the channel's socket file speaking the framing itself: the 8-byte greeting of the pair protocol,
// then messages of a 1-byte kind, a 64-bit big-endian length and the body. Only system calls, so that it may
// run in a forked child.
class RawPeer
{
public:
    // -1 when the connection or the greeting failed.
    static int Connect(const char* path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(fd);
            return -1;
        }
        const unsigned char greeting[8] = {0, 'S', 'P', 0, 0x00, 0x10, 0, 0};
        if (::send(fd, greeting, sizeof(greeting), MSG_NOSIGNAL) != 8)
        {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The frame header announcing `length` bytes.
    static bool SendHeader(int fd, uint64_t length)
    {
        unsigned char header[9] = {1};
        for (int i = 0; i < 8; ++i)
            header[1 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
        return ::send(fd, header, sizeof(header), MSG_NOSIGNAL) == 9;
    }

    static bool SendBytes(int fd, const void* data, size_t size)
    {
        return ::send(fd, data, size, MSG_NOSIGNAL) == ssize_t(size);
    }

    // Reads until the peer closes or `milliseconds` pass; the bytes read after the greeting's 8.
    static size_t ReadUntilClosed(int fd, int milliseconds, bool& closed)
    {
        unsigned char buffer[4096];
        size_t total = 0;
        closed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
            {
                closed = true;
                break;
            }
            total += size_t(got);
        }
        return total > 8 ? total - 8 : 0;
    }
};

} // namespace IpcTest

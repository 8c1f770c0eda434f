// A small client of the running application's control channel: sends one command and prints the reply lines.
//
//   tessaly-ipc [--wait] COMMAND [ARGUMENT...]
//
// COMMAND is a command type number or its name (below). The arguments are joined with tabs (with spaces for
// "login" and "find"), and the text is sent with its terminator byte. --wait retries once a second until the
// application listens. The application's answers go to standard output; a line that refuses the request (a
// missing presentation, a bad argument, a failure: IsIpcRefusal) and the client's own messages go to standard
// error. Exit status: 0 after an answer, 3 when the application refused the request, 1 when no application
// listens, it belongs to another user ("Permission denied"), the channel cannot be opened here (even with --wait)
// or it does not answer within a minute, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "App/IPC/IpcMessages.h"
#include "App/IPC/NNGDialer.h"

namespace
{
struct CommandName
{
    const char* name;
    int type;
};

const CommandName k_commands[] = {
    {"open", 0},     {"create", 1},  {"import-shader", 2}, {"export-shader", 3}, {"refresh", 4},
    {"play", 5},     {"join", 6},    {"confetti", 7},      {"message", 8},       {"login", 9},
    {"shutdown", 10}, {"close", 11}, {"record", 12},       {"find", 13},         {"slide", 14},
};

int Usage()
{
    std::fprintf(stderr, "usage: tessaly-ipc [--wait] COMMAND [ARGUMENT...]\ncommands:");
    for (const CommandName& command : k_commands)
        std::fprintf(stderr, " %s(%d)", command.name, command.type);
    std::fprintf(stderr, "\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool wait = false;
    if (first < argc && std::strcmp(argv[first], "--wait") == 0)
    {
        wait = true;
        ++first;
    }
    if (first >= argc)
        return Usage();
    int type = -1;
    for (const CommandName& command : k_commands)
        if (std::strcmp(argv[first], command.name) == 0)
            type = command.type;
    if (type < 0)
    {
        char* end = nullptr;
        const long number = std::strtol(argv[first], &end, 10);
        if (!*argv[first] || *end)
            return Usage();
        type = int(number);
    }
    const char separator = type == 9 || type == 13 ? ' ' : '\t';
    std::string text;
    for (int i = first + 1; i < argc; ++i)
    {
        if (i > first + 1)
            text.push_back(separator);
        text += argv[i];
    }
    text.push_back('\0');

    NNGDialer dialer;
    while (!dialer.Connect())
    {
        if (!wait || dialer.PermissionDenied() || !dialer.CanDial())
            return 1;
        ::sleep(1);
    }
    bool refused = false;
    // Each line as it comes: a long command's progress lines are read while it runs.
    dialer.SetLineHandler(
        [&refused](const std::string& line)
        {
            const bool refusal = IsIpcRefusal(line);
            refused = refused || refusal;
            std::FILE* stream = refusal ? stderr : stdout;
            std::fprintf(stream, "%s\n", line.c_str());
            std::fflush(stream);
        });
    const int result = dialer.SendMessageNNG(type, text);
    if (result != 0)
        return 1;
    return refused ? 3 : 0;
}

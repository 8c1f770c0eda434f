#pragma once

// Runs an outside program as a child process with an argument list (no shell is involved, so no argument is
// ever read as a command), its standard input empty and its output and errors appended to a log file, and
// waits for it up to a time limit, after which it is killed.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TsApi.h"

struct TS_API HelperProgramRun
{
    // The program was found and started.
    bool started = false;
    // It ended by itself (exitCode valid); false when it was killed by a signal or for running too long.
    bool exited = false;
    int exitCode = -1;
    bool timedOut = false;
    // Why it could not be started, or how it ended when not by a zero exit.
    std::string error;

    bool Succeeded() const { return started && exited && exitCode == 0; }
};

// arguments[0] is the program: a path, or a name looked up in PATH.
TS_API HelperProgramRun RunHelperProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                                         std::chrono::milliseconds limit);

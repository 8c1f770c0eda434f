#pragma once

// Helper programs the engine starts and waits for (the analysis scripts of the tools). A helper is started from
// an argument list, never through a shell: no text of an argument is ever interpreted, whatever a project or a
// user put into it. Its standard input is /dev/null, its standard error is the engine's (the console the user
// watches), and its standard output is the answer, read up to a size cap. A helper that outlives its deadline or
// answers more than the cap is ended with its whole process group.
//
// The Python tool scripts live in the installation's "python" folder (<installation>/python/<tool>/<script>),
// run by the system's interpreter; a host that installs them elsewhere names the folder with SetPythonFolder.
// Neither the working directory nor PATH is ever searched.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "TsApi.h"

namespace Platform
{
struct TS_API HelperLimits
{
    size_t maxOutputBytes = size_t(1) << 20;
    std::chrono::milliseconds deadline{std::chrono::hours(1)};
};

struct TS_API HelperRun
{
    bool started = false;
    // The exit status when the helper ended by itself; -1 otherwise.
    int exitCode = -1;
    bool timedOut = false;
    bool outputTooLong = false;
    // What the helper wrote to its standard output, at most the cap.
    std::string output;
    // Why the run failed, for the log and the user; empty on success.
    std::string error;

    bool Succeeded() const { return started && exitCode == 0 && !timedOut && !outputTooLong; }
};

// Runs argv[0] (an absolute path) with the arguments that follow and waits for it within the limits.
TS_API HelperRun RunHelperProcess(const std::vector<std::string>& argv, const HelperLimits& limits = {});

// The interpreter of the tool scripts.
TS_API std::string GetPythonInterpreter();
// <installation>/python, or the folder a host named.
TS_API std::string GetPythonFolder();
// An empty folder returns to the installation's.
TS_API void SetPythonFolder(const std::string& folder);
// The Python folder, the tool folder and the script file joined by this platform's separator '/' (where the
// separator is a backslash, a backslash); empty when the Python folder is not known.
TS_API std::string GetPythonToolScriptPath(const std::string& toolFolder, const std::string& scriptFile);
// Runs the tool's script with the interpreter; `arguments` follow the script's path. A script that is not
// installed is reported without starting anything.
TS_API HelperRun RunPythonToolScript(const std::string& toolFolder, const std::string& scriptFile,
                                     const std::vector<std::string>& arguments, const HelperLimits& limits = {});
} // namespace Platform

/*
 * Starts the Python interpreter on first need and passes scripts to it through a table of
 * functions. The calls that use the interpreter get that table from Started and fall back to an
 * empty or failed result when it is null. RunScript logs each outcome other than a normal finish
 * and also returns it, so a caller can react without logging again.
 */
#include "Scripting/EmbeddedPython.h"

#include <mutex>

#include "Platform/HelperProcess.h"
#include "Framework/QVAssert.h"

namespace
{
void WriteToLog(const char* text)
{
    // The text is data: it never becomes a format.
    Print(4, "%s", text);
}

const PythonInterpreterFunctions* Started()
{
    static std::once_flag once;
    static const PythonInterpreterFunctions* functions = nullptr;
    // Runs once even with several threads calling; the others wait for it. A failed start is
    // remembered as well: `functions` stays null and later calls do not try again.
    std::call_once(once, [] {
        std::string error;
        const PythonInterpreterFunctions* module = PythonInterpreterLibrary(&error);
        if (!module)
        {
            Print(2, "The Python interpreter is not available: %s", error.c_str());
            return;
        }
        if (!module->start(&WriteToLog, Platform::GetPythonFolder().c_str()))
        {
            Print(2, "The Python interpreter did not start");
            return;
        }
        // Published only after a successful start, so a non-null table means a running
        // interpreter.
        functions = module;
    });
    return functions;
}
} // namespace

bool InitThreads()
{
    return Started() != nullptr;
}

std::vector<std::string> GetPythonSearchPath()
{
    const PythonInterpreterFunctions* python = Started();
    return python ? python->search_path() : std::vector<std::string>();
}

void InitSkimage()
{
    const PythonInterpreterFunctions* python = Started();
    if (python && !python->append_search_path(Platform::GetPythonFolder().c_str()))
        Print(1, "The Python folder was not added to the module search path");
}

std::string GetPackageVersionString(const std::string&)
{
    return {};
}

Raster SLIC(const Raster&, const Raster&, glm::vec3, float, int)
{
    return Raster();
}

namespace Pytessaly
{
PythonScriptOutcome RunScript(const std::string& path, const std::vector<std::string>& arguments, std::string& output)
{
    const PythonInterpreterFunctions* python = Started();
    if (!python)
    {
        // Only the error text is filled in. Nothing is logged here because Started has already
        // logged the reason.
        PythonScriptOutcome outcome;
        outcome.error = "the Python interpreter is not available";
        return outcome;
    }
    PythonScriptOutcome outcome = python->run(path, arguments, output);
    switch (outcome.kind)
    {
    case PythonScriptOutcome::Finished: break;
    case PythonScriptOutcome::Exited:
        // The separator appears only with an error text, so a bare exit reads "ended with status
        // 3".
        Print(1, "The Python script %s ended with status %d%s%s", path.c_str(), outcome.exitCode,
              outcome.error.empty() ? "" : ": ", outcome.error.c_str());
        break;
    case PythonScriptOutcome::Raised:
        Print(2, "The Python script %s raised an exception:\n%s", path.c_str(), outcome.error.c_str());
        break;
    case PythonScriptOutcome::NotCompiled:
        Print(2, "The Python script %s could not be compiled:\n%s", path.c_str(), outcome.error.c_str());
        break;
    case PythonScriptOutcome::NotRead:
    case PythonScriptOutcome::NotStarted:
        Print(2, "The Python script %s did not run: %s", path.c_str(), outcome.error.c_str());
        break;
    }
    return outcome;
}

std::string RunPythonScript(const std::string& path, const std::vector<std::string>& arguments)
{
    std::string output;
    // The outcome is dropped, so a failed script gives only what it printed before failing.
    // Callers that must tell failure from silence need RunScript.
    RunScript(path, arguments, output);
    return output;
}
} // namespace Pytessaly

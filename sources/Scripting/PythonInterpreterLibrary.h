#pragma once

// The calls of the embedded Python interpreter, from the engine module libtessaly_python.so
// (PythonInterpreterModule.cpp), which alone links the Python runtime: a process that runs no script never loads
// it. The engine's side is EmbeddedPython.h.

#include <string>
#include <vector>

// How a script run ended.
struct PythonScriptOutcome
{
    enum Kind : int
    {
        Finished,    // ran to its end (or called sys.exit with 0 or None)
        Exited,      // called sys.exit with another status: `exitCode`
        Raised,      // ended by an exception: `error` holds its traceback
        NotCompiled, // a syntax error: `error` says where
        NotRead,     // the script file could not be read
        NotStarted,  // the interpreter did not start
    };
    Kind kind = NotStarted;
    int exitCode = 0;
    std::string error;
};

struct PythonInterpreterFunctions
{
    // Starts the interpreter once for the process (later calls return its first answer). Everything Python
    // writes to sys.stdout and sys.stderr goes to `write`, verbatim, on the thread that writes it. The folder is
    // put first on the module search path. Afterwards no thread holds the interpreter lock.
    bool (*start)(void (*write)(const char* text), const char* pythonFolder);
    // Runs the script file as the module "__main__" with sys.argv = [path] + arguments, under the interpreter
    // lock, from any thread. What it writes meanwhile is also appended to `output`.
    PythonScriptOutcome (*run)(const std::string& path, const std::vector<std::string>& arguments, std::string& output);
    // The entries of sys.path, for the start-up checks.
    std::vector<std::string> (*search_path)();
    // Appends the folder to sys.path of the running interpreter, under its lock; false when it is not running.
    bool (*append_search_path)(const char* folder);
};

// The functions, the module being loaded at the first call; null when it cannot be, `error` then saying why.
const PythonInterpreterFunctions* PythonInterpreterLibrary(std::string* error = nullptr);

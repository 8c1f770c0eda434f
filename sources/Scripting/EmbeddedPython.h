#pragma once

// The engine's one Python interpreter (Scripting/PythonInterpreterLibrary.h): started once by InitThreads, which
// the application's start-up calls before Core exists (or by the first call that needs it, in a process without
// the application), and kept to the end of the process. What the interpreter prints reaches the
// log at the Python level (Print level 4: "P: " and the text as written). A script's exception, syntax error
// or sys.exit is reported in the log and handed back; it never ends the application.

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Scripting/PythonInterpreterLibrary.h"
#include "TsApi.h"

// Starts the interpreter (a later call changes nothing). False, with the reason logged, when the interpreter
// module cannot be loaded or the interpreter does not start.
TS_API bool InitThreads();
// The entries of the interpreter's module search path (empty while it is not running): the Python folder first.
TS_API std::vector<std::string> GetPythonSearchPath();
// Appends the Python folder to the interpreter's module search path once more (at its end), for packages whose
// own imports look there; the interpreter is started first where it does not run yet. Callable with or without
// the interpreter lock held.
TS_API void InitSkimage();

// Always the empty text; no package is asked.
TS_API std::string GetPackageVersionString(const std::string& package);
// Superpixel segmentation is not performed: always an empty raster.
TS_API Raster SLIC(const Raster& image, const Raster& mask, glm::vec3 spacing, float compactness, int segments);

namespace Pytessaly
{
// Runs the script file with sys.argv = [path] + arguments, from any thread (the runs take the interpreter lock
// one after another). Its output is appended to `output`. Everything but Finished is also logged: an exception
// with its traceback, a syntax error, a status other than 0, a file that cannot be read.
TS_API PythonScriptOutcome RunScript(const std::string& path, const std::vector<std::string>& arguments,
                                     std::string& output);
// RunScript, answering what the script printed.
TS_API std::string RunPythonScript(const std::string& path, const std::vector<std::string>& arguments);
} // namespace Pytessaly

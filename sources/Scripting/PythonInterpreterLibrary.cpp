/*
 * Holds the process's one handle of the Python module and hands out its function table.
 */
#include "Scripting/PythonInterpreterLibrary.h"

#include "Platform/EngineModule.h"

namespace
{
Platform::EngineModule<PythonInterpreterFunctions> s_pythonModule("libtessaly_python.so", "ts_module_python");
}

const PythonInterpreterFunctions* PythonInterpreterLibrary(std::string* error)
{
    return s_pythonModule.Get(error);
}

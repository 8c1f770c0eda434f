// The embedded Python interpreter: one per process, started once and never finalised.
//
// Everything the interpreter prints goes through the built-in module "logger", installed as sys.stdout and
// sys.stderr before any script runs, to the engine's log (and, during a run, to the run's output). A script runs
// as "__main__" in a namespace of its own; its exception, its syntax error and its sys.exit are caught here and
// handed back as the outcome: none of them may end the process (the interpreter's own handler of an uncaught
// SystemExit would call exit(), so it is never reached).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Scripting/PythonInterpreterLibrary.h"
#include "Platform/EngineModule.h"

namespace
{
void (*g_write)(const char* text) = nullptr;
// The output of the run in progress; read and written under the interpreter lock, by the thread that holds g_run.
std::string* g_capture = nullptr;
// Held for the whole of a run. The interpreter lock alone does not keep one: the interpreter hands it to another
// thread every few milliseconds while a script runs, and sys.argv and the capture are the interpreter's, not the
// thread's. Recursive, for a script that runs another script on its own thread.
std::recursive_mutex g_run;
std::once_flag g_startOnce;
bool g_started = false;

PyObject* LoggerWrite(PyObject*, PyObject* arguments)
{
    const char* text = nullptr;
    if (!PyArg_ParseTuple(arguments, "s", &text))
        return nullptr;
    if (g_write)
        g_write(text);
    if (g_capture)
        g_capture->append(text);
    Py_RETURN_NONE;
}

PyObject* LoggerFlush(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

PyMethodDef g_loggerMethods[] = {
    {"write", LoggerWrite, METH_VARARGS, "doc for write"},
    {"flush", LoggerFlush, METH_VARARGS, "doc for flush"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_loggerModule = {PyModuleDef_HEAD_INIT, "logger", "doc for logger", -1, g_loggerMethods,
                              nullptr, nullptr, nullptr, nullptr};

// The text of `object`, or "" (with the error cleared) when it has none.
std::string Text(PyObject* object)
{
    if (!object)
        return {};
    PyObject* text = PyObject_Str(object);
    if (!text)
    {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
    std::string out = bytes ? std::string(bytes, size_t(size)) : std::string();
    if (!bytes)
        PyErr_Clear();
    Py_DECREF(text);
    return out;
}

// The traceback of the pending exception as Python would print it; the exception is cleared.
std::string TakeExceptionText()
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text;
    if (PyObject* module = PyImport_ImportModule("traceback"))
    {
        PyObject* lines = PyObject_CallMethod(module, "format_exception", "OOO", type ? type : Py_None,
                                              value ? value : Py_None, traceback ? traceback : Py_None);
        if (lines && PyList_Check(lines))
            for (Py_ssize_t i = 0; i < PyList_Size(lines); ++i)
                text += Text(PyList_GetItem(lines, i));
        Py_XDECREF(lines);
        Py_DECREF(module);
    }
    if (text.empty())
        text = Text(type) + ": " + Text(value);
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
}

// The pending SystemExit as an outcome: status 0 or None is a normal end, a number another status, any other
// value (a message) status 1 with the message as the error, as the interpreter treats them.
PythonScriptOutcome TakeSystemExit()
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PythonScriptOutcome outcome;
    outcome.kind = PythonScriptOutcome::Finished;
    PyObject* code = value ? PyObject_GetAttrString(value, "code") : nullptr;
    if (!code)
        PyErr_Clear();
    if (code && code != Py_None)
    {
        if (PyLong_Check(code))
        {
            const long status = PyLong_AsLong(code);
            if (PyErr_Occurred())
                PyErr_Clear();
            outcome.exitCode = int(status);
        }
        else
        {
            outcome.exitCode = 1;
            outcome.error = Text(code);
        }
        if (outcome.exitCode != 0)
            outcome.kind = PythonScriptOutcome::Exited;
    }
    Py_XDECREF(code);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return outcome;
}

PyObject* Argument(const std::string& text)
{
    // Arguments are UTF-8; bytes that are not keep their values as the file-system encoding does.
    return PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "surrogateescape");
}
} // namespace

// Run by the interpreter when "logger" is first imported.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_logger()
{
    PyObject* module = PyModule_Create(&g_loggerModule);
    if (!module)
        return nullptr;
    PySys_SetObject("stdout", module);
    PySys_SetObject("stderr", module);
    return module;
}

namespace
{
bool Start(void (*write)(const char* text), const char* pythonFolder)
{
    std::call_once(g_startOnce, [&] {
        g_write = write;
        if (Py_IsInitialized())
            return; // a process that runs Python itself: its interpreter is not ours to configure
        PyImport_AppendInittab("logger", &PyInit_logger);
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        // The application keeps its own signal handling, and its command line is not the interpreter's.
        config.install_signal_handlers = 0;
        config.parse_argv = 0;
        const PyStatus status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status))
            return;
        if (PyObject* logger = PyImport_ImportModule("logger"))
            Py_DECREF(logger);
        else
            PyErr_Print();
        // The installation's folder comes first; the system's standard library and packages stay behind it.
        if (PyObject* path = PySys_GetObject("path"); path && PyList_Check(path) && pythonFolder && *pythonFolder)
        {
            PyObject* folder = PyUnicode_DecodeFSDefault(pythonFolder);
            if (folder)
            {
                PyList_Insert(path, 0, folder);
                Py_DECREF(folder);
            }
            PyErr_Clear();
        }
        PyEval_SaveThread();
        g_started = true;
    });
    return g_started;
}

PythonScriptOutcome Run(const std::string& path, const std::vector<std::string>& arguments, std::string& output)
{
    PythonScriptOutcome outcome;
    if (!g_started)
    {
        outcome.error = "the interpreter is not running";
        return outcome;
    }
    std::error_code error;
    std::ifstream file;
    if (std::filesystem::is_regular_file(path, error))
        file.open(path, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad())
    {
        outcome.kind = PythonScriptOutcome::NotRead;
        outcome.error = "cannot read " + path;
        return outcome;
    }
    if (source.find('\0') != std::string::npos)
    {
        outcome.kind = PythonScriptOutcome::NotCompiled;
        outcome.error = path + " holds a NUL byte: it is not a Python script";
        return outcome;
    }

    // The run lock is taken before the interpreter lock, never while waiting with it: a thread that already holds
    // the interpreter lock (a script's thread calling back in) lets it go while it waits, or the run in progress
    // could never finish.
    std::unique_lock<std::recursive_mutex> run(g_run, std::defer_lock);
    if (PyGILState_Check())
    {
        Py_BEGIN_ALLOW_THREADS
        run.lock();
        Py_END_ALLOW_THREADS
    }
    else
        run.lock();
    const PyGILState_STATE lock = PyGILState_Ensure();
    std::string* outer = g_capture;
    g_capture = &output;
    PyObject* argv = PyList_New(0);
    for (const std::string* text : {&path})
        if (PyObject* item = Argument(*text))
        {
            PyList_Append(argv, item);
            Py_DECREF(item);
        }
    for (const std::string& text : arguments)
        if (PyObject* item = Argument(text))
        {
            PyList_Append(argv, item);
            Py_DECREF(item);
        }
    PyErr_Clear();
    // A run inside a run gives the outer one its own sys.argv back when it ends.
    PyObject* outerArgv = PySys_GetObject("argv");
    Py_XINCREF(outerArgv);
    PySys_SetObject("argv", argv);
    PyObject* globals = PyDict_New();
    PyObject* name = PyUnicode_FromString("__main__");
    PyObject* fileName = Argument(path);
    PyDict_SetItemString(globals, "__name__", name);
    if (fileName)
        PyDict_SetItemString(globals, "__file__", fileName);
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    Py_XDECREF(name);
    Py_XDECREF(fileName);
    PyErr_Clear();

    PyObject* code = Py_CompileString(source.c_str(), path.c_str(), Py_file_input);
    if (!code)
    {
        outcome.kind = PythonScriptOutcome::NotCompiled;
        outcome.error = TakeExceptionText();
    }
    else if (PyObject* result = PyEval_EvalCode(code, globals, globals))
    {
        Py_DECREF(result);
        outcome.kind = PythonScriptOutcome::Finished;
    }
    else if (PyErr_ExceptionMatches(PyExc_SystemExit))
        outcome = TakeSystemExit();
    else
    {
        outcome.kind = PythonScriptOutcome::Raised;
        outcome.error = TakeExceptionText();
    }
    Py_XDECREF(code);
    // The script's objects go with its namespace, while the run's output is still collected.
    PyDict_Clear(globals);
    Py_DECREF(globals);
    Py_DECREF(argv);
    if (outerArgv)
    {
        PySys_SetObject("argv", outerArgv);
        Py_DECREF(outerArgv);
    }
    g_capture = outer;
    PyGILState_Release(lock);
    return outcome;
}

std::vector<std::string> SearchPath()
{
    std::vector<std::string> entries;
    if (!g_started)
        return entries;
    const PyGILState_STATE lock = PyGILState_Ensure();
    if (PyObject* path = PySys_GetObject("path"); path && PyList_Check(path))
        for (Py_ssize_t i = 0; i < PyList_Size(path); ++i)
            entries.push_back(Text(PyList_GetItem(path, i)));
    PyGILState_Release(lock);
    return entries;
}

bool AppendSearchPath(const char* folder)
{
    if (!g_started || !folder)
        return false;
    // Taken whether or not the caller holds the lock already (a script's call does, the front end's does not).
    const PyGILState_STATE lock = PyGILState_Ensure();
    bool appended = false;
    if (PyObject* path = PySys_GetObject("path"); path && PyList_Check(path))
        if (PyObject* entry = PyUnicode_DecodeFSDefault(folder))
        {
            appended = PyList_Append(path, entry) == 0;
            Py_DECREF(entry);
        }
    PyErr_Clear();
    PyGILState_Release(lock);
    return appended;
}

const PythonInterpreterFunctions g_functions{&Start, &Run, &SearchPath, &AppendSearchPath};
} // namespace

TS_ENGINE_MODULE_ENTRY(ts_module_python, PythonInterpreterFunctions, g_functions)

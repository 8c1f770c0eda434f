#pragma once

// The engine's modules: shared libraries of ours (libtessaly_<name>.so, beside libtessaly.so) that each hold
// the calls of one heavy outside library (the HTTP client, HDF5, ...), so that a process loads that library,
// and everything it needs in turn, only when it first uses it. A module exports one C function, its entry,
// that returns a table of the calls the engine makes; the table's type is declared by the engine code that
// uses it, which is also the only code that calls the library. The modules are private plumbing: nothing
// outside the engine opens them, and libtessaly.so alone holds the public classes.
//
// The entry is handed the size of the table the engine was built with and answers null for another: a module
// left from another build is refused instead of being called through a table of another layout.

#include <cstddef>
#include <mutex>
#include <string>

namespace Platform
{
// The path of the module file (e.g. "libtessaly_web.so") beside the shared object that holds this code
// (libtessaly.so, or a program linking the engine's archives), else in the first of the folders the dynamic
// loader searches for the program's libraries (LD_LIBRARY_PATH, its run path, the system's) that holds it;
// empty when none does.
std::string FindEngineModule(const char* fileName);

// Loads the module FindEngineModule finds (or the one in `folder`, when given). Returns the entry's table, or
// null with `error` naming the module and what is missing (a library the module needs: "libcurl.so.4: cannot
// open shared object file").
const void* OpenEngineModule(const char* fileName, const char* entry, size_t tableSize, std::string& error,
                             const char* folder = nullptr);

using EngineModuleEntry = const void* (*)(size_t tableSize);

// One module of the process, loaded at the first Get and kept to the end of the process (its calls may sit on
// worker threads' stacks until then).
template <class Table>
class EngineModule
{
public:
    constexpr EngineModule(const char* fileName, const char* entry) : m_fileName(fileName), m_entry(entry) {}

    // The table, or null when the module cannot be loaded; `error`, when given, then says why.
    const Table* Get(std::string* error = nullptr)
    {
        std::call_once(m_once, [this] {
            m_table = static_cast<const Table*>(OpenEngineModule(m_fileName, m_entry, sizeof(Table), m_error));
        });
        if (error && !m_table)
            *error = m_error;
        return m_table;
    }

private:
    const char* m_fileName;
    const char* m_entry;
    std::once_flag m_once;
    const Table* m_table = nullptr;
    std::string m_error;
};
}

// Defines a module's entry: `extern "C"` with default visibility, answering `table` for a caller built with the
// same table layout.
#define TS_ENGINE_MODULE_ENTRY(entry, Table, table)                                                          \
    extern "C" __attribute__((visibility("default"))) const void* entry(size_t tableSize)                     \
    {                                                                                                         \
        return tableSize == sizeof(Table) ? static_cast<const void*>(&(table)) : nullptr;                     \
    }

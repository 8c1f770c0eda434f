// The engine module libtessaly_pacs.so: the PACS client's network code (PACSModuleApi.h) behind its table.
// The network code logs with the engine's Print and PrintFunc; the module defines them here, forwarding to the
// log the engine hands over, so that it links nothing of the engine (in a process holding libtessaly.so the
// engine's own functions take the calls).

#include <cstdarg>
#include <cstdio>
#include <string>

#include "PACS/PACSModuleApi.h"
#include "Platform/EngineModule.h"
#include "Framework/QVAssert.h"

namespace
{
PACSLog s_log{nullptr, nullptr};

void SetLog(const PACSLog& log)
{
    s_log = log;
}

std::string Formatted(const char* format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

const PACSFunctions k_pacsFunctions = {&SetLog, &PACSSearchStudies, &PACSRetrieveDICOM};
}

void Print(int type, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string text = Formatted(format, arguments);
    va_end(arguments);
    if (s_log.line)
        s_log.line(type, text.c_str());
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void PrintFunc(const char* format, va_list arguments)
{
    const std::string text = Formatted(format, arguments);
    if (s_log.raw)
        s_log.raw(text.c_str());
    else
        std::fputs(text.c_str(), stderr);
}

void PrintFunc(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintFunc(format, arguments);
    va_end(arguments);
}

TS_ENGINE_MODULE_ENTRY(ts_module_pacs, PACSFunctions, k_pacsFunctions)

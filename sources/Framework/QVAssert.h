#pragma once

// The engine's one reporting channel: levelled log lines, raw text, console text of Python-driven tools,
// the interactive assertion and the question, error and notification boxes.
//
// Nothing here formats a log line: the format and its argument list are handed to the sinks below, which
// the front end may replace. Until then the log sink is ProfilerLog::Log (the debug overlay's log buffer).
// Boxes go through the platform's message-box presenter (Platform/MessageBox.h), which answers without a
// user unless an interactive one is installed.

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

#include "TsApi.h"

using LogHook = void (*)(const char* format, va_list arguments);
using DumpLogHook = void (*)();

// Process-wide hooks; any may be null, and a null hook is skipped. The log sinks are atomic: a front end (or a
// test) may change them while worker threads log.
TS_API extern std::atomic<LogHook> LoggingFunc;        // initially ProfilerLog::Log
TS_API extern std::atomic<LogHook> PythonLoggingFunc;  // initially null
TS_API extern DumpLogHook DumpLog;        // initially null; called by every failing TSASSERT before its box

// Levels: 0 "I: ", 1 "W: ", 2 "E: ", 3 "GL: ", 4 "P: " (console of Python-driven tools), others no prefix.
TS_API void Print(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
TS_API void PrintFunc(const char* format, ...) __attribute__((format(printf, 1, 2)));
TS_API void PrintFunc(const char* format, va_list arguments);
TS_API void PrintFuncConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
TS_API void PrintFuncConsole(const char* format, va_list arguments);

// Answers: 0 Debug, 1 Ignore, 2 Continue.
TS_API int AssertMessage(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Two or three options; answers 0, 1 or 2 for the option chosen, -1 for anything else.
TS_API int Ask(const std::vector<std::string>& options, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
TS_API void ErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
TS_API void NotificationMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
TS_API void ShowMessageBox(bool isError, const char* caption, const char* format, va_list arguments);

// One log line of level `type` followed by the line that locates its source: "File:<file>\nline:<n>\n".
#define TS_PRINT_LOCATED(type, ...)                                                                      \
    do                                                                                                   \
    {                                                                                                    \
        Print(type, __VA_ARGS__);                                                                        \
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                             \
    } while (false)

namespace QV::AssertDetail
{
// Runs the failure sequence of a TSASSERT site (log lines, DumpLog, the box) and applies the answer.
// Returns true when the user chose Ignore. Debug breaks into a debugger only when one is attached.
TS_API bool ReportFailure(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
}

// Checks a condition; on failure logs, calls DumpLog and asks the presenter. Execution always continues
// after the check, so code after a TSASSERT must not depend on the condition having held.
// Each site owns one ignore flag: once the user answers Ignore, the site is skipped for the rest of the run
// and its condition is no longer evaluated. The flag is atomic because a site may fail on several threads.
#define TSASSERT(condition, ...)                                                                         \
    do                                                                                                   \
    {                                                                                                    \
        static ::std::atomic<bool> tsAssertIgnored_{false};                                             \
        if (!tsAssertIgnored_.load(::std::memory_order_relaxed) && !(condition))                        \
        {                                                                                                \
            if (::QV::AssertDetail::ReportFailure(__FILE__, __LINE__, #condition, __VA_ARGS__))          \
                tsAssertIgnored_.store(true, ::std::memory_order_relaxed);                               \
        }                                                                                                \
    } while (false)

// TSASSERT whose report names `text` as the condition while `condition` is what is evaluated: for checks
// whose familiar text would overflow if evaluated as written (sums of 32-bit coordinates).
#define TSASSERT_TEXT(text, condition, ...)                                                              \
    do                                                                                                   \
    {                                                                                                    \
        static ::std::atomic<bool> tsAssertIgnored_{false};                                             \
        if (!tsAssertIgnored_.load(::std::memory_order_relaxed) && !(condition))                        \
        {                                                                                                \
            if (::QV::AssertDetail::ReportFailure(__FILE__, __LINE__, text, __VA_ARGS__))                \
                tsAssertIgnored_.store(true, ::std::memory_order_relaxed);                               \
        }                                                                                                \
    } while (false)

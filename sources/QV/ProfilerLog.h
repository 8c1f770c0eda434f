#pragma once

// The text buffer of the debug overlay's log window, and the engine's initial log sink (LoggingFunc).
// The buffer keeps every text appended since the last Clear; it is not bounded.

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "TsApi.h"

class TS_API ProfilerLog
{
public:
    // Built on first use and never destroyed, so logging during shut-down stays safe; never null.
    static ProfilerLog* GetInstance();

    // Formats the text printf-style and appends it to GetInstance(); callable from any thread. Has the
    // signature of the log hooks.
    static void Log(const char* format, va_list arguments);

    void Append(const char* format, va_list arguments);
    void Clear();

    // A consistent copy of the text and of the offsets at which its lines start. The first line starts at
    // 0; a new start is recorded after every '\n', even before any text of that line arrives.
    struct Snapshot
    {
        std::string text;
        std::vector<size_t> lineStarts;
    };
    Snapshot GetSnapshot() const;
    std::string GetText() const;

private:
    ProfilerLog() = default;
    mutable std::mutex m_mutex;
    std::string m_text;
    std::vector<size_t> m_lineStarts{0};
};

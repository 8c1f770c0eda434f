#pragma once

// Collects every log line written while it lives (one capture at a time).

#include <cstdarg>
#include <cstdio>
#include <string>

#include "QV/QVAssert.h"

namespace TestSupport
{

class LogCapture
{
public:
    // `endLines`: each message gets a line break of its own (for messages written without one).
    explicit LogCapture(bool endLines = false) : m_old(LoggingFunc)
    {
        s_text.clear();
        s_endLines = endLines;
        LoggingFunc = &Capture;
    }
    ~LogCapture() { LoggingFunc = m_old; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& Text() const { return s_text; }
    void Clear() { s_text.clear(); }
    bool Contains(const std::string& part) const { return s_text.find(part) != std::string::npos; }
    size_t Find(const std::string& part, size_t from = 0) const { return s_text.find(part, from); }
    size_t Count(const std::string& part) const
    {
        size_t count = 0;
        for (size_t at = s_text.find(part); at != std::string::npos; at = s_text.find(part, at + 1))
            ++count;
        return count;
    }

private:
    static void Capture(const char* format, va_list arguments)
    {
        char buffer[8192];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        s_text += buffer;
        if (s_endLines)
            s_text += '\n';
    }
    static inline std::string s_text;
    static inline bool s_endLines = false;
    LogHook m_old;
};

} // namespace TestSupport

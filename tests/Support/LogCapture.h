#pragma once

// Collects every log line written while it lives (one capture at a time), from any thread.

#include <cstdarg>
#include <cstdio>
#include <mutex>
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
        std::lock_guard<std::mutex> lock(s_mutex);
        s_text.clear();
        s_endLines = endLines;
        LoggingFunc = &Capture;
    }
    ~LogCapture() { LoggingFunc = m_old; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy, so that a test reads it while a worker may still log.
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_text.clear();
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
    size_t Find(const std::string& part, size_t from = 0) const { return Text().find(part, from); }
    size_t Count(const std::string& part) const
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

private:
    static void Capture(const char* format, va_list arguments)
    {
        va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string message(length > 0 ? size_t(length) : 0, '\0');
        if (length > 0)
            std::vsnprintf(message.data(), message.size() + 1, format, arguments);
        std::lock_guard<std::mutex> lock(s_mutex);
        s_text += message;
        if (s_endLines)
            s_text += '\n';
    }
    static inline std::mutex s_mutex;
    static inline std::string s_text;
    static inline bool s_endLines = false;
    LogHook m_old;
};

} // namespace TestSupport

#pragma once

// Collects every log line written while it lives (one capture at a time), from any thread.

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/QVAssert.h"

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
        s_onMessage = nullptr;
        LoggingFunc = &Capture;
    }
    ~LogCapture()
    {
        LoggingFunc = m_old;
        std::lock_guard<std::mutex> lock(s_mutex);
        s_onMessage = nullptr;
    }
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
    // Runs `action` on each message as it arrives, on the thread that logs it, outside the capture's lock.
    void OnMessage(std::function<void(const std::string&)> action)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_onMessage = std::move(action);
    }
    // The text cut at line breaks, empty lines left out.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        const std::string text = Text();
        for (size_t start = 0; start < text.size();)
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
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
        std::function<void(const std::string&)> onMessage;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_text += message;
            if (s_endLines)
                s_text += '\n';
            onMessage = s_onMessage;
        }
        if (onMessage)
            onMessage(message);
    }
    static inline std::mutex s_mutex;
    static inline std::string s_text;
    static inline bool s_endLines = false;
    static inline std::function<void(const std::string&)> s_onMessage;
    LogHook m_old;
};

// The log, each message on a line of its own.
class LogLines : public LogCapture
{
public:
    LogLines() : LogCapture(true) {}
};

} // namespace TestSupport

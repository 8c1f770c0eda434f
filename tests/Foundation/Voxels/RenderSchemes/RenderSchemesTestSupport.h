#pragma once

// What the render-scheme tests share: a capture of the log text (as the GL tests' one, for the tests here that
// need no GL context) and the text of our scheme file.

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "QV/QVAssert.h"

namespace RenderSchemesTestSupport
{

class LogCapture
{
public:
    LogCapture() : m_old(LoggingFunc)
    {
        s_text.clear();
        LoggingFunc = &Capture;
    }
    ~LogCapture() { LoggingFunc = m_old; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& Text() const { return s_text; }
    void Clear() { s_text.clear(); }
    bool Contains(const std::string& part) const { return s_text.find(part) != std::string::npos; }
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
        char buffer[4096];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        s_text += buffer;
        s_text += '\n';
    }
    static inline std::string s_text;
    LogHook m_old;
};

inline std::string OurSchemeText()
{
    std::ifstream in(std::string(TS_SOURCE_DIR) + "/data/shaders/RenderSchemes.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace RenderSchemesTestSupport

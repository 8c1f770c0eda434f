#pragma once

// What the host commands share about their output: standard output holds a command's answer alone.

#include <unistd.h>

#include <cstdio>

#include <json/value.h>
#include <json/writer.h>

namespace HostOutput
{

// While it lives, whatever is printed to standard output (the engine's log lines and message boxes) goes to
// standard error instead.
class StdoutToStderr
{
public:
    StdoutToStderr()
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        ::dup2(2, 1);
    }
    ~StdoutToStderr()
    {
        std::fflush(stdout);
        if (m_saved >= 0)
        {
            ::dup2(m_saved, 1);
            ::close(m_saved);
        }
    }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

private:
    int m_saved = -1;
};

// `value` printed on standard output, indented; returns `status`.
inline int PrintJson(const Json::Value& value, int status)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::printf("%s\n", Json::writeString(builder, value).c_str());
    return status;
}

} // namespace HostOutput

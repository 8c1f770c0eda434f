#pragma once

// Opening a web page in the desktop's default browser, outside the engine's window. Only http and https
// addresses are opened (another scheme could start whatever program the desktop binds to it); the address is
// handed to the opener program as one argument of its argument list and is never read by a shell. The call
// returns once the opener has started: the browser may still fail later, which the opener reports on its own.

#include <string>
#include <utility>

#include "TsApi.h"

namespace Platform
{
class TS_API IWebPageOpener
{
public:
    virtual ~IWebPageOpener() = default;
    // False, with the reason in `error`, when the page was not handed to a browser.
    virtual bool Open(const std::string& url, std::string& error) = 0;
};

// An absolute http:// or https:// address without control characters or blanks.
TS_API bool IsWebPageAddress(const std::string& url);

// Starts `program` (an absolute path; the desktop's "xdg-open" by default, from Debian's xdg-utils) with the
// address as its only argument, standard input from /dev/null; the finished opener is reaped by a thread of its
// own.
class TS_API DesktopWebPageOpener final : public IWebPageOpener
{
public:
    explicit DesktopWebPageOpener(std::string program = "/usr/bin/xdg-open") : m_program(std::move(program)) {}
    bool Open(const std::string& url, std::string& error) override;

private:
    std::string m_program;
};
} // namespace Platform

#pragma once

// The crash reporter. While at least one CrashDump exists, a crash of the process (a fatal signal or
// std::terminate) leaves a text report in the crash folder: cause, build strings, backtrace and the text of
// the log window, in clear; the box text naming it goes to standard error; then the post-mortem callback
// runs, and the process ends with exit code -1 (also when the callback returns, hangs or faults). The
// signal-level machinery is Platform/CrashHandler.h.
//
// The folder, build strings and callback are process-wide, shared by every CrashDump, and may be set before
// or after construction; set them during start-up, before other threads run.

#include <functional>
#include <memory>
#include <string>

#include "TsApi.h"

class TS_API CrashDump
{
public:
    // Installs the handlers (once for the process, however many reporters exist). When no folder was set
    // yet, the folder becomes GetDefaultCrashFolder(); it is created with its missing parents.
    CrashDump();
    CrashDump(const CrashDump& other);
    CrashDump(CrashDump&& other) noexcept;
    CrashDump& operator=(const CrashDump& other);
    CrashDump& operator=(CrashDump&& other) noexcept;
    // The handlers stay until the last copy of the last reporter goes; then what they replaced is restored.
    ~CrashDump();

    // Each call replaces the previous callback.
    void AddPostMortem(std::function<void()> callback);
    void SetBuildNumber(const std::string& buildNumber, const std::string& buildDescription);
    // An empty or overlong (over 3,000 bytes) folder is refused with a warning; the previous one stays.
    void SetPathForSavingCrashDumps(const std::string& folder);

    // Writes the log window's text, enciphered under ProfilerLog's dump key, to "<base name>.txt" for the
    // present moment (a free "<base name>-N.txt" when that file exists). Not used on the crash path, which
    // must not allocate; a file that cannot be opened is skipped silently.
    static void DumpLog();

    // "CrashDumps" in the product folder of the Documents root.
    static std::string GetDefaultCrashFolder();

private:
    std::shared_ptr<void> m_token;
};

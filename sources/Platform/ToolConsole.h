#pragma once

// The console pair of long tool jobs (the organ segmentation, the automatic box tracking): Show hides the
// application's visible windows and opens the job's console, Hide leaves the console and shows those windows
// again. Both go through Platform::GetProcessWindows() (Platform/ProcessWindows.h), which on this platform opens no
// console: the job's progress goes to standard output and the log.
//
// The two lists are process-wide and keep their contents until the next Show, so a second Hide shows the same
// windows again. Show and Hide are called in pairs from the main thread (the window calls need it); they take no
// lock of their own, so pairs must not overlap.

#include <vector>

#include "Platform/ProcessWindows.h"
#include "TsApi.h"

namespace Platform
{
class TS_API ToolConsole
{
public:
    static void Show();
    static void Hide();

    // The windows Show hid, and those visible right after the console was opened.
    static std::vector<WindowHandle> HiddenWindows();
    static std::vector<WindowHandle> ConsoleWindows();
};
} // namespace Platform

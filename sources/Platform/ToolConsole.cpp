#include "Platform/ToolConsole.h"

namespace Platform
{
namespace
{
std::vector<WindowHandle> g_hidden;
std::vector<WindowHandle> g_console;
} // namespace

void ToolConsole::Show()
{
    IProcessWindows& windows = GetProcessWindows();
    g_hidden.clear();
    for (WindowHandle window : windows.List())
        if (windows.IsVisible(window))
        {
            g_hidden.push_back(window);
            windows.Hide(window);
        }
    g_console.clear();
    // Where a console can be opened it takes standard output and input, with its quick-edit mode off so that a
    // click into it does not pause the job; here it is a no-op (see ProcessWindows.h).
    windows.OpenConsole();
    for (WindowHandle window : windows.List())
        if (windows.IsVisible(window))
            g_console.push_back(window);
}

void ToolConsole::Hide()
{
    IProcessWindows& windows = GetProcessWindows();
    windows.CloseConsole();
    for (WindowHandle window : g_console)
        windows.Hide(window);
    for (WindowHandle window : g_hidden)
        windows.Show(window);
}

std::vector<WindowHandle> ToolConsole::HiddenWindows()
{
    return g_hidden;
}

std::vector<WindowHandle> ToolConsole::ConsoleWindows()
{
    return g_console;
}
} // namespace Platform

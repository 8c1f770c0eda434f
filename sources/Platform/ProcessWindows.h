#pragma once

// The top-level windows of this process and the console of a tool job, behind one interface so that the console
// pair of Platform/ToolConsole.h can be driven by a recording double in tests.
//
// The windows are the GLFW windows the engine made: QV::GLContext registers each one when it creates it and
// unregisters it before destroying it, so the list holds live windows only, in the order they were made. A handle
// that is not (or no longer) registered is ignored by IsVisible/Hide/Show: a window closed while a job ran is never
// touched again. GLFW wants its window calls on the main thread; so does this layer.
//
// Console: this platform cannot give a process a console window of its own. A tool job's progress goes to
// standard output and the log as it always does (the terminal or the session log the application was started
// from), so OpenConsole and CloseConsole do nothing here and the console-window list stays free of consoles.

#include <vector>

#include "TsApi.h"

struct GLFWwindow;

namespace Platform
{
using WindowHandle = void*;

class TS_API IProcessWindows
{
public:
    virtual ~IProcessWindows() = default;
    // This process's top-level windows, in the order they were made.
    virtual std::vector<WindowHandle> List() = 0;
    virtual bool IsVisible(WindowHandle window) = 0;
    virtual void Hide(WindowHandle window) = 0;
    virtual void Show(WindowHandle window) = 0;
    // Leaves any console and opens a new one for the job's progress, standard output and input on it.
    virtual void OpenConsole() = 0;
    // Leaves the job's console.
    virtual void CloseConsole() = 0;
};

// The engine's GLFW windows; the process-wide instance answers GetProcessWindows() unless a test installed another.
class TS_API GlfwProcessWindows final : public IProcessWindows
{
public:
    std::vector<WindowHandle> List() override;
    bool IsVisible(WindowHandle window) override;
    void Hide(WindowHandle window) override;
    void Show(WindowHandle window) override;
    void OpenConsole() override {}
    void CloseConsole() override {}
};

TS_API IProcessWindows& GetProcessWindows();
// Installs another layer (tests); nullptr returns to the GLFW one. The caller keeps it alive while installed.
TS_API void SetProcessWindows(IProcessWindows* windows);

// Called by the code that creates and destroys the engine's GLFW windows.
TS_API void RegisterWindow(GLFWwindow* window);
TS_API void UnregisterWindow(GLFWwindow* window);

} // namespace Platform

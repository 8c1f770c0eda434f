#pragma once

// Where the application window sits and how it presents: full screen or a normal window, child-window mode
// under a host's window, and the swap interval. The GLFW adapter places the engine's own window; tests without a
// window install a recording double (tests/Support/RecordingWindowPlacement.h).
//
// Full screen on this platform is an undecorated window at (0, 0) with the primary monitor's size; off is a
// decorated window at the place and size it had before. A window made without decorations is not thereby full
// screen: only SetFullscreen(true) puts it there. Embedding into a host's window is not supported: the child-window
// calls answer false and log "not supported" once.

#include <string>
#include <vector>

#include "TsApi.h"

struct GLFWwindow;

namespace Platform
{
class TS_API IWindowPlacement
{
public:
    virtual ~IWindowPlacement() = default;
    virtual void SetFullscreen(bool on) = 0;
    // Whether the window was put in full screen (and not taken out since).
    virtual bool GetFullscreen() = 0;
    // Child-window mode: leave the host's window for the whole screen, and go back into it.
    virtual bool DetachFromParent() = 0;
    virtual bool AttachToParent() = 0;
    // Whether the window currently has no host parent.
    virtual bool IsDetached() = 0;
    // Needs the window's GL context current.
    virtual void SetSwapInterval(int interval) = 0;
    // The interval last set, -1 before any.
    virtual int GetSwapInterval() = 0;
    // Places the window's client area at (x, y) in desktop pixels with that size, and shows it.
    virtual void MoveTo(int x, int y, int width, int height) = 0;
};

class TS_API GlfwWindowPlacement final : public IWindowPlacement
{
public:
    explicit GlfwWindowPlacement(GLFWwindow* window) : m_window(window) {}
    void SetFullscreen(bool on) override;
    bool GetFullscreen() override;
    bool DetachFromParent() override;
    bool AttachToParent() override;
    bool IsDetached() override { return false; }
    void SetSwapInterval(int interval) override;
    int GetSwapInterval() override { return m_swapInterval; }
    void MoveTo(int x, int y, int width, int height) override;

private:
    void ReportChildWindowUnsupported();

    GLFWwindow* m_window;
    int m_swapInterval = -1;
    bool m_reported = false;
    // Where the window stood before it went full screen; leaving full screen puts it back there.
    int m_windowed[4] = {0, 0, 0, 0};
    bool m_haveWindowed = false;
    bool m_fullscreen = false;
};

} // namespace Platform

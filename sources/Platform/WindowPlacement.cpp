/*
 * Moves, resizes and decorates one GLFW window and remembers where it stood before full screen.
 * SetFullscreen saves the windowed rectangle on the way in and uses it up on the way out; MoveTo
 * changes neither that rectangle nor the full-screen flag. Without a window, both do nothing.
 */
#include "Platform/WindowPlacement.h"

#include <cstdio>

#include <GLFW/glfw3.h>

namespace Platform
{

void GlfwWindowPlacement::SetFullscreen(bool on)
{
    // Leaving a full screen the window is not in would give it the monitor's size.
    if (!m_window || (!on && !m_fullscreen))
        return;
    m_fullscreen = on;
    // Once per stay in full screen: a second request keeps the place from before the first.
    if (on && !m_haveWindowed)
    {
        glfwGetWindowPos(m_window, &m_windowed[0], &m_windowed[1]);
        glfwGetWindowSize(m_window, &m_windowed[2], &m_windowed[3]);
        m_haveWindowed = m_windowed[2] > 0 && m_windowed[3] > 0;
    }
    int x = 0, y = 0, width = 0, height = 0;
    if (!on && m_haveWindowed)
    {
        x = m_windowed[0], y = m_windowed[1], width = m_windowed[2], height = m_windowed[3];
        // Used up, so the next entry into full screen saves the place the window has by then. A
        // window at (100, 80) with 1280 x 720 goes to (0, 0) at the monitor's size and comes back
        // to those four numbers.
        m_haveWindowed = false;
    }
    else if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
        {
            width = mode->width;
            height = mode->height;
        }
    }
    glfwSetWindowAttrib(m_window, GLFW_DECORATED, on ? GLFW_FALSE : GLFW_TRUE);
    glfwSetWindowPos(m_window, x, y);
    // Both stay 0 when GLFW gives no monitor or video mode; the window is then moved but keeps its
    // size.
    if (width > 0 && height > 0)
        glfwSetWindowSize(m_window, width, height);
    glfwShowWindow(m_window);
}

bool GlfwWindowPlacement::GetFullscreen()
{
    return m_window && m_fullscreen;
}

void GlfwWindowPlacement::ReportChildWindowUnsupported()
{
    if (m_reported)
        return;
    m_reported = true;
    std::fprintf(stderr, "Child-window mode: not supported on this platform\n");
}

bool GlfwWindowPlacement::DetachFromParent()
{
    ReportChildWindowUnsupported();
    return false;
}

bool GlfwWindowPlacement::AttachToParent()
{
    ReportChildWindowUnsupported();
    return false;
}

void GlfwWindowPlacement::SetSwapInterval(int interval)
{
    glfwSwapInterval(interval);
    m_swapInterval = interval;
}

void GlfwWindowPlacement::MoveTo(int x, int y, int width, int height)
{
    if (!m_window)
        return;
    glfwSetWindowPos(m_window, x, y);
    if (width > 0 && height > 0)
        glfwSetWindowSize(m_window, width, height);
    glfwShowWindow(m_window);
}

} // namespace Platform

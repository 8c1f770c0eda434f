#include "Platform/WindowPlacement.h"

#include <cstdio>

#include <GLFW/glfw3.h>

namespace Platform
{

void GlfwWindowPlacement::SetFullscreen(bool on)
{
    if (!m_window)
        return;
    int width = 0, height = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
        {
            width = mode->width;
            height = mode->height;
        }
    glfwSetWindowAttrib(m_window, GLFW_DECORATED, on ? GLFW_FALSE : GLFW_TRUE);
    glfwSetWindowPos(m_window, 0, 0);
    if (width > 0 && height > 0)
        glfwSetWindowSize(m_window, width, height);
    glfwShowWindow(m_window);
}

bool GlfwWindowPlacement::GetFullscreen()
{
    return m_window && glfwGetWindowAttrib(m_window, GLFW_DECORATED) == GLFW_FALSE;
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

#include "Platform/ProcessWindows.h"

#include <algorithm>
#include <mutex>

#include <GLFW/glfw3.h>

namespace Platform
{
namespace
{
std::mutex g_lock;
// Under g_lock.
std::vector<GLFWwindow*> g_windows;
IProcessWindows* g_installed = nullptr;

bool IsRegistered(WindowHandle window)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return window && std::find(g_windows.begin(), g_windows.end(), static_cast<GLFWwindow*>(window)) != g_windows.end();
}
} // namespace

std::vector<WindowHandle> GlfwProcessWindows::List()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return std::vector<WindowHandle>(g_windows.begin(), g_windows.end());
}

bool GlfwProcessWindows::IsVisible(WindowHandle window)
{
    return IsRegistered(window) && glfwGetWindowAttrib(static_cast<GLFWwindow*>(window), GLFW_VISIBLE) == GLFW_TRUE;
}

void GlfwProcessWindows::Hide(WindowHandle window)
{
    if (IsRegistered(window))
        glfwHideWindow(static_cast<GLFWwindow*>(window));
}

void GlfwProcessWindows::Show(WindowHandle window)
{
    if (IsRegistered(window))
        glfwShowWindow(static_cast<GLFWwindow*>(window));
}

IProcessWindows& GetProcessWindows()
{
    static GlfwProcessWindows glfwWindows;
    std::lock_guard<std::mutex> lock(g_lock);
    return g_installed ? *g_installed : glfwWindows;
}

void SetProcessWindows(IProcessWindows* windows)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_installed = windows;
}

void RegisterWindow(GLFWwindow* window)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (window && std::find(g_windows.begin(), g_windows.end(), window) == g_windows.end())
        g_windows.push_back(window);
}

void UnregisterWindow(GLFWwindow* window)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), window), g_windows.end());
}

} // namespace Platform

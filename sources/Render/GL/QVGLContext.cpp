/*
 * Opens and closes GLFW windows with OpenGL core contexts, and shares one GLFW library between the
 * objects that use it. Creation counts a user of GLFW, makes the window, records a serial for it
 * and makes its context current; destruction undoes these steps and ends GLFW when the count falls
 * to zero. The count and the serial table are shared by the process and touched only under one
 * mutex.
 */
#include "Render/GL/QVGLContext.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Platform/ProcessWindows.h"
#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
std::mutex s_glfwMutex;
int s_glfwUsers = 0;
// The live contexts' serials by window, under s_glfwMutex.
std::map<GLFWwindow*, uint64_t> s_serials;
// Incremented before use, so the first serial is 1 and 0 stays free to mean no context.
uint64_t s_lastSerial = 0;

std::string LastGlfwError()
{
    // glfwGetError also clears the stored error, so a second call for the same failure yields only
    // the fallback text.
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "unknown GLFW error";
}

void SetHints(const GLContext::Options& options, int major, int minor)
{
    // GLFW keeps hints between window creations; the reset stops earlier values from leaking into
    // this attempt.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, options.debug ? GLFW_TRUE : GLFW_FALSE);
}
} // namespace

GLContext::~GLContext()
{
    Destroy();
}

bool GLContext::Create()
{
    return Create(Options{});
}

bool GLContext::Create(const Options& options)
{
    // The old window goes first, so a failed re-creation leaves the object without one.
    Destroy();
    {
        std::lock_guard<std::mutex> lock(s_glfwMutex);
        // A failed start returns before the count is raised, so Destroy has no use to give back.
        if (s_glfwUsers == 0 && !glfwInit())
        {
            m_error = LastGlfwError();
            Print(2, "Failed to initialize GLFW: %s", m_error.c_str());
            return false;
        }
        ++s_glfwUsers;
        m_ownsGlfw = true;
    }

    SetHints(options, 4, 3);
    m_window = glfwCreateWindow(options.width, options.height, options.title, nullptr, nullptr);
    if (!m_window)
    {
        // Fetched before the retry, whose own failure would replace the text of the first refusal.
        const std::string refused = LastGlfwError();
        SetHints(options, 3, 3);
        m_window = glfwCreateWindow(options.width, options.height, options.title, nullptr, nullptr);
        if (m_window)
            Print(1, "OpenGL 4.3 core refused (%s); using 3.3 core, compute programs not available",
                  refused.c_str());
    }
    if (!m_window)
    {
        m_error = LastGlfwError();
        Print(2, "Failed to create window: %s", m_error.c_str());
        // Gives back the GLFW use counted above; m_error is not touched there, so the reason
        // survives.
        Destroy();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s_glfwMutex);
        s_serials[m_window] = ++s_lastSerial;
    }
    Platform::RegisterWindow(m_window);
    // The glGetString calls below need a current context.
    glfwMakeContextCurrent(m_window);
    m_major = glfwGetWindowAttrib(m_window, GLFW_CONTEXT_VERSION_MAJOR);
    m_minor = glfwGetWindowAttrib(m_window, GLFW_CONTEXT_VERSION_MINOR);
    m_error.clear();
    Print(0, "OpenGL %s GLSL: %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
          reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));
    return true;
}

void GLContext::KeepModulesForLeakReports()
{
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*)
        {
            // The main program is listed with an empty name and is skipped. RTLD_NOLOAD loads
            // nothing new; it only lets RTLD_NODELETE be applied to a module already present.
            if (info->dlpi_name && info->dlpi_name[0] != '\0')
                ::dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

void GLContext::Destroy()
{
    if (m_window)
    {
        // The driver may go with its last context.
        KeepModulesForLeakReports();
        if (glfwGetCurrentContext() == m_window)
            glfwMakeContextCurrent(nullptr);
        {
            std::lock_guard<std::mutex> lock(s_glfwMutex);
            // Erased before the window is freed, so a later window at the same address can't be
            // found under the old serial.
            s_serials.erase(m_window);
        }
        Platform::UnregisterWindow(m_window);
        glfwDestroyWindow(m_window);
        m_window = nullptr;
    }
    m_major = m_minor = 0;
    // The flag makes a repeated Destroy harmless to the count: with two live contexts it goes 2,
    // 1, 0, and only the last step terminates GLFW.
    if (m_ownsGlfw)
    {
        std::lock_guard<std::mutex> lock(s_glfwMutex);
        m_ownsGlfw = false;
        if (--s_glfwUsers == 0)
            glfwTerminate();
    }
}

void GLContext::MakeCurrent()
{
    if (m_window)
        glfwMakeContextCurrent(m_window);
}

uint64_t GLContext::GetCurrentSerial()
{
    std::lock_guard<std::mutex> lock(s_glfwMutex);
    // GLFW may be asked for the current context only while initialised; holding the mutex keeps
    // Destroy from terminating it in between.
    if (s_glfwUsers == 0)
        return 0;
    const auto found = s_serials.find(glfwGetCurrentContext());
    return found == s_serials.end() ? 0 : found->second;
}

} // namespace QV

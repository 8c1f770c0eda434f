#pragma once

// The engine's OpenGL context: a GLFW window (hidden unless asked otherwise) with a core-profile context.
//
// 4.3 core is asked first, because compute programs need it; a driver that refuses it gets 3.3 core, which is
// logged, and compute programs are then refused by the shader manager. The window hints are the execution
// driver's: 24 depth bits, 8 stencil bits, 8 bits per colour channel, sRGB-capable, double-buffered.
//
// GLFW is initialised by the first context of the process and terminated with the last one. GLFW allows
// windows only on the main thread.

#include <cstdint>
#include <string>

#include "TsApi.h"

struct GLFWwindow;

namespace QV
{

class TS_API GLContext
{
public:
    struct Options
    {
        int width = 64;
        int height = 64;
        bool visible = false;
        bool decorated = false;
        // A debug context reports every GL error through the debug message callback.
        bool debug = false;
        const char* title = "Tessaly";
    };

    GLContext() = default;
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Creates the window and makes its context current. False, with GLFW's own text in GetError() and the
    // log, when GLFW cannot start (no display) or no core context of 3.3 or later exists.
    bool Create();
    bool Create(const Options& options);
    void Destroy();
    bool IsValid() const { return m_window != nullptr; }

    void MakeCurrent();
    GLFWwindow* GetWindow() const { return m_window; }

    // Called before a context goes and before GLFW is terminated: under the address sanitizer every module loaded by
    // then (the GL driver and
    // the LLVM it loaded among them) stays loaded until the process ends, so that the leak report at exit can name
    // the driver's allocations, which scripts/lsan-suppressions.txt matches by module name; a driver unloaded
    // first shows as "<unknown module>". Does nothing in other builds.
    static void KeepModulesForLeakReports();

    // The serial of the context current on the calling thread: every context this class creates gets one of
    // its own, never given again in the process (a later context may reuse a window's address, not its
    // serial). 0 when none of them is current. GL names made under one serial are not objects of another.
    static uint64_t GetCurrentSerial();

    // The version the driver granted ("4.5" is 4 and 5), 0 before Create.
    int GetMajorVersion() const { return m_major; }
    int GetMinorVersion() const { return m_minor; }
    bool HasCompute() const { return m_major > 4 || (m_major == 4 && m_minor >= 3); }
    const std::string& GetError() const { return m_error; }

private:
    GLFWwindow* m_window = nullptr;
    bool m_ownsGlfw = false;
    int m_major = 0;
    int m_minor = 0;
    std::string m_error;
};

} // namespace QV

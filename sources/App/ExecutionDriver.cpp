#include "App/ExecutionDriver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <system_error>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's native-access header pulls in X11 extension headers this build does not need; the one function used
// is declared here as GLFW's X11 build exports it (an X11 Window is an unsigned long).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include "App/SplashScreen.h"
#include "App/WindowInput.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Platform/Clock.h"
#include "Platform/MemoryStatus.h"
#include "Framework/CrashDump.h"
#include "Framework/FrameRequests.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVGLContext.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
constexpr GLenum k_dedicatedVidmemNVX = 0x9047;
constexpr GLenum k_totalAvailableMemoryNVX = 0x9048;
constexpr GLenum k_currentAvailableVidmemNVX = 0x9049;

void LogLocation(const char* file, int line)
{
    PrintFunc("File:%s\nline:%d\n", file, line);
}

// Whole dots per inch of one side; a monitor that reports no physical size counts as 96.
int DotsPerInch(int pixels, int millimetres)
{
    if (millimetres <= 0 || pixels <= 0)
        return 96;
    return static_cast<int>(std::lround(25.4f / float(millimetres) * float(pixels)));
}
} // namespace

ExecutionDriver::ExecutionDriver() = default;

void ExecutionDriver::LeaveOutComposeTable()
{
    ::setenv("XCOMPOSEFILE", "/dev/null", 0);
}

ExecutionDriver::~ExecutionDriver()
{
    // Ends the run: an asynchronous one on its worker, a manual one here. What follows finds nothing left to
    // free unless a run ended some other way; it stays as the last line of defence.
    _Terminate();
    if (m_window)
        glfwMakeContextCurrent(m_window);
    if (m_app.GetCore())
        m_app.Free();
    delete m_splash;
    m_splash = nullptr;
    delete m_crashReporter;
    m_crashReporter = nullptr;
    ReleaseWindow();
}

void ExecutionDriver::ReleaseWindow()
{
    // Before GLFW ends: a thread waking the loop afterwards would post to a display that is gone.
    if (m_window)
        QV::FrameRequests::SetWaker({});
    if (m_windowEnabled && m_window)
        glfwSetWindowUserPointer(m_window, nullptr);
    m_window = nullptr;
    // What the closed window sent is not for a later one.
    m_input.Clear();
    m_context.reset();
    if (m_glfwInitialised)
    {
        QV::GLContext::KeepModulesForLeakReports();
        glfwTerminate();
        m_glfwInitialised = false;
    }
}

int ExecutionDriver::Initialize(bool enableCrashDumps, bool torchMode)
{
    TSASSERT(m_mode == NotInitialized, "Execution Driver was previously initialized");
    // Going on would build a second window and Core over the first ones.
    if (m_mode != NotInitialized)
        return 1;
    m_mode = Manual;
    return _Initialize(m_splashShown, enableCrashDumps, torchMode);
}

int ExecutionDriver::RunAsync(bool createConsole, bool autoUpdate, bool enableCrashDumps, bool torchMode)
{
    TSASSERT(m_mode == NotInitialized, "Execution Driver was already initialized");
    // Going on would replace a running worker thread, which ends the process.
    if (m_mode != NotInitialized)
        return 1;
    m_mode = autoUpdate ? AsyncAuto : Async;
    return _RunAsync(createConsole, m_splashShown, autoUpdate, enableCrashDumps, torchMode);
}

void ExecutionDriver::Update()
{
    TSASSERT(m_mode == Manual, "\"Update\" should not be called if in async mode");
    if (m_mode == Manual)
        _Update();
}

void ExecutionDriver::RequestUpdate()
{
    TSASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode");
    _RequestUpdate();
}

void ExecutionDriver::Wait()
{
    TSASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode, nothing to wait for");
    _Wait();
}

void ExecutionDriver::Terminate()
{
    TSASSERT(m_mode == Async || m_mode == AsyncAuto,
             "Execution Driver is not in async mode, nothing to terminate");
    _Terminate();
}

void ExecutionDriver::SetWindowState(WindowState state)
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    m_windowState = state;
}

void ExecutionDriver::BringForeground()
{
    SetWindowState(GoingToEnterForeground);
}

void ExecutionDriver::BringBackground()
{
    SetWindowState(GoingToEnterBackground);
}

void ExecutionDriver::Close()
{
    SetWindowState(GoingToExit);
}

bool ExecutionDriver::IsGoingToExit() const
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    return m_windowState == GoingToExit;
}

bool ExecutionDriver::HasDrawCycle() const
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    return m_windowState == RunningForeground;
}

void ExecutionDriver::SetCloseToBackground(bool closeToBackground)
{
    if (!m_windowEnabled || !m_window)
        return;
    if (closeToBackground)
        glfwSetWindowCloseCallback(m_window, GLFWCloseToBackgroundCallback);
    else
        Print(1, "Closing into a host window is not supported on this platform");
}

void ExecutionDriver::SetIsChildWindow(bool isChild)
{
    if (m_windowEnabled && m_window && !isChild)
        Print(1, "Child windows are not supported on this platform");
    ConfigManager::SetBoolVariable("childWindow", isChild);
}

void* ExecutionDriver::GetHWND()
{
    if (!m_windowEnabled || !m_window)
        return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(glfwGetX11Window(m_window)));
}

int ExecutionDriver::_Initialize(bool showSplash, bool enableCrashDumps, bool torchMode)
{
    {
        char buffer[PATH_MAX];
        const char* cwd = getcwd(buffer, sizeof(buffer));
        Print(0, "Working directory: %s", cwd ? cwd : "");
    }
    m_app.SetupFileSystem();
    m_app.SetTorchMode(torchMode);

    const boost::filesystem::path dumps =
        QV::FileSystem::GetAbsolutePath("CrashDumps", QV::Location::Documents);
    if (enableCrashDumps && !m_crashReporter)
    {
        // No post-mortem action: a crashed process must not run the shut-down (its state is unknown); the
        // reporter writes its log and ends the process.
        m_crashReporter = new CrashDump();
        m_crashReporter->SetPathForSavingCrashDumps(dumps.string());
        m_crashReporter->SetBuildNumber(m_app.GetBuildNumber(), m_app.GetGitDescribe());
    }

    const Platform::MemoryFigures memory = Platform::ReadMemoryFigures();
    Print(0, "-------------------------- RAM USAGE --------------------------");
    Print(0, "There is\t%" PRId64 " percent of memory in use.", int64_t(memory.memoryLoad));
    Print(0, "There are %" PRId64 " total of physical memory.", int64_t(memory.totalPhys));
    Print(0, "There are %" PRId64 " free of physical memory.", int64_t(memory.availPhys));
    Print(0, "There are %" PRId64 " total of paging file.", int64_t(memory.totalPageFile));
    Print(0, "There are %" PRId64 " free of paging file.", int64_t(memory.availPageFile));
    Print(0, "There are %" PRId64 " total of virtual memory.", int64_t(memory.totalVirtual));
    Print(0, "There are %" PRId64 " free of virtual memory.", int64_t(memory.availVirtual));
    Print(0, "There are %" PRId64 " free of extended memory.", int64_t(memory.availExtendedVirtual));
    Print(0, "----------------8<--------------------------8<-----------------");

    if (showSplash)
    {
        m_splash = new SplashScreen();
        m_splash->Show();
    }

    glfwSetErrorCallback(GLFWErrorCallback);
    Print(0, "Compiled against GLFW %d.%d.%d", GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR, GLFW_VERSION_REVISION);

    // Without a display GLFW cannot start at all here; the engine then goes on without graphics, as it does
    // when the window cannot be created.
    const bool glfwStarted = glfwInit() == GLFW_TRUE;
    if (!glfwStarted)
    {
        Print(2, "Failed to initialize GLFW");
        LogLocation(__FILE__, __LINE__);
    }
    m_glfwInitialised = glfwStarted;

    int dpiX = 96, dpiY = 96;
    if (glfwStarted)
    {
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        {
            int widthMM = 0, heightMM = 0;
            glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
            {
                dpiX = DotsPerInch(mode->width, widthMM);
                dpiY = DotsPerInch(mode->height, heightMM);
            }
        }
    }
    m_app.SetDPI(dpiX * 72 / 95, dpiY * 72 / 95);

    if (glfwStarted)
    {
        QV::GLContext::Options options;
        options.width = int(float(dpiX) * 12.5f);
        options.height = int(float(dpiX) * 8.333333f);
        options.visible = false;
        options.decorated = m_decorated;
        options.title = "Tessaly";
        m_context = std::make_unique<QV::GLContext>();
        if (m_context->Create(options))
            m_window = m_context->GetWindow();
        else
            m_context.reset();
    }
    if (!m_window)
    {
        if (m_glfwInitialised)
        {
            glfwTerminate();
            m_glfwInitialised = false;
        }
        Print(2, "Failed to create window");
        LogLocation(__FILE__, __LINE__);
        m_windowEnabled = false;
    }
    else
    {
        glfwSetWindowUserPointer(m_window, this);
        glfwMakeContextCurrent(m_window);
    }

    // Entry points are resolved by libepoxy on first use; nothing to load. No GL call without a context.
    if (m_windowEnabled && epoxy_gl_version() == 0)
    {
        Print(2, "failed to initialize OpenGL");
        LogLocation(__FILE__, __LINE__);
    }
    if (m_windowEnabled)
    {
        GLint dedicated = 0, total = 0, current = 0;
        if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info"))
        {
            glGetIntegerv(k_dedicatedVidmemNVX, &dedicated);
            glGetIntegerv(k_totalAvailableMemoryNVX, &total);
            glGetIntegerv(k_currentAvailableVidmemNVX, &current);
        }
        Print(0, "-------------------------- VRAM USAGE --------------------------");
        Print(0, "TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t %d kb.", int(dedicated));
        Print(0, "GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX %d Kb", int(total));
        Print(0, "GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX %d Kb", int(current));
        Print(0, "----------------8<--------------------------8<-----------------");
        glEnable(GL_FRAMEBUFFER_SRGB);

        glfwSetMouseButtonCallback(m_window, GLFWMouseButtonCallback);
        glfwSetCursorPosCallback(m_window, GLFWCursorPosCallback);
        glfwSetCursorEnterCallback(m_window, GLFWCursorEnterCallback);
        glfwSetScrollCallback(m_window, GLFWScrollCallback);
        glfwSetKeyCallback(m_window, GLFWKeyCallback);
        glfwSetCharCallback(m_window, GLFWCharCallback);
        glfwSetWindowIconifyCallback(m_window, GLFWIconifyCallback);
        glfwSetDropCallback(m_window, GLFWDropCallback);
        glfwSetWindowRefreshCallback(m_window, GLFWRefreshCallback);
        glfwSwapInterval(1);
        // A paced loop that waits for events is woken by what other threads hand to the frame thread.
        QV::FrameRequests::SetWaker([] { glfwPostEmptyEvent(); });
    }

    m_app.SetHasGlfw(m_windowEnabled);
    // Frames measure their time step from the end of start-up.
    m_lastFrameTime = Platform::MonotonicSeconds();
    if (m_app.Init() != 0)
        return 1;
    if (m_windowEnabled)
    {
        m_app.InjectHWND(GetHWND());
        m_app.CreateProfilerOverlay(m_window);
    }
    ConfigManager::SetBoolVariable("childWindow", false);
    return 0;
}

int ExecutionDriver::_RunAsync(bool createConsole, bool showSplash, bool autoUpdate, bool enableCrashDumps,
                               bool torchMode)
{
    if (createConsole)
        CreateConsole();
    m_frameTask = [this, showSplash, autoUpdate, enableCrashDumps, torchMode]
    {
        if (!m_started)
        {
            _Initialize(showSplash, enableCrashDumps, torchMode);
            {
                std::lock_guard<std::mutex> lock(m_startMutex);
                m_started = true;
                m_startCondition.notify_all();
            }
            // Back-to-back frames start by themselves: nothing else would ask for the first one.
            if (autoUpdate)
                _RequestUpdate();
        }
        else
        {
            _Update();
            if (autoUpdate)
                _RequestUpdate();
        }
        bool exiting = false;
        {
            std::lock_guard<std::mutex> lock(m_windowStateMutex);
            exiting = m_windowState == GoingToExit;
        }
        if (exiting)
        {
            {
                std::lock_guard<std::mutex> lock(m_runMutex);
                m_stop = true;
            }
            {
                std::lock_guard<std::mutex> lock(m_startMutex);
                m_started = true;
            }
            m_doneCondition.notify_all();
            m_startCondition.notify_all();
            m_requestCondition.notify_all();
            ShutDownRun();
        }
    };
    m_started = false;
    // A run after an exit starts with no window state, like a new driver.
    m_windowState = 0;
    m_worker = std::thread(&ExecutionDriver::Worker, this);
    _RequestUpdate();
    std::unique_lock<std::mutex> lock(m_startMutex);
    m_startCondition.wait(lock, [this] { return m_started.load() || m_stop.load(); });
    if (m_stop && !m_started)
    {
        m_doneCondition.notify_all();
        return 1;
    }
    return 0;
}

void ExecutionDriver::_RequestUpdate()
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_request = true;
    m_requestCondition.notify_all();
}

// The worker owns the context from start-up to its end, so the run's shut-down happens on it: after the exit
// frame, or here when the driver is stopped without one (Terminate, destruction). A context left bound to a
// thread that has ended can never be made current elsewhere, so no other thread could free the GL objects.
void ExecutionDriver::Worker()
{
    RunFrames();
    ShutDownRun();
}

// The application, the splash and the window go, GLFW ends, and the application object starts over as a new
// one, so that a later Initialize or RunAsync begins from scratch. Runs on the thread that owns the context.
void ExecutionDriver::ShutDownRun()
{
    if (!m_app.GetCore() && !m_window && !m_splash)
        return;
    if (m_app.GetCore())
        m_app.Free();
    delete m_splash;
    m_splash = nullptr;
    ReleaseWindow();
    m_app.Reset();
    m_windowEnabled = true;
}

void ExecutionDriver::RunFrames()
{
    while (!m_stop)
    {
        {
            std::unique_lock<std::mutex> lock(m_runMutex);
            while (!m_request)
            {
                m_doneCondition.notify_all();
                if (m_stop)
                    return;
                m_requestCondition.wait(lock);
            }
            m_request = false;
            m_busy = true;
        }
        if (m_stop)
        {
            m_busy = false;
            m_doneCondition.notify_all();
            return;
        }
        try
        {
            m_frameTask();
        }
        catch (const std::exception& error)
        {
            Print(2, "Frame task: %s", error.what());
        }
        {
            std::lock_guard<std::mutex> lock(m_runMutex);
            m_busy = false;
        }
        m_doneCondition.notify_all();
    }
}

void ExecutionDriver::_Wait()
{
    bool terminate = false;
    {
        std::unique_lock<std::mutex> lock(m_runMutex);
        while (m_request || m_busy)
        {
            // A frame that is still running (the exit frame itself) is waited for; a request left pending
            // by a stopped worker is never taken, so the worker is joined instead.
            if (m_stop && !m_busy)
            {
                terminate = true;
                break;
            }
            m_doneCondition.wait(lock);
        }
    }
    if (terminate)
        _Terminate();
}

void ExecutionDriver::_Terminate()
{
    const bool manual = m_mode == Manual;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_stop = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_started = true;
    }
    m_doneCondition.notify_all();
    m_startCondition.notify_all();
    m_requestCondition.notify_all();
    if (m_worker.joinable())
    {
        if (m_worker.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        m_worker.join();
    }
    m_stop = false;
    m_started = false;
    m_request = false;
    // A manual run ends on the thread that ran its frames: without this a later Initialize would build a
    // second window and application over the first.
    if (manual)
        ShutDownRun();
    m_mode = NotInitialized;
}

void ExecutionDriver::_Update()
{
    ++m_frameCount;
    if (m_splash)
    {
        m_splash->Hide();
        delete m_splash;
        m_splash = nullptr;
    }
    if (!m_windowEnabled)
        return;

    const auto frameStart = std::chrono::steady_clock::now();
    const double now = Platform::MonotonicSeconds();
    const double dt = now - m_lastFrameTime;
    m_lastFrameTime = now;
    m_lastTimeStep = dt;
    glfwPollEvents();
    const size_t inputEvents =
        m_input.Deliver([this](const WindowInputQueue::Event& event) { DeliverWindowInput(m_app, event); });
    m_app.Update(float(dt));

    if (m_windowState == GoingToEnterForeground)
        m_app.OnShow();

    {
        std::lock_guard<std::mutex> lock(m_windowStateMutex);
        if (m_windowState == GoingToEnterForeground)
        {
            m_windowState = RunningForeground;
            glfwShowWindow(m_window);
            glfwFocusWindow(m_window);
        }
        else if (glfwWindowShouldClose(m_window) || m_windowState == GoingToEnterBackground)
        {
            glfwSetWindowShouldClose(m_window, GLFW_FALSE);
            glfwHideWindow(m_window);
            const bool toBackground =
                ConfigManager::GetBoolVariable("childWindow") || m_windowState == GoingToEnterBackground;
            m_windowState = toBackground ? RunningBackground : GoingToExit;
        }
    }

    if (HasDrawCycle())
    {
        QV::ScreenBufferSizes sizes;
        glfwGetFramebufferSize(m_window, &sizes.m_framebufferWidth, &sizes.m_framebufferHeight);
        glfwGetWindowSize(m_window, &sizes.m_windowWidth, &sizes.m_windowHeight);
        const bool drawn = !m_paced || PacedFrameWanted(now, inputEvents, sizes);
        if (drawn)
        {
            m_app.SetScreenViewportSize(sizes);
            m_app.DrawAll();
            glfwSwapBuffers(m_window);
            ++m_drawnFrames;
        }
        else
            m_app.SkipFrame();
        if (m_paced)
            WaitForNextFrame(frameStart, drawn, !drawn);
        return;
    }
    // Hidden: a paced loop waits as a still window does; an unpaced one only keeps from spinning.
    if (m_paced)
    {
        m_nextWake = QV::FrameRequests::TakeWakeTime();
        WaitForNextFrame(frameStart, false, true);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_hiddenFrameWait;
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

namespace
{
// How long paced frames go on being drawn after the last input, resize or wanted frame: the fades, eased moves and
// timed texts that input starts play out in it.
constexpr double k_activeSeconds = 1.0;
// After a change at least this many frames more are drawn, however long they take: what the change sets off is taken
// up a frame later (a layout for a new window size, a page refreshed from what changed), and a frame of a loaded
// software renderer can outlast the second of frames after the change.
constexpr int k_framesAfterChange = 2;
// The longest a still paced window waits for an event before it runs a frame anyway (updated, drawn only when that
// changes something): what changes without waking the loop (a file a launch link left, a manager's own timer) is
// seen within it.
constexpr double k_idleWakeSeconds = 1.0;
} // namespace

bool ExecutionDriver::PacedFrameWanted(double now, size_t inputEvents, const QV::ScreenBufferSizes& sizes)
{
    const bool resized = sizes.m_framebufferWidth != m_drawnSizes.m_framebufferWidth ||
                         sizes.m_framebufferHeight != m_drawnSizes.m_framebufferHeight ||
                         sizes.m_windowWidth != m_drawnSizes.m_windowWidth ||
                         sizes.m_windowHeight != m_drawnSizes.m_windowHeight;
    // WantsFrame runs every frame: it compares the frame with the one before.
    const bool wanted = m_app.WantsFrame();
    const bool moving = QV::FrameRequests::TakeKeepDrawing();
    m_nextWake = QV::FrameRequests::TakeWakeTime();
    // Work handed back to the frame thread (a reply, a loaded list or picture, a script's request) may have changed
    // what the window shows, in this frame or, as what it changed is taken up, in the next few.
    const uint64_t completions = TaskManager::GetInstance()->GetCompletionsRun();
    const bool handedBack = completions != m_completionsSeen;
    m_completionsSeen = completions;
    if (inputEvents > 0 || resized || m_refreshWanted || wanted || moving || handedBack)
    {
        m_drawUntil = now + k_activeSeconds;
        m_framesToDraw = 1 + k_framesAfterChange;
    }
    const bool draw = now < m_drawUntil || m_framesToDraw > 0;
    if (draw)
    {
        m_drawnSizes = sizes;
        m_refreshWanted = false;
        m_framesToDraw = std::max(0, m_framesToDraw - 1);
    }
    return draw;
}

void ExecutionDriver::WaitForNextFrame(std::chrono::steady_clock::time_point frameStart, bool drawn, bool still)
{
    if (m_framePeriod.count() == 0)
    {
        int refresh = 60;
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitor); mode && mode->refreshRate > 0)
                refresh = mode->refreshRate;
        m_framePeriod = std::chrono::nanoseconds(1'000'000'000 / std::clamp(refresh, 24, 240));
    }
    // The wait is in real time: the platform clock may be one a test drives by hand.
    auto end = frameStart + m_framePeriod;
    if (still)
    {
        // Nothing moves: the window waits for input, a wake, a timer the scene asked for or, at the longest, the
        // idle limit.
        double seconds = k_idleWakeSeconds;
        if (std::isfinite(m_nextWake))
            seconds = std::clamp(m_nextWake - Platform::MonotonicSeconds(), 0.0, seconds);
        end = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    // A drawn frame takes its whole period (the swap has waited for it where the platform honours the swap
    // interval); an undrawn one ends early when input, a wake or an expose comes. The events go to the input queue
    // either way.
    const auto interrupted = [this, drawn]
    {
        return !drawn && (m_input.Size() > 0 || m_refreshWanted || QV::FrameRequests::TakeWake() ||
                          (m_window && glfwWindowShouldClose(m_window)));
    };
    for (auto now = std::chrono::steady_clock::now(); now < end && !interrupted(); now = std::chrono::steady_clock::now())
        glfwWaitEventsTimeout(std::chrono::duration<double>(end - now).count());
}

void ExecutionDriver::GLFWRefreshCallback(GLFWwindow* window)
{
    if (auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window)))
        driver->m_refreshWanted = true;
}

// There is no console to attach to: output already goes to the process's standard streams.
void ExecutionDriver::CreateConsole()
{
    std::ios::sync_with_stdio(true);
}

#pragma once

// The object the front end creates first and destroys last: it owns the application object, the window with
// its GL context, the crash reporter and the splash screen, and runs the frames.
//
// Manual mode: Initialize once, then Update once per frame on the caller's thread. Asynchronous modes:
// RunAsync starts a worker thread that runs the start-up and then one frame per RequestUpdate (Async) or frames
// back to back (AsyncAuto); the front end waits with Wait. The window-state requests (BringForeground,
// BringBackground, Close) take effect in the next frame.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "App/WindowInput.h"
#include "App/tsApplication.h"
#include "TsApi.h"

struct GLFWwindow;
class SplashScreen;
class CrashDump;
namespace QV
{
class GLContext;
}

class TS_API ExecutionDriver
{
public:
    enum Mode
    {
        NotInitialized = 0,
        Manual = 1,
        Async = 2,
        AsyncAuto = 3,
    };
    enum WindowState
    {
        RunningBackground = 1,
        GoingToEnterForeground = 2,
        GoingToEnterBackground = 3,
        RunningForeground = 4,
        GoingToExit = 5,
    };

    ExecutionDriver();
    ~ExecutionDriver();
    ExecutionDriver(const ExecutionDriver&) = delete;
    ExecutionDriver& operator=(const ExecutionDriver&) = delete;

    int Initialize(bool enableCrashDumps, bool torchMode);
    // 0 once start-up has run (whatever its result), 1 when the driver was stopped before it finished.
    int RunAsync(bool createConsole, bool autoUpdate, bool enableCrashDumps, bool torchMode);
    void Update();
    void RequestUpdate();
    void Wait();
    // Stops and joins the worker, which frees the application and the window on its own thread before it
    // ends; in manual mode (reported) the run is freed on the calling thread.
    void Terminate();

    void BringForeground();
    void BringBackground();
    void Close();
    bool IsGoingToEnterForeground() const { return m_windowState == GoingToEnterForeground; }
    bool IsGoingToEnterBackground() const { return m_windowState == GoingToEnterBackground; }
    bool IsRunningBringBackground() const { return m_windowState == RunningBackground; }
    bool IsRunningForeground() const { return m_windowState == RunningForeground; }
    bool IsGoingToExit() const;

    void SetCloseToBackground(bool closeToBackground);
    // Child windows (reparenting into a host window) are not supported on this platform: reported, and only
    // the configuration variable "childWindow" is set.
    void SetIsChildWindow(bool isChild);
    void SetDecorated() { m_decorated = true; }
    // A command that only draws off screen (a picture, a benchmark) starts without the splash: its window would
    // flash up on the user's display, and its animation thread takes the cores the start-up and the drawing share.
    // Before Initialize.
    void SetSplashShown(bool shown) { m_splashShown = shown; }
    // A command that draws one picture of a project and ends (render, the binding's picture, the turn benchmark)
    // starts the engine without what such a picture never uses: the interpreter, the web service, the tool
    // chain, the audio, the podium, the head-up display, the tablet and the control channel
    // (tsApplication::SetLeanStart). Before Initialize.
    void SetLeanStart(bool lean) { m_app.SetLeanStart(lean); }
    // What a command that draws one picture and ends asks for (render, the binding's picture, the turn
    // benchmark), before Initialize: no splash, the lean start, and unpaced frames of the hidden window that wait
    // 1 ms instead of 10 before they return (they wait for nothing but the blocks they asked for, which the next
    // frame takes up; each of their few frames lost the whole wait).
    void StartForOnePicture()
    {
        SetSplashShown(false);
        SetLeanStart(true);
        m_hiddenFrameWait = std::chrono::milliseconds(1);
    }
    // For a program whose window never takes typed text: the X input method GLFW opens at its start reads an
    // empty compose table instead of the locale's (some 15 ms of a start parsing thousands of sequences). It sets
    // XCOMPOSEFILE for the whole process (a value the user set is kept), so a program calls it from its main
    // thread before any other thread runs, and only where it starts no X programs of its own.
    static void LeaveOutComposeTable();
    tsApplication* GetApp() { return &m_app; }
    // What the window callbacks queued; each frame hands its share to the application before the update.
    WindowInputQueue& GetInputQueue() { return m_input; }
    // The X11 window id of the window (as a pointer-sized value), null without a window.
    void* GetHWND();
    static void DoUpdateFinalize() {}

    int GetMode() const { return m_mode.load(); }
    int GetWindowState() const { return m_windowState.load(); }
    bool IsWindowEnabled() const { return m_windowEnabled; }
    GLFWwindow* GetWindow() const { return m_window; }
    // Frames run by _Update since construction.
    uint64_t GetFrameCount() const { return m_frameCount.load(); }
    // The time step handed to the last frame, seconds.
    double GetLastTimeStep() const { return m_lastTimeStep.load(); }
    bool HasSplash() const { return m_splash != nullptr; }
    // Paces the window's frames as a screen does: at most one drawn frame per refresh period of the monitor (the
    // swap waits where the platform honours the swap interval; where it does not, the frame waits out the rest of
    // the period), and a frame is drawn only for a while (a second, and two frames at least) after input, a resize,
    // a frame the application wants
    // (tsApplication::WantsFrame), something that asked to go on being drawn (QV::FrameRequests::KeepDrawing) or
    // a frame that ran work handed back to the frame thread. A frame not drawn still updates; while frames
    // are drawn it waits for the next period or the next event, and once nothing has changed for that while the
    // loop waits for input, a wake (QV::FrameRequests::Wake: a completion handed back, a request) or a timer the
    // scene asked for, a second at the longest: a still window draws nothing. Off by default: loops that run frames
    // towards a result run them flat out.
    void SetFramePacing(bool paced) { m_paced = paced; }
    // Frames drawn and shown since construction (with pacing, at most GetFrameCount).
    uint64_t GetDrawnFrameCount() const { return m_drawnFrames.load(); }

private:
    int _Initialize(bool showSplash, bool enableCrashDumps, bool torchMode);
    int _RunAsync(bool createConsole, bool showSplash, bool autoUpdate, bool enableCrashDumps, bool torchMode);
    void _RequestUpdate();
    void _Update();
    void _Wait();
    void _Terminate();
    void Worker();
    void RunFrames();
    void ShutDownRun();
    void CreateConsole();
    bool HasDrawCycle() const;
    void SetWindowState(WindowState state);
    void ReleaseWindow();
    // Paced frames: whether this one is drawn, and the wait after it.
    bool PacedFrameWanted(double now, size_t inputEvents, const QV::ScreenBufferSizes& sizes);
    // `still`: nothing asks for frames, so the wait is for events rather than for the next period.
    void WaitForNextFrame(std::chrono::steady_clock::time_point frameStart, bool drawn, bool still);
    static void GLFWRefreshCallback(GLFWwindow* window);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_request{false};
    std::atomic<bool> m_busy{false};
    std::mutex m_runMutex;
    std::condition_variable m_requestCondition;
    std::condition_variable m_doneCondition;
    std::atomic<bool> m_started{false};
    std::condition_variable m_startCondition;
    std::mutex m_startMutex;
    std::thread m_worker;
    std::function<void()> m_frameTask;
    tsApplication m_app;
    WindowInputQueue m_input;
    SplashScreen* m_splash = nullptr;
    GLFWwindow* m_window = nullptr;
    double m_lastFrameTime = 0.0;
    std::atomic<int> m_windowState{0};
    mutable std::mutex m_windowStateMutex;
    CrashDump* m_crashReporter = nullptr;
    bool m_decorated = false;
    bool m_splashShown = true;
    bool m_windowEnabled = true;
    std::atomic<int> m_mode{NotInitialized};

    std::unique_ptr<QV::GLContext> m_context;
    bool m_glfwInitialised = false;
    std::atomic<uint64_t> m_frameCount{0};
    std::atomic<double> m_lastTimeStep{0.0};
    bool m_paced = false;
    // How long an unpaced frame of the hidden window waits before it returns, so that a loop of them does not spin.
    std::chrono::nanoseconds m_hiddenFrameWait{10'000'000};
    // The monitor's refresh period, asked for at the first paced frame.
    std::chrono::nanoseconds m_framePeriod{0};
    std::atomic<uint64_t> m_drawnFrames{0};
    // Paced frames are drawn until this time (seconds of Platform::MonotonicSeconds), and at least this many more.
    double m_drawUntil = 0.0;
    int m_framesToDraw = 0;
    // The earliest timer the last frame's scene asked for (Platform::MonotonicSeconds; infinite for none).
    double m_nextWake = 0.0;
    // TaskManager::GetCompletionsRun as the last paced frame saw it.
    uint64_t m_completionsSeen = 0;
    std::atomic<bool> m_refreshWanted{true};
    QV::ScreenBufferSizes m_drawnSizes{};
};

#pragma once

// The start-up picture: an undecorated window in the middle of the screen, showing "SplashScreen.gif" from the
// resources while the engine starts. Construction starts the animation thread, which owns the window from start
// to end: it opens a display connection of its own, shows an empty window (300 x 300 at (300, 300)) at once,
// decodes the picture, then moves the window to the middle of the screen at the picture's size and draws one
// frame per pass (each frame for two passes, 25 passes a second, at most 3000 passes). The window uses a 32-bit
// visual when the server has one (a compositor then blends the picture's alpha), else the default visual with
// the picture over black. Show and Hide log and flip the hidden state; Hide stops and joins the thread, which
// destroys the window and closes its connection before it ends. Without a display, or with a picture that cannot
// be read, there is nothing or an empty window until Hide.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "TsApi.h"

class TS_API SplashScreen
{
public:
    static constexpr int k_maxPasses = 3000;
    static constexpr int k_passMilliseconds = 40;
    // Longest side of a picture the splash decodes, pixels.
    static constexpr int k_maxSide = 4096;

    SplashScreen();
    // The picture path is taken from the resources (normally the data archive).
    explicit SplashScreen(const std::string& picture);
    ~SplashScreen();
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    void Show();
    void Hide();

    bool IsHidden() const { return m_hidden; }
    // What the thread found: frames of the picture (0 until decoded, or when it could not be), the current pass
    // and the frame shown in it.
    int GetFrameCount() const { return m_frameCount.load(); }
    int GetPass() const { return m_pass.load(); }
    int GetShownFrame() const { return m_shownFrame.load(); }
    bool IsAnimating() const { return m_running.load(); }

    // Each frame stays for two passes: frame (pass / 2) mod frames, or 0 for a still picture.
    static int FrameForPass(int pass, int frameCount, bool animated);
    // Whether the thread has a window on a display (set once it is mapped, cleared when it is destroyed).
    bool HasWindow() const { return m_hasWindow.load(); }
    // Waits until the thread has drawn pass `pass` into its window (true) or ended without doing so (false);
    // `limit` only bounds a thread that hangs.
    bool WaitForDrawnPass(int pass, std::chrono::milliseconds limit);
    // Waits until the thread has opened its window (true) or found no display (false).
    bool WaitForWindow(std::chrono::milliseconds limit);

private:
    void Animate(std::string picture);
    // Decodes the picture and draws its passes into the thread's window (a SplashNativeWindow).
    void AnimateInto(void* nativeWindow, const std::string& picture);
    void Stop();

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    bool m_created = false;
    bool m_hidden = true;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<int> m_frameCount{0};
    std::atomic<int> m_pass{0};
    std::atomic<int> m_shownFrame{-1};
    std::atomic<bool> m_hasWindow{false};
    // Last pass drawn into the window, -1 before the first; the thread ended: m_threadDone.
    int m_drawnPass = -1;
    bool m_threadDone = false;
    bool m_windowTried = false;
    std::condition_variable m_drawn;
};

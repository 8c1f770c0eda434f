#pragma once

// The start-up picture. This platform shows no splash window (there is no per-pixel transparent top-level window
// to put it in); the object keeps the life cycle the driver relies on: construction starts the animation thread,
// which decodes "SplashScreen.gif" from the resources and steps through its frames, Show and Hide log and flip
// the hidden state, Hide stops and joins the thread.

#include <atomic>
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

private:
    void Animate(std::string picture);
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
};

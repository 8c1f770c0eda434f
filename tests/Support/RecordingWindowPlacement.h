/*
 * Keeps a small model of a window, so code working through IWindowPlacement can be tested both on
 * the order of its calls and on the state it reads back. Queries add nothing to the log.
 */
#pragma once

// A window placement for tests without a window: records each call as a line ("fullscreen 1", "detach",
// "attach", "swap 0", "move 0 0 3840 2160") and answers from its state.

#include <string>
#include <vector>

#include "Platform/WindowPlacement.h"

namespace TestSupport
{
class RecordingWindowPlacement final : public Platform::IWindowPlacement
{
public:
    void SetFullscreen(bool on) override
    {
        m_calls.push_back(on ? "fullscreen 1" : "fullscreen 0");
        m_fullscreen = on;
    }
    bool GetFullscreen() override { return m_fullscreen; }
    bool DetachFromParent() override
    {
        m_calls.push_back("detach");
        if (m_childSupported)
            m_detached = true;
        // A refused detach is still logged, but IsDetached keeps its earlier answer; the same
        // holds for AttachToParent.
        return m_childSupported;
    }
    bool AttachToParent() override
    {
        m_calls.push_back("attach");
        if (m_childSupported)
            m_detached = false;
        return m_childSupported;
    }
    bool IsDetached() override { return m_detached; }
    void SetSwapInterval(int interval) override
    {
        m_calls.push_back("swap " + std::to_string(interval));
        m_swapInterval = interval;
    }
    int GetSwapInterval() override { return m_swapInterval; }
    // The rectangle is kept only as text in the log, as no getter returns it.
    void MoveTo(int x, int y, int width, int height) override
    {
        m_calls.push_back("move " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
                          std::to_string(height));
    }

    // What the child-window calls answer.
    void SetChildWindowSupported(bool supported) { m_childSupported = supported; }
    // Refers to the live list, so calls made later show up in it; copy it to compare two moments.
    const std::vector<std::string>& GetCalls() const { return m_calls; }

private:
    std::vector<std::string> m_calls;
    bool m_fullscreen = false;
    bool m_detached = false;
    bool m_childSupported = true;
    // GetSwapInterval answers -1 until the first SetSwapInterval.
    int m_swapInterval = -1;
};
} // namespace TestSupport

#pragma once

// The profiler overlay: Dear ImGui windows drawn inside the main window on the frame thread, over the frame.
// "Profiler" shows the worker threads' states, "RAM reserved, MB" against the RAM limit and the render
// counters; "ProfilerLog" shows the log with a line filter.
//
// Profiler::Open (any thread) only raises a flag through the hook the overlay installs; the frame drawing
// calls Draw, which does nothing while the overlay is closed. There is no thread of its own.
//
// Input: the main window's callbacks belong to the application's input routing, so the overlay installs none
// and does not poll the window; it listens to the engine's mouse, scroll, key and character events (register
// it on the event manager). Its GL calls go through the engine's loader (its own small renderer), with the
// program "ImGui.vs/.fs".

#include <atomic>
#include <string>
#include <vector>

#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

struct GLFWwindow;
struct ImGuiContext;

namespace QV
{
class Shader;
}

class TS_API ProfilerOverlay : public QV::EventListener<QV::BasicEvents::OnMouseMoveEvent>,
                               public QV::EventListener<QV::BasicEvents::OnMouseButtonEvent>,
                               public QV::EventListener<QV::BasicEvents::OnScrollEvent>,
                               public QV::EventListener<QV::BasicEvents::OnKeyEvent>,
                               public QV::EventListener<QV::BasicEvents::OnCharEvent>
{
public:
    // Needs the window's context current; installs the Profiler's open hook.
    ProfilerOverlay(GLFWwindow* window, QV::Shader* shader);
    // Needs the context current; removes the open hook.
    ~ProfilerOverlay() override;
    ProfilerOverlay(const ProfilerOverlay&) = delete;
    ProfilerOverlay& operator=(const ProfilerOverlay&) = delete;

    // Subscribes to the mouse, scroll, key and character channels with the all-bits mask.
    void RegisterEvents(QV::EventManager* manager);

    bool IsOpen() const { return m_open.load(); }
    void Close() { m_open = false; }
    // Draws the overlay's windows into the bound frame buffer when open; `dt` in seconds.
    void Draw(float dt);

    // The lines of a log snapshot that pass an ImGui text filter ("word", "-word", "a,b"), in order.
    static std::vector<std::string> FilterLines(const std::string& text, const std::vector<size_t>& lineStarts,
                                                const std::string& filter);

    void OnEvent(const QV::BasicEvents::OnMouseMoveEvent& event) override;
    void OnEvent(const QV::BasicEvents::OnMouseButtonEvent& event) override;
    void OnEvent(const QV::BasicEvents::OnScrollEvent& event) override;
    void OnEvent(const QV::BasicEvents::OnKeyEvent& event) override;
    void OnEvent(const QV::BasicEvents::OnCharEvent& event) override;

private:
    void BuildWindows();
    void RenderDrawData();

    GLFWwindow* m_window;
    QV::Shader* m_shader;
    ImGuiContext* m_context = nullptr;
    std::atomic<bool> m_open{false};
    unsigned m_fontTexture = 0;
    unsigned m_vertexArray = 0;
    unsigned m_vertexBuffer = 0;
    unsigned m_indexBuffer = 0;
    char m_filter[256] = {};
};

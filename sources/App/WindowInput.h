#pragma once

// The window callbacks the execution driver installs: each turns the raw GLFW input into the engine's event
// record and queues it on the driver found through the window's user pointer; the driver hands the queue to the
// application object at the start of each frame.

#include <cstddef>
#include <deque>
#include <functional>
#include <variant>

#include "Render/GUI/BasicEvents.h"
#include "TsApi.h"

struct GLFWwindow;
class tsApplication;

// A system hot key (Alt+P opens the profiler).
struct WindowHotKey
{
    int id = 0;
};

// The pointer left the window: no further moves arrive until it comes back.
struct WindowCursorLeft
{
};

// Window input waiting for the frame. GLFW calls the window callbacks inside glfwPollEvents, so at a low frame
// rate a short click or key tap arrives as a press and its release in the same poll; handed on at once, the
// frame's update would never see the key or button held, and a click on the in-room screen would land before
// the pointer's move had reached the panel. The callbacks queue their events instead; each frame takes them in
// order up to the release of a key or button that was pressed earlier in the same take: that release, and
// everything after it, wait for the next frame. Frame thread only, as the callbacks are.
class TS_API WindowInputQueue
{
public:
    using Event = std::variant<QV::BasicEvents::OnKeyEvent, QV::BasicEvents::OnCharEvent,
                               QV::BasicEvents::OnMouseButtonEvent, QV::BasicEvents::OnMouseMoveEvent,
                               QV::BasicEvents::OnScrollEvent, WindowHotKey, WindowCursorLeft>;

    void Push(const Event& event) { m_events.push_back(event); }
    // Hands this frame's share of the queue to `handler`, in order; the number handed on.
    size_t Deliver(const std::function<void(const Event&)>& handler);
    size_t Size() const { return m_events.size(); }
    void Clear() { m_events.clear(); }

private:
    std::deque<Event> m_events;
};

// One queued event to the application's handler of its kind.
TS_API void DeliverWindowInput(tsApplication& app, const WindowInputQueue::Event& event);

// The engine key number of a GLFW key, or -1 for a key without one.
TS_API int KeyCodeFromGlfw(int glfwKey);
// The input phase of a GLFW action (press 1, release 2, repeat 4), -1 for any other.
TS_API int InputPhaseFromGlfw(int action);

void GLFWErrorCallback(int code, const char* description);
void GLFWMouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
void GLFWCursorPosCallback(GLFWwindow* window, double x, double y);
void GLFWCursorEnterCallback(GLFWwindow* window, int entered);
void GLFWScrollCallback(GLFWwindow* window, double xOffset, double yOffset);
void GLFWKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
void GLFWCharCallback(GLFWwindow* window, unsigned int codePoint);
void GLFWIconifyCallback(GLFWwindow* window, int iconified);
void GLFWDropCallback(GLFWwindow* window, int count, const char** paths);
void GLFWCloseToBackgroundCallback(GLFWwindow* window);

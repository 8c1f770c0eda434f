#include "App/WindowInput.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/HUD.h"
#include "Audio/MP4Decoder.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "DeviceSelector/VRSelector.h"
#include "Interface/GLFWCallbacks/MonitorLaser.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/ProfilerOverlay.h"
#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/Scene/QVTrackballCameraController.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
tsApplication* AppOf(GLFWwindow* window)
{
    auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
    return driver ? driver->GetApp() : nullptr;
}

WindowInputQueue* QueueOf(GLFWwindow* window)
{
    auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
    return driver ? &driver->GetInputQueue() : nullptr;
}
} // namespace

size_t WindowInputQueue::Deliver(const std::function<void(const Event&)>& handler)
{
    // Keys and buttons pressed in this take, by kind (0 key, 1 mouse button) and number.
    std::vector<std::pair<int, int>> pressed;
    const auto held = [&pressed](int kind, int number)
    { return std::find(pressed.begin(), pressed.end(), std::make_pair(kind, number)) != pressed.end(); };
    size_t count = 0;
    while (!m_events.empty())
    {
        const Event& event = m_events.front();
        int kind = -1, number = 0, phase = 0;
        if (const auto* key = std::get_if<QV::BasicEvents::OnKeyEvent>(&event))
            kind = 0, number = key->key, phase = key->phase;
        else if (const auto* button = std::get_if<QV::BasicEvents::OnMouseButtonEvent>(&event))
            kind = 1, number = button->button, phase = button->phase;
        if (kind >= 0 && phase == 2 && held(kind, number))
            break;
        if (kind >= 0 && phase == 1)
            pressed.emplace_back(kind, number);
        // Taken off first: the handler may run a nested poll that queues more.
        const Event current = event;
        m_events.pop_front();
        if (handler)
            handler(current);
        ++count;
    }
    return count;
}

void DeliverWindowInput(tsApplication& app, const WindowInputQueue::Event& event)
{
    std::visit(
        [&app](const auto& input)
        {
            using T = std::decay_t<decltype(input)>;
            if constexpr (std::is_same_v<T, QV::BasicEvents::OnKeyEvent>)
                app.OnKeyPressed(input);
            else if constexpr (std::is_same_v<T, QV::BasicEvents::OnCharEvent>)
                app.OnCharEvent(input);
            else if constexpr (std::is_same_v<T, QV::BasicEvents::OnMouseButtonEvent>)
                app.OnMousePressed(input);
            else if constexpr (std::is_same_v<T, QV::BasicEvents::OnMouseMoveEvent>)
                app.OnMouseMove(input);
            else if constexpr (std::is_same_v<T, QV::BasicEvents::OnScrollEvent>)
                app.OnScrollEvent(input);
            else if constexpr (std::is_same_v<T, WindowCursorLeft>)
                app.OnCursorLeftWindow();
            else
                app.OnHotKey(input.id);
        },
        event);
}

namespace
{
struct KeyEntry
{
    int glfwKey;
    int code;
};

// The window's keys that have an engine key number. Every other key (keypad 0, the digit row, right Shift, the
// Alt keys, ...) has none and is dropped.
constexpr KeyEntry k_keyTable[] = {
    {GLFW_KEY_W, QV::KEY_W}, {GLFW_KEY_A, QV::KEY_A}, {GLFW_KEY_S, QV::KEY_S}, {GLFW_KEY_D, QV::KEY_D},
    {GLFW_KEY_Q, QV::KEY_Q}, {GLFW_KEY_E, QV::KEY_E}, {GLFW_KEY_R, QV::KEY_R}, {GLFW_KEY_T, QV::KEY_T},
    {GLFW_KEY_Y, QV::KEY_Y}, {GLFW_KEY_U, QV::KEY_U}, {GLFW_KEY_I, QV::KEY_I}, {GLFW_KEY_O, QV::KEY_O},
    {GLFW_KEY_P, QV::KEY_P}, {GLFW_KEY_F, QV::KEY_F}, {GLFW_KEY_G, QV::KEY_G}, {GLFW_KEY_H, QV::KEY_H},
    {GLFW_KEY_J, QV::KEY_J}, {GLFW_KEY_K, QV::KEY_K}, {GLFW_KEY_L, QV::KEY_L}, {GLFW_KEY_Z, QV::KEY_Z},
    {GLFW_KEY_X, QV::KEY_X}, {GLFW_KEY_C, QV::KEY_C}, {GLFW_KEY_V, QV::KEY_V}, {GLFW_KEY_B, QV::KEY_B},
    {GLFW_KEY_N, QV::KEY_N}, {GLFW_KEY_M, QV::KEY_M},
    {GLFW_KEY_BACKSPACE, QV::KEY_BACKSPACE}, {GLFW_KEY_LEFT_SHIFT, QV::KEY_LEFT_SHIFT},
    {GLFW_KEY_SPACE, QV::KEY_SPACE},
    {GLFW_KEY_LEFT, QV::KEY_LEFT}, {GLFW_KEY_RIGHT, QV::KEY_RIGHT}, {GLFW_KEY_UP, QV::KEY_UP},
    {GLFW_KEY_DOWN, QV::KEY_DOWN},
    {GLFW_KEY_LEFT_CONTROL, QV::KEY_LEFT_CONTROL}, {GLFW_KEY_RIGHT_CONTROL, QV::KEY_RIGHT_CONTROL},
    {GLFW_KEY_ESCAPE, QV::KEY_ESCAPE}, {GLFW_KEY_COMMA, QV::KEY_COMMA}, {GLFW_KEY_PERIOD, QV::KEY_PERIOD},
    {GLFW_KEY_GRAVE_ACCENT, QV::KEY_GRAVE_ACCENT}, {GLFW_KEY_PAGE_UP, QV::KEY_PAGE_UP},
    {GLFW_KEY_PAGE_DOWN, QV::KEY_PAGE_DOWN},
    {GLFW_KEY_F1, 44}, {GLFW_KEY_F2, 45}, {GLFW_KEY_F3, 46}, {GLFW_KEY_F4, 47}, {GLFW_KEY_F5, 48},
    {GLFW_KEY_F6, 49}, {GLFW_KEY_F7, 50}, {GLFW_KEY_F8, 51}, {GLFW_KEY_F9, 52}, {GLFW_KEY_F10, 53},
    {GLFW_KEY_F11, 54}, {GLFW_KEY_F12, 55},
    {GLFW_KEY_KP_1, 56}, {GLFW_KEY_KP_2, 57}, {GLFW_KEY_KP_3, 58}, {GLFW_KEY_KP_4, 59}, {GLFW_KEY_KP_5, 60},
    {GLFW_KEY_KP_6, 61}, {GLFW_KEY_KP_7, 62}, {GLFW_KEY_KP_8, 63}, {GLFW_KEY_KP_9, 64},
};
} // namespace

int KeyCodeFromGlfw(int key)
{
    for (const KeyEntry& entry : k_keyTable)
        if (entry.glfwKey == key)
            return entry.code;
    return -1;
}

int InputPhaseFromGlfw(int action)
{
    switch (action)
    {
    case GLFW_PRESS: return 1;
    case GLFW_RELEASE: return 2;
    case GLFW_REPEAT: return 4;
    default: return -1;
    }
}

void GLFWErrorCallback(int code, const char* description)
{
    Print(2, "GLFW Error: %d, %s", code, description ? description : "");
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    if (code == GLFW_API_UNAVAILABLE)
        NotificationMessage("%s%s",
                            "Tessaly rendering is not supported by your graphics drivers. Make sure your drivers "
                            "are up-to-date and that you are using a compatible GPU.",
                            "\n\nYou may still create and manage projects, but rendering and VR will be disabled.");
}

void GLFWMouseButtonCallback(GLFWwindow* window, int button, int action, int)
{
    WindowInputQueue* queue = QueueOf(window);
    if (!queue)
        return;
    QV::BasicEvents::OnMouseButtonEvent event;
    event.button = button >= GLFW_MOUSE_BUTTON_1 && button <= GLFW_MOUSE_BUTTON_3 ? button : -1;
    event.phase = action == GLFW_PRESS ? 1 : action == GLFW_RELEASE ? 2 : -1;
    queue->Push(event);
}

void GLFWCursorPosCallback(GLFWwindow* window, double x, double y)
{
    WindowInputQueue* queue = QueueOf(window);
    if (!queue)
        return;
    QV::BasicEvents::OnMouseMoveEvent event;
    event.x = float(x);
    event.y = float(y);
    glfwGetWindowSize(window, &event.windowWidth, &event.windowHeight);
    queue->Push(event);
}

void GLFWCursorEnterCallback(GLFWwindow* window, int entered)
{
    WindowInputQueue* queue = QueueOf(window);
    if (queue && entered == GLFW_FALSE)
        queue->Push(WindowCursorLeft{});
}

void GLFWScrollCallback(GLFWwindow* window, double, double yOffset)
{
    WindowInputQueue* queue = QueueOf(window);
    if (!queue)
        return;
    QV::BasicEvents::OnScrollEvent event;
    event.amount = float(yOffset);
    event.fromWheel = true;
    event.cursorIndex = 0;
    queue->Push(event);
}

// Alt+P is a binding of this window (there is no system-wide hot key here); GLFW's unknown key (-1) never
// reaches the hot-key handler, whose ids would otherwise be whatever scan code the key had.
void GLFWKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    WindowInputQueue* queue = QueueOf(window);
    if (!queue)
        return;
    if (key == GLFW_KEY_P && action == GLFW_PRESS && (mods & GLFW_MOD_ALT) != 0)
    {
        queue->Push(WindowHotKey{100});
        return;
    }
    const int code = KeyCodeFromGlfw(key);
    if (code < 0)
        return;
    QV::BasicEvents::OnKeyEvent event;
    event.key = code;
    event.platformKey = key;
    event.phase = InputPhaseFromGlfw(action);
    (void)scancode;
    queue->Push(event);
}

void GLFWCharCallback(GLFWwindow* window, unsigned int codePoint)
{
    WindowInputQueue* queue = QueueOf(window);
    if (!queue)
        return;
    QV::BasicEvents::OnCharEvent event;
    event.codePoint = codePoint;
    queue->Push(event);
}

void GLFWIconifyCallback(GLFWwindow* window, int iconified)
{
    if (tsApplication* app = AppOf(window))
        app->OnIconifyEvent(iconified == 1);
}

void GLFWDropCallback(GLFWwindow*, int, const char**) {}

void GLFWCloseToBackgroundCallback(GLFWwindow* window)
{
    auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
    if (driver)
    {
        driver->GetApp()->CloseOpenedProject();
        driver->BringBackground();
    }
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}

// [SECTION] The application's input handlers

namespace
{
template <class T> void Publish(Core* core, const T& event)
{
    if (core && core->GetEventManager())
        core->GetEventManager()->Dispatch(event, QV::k_allEventsMask);
}

constexpr int k_pressed = 1;
constexpr int k_released = 2;

void ToggleConfigFlag(const char* name)
{
    ConfigManager::SetBoolVariable(name, !ConfigManager::GetBoolVariable(name));
}
} // namespace

void tsApplication::OnKeyPressed(const QV::BasicEvents::OnKeyEvent& event)
{
    const bool released = event.phase == k_released;
    const bool pressed = event.phase == k_pressed;
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    VoxelProject* attached = m_core ? m_core->GetAttachedProject() : nullptr;
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;

    if (event.key == QV::KEY_BACKSPACE && released)
    {
        if (project)
            project->ResetPositionInRoom();
        if (attached)
            attached->ResetPositionInRoom();
        if (keyFrames)
            keyFrames->ResetCameraTransformation();
        ResetDesktopView();
    }

    if (released)
    {
        if (event.key == QV::KEY_ESCAPE)
        {
            if (m_vrSelector && m_vrSelector->GetFullscreen())
                m_vrSelector->SetFullscreen(false);
        }
        else if (event.key == QV::KEY_V)
        {
            if (m_vrSelector)
                m_vrSelector->SetIsHidden(!m_vrSelector->GetIsHidden());
        }
        else if (event.key == QV::KEY_O && !(m_vrSelector && m_vrSelector->GetReportToDashboard()))
        {
            const bool wasOn = ConfigManager::GetBoolVariable("demoMode");
            ToggleConfigFlag("demoMode");
            if (!wasOn)
                DemoMode::ResetNotices();
            if (HUD* hud = m_core ? m_core->GetHUD() : nullptr; hud && !wasOn)
                hud->ShowMessage("Demo mode activated. Press the O key on your keyboard to exit.", 3000, true);
        }
    }

    // On the spatial-reality display the keyboard stands in for the controller's buttons.
    if (m_vrSelector && m_vrSelector->GetCurrentState() == VRSelector::SpatialReality && m_toolchain)
    {
        const QV::VR::IControllerPtr controller = m_toolchain->GetController();
        const QV::VR::IControllerPtr other = m_toolchain->GetOtherController();
        const auto button = [](int number) { return static_cast<QV::VR::IController::Button>(number); };
        const auto setButton = [&](int number, int state)
        {
            if (controller)
                controller->SetButtonState(number, state);
        };
        switch (event.key)
        {
        case QV::KEY_T:
        case QV::KEY_Y:
            if (pressed)
            {
                m_toolchain->OnTouch(controller, other, button(3));
                setButton(3, event.key == QV::KEY_T ? 1 : 2);
                return;
            }
            if (released)
            {
                m_toolchain->OnUntouch(controller, other, button(3));
                setButton(3, 0);
                return;
            }
            break;
        case QV::KEY_F:
            if (pressed)
            {
                setButton(2, 2);
                m_toolchain->OnPress(controller, other, button(2));
                return;
            }
            if (released)
            {
                setButton(2, 0);
                m_toolchain->OnUnpress(controller, other, button(2));
                return;
            }
            break;
        case QV::KEY_G:
            if (released)
            {
                m_toolchain->CycleToNextTool(true);
                return;
            }
            break;
        case QV::KEY_H:
            if (released)
            {
                if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
                    menus->OnMenuButton();
                return;
            }
            break;
        case QV::KEY_SPACE:
            if (released)
            {
                m_toolchain->OnPress(controller, other, button(3));
                return;
            }
            break;
        case QV::KEY_C:
            if (released)
            {
                if (VoxelProject* volume = BaseProject::ToVoxelProject(project))
                    volume->ResetCutPlaneObject();
                if (attached)
                    attached->ResetCutPlaneObject();
                ToggleConfigFlag("srdClipping");
                return;
            }
            break;
        default:
            break;
        }
    }

    if (project && released)
    {
        MultiplayerClient* client = m_core->GetMultiplayerClient();
        const bool shared = client && client->IsActiveState();
        const bool recording = client && client->GetState() == MultiplayerClient::Recording;
        switch (event.key)
        {
        case QV::KEY_F1 + 5:
            project->SetRotateX(true);
            return;
        case QV::KEY_F1 + 6:
            project->SetRotateY(true);
            return;
        case QV::KEY_F1 + 7:
            if (shared)
                client->UpdateSpinData(true);
            if (!shared || recording)
                project->SetRotateZ(true);
            return;
        case QV::KEY_F1 + 8:
            project->SetRotateX(false);
            project->SetRotateY(false);
            if (shared)
                client->UpdateSpinData(false);
            if (!shared || recording)
                project->SetRotateZ(false);
            return;
        default:
            break;
        }
    }

    if (event.key == QV::KEY_SPACE && released)
    {
        if (MP4Decoder* movie = m_core ? m_core->GetMP4Decoder() : nullptr)
        {
            if (movie->GetIsPlaying())
                movie->Stop();
            else
                movie->Play();
        }
    }

    if (event.key == QV::KEY_R && released)
    {
        if (keyFrames)
        {
            // Without key frames the timeline is empty: the movie holds the current view alone, and the user is
            // told so rather than finding a one-picture movie.
            const bool empty = keyFrames->GetEndTime() <= 0;
            keyFrames->SetAreKeyFramesActive(true);
            keyFrames->RecordMP4();
            if (HUD* hud = m_core->GetHUD(); hud && empty)
                hud->ShowMessage("no key frames: recorded the current view", 3000, false);
        }
        return;
    }
    Publish(m_core, event);
}

namespace
{
// The desktop mouse's ray on the in-room screen, as pointer 0; the menu panels count only while the menus are open.
MenuViewIntersection MouseLaserHit(Core* core)
{
    MenuViewIntersection miss;
    VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    const MonitorLaser* laser = core ? core->GetMonitorLaser() : nullptr;
    if (!display || !laser)
        return miss;
    const MenuStateMachine* menus = core->GetMenuStateMachine();
    return display->GetIntersection(laser->GetOrigin(), laser->GetDirection(), 0, menus && menus->IsMenuOpen(),
                                    false);
}

// A hit on a panel the user sees: the wrist panel is tested on every ray, also where none is shown.
bool OnShownPanel(Core* core, const MenuViewIntersection& hit)
{
    const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    return display && hit.distance > 0.0f && display->IsViewVisible(hit.view);
}
} // namespace

void tsApplication::OnMouseMove(const QV::BasicEvents::OnMouseMoveEvent& event)
{
    QV::BasicEvents::OnMouseMoveEvent copy = event;
    const bool spatialDisplay = m_vrSelector && m_vrSelector->GetCurrentState() == VRSelector::SpatialReality;
    if (spatialDisplay && m_screenViewport.m_windowWidth > 0)
    {
        // The spatial display shows each eye on half the window.
        copy.x = std::fmod(2.0f * copy.x, float(m_screenViewport.m_windowWidth));
        const std::shared_ptr<QV::VR> device = GetDisplayDevice();
        const float c = device ? float(device->GetDisplayResolution().y / 2) : 0.0f;
        if (float(m_vrViewport.m_framebufferHeight) == c)
            copy.y = (copy.y - c) * 2.0f + c;
    }
    Publish(m_core, copy);

    const float height = float(m_screenViewport.m_windowHeight);
    if (height <= 0.0f)
        return;
    m_mouseX = (2.0f * copy.x - float(m_screenViewport.m_windowWidth)) / height;
    m_mouseY = 1.0f - 2.0f * copy.y / height;
    MonitorLaser* laser = m_core ? m_core->GetMonitorLaser() : nullptr;
    if (!laser)
        return;
    QV::ScreenBufferSizes sizes = m_screenViewport;
    if (spatialDisplay)
        sizes.m_framebufferHeight = int(float(sizes.m_framebufferHeight) * 0.5f);
    laser->OnMouseMove(glm::vec2(m_mouseX, m_mouseY), sizes);
    m_mouseInWindow = true;
    if (VirtualDisplay* display = m_core->GetVirtualDisplay())
        display->CursorMove(MouseLaserHit(m_core));
}

// A notice shown or gone under a mouse that does not move changes what the desktop's cursor points at (the page
// draws no cursor under a notice): the hit is taken again where the mouse stands, as a move there would take it,
// and drawn. (A "Settings saved" notice that went under a still mouse left the page without its cursor, and deaf to
// the place of the pointer, until the mouse moved.)
void tsApplication::FollowPanelsUnderStillMouse()
{
    VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
    const MonitorLaser* laser = m_core ? m_core->GetMonitorLaser() : nullptr;
    if (!display || !laser)
        return;
    const bool notice = display->IsViewVisible(VirtualDisplay::k_promptView);
    if (notice == m_noticeUnderMouse)
        return;
    m_noticeUnderMouse = notice;
    // A drag keeps the panel it began on, and the place the pointer drags it to.
    if (!m_mouseInWindow || laser->GetPressed() || display->IsPointerPressed(0))
        return;
    display->CursorMove(MouseLaserHit(m_core));
    QV::FrameRequests::KeepDrawing();
}

// The mouse left the window: the in-room cursor is not left drawn on the panel it last pointed at, and the panel
// hears the pointer leave (its hovered element lets go).
void tsApplication::OnCursorLeftWindow()
{
    VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
    const MonitorLaser* laser = m_core ? m_core->GetMonitorLaser() : nullptr;
    // A drag that goes on outside the window keeps its panel (the window still gets the moves).
    if (!display || (laser && laser->GetPressed()))
        return;
    // A miss on the last view, which no pointer hovers (the radial markers have no panel): every hovered panel
    // hears the pointer leave.
    MenuViewIntersection away;
    away.id = 0;
    away.view = VirtualDisplay::k_viewCount - 1;
    display->CursorMove(away);
    display->HideCursor(0);
    m_mouseInWindow = false;
}

// A press on a shown panel of the in-room screen belongs to the screen: the camera controllers do not hear it,
// so dragging a slider does not also orbit the view. The device window's buttons lie over everything and keep
// their clicks. Releases always go out, ending whatever drag a controller began.
void tsApplication::OnMousePressed(const QV::BasicEvents::OnMouseButtonEvent& event)
{
    VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
    const MenuViewIntersection hit = event.button == 0 ? MouseLaserHit(m_core) : MenuViewIntersection();
    const bool onWindowButton = m_vrSelector && m_vrSelector->IsCursorOnWindowButton();
    const bool toScreen =
        event.button == 0 && event.phase == k_pressed && !onWindowButton && OnShownPanel(m_core, hit);
    if (!toScreen)
        Publish(m_core, event);
    if (event.button != 0)
        return;
    MonitorLaser* laser = m_core ? m_core->GetMonitorLaser() : nullptr;
    if (event.phase == k_pressed)
    {
        if (display && !onWindowButton)
            display->CursorDown(hit);
        if (laser)
            laser->SetPressed(true);
    }
    else if (event.phase == k_released)
    {
        if (display)
            display->CursorUp(hit);
        if (laser)
            laser->SetPressed(false);
    }
}

// The wheel over a shown panel scrolls that panel instead of moving the camera.
void tsApplication::OnScrollEvent(const QV::BasicEvents::OnScrollEvent& event)
{
    const MenuViewIntersection hit = MouseLaserHit(m_core);
    if (!OnShownPanel(m_core, hit))
        Publish(m_core, event);
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->CursorScroll(hit, int(event.amount));
}

void tsApplication::OnCharEvent(const QV::BasicEvents::OnCharEvent& event)
{
    Publish(m_core, event);
}

void tsApplication::OnJoystickMove(const QV::BasicEvents::OnJoystickMoveEvent& event)
{
    Publish(m_core, event);
}

// Alt+P opens the profiler overlay, and closes it again when it shows.
void tsApplication::OnHotKey(int id)
{
    if (id != 100)
        return;
    if (m_profilerOverlay && m_profilerOverlay->IsOpen())
        m_profilerOverlay->Close();
    else
        Profiler::GetInstance()->Open();
}

// The introduction's flight along the room's cameras is not started when the window comes to the foreground: it
// would take the view of the project the user just opened away, looping until Backspace ends it. The screen saver
// still flies it.
void tsApplication::OnShow() {}

void tsApplication::ResetCameraTransformation()
{
    m_cameraPathFlag = false;
    if (!m_core || (m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay()))
        return;
    SetCameraTransformation(Constants::start_monitor_mode_position, Constants::start_look_at_direction);
}

// [SECTION] The desktop camera
//
// Two controllers move the desktop camera: the head (W A S D Q E, the right drag, the wheel), which keeps its
// pose in the world transform (eye point, heading) and its own look (yaw, pitch), and the orbit (the left drag,
// the wheel), which places the camera itself. The head places the camera every frame; the orbit only on frames
// after a drag or a wheel step, and its pose then goes back into the head's, so that each goes on from where
// the other left the view and Backspace, which sets the head's pose, is not undone by a stale orbit.

void tsApplication::KeepDesktopStartView()
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!world)
        return;
    m_desktopStart.position = world->GetPosition();
    m_desktopStart.angle = world->GetAngle();
    m_desktopStart.eyePoint = world->GetEyePoint();
    if (const QV::CameraFreeFlightController* head = m_core->GetCameraController())
    {
        m_desktopStart.yaw = head->GetYaw();
        m_desktopStart.pitch = head->GetPitch();
    }
    // An orbit of the view before would take the camera back round the next project's centre.
    if (m_trackballController)
        m_trackballController->ForgetOrbit();
}

void tsApplication::KeepDefaultDesktopStartView()
{
    // The engine's start pose: at the monitor-mode position, looking along the start direction, level.
    m_desktopStart = DesktopStartView();
    m_desktopStart.position = Constants::start_monitor_mode_position;
    const glm::vec3& look = Constants::start_look_at_direction;
    m_desktopStart.yaw = std::atan2(look.y, look.x);
}

void tsApplication::ResetDesktopView()
{
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!world || (m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay()))
        return;
    // In a shared room the others' view rules, as for the key frames' reset.
    if (const MultiplayerClient* client = m_core->GetMultiplayerClient();
        client && client->GetState() == MultiplayerClient::Connected)
        return;
    world->StopAnimation();
    world->SetAngle(m_desktopStart.angle);
    world->SetPosition(m_desktopStart.position);
    world->SetEyePoint(m_desktopStart.eyePoint);
    if (QV::CameraFreeFlightController* head = m_core->GetCameraController())
    {
        head->SyncCamera();
        head->SetLook(m_desktopStart.yaw, m_desktopStart.pitch);
    }
    if (m_trackballController)
    {
        m_trackballController->ForgetOrbit();
        m_trackballController->TakeMoved();
    }
    // Open menus come along, before the view again.
    if (const MenuStateMachine* menus = m_core->GetMenuStateMachine(); menus && menus->IsMenuOpen())
        if (VirtualDisplay* display = m_core->GetVirtualDisplay())
            display->ResetPosition(false, false);
}

void tsApplication::AdoptOrbitIntoHead()
{
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    QV::CameraFreeFlightController* head = m_core ? m_core->GetCameraController() : nullptr;
    const QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!world || !head || !camera)
        return;
    const glm::vec3 direction = camera->GetDirection();
    world->SetEyePoint(world->InverseTransformPoint(camera->GetPosition()));
    // The head's yaw is measured from the world transform's heading.
    const float yaw = std::atan2(direction.y, direction.x) - world->GetAngle();
    head->SetLook(yaw, std::asin(std::clamp(direction.z, -1.0f, 1.0f)));
}

void tsApplication::SetCameraTransformation(const glm::vec3& position, const glm::vec3& direction)
{
    if (!m_core)
        return;
    if (QV::Camera* camera = m_core->GetCamera())
        camera->SetDirection(direction);
    if (QV::VRWorldTransform* world = m_core->GetVRWorldTransform())
    {
        // Straight up or down has no heading: the previous one stays.
        if (direction.x != 0.0f || direction.y != 0.0f)
            world->SetAngle(std::atan2(direction.y, direction.x));
        world->SetPosition(position);
    }
}

void tsApplication::SetCameraTransformation(const glm::vec3& position, const glm::quat& rotation)
{
    SetCameraTransformation(position, rotation * glm::vec3(0.0f, 0.0f, -1.0f));
}

void tsApplication::ToggleVisibleRoom()
{
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!room)
        return;
    const bool visible = !room->GetRoomVisibilityState();
    room->SetRoomVisibleState(visible);
    if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        client->UpdateIsRoomOn(visible);
    // The data menu redraws its room button; the menus listen on Core's event manager.
    if (QV::EventManager* events = m_core->GetEventManager())
    {
        QV::BasicEvents::GUIAction refresh;
        refresh.action = "button_octreeTab";
        refresh.argument = "refresh";
        refresh.value = 0.0f;
        refresh.pointerIndex = 1;
        events->Dispatch(refresh, 1);
    }
}

/*
 * Translates GLFW window input into engine event records and passes them to the application. The
 * input callbacks follow one path: find the application through the window's user pointer, return
 * if there is none, fill in a record and call the matching handler. Key and action numbers go
 * through two mapping functions that give -1 for values they do not know. Closing the window is
 * handled differently: it sends the driver to the background instead of ending the window.
 */
#include "Application/WindowInput.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Application/ExecutionDriver.h"
#include "QV/GUI/BasicEvents.h"
#include "QV/QVAssert.h"

namespace
{
// The user pointer must hold an ExecutionDriver, since the cast is unchecked. A window without one
// gives null, and the callbacks then ignore the input.
tsApplication* AppOf(GLFWwindow* window)
{
    auto* driver = static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
    return driver ? driver->GetApp() : nullptr;
}
} // namespace

int KeyCodeFromGlfw(int key)
{
    switch (key)
    {
    case GLFW_KEY_W: return QV::KEY_W;
    case GLFW_KEY_A: return QV::KEY_A;
    case GLFW_KEY_S: return QV::KEY_S;
    case GLFW_KEY_D: return QV::KEY_D;
    case GLFW_KEY_Q: return QV::KEY_Q;
    case GLFW_KEY_E: return QV::KEY_E;
    case GLFW_KEY_R: return QV::KEY_R;
    case GLFW_KEY_T: return QV::KEY_T;
    case GLFW_KEY_Y: return QV::KEY_Y;
    case GLFW_KEY_U: return QV::KEY_U;
    case GLFW_KEY_I: return QV::KEY_I;
    case GLFW_KEY_O: return QV::KEY_O;
    case GLFW_KEY_P: return QV::KEY_P;
    case GLFW_KEY_F: return QV::KEY_F;
    case GLFW_KEY_G: return QV::KEY_G;
    case GLFW_KEY_H: return QV::KEY_H;
    case GLFW_KEY_J: return QV::KEY_J;
    case GLFW_KEY_K: return QV::KEY_K;
    case GLFW_KEY_L: return QV::KEY_L;
    case GLFW_KEY_Z: return QV::KEY_Z;
    case GLFW_KEY_X: return QV::KEY_X;
    case GLFW_KEY_C: return QV::KEY_C;
    case GLFW_KEY_V: return QV::KEY_V;
    case GLFW_KEY_B: return QV::KEY_B;
    case GLFW_KEY_N: return QV::KEY_N;
    case GLFW_KEY_M: return QV::KEY_M;
    case GLFW_KEY_BACKSPACE: return QV::KEY_BACKSPACE;
    case GLFW_KEY_LEFT_SHIFT: return QV::KEY_LEFT_SHIFT;
    case GLFW_KEY_SPACE: return QV::KEY_SPACE;
    case GLFW_KEY_LEFT: return QV::KEY_LEFT;
    case GLFW_KEY_RIGHT: return QV::KEY_RIGHT;
    case GLFW_KEY_UP: return QV::KEY_UP;
    case GLFW_KEY_DOWN: return QV::KEY_DOWN;
    case GLFW_KEY_LEFT_CONTROL: return QV::KEY_LEFT_CONTROL;
    case GLFW_KEY_RIGHT_CONTROL: return QV::KEY_RIGHT_CONTROL;
    case GLFW_KEY_ESCAPE: return QV::KEY_ESCAPE;
    case GLFW_KEY_COMMA: return QV::KEY_COMMA;
    case GLFW_KEY_PERIOD: return QV::KEY_PERIOD;
    case GLFW_KEY_GRAVE_ACCENT: return QV::KEY_GRAVE_ACCENT;
    case GLFW_KEY_PAGE_UP: return QV::KEY_PAGE_UP;
    case GLFW_KEY_PAGE_DOWN: return QV::KEY_PAGE_DOWN;
    default: break;
    }
    // The function keys are mapped by offset, so the engine's F1 to F12 must stay consecutive: F5
    // becomes KEY_F1 + 4.
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
        return QV::KEY_F1 + (key - GLFW_KEY_F1);
    // The same offset rule holds for keypad 1 to 9. Keypad 0 lies outside the range and ends up as
    // -1.
    if (key >= GLFW_KEY_KP_1 && key <= GLFW_KEY_KP_9)
        return QV::KEY_KP_1 + (key - GLFW_KEY_KP_1);
    return -1;
}

// The three phases are separate bits, 1, 2 and 4, not a running count.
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

// GLFW passes no window here, so the application cannot be reached and the error is only logged. A
// missing graphics API also notifies the user, because the program can go on without rendering.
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
    tsApplication* app = AppOf(window);
    if (!app)
        return;
    QV::BasicEvents::OnMouseButtonEvent event;
    // GLFW numbers the first three buttons 0 to 2, and they pass through unchanged. A fourth
    // button (3) still produces an event, but with button -1.
    event.button = button >= GLFW_MOUSE_BUTTON_1 && button <= GLFW_MOUSE_BUTTON_3 ? button : -1;
    event.phase = action == GLFW_PRESS ? 1 : action == GLFW_RELEASE ? 2 : -1;
    app->OnMousePressed(event);
}

void GLFWCursorPosCallback(GLFWwindow* window, double x, double y)
{
    tsApplication* app = AppOf(window);
    if (!app)
        return;
    QV::BasicEvents::OnMouseMoveEvent event;
    event.x = float(x);
    event.y = float(y);
    // GLFW reports window size and cursor position in the same screen coordinates, so a handler
    // can relate one to the other; framebuffer pixels may differ on scaled displays.
    glfwGetWindowSize(window, &event.windowWidth, &event.windowHeight);
    app->OnMouseMove(event);
}

// Only vertical movement is passed on; the horizontal offset is dropped.
void GLFWScrollCallback(GLFWwindow* window, double, double yOffset)
{
    tsApplication* app = AppOf(window);
    if (!app)
        return;
    QV::BasicEvents::OnScrollEvent event;
    event.amount = float(yOffset);
    event.fromWheel = true;
    event.cursorIndex = 0;
    app->OnScrollEvent(event);
}

// Alt+P is a binding of this window (there is no system-wide hot key here); GLFW's unknown key (-1) never
// reaches the hot-key handler, whose ids would otherwise be whatever scan code the key had.
void GLFWKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    tsApplication* app = AppOf(window);
    if (!app)
        return;
    // Tested before the ordinary mapping so that the press is not also delivered as a plain P.
    // Only the press is caught: the repeat and release of the same key go on to OnKeyPressed.
    if (key == GLFW_KEY_P && action == GLFW_PRESS && (mods & GLFW_MOD_ALT) != 0)
    {
        app->OnHotKey(100);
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
    app->OnKeyPressed(event);
}

// Receives text as Unicode code points after keyboard layout and modifiers are applied, apart from
// the physical keys of GLFWKeyCallback, so one keystroke can cause both events.
void GLFWCharCallback(GLFWwindow* window, unsigned int codePoint)
{
    tsApplication* app = AppOf(window);
    if (!app)
        return;
    QV::BasicEvents::OnCharEvent event;
    event.codePoint = codePoint;
    app->OnCharEvent(event);
}

// Called for both minimising and restoring; the handler gets true for the first and false for the
// second.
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
        // The project is closed before the driver goes to the background.
        driver->GetApp()->CloseOpenedProject();
        driver->BringBackground();
    }
    // GLFW raises the close flag before it calls this function. Lowering it again refuses the
    // close, so a loop that tests the flag keeps running.
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}

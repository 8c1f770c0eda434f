#pragma once

// The event records published on the event manager. Window input (keys, characters, mouse, scroll, joystick)
// is filled by the application's window callbacks; GUIAction is posted by GUI elements and by the code that
// drives menus. Records are passed by const reference and copied by nobody on the way.

#include <cstdint>
#include <string>

namespace QV
{
// The engine's key numbers, carried in OnKeyEvent. 0 to 2 are not keys: the input actions use them for the
// left, right and middle mouse buttons.
enum KeyCode : int
{
    KEY_W = 3, KEY_A = 4, KEY_S = 5, KEY_D = 6,
    KEY_Q = 7, KEY_E = 8, KEY_R = 9, KEY_T = 10, KEY_Y = 11, KEY_U = 12, KEY_I = 13, KEY_O = 14, KEY_P = 15,
    KEY_F = 16, KEY_G = 17, KEY_H = 18, KEY_J = 19, KEY_K = 20, KEY_L = 21,
    KEY_Z = 22, KEY_X = 23, KEY_C = 24, KEY_V = 25, KEY_B = 26, KEY_N = 27, KEY_M = 28,
    KEY_BACKSPACE = 29, KEY_LEFT_SHIFT = 30, KEY_SPACE = 31,
    KEY_LEFT = 32, KEY_RIGHT = 33, KEY_UP = 34, KEY_DOWN = 35,
    KEY_LEFT_CONTROL = 36, KEY_RIGHT_CONTROL = 37, KEY_ESCAPE = 38, KEY_COMMA = 39, KEY_PERIOD = 40,
    KEY_GRAVE_ACCENT = 41, KEY_PAGE_UP = 42, KEY_PAGE_DOWN = 43,
    KEY_F1 = 44, KEY_F12 = 55,
    KEY_KP_1 = 56, KEY_KP_9 = 64,
};

// Phase of key and mouse-button events. The scroll phases are produced only by the input actions.
enum class InputPhase : int
{
    Press = 1,
    Release = 2,
    Repeat = 4,
    ScrollUp = 8,
    ScrollDown = 16,
};

// The mask that has all 63 low bits set: a listener subscribed with it hears every dispatch.
constexpr long long k_allEventsMask = 0x7FFFFFFFFFFFFFFFLL;

namespace BasicEvents
{
struct OnKeyEvent
{
    int key = 0;          // KeyCode
    int platformKey = 0;  // the window system's key code
    int phase = 0;        // InputPhase
    int modifiers = 0;    // always 0 from the window callbacks
};

struct OnCharEvent
{
    unsigned int codePoint = 0;
};

struct OnMouseButtonEvent
{
    int button = 0;  // 0 left, 1 right, 2 middle, -1 any other
    int phase = 0;   // 1 press, 2 release, -1 any other
};

struct OnMouseMoveEvent
{
    float x = 0.0f;  // window pixels
    float y = 0.0f;
    int windowWidth = 0;
    int windowHeight = 0;
};

struct OnScrollEvent
{
    float amount = 0.0f;  // the vertical wheel offset
    bool fromWheel = true;
    int cursorIndex = 0;
};

// A stick position, each axis in [-1, 1]; x turns right, y looks up.
struct OnJoystickMoveEvent
{
    int joystick = 0;
    float x = 0.0f;
    float y = 0.0f;
};

struct GUIAction
{
    std::string action;
    std::string argument;
    bool checked = false;  // new state of a check box
    float value = 0.0f;    // slider position, first knob, colour-picker x
    float value2 = 0.0f;   // upper knob, colour-picker y
    // Sliders post it set while dragged and clear on release and scroll steps; buttons and check boxes
    // post it clear. Records built by other code keep the default.
    bool adjusting = true;
    int pointerIndex = 0;  // 0 = pointer of the tool chain's first controller
};

// Posted by a button when a pointer presses it.
struct GUIPress
{
    std::string action;
    int pointerIndex = 0;
};

// Posted by a button when a pointer enters (entered set) or leaves it.
struct GUIHover
{
    std::string action;
    int pointerIndex = 0;
    bool entered = false;
    float value = 0.0f;
};
}  // namespace BasicEvents

// Pointer input of one view, in the view's GUI units (x within +-aspect, y within +-1, y up), published
// under the view's mask.
// The position of a pointer that has left the view.
constexpr float k_pointerLeft = 3.4028235e38f;

struct GUIPointerMoveEvent
{
    float x = 0.0f;
    float y = 0.0f;
    int32_t pointerIndex = 0;
};

struct GUIPointerButtonEvent
{
    bool pressed = false;
    uint8_t reserved = 0;  // always 0
    int32_t pointerIndex = 0;
};

struct GUIPointerScrollEvent
{
    float delta = 0.0f;
    bool fromController = false;
    int32_t pointerIndex = 0;
};
}  // namespace QV

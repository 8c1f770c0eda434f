// The key table: every GLFW key code, and GLFW's unknown key, against the engine's key numbers. A key absent
// from the table below has none. The input queue: what each frame gets of the events the window sent.

#include <map>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "App/WindowInput.h"

// The walk covers the gaps between GLFW's named codes too, so a key numbered by mistake fails just
// as a key with the wrong number does. The three phases are checked at the end.
TEST(WindowInput, TheKeyTableGivesEachKeyItsNumber)
{
    // The engine numbers run from 3 to 64 without a gap. Right shift, for one, is not listed, so
    // -1 is expected for it, while left shift must give 30.
    const std::map<int, int> table = {
        {GLFW_KEY_W, 3},          {GLFW_KEY_A, 4},          {GLFW_KEY_S, 5},           {GLFW_KEY_D, 6},
        {GLFW_KEY_Q, 7},          {GLFW_KEY_E, 8},          {GLFW_KEY_R, 9},           {GLFW_KEY_T, 10},
        {GLFW_KEY_Y, 11},         {GLFW_KEY_U, 12},         {GLFW_KEY_I, 13},          {GLFW_KEY_O, 14},
        {GLFW_KEY_P, 15},         {GLFW_KEY_F, 16},         {GLFW_KEY_G, 17},          {GLFW_KEY_H, 18},
        {GLFW_KEY_J, 19},         {GLFW_KEY_K, 20},         {GLFW_KEY_L, 21},          {GLFW_KEY_Z, 22},
        {GLFW_KEY_X, 23},         {GLFW_KEY_C, 24},         {GLFW_KEY_V, 25},          {GLFW_KEY_B, 26},
        {GLFW_KEY_N, 27},         {GLFW_KEY_M, 28},         {GLFW_KEY_BACKSPACE, 29},  {GLFW_KEY_LEFT_SHIFT, 30},
        {GLFW_KEY_SPACE, 31},     {GLFW_KEY_LEFT, 32},      {GLFW_KEY_RIGHT, 33},      {GLFW_KEY_UP, 34},
        {GLFW_KEY_DOWN, 35},      {GLFW_KEY_LEFT_CONTROL, 36}, {GLFW_KEY_RIGHT_CONTROL, 37}, {GLFW_KEY_ESCAPE, 38},
        {GLFW_KEY_COMMA, 39},     {GLFW_KEY_PERIOD, 40},    {GLFW_KEY_GRAVE_ACCENT, 41}, {GLFW_KEY_PAGE_UP, 42},
        {GLFW_KEY_PAGE_DOWN, 43}, {GLFW_KEY_F1, 44},        {GLFW_KEY_F2, 45},         {GLFW_KEY_F3, 46},
        {GLFW_KEY_F4, 47},        {GLFW_KEY_F5, 48},        {GLFW_KEY_F6, 49},         {GLFW_KEY_F7, 50},
        {GLFW_KEY_F8, 51},        {GLFW_KEY_F9, 52},        {GLFW_KEY_F10, 53},        {GLFW_KEY_F11, 54},
        {GLFW_KEY_F12, 55},       {GLFW_KEY_KP_1, 56},      {GLFW_KEY_KP_2, 57},       {GLFW_KEY_KP_3, 58},
        {GLFW_KEY_KP_4, 59},      {GLFW_KEY_KP_5, 60},      {GLFW_KEY_KP_6, 61},       {GLFW_KEY_KP_7, 62},
        {GLFW_KEY_KP_8, 63},      {GLFW_KEY_KP_9, 64},
    };
    int numbered = 0;
    // GLFW_KEY_UNKNOWN is -1, so the loop starts below zero and the lookup must cope with a
    // negative code.
    for (int key = GLFW_KEY_UNKNOWN; key <= GLFW_KEY_LAST; ++key)
    {
        const auto found = table.find(key);
        EXPECT_EQ(KeyCodeFromGlfw(key), found == table.end() ? -1 : found->second) << "GLFW key " << key;
        // The comparison adds 1 for a key that has a number and 0 for one that gives -1.
        numbered += KeyCodeFromGlfw(key) >= 0;
    }
    // 64 - 3 + 1 = 62. The count also guards the table above: std::map keeps only the first of two
    // entries with the same key, so a GLFW key listed twice would leave 61.
    EXPECT_EQ(numbered, 62) << "keys 3 to 64, each once";

    // The phases are 1, 2 and 4, with no 3. The queue tests below pass these numbers directly, so
    // KeyEvent(3, 4) is a repeat of key 3.
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_PRESS), 1);
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_RELEASE), 2);
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_REPEAT), 4);
}

namespace
{
using Event = WindowInputQueue::Event;

// Returning the plain struct converts it to the variant, which then holds that alternative. Name
// relies on this to tell the events apart.
Event KeyEvent(int key, int phase)
{
    QV::BasicEvents::OnKeyEvent event;
    event.key = key;
    event.phase = phase;
    return event;
}

Event Button(int button, int phase)
{
    QV::BasicEvents::OnMouseButtonEvent event;
    event.button = button;
    event.phase = phase;
    return event;
}

// Only x is set, because Name prints only x; a case tells its moves apart by that number.
Event Move(float x)
{
    QV::BasicEvents::OnMouseMoveEvent event;
    event.x = x;
    return event;
}

Event Scroll(float amount)
{
    QV::BasicEvents::OnScrollEvent event;
    event.amount = amount;
    return event;
}

Event Char(unsigned codePoint)
{
    QV::BasicEvents::OnCharEvent event;
    event.codePoint = codePoint;
    return event;
}

// "k3+" key 3 pressed, "k3-" released, "k3r" repeated, "b0+" / "b0-" a mouse button, "m5" a move to x 5,
// "s1" a wheel step, "c97" a character, "h100" a hot key.
std::string Name(const Event& event)
{
    // Any phase other than 1 or 2 prints as "r", so a wrong phase value shows up in the text as a
    // repeat.
    const auto phase = [](int value) { return value == 1 ? "+" : value == 2 ? "-" : "r"; };
    if (const auto* key = std::get_if<QV::BasicEvents::OnKeyEvent>(&event))
        return "k" + std::to_string(key->key) + phase(key->phase);
    if (const auto* button = std::get_if<QV::BasicEvents::OnMouseButtonEvent>(&event))
        return "b" + std::to_string(button->button) + phase(button->phase);
    if (const auto* move = std::get_if<QV::BasicEvents::OnMouseMoveEvent>(&event))
        return "m" + std::to_string(int(move->x));
    if (const auto* scroll = std::get_if<QV::BasicEvents::OnScrollEvent>(&event))
        return "s" + std::to_string(int(scroll->amount));
    if (const auto* character = std::get_if<QV::BasicEvents::OnCharEvent>(&event))
        return "c" + std::to_string(character->codePoint);
    // std::get throws if the event holds something other than a hot key. A new event type
    // therefore needs its own branch above this line before a test can name it.
    return "h" + std::to_string(std::get<WindowHotKey>(event).id);
}
} // namespace

// Everything one poll brought, frame after frame: each frame sees a key or button held that was pressed and
// released within one poll, and nothing is lost, reordered or handed on twice.
TEST(WindowInput, EachFrameGetsTheQueuedEventsUpToAReleaseOfWhatItPressed)
{
    // All of polled is pushed before the first hand-over, as one poll would do it. Each entry of
    // frames is what one Deliver call must then give, in order.
    struct Case
    {
        const char* what;
        std::vector<Event> polled;
        std::vector<std::vector<std::string>> frames;
    };
    // The rule behind the rows: a frame stops just before the release of something whose press it
    // has already handed on. For two clicks, frame one gives b0+ and stops at b0-; frame two gives
    // b0- and the next b0+, then stops at the second b0-; frame three gives that. A release
    // without a press in the same frame stops nothing.
    const Case cases[] = {
        {"a click within one poll: press and release in two frames",
         {Move(5), Button(0, 1), Button(0, 2), Move(6)},
         {{"m5", "b0+"}, {"b0-", "m6"}}},
        {"a drag within one poll: the moves while held go with the press",
         {Button(0, 1), Move(1), Move(2), Button(0, 2)},
         {{"b0+", "m1", "m2"}, {"b0-"}}},
        {"two clicks within one poll: four frames",
         {Button(0, 1), Button(0, 2), Button(0, 1), Button(0, 2)},
         {{"b0+"}, {"b0-", "b0+"}, {"b0-"}}},
        {"a key tap among characters",
         {KeyEvent(3, 1), Char(119), KeyEvent(3, 4), KeyEvent(3, 2), Scroll(1)},
         {{"k3+", "c119", "k3r"}, {"k3-", "s1"}}},
        {"overlapping keys: both held in the first frame",
         {KeyEvent(3, 1), KeyEvent(4, 1), KeyEvent(3, 2), KeyEvent(4, 2)},
         {{"k3+", "k4+"}, {"k3-", "k4-"}}},
        {"a release of a key held since an earlier frame goes at once",
         {KeyEvent(3, 2), Button(1, 2), WindowHotKey{100}},
         {{"k3-", "b1-", "h100"}}},
        {"a key and a button of the same number are not one thing",
         {KeyEvent(0, 1), Button(0, 2)},
         {{"k0+", "b0-"}}},
        {"a button without a number (-1) pairs like any other",
         {Button(-1, 1), Button(-1, 2)},
         {{"b-1+"}, {"b-1-"}}},
        {"nothing queued", {}, {{}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WindowInputQueue queue;
        for (const Event& event : c.polled)
            queue.Push(event);
        for (const std::vector<std::string>& expected : c.frames)
        {
            std::vector<std::string> frame;
            // Deliver returns how many events it handed on. In the last row the frame list holds
            // one empty frame, so Deliver is still called once and must return 0.
            const size_t count = queue.Deliver([&frame](const Event& event) { frame.push_back(Name(event)); });
            EXPECT_EQ(frame, expected);
            EXPECT_EQ(count, expected.size());
        }
        // Anything still queued here would mean that the listed frames did not use up the poll.
        EXPECT_EQ(queue.Size(), 0u);
    }
}

// What a frame's handler queues (a nested poll) waits behind what was there; a later poll's events follow the
// ones held back.
TEST(WindowInput, EventsQueuedDuringAHandOverWaitTheirTurn)
{
    WindowInputQueue queue;
    queue.Push(Button(0, 1));
    queue.Push(Button(0, 2));
    std::vector<std::string> seen;
    // The queue holds b0+ and b0-. This call hands on b0+, whose handler appends m9, and stops at
    // b0-, leaving b0- and m9 in that order.
    queue.Deliver(
        [&](const Event& event)
        {
            seen.push_back(Name(event));
            // The queue grows while Deliver is running, so Deliver must not rely on references or
            // iterators that a Push could invalidate.
            queue.Push(Move(9));
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"b0+"}));
    queue.Push(KeyEvent(5, 1));
    seen.clear();
    queue.Deliver([&](const Event& event) { seen.push_back(Name(event)); });
    // b0- was held back, m9 was queued by the handler and k5+ came last. The release no longer
    // stops the frame, as its press went out in the one before.
    EXPECT_EQ(seen, (std::vector<std::string>{"b0-", "m9", "k5+"}));
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
}

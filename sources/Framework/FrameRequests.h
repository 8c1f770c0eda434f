#pragma once

// What a window's frame loop is asked for between its frames. A loop that draws only when the picture changes
// (ExecutionDriver with frame pacing) waits for input while nothing does; these are the other reasons it runs a
// frame:
//   Wake         from any thread: something the frame thread takes up has arrived (a completion handed back to
//                the pool's Update, a request, a reply); the next frame runs at once, drawn if it changes what is
//                shown.
//   KeepDrawing  on the frame thread, in each frame while something moves on its own (a fade, a played movie,
//                the screen saver's flight): the next frame is drawn as well.
//   WakeIn       on the frame thread, a timer: a frame runs that many seconds (of Platform::MonotonicSeconds) from
//                now at the latest. Asked again in each frame until it is due; the loop keeps the earliest.
// Without a loop that waits (frames run by hand or flat out) each is an atomic store or two.

#include <functional>

#include "TsApi.h"

namespace QV
{
class TS_API FrameRequests
{
public:
    static void Wake();
    static void KeepDrawing();
    static void WakeIn(double seconds);

    // The loop's side. The waker interrupts the loop's wait (GLFW's empty event); it is called from the waking
    // thread, at most once between two TakeWake calls, under a lock that SetWaker takes too: once SetWaker({})
    // returns, no call of the old one is running or will start.
    static void SetWaker(std::function<void()> waker);
    // Whether Wake was called since the last TakeWake.
    static bool TakeWake();
    // Whether KeepDrawing was called since the last TakeKeepDrawing.
    static bool TakeKeepDrawing();
    // The earliest time (Platform::MonotonicSeconds) a WakeIn since the last call asked for; +infinity for none.
    static double TakeWakeTime();
};
} // namespace QV

#pragma once

// The menu handler of the key-frame tool. Its menu page and time line are not built yet: it draws nothing and
// Refresh (asked by the logic and the scene whenever the time or the key frames change) has nothing to bring up
// to date. A seek on the time line moves the current time, snapped down to the 100 ms grid and at most 100 s
// past the last key frame (taking the key frame under the time along in move mode).

#include <cstdint>

#include "Toolchain/ToolMenuHandler.h"

class TS_API KeyFrameToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_seekGridMs = 100;
    static constexpr int32_t k_seekPastLastMs = 100000;

    using ToolMenuHandler::ToolMenuHandler;

    void Refresh() {}
    // On the frame thread, with the time in milliseconds the time line reported under the pointer.
    void SeekFromTimeline(int32_t time);
};

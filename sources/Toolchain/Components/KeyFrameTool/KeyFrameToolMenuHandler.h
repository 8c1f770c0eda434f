#pragma once

// The menu handler of the key-frame tool. It answers the menu's actions: the hold of the key frame under the
// time (whole 100 ms), preview play and pause, jumps to the next and previous key frame, the move mode, the
// controller-camera setting and the full turn of a key frame about an axis. A seek on the time line moves the
// current time, snapped down to the 100 ms grid and at most 100 s past the last key frame (taking the key frame
// under the time along in move mode). Its menu page and time line are not built yet: it draws nothing, and
// Refresh (asked whenever the time or the key frames change) has nothing to bring up to date. Frame thread only.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "Toolchain/ToolMenuHandler.h"

class TS_API KeyFrameToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_seekGridMs = 100;
    static constexpr int32_t k_seekPastLastMs = 100000;

    using ToolMenuHandler::ToolMenuHandler;

    void Refresh() {}
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    // The rotation button that names a spin direction: "x_pos" ... "z_neg" for the axes (compared exactly),
    // "custom" for any other direction, "" for none.
    static std::string RotationButtonOf(const glm::vec3& direction);
    // On the frame thread, with the time in milliseconds the time line reported under the pointer.
    void SeekFromTimeline(int32_t time);
};

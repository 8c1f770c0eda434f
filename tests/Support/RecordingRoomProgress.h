#pragma once

// A room progress bar that keeps what the room asked of it, in order: "show", "set <fraction>" (as
// std::to_string writes it), "hide".

#include <string>
#include <vector>

#include "Scene/Room/RoomManager.h"

namespace TestSupport
{
class RecordingRoomProgress final : public RoomProgressDisplay
{
public:
    void Show() override { calls.push_back("show"); }
    void SetProgress(float fraction) override { calls.push_back("set " + std::to_string(fraction)); }
    void Hide() override { calls.push_back("hide"); }

    std::vector<std::string> calls;
};
} // namespace TestSupport

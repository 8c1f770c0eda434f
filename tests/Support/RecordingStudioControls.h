#pragma once

// The studio camera and the teleprompter as the drone director reaches them: their state, and every call in
// order, one line each ("SetShouldEnableDrone", "SetDronePosition", "SetAreMenusDirty 1 1",
// "SetTeleprompterVisible 1", "SetTeleprompterPosition", "SetFocusMode 0", "SetDroneEnabled 1").
//
//   TestSupport::RecordingStudioControls studio;
//   DroneDirectorToolLogic::SetStudioControls([&](Core*) { return &studio; });

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"

namespace TestSupport
{
class RecordingStudioControls final : public IStudioCameraControls
{
public:
    int GetFocusMode() const override { return focusMode; }
    void SetFocusMode(int mode) override
    {
        focusMode = mode;
        calls.push_back("SetFocusMode " + std::to_string(mode));
    }
    bool GetIsDroneEnabled() const override { return enabled; }
    void SetDroneEnabled(bool on) override
    {
        enabled = on;
        calls.push_back("SetDroneEnabled " + std::to_string(int(on)));
    }
    void SetShouldEnableDrone() override { calls.push_back("SetShouldEnableDrone"); }
    void SetDronePosition(const glm::vec3& position) override
    {
        dronePosition = position;
        calls.push_back("SetDronePosition");
    }
    glm::mat4 GetTransform() const override
    {
        glm::mat4 transform(1.0f);
        transform[3] = glm::vec4(dronePosition, 1.0f);
        return transform;
    }
    void SetAreMenusDirty(bool primary, bool secondary) override
    {
        calls.push_back("SetAreMenusDirty " + std::to_string(int(primary)) + " " + std::to_string(int(secondary)));
    }
    void SetTeleprompterVisible(bool visible) override
    {
        teleprompterVisible = visible;
        calls.push_back("SetTeleprompterVisible " + std::to_string(int(visible)));
    }
    void SetTeleprompterPosition(const glm::vec3& position) override
    {
        teleprompterPosition = position;
        calls.push_back("SetTeleprompterPosition");
    }

    int focusMode = 1;
    bool enabled = false;
    bool teleprompterVisible = false;
    glm::vec3 dronePosition{0.0f};
    glm::vec3 teleprompterPosition{0.0f};
    std::vector<std::string> calls;
};
} // namespace TestSupport

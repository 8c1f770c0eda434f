#pragma once

// What the drone director moves: the studio camera (its focus, its switch, its place) and the teleprompter.
// Both live above the tools; the application hands them to the director through this narrow face
// (DroneDirectorToolLogic::SetStudioControls). Frame thread only.

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API IStudioCameraControls
{
public:
    virtual ~IStudioCameraControls() = default;

    // 1: the camera looks at the data; 0: at the user.
    virtual int GetFocusMode() const = 0;
    virtual void SetFocusMode(int mode) = 0;
    virtual bool GetIsDroneEnabled() const = 0;
    virtual void SetDroneEnabled(bool enabled) = 0;
    // Switches the camera on at its next update.
    virtual void SetShouldEnableDrone() = 0;
    virtual void SetDronePosition(const glm::vec3& position) = 0;
    virtual glm::mat4 GetTransform() const = 0;
    // Asks the director's menus of the two hands (first: primary) to refresh.
    virtual void SetAreMenusDirty(bool primary, bool secondary) = 0;

    virtual void SetTeleprompterVisible(bool visible) = 0;
    virtual void SetTeleprompterPosition(const glm::vec3& position) = 0;
};

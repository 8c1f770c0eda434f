#pragma once

// What the drone director and the presenter's podium move and set: the studio camera (its focus, its switch, its
// place, the menus-dirty pair of the two hands' director menus) and the teleprompter (its place and visibility,
// its scroll speed and auto-scroll, the shown script of the script library and the whole-script view). Both live
// above the tools; the application hands them to the director through this narrow face
// (DroneDirectorToolLogic::SetStudioControls), and the podium's desk is given the same one.
// Frame thread only.

#include <string>
#include <utility>
#include <vector>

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
    virtual std::pair<bool, bool> GetAreMenusDirty() const = 0;

    // Whether there is a teleprompter at all; without one its getters answer false and empty and its setters
    // do nothing.
    virtual bool HasTeleprompter() const = 0;
    virtual bool GetTeleprompterVisible() const = 0;
    virtual void SetTeleprompterVisible(bool visible) = 0;
    virtual void SetTeleprompterPosition(const glm::vec3& position) = 0;
    virtual void SetTeleprompterScrollSpeed(float speed) = 0;
    // The names of the script library in library order, and the shown one ("" for none).
    virtual std::vector<std::string> GetScriptNames() const = 0;
    virtual std::string GetCurrentScriptName() const = 0;
    virtual void SetScript(const std::string& name) = 0;
    // Lays the shown script out again (a new font size).
    virtual void ReloadScript() = 0;
    virtual bool GetShowFullScript() const = 0;
    virtual void SetShowFullScript(bool full) = 0;
    // Where the teleprompter stands (the origin without one).
    virtual glm::vec3 GetTeleprompterPosition() const = 0;
    // The scroll running by itself, and whether the scroll stands at its limit; reset puts it back at 0.
    virtual bool GetAutoScroll() const = 0;
    virtual void ToggleAutoScroll() = 0;
    virtual bool IsScrollAtEnd() const = 0;
    virtual void ResetScroll() = 0;
};

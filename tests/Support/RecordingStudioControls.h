/*
 * Stands in for the studio, so a test can drive code through IStudioCameraControls and then check
 * both the resulting state and the order of calls. The setters and action calls append a line to
 * `calls`, and the getters answer from the public fields without leaving a line. A test can
 * therefore prepare a situation by writing the fields directly, with nothing added to the log.
 * With `hasTeleprompter` off, the teleprompter's flag and script getters answer false or empty
 * whatever their fields hold, while calls are still logged.
 */
#pragma once

// The studio camera and the teleprompter as the drone director and the podium reach them: their state, and every
// call in order, one line each ("SetShouldEnableDrone", "SetDronePosition", "SetAreMenusDirty 1 1",
// "SetTeleprompterVisible 1", "SetTeleprompterPosition", "SetFocusMode 0", "SetDroneEnabled 1",
// "SetTeleprompterScrollSpeed 0.25", "SetScript intro", "ReloadScript", "SetShowFullScript 1", "ToggleAutoScroll",
// "ResetScroll"). The teleprompter's calls change its state only while `hasTeleprompter` is set, as a missing one
// would.
//
//   TestSupport::RecordingStudioControls studio;
//   DroneDirectorToolLogic::SetStudioControls([&](ToolServices*) { return &studio; });

#include <cstdio>
#include <string>
#include <utility>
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
    // Logs the request and leaves `enabled` as it was, so GetIsDroneEnabled changes only through
    // SetDroneEnabled or a test writing the field.
    void SetShouldEnableDrone() override { calls.push_back("SetShouldEnableDrone"); }
    void SetDronePosition(const glm::vec3& position) override
    {
        // The log line carries no coordinates, so a test can check only the latest position,
        // through this field or GetTransform.
        dronePosition = position;
        calls.push_back("SetDronePosition");
    }
    glm::mat4 GetTransform() const override
    {
        glm::mat4 transform(1.0f);
        // glm matrices are indexed by column, so column 3 is the translation: a position of (1, 2,
        // 3) gives (1, 2, 3, 1) there and the rotation part stays identity.
        transform[3] = glm::vec4(dronePosition, 1.0f);
        return transform;
    }
    void SetAreMenusDirty(bool primary, bool secondary) override
    {
        // The pair holds until the next call replaces it, as reading it does not clear it.
        menusDirty = {primary, secondary};
        calls.push_back("SetAreMenusDirty " + std::to_string(int(primary)) + " " + std::to_string(int(secondary)));
    }
    std::pair<bool, bool> GetAreMenusDirty() const override { return menusDirty; }
    bool HasTeleprompter() const override { return hasTeleprompter; }
    bool GetTeleprompterVisible() const override { return hasTeleprompter && teleprompterVisible; }
    void SetTeleprompterVisible(bool visible) override
    {
        if (hasTeleprompter)
            teleprompterVisible = visible;
        calls.push_back("SetTeleprompterVisible " + std::to_string(int(visible)));
    }
    void SetTeleprompterScrollSpeed(float speed) override
    {
        scrollSpeed = speed;
        char text[48];
        // %g drops trailing zeros, so 0.25 is logged as "0.25" where std::to_string would give
        // "0.250000". The prefix takes 27 characters, which leaves room for the longest float in
        // this format.
        std::snprintf(text, sizeof text, "SetTeleprompterScrollSpeed %g", double(speed));
        calls.push_back(text);
    }
    std::vector<std::string> GetScriptNames() const override
    {
        return hasTeleprompter ? scripts : std::vector<std::string>();
    }
    std::string GetCurrentScriptName() const override { return hasTeleprompter ? currentScript : std::string(); }
    void SetScript(const std::string& name) override
    {
        // The name is not looked up in `scripts`, so a script missing from that list still becomes
        // the current one.
        if (hasTeleprompter)
            currentScript = name;
        calls.push_back("SetScript " + name);
    }
    void ReloadScript() override { calls.push_back("ReloadScript"); }
    bool GetShowFullScript() const override { return hasTeleprompter && fullScript; }
    void SetShowFullScript(bool full) override
    {
        if (hasTeleprompter)
            fullScript = full;
        calls.push_back("SetShowFullScript " + std::to_string(int(full)));
    }
    void SetTeleprompterPosition(const glm::vec3& position) override
    {
        teleprompterPosition = position;
        calls.push_back("SetTeleprompterPosition");
    }
    glm::vec3 GetTeleprompterPosition() const override { return teleprompterPosition; }
    bool GetAutoScroll() const override { return hasTeleprompter && autoScroll; }
    void ToggleAutoScroll() override
    {
        if (hasTeleprompter)
            autoScroll = !autoScroll;
        calls.push_back("ToggleAutoScroll");
    }
    // No method here sets `scrollAtEnd` to true: a test writes the field to act out a script that
    // has run to its end.
    bool IsScrollAtEnd() const override { return hasTeleprompter && scrollAtEnd; }
    void ResetScroll() override
    {
        if (hasTeleprompter)
            scrollAtEnd = false;
        calls.push_back("ResetScroll");
    }

    int focusMode = 1;
    bool enabled = false;
    bool teleprompterVisible = false;
    std::pair<bool, bool> menusDirty{false, false};
    bool hasTeleprompter = true;
    float scrollSpeed = 0.0f;
    std::vector<std::string> scripts;
    std::string currentScript;
    bool fullScript = false;
    bool autoScroll = false;
    // The scroll at its limit; ResetScroll takes it back to the start.
    bool scrollAtEnd = false;
    glm::vec3 dronePosition{0.0f};
    glm::vec3 teleprompterPosition{0.0f};
    std::vector<std::string> calls;
};
} // namespace TestSupport

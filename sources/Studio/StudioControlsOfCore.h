#pragma once

// The studio controls the drone director reaches, over a Core's own studio camera (and, once there is one, its
// teleprompter). Core owns one and installs it for the director at start-up.

#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"

class Core;

class TS_API StudioControlsOfCore final : public IStudioCameraControls
{
public:
    explicit StudioControlsOfCore(Core* core) : m_core(core) {}

    // Makes the director reach the studio of whatever Core it runs in.
    static void InstallForDirector();

    int GetFocusMode() const override;
    void SetFocusMode(int mode) override;
    bool GetIsDroneEnabled() const override;
    void SetDroneEnabled(bool enabled) override;
    void SetShouldEnableDrone() override;
    void SetDronePosition(const glm::vec3& position) override;
    glm::mat4 GetTransform() const override;
    void SetAreMenusDirty(bool primary, bool secondary) override;
    std::pair<bool, bool> GetAreMenusDirty() const override;

    // No teleprompter yet: its getters answer false and empty, its setters do nothing.
    bool HasTeleprompter() const override { return false; }
    bool GetTeleprompterVisible() const override { return false; }
    void SetTeleprompterVisible(bool) override {}
    void SetTeleprompterPosition(const glm::vec3&) override {}
    void SetTeleprompterScrollSpeed(float) override {}
    std::vector<std::string> GetScriptNames() const override { return {}; }
    std::string GetCurrentScriptName() const override { return {}; }
    void SetScript(const std::string&) override {}
    void ReloadScript() override {}
    bool GetShowFullScript() const override { return false; }
    void SetShowFullScript(bool) override {}

private:
    Core* m_core;
};

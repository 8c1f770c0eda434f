/*
 * Joins two sets of controls behind the one interface the director uses. The camera half is
 * defined in the source file and goes through m_core, while the teleprompter half is forwarded
 * inline to m_teleprompter. Both halves are built from the same core pointer, so they act on the
 * same studio.
 */
#pragma once

// The studio controls the drone director reaches, over a Core's own studio camera and teleprompter. Core owns one
// and installs it for the director at start-up.

#include "Studio/TeleprompterControls.h"
#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"

class StudioServices;

class TS_API StudioControlsOfCore final : public IStudioCameraControls
{
public:
    // Both members are initialised from the parameter and not from each other, so their order of
    // declaration does not matter.
    explicit StudioControlsOfCore(StudioServices* core) : m_core(core), m_teleprompter(core) {}

    // Makes the director reach the studio of whatever Core it runs in.
    static void InstallForDirector();

    // From here to GetAreMenusDirty the calls need a studio camera to have an effect; without one
    // the getters return 0, false, identity or a pair of false.
    int GetFocusMode() const override;
    void SetFocusMode(int mode) override;
    bool GetIsDroneEnabled() const override;
    void SetDroneEnabled(bool enabled) override;
    void SetShouldEnableDrone() override;
    void SetDronePosition(const glm::vec3& position) override;
    glm::mat4 GetTransform() const override;
    void SetAreMenusDirty(bool primary, bool secondary) override;
    std::pair<bool, bool> GetAreMenusDirty() const override;

    // The teleprompter calls add no checks of their own, so what happens without a teleprompter is
    // decided by TeleprompterControls.
    bool HasTeleprompter() const override { return m_teleprompter.HasTeleprompter(); }
    bool GetTeleprompterVisible() const override { return m_teleprompter.GetTeleprompterVisible(); }
    void SetTeleprompterVisible(bool visible) override { m_teleprompter.SetTeleprompterVisible(visible); }
    void SetTeleprompterPosition(const glm::vec3& position) override { m_teleprompter.SetTeleprompterPosition(position); }
    void SetTeleprompterScrollSpeed(float speed) override { m_teleprompter.SetTeleprompterScrollSpeed(speed); }
    std::vector<std::string> GetScriptNames() const override { return m_teleprompter.GetScriptNames(); }
    std::string GetCurrentScriptName() const override { return m_teleprompter.GetCurrentScriptName(); }
    void SetScript(const std::string& name) override { m_teleprompter.SetScript(name); }
    void ReloadScript() override { m_teleprompter.ReloadScript(); }
    bool GetShowFullScript() const override { return m_teleprompter.GetShowFullScript(); }
    void SetShowFullScript(bool full) override { m_teleprompter.SetShowFullScript(full); }
    glm::vec3 GetTeleprompterPosition() const override { return m_teleprompter.GetTeleprompterPosition(); }
    bool GetAutoScroll() const override { return m_teleprompter.GetAutoScroll(); }
    void ToggleAutoScroll() override { m_teleprompter.ToggleAutoScroll(); }
    bool IsScrollAtEnd() const override { return m_teleprompter.IsScrollAtEnd(); }
    void ResetScroll() override { m_teleprompter.ResetScroll(); }

private:
    // Not owned: the core has to outlive this object. Null is accepted by the camera half, which
    // checks it on each call.
    StudioServices* m_core;
    TeleprompterControls m_teleprompter;
};

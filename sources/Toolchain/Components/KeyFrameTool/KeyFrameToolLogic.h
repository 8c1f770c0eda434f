#pragma once

// The hand work of the key-frame tool. A trigger release captures the live world state (the projects' settings,
// the camera of the viewer or, when so configured, of the controller) as a key frame at the key-frame manager's
// current time; while the trigger is held the frustum of the key frame about to be placed is drawn. The radial
// menu turns key-frame playback on and off (Up), copies the previous key frame's camera into a new key frame
// (Down) and moves the time along the time line in steps of 100 ms every 50 ms while Right or Left is
// highlighted. Every time change of the tool, its menu's seek and its scene's dial moves the key frame under
// the time along with it when the move mode is on. Frame thread only.

#include <cstdint>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class KeyFrameManager;

class TS_API KeyFrameToolLogic : public ToolComponent
{
public:
    static constexpr int32_t k_stepMs = 100;
    static constexpr float k_stepSeconds = 0.05f;

    explicit KeyFrameToolLogic(Tool* owner);
    ~KeyFrameToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the icons and binds the four radial buttons; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // The radial actions.
    void ToggleKeyFrames();
    void CopyPreviousKeyFrame();

    // Moves the time to `time` (milliseconds), taking the key frame under the time along in move mode.
    void MoveTimeTo(int32_t time);
    bool GetMoveKeyFrame() const { return m_moveKeyFrame; }
    void SetMoveKeyFrame(bool move) { m_moveKeyFrame = move; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    float GetStepTimer() const { return m_stepTimer; }

private:
    ToolServices* GetCore() const;
    KeyFrameManager* Manager() const;
    // A capture runs or no project is bound: the trigger and the copy are refused.
    bool Refused() const;
    // The projects' settings into the world state and its rotation cleared, so that a key frame captures them
    // and never spins.
    void PrepareWorldState() const;
    // The controller's pose mapped into the stored world (translation included).
    glm::mat4 ControllerCamera() const;
    void BindRadialMenu();
    void ShowActiveState(bool active);
    void RefreshMenu();
    void DrawPreview();

    bool m_moveKeyFrame = false;
    bool m_stepForward = false;
    bool m_stepBackward = false;
    float m_stepTimer = 0.0f;
    bool m_shownKeyFramesActive = false;
    bool m_triggerHeld = false;
    bool m_radialBound = false;
    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_previousIcon;
    QV::TexturePtr m_captureIcon;
};

#pragma once

// The drone director: a selfie stick from the controller (length 0.1 to 10 room units, 1 at first) whose end
// carries the studio camera while the trigger is held, or the teleprompter while the grip is held as well, and
// drops it where the trigger is released. The radial menu extends (Up) and shortens (Down) the stick at 0.5 per
// second with a pulse every 0.125 s (every frame once past a limit), switches the camera's focus between the
// data and the user (Left) and switches the camera on and off (Right). Nothing moves during a movie capture.
//
// The camera and the teleprompter are reached through the studio controls the application installs; without
// them the stick still draws and changes length. Frame thread only.

#include <functional>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class IStudioCameraControls;

class TS_API DroneDirectorToolLogic : public ToolComponent
{
public:
    static constexpr float k_minLength = 0.1f;
    static constexpr float k_maxLength = 10.0f;
    static constexpr float k_lengthPerSecond = 0.5f;
    static constexpr float k_hapticSeconds = 0.125f;

    // The studio controls of a Core (null: none).
    using StudioControlsQuery = std::function<IStudioCameraControls*(ToolServices*)>;
    static void SetStudioControls(StudioControlsQuery query);
    static IStudioCameraControls* GetStudioControls(ToolServices* core);

    explicit DroneDirectorToolLogic(Tool* owner);
    ~DroneDirectorToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the radial icons; the radial buttons follow at the first event. The element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // The Left and Right radial buttons.
    void ToggleFocus();
    void ToggleStudioCamera();

    float GetStickLength() const { return m_stickLength; }
    void SetStickLength(float length) { m_stickLength = length; }
    bool IsCarrying() const { return m_isCarrying; }
    // Where the stick's end carries things for a controller: 0.05 above the end along z.
    glm::vec3 CarryPoint(const QV::VR::IControllerPtr& controller) const;

private:
    ToolServices* GetCore() const;
    bool RadialViewShown() const;
    glm::vec3 StickEnd(const QV::VR::IControllerPtr& controller) const;
    void StopStick();
    void SetUpRadialMenu();

    float m_stickLength = 1.0f;
    float m_hapticTimer = 0.0f;
    bool m_isCarrying = false;
    bool m_isExtending = false;
    bool m_isShortening = false;
    bool m_radialReady = false;
    QV::TexturePtr m_cameraOnIcon;
    QV::TexturePtr m_cameraOffIcon;
    QV::TexturePtr m_focusUserIcon;
    QV::TexturePtr m_focusDataIcon;
    QV::TexturePtr m_stickUpIcon;
    QV::TexturePtr m_stickDownIcon;
};

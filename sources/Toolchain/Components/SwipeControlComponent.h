#pragma once

// The locomotion input of a tool: the touchpad or thumbstick of the tool's controller turns the user in 45
// degree steps around the head, starts and ends teleports (through the tool's TeleportComponent) and flies the
// user freely along the controller. Touchpads and thumbsticks are handled differently, so the component owns
// one locomotion style of each kind and forwards everything to the one that suits the connected headset
// (thumbsticks on Oculus and Samsung Windows Mixed Reality, touchpads elsewhere). Components that take the
// stick over for themselves (the radial menu, several tool logics) call ResetTarget.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"

class ToolServices;
class IGeometryRenderer;
class TeleportComponent;

// What both styles share: the snap turn, the free flight and its ray.
class TS_API LocomotionStyle : public ToolComponent
{
public:
    // Flick directions.
    enum Flick : int32_t
    {
        FlickNone = 0,
        FlickUp = 1,
        FlickDown = 2,
        FlickLeft = 3,
        FlickRight = 4,
    };
    static constexpr float k_turnRadians = 0.7853982f;
    static constexpr float k_maxRamp = 2.0f;

    using ToolComponent::ToolComponent;

    virtual void Reset() = 0;
    virtual int32_t GetFlickDirection() const = 0;
    virtual bool UsesThumbstick() const = 0;
    // Aiming a teleport or flying: the style has the stick.
    virtual bool IsActive() const;

    // Turns the world by 45 degrees (right: clockwise seen from above) about the head, which stays in place.
    // Nothing without the hand's "SwipeToRotate" key, in "demoMode" or in mirror mode.
    void SnapTurn(bool right);
    // One step of free flight along the controller's pointing direction, accelerating to twice the speed
    // over two seconds.
    void FreeFlyMove(float dt);
    void DrawFreeFlyRay(float dt);
    float GetRamp() const { return m_ramp; }

    // A dashed line from a to b: dashes and gaps of 0.03, scrolling by speed * 0.01 a call through one
    // phase shared by every caller; with `fade` the alpha falls towards b.
    static void AddDashedLine(IGeometryRenderer& renderer, const glm::vec3& a, const glm::vec3& b, float width,
                              const glm::ivec4& colour, float speed, bool fade);

protected:
    ToolServices* GetCore() const;
    TeleportComponent* Teleport() const;
    QV::VR::IControllerPtr Controller() const;
    // The controller frame (world matrix times the controller's rotation) and the tilt of its pointing axis.
    glm::mat4 ControllerFrame() const;
    float Tilt() const;
    bool HandKey(const char* primaryKey, const char* secondaryKey) const;
    bool IsButtonPressed(int32_t button) const;
    glm::vec2 Stick() const;
    bool TeleportAiming() const;
    void CancelTeleport() const;

    float m_ramp = 0.0f;
};

class TS_API ThumbstickLocomotion final : public LocomotionStyle
{
public:
    static constexpr float k_flick = 0.85f;
    static constexpr float k_turnRearm = 0.6f;
    static constexpr float k_rest = 0.2f;
    static constexpr float k_flyTilt = 20.0f;

    using LocomotionStyle::LocomotionStyle;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    void Update(float dt) override;
    void Reset() override;
    int32_t GetFlickDirection() const override;
    bool UsesThumbstick() const override { return true; }
    bool IsActive() const override;

    bool IsLatched() const { return m_latched; }
    bool IsFlying() const { return m_flying; }

private:
    bool m_latched = false;
    bool m_flying = false;
    bool m_pendingLeft = false;
    bool m_pendingRight = false;
};

class TS_API TouchpadLocomotion final : public LocomotionStyle
{
public:
    static constexpr float k_swipeLength = 0.4f;
    static constexpr float k_swipeCosine = 0.866f;
    static constexpr float k_tapMin = 0.05f;
    static constexpr float k_tapMax = 0.35f;
    static constexpr float k_flyTilt = 20.0f;

    using LocomotionStyle::LocomotionStyle;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;
    void Reset() override { m_reset = true; }
    int32_t GetFlickDirection() const override;
    bool UsesThumbstick() const override { return false; }
    bool IsActive() const override;

    bool IsFlying() const { return m_flying; }

private:
    glm::vec2 m_touchStart{0.0f};
    glm::vec2 m_touchCurrent{0.0f};
    float m_touchTime = 0.0f;
    bool m_reset = false;
    bool m_flying = false;
    // The hand that started the swipe (true: primary); only meaningful once set.
    bool m_flyHand = false;
    bool m_flyHandSet = false;
};

class TS_API SwipeControlComponent : public ToolComponent
{
public:
    explicit SwipeControlComponent(Tool* owner);
    ~SwipeControlComponent() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Picks the style for the headset in use (while the picture goes through the virtual display and not on
    // the spatial display), then runs its update.
    void Update(float dt) override;

    bool UsesThumbstick() const;
    // The current style's reset (the stick is ignored until it comes back to the centre).
    void ResetTarget();
    // True when a style is chosen and it has the stick (aiming or flying).
    bool IsTargetActive() const;

    LocomotionStyle* GetCurrentStyle() const { return m_current.get(); }
    ThumbstickLocomotion& GetThumbstickStyle() const { return *m_thumbstick; }
    TouchpadLocomotion& GetTouchpadStyle() const { return *m_touchpad; }

private:
    int32_t m_lastHeadsetKind = 5;
    std::shared_ptr<LocomotionStyle> m_current;
    std::shared_ptr<ThumbstickLocomotion> m_thumbstick;
    std::shared_ptr<TouchpadLocomotion> m_touchpad;
};

#pragma once

// Grabs the interactive objects of the room (ObjectScene) with a controller and moves them. While nothing is
// held, the object at the pointer tip is hovered (the scene's highlight, the object's hover callbacks, a haptic
// pulse of 1.0 on a new object); the trigger grabs it (a pulse of 0.25) and the object then keeps the offset to
// the controller that it had at the grab. When both hands hold the same object and it takes two-handed grabs,
// the primary hand's mover turns and scales it about the hands' midpoint: the scale follows the distance
// between the hands, the turn half the turn of the line between the pointer tips. The reference data of a
// two-handed grab always lives in the primary hand's mover and points from the secondary tip to the primary
// tip. The menus start a grab through SetGrab to drag the virtual display.
//
// Frame thread only; the two hands' movers read each other's records without locks.

#include <memory>
#include <utility>

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"

class ToolServices;
class InteractiveObject;

class TS_API DefaultToolObjectMover : public ToolComponent
{
public:
    static constexpr float k_tipHysteresis = 0.05f;
    static constexpr float k_grabPulse = 0.25f;
    static constexpr float k_hoverPulse = 1.0f;

    struct ObjectGrab
    {
        bool grabbing = false;
        std::weak_ptr<InteractiveObject> target;
        std::weak_ptr<InteractiveObject> lastReleased;
        glm::mat4 objectTransformAtGrab{1.0f};
        glm::mat4 newTransform{1.0f};
        glm::mat4 controllerPoseAtGrab{1.0f};
        glm::vec3 lastTip{0.0f};
    };

    using ToolComponent::ToolComponent;
    ~DefaultToolObjectMover() override;

    // Only the trigger is handled.
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // The pointer tips of `controller` and of `other` (both the first when there is no other).
    std::pair<glm::vec3, glm::vec3> GetPointerTips(const QV::VR::IControllerPtr& controller,
                                                   const QV::VR::IControllerPtr& other) const;
    // Stores the controller's room pose into the grab.
    void RecordControllerPose(ObjectGrab& grab, const QV::VR::IControllerPtr& controller) const;
    void SetGrab(const ObjectGrab& grab) { m_grab = grab; }
    // Set by the transformation tool while its trigger holds a grabbed project.
    void SetHolding(bool holding) { m_holding = holding; }
    bool IsHolding() const { return m_holding; }
    const ObjectGrab& GetGrab() const { return m_grab; }
    // Hovering and one-handed movement of this frame.
    void UpdateSingleHand(const QV::VR::IControllerPtr& controller, ToolServices* core, DefaultToolScene* scene);

    // Two-handed reference data (meaningful in the primary hand's mover).
    const glm::vec3& GetTwoHandVector() const { return m_twoHandVector; }
    const glm::vec3& GetTwoHandMidpoint() const { return m_twoHandMidpoint; }

    // The controller's translation to its room position times its room orientation.
    static glm::mat4 RoomPose(const ToolServices* core, const QV::VR::IControllerPtr& controller);
    // The turn of a two-handed grab: half of the turn from `from` to `to`.
    static glm::mat4 TwoHandRotation(const glm::vec3& from, const glm::vec3& to);

private:
    QV::VR::IControllerPtr FindOtherController() const;
    DefaultToolObjectMover* FindOtherMover(const QV::VR::IControllerPtr& other) const;
    void EndGrab();

    glm::vec3 m_twoHandVector{0.0f};
    glm::vec3 m_twoHandMidpoint{0.0f};
    ObjectGrab m_grab;
    bool m_holding = false;
};

#pragma once

// Grab-to-move locomotion: while the flip menu's grab-to-move toggle is on (and mirror mode is off), pressing the
// trigger grabs the world at the controller and moving the controller drags the world with it. Both hands'
// tools carry an instance; the grab itself is one process-wide state, so it belongs to one hand at a time and
// passes to the other hand when the grabbing hand lets go while the other holds its trigger.

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"

class ToolServices;

class TS_API MovementComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    // Anchors the grab at the controller in the movement component of the active tool of its hand (through the
    // tool chain); false, with no anchor set, when there is none.
    bool StartGrab(const QV::VR::IControllerPtr& controller);

    const glm::vec3& GetAnchor() const { return m_anchor; }
    static bool IsGrabbing();
    // True for the primary hand.
    static bool GetGrabbingHand();
    static bool IsEnabled();
    // Forgets the process-wide grab (tests, and a new session).
    static void ResetShared();

private:
    ToolServices* GetCore() const;
    void RefreshEnabled() const;

    glm::vec3 m_anchor{0.0f};
};

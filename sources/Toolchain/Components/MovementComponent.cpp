/*
 * Moves the world transform's position against the motion of the grabbing hand. A trigger press
 * stores an anchor in the component of that hand's active tool and the rest of the grab in one
 * state shared by both hands. Update then works out the new position each frame, in the instance
 * whose own controller is the grabbing one. It first refreshes the enabled flag, which the press
 * and release handlers depend on.
 */
#include "Toolchain/Components/MovementComponent.h"

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Components/WorldTurn.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/FlipMenu.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
// The grab shared by both hands (frame thread only).
struct MovementGrabState
{
    bool enabled = false;
    bool grabbing = false;
    bool primaryHand = false;
    float startAngle = 0.0f;
    glm::vec3 startPosition{0.0f};
};
MovementGrabState g_movementGrab;

bool MovementMirrorMode(const ToolServices* core)
{
    const StateSync::WorldState* state = core ? core->GetWorldState() : nullptr;
    return state && state->IsMirrorModeEnabled();
}

bool MovementTriggerPressed(const QV::VR::IControllerPtr& controller)
{
    if (!controller)
        return false;
    // The list may be shorter than the trigger's index, so its size is tested before the read. A
    // value of 1 does not count as pressed; 2 and above do.
    const std::vector<int32_t>& buttons = controller->GetButtons();
    return buttons.size() > size_t(QV::VR::IController::Trigger) && buttons[QV::VR::IController::Trigger] >= 2;
}
} // namespace

bool MovementComponent::IsGrabbing() { return g_movementGrab.grabbing; }
bool MovementComponent::GetGrabbingHand() { return g_movementGrab.primaryHand; }
bool MovementComponent::IsEnabled() { return g_movementGrab.enabled; }
void MovementComponent::ResetShared() { g_movementGrab = MovementGrabState(); }

ToolServices* MovementComponent::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

void MovementComponent::RefreshEnabled() const
{
    const ToolServices* core = GetCore();
    const FlipMenu* flip = core ? core->GetFlipMenu() : nullptr;
    g_movementGrab.enabled = flip && flip->IsGrabToMove() && !MovementMirrorMode(core);
}

bool MovementComponent::StartGrab(const QV::VR::IControllerPtr& controller)
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    const std::shared_ptr<Tool> tool = chain && controller ? chain->GetActiveTool(controller) : nullptr;
    MovementComponent* movement = tool ? tool->GetComponent<MovementComponent>() : nullptr;
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!movement || !world)
        return false;
    // The anchor goes to the component found through the controller, which need not be this one:
    // on a handover it belongs to the other hand's tool, whose Update will read it.
    movement->m_anchor = controller->GetPosition();
    // With the anchor and the start position taken together the first shift is zero, so the world
    // does not jump when a grab begins.
    g_movementGrab.startPosition = world->GetPosition();
    return true;
}

bool MovementComponent::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (!g_movementGrab.enabled || button != QV::VR::IController::Trigger || !controller)
        return false;
    // Without a movement component in the hand's active tool there is no anchor: the grab does not begin.
    if (StartGrab(controller))
    {
        const ToolServices* core = GetCore();
        g_movementGrab.startAngle = core && core->GetVRWorldTransform() ? WorldTurnAngle(*core->GetVRWorldTransform()) : 0.0f;
        g_movementGrab.primaryHand = !controller->m_secondary;
        g_movementGrab.grabbing = true;
    }
    // Returned even when StartGrab failed; in that case a grab already held by the other hand goes
    // on unchanged.
    return true;
}

bool MovementComponent::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                  QV::VR::IController::Button button)
{
    // A release by the hand that does not own the grab is ignored, so it cannot end the other
    // hand's drag.
    if (!g_movementGrab.enabled || !controller ||
        (button != QV::VR::IController::Grip && button != QV::VR::IController::Trigger) ||
        g_movementGrab.primaryHand != !controller->m_secondary)
        return false;
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    const std::shared_ptr<Tool> otherTool = chain && other ? chain->GetActiveTool(other) : nullptr;
    if (g_movementGrab.grabbing && other && MovementTriggerPressed(other) && otherTool &&
        otherTool->GetComponent<MovementComponent>())
    {
        // The grab passes over with a fresh anchor and start position, so the drag continues from
        // where the world is now.
        g_movementGrab.primaryHand = !other->m_secondary;
        g_movementGrab.grabbing = StartGrab(other);
    }
    else
        g_movementGrab.grabbing = false;
    return true;
}

void MovementComponent::Update(float)
{
    RefreshEnabled();
    const QV::VR::IControllerPtr own = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!own)
        return;
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    QV::VR::IControllerPtr other;
    if (chain)
        other = chain->GetController() == own ? chain->GetOtherController() : chain->GetController();
    // Runs in each enabled frame with this trigger up, so a grab ends even if no release event
    // arrived.
    if (g_movementGrab.enabled && !MovementTriggerPressed(own))
        OnUnpress(own, other, QV::VR::IController::Trigger);

    ToolServices* core = GetCore();
    QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    const bool primary = !own->m_secondary;
    const bool viewVisible = display && display->IsViewVisible(primary ? 11 : 10);
    if (g_movementGrab.enabled && world && MovementTriggerPressed(own) && !viewVisible &&
        g_movementGrab.primaryHand == primary && g_movementGrab.grabbing && !MovementMirrorMode(core))
    {
        // The controller's offset is turned about z by the angle stored at the press. With angle
        // 0, an anchor x of 1.0 and a hand at 0.8, the shift is 0.2 along x; with a quarter turn
        // it is 0.2 along y.
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), g_movementGrab.startAngle, glm::vec3(0.0f, 0.0f, 1.0f));
        const glm::vec3 shift(turn * glm::vec4(m_anchor - own->GetPosition(), 0.0f));
        // Computed from the start position, not added to the last one, so rounding does not build
        // up over a long drag.
        world->SetPosition(g_movementGrab.startPosition + shift);
    }
}

#include "Toolchain/Components/DefaultToolObjectMover.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Media/Presentations/Podium.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Tool.h"
#include "SceneObjects/Tutorial/Tutorial.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/FlipMenu.h"

namespace
{
// Below this the hands' distance at the grab gives no usable scale ratio.
constexpr float k_moverMinimumGrabDistance = 1e-6f;
constexpr float k_moverLinearMixAbove = 0.9999999f;

bool MoverIsPrimary(const QV::VR::IControllerPtr& controller) { return controller && !controller->m_secondary; }

glm::vec3 MoverMappedPosition(const ToolServices* core, const QV::VR::IControllerPtr& controller)
{
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
}

glm::mat4 MoverRoomOrientation(const ToolServices* core, const QV::VR::IControllerPtr& controller)
{
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
}

glm::vec3 MoverApply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// The flip menu stays closed while the hand without the wrist menu holds its trigger with nothing grabbed.
void MoverAllowFlipMenu(const ToolServices* core, const QV::VR::IControllerPtr& controller, bool allowed)
{
    if (MoverIsPrimary(controller) == ConfigManager::GetBoolVariable("isPrimaryWristHand"))
        return;
    if (FlipMenu* menu = core ? core->GetFlipMenu() : nullptr)
        menu->SetEnabled(allowed);
}

void MoverPulse(const QV::VR::IControllerPtr& controller, float strength)
{
    if (controller)
        controller->SetAxisPulse(strength, 0);
}
} // namespace

DefaultToolObjectMover::~DefaultToolObjectMover() = default;

glm::mat4 DefaultToolObjectMover::RoomPose(const ToolServices* core, const QV::VR::IControllerPtr& controller)
{
    if (!controller)
        return glm::mat4(1.0f);
    return glm::translate(glm::mat4(1.0f), MoverMappedPosition(core, controller)) *
           MoverRoomOrientation(core, controller);
}

glm::mat4 DefaultToolObjectMover::TwoHandRotation(const glm::vec3& from, const glm::vec3& to)
{
    const glm::vec3 axis = glm::cross(from, to);
    glm::vec4 q(axis, glm::dot(from, to) + 1.0f);
    const float length = glm::length(q);
    q = length > 0.0f ? q / length : glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // Half way from the identity to q: a spherical step without a sign flip, a linear one when q is (nearly)
    // the identity, where the sine of the angle vanishes.
    glm::vec4 r;
    if (q.w > k_moverLinearMixAbove)
    {
        r = glm::vec4(0.5f * glm::vec3(q), 0.5f + 0.5f * q.w);
    }
    else
    {
        const float theta = std::acos(glm::clamp(q.w, -1.0f, 1.0f));
        const float k = std::sin(0.5f * theta) / std::sin(theta);
        r = glm::vec4(k * glm::vec3(q), k * (1.0f + q.w));
    }
    return glm::mat4_cast(glm::quat(r.w, r.x, r.y, r.z));
}

std::pair<glm::vec3, glm::vec3> DefaultToolObjectMover::GetPointerTips(const QV::VR::IControllerPtr& controller,
                                                                       const QV::VR::IControllerPtr& other) const
{
    const glm::vec3 tip = GetPointerTip(controller);
    return {tip, other ? GetPointerTip(other) : tip};
}

void DefaultToolObjectMover::RecordControllerPose(ObjectGrab& grab, const QV::VR::IControllerPtr& controller) const
{
    const Tool* tool = GetOwner();
    grab.controllerPoseAtGrab = RoomPose(tool ? tool->GetCore() : nullptr, controller);
}

QV::VR::IControllerPtr DefaultToolObjectMover::FindOtherController() const
{
    const Tool* tool = GetOwner();
    const DefaultToolDevices* devices = GetDevices();
    if (!tool || !devices)
        return nullptr;
    return tool->GetController() == devices->GetHandController0() ? devices->GetHandController1()
                                                                     : devices->GetHandController0();
}

DefaultToolObjectMover* DefaultToolObjectMover::FindOtherMover(const QV::VR::IControllerPtr& other) const
{
    const Tool* tool = GetOwner();
    const std::shared_ptr<Toolchain> chain = tool ? tool->GetOwner() : nullptr;
    if (!chain || !other)
        return nullptr;
    const std::shared_ptr<Tool> otherTool = chain->GetActiveTool(other);
    DefaultToolObjectMover* mover = otherTool ? otherTool->GetObjectMover() : nullptr;
    return mover == this ? nullptr : mover;
}

void DefaultToolObjectMover::EndGrab()
{
    m_grab.objectTransformAtGrab = glm::mat4(1.0f);
    m_grab.grabbing = false;
}

bool DefaultToolObjectMover::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                     QV::VR::IController::Button button)
{
    if (button != QV::VR::IController::Trigger || !controller)
        return false;
    // A tutorial step may keep the objects where they are.
    if (Tutorial::GetInstance().GetStepSetting("NoObjectMover"))
        return false;
    const Tool* tool = GetOwner();
    ToolServices* core = tool ? tool->GetCore() : nullptr;

    const std::vector<int32_t>& states = controller->GetButtons();
    if (states.size() > size_t(QV::VR::IController::Trigger) && states[QV::VR::IController::Trigger] == 3)
    {
        if (ImageArc* arc = core ? core->GetImageArc() : nullptr)
        {
            arc->SetDragHand(MoverIsPrimary(controller) ? 1 : 0);
            arc->BeginDrag(MoverMappedPosition(core, controller));
        }
    }

    const std::shared_ptr<InteractiveObject> object = m_grab.target.lock();
    if (!object || m_grab.grabbing)
    {
        MoverAllowFlipMenu(core, controller, false);
        return false;
    }

    if (object->m_pulseOnContact)
        MoverPulse(controller, k_grabPulse);
    RecordControllerPose(m_grab, controller);
    const auto [tip, otherTip] = GetPointerTips(controller, other);
    m_grab.objectTransformAtGrab = object->GetTransform();

    DefaultToolObjectMover* otherMover = FindOtherMover(other);
    if (otherMover && otherMover->m_grab.target.lock() == object && object->IsScalable())
    {
        const glm::mat4 inverse = glm::inverse(m_grab.objectTransformAtGrab);
        const glm::vec3 a = MoverApply(inverse, tip);
        const glm::vec3 b = MoverApply(inverse, otherTip);
        RecordControllerPose(otherMover->m_grab, other);
        if (MoverIsPrimary(controller))
        {
            m_twoHandVector = a - b;
            m_twoHandMidpoint = 0.5f * (a + b);
        }
        else
        {
            otherMover->m_twoHandVector = b - a;
            otherMover->m_twoHandMidpoint = 0.5f * (a + b);
            otherMover->m_grab.objectTransformAtGrab = m_grab.objectTransformAtGrab;
        }
    }

    m_grab.grabbing = true;
    if (!object->m_held && object->m_grabCallback)
        object->m_grabCallback();
    object->m_held = true;
    object->m_grabbedOnce = true;
    m_grab.objectTransformAtGrab = object->GetTransform();
    return true;
}

bool DefaultToolObjectMover::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                       QV::VR::IController::Button button)
{
    if (button != QV::VR::IController::Trigger || !controller)
        return false;
    const Tool* tool = GetOwner();
    ToolServices* core = tool ? tool->GetCore() : nullptr;
    MoverAllowFlipMenu(core, controller, true);

    const std::shared_ptr<InteractiveObject> object = m_grab.target.lock();
    const std::shared_ptr<InteractiveObject> released = m_grab.lastReleased.lock();
    if (released && released != object && released->m_deselectCallback)
        released->m_deselectCallback();

    if (!m_grab.grabbing || !object)
    {
        // A grab whose object went away ends with the trigger, so that the hand can grab again.
        if (m_grab.grabbing)
            EndGrab();
        return false;
    }

    m_grab.objectTransformAtGrab = object->GetTransform();
    DefaultToolObjectMover* otherMover = FindOtherMover(other);
    if (otherMover && otherMover->m_grab.target.lock() == object)
    {
        // The other hand carries on alone from where the object is now.
        RecordControllerPose(otherMover->m_grab, other);
        otherMover->m_grab.objectTransformAtGrab = object->GetTransform();
    }
    if (object->m_held && object->m_releaseCallback)
        object->m_releaseCallback();
    object->m_held = false;
    EndGrab();
    m_grab.lastReleased = object;
    Tutorial::GetInstance().OnEvent("MenuMoveStep");
    return true;
}

void DefaultToolObjectMover::Update(float)
{
    Tool* tool = GetOwner();
    if (!tool)
        return;
    ToolServices* core = tool->GetCore();
    const QV::VR::IControllerPtr& controller = tool->GetController();
    UpdateSingleHand(controller, core, GetScene());
    if (!controller)
        return;

    // The podium keeps the reset button by the first hand.
    if (Podium* podium = core ? core->GetPodium() : nullptr)
    {
        const glm::mat4 pose = RoomPose(core, controller);
        if (MoverIsPrimary(controller))
        {
            podium->SetHandPosition(glm::vec3(pose[3]));
            podium->SetHandTransform(pose);
        }
        else
        {
            podium->SetOtherHandPosition(glm::vec3(pose[3]));
            podium->SetOtherHandTransform(pose);
        }
    }

    if (MoverIsPrimary(controller))
        if (ImageArc* arc = core ? core->GetImageArc() : nullptr)
            arc->SetDragPoint(MoverMappedPosition(core, controller));

    const std::shared_ptr<InteractiveObject> object = m_grab.target.lock();
    if (!tool->GetOwner() || !object || !m_grab.grabbing)
        return;

    const QV::VR::IControllerPtr other = FindOtherController();
    const DefaultToolObjectMover* otherMover = FindOtherMover(other);
    const ObjectGrab otherGrab = otherMover ? otherMover->m_grab : ObjectGrab();
    const bool twoHanded = object->IsScalable() && otherGrab.grabbing && otherGrab.target.lock() == object;
    const bool primary = MoverIsPrimary(controller);
    if (twoHanded && primary)
    {
        const float d0 = glm::distance(glm::vec3(m_grab.controllerPoseAtGrab[3]),
                                       glm::vec3(otherGrab.controllerPoseAtGrab[3]));
        const float d1 = glm::distance(controller->GetPosition(), other->GetPosition());
        // Both poses at one point (lost tracking): no ratio to scale by.
        const float scale = d0 < k_moverMinimumGrabDistance ? 1.0f : d1 / d0;
        const auto [tip, otherTip] = GetPointerTips(controller, other);
        const glm::mat4 inverse = glm::inverse(m_grab.objectTransformAtGrab);
        const glm::vec3 a = MoverApply(inverse, tip);
        const glm::vec3 b = MoverApply(inverse, otherTip);
        const glm::vec3 middle = 0.5f * (a + b);
        m_grab.newTransform = m_grab.objectTransformAtGrab * glm::translate(glm::mat4(1.0f), middle) *
                              TwoHandRotation(m_twoHandVector, a - b) *
                              glm::scale(glm::mat4(1.0f), glm::vec3(scale)) *
                              glm::translate(glm::mat4(1.0f), -m_twoHandMidpoint);
    }
    if (object->IsMovable() && (!twoHanded || primary))
        object->SetTransform(m_grab.newTransform);
}

void DefaultToolObjectMover::UpdateSingleHand(const QV::VR::IControllerPtr& controller, ToolServices* core,
                                              DefaultToolScene* scene)
{
    if (!controller)
    {
        if (scene && scene->IsHighlighted())
            scene->SetHighlighted(false);
        return;
    }
    const glm::vec3 tip = GetPointerTip(controller);
    const std::shared_ptr<InteractiveObject> current = m_grab.target.lock();
    const bool primary = MoverIsPrimary(controller);

    if (m_grab.grabbing && !current)
    {
        // The held object went away: the hand is free again.
        EndGrab();
    }

    if (!m_grab.grabbing)
    {
        if (scene)
            scene->SetHighlighted(false);
        ObjectScene* objects = core ? core->GetObjectScene() : nullptr;
        const std::shared_ptr<InteractiveObject> nearest = objects ? objects->FindNearest(tip, 0.0f) : nullptr;
        if (current && current != nearest)
        {
            bool& hovered = primary ? current->m_hoveredFirst : current->m_hoveredSecond;
            if (hovered)
            {
                if (current->m_hoverEndCallback)
                    current->m_hoverEndCallback(primary);
                hovered = false;
            }
        }
        if (nearest && nearest->m_enabled)
        {
            if (scene)
                scene->SetHighlighted(true);
            if (nearest != current && nearest->m_pulseOnContact)
                MoverPulse(controller, k_hoverPulse);
            bool& hovered = primary ? nearest->m_hoveredFirst : nearest->m_hoveredSecond;
            if (!hovered)
            {
                if (nearest->m_hoverBeginCallback)
                    nearest->m_hoverBeginCallback(primary);
                hovered = true;
            }
        }
        m_grab.target = nearest;
    }

    if (current && current->m_enabled && m_grab.grabbing)
    {
        if (scene)
            scene->SetHighlighted(true);
        if (glm::distance(tip, m_grab.lastTip) > k_tipHysteresis)
            m_grab.lastTip = tip;
        m_grab.newTransform = RoomPose(core, controller) * glm::inverse(m_grab.controllerPoseAtGrab) *
                              m_grab.objectTransformAtGrab;
    }
}

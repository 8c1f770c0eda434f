/*
 * Lets one hand edit the auto tracker's boxes: the trigger adds a box or grabs a hovered corner or
 * edge, and the grip held down turns the trigger into a delete button. Presses only set flags;
 * Update then moves the grabbed handle each frame, or else looks for the handle nearest to the
 * pointer tip. The tracker keeps the hovered indices per hand, and both the press and the release
 * read them from there. While the other hand is busy, this one neither hovers nor grabs.
 */
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolLogic.h"

#include <cmath>

#include "Toolchain/ToolServices.h"
#include "Annotations/AutoTracker/AutoTracker.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
using Button = QV::VR::IController::Button;

// Enter and leave keep the object's per-hand flag, so each callback fires once per change.
void AutoTrackingHoverEnter(InteractiveObject& object, bool rightHand)
{
    // The reference writes back into the object. Each hand has its own flag, so both can hover
    // over the same handle and leave it independently.
    bool& mark = rightHand ? object.m_hoveredFirst : object.m_hoveredSecond;
    if (mark)
        return;
    // The flag is set before the callback runs, so an enter for the same hand from inside it
    // returns at once.
    mark = true;
    if (object.m_hoverBeginCallback)
        object.m_hoverBeginCallback(rightHand);
}

void AutoTrackingHoverLeave(InteractiveObject& object, bool rightHand)
{
    bool& mark = rightHand ? object.m_hoveredFirst : object.m_hoveredSecond;
    if (!mark)
        return;
    mark = false;
    if (object.m_hoverEndCallback)
        object.m_hoverEndCallback(rightHand);
}
} // namespace

AutoTrackingToolLogic::AutoTrackingToolLogic(Tool* owner) : ToolComponent(owner) {}

// Ends the hover, so that a handle that outlives this component does not keep this hand's flag
// set.
AutoTrackingToolLogic::~AutoTrackingToolLogic() { LeaveHovered(); }

ToolServices* AutoTrackingToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// Without an owner the answer is false, which counts as the secondary hand.
bool AutoTrackingToolLogic::RightHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

std::shared_ptr<AutoTracker> AutoTrackingToolLogic::Tracker() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetAutoTracker() : nullptr;
}

// Unavailable means a project with exactly one frame: 1 gives true, 2 gives false. Without a
// project the answer is also false.
bool AutoTrackingToolLogic::IsUnavailable() const
{
    const VoxelProject* project = GetCurrentProject();
    return project && project->GetFrameCount() == 1;
}

// Goes from the other controller to its active tool and asks that for the same component type. The
// result is null when a link is missing or the search leads back to this hand.
const AutoTrackingToolLogic* AutoTrackingToolLogic::OtherHand() const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    const DefaultToolDevices* devices = GetDevices();
    if (!chain || !devices)
        return nullptr;
    const QV::VR::IControllerPtr other =
        RightHand() ? devices->GetSecondaryController() : devices->GetPrimaryController();
    if (!other || other == GetOwner()->GetController())
        return nullptr;
    const std::shared_ptr<Tool> tool = chain->GetActiveTool(other);
    const AutoTrackingToolLogic* logic = tool ? tool->GetComponent<AutoTrackingToolLogic>() : nullptr;
    return logic == this ? nullptr : logic;
}

void AutoTrackingToolLogic::LeaveHovered()
{
    // The leave callback runs only while the tracker that supplied the handle still exists; the
    // references are dropped in either case.
    if (m_hoveredObject && !m_hoveredTracker.expired())
        AutoTrackingHoverLeave(*m_hoveredObject, RightHand());
    m_hoveredObject.reset();
    m_hoveredTracker.reset();
}

// [SECTION] Input

bool AutoTrackingToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    VoxelProject* project = GetCurrentProject();
    const std::shared_ptr<AutoTracker> tracker = project ? project->GetAutoTracker() : nullptr;
    if (!tracker)
        return false;
    const bool right = RightHand();
    switch (button)
    {
    case Button::Trigger:
    {
        const int corner = tracker->GetHoveredCorner(right).first;
        const int edge = tracker->GetHoveredEdge(right).first;
        // In delete mode a corner takes precedence over an edge. The press is consumed even with
        // nothing hovered, so no box is added while the grip is held.
        if (m_deleteMode)
        {
            if (corner >= 0)
                tracker->RemoveBox(corner);
            else if (edge >= 0)
                tracker->RemoveBox(edge);
            // The removed box's handles are gone from the scene: hold nothing of it.
            if (corner >= 0 || edge >= 0)
            {
                // Dropped directly rather than through LeaveHovered, which would run the end
                // callback of a deleted box's handle.
                m_hoveredObject.reset();
                m_hoveredTracker.reset();
            }
            return true;
        }
        if (OtherHandBusy())
            return true;
        if (corner >= 0 || edge >= 0)
        {
            // Exactly one of the two flags becomes true, the corner winning when both are hovered.
            m_draggingCorner = corner >= 0;
            m_movingBox = corner < 0;
            if (controller)
                controller->SetAxisPulse(k_grabPulseMs, 0);
            return true;
        }
        const glm::vec3 tip = GetPointerTipInProject(controller);
        const glm::vec3 stack = project->GetStackSize();
        // The root of 0.000625 is 0.025, so e is 2.5% of the stack's diagonal. A stack of 200 x
        // 200 x 100 has a diagonal of 300, giving e = 7.5 and a cube of side 15 around the tip.
        const float e = std::sqrt(0.000625f * glm::dot(stack, stack));
        tracker->AddBox(tip - glm::vec3(e), tip + glm::vec3(e));
        return true;
    }
    case Button::Grip:
        if (!IsBusy())
        {
            m_deleteMode = true;
            tracker->SetRemovalMark(true, right);
        }
        return false;
    default:
        return false;
    }
}

bool AutoTrackingToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    const std::shared_ptr<AutoTracker> tracker = Tracker();
    if (!tracker)
        return false;
    const bool right = RightHand();
    if (button == Button::Trigger)
    {
        // The box index is still the one grabbed, because Update does not search for handles
        // during a drag.
        if (m_draggingCorner)
            tracker->SetBoxToSave(tracker->GetHoveredCorner(right).first);
        else if (m_movingBox)
            tracker->SetBoxToSave(tracker->GetHoveredEdge(right).first);
        m_movingBox = false;
        m_draggingCorner = false;
    }
    else if (button == Button::Grip)
    {
        m_deleteMode = false;
        tracker->SetRemovalMark(false, right);
    }
    return false;
}

// [SECTION] Frame

void AutoTrackingToolLogic::Update(float)
{
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    const std::shared_ptr<AutoTracker> tracker = project ? project->GetAutoTracker() : nullptr;
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    // A preview capture stops all work here, while an ordinary capture only hides the tip sphere.
    const bool preview = keyFrames && keyFrames->GetIsCapturingPreview();
    if (!tracker || preview)
        return;
    const bool hidden = keyFrames && keyFrames->GetIsCapturing();
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    glm::vec3 projectTip = GetPointerTipInProject(controller);
    const glm::vec3 roomTip = GetPointerTip(controller);
    const bool right = RightHand();
    if (m_deleteMode)
        DrawDeleteCross(roomTip);
    if (m_draggingCorner)
        tracker->MoveCorner(projectTip, right);
    else if (m_movingBox)
        tracker->MoveEdge(projectTip, right);
    else if (!OtherHandBusy())
    {
        const ITransformation* transformation = project->GetTransformation();
        const float scale = transformation ? transformation->GetScale() : 1.0f;
        // Dividing the reach by the scale keeps it constant in the room: at scale 4 the search
        // radius in the project is a quarter of k_reach. A scale of zero or less is replaced by 1
        // to keep the division valid.
        Hover(*tracker, projectTip, scale > 0.0f ? scale : 1.0f);
    }
    if (!hidden)
        DrawTipSphere(roomTip);
}

void AutoTrackingToolLogic::Hover(AutoTracker& tracker, const glm::vec3& projectTip, float scale)
{
    const bool right = RightHand();
    // A project change leaves the hovered handle in a tracker no longer current: let it go there first.
    if (m_hoveredObject && m_hoveredTracker.lock().get() != &tracker)
        LeaveHovered();
    const std::shared_ptr<ObjectScene> scene = tracker.GetHandleScene();
    const std::shared_ptr<InteractiveObject> found = scene ? scene->FindNearest(projectTip, k_reach / scale) : nullptr;
    if (found)
    {
        // The old handle is left before the new one is entered. If the handle is unchanged, the
        // enter below does nothing, as its flag is already set.
        if (m_hoveredObject && m_hoveredObject != found)
            AutoTrackingHoverLeave(*m_hoveredObject, right);
        AutoTrackingHoverEnter(*found, right);
        m_hoveredObject = found;
        m_hoveredTracker = Tracker();
        return;
    }
    LeaveHovered();
    // Index -1 means nothing is hovered, so the next trigger press outside delete mode adds a box
    // instead of grabbing one.
    tracker.SetHoveredCorner(-1, -1, right);
    tracker.SetHoveredEdge(-1, -1, right);
}

// [SECTION] Marks

void AutoTrackingToolLogic::DrawDeleteCross(const glm::vec3& tip) const
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    // The cross is this user's alone: its lines go to a record that shares nothing, and the renderer's end
    // moves the shared record's start past them.
    UserGeometrySync unshared;
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 offset(0.0f);
        // Only one component is set per pass, so the three lines run along the room's x, y and z
        // axes and cross at the tip.
        offset[axis] = k_crossHalfLength;
        renderer->AddVertex(tip - offset, 0.001f, 255, 0, 0, 255);
        renderer->AddVertex(tip + offset, 0.001f, 255, 0, 0, 255);
        unshared.AppendLines();
        renderer->EndLines();
    }
}

void AutoTrackingToolLogic::DrawTipSphere(const glm::vec3& tip) const
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    renderer->AddVertex(tip, k_tipSphereSize, 255, 0, 0, 127);
    // Unlike the cross, the sphere goes into the shared record when there is one, and before
    // EndSpheres closes the batch.
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->AppendSpheres();
    renderer->EndSpheres();
}

/*
 * Marks skeleton nodes as visited and moves the user along the skeleton. Update picks the node
 * within reach of the pointer tip and times the held buttons; OnUnpress acts on that node and
 * those times. A short trigger press marks the node, a short touchpad press goes on to the next
 * one, and holding the touchpad undoes visits.
 */
#include "Toolchain/Components/ProofreadTool/ProofreadToolLogic.h"

#include "Toolchain/ToolServices.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/Projects/BaseProject.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/RadiusDialScene.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
const glm::ivec4 k_proofreadHighlight(90, 20, 255, 255);
} // namespace

BaseProject* ProofreadToolLogic::BoundProject() const
{
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetProject() : nullptr;
}

// Camera and world transform are optional here: a missing camera is passed as null and a missing
// transform gives the origin as the point.
void ProofreadToolLogic::MoveToNextNode(BaseProject& project, SWCManager& skeleton)
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    skeleton.TeleportToNextNode(&project, core ? core->GetCamera() : nullptr,
                                world ? world->TransformStoredPoint() : glm::vec3(0.0f));
}

bool ProofreadToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button == Button::Trigger)
    {
        m_triggerHeld = true;
        m_triggerTime = 0.0f;
        return true;
    }
    if (button == Button::Touchpad)
    {
        m_touchpadHeld = true;
        m_touchpadTime = 0.0f;
        return true;
    }
    return false;
}

bool ProofreadToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    BaseProject* project = BoundProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return false;
    if (button == Button::Trigger)
    {
        if (m_triggerTime < k_shortPressSeconds && m_nearestNode != -1)
        {
            // The visit is recorded before the JSON is written, so the written state includes it.
            // Only a leaf, the end of a branch, moves the user on; other nodes leave them in
            // place.
            skeleton->SetVisited(m_nearestNode);
            skeleton->WriteJSON(project);
            if (skeleton->IsLeaf(m_nearestNode))
                MoveToNextNode(*project, *skeleton);
        }
        m_triggerHeld = false;
        m_triggerTime = 0.0f;
        return true;
    }
    if (button == Button::Touchpad)
    {
        // Update resets the timer on an undo, so a release soon afterwards would look like a short
        // press. m_undoDone tells the two apart and is cleared here for the next press.
        if (m_touchpadTime >= k_shortPressSeconds || m_undoDone)
            m_undoDone = false;
        else
            MoveToNextNode(*project, *skeleton);
        m_touchpadHeld = false;
        m_touchpadTime = 0.0f;
        return true;
    }
    return false;
}

void ProofreadToolLogic::Update(float dt)
{
    if (m_triggerHeld)
        m_triggerTime += dt;
    if (m_touchpadHeld)
        m_touchpadTime += dt;
    BaseProject* project = BoundProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return;
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    const glm::vec3 tip = GetPointerTipInProject(controller);
    const SWCManager::NearestSWCPoint nearest = skeleton->GetNearestNode(tip);
    const ITransformation* placement = project->GetTransformation();
    const float scale = placement ? placement->GetScale() : 1.0f;
    // Measured from the node's surface and scaled from project to room units: a tip 5 units from
    // the centre of a node of radius 2, at scale 0.01, is 0.03 away. Inside the node the value is
    // negative and so counts as within reach.
    const float d = (glm::length(nearest.position - tip) - nearest.radius) * scale;
    m_nearestNode = nearest.id != -1 && d < k_reach && skeleton->IsReady(nearest.id) ? nearest.id : -1;
    DrawHighlight(controller);
    if (m_touchpadTime >= k_undoSeconds)
    {
        m_undoDone = true;
        // Restarting the timer lets a continued hold undo one more visit after each further
        // k_undoSeconds. The pulse is given only when UndoLastVisit reports success.
        m_touchpadTime = 0.0f;
        if (skeleton->UndoLastVisit(project) && controller)
            controller->SetAxisPulse(k_pulse, 0);
    }
}

void ProofreadToolLogic::DrawHighlight(const QV::VR::IControllerPtr&)
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    BaseProject* project = BoundProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (m_nearestNode == -1 || !renderer || !skeleton)
        return;
    const ITransformation* placement = project->GetTransformation();
    const SWCVertexInfo vertex = skeleton->GetVertex(m_nearestNode);
    // The w of 1 lets the placement's translation apply to the position. The radius is not covered
    // by this matrix, so it is multiplied by the scale separately below.
    const glm::vec3 at =
        placement ? glm::vec3(placement->GetCorrectedTransform() * glm::vec4(vertex.position, 1.0f)) : vertex.position;
    const float scale = placement ? placement->GetScale() : 1.0f;
    renderer->AddVertex(at, vertex.radius * k_highlightScale * scale * RadiusDialScene::SkeletonScale(*skeleton),
                        k_proofreadHighlight.r, k_proofreadHighlight.g, k_proofreadHighlight.b,
                        k_proofreadHighlight.a);
    renderer->EndSpheres();
}

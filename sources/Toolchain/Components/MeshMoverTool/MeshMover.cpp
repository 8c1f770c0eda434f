#include "Toolchain/Components/MeshMoverTool/MeshMover.h"

#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
constexpr int32_t k_moverPressedBit = 2;

bool MoverTriggerDown(const QV::VR::IControllerPtr& controller)
{
    const std::vector<int32_t>& words = controller->GetButtons();
    const size_t trigger = size_t(QV::VR::IController::Button::Trigger);
    return trigger < words.size() && (words[trigger] & k_moverPressedBit) != 0;
}

bool MoverHasSelection(const VoxelProject* project)
{
    const MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    return manager && manager->GetSelectedMesh();
}

bool MoverFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

// The room position of the controller, as the tool chain draws its ray from it.
glm::vec3 MoverRoomPosition(const ToolServices& core, const QV::VR::IControllerPtr& controller)
{
    const glm::vec3 tracked = controller->GetPosition() + glm::vec3(controller->GetTransform()[3]);
    const QV::VRWorldTransform* world = core.GetVRWorldTransform();
    return world ? world->TransformPoint(tracked) : tracked;
}

// The mesh a move takes: the manager's selected mesh. (The set's highlighted meshes include the ones a hand
// merely points at, which must not move.)
std::shared_ptr<SurfaceMesh> MoverMesh(const VoxelProject& project)
{
    const MeshManager* manager = project.GetMeshManager();
    return manager ? manager->GetSelectedMesh() : nullptr;
}

// The mesh's world transform in the set's frame: set transform x mesh transform.
glm::mat4 MoverMeshBase(const VoxelProject& project)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> mesh = MoverMesh(project);
    if (!set || !mesh)
        return set ? set->GetTransform() : glm::mat4(1.0f);
    return set->GetTransform() * mesh->GetTransform();
}
} // namespace

glm::mat4 MeshMover::s_boundBase(1.0f);
glm::mat4 MeshMover::s_attachedBase(1.0f);

MeshMover::MeshMover(Tool* owner) : ToolComponent(owner) {}

ToolServices* MeshMover::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

VoxelProject* MeshMover::Bound() const
{
    const ToolServices* core = GetCore();
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

VoxelProject* MeshMover::Attached() const
{
    const ToolServices* core = GetCore();
    return core ? core->GetAttachedProject() : nullptr;
}

glm::mat4 MeshMover::GripInMeshFrame(const ToolServices& core, const VoxelProject& project,
                                     const QV::VR::IControllerPtr& controller)
{
    const QV::VRWorldTransform* world = core.GetVRWorldTransform();
    glm::mat4 orientation = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::vec3 position = MoverRoomPosition(core, controller);
    const ITransformation* t = project.GetTransformation();
    if (!t)
        return glm::translate(glm::mat4(1.0f), position) * orientation;
    // The set is placed by the project's room transform: the hand is taken into that frame, and its
    // orientation is turned back by the frame's turn (the frame's columns without their lengths).
    const glm::mat4 frame = t->GetTransform();
    glm::mat4 turn = frame;
    for (int c = 0; c < 3; ++c)
    {
        const float length = glm::length(glm::vec3(turn[c]));
        turn[c] = length > 0.0f ? turn[c] / length : glm::vec4(0.0f);
    }
    turn[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::vec3 q(glm::inverse(frame) * glm::vec4(position, 1.0f));
    return glm::translate(glm::mat4(1.0f), q) * glm::transpose(turn) * orientation;
}

void MeshMover::BeginGrab(const QV::VR::IControllerPtr& controller)
{
    const ToolServices* core = GetCore();
    if (!core || !controller)
        return;
    if (VoxelProject* bound = Bound())
        m_boundStartPose = GripInMeshFrame(*core, *bound, controller);
    if (VoxelProject* attached = Attached())
        m_attachedStartPose = GripInMeshFrame(*core, *attached, controller);
}

void MeshMover::Grab(const QV::VR::IControllerPtr& controller)
{
    VoxelProject* bound = Bound();
    if (!bound || !controller)
        return;
    BeginGrab(controller);
    VoxelProject* attached = Attached();
    if (MoverHasSelection(bound))
    {
        s_boundBase = MoverMeshBase(*bound);
        m_grabTarget = k_targetBound;
    }
    else if (MoverHasSelection(attached))
    {
        s_attachedBase = MoverMeshBase(*attached);
        m_grabTarget = k_targetAttached;
    }
    // A narration stops while the user moves a mesh.
    if (NarrationPlayer* narration = GetCore()->GetNarrationPlayer())
        if (narration->GetState() == NarrationPlayer::Playing)
            narration->PausePlaying();
}

bool MeshMover::ComputeResults(const QV::VR::IControllerPtr& controller)
{
    VoxelProject* bound = Bound();
    const ToolServices* core = GetCore();
    if (!controller || !bound || !core)
        return false;
    const glm::vec3 p = MoverRoomPosition(*core, controller);
    if (m_grabTarget == k_targetNone)
        return false;
    if (glm::length(p - m_lastPulsePosition) > k_pulseTravel)
    {
        m_lastPulsePosition = p;
        controller->SetAxisPulse(k_pulseStrength, 0);
    }
    m_boundResult = GripInMeshFrame(*core, *bound, controller) * glm::inverse(m_boundStartPose) * s_boundBase;
    VoxelProject* attached = Attached();
    m_attachedResult = GripInMeshFrame(*core, attached ? *attached : *bound, controller) *
                       glm::inverse(m_attachedStartPose) * s_attachedBase;
    return true;
}

void MeshMover::Apply(VoxelProject& project, const glm::mat4& result)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> mesh = MoverMesh(project);
    if (!set || !mesh)
        return;
    const glm::mat4 local = glm::inverse(set->GetTransform()) * result;
    // A degenerate start pose or set transform must never reach a stored transform.
    if (!MoverFinite(local))
        return;
    mesh->SetTransform(local);
    set->SetTransformDirty(true);
    set->SaveMeshTransform(local, mesh->GetName());
    if (MultiplayerClient* client = GetCore()->GetMultiplayerClient())
        client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
}

void MeshMover::Update(float)
{
    VoxelProject* bound = Bound();
    if (!bound)
        return;
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    const bool moving = ComputeResults(controller);
    if (moving && GetOwner()->GetOwner())
    {
        if (MoverHasSelection(bound))
            Apply(*bound, m_boundResult);
        else if (VoxelProject* attached = Attached(); MoverHasSelection(attached))
            Apply(*attached, m_attachedResult);
    }
    // With a headset or the spatial display, a trigger found up ends the move even without its release event.
    if (controller && DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(GetCore())) &&
        !MoverTriggerDown(controller) && m_grabTarget != k_targetNone)
        Release(controller);
}

void MeshMover::Release(const QV::VR::IControllerPtr&)
{
    VoxelProject* bound = Bound();
    if (!bound)
        return;
    // Every release ends the move, also when the selection went meanwhile: a move left running would carry the
    // next selected mesh off by the old grab's pose.
    m_grabTarget = k_targetNone;
    // While key frames are active the key frame under the time cursor takes the moved mesh.
    if (KeyFrameManager* keyFrames = GetCore()->GetKeyFrameManager())
        keyFrames->RefreshWorldStateKeyFrame();
}

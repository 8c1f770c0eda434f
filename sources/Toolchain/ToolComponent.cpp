/*
 * Gives tool components their do-nothing event defaults and the shared helpers for aiming and
 * drawing. The helpers go through the owning tool: to its sibling components directly, and to the
 * renderer, world transform and current project through its core. A pointer tip starts from the
 * controller's pose, is carried to room space by the world transform and, when asked for, on into
 * the project's coordinates.
 */
#include "Toolchain/ToolComponent.h"

#include "Toolchain/ToolServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Tool.h"

namespace
{
constexpr float k_toolPointerTipDistance = 0.07f;
constexpr float k_toolRayStart = 0.05f;
constexpr float k_toolDefaultRayLength = 1000.0f;

ToolServices* ToolComponentCore(const Tool* tool) { return tool ? tool->GetCore() : nullptr; }

glm::vec3 ToolPointToRoom(const ToolServices* core, const glm::vec3& point)
{
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    // Without a world transform the point comes back unchanged, so controller coordinates then
    // count as room coordinates.
    return world ? world->TransformPoint(point) : point;
}
} // namespace

ToolComponent::~ToolComponent() = default;

bool ToolComponent::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    // False leaves the event unconsumed, so a component that doesn't override this never stops the
    // "queue" components after it.
    return false;
}
bool ToolComponent::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    return false;
}
bool ToolComponent::OnTouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    return false;
}
bool ToolComponent::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    return false;
}
void ToolComponent::OnTwoControllers(QV::VR::IControllerPtr, QV::VR::IControllerPtr) {}
void ToolComponent::LoadParameters(const pugi::xml_node&) {}
void ToolComponent::Update(float) {}

DefaultToolScene* ToolComponent::GetScene() const { return m_owner ? m_owner->GetScene() : nullptr; }
DefaultToolDevices* ToolComponent::GetDevices() const { return m_owner ? m_owner->GetDevices() : nullptr; }
LinePointerComponent* ToolComponent::GetLinePointer() const
{
    return m_owner ? m_owner->GetComponent<LinePointerComponent>() : nullptr;
}

bool ToolComponent::HasBoundSecondProject() const
{
    return IsAttachedBoundToCurrent(ToolComponentCore(m_owner));
}

void ToolComponent::DrawForPeer(const StateSync::WorldState&, int) {}

glm::vec3 ToolComponent::GetPointerTip(const QV::VR::IControllerPtr& controller) const
{
    // The origin stands for "no controller" and can't be told from a real tip there, so callers
    // that care must test the controller themselves.
    if (!controller)
        return glm::vec3(0.0f);
    const glm::mat4& m = controller->GetTransform();
    // The controller points along its negative z axis, so subtracting column 2 moves the point
    // forward: with no rotation, 0.07 is taken off z.
    const glm::vec3 local = controller->GetPosition() + glm::vec3(m[3]) - k_toolPointerTipDistance * glm::vec3(m[2]);
    return ToolPointToRoom(ToolComponentCore(m_owner), local);
}

VoxelProject* ToolComponent::GetCurrentProject() const
{
    return CurrentVoxelProject(ToolComponentCore(m_owner));
}

glm::vec3 ToolComponent::GetPointerTipInProject(const QV::VR::IControllerPtr& controller) const
{
    const ToolServices* core = ToolComponentCore(m_owner);
    VoxelProject* project = CurrentVoxelProject(core);
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // This one test covers both a missing project and a project without a transformation.
    if (transformation == nullptr)
        return glm::vec3(0.0f);
    // With a null controller the tip is the room origin, which is still transformed, so the result
    // need not be (0, 0, 0).
    return transformation->TransformPositionToObjectSpace(GetPointerTip(controller));
}

void ToolComponent::DrawControllerRay(const QV::VR::IControllerPtr& controller, float length, float width,
                                      const glm::ivec3& colour, bool share) const
{
    const ToolServices* core = ToolComponentCore(m_owner);
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    // Returning before the first vertex means no half-built line is left in the renderer. A
    // renderer also implies a core, so core is used unchecked below.
    if (!controller || renderer == nullptr)
        return;
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 origin = ToolPointToRoom(core, controller->GetPosition());
    const glm::mat4 pose = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
    // Column 2 is a direction, so the world's translation doesn't affect it. It is not normalised:
    // any scale in the matrices also stretches the start offset and the reach.
    const glm::vec3 axis(pose[2]);
    // Example: length 2 with an unscaled, unrotated pose draws from 0.05 to 2 in front of the
    // origin along negative z; length 0 or -1 reaches 1000.
    const float reach = length > 0.0f ? length : k_toolDefaultRayLength;
    renderer->AddVertexRGB(origin - k_toolRayStart * axis, width, colour.r, colour.g, colour.b);
    renderer->AddVertexRGB(origin - reach * axis, width, colour.r, colour.g, colour.b);
    if (share && core->GetUserGeometrySync())
        core->GetUserGeometrySync()->AppendLines();
    renderer->EndLines();
}

/*
 * Connects the volume renderer to Core's projects, room session and menus, looking each of them up
 * anew on every call. Calls that carry an attached flag go to the project it names; the others go
 * to the current project, which CurrentProject picks. A null core, project or manager turns a call
 * into a no-op or an empty answer, so the renderer can call at any time.
 */
#include "Scene/Projects/CoreVolumeScene.h"

#include "Scene/Projects/SceneServices.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/Projects/SceneMenus.h"
#include "Multiplayer/MultiplayerClient.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Scene/RayCaster/RayCaster.h"

bool CoreVolumeScene::IsRoomActive() const
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->IsActiveState();
}

bool CoreVolumeScene::IsRoomConnected() const
{
    // Asks for the exact Connected state, where IsRoomActive leaves the judgement to the client.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->GetState() == MultiplayerClient::Connected;
}

void CoreVolumeScene::ShareShaderVariant(int32_t variant)
{
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateShaderVariant(variant);
}

void CoreVolumeScene::ShareShaderUniforms(const std::string& uniforms, bool attached)
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    if (attached)
        client->UpdateAttachedShaderUniforms(uniforms);
    else
        client->UpdateShaderUniforms(uniforms);
}

void CoreVolumeScene::AutomaticLevelsApplied(const std::string& uniforms, bool attached)
{
    // The menus are refreshed even when there are no uniforms to share. Sharing is held back while
    // the current voxel project measures its mask statistics.
    if (ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr)
        menus->RefreshProjectBaseState();
    VoxelProject* project = CurrentVoxelProject();
    if (uniforms.empty() || (project && project->IsMeasuringMaskStatistics()))
        return;
    ShareShaderUniforms(uniforms, attached);
}

void CoreVolumeScene::DrawWireBox(bool attached, const glm::vec3& corner0, const glm::vec3& corner1,
                                  const glm::mat4& transform, float dashLength, float lineWidth,
                                  const glm::ivec4& colour)
{
    if (!m_core)
        return;
    BaseProject* project = attached ? static_cast<BaseProject*>(m_core->GetAttachedProject()) : m_core->GetProject();
    // Draws into the front renderer, the one shown this frame; the back one may be in the hands of
    // the geometry task.
    if (IGeometryRenderer* renderer = project ? project->GetGrFront() : nullptr)
        renderer->DrawWireBox(corner0, corner1, transform, dashLength, lineWidth, colour);
}

IRaySampler* CoreVolumeScene::GetRaySampler() const
{
    BaseProject* project = CurrentProject();
    return project ? project->GetRayCaster() : nullptr;
}

std::shared_ptr<IPatchTarget> CoreVolumeScene::GetPatchTarget(bool attached) const
{
    if (!m_core)
        return nullptr;
    // The attached project is a voxel project by type. The bound one may be of another kind, and
    // then the cast and the result are null.
    VoxelProject* project =
        attached ? m_core->GetAttachedProject() : BaseProject::ToVoxelProject(m_core->GetProject());
    return project ? project->GetDataSliceRenderer() : nullptr;
}

std::optional<glm::ivec2> CoreVolumeScene::GetColocalisationChannels() const
{
    VoxelProject* project = CurrentVoxelProject();
    if (ROIManager* roi = project ? project->GetROIManager() : nullptr)
        return roi->GetColocChannels();
    return std::nullopt;
}

void CoreVolumeScene::MaskedVolumesReady()
{
    VoxelProject* project = CurrentVoxelProject();
    if (!project)
        return;
    // The region menus show the masked volumes: they are built again with the new counts.
    if (ROIManager* roi = project->GetROIManager())
        roi->SetAreMenusDirty({true, true});
    // Runs even if the project has no region manager, since the stack does not depend on the
    // menus.
    project->CreateStackForMaskMVD();
}

void CoreVolumeScene::IntensityListReady()
{
    if (VoxelProject* project = CurrentVoxelProject())
        project->CreateMeshByIntensity();
}

void CoreVolumeScene::MaskHistogramReady(uint16_t maskId, const std::vector<glm::vec4>& histogram)
{
    if (VoxelProject* project = CurrentVoxelProject())
        project->UpdateMaskMVD(maskId, histogram);
}

BaseProject* CoreVolumeScene::CurrentProject() const
{
    if (!m_core)
        return nullptr;
    // The attached project counts as current when it says so itself; in all other cases, also
    // without an attached one, the bound project is used.
    VoxelProject* attached = m_core->GetAttachedProject();
    return attached && attached->GetIsCurrent() ? attached : m_core->GetProject();
}

void CoreVolumeScene::ClearMaskEditingRegion()
{
    if (ROIManager* roi = CurrentProject() ? CurrentProject()->GetROIManager() : nullptr)
        roi->SelectRoiByID(0);
}

// Undoes the lock that HoldMaskEditingRegion sets and hides the region. The box itself is left as
// it was, and the room session is not told.
void CoreVolumeScene::ReleaseMaskEditingRegion()
{
    if (ROIManager* roi = CurrentProject() ? CurrentProject()->GetROIManager() : nullptr)
    {
        roi->SetEnableResizingForMaskOctree(false);
        roi->SetLocked(false);
        roi->SetShowRoi(false);
    }
}

// Stretches the region over the project's whole bounding box and locks it there for mask editing.
// Without a region manager or a transformation nothing is changed, so a half-set region cannot
// result.
void CoreVolumeScene::HoldMaskEditingRegion()
{
    BaseProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!roi || !transformation)
        return;
    const auto [first, second] = transformation->GetBoundingBox();
    roi->SetIsRoiDrawn(true);
    roi->SetRoiBB(first, second, true);
    roi->SetAreMenusDirty({true, true});
    roi->SetMaskEditMode(0);
    roi->SetEnableResizingForMaskOctree(false);
    roi->SetLocked(true);
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({roi->GetMin(), roi->GetMax()}, true, false);
}

VoxelProject* CoreVolumeScene::CurrentVoxelProject() const
{
    return BaseProject::ToVoxelProject(CurrentProject());
}

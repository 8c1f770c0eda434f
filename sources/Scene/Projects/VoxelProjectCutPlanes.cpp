// The volume project's cut planes and slab. The octree driver owns the ten plane slots and the current slot;
// the mesh set gets every plane placed, in its own coordinates, so that surfaces are cut like the volume. A
// slab is two planes in slots 0 and 1 that keep the layer between them.

#include <algorithm>

#include "Scene/Projects/SceneServices.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Scene/Projects/VoxelProject.h"

namespace
{
constexpr int k_planeSlots = 10;
constexpr int k_meshRenderNormal = 0;
constexpr int k_meshRenderSlab = 2;
} // namespace

void VoxelProject::SetCutPlaneObject(const glm::vec4& plane, bool flag)
{
    if (!m_octree)
        return;
    // A single plane replaces a slab whole: both slab planes go first.
    if (m_slabActive)
    {
        m_octree->ResetCutplane(true);
        m_slabActive = false;
    }
    m_octree->SetCutPlaneObject(plane, flag);
    if (m_meshSet)
        m_meshSet->SetCutPlane(plane, m_octree->GetCutplaneIndex());
}

void VoxelProject::SetSlab(const glm::vec4& first, const glm::vec4& second, bool flag)
{
    if (!m_octree)
        return;
    ResetCutPlaneObject();
    if (m_meshSet)
        m_meshSet->SetRenderMode(k_meshRenderSlab);
    m_octree->SetCutPlaneObject(first, flag);
    if (m_meshSet)
        m_meshSet->SetCutPlane(first, m_octree->GetCutplaneIndex());
    NextCutplaneObject();
    m_octree->SetCutPlaneObject(second, flag);
    if (m_meshSet)
        m_meshSet->SetCutPlane(second, m_octree->GetCutplaneIndex());
    PreviousCutplaneObject();
    if (MultiplayerClient* client = GetClient())
        client->UpdateCutplanes(m_octree->GetCutPlaneList());
    m_slabActive = true;
}

void VoxelProject::ResetCutPlaneObject()
{
    if (m_octree)
        m_octree->ResetCutplane(true);
    m_slabActive = false;
    if (m_meshSet)
        m_meshSet->SetRenderMode(k_meshRenderNormal);
}

void VoxelProject::NextCutplaneObject()
{
    if (m_octree)
        m_octree->NextCutplane();
}

void VoxelProject::PreviousCutplaneObject()
{
    if (m_octree)
        m_octree->PreviousCutplane();
}

int32_t VoxelProject::GetPlaneCount() const
{
    return m_octree ? m_octree->GetCutPlaneCount() : 0;
}

std::vector<glm::vec4> VoxelProject::GetPlaneList() const
{
    return m_octree ? m_octree->GetCutPlaneList() : std::vector<glm::vec4>(k_planeSlots, glm::vec4(0.0f));
}

void VoxelProject::SaveCutPlanes()
{
    std::vector<glm::vec4> kept;
    for (const glm::vec4& plane : GetPlaneList())
        if (plane != glm::vec4(0.0f))
            kept.push_back(plane);
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    db.SetValueInExperiment("cutPlaneList", kept);
}

void VoxelProject::SaveCutPlanesColorList()
{
    std::vector<glm::vec4> colours;
    colours.reserve(k_planeSlots);
    for (int i = 0; i < k_planeSlots; ++i)
        colours.push_back(m_cutPlaneManager ? m_cutPlaneManager->GetColor(i) : glm::vec4(0.0f));
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    db.SetValueInExperiment("cutPlanesColorList", colours);
}

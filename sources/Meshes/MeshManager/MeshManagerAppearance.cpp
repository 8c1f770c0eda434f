// The mesh manager's appearance tables (colours, tag opacities, the global opacity), the selected mesh and the
// meshes under the hands, and how they are shared with the other users of a room.

#include <algorithm>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// The room decides shared appearance while the client is connected or a narration plays or is paused.
bool MeshAppearanceFollowsRoom(const ManagerServices* core)
{
    // Both callers read GetWorldState() without a check after a true result, so a missing world
    // state has to give false here, even when connected or narrating.
    if (!core)
        return false;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    const bool narrating = narration && (narration->GetState() == NarrationPlayer::Playing ||
                                         narration->GetState() == NarrationPlayer::Paused);
    return (connected || narrating) && core->GetWorldState();
}

MeshSet* MeshAppearanceBoundSet(const ManagerServices* core)
{
    // Walks from the bound project to its voxels and on to their mesh set. The result is null when
    // a step is missing, and it is a raw pointer that does not keep the set alive.
    IAnnotatedProject* project = core ? AnnotatedBound(core) : nullptr;
    IAnnotatedProject* voxels = AnnotatedVoxels(project);
    return voxels ? voxels->GetMeshSetPtr().get() : nullptr;
}

} // namespace

glm::vec3 MeshManager::GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh)
{
    const glm::vec3 light(0.8f);
    if (!mesh)
        return light;
    // Two tables are searched in order: saved colours, then colours of meshes not saved yet. A
    // name in both gets its saved colour.
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string& name = mesh->GetName();
    if (const auto stored = m_storedColors.find(name); stored != m_storedColors.end())
        return stored->second;
    if (const auto created = m_newMeshColors.find(name); created != m_newMeshColors.end())
        return created->second;
    // The fallback is remembered, so this getter also writes to the table. From then on the stored
    // entry hides a new colour set under the same name.
    m_storedColors[name] = light;
    return light;
}

float MeshManager::GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh)
{
    // The global opacity is the starting value and every tag is folded into it. With a global 0.5
    // and tags 0.2 and 0.9, the result is 0.9 in highest mode and 0.2 otherwise. No mesh, or one
    // without tags, gives the global value.
    float opacity = m_globalOpacity;
    if (mesh)
        for (const std::string& tag : mesh->GetStoredTagNames())
        {
            // An unknown tag enters the table as 1.0 and an existing value is kept. In highest
            // mode such a tag alone makes the mesh fully opaque; in lowest mode it leaves an
            // opacity up to 1.0 as it is.
            const float tagOpacity = m_tagOpacities.try_emplace(tag, 1.0f).first->second;
            if (MeshAppearanceFollowsRoom(m_core))
                m_useHighestTagOpacity = m_core->GetWorldState()->Get(StateSync::Global::UseHighestTagOpacity);
            else
                m_useHighestTagOpacity = ConfigManager::GetBoolVariable("useHighestMeshTagOpacity");
            opacity = m_useHighestTagOpacity ? std::max(opacity, tagOpacity) : std::min(opacity, tagOpacity);
        }
    return opacity > 1.0f ? 1.0f : opacity;
}

std::vector<std::string> MeshManager::GetStoredMeshTags(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    if (!mesh || !m_db)
        return {};
    // A record that cannot be read counts as no tags, so callers need not handle an exception.
    try
    {
        return m_db->GetValueInExperiment("meshSpecificTags::" + mesh->GetName(), std::vector<std::string>());
    }
    catch (const std::exception& error)
    {
        Print(2, "The stored tags of %s cannot be read: %s\n", mesh->GetName().c_str(), error.what());
        return {};
    }
}

void MeshManager::SetTagOpacity(const std::string& tag, float opacity, bool store)
{
    // The table in memory changes in every case; the project is written only when asked for and
    // when it is not signed.
    m_tagOpacities[tag] = opacity;
    if (store && m_db && !m_isSigned)
        m_db->SetValueInExperiment("tagOpacities::" + tag, opacity);
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateSurfaceTagOpacities(m_tagOpacities);
}

void MeshManager::SetGlobalOpacity(float opacity)
{
    m_globalOpacity = opacity;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateSurfaceGlobalOpacity(opacity);
}

void MeshManager::SetNewMeshColor(const std::string& name, const glm::vec3& colour)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_newMeshColors[name] = colour;
}

void MeshManager::ClearNewMeshColors()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_newMeshColors.clear();
}

void MeshManager::SetSelectedMesh(std::shared_ptr<SurfaceMesh> mesh)
{
    // The old mesh is deselected before the new one is selected. In the reverse order, choosing
    // the current mesh again would leave it unselected.
    if (m_selectedMesh)
        m_selectedMesh->SetSelected(false);
    if (mesh)
        mesh->SetSelected(true);
    // After the move the parameter is empty, so the name sent below comes from the member. An
    // empty name stands for no selection, as FollowSharedAppearance reads it.
    m_selectedMesh = std::move(mesh);
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateSelectedMesh(m_selectedMesh ? m_selectedMesh->GetName() : std::string());
}

std::shared_ptr<SurfaceMesh> MeshManager::GetHandMesh(int hand) const
{
    // A hand other than 0 or 1 has no slot and gives null instead of reading past the array.
    return hand == 0 || hand == 1 ? m_handMeshes[hand] : nullptr;
}

void MeshManager::SetHandMesh(std::shared_ptr<SurfaceMesh> mesh, int hand)
{
    if (hand != 0 && hand != 1)
        return;
    std::shared_ptr<SurfaceMesh>& held = m_handMeshes[hand];
    // A mesh leaving the hand stays marked when it is also the selected mesh, because that mark
    // belongs to SetSelectedMesh.
    if (held && held != m_selectedMesh)
        held->SetSelected(false);
    if (mesh && !mesh->IsSelected())
        mesh->SetSelected(true);
    held = std::move(mesh);
}

void MeshManager::AddPendingMeshes(int32_t n)
{
    // A negative n counts down. The mutex is not recursive, so a caller must not hold it here.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingMeshCounter += n;
}

void MeshManager::FollowSharedAppearance()
{
    if (!m_core || !AnnotatedBound(m_core) || !MeshAppearanceFollowsRoom(m_core))
        return;
    // The pointer can be followed because MeshAppearanceFollowsRoom has just required it.
    const StateSync::WorldState& world = *m_core->GetWorldState();
    bool changed = false;
    StateSync::OpacityMap tagOpacities;
    if (world.GetSlots().GetSlot(StateSync::Slot::SurfaceTagOpacities, tagOpacities) && tagOpacities != m_tagOpacities)
    {
        // Written straight to the member: SetTagOpacity would store the value and send it back to
        // the room it came from.
        m_tagOpacities = tagOpacities;
        changed = true;
    }
    const float global = world.Get(StateSync::Global::SurfaceGlobalOpacity);
    if (global != m_globalOpacity)
    {
        m_globalOpacity = global;
        changed = true;
    }
    const bool highest = world.Get(StateSync::Global::UseHighestTagOpacity);
    if (highest != m_useHighestTagOpacity)
    {
        m_useHighestTagOpacity = highest;
        // The lowest or highest choice is the one change here that marks the menus as dirty.
        m_menusDirty = {true, true};
        changed = true;
    }
    MeshSet* set = MeshAppearanceBoundSet(m_core);
    // One refresh after all three values are in place, so meshes are not recomputed from a mix of
    // old and new settings.
    if (changed && set)
        set->RefreshOpacities();

    std::string selected;
    world.GetSlots().GetSlot(StateSync::Slot::SelectedMesh, selected);
    if (selected.empty())
    {
        // The check avoids a call on every pass without a selection, as SetSelectedMesh sends an
        // update each time.
        if (m_selectedMesh)
            SetSelectedMesh(nullptr);
    }
    else if (!m_selectedMesh || m_selectedMesh->GetName() != selected)
    {
        // A name the set does not know leaves the selection as it is. The names still differ on
        // the next call, so the lookup is repeated until the mesh turns up.
        if (std::shared_ptr<SurfaceMesh> mesh = set ? set->GetMeshByName(selected) : nullptr)
            SetSelectedMesh(mesh);
    }
}

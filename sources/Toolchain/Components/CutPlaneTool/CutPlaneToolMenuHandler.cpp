#include "Toolchain/Components/CutPlaneTool/CutPlaneToolMenuHandler.h"

#include <algorithm>
#include <charconv>

#include "Application/Core.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/CutPlaneManager/CutPlaneManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "QV/QVAssert.h"
#include "Toolchain/Components/CutPlaneTool/CutPlane.h"
#include "Toolchain/Tool.h"

namespace
{
// A slot number posted by a list item; anything but a whole decimal number is refused.
bool ParseSlot(const std::string& text, int& slot)
{
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, slot);
    return error == std::errc() && rest == end && !text.empty();
}
} // namespace

CutPlaneToolMenuHandler::CutPlaneToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

CutPlaneToolMenuHandler::~CutPlaneToolMenuHandler() = default;

bool CutPlaneToolMenuHandler::IsRightHand() const { return !GetOwner() || GetOwner()->IsPrimary(); }

std::string CutPlaneToolMenuHandler::HandKey(const char* base) const
{
    return std::string(base) + (IsRightHand() ? "R" : "L");
}

CutPlane* CutPlaneToolMenuHandler::GetCutPlane() const
{
    return GetOwner() ? GetOwner()->GetComponent<CutPlane>() : nullptr;
}

std::pair<float, float> CutPlaneToolMenuHandler::SlabWidthRange(const VoxelProject& project)
{
    const ProjectIO::Project file = project.GetProjectFile();
    const glm::vec3 voxel = file.GetVoxelSize();
    const float smallest = std::min({voxel.x, voxel.y, voxel.z});
    return {smallest, 0.2f * glm::length(file.GetProjectDimensions())};
}

void CutPlaneToolMenuHandler::SetSlabWidth(float width)
{
    const VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    const auto [least, most] = SlabWidthRange(*project);
    // The lower bound first: a project thinner than its voxels still gets a width of one voxel.
    const float kept = std::min(std::max(width, least), most);
    ConfigManager::SetFloatVariable(HandKey("slabWidth").c_str(), kept);
}

void CutPlaneToolMenuHandler::MarkCutListDirty()
{
    m_needsRebuild = true;
    if (VoxelProject* project = GetCurrentProject())
        if (CutPlaneManager* colours = project->GetCutPlaneManager())
            colours->SetAreMenusDirty({true, true});
}

void CutPlaneToolMenuHandler::MarkOtherHandMenuDirty() const
{
    VoxelProject* project = GetCurrentProject();
    CutPlaneManager* colours = project ? project->GetCutPlaneManager() : nullptr;
    if (!colours)
        return;
    colours->SetAreMenusDirty(IsRightHand() ? std::pair<bool, bool>{false, true} : std::pair<bool, bool>{true, false});
}

void CutPlaneToolMenuHandler::Update(float)
{
    VoxelProject* project = GetCurrentProject();
    CutPlaneManager* colours = project ? project->GetCutPlaneManager() : nullptr;
    if (!colours)
        return;
    // This hand's flag is taken and cleared; the other hand's stays for its own menu.
    std::pair<bool, bool> dirty = colours->GetAreMenusDirty();
    bool& own = IsRightHand() ? dirty.first : dirty.second;
    if (own)
    {
        own = false;
        m_needsRebuild = true;
        colours->SetAreMenusDirty(dirty);
    }
    // Without a page there is nothing to rebuild from the state.
    m_needsRebuild = false;
}

void CutPlaneToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    if (action.action == "settingsTab" || action.action == "cutsTab")
    {
        m_currentTab = action.action == "settingsTab" ? k_settingsTab : k_cutsTab;
        m_needsRebuild = true;
    }
    if (m_currentTab == k_settingsTab)
        OnSettingsAction(action);
    else
        OnCutsAction(action);
}

void CutPlaneToolMenuHandler::OnSettingsAction(const QV::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (name == "slab_clipping")
    {
        ConfigManager::SetBoolVariable(HandKey("useSlabClipping").c_str(), action.checked);
        if (CutPlane* logic = GetCutPlane())
            logic->UpdateSlabButton(action.checked);
    }
    else if (name == "slab_width")
    {
        if (GetCurrentProject())
            ConfigManager::SetFloatVariable(HandKey("slabWidth").c_str(), action.value);
    }
    else if (name == "data_patch")
        ConfigManager::SetBoolVariable(HandKey("showPatch").c_str(), action.checked);
    else if (name == "orthogonal_patches")
    {
        VoxelProject* project = GetCurrentProject();
        if (OctreeDriver* octree = project ? project->GetOctree() : nullptr)
        {
            octree->EnableOrthogonalPatches(action.checked);
            m_needsRebuild = true;
            MarkOtherHandMenuDirty();
        }
    }
    else if (name == "cut_patch_size")
        ConfigManager::SetFloatVariable(HandKey("slicePatchSize").c_str(), action.value);
    else if (name == "snap_to_axis")
    {
        ConfigManager::SetBoolVariable("snapToAxis", action.checked);
        if (CutPlane* logic = GetCutPlane())
            logic->SetSnapToAxis(action.checked);
        m_needsRebuild = true;
        MarkOtherHandMenuDirty();
    }
    else if (name == "cutplane_angle_offset")
    {
        const int angle = RoundAngleOffset(action.value);
        ConfigManager::SetFloatVariable("cutplaneAngleOffset", float(angle));
        if (client)
            client->UpdateCutplaneAngleOffset(float(angle));
        MarkOtherHandMenuDirty();
    }
    else if (name == "volaction_cutMesh")
    {
        ConfigManager::SetBoolVariable("cutMesh", action.checked);
        if (client)
            client->UpdateCutMeshes(action.checked);
    }
    else if (name == "cutSWC")
        ConfigManager::SetBoolVariable("cutSWC", action.checked);
}

void CutPlaneToolMenuHandler::OnCutsAction(const QV::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    // Both the selection and the deletion act on the current project, whose list the menu shows.
    VoxelProject* project = GetCurrentProject();
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (name == "show_all")
    {
        ConfigManager::SetBoolVariable("showAllPlanes", action.checked);
        if (CutPlane* logic = GetCutPlane())
            logic->SetShowAllPlanes(action.checked);
        m_needsRebuild = true;
        MarkOtherHandMenuDirty();
        return;
    }
    if (name != "select_cut" && name != "delete_cut_item")
        return;
    int slot = 0;
    if (!ParseSlot(action.argument, slot) || slot < 0 || slot >= CutPlaneManager::k_colourCount)
    {
        Print(1, "Cut-plane menu: \"%s\" with the slot \"%s\" ignored\n", name.c_str(), action.argument.c_str());
        return;
    }
    if (!octree)
        return;
    if (name == "select_cut")
    {
        octree->SelectCutplaneIndex(slot);
        m_needsRebuild = true;
        MarkOtherHandMenuDirty();
        return;
    }
    if (project->GetPlaneList()[size_t(slot)] == glm::vec4(0.0f))
        return;
    if (CutPlaneManager* colours = project->GetCutPlaneManager())
        colours->MoveColorToEnd(slot);
    const int current = octree->GetCutplaneIndex();
    octree->RemoveCutplane(slot);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateCutplanes(project->GetPlaneList());
    if (slot == current)
        octree->SelectCutplaneIndex(0);
    m_needsRebuild = true;
    MarkOtherHandMenuDirty();
}

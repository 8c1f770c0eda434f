/*
 * Runs the cut-plane tool's menu page: it fills the controls from the configuration and the
 * current project and turns the page's actions back into settings, octree calls and multiplayer
 * updates. Actions mostly store their value and raise m_needsRebuild; the next Update then refills
 * the shown tab through Rebuild, so elements are not destroyed while one of them is still posting
 * an action. The two hands' menus share a pair of dirty flags kept by the project's
 * CutPlaneManager, and each handler consumes its own half. All element access goes through m_root,
 * so BuildMenu has to run before anything shows up on the page.
 */
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Framework/QVAssert.h"
#include "Toolchain/Components/CutPlaneTool/CutPlane.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneHeadSlab.h"
#include "Toolchain/Tool.h"

namespace
{
// The five arrays run in parallel and are indexed by k_settingsTab (0) and k_cutsTab (1); a
// reordering in one has to be made in all.
const char* const k_cutPlaneTabButtons[2] = {"settingsTab", "cutsTab"};
const char* const k_cutPlaneTabContents[2] = {"settingsTabContent", "cutsTabContent"};
const char* const k_cutPlaneTabLabels[2] = {"SettingsLabel", "CutsLabel"};
const char* const k_cutPlaneTabTexts[2] = {"Settings", "Cuts"};
const char* const k_cutPlaneTabBoldTexts[2] = {"<b>Settings</b>", "<b>Cuts</b>"};
// Value labels are drawn with the page's fixed number style.
constexpr int k_valueTextStyle = 4;

// The arguments go straight into a C variadic call, so their types must match the conversions in
// the format. That is why callers pass double(...) for %f and c_str() for %s.
template <typename... Args>
std::string Formatted(const char* format, Args... args)
{
    // The result holds at most 95 characters and the terminator; a longer text, say from a very
    // long unit name, is cut off rather than written past the buffer.
    char text[96];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// A slot number posted by a list item; anything but a whole decimal number is refused.
bool ParseSlot(const std::string& text, int& slot)
{
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no plus sign. "12" gives 12, "12a" stops early with
    // rest before end, and a number too large for int reports an error. "-1" does parse, so the
    // caller still has to check the range.
    const auto [rest, error] = std::from_chars(text.data(), end, slot);
    return error == std::errc() && rest == end && !text.empty();
}
} // namespace

CutPlaneToolMenuHandler::CutPlaneToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // Loaded once and cloned for each list item. If the document can't be loaded the pointer stays
    // null and RebuildCutList leaves the list empty.
    m_itemTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("CutPlaneItemTemplate.xml"));
}

// Defined here because the header itself only forward-declares GUIElement, and destroying the
// unique_ptr member needs the complete type.
CutPlaneToolMenuHandler::~CutPlaneToolMenuHandler() = default;

// A handler without an owner counts as the right hand, so its keys and dirty flag are still well
// defined.
bool CutPlaneToolMenuHandler::IsRightHand() const { return !GetOwner() || GetOwner()->IsPrimary(); }

// "slabWidth" becomes "slabWidthR" or "slabWidthL". The result is a temporary:
// HandKey(...).c_str() may be passed directly to a call but must not be kept beyond that
// statement.
std::string CutPlaneToolMenuHandler::HandKey(const char* base) const
{
    return std::string(base) + (IsRightHand() ? "R" : "L");
}

// Looked up anew on each call and null without an owner or a CutPlane component, so callers test
// it each time.
CutPlane* CutPlaneToolMenuHandler::GetCutPlane() const
{
    return GetOwner() ? GetOwner()->GetComponent<CutPlane>() : nullptr;
}

std::pair<float, float> CutPlaneToolMenuHandler::SlabWidthRange(const VoxelProject& project)
{
    // For voxels of 0.1 x 0.1 x 0.5 and dimensions of 100 x 100 x 50 the diagonal is 150, which
    // gives the range 0.1 to 30.
    const ProjectIO::Project file = project.GetProjectFile();
    const glm::vec3 voxel = file.GetVoxelSize();
    const float smallest = std::min({voxel.x, voxel.y, voxel.z});
    return {smallest, 0.2f * glm::length(file.GetProjectDimensions())};
}

std::string CutPlaneToolMenuHandler::UnitText(const std::string& voxelUnit)
{
    // The whole string is compared, so "nm" or any other unit passes through unchanged.
    return voxelUnit == "\xCE\xBCm" ? std::string("\xB5m") : voxelUnit;
}

void CutPlaneToolMenuHandler::SetSlabWidth(float width)
{
    // The bounds come from the project, so without one the width is neither shown nor stored. With
    // a range of 0.1 to 30, a request for 50 is shown and stored as 30.
    const VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    const auto [least, most] = SlabWidthRange(*project);
    // The lower bound first: a project thinner than its voxels still gets a width of one voxel.
    const float kept = std::min(std::max(width, least), most);
    ShowSlabWidth(kept, least, most, *project);
    ConfigManager::SetFloatVariable(HandKey("slabWidth").c_str(), kept);
}

void CutPlaneToolMenuHandler::ShowSlabWidth(float width, float least, float most, const VoxelProject& project) const
{
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("slab_width_slider") : nullptr))
    {
        // The range is set before the value, so that the value meets this project's bounds and not
        // those left by an earlier project.
        slider->SetRange(least, most);
        slider->SetValue(width);
    }
    SetValueText("slab_width_value",
                 Formatted("%.2f %s", double(width), UnitText(project.GetProjectFile().GetVoxelUnit()).c_str()));
}

// [SECTION] Element helpers

void CutPlaneToolMenuHandler::SetLabel(const char* name, const std::string& text) const
{
    // A missing page, an unknown name and an element of another type all end as a null pointer
    // here, and the call does nothing. The other setters below follow the same pattern, so callers
    // need no checks of their own.
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        label->SetText(text);
}

void CutPlaneToolMenuHandler::SetValueText(const char* name, const std::string& text) const
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        label->SetTextAndFormat(text, k_valueTextStyle);
}

void CutPlaneToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

void CutPlaneToolMenuHandler::SetShown(const char* name, bool shown) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
    {
        // Both flags change together: the content of the tab that is not shown is inactive as well
        // as invisible.
        element->SetVisible(shown);
        element->SetActive(shown);
    }
}

void CutPlaneToolMenuHandler::SetElementColor(const char* name, const char* variable) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(variable));
}

void CutPlaneToolMenuHandler::SetSliderValue(const char* name, float value) const
{
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement(name) : nullptr))
        slider->SetValue(value);
}

void CutPlaneToolMenuHandler::SetShowPatchChecked(bool checked) const { SetChecked("show_patch_checkbox", checked); }

void CutPlaneToolMenuHandler::SetSlabClippingChecked(bool checked) const
{
    SetChecked("slab_clipping_checkbox", checked);
}

// [SECTION] Building and rebuilding

std::unique_ptr<QV::GUIElement> CutPlaneToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("CutPlaneToolMenu.xml"));
    // Set before the calls below, which find their elements through m_root. Ownership goes to the
    // caller with the returned pointer, so m_root stays usable only as long as the caller keeps
    // that page.
    m_root = root.get();
    m_currentTab = k_settingsTab;
    if (!m_root)
        return root;
    // ResetTabs hides both contents and ShowTab then reveals one; in the opposite order neither
    // tab would be visible.
    ResetTabs();
    ShowTab(k_settingsTab);
    Rebuild();
    return root;
}

// Puts both tabs into the unselected state and leaves m_currentTab alone, so a ShowTab call has to
// follow.
void CutPlaneToolMenuHandler::ResetTabs()
{
    for (int32_t tab = 0; tab < 2; ++tab)
    {
        SetElementColor(k_cutPlaneTabButtons[tab], "FaintBackground");
        SetShown(k_cutPlaneTabContents[tab], false);
        SetLabel(k_cutPlaneTabLabels[tab], k_cutPlaneTabTexts[tab]);
    }
}

// Marks one tab as selected without unselecting the other and without filling its controls.
// Callers run ResetTabs first and then rebuild, at once or by raising m_needsRebuild.
void CutPlaneToolMenuHandler::ShowTab(int32_t tab)
{
    SetElementColor(k_cutPlaneTabButtons[tab], "Background");
    SetShown(k_cutPlaneTabContents[tab], true);
    SetLabel(k_cutPlaneTabLabels[tab], k_cutPlaneTabBoldTexts[tab]);
    m_currentTab = tab;
}

// Empties the cut list whichever tab is shown, but fills only the shown tab. Switching tabs
// therefore needs another rebuild before the new page's values are current.
void CutPlaneToolMenuHandler::Rebuild()
{
    VoxelProject* project = GetCurrentProject();
    if (QV::GUIElement* list = m_root ? m_root->GetElement("cut_list_container") : nullptr)
    {
        // The items were registered with the list's event manager in RebuildCutList, so they are
        // unregistered before they are deleted.
        for (QV::GUIElement* child : list->GetChildren())
            child->UnregisterEvents();
        list->DeleteChildren();
    }
    if (m_currentTab == k_cutsTab)
        RebuildCutList(project);
    else
        RebuildSettings(project);
}

void CutPlaneToolMenuHandler::RebuildCutList(VoxelProject* project)
{
    // Set before the early return below, so the box is right even without a project or an item
    // template.
    SetChecked("show_all_checkbox", ConfigManager::GetBoolVariable("showAllPlanes"));
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("cut_list_container") : nullptr);
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!list || !octree || !m_itemTemplate)
        return;
    const std::vector<glm::vec4> planes = octree->GetCutPlaneList();
    CutPlaneManager* colours = project->GetCutPlaneManager();
    const int current = octree->GetCutplaneIndex();
    for (size_t i = 0; i < planes.size(); ++i)
    {
        // An all-zero plane marks an unused slot. It gets no item, but i still advances, so with
        // slots 0 and 2 in use the items sit at 0 and 180 and leave a gap at 90.
        if (planes[i] == glm::vec4(0.0f))
            continue;
        QV::GUIElement* item = m_itemTemplate->CloneTree();
        item->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, k_cutItemHeight * float(i));
        const std::string slot = std::to_string(i);
        // The clickable part can be the clone's root or an element inside it, so both places are
        // tried.
        QV::GUIElement* button = item->GetName() == "item_root" ? item : item->GetElement("item_root");
        // The slot number travels as the button's argument and comes back as action.argument in
        // OnCutsAction, where ParseSlot reads it. Select and delete buttons carry the same number.
        if (auto* clickable = dynamic_cast<QV::GUIButton*>(button))
            clickable->SetArgument(slot);
        if (auto* remove = dynamic_cast<QV::GUIButton*>(item->GetElement("delete_item")))
            remove->SetArgument(slot);
        if (auto* name = dynamic_cast<QV::GUILabel*>(item->GetElement("item_name")))
            name->SetText("<b>#" + slot + "</b>");
        // The manager's colours run to 255 and the element takes fractions, hence the division.
        if (QV::GUIElement* swatch = item->GetElement("item_color"); swatch && colours)
            swatch->SetColor(colours->GetColor(int(i)) / 255.0f);
        if (button)
        {
            if (int(i) == current)
                button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Background"));
            // Renamed last, since the lookup above goes by the plain "item_root"; the slot suffix
            // then gives each item a distinct name.
            button->SetName("item_root_" + slot);
        }
        if (QV::EventManager* events = list->GetEventManager())
            item->RegisterEvents(events, IsRightHand() ? 8 : 16);
        list->AddChild(item);
    }
    // The list scrolls over every slot, used or not, as the items keep their slot's place.
    list->SetInternalLength(k_cutItemHeight * float(planes.size()));
    list->SetScrollSpeed(0.2f);
    list->SetSnapLength(k_cutItemHeight);
}

// Refreshes the controls from stored values, but is not purely a display step: it may rewrite the
// slab width and it passes the snap setting to the tool's logic.
void CutPlaneToolMenuHandler::RebuildSettings(VoxelProject* project)
{
    SetChecked("slab_clipping_checkbox", ConfigManager::GetBoolVariable(HandKey("useSlabClipping").c_str()));
    SetChecked("cutSWC", ConfigManager::GetBoolVariable("cutSWC"));
    SetChecked("check_cutMesh", ConfigManager::GetBoolVariable("cutMesh"));
    if (project)
    {
        // If 40 was stored and this project's range is 0.1 to 30, the page shows 30 and the key is
        // overwritten with 30. A width already in range causes no write.
        const std::string key = HandKey("slabWidth");
        const float stored = ConfigManager::GetFloatVariable(key.c_str());
        const auto [least, most] = SlabWidthRange(*project);
        const float kept = std::min(std::max(stored, least), most);
        // A width stored for another project is corrected here, where it is first shown.
        if (kept != stored)
            ConfigManager::SetFloatVariable(key.c_str(), kept);
        ShowSlabWidth(kept, least, most, *project);
    }
    SetChecked("show_patch_checkbox", ConfigManager::GetBoolVariable(HandKey("showPatch").c_str()));
    const OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    // This state is read from the octree and not from the configuration, so the box is unticked
    // when there is no project.
    SetChecked("orthogonal_patch_checkbox", octree && octree->GetIsOrthogonalPatchesEnabled());
    const float patch = ConfigManager::GetFloatVariable(HandKey("slicePatchSize").c_str());
    SetSliderValue("patch_size_slider", patch);
    SetValueText("patch_size_value", Formatted("%.3f", double(patch)));
    const float angle = ConfigManager::GetFloatVariable("cutplaneAngleOffset");
    SetSliderValue("cutplane_angle_offset_slider", angle);
    // The cast drops a fraction, but the slider's action stores whole degrees, so such a value is
    // shown exactly.
    SetValueText("cutplane_angle_offset_value", Formatted("%d", int(angle)));
    const bool snap = ConfigManager::GetBoolVariable("snapToAxis");
    SetChecked("snap_to_axis_checkbox", snap);
    // Hands the stored setting to the logic component, so a change made from the other hand's menu
    // reaches this hand's tool when its page is rebuilt.
    if (CutPlane* logic = GetCutPlane())
        logic->SetSnapToAxis(snap);
}

void CutPlaneToolMenuHandler::MarkCutListDirty()
{
    // Raised directly as well, so NeedsRebuild reports the request before the next Update has
    // looked at the shared flags.
    m_needsRebuild = true;
    if (VoxelProject* project = GetCurrentProject())
        if (CutPlaneManager* colours = project->GetCutPlaneManager())
            colours->SetAreMenusDirty({true, true});
}

// The first flag of the pair belongs to the right hand and the second to the left, so the right
// hand's handler sends {false, true}. Callers that also need their own page refreshed raise
// m_needsRebuild themselves.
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
    // Repainted on each update, so these colours replace the ones ResetTabs and ShowTab gave the
    // buttons.
    for (int32_t tab = 0; tab < 2; ++tab)
        SetElementColor(k_cutPlaneTabButtons[tab], tab == m_currentTab ? "Background" : "Transparent");
    // Checked on each update and not only on a rebuild, because the other hand can switch the slab
    // or take over its width without marking this menu dirty.
    if (const HeadSlabManager* slab = MainProjectHeadSlab(GetOwner() ? GetOwner()->GetCore() : nullptr))
        SetChecked("head_slab_checkbox", IsHeadSlabShownFor(*slab, IsRightHand()));
    VoxelProject* project = GetCurrentProject();
    CutPlaneManager* colours = project ? project->GetCutPlaneManager() : nullptr;
    if (!colours)
    {
        // A page left from a closed project shows the empty state once.
        if (!m_rebuiltWithoutProject)
            Rebuild();
        m_rebuiltWithoutProject = true;
        m_needsRebuild = false;
        return;
    }
    m_rebuiltWithoutProject = false;
    // This hand's flag is taken and cleared; the other hand's stays for its own menu.
    std::pair<bool, bool> dirty = colours->GetAreMenusDirty();
    // A reference into the local copy: clearing it has no effect on the manager until the pair is
    // written back below. The other hand's flag goes back with the value it was read with.
    bool& own = IsRightHand() ? dirty.first : dirty.second;
    if (own)
    {
        own = false;
        m_needsRebuild = true;
        colours->SetAreMenusDirty(dirty);
    }
    if (m_needsRebuild)
    {
        // Cleared before the rebuild, so a request raised while Rebuild runs is kept for the next
        // frame and not lost.
        m_needsRebuild = false;
        Rebuild();
    }
}

void CutPlaneToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // The tab changes before the dispatch below, so the tab action itself also reaches the new
    // page's handler, where it matches no name and has no effect.
    if (action.action == "settingsTab" || action.action == "cutsTab")
    {
        ResetTabs();
        ShowTab(action.action == "settingsTab" ? k_settingsTab : k_cutsTab);
        m_needsRebuild = true;
    }
    if (m_currentTab == k_settingsTab)
        OnSettingsAction(action);
    else
        OnCutsAction(action);
}

// Each branch stores its setting first; those that touch the running tool, the octree or a
// multiplayer session pass the value on as well. Unknown names are ignored, and all targets may be
// null.
void CutPlaneToolMenuHandler::OnSettingsAction(const QV::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (name == "slab_clipping")
    {
        ConfigManager::SetBoolVariable(HandKey("useSlabClipping").c_str(), action.checked);
        if (CutPlane* logic = GetCutPlane())
            logic->UpdateSlabButton(action.checked);
    }
    else if (name == "slab_width")
    {
        if (const VoxelProject* project = GetCurrentProject())
        {
            // The slider's value is stored as it arrives, relying on the range ShowSlabWidth gave
            // the slider; only the text is refreshed, since the slider already stands at the new
            // value.
            ConfigManager::SetFloatVariable(HandKey("slabWidth").c_str(), action.value);
            SetValueText("slab_width_value",
                         Formatted("%.2f %s", double(action.value),
                                   UnitText(project->GetProjectFile().GetVoxelUnit()).c_str()));
        }
    }
    else if (name == "head_slab")
        SwitchHeadSlab(core, action.checked, IsRightHand());
    else if (name == "data_patch")
        ConfigManager::SetBoolVariable(HandKey("showPatch").c_str(), action.checked);
    else if (name == "orthogonal_patches")
    {
        VoxelProject* project = GetCurrentProject();
        if (OctreeDriver* octree = project ? project->GetOctree() : nullptr)
        {
            octree->EnableOrthogonalPatches(action.checked);
            // The rebuild reads the octree's state back, so both menus show what it reports and
            // not merely what was clicked.
            m_needsRebuild = true;
            MarkOtherHandMenuDirty();
        }
    }
    else if (name == "cut_patch_size")
    {
        ConfigManager::SetFloatVariable(HandKey("slicePatchSize").c_str(), action.value);
        SetValueText("patch_size_value", Formatted("%.3f", double(action.value)));
    }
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
        // The rounded number is the one stored, sent and shown, so the three agree: a slider at
        // 14.6 gives 15 in each.
        const int angle = RoundAngleOffset(action.value);
        ConfigManager::SetFloatVariable("cutplaneAngleOffset", float(angle));
        if (client)
            client->UpdateCutplaneAngleOffset(float(angle));
        SetValueText("cutplane_angle_offset_value", Formatted("%d", angle));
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
    // Filters other names before the slot is parsed, so an unrelated action without an argument is
    // not logged as a bad slot.
    if (name != "select_cut" && name != "delete_cut_item")
        return;
    int slot = 0;
    // Both ends are checked because ParseSlot accepts negative numbers. The slot is used as an
    // index further down, so nothing past this point may run with an unchecked value.
    if (!ParseSlot(action.argument, slot) || slot < 0 || slot >= CutPlaneManager::k_colourCount)
    {
        Print(1, "Cut-plane menu: \"%s\" with the slot \"%s\" ignored\n", name.c_str(), action.argument.c_str());
        return;
    }
    // A non-null octree also proves that project is non-null, which the code below relies on when
    // it uses project without a test.
    if (!octree)
        return;
    if (name == "select_cut")
    {
        octree->SelectCutplaneIndex(slot);
        m_needsRebuild = true;
        MarkOtherHandMenuDirty();
        return;
    }
    // An empty slot has nothing to delete, so a repeated click leaves colours, planes and peers
    // untouched. The plane list must hold at least k_colourCount entries for this index to be
    // valid.
    if (project->GetPlaneList()[size_t(slot)] == glm::vec4(0.0f))
        return;
    if (CutPlaneManager* colours = project->GetCutPlaneManager())
        colours->MoveColorToEnd(slot);
    // Read before the removal, so the comparison below uses the selection as it was when the user
    // clicked.
    const int current = octree->GetCutplaneIndex();
    octree->RemoveCutplane(slot);
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // Sent after the removal, so the client receives the list without the deleted plane.
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateCutplanes(project->GetPlaneList());
    // Deleting the selected cut falls back to slot 0; deleting another one requests no change of
    // selection.
    if (slot == current)
        octree->SelectCutplaneIndex(0);
    // The next frame drops the item: its button is still posting this action.
    m_needsRebuild = true;
    MarkOtherHandMenuDirty();
}

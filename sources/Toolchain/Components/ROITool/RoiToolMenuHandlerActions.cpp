/*
 * Turns presses on the ROI tool's page into changes of the current project's ROIManager, its
 * renderer, octree and mesh manager, and of configuration variables. OnGUIAction looks the project
 * up afresh for each press and hands it to the active tab's method. The three tab methods here
 * each run one chain of name tests: actions that can do without a project come first, then a check
 * for the manager the others need. Lengthy steps and deletions go through Ask, whose callbacks
 * work on the project passed to them instead of one kept from the press. Pages are redrawn later:
 * m_refreshRequested stands for this page, MarkOtherMenuDirty or the manager's dirty pair for the
 * other.
 */
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Components/ROITool/RoiToolMenuShared.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

// The page's actions: the tab buttons and the general, masks and meshes tabs (the current mask's name, by
// dictation or keyboard, its colour, visibility and deletion).

namespace
{
const char* const k_levelByRoiText = "Higher levels are prohibited due to the ROI's dimensions.";
const char* const k_levelNotFixedText = "Higher levels are prohibited.<n>Enable the \"Fixed\" mode and try again.";
const char* const k_renameMissingText =
    "Only existing masks can be renamed.<n>Apply this mask to some region before renaming.";
} // namespace

// [SECTION] Actions

void RoiToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // Tab buttons are tested before the project is looked up, so tabs can be switched with no
    // project open, and such a press never reaches a tab's own method.
    for (int32_t tab = 0; tab < 4; ++tab)
        if (action.action == RoiToolMenu::k_roiTabButtons[tab])
        {
            SelectTab(tab);
            return;
        }
    // The result may be null; the general, masks and meshes methods accept that and refuse what
    // needs a project.
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    // Only the active tab's method sees the action, so equal action names on two tabs would not
    // collide. Whether the action was handled is not used here.
    switch (m_activeTab)
    {
    case k_generalTab:
        OnGeneralAction(action, project);
        break;
    case k_masksTab:
        OnMasksAction(action, project);
        break;
    case k_meshesTab:
        OnMeshesAction(action, project);
        break;
    case k_proofTab:
        OnProofAction(action, project);
        break;
    default:
        break;
    }
}

// Returns false for an unknown action, a refused argument or a missing manager. Branches that fall
// out of the chain mark the other page at the end; a branch that must not do so, such as one that
// has only asked a question, returns by itself.
bool RoiToolMenuHandler::OnGeneralAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    // A non-null manager implies a non-null project, which is why the branches after the manager
    // check use both freely.
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (action.action == "dilate_current")
        ConfigManager::SetBoolVariable("dilateCurrentMask", action.checked);
    else if (action.action == "show_thresholded_masks")
        ConfigManager::SetBoolVariable("showThresholdedMasks", action.checked);
    else if (action.action == "select_dilate_direction")
    {
        const std::optional<int32_t> direction = RoiToolMenu::ParseRoiArgument(action.argument);
        if (!direction)
            return false;
        ConfigManager::SetIntVariable("dilateDirLock", *direction);
        m_refreshRequested = true;
    }
    else if (action.action == "delete_mask")
    {
        const std::optional<int32_t> id = RoiToolMenu::ParseRoiArgument(action.argument);
        // The range test must come before the cast to 16 bits: 65537 would otherwise turn into
        // mask 1, and 0 is not a mask.
        if (!id || *id < 1 || *id > 65535)
            return false;
        // The id is fixed at the press, so the mask asked about is the one deleted even if the
        // current mask changes meanwhile. The weak pointer expires with the handler, and a late
        // answer then does not touch it.
        Ask("This cannot be undone.", "Delete mask?", "Delete",
            [this, alive = std::weak_ptr<bool>(m_alive), mask = uint16_t(*id)](VoxelProject& asked)
            {
                if (!alive.expired())
                    DeleteMask(asked, mask);
            });
        return true;
    }
    else if (!roi)
        return false;
    else if (action.action == "fix_res" || action.action == "set_max_block_level")
    {
        OctreeDriver* octree = project->GetOctree();
        // While the box is resized the resolution is the resize state's; both pages still show it again.
        if (octree && !roi->GetEnableResizingForMaskOctree())
        {
            if (action.action == "fix_res")
            {
                // Mode 1 is the fixed resolution, 0 the other one. The level limit is renewed from
                // the region's bounds before the present level is put in again, so that the level
                // is judged by the new mode and limit.
                octree->SetResolutionMode(action.checked ? 1 : 0);
                octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
                octree->UpdateFixedLevel(octree->GetFixedLevel(), true);
            }
            else if (std::isfinite(action.value))
            {
                // The page counts levels from 1, the octree from 0: a value of 3.7 is cut to 3 and
                // asked for as level 2. Clamping comes before the conversion because a float
                // outside the range of int has no defined result, and the finite test above keeps
                // NaN out, which a clamp would let through.
                const int wanted = int(std::clamp(action.value, 1.0f, 1024.0f));
                octree->UpdateFixedLevel(wanted - 1, true);
                // The octree may settle on another level than the one asked for, so the level is
                // read back. If 5 is wanted and the octree stays at level 2, 5 differs from 3 and
                // the message appears; in fixed mode the region's size is given as the reason,
                // otherwise the mode itself.
                if (wanted != octree->GetFixedLevel() + 1)
                    ShowMessage(octree->GetResolutionMode() == 1 ? k_levelByRoiText : k_levelNotFixedText);
            }
        }
        // Set even if the level was refused or nothing was changed, so that the control goes back
        // to the octree's real value.
        m_refreshRequested = true;
    }
    else if (action.action == "select_dilate_channel")
    {
        const std::optional<int32_t> channel = RoiToolMenu::ParseRoiArgument(action.argument);
        // A project that reports no channels is treated as having one, which keeps channel 0
        // selectable.
        if (!channel || *channel < 0 || *channel >= std::max(project->GetChannelCount(), 1))
            return false;
        roi->SetMaskDilateChannel(*channel);
        m_refreshRequested = true;
    }
    else if (action.action == "mask")
    {
        // By the wrap below, 300 selects mask 44 (300 & 0xff).
        const std::optional<int32_t> number = RoiToolMenu::ParseRoiArgument(action.argument);
        if (!number)
            return false;
        // The page offers the numbers of one byte; larger ones wrap into it.
        project->SetMaskID(uint16_t(*number & 0xff), false);
        m_refreshRequested = true;
    }
    else if (action.action == "roi")
    {
        const std::optional<int32_t> id = RoiToolMenu::ParseRoiArgument(action.argument);
        if (!id)
            return false;
        SelectStoredRoi(*project, *id);
        return true;
    }
    else if (action.action == "deselect_roi")
    {
        OctreeDriver* octree = project->GetOctree();
        // Deselecting is refused while mask blocks are being saved: the region stays selected, and
        // the press has to be repeated afterwards.
        if (octree && octree->GetIsSavingMaskBlock())
        {
            ShowMessage(RoiToolMenu::k_savingLaterText);
            return true;
        }
        if (const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project))
            dvr->ClearDilationState();
        // Painted blocks are handed over for saving while their region is still the selected one;
        // the steps below drop that selection, so the order matters.
        if (octree)
            octree->SaveUpdatedMaskBlocks(true);
        // Drops the selection, clears the multivariate plot of the masks and the mask nodes, turns the
        // volume menu's mask-octree preview off.
        if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
            logic->DeactivateRoi();
        else
            roi->SelectRoiByID(0);
        ToolServices* core = GetOwner()->GetCore();
        if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
            menus->SetAreHiddenToolsDirty(true);
        m_refreshRequested = true;
    }
    else if (action.action == "lock_roi")
    {
        // The lock belongs to the tool's logic component. If the tool has none, nothing is locked,
        // and the refresh below shows the true state again.
        if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
            logic->SetRoiLocked(action.checked);
        m_refreshRequested = true;
    }
    else if (action.action == "save_new_roi")
    {
        roi->SaveRoiMeta(false);
        if (auto* list = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("roi_list_container")
                                                                     : nullptr))
            list->SetScrollOffset(list->GetEndOffset());
        m_refreshRequested = true;
    }
    else if (action.action == "delete_roi")
    {
        Ask("This cannot be undone.", "Delete ROI?", "Delete",
            [](VoxelProject& asked)
            {
                if (ROIManager* manager = asked.GetROIManager())
                {
                    // The region selected at the time of the answer is erased. Its id is read
                    // before 0 is selected, since afterwards the manager would no longer know
                    // which region was meant. The callback holds nothing of the handler, so it
                    // refreshes both pages through the manager's pair.
                    manager->EraseROI(manager->GetSelectedRoiID(), false);
                    manager->SelectRoiByID(0);
                    manager->SetAreMenusDirty({true, true});
                }
            });
        return true;
    }
    else
        return false;
    MarkOtherMenuDirty();
    return true;
}

// Returns true if the current mask does not exist yet; the caller must then stop, as the user has
// already been told. The project must have a ROIManager, which OnMasksAction checks before any
// path that leads here.
bool RoiToolMenuHandler::RefuseMissingMask(VoxelProject& project, const char* text)
{
    ROIManager* roi = project.GetROIManager();
    // With mask 7 current the search starts from 6: an answer of 7 means that 7 is unused and the
    // action is refused, while an answer of 8 means that 7 is in use. For mask 1 the search starts
    // from 65535, the id before it in the cycle.
    const uint16_t id = roi->GetMaskID();
    // A mask exists once it was applied somewhere: the next unused id from the one before is not this one.
    if (roi->GetNextUnusedMaskID(PreviousMaskId(id)) != id)
        return false;
    ShowMessage(text);
    m_refreshRequested = true;
    MarkOtherMenuDirty();
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
    return true;
}

// Flips bit 31 of the current mask's colour and gives the result to the renderer, the manager and
// the multiplayer room; the project file is not written. The colour bits stay, so red goes from
// 0x000000FF to 0x800000FF and back without loss.
void RoiToolMenuHandler::ToggleMaskVisibility(VoxelProject& project)
{
    if (RefuseMissingMask(project, "Only existing masks can be hidden.<n>Apply this mask to some region before hiding."))
        return;
    ROIManager* roi = project.GetROIManager();
    const uint16_t id = roi->GetMaskID();
    const uint32_t colour = roi->GetMaskColorByID(id);
    const bool hidden = (colour & k_hiddenBit) != 0;
    // `hidden` is the state before the press, so the marker is shown exactly when the mask is
    // about to become hidden.
    if (QV::GUIElement* marker = m_root ? m_root->GetElement("current_mask_hidden") : nullptr)
        marker->SetVisible(!hidden);
    const uint32_t changed = hidden ? colour & ~k_hiddenBit : colour | k_hiddenBit;
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(&project))
        dvr->SetMaskColor(id, changed);
    // The manager takes the colour first and the id second, the renderer the other way round. Both
    // are integers, so swapped arguments would still compile.
    roi->SetMaskColorByID(changed, id);
    ShareMaskColour(id, changed);
    m_refreshRequested = true;
    MarkOtherMenuDirty();
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
}

void RoiToolMenuHandler::ShareMaskColour(uint16_t id, uint32_t colour) const
{
    ToolServices* core = GetOwner()->GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    // Nothing is sent outside an active session. The colour goes out whole, hidden bit included,
    // so the others also learn whether the mask is shown.
    if (client && client->IsActiveState())
        client->UpdateMaskTexelByID({{id, colour}});
}

// Last step of both renames; the text has already passed MaskNameFromEntry. An entry of which the
// filter leaves nothing keeps the old name.
void RoiToolMenuHandler::ApplyMaskName(VoxelProject& project, uint16_t id, const std::string& text)
{
    if (text.empty())
        return;
    // The demo test comes first: if it refuses, the project file is not touched and no failure is
    // reported. In either case, and also when storing fails, the manager still takes the new name
    // for this session.
    if (!DemoMode::RefusesStoring("mask names") &&
        !project.GetProjectFile().RenameMask(project.GetExperimentName(), text, id))
        ShowMessage("The new mask name could not be stored.");
    if (ROIManager* roi = project.GetROIManager())
        roi->UpdateExistingMaskName(id, text);
    m_refreshRequested = true;
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
}

void RoiToolMenuHandler::RenameByDictation(VoxelProject& project)
{
    ToolServices* core = GetOwner()->GetCore();
    VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
    if (!prompt)
        return;
    // The mask current now is renamed, in this project, should the user change either while speaking.
    const uint16_t id = project.GetROIManager()->GetMaskID();
    // Kept only to be compared with the project current at the answer, never dereferenced, because
    // the project may have been closed by then.
    const VoxelProject* asked = &project;
    prompt->SetOption1Text("Cancel");
    prompt->SetOption2Text("Save");
    prompt->SetPromptText("Dictate new name:");
    prompt->SetOption1Callback([] {});
    // Everything is looked up again when the user answers. A closed project, another project or a
    // vanished page makes the answer do nothing.
    prompt->SetOption2Callback(
        [this, alive = std::weak_ptr<bool>(m_alive), core, asked, id]
        {
            VoxelProject* current = CurrentVoxelProject(core);
            VoicePrompt* answered = core->GetVoicePrompt();
            if (alive.expired() || !current || current != asked || !answered)
                return;
            // The filter runs on what is transcribed; text put into the box otherwise is filtered here.
            ApplyMaskName(*current, id, MaskNameFromEntry(answered->GetText()));
        });
    prompt->SetTextFilter(VoicePrompt::NameFilter);
    // Shown last, once the texts, callbacks and filter are in place.
    prompt->Show();
}

// Follows the same rules as the dictation: the mask and project of the press are renamed or
// nothing is. The text comes from the prompt's "Textbox" label, and without that label no name is
// applied.
void RoiToolMenuHandler::RenameByKeyboard(VoxelProject& project)
{
    ToolServices* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus)
        return;
    ROIManager* roi = project.GetROIManager();
    const uint16_t id = roi->GetMaskID();
    const VoxelProject* asked = &project;
    auto rename = [this, alive = std::weak_ptr<bool>(m_alive), core, menus, asked, id]
    {
        VoxelProject* current = CurrentVoxelProject(core);
        QV::GUIElement* root = menus->GetPromptRoot();
        auto* box = dynamic_cast<QV::GUILabel*>(root ? root->GetElement("Textbox") : nullptr);
        if (alive.expired() || !current || current != asked || !box)
            return;
        // Typed names pass the dictation's filter too: names reach export file names and store keys.
        ApplyMaskName(*current, id, MaskNameFromEntry(box->GetText()));
    };
    // The mask's present name is passed on as the text to edit, but only if the prompt did open.
    if (menus->ShowSetterPrompt("KeyboardPrompt.xml", [] {}, rename, nullptr, 1.5f))
        menus->UpdateSetterPromptParameter({roi->GetMaskNameByID(id), {}}, 4);
}

void RoiToolMenuHandler::OpenMaskColorPicker()
{
    // Captured on its own by the callback, so that the project can be looked up without going
    // through the handler, which may be gone when the user confirms.
    ToolServices* core = GetOwner()->GetCore();
    // The mask current when the user confirms takes the colour, in the project current then.
    auto confirm = [this, alive = std::weak_ptr<bool>(m_alive), core]
    {
        if (VoxelProject* project = CurrentVoxelProject(core); project && !alive.expired())
            ApplyMaskColour(*project);
    };
    // A prompt that was set takes precedence over the menu system; with neither, the press does
    // nothing.
    if (m_colorPrompt)
        m_colorPicker.Open(m_colorPrompt, confirm);
    else if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        m_colorPicker.Open(menus, confirm);
}

void RoiToolMenuHandler::ApplyMaskColour(VoxelProject& project)
{
    ROIManager* roi = project.GetROIManager();
    if (!roi)
        return;
    const uint16_t id = roi->GetMaskID();
    // Picking (1, 0.5, 0) for a hidden mask gives the bytes 255, 127 and 0 and keeps the top byte
    // 0x80, so the new value is 0x80007FFF and the mask stays hidden.
    const uint32_t colour = PickedMaskColour(roi->GetMaskColorByID(id), m_colorPicker.GetPickedColor());
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(&project))
        dvr->SetMaskColor(id, colour);
    roi->SetMaskColorByID(colour, id);
    // The project keeps the colour without the hidden bit: four bytes, R, G, B and 0.
    if (!DemoMode::RefusesStoring("mask colours") &&
        !project.GetProjectFile().UpdateMaskColorMap(
            project.GetExperimentName(), {id},
            {uint8_t(colour & 0xffu), uint8_t((colour >> 8) & 0xffu), uint8_t((colour >> 16) & 0xffu), 0}, 1))
        ShowMessage("The new mask colour could not be stored.");
    if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
        logic->RefreshRoiDisplay(true, true);
    // The room gets the value with its hidden bit, unlike the project file, which is given 0 as
    // the fourth byte.
    ShareMaskColour(id, colour);
    m_refreshRequested = true;
}

// The renderer carries out the deletion on request. Without a renderer the method ends early, so
// the room is not told of a deletion that did not happen here.
void RoiToolMenuHandler::DeleteMask(VoxelProject& project, uint16_t id) const
{
    const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(&project);
    if (!dvr)
        return;
    dvr->RequestMaskDeletion(id);
    ToolServices* core = GetOwner()->GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
    {
        // A deletion goes to the room as a stroke without centre or radius: (4 << 16) | id.
        MaskStroke stroke;
        // For mask 7 this is 0x40007, or 262151. The id has 16 bits and so cannot reach the 4
        // above it.
        stroke.flags = (4u << 16) | id;
        client->UpdateRoiMask(stroke);
    }
    project.CreateHistogram();
    project.CalculateColoc();
    if (OctreeDriver* octree = project.GetOctree())
        octree->SetCountVolume(true);
}

bool RoiToolMenuHandler::OnMasksAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    // Up to the check for the manager, branches only write configuration variables or ask a
    // question and therefore work without a project; those after it use the project and the
    // manager directly.
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (action.action == "mask_blank")
        ConfigManager::SetBoolVariable("maskBlank", action.checked);
    else if (action.action == "erase_current" || action.action == "overwrite_existing_only")
    {
        // Erasing the current mask and painting over existing masks only exclude each other.
        const bool erase = action.action == "erase_current";
        ConfigManager::SetBoolVariable(erase ? "eraseCurrentMask" : "overwriteExistingMaskOnly", action.checked);
        const char* other = erase ? "overwriteExistingMaskOnly" : "eraseCurrentMask";
        // Only switching one option on clears the other; switching it off leaves the other alone,
        // so both may be off. This page needs a refresh only here, where a box the user did not
        // press has changed.
        if (action.checked && ConfigManager::GetBoolVariable(other))
        {
            ConfigManager::SetBoolVariable(other, false);
            m_refreshRequested = true;
        }
    }
    else if (action.action == "brush_option")
    {
        if (const std::optional<int32_t> brush = RoiToolMenu::ParseRoiArgument(action.argument))
            ConfigManager::SetIntVariable("ROIBrushType", *brush);
        return true;
    }
    else if (action.action == "trim_current_mask")
    {
        // The callback holds a weak pointer to the toolchain and nothing of the handler, so
        // trimming works even if the page has gone. The toolchain is needed just for the notice.
        Ask("This cannot be undone.", "Trim current mask?", "Trim",
            [chain = std::weak_ptr<Toolchain>(GetOwner() ? GetOwner()->GetOwner() : nullptr)](VoxelProject& asked)
            {
                // Blocks written by an import or a shape still running would be trimmed half made.
                if (ROIManager* masks = asked.GetROIManager(); masks && masks->GetHasRunningTasks())
                {
                    const std::shared_ptr<Toolchain> tools = chain.lock();
                    if (IToolNotices* notices = tools ? tools->GetNotices() : nullptr)
                        notices->ShowMessage("Adding new mask blocks, please wait and try again later.", 3000, false);
                    // The trim is dropped, not postponed: the user has to ask again once the tasks
                    // are done.
                    return;
                }
                if (OctreeDriver* octree = asked.GetOctree())
                    octree->SetCullMask(true);
            });
        return true;
    }
    else if (!roi)
        return false;
    else if (action.action == "view_mask_colors")
    {
        const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project);
        // Refused without a renderer and for projects with more than one frame; the flag then
        // stays as it was.
        if (!dvr || project->GetFrameCount() > 1)
            return false;
        dvr->SetShowMaskColors(action.checked);
        ToolServices* core = GetOwner()->GetCore();
        if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
            client->UpdateShowHideMasks({dvr->GetShowMaskedVoxels(), dvr->GetShowUnmaskedVoxels(), action.checked});
    }
    else if (action.action == "flat_brush")
    {
        if (const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project))
            dvr->SetFlatStroke(action.checked);
        // Both bytes are set, so this page refreshes by way of the manager too and
        // MarkOtherMenuDirty is not needed.
        roi->SetAreMenusDirty({true, true});
        return true;
    }
    else if (action.action == "next_mask" || action.action == "previous_mask")
    {
        const uint16_t id = roi->GetMaskID();
        // Stepping covers all 16 bits, from 65535 on to 1 and from 1 back to 65535, whereas the
        // "mask" action of the general tab stays within one byte.
        project->SetMaskID(action.action == "next_mask" ? NextMaskId(id) : PreviousMaskId(id), false);
        roi->SetAreMenusDirty({true, true});
        return true;
    }
    else if (action.action == "toggle_mask_visibility")
    {
        ToggleMaskVisibility(*project);
        return true;
    }
    else if (action.action == "rename_mask" || action.action == "edit_mask_name")
    {
        // Tested before a prompt opens. Both renames then take the id current at this moment, so
        // the mask that was tested is the one renamed.
        if (RefuseMissingMask(*project, k_renameMissingText))
            return true;
        if (action.action == "rename_mask")
            RenameByDictation(*project);
        else
            RenameByKeyboard(*project);
        return true;
    }
    else if (action.action == "set_mask_color")
    {
        // There is no test for a missing mask here, unlike for renaming and hiding: a mask can be
        // given its colour before it is first applied.
        OpenMaskColorPicker();
        return true;
    }
    else if (action.action == "reset_mask_name")
    {
        if (RefuseMissingMask(*project, "Only existing mask names can be reset."))
            return true;
        // Taken at the press, so the mask that passed the test is the one reset. Its name becomes
        // its number: mask 12 is called "12" again.
        const uint16_t id = roi->GetMaskID();
        Ask("This cannot be undone.", "Reset current mask name?", "Reset",
            [this, id](VoxelProject& asked)
            {
                asked.GetProjectFile().ResetMaskNames(asked.GetExperimentName(), {id});
                if (ROIManager* manager = asked.GetROIManager())
                    manager->UpdateExistingMaskName(id, std::to_string(id));
                m_refreshRequested = true;
                if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
                    logic->RefreshRoiDisplay(true, true);
            });
        return true;
    }
    else
        return false;
    MarkOtherMenuDirty();
    return true;
}

// Separate components, segments by intensity and a single mask exclude one another: switching one
// on turns the other two off. The first and last are configuration variables, the second is a
// state of the project's MeshManager. Switching one off leaves the others alone, so all three may
// be off.
bool RoiToolMenuHandler::OnMeshesAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    if (action.action == "positive_mask")
    {
        ConfigManager::SetBoolVariable("positiveMask", action.checked);
        // A single mask requires positiveMask, so turning that off takes the single mask with it;
        // "mc_singleMask" below keeps the same rule from the other side by turning positiveMask
        // on.
        if (!action.checked)
        {
            ConfigManager::SetBoolVariable("mcSingleMask", false);
            m_refreshRequested = true;
        }
    }
    else if (action.action == "simplify_mesh")
        ConfigManager::SetBoolVariable("mcSimpl", action.checked);
    else if (action.action == "create_mesh")
    {
        Ask("This might take a while.", "Create surfaces?", "Create",
            [this, alive = std::weak_ptr<bool>(m_alive)](VoxelProject& asked)
            {
                if (!alive.expired())
                    StartSurfaces(asked);
            });
        return true;
    }
    else if (action.action == "create_supervoxels")
    {
        Ask("This will overwrite existing masks.", "Create supervoxels?", "Create",
            [this, alive = std::weak_ptr<bool>(m_alive)](VoxelProject& asked)
            {
                if (!alive.expired())
                    StartSupervoxels(asked);
            });
        return true;
    }
    else if (action.action == "mc_sliders")
    {
        if (action.argument == "mc_smoothness")
        {
            // A slider value of 3.5 is stored as 4 and 13.2 as 12. The result is already whole, so
            // the conversion for the label loses nothing and the label shows what was stored.
            const float smoothness = SmoothnessFromSlider(action.value);
            ConfigManager::SetFloatVariable("mcSmoothness", smoothness);
            if (auto* label =
                    dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("smoothness_selection_label") : nullptr))
                label->SetTextAndFormat(std::to_string(int32_t(smoothness)), RoiToolMenu::k_textFormatInteger);
        }
    }
    else if (action.action == "separate_components")
    {
        ConfigManager::SetBoolVariable("mcConnectedComponents", action.checked);
        if (meshes && action.checked)
        {
            meshes->SetSegmentByIntensity(false);
            ConfigManager::SetBoolVariable("mcSingleMask", false);
            m_refreshRequested = true;
        }
    }
    else if (!meshes)
        return false;
    else if (action.action == "MC_Chn")
    {
        const std::optional<int32_t> channel = RoiToolMenu::ParseRoiArgument(action.argument);
        if (!channel || *channel < 0 || *channel > 3)
            return false;
        QV::GUIElement* list = m_root ? m_root->GetElement("MC_CheckboxList") : nullptr;
        // The list holds the box of channel c as child 2 * c, so channel 2 is child 4. A negative
        // c becomes a huge size_t and fails the bounds test, and a child of another type gives
        // null.
        auto box = [list](int32_t c) -> QV::GUICheckBox*
        {
            if (!list || size_t(2 * c) >= list->GetChildren().size())
                return nullptr;
            return dynamic_cast<QV::GUICheckBox*>(list->GetChildren()[size_t(2 * c)]);
        };
        // The old box has to be found before SetStateValue, because the state value is what tells
        // which one it is. Pressing the chosen channel again clears its box and then checks it, so
        // one stays checked.
        if (QV::GUICheckBox* old = box(meshes->GetStateValue()))
            old->SetChecked(false);
        meshes->SetStateValue(*channel);
        if (QV::GUICheckBox* chosen = box(*channel))
            chosen->SetChecked(true);
    }
    else if (action.action == "mc_segmentations")
    {
        meshes->SetSegmentByIntensity(action.checked);
        if (action.checked)
        {
            ConfigManager::SetBoolVariable("mcConnectedComponents", false);
            ConfigManager::SetBoolVariable("mcSingleMask", false);
            // Needed only when the option is switched on, since only then have other boxes on this
            // page changed.
            m_refreshRequested = true;
        }
    }
    else if (action.action == "mc_singleMask")
    {
        ConfigManager::SetBoolVariable("mcSingleMask", action.checked);
        if (action.checked)
        {
            // Set along with the single mask, which does not work by itself under the rule above;
            // the two options it excludes are cleared next.
            ConfigManager::SetBoolVariable("positiveMask", true);
            ConfigManager::SetBoolVariable("mcConnectedComponents", false);
            meshes->SetSegmentByIntensity(false);
            m_refreshRequested = true;
        }
    }
    else
        return false;
    MarkOtherMenuDirty();
    return true;
}

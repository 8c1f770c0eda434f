/*
 * Runs mask proofing sessions from menu actions and switches the project to a stored region. An
 * action goes to the project's MaskProofLogger, which holds the session state; the buttons are
 * then redrawn from the state the log reports, not from the one requested. The division prompt
 * works through callbacks that share the static s_divisions, so its steps add up until the create
 * callback reads them. Selecting a region requires mask edits to be saved before the octree's mask
 * nodes are cleared, and the new region to be selected before its bounds are passed on.
 */
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "Toolchain/ToolServices.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/MaskProofing/MaskProofLogger.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Toolchain/Components/ROITool/RoiToolMenuShared.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

// The proofreading tab and the stored regions.

// [SECTION] Proofreading

std::string RoiToolMenuHandler::SessionTimeText(double seconds)
{
    // Rounding comes before the split, so 59.6 counts as 60 seconds and moves into the minutes.
    // Negative durations become 0, and so do NaN and infinity, for which llround has no defined
    // result.
    const int64_t d = std::isfinite(seconds) ? std::max<int64_t>(0, int64_t(std::llround(seconds))) : 0;
    // For 4530 seconds this gives s = 30, m = 930 / 60 = 15 and h = 1, which reads "1:15:30".
    const int64_t s = d % 60, m = d % 3600 / 60, h = d / 3600;
    if (m == 0 && h == 0)
        return std::to_string(s) + "s";
    const std::string minutes = std::to_string(m) + ":" + std::to_string(s);
    return h == 0 ? minutes : std::to_string(h) + ":" + minutes;
}

int32_t RoiToolMenuHandler::ProofState(VoxelProject* project) const
{
    // A missing renderer or log counts as Idle, so callers get a usable button state without
    // checking for either.
    const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project);
    const std::shared_ptr<MaskProofLogger> log = dvr ? dvr->GetMaskProofLogger() : nullptr;
    return log ? int32_t(log->GetSessionState()) : int32_t(MaskProofLogger::Idle);
}

void RoiToolMenuHandler::UpdateLoggingButtons(int32_t state)
{
    // Running offers stop and pause, Paused offers start (which resumes) and stop, and Idle offers
    // only start. An unknown state returns before the loop, so the buttons keep their previous
    // look.
    bool start = false, stop = false, pause = false;
    switch (state)
    {
    case MaskProofLogger::Running:
        stop = pause = true;
        break;
    case MaskProofLogger::Paused:
        start = stop = true;
        break;
    case MaskProofLogger::Idle:
        start = true;
        break;
    default:
        Print(1, "Encountered unknown session state value in RoiToolMenuHandler::UpdateLoggingButtons()");
        Print(1, "File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    const std::pair<const char*, bool> buttons[] = {
        {"start_logging_button", start}, {"stop_logging_button", stop}, {"pause_logging_button", pause}};
    // Flag and colour are set together so that they can't disagree. A missing root or button is
    // skipped, and the remaining buttons are still handled.
    for (const auto& [name, active] : buttons)
        if (QV::GUIElement* button = m_root ? m_root->GetElement(name) : nullptr)
        {
            button->SetActive(active);
            button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(active ? "AccentDark" : "InactiveButton"));
        }
}

void RoiToolMenuHandler::UpdateProofLabels(VoxelProject& project)
{
    const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(&project);
    const std::shared_ptr<MaskProofLogger> log = dvr ? dvr->GetMaskProofLogger() : nullptr;
    // Returning on Idle leaves the last written time and counts on the page once a session has
    // ended.
    if (!log || log->GetSessionState() == MaskProofLogger::Idle)
        return;
    SetLabel("session_time_label",
             "<b><c#FFFFFF88>Session Time: </c></b>" + SessionTimeText(log->GetSessionDuration()));
    SetLabel("merge_count_label", "<b><c#FFFFFF88>Merge Count: </c></b>" + std::to_string(log->GetMergeCount()));
    SetLabel("deletion_count_label",
             "<b><c#FFFFFF88>Deletions Count: </c></b>" + std::to_string(log->GetDeleteCount()));
}

namespace
{
// The mask ids of the project when its mask file exists beside its volume file, else 0.
uint16_t ProofMaskCount(VoxelProject& project)
{
    // The directory comes from the volume file but the base name from the project file: a volume
    // in /data and a project file named brain give /data/brain.tsk.
    const std::filesystem::path volume = project.GetProjectFile().GetPathToTsjFile().string();
    const std::filesystem::path masks =
        volume.parent_path() / (std::filesystem::path(project.GetPathToProjectFile().string()).stem().string() + ".tsk");
    // With an error code, is_regular_file doesn't throw; a path that can't be examined counts as
    // no mask file and gives 0.
    std::error_code error;
    OctreeDriver* octree = project.GetOctree();
    return octree && std::filesystem::is_regular_file(masks, error) ? octree->GetMaskIDCount() : uint16_t(0);
}
} // namespace

bool RoiToolMenuHandler::OnProofAction(const QV::BasicEvents::GUIAction& action, VoxelProject* project)
{
    // The return value tells whether the action was consumed. Starting and creating ROIs are
    // handled before the common project and log check because they answer a missing project with a
    // message; stopping and pausing without a project or log return false.
    const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project);
    const std::shared_ptr<MaskProofLogger> log = dvr ? dvr->GetMaskProofLogger() : nullptr;
    if (action.action == "start_logging")
    {
        if (!project)
        {
            ShowMessageFor("No project open. Aborting.", 2000);
            return true;
        }
        if (!log)
            return true;
        const uint16_t count = ProofMaskCount(*project);
        // One action both begins and resumes: Idle opens a new session with the current mask
        // count, Paused continues the existing one, and a session already running is left alone.
        if (log->GetSessionState() == MaskProofLogger::Idle)
        {
            if (log->BeginSession("MaskProofing_" + project->GetProjectName() + "_" +
                                      QV::FileSystem::GenDateTimeSecStr(),
                                  count))
                ShowMessageFor("Proofing session started.", 2000);
            // The total is filled in only on stop, so the number from an earlier session is
            // blanked here, whether or not BeginSession succeeded.
            SetLabel("total_additions_label", "<b><c#FFFFFF88>Total Additions: </c></b>");
        }
        else if (log->GetSessionState() == MaskProofLogger::Paused)
        {
            if (log->UnpauseSession())
                ShowMessageFor("Proofing session unpaused.", 2000);
        }
        else
            return true;
        // The buttons show the state the log is in, whether or not it took the request.
        UpdateLoggingButtons(log->GetSessionState());
        return true;
    }
    if (action.action == "create_proofreading_rois")
    {
        if (!project)
            ShowMessageFor("Open a project before creating ROIs.", 2000);
        else
            OpenProofreadingDivisions();
        return true;
    }
    if (!project || !log)
        return false;
    if (action.action == "stop_logging")
    {
        // The mask count is taken again here, so the log receives one at the beginning and one at
        // the end of a session. The total is read only after this call.
        if (log->EndSession(ProofMaskCount(*project)))
            ShowMessageFor("Proofing session finished.", 2000);
        UpdateLoggingButtons(log->GetSessionState());
        SetLabel("total_additions_label",
                 "<b><c#FFFFFF88>Total Additions: </c></b>" + std::to_string(log->GetTotalAdds()));
        return true;
    }
    if (action.action == "pause_logging")
    {
        if (log->PauseSession())
            ShowMessageFor("Proofing session paused.", 2000);
        UpdateLoggingButtons(log->GetSessionState());
        return true;
    }
    return false;
}

void RoiToolMenuHandler::OpenProofreadingDivisions()
{
    ToolServices* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus)
        return;
    // The divisions are static and outlive the prompt; without this reset a new prompt would
    // continue from the previous one's values.
    s_divisions = glm::ivec3(1);
    // Kept only to compare addresses later and never dereferenced, since the project may be gone
    // by the time the prompt is confirmed.
    const VoxelProject* asked = CurrentVoxelProject(core);
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    // A weak reference keeps the open prompt from extending the toolchain's life. The raw menus
    // and core pointers captured below have no such check and must outlive the prompt.
    const std::weak_ptr<Toolchain> weakChain = chain;
    auto step = [menus](const QV::BasicEvents::GUIAction& action)
    {
        const std::optional<int32_t> k = RoiToolMenu::ParseRoiArgument(action.argument);
        // Arguments 0 to 5 are two per axis, so k / 2 picks the axis: 3 changes y and updates
        // Label_y_value. Anything else would index past the three labels.
        if (!k || *k < 0 || *k > 5)
            return;
        s_divisions = DivisionStep(s_divisions, *k);
        static const char* const labels[3] = {"Label_x_value", "Label_y_value", "Label_z_value"};
        menus->UpdateSetterPromptLabels({labels[*k / 2], std::to_string(s_divisions[*k / 2])});
    };
    auto create = [core, asked, weakChain]
    {
        VoxelProject* project = CurrentVoxelProject(core);
        // The ROIs are created only if the project that was current when the prompt opened is
        // still current; otherwise confirming does nothing.
        ROIManager* roi = project && project == asked ? project->GetROIManager() : nullptr;
        if (!roi)
            return;
        roi->CreateProofreadingROIs(s_divisions);
        const std::shared_ptr<Toolchain> owner = weakChain.lock();
        if (IToolNotices* notices = owner ? owner->GetNotices() : nullptr)
            notices->ShowMessage("Created proofreading ROIs.", 2000, false);
    };
    menus->ShowSetterPrompt("ProofreadingDivisionPrompt.xml", [] {}, create, step, 1.5f);
}

// [SECTION] Stored regions

void RoiToolMenuHandler::SelectStoredRoi(VoxelProject& project, int32_t id)
{
    ROIManager* roi = project.GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(&project);
    // Done before the early return, so choosing the region that is already selected still clears
    // the dilation state.
    if (dvr)
        dvr->ClearDilationState();
    if (!roi || id == roi->GetSelectedRoiID())
        return;
    OctreeDriver* octree = project.GetOctree();
    if (octree)
    {
        // Pending mask edits are saved before the nodes holding them are cleared. While a save is
        // still in progress the switch is refused, with the old region still selected, and the
        // user has to choose again.
        octree->SaveUpdatedMaskBlocks(true);
        if (octree->GetIsSavingMaskBlock())
        {
            ShowMessage(RoiToolMenu::k_savingLaterText);
            return;
        }
        octree->ClearMaskNodes(false, false);
    }
    if (id < 0)
    {
        // Regions of overlapping masks are edited with the first sixteen masks, in painting mode.
        project.SetMaskID(std::min<uint16_t>(roi->GetMaskID(), 16), true);
        roi->SetMaskEditMode(0);
    }
    // From here on GetMin and GetMax describe the new region, so the multiplayer update and the
    // octree's level limit must follow this call.
    roi->SelectRoiByID(id);
    ToolServices* core = GetOwner()->GetCore();
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({roi->GetMin(), roi->GetMax()}, true, id < 0);
    if (octree)
        octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
    m_refreshRequested = true;
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (QV::EventManager* events = menus ? menus->GetEventManager() : nullptr)
    {
        // Sent through the event channel as if the control had been ticked, so whatever handles
        // show_mask_octree reacts as it would to the user.
        QV::BasicEvents::GUIAction preview;
        preview.action = "show_mask_octree";
        preview.checked = true;
        preview.value = -999.9f;
        preview.adjusting = false;
        events->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(preview, 1);
    }
    MarkOtherMenuDirty();
}

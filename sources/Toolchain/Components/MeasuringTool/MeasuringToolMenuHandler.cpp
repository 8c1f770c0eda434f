/*
 * Connects the measuring page's buttons and check boxes to the current project's measuring
 * manager, the saved switches and the hand's status screen. Actions arrive in OnGUIAction:
 * deletions pass through a confirmation prompt, while mode and switch changes apply at once.
 * Update polls the manager's dirty bytes, which is how a switch flipped on one hand's page reaches
 * the other. The project and its manager are looked up again on each call, so a project change
 * needs no notice here.
 */
#include "Toolchain/Components/MeasuringTool/MeasuringToolMenuHandler.h"

#include <cstdint>
#include <string>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolScene.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
constexpr const char* k_measureLineSegmentsBox = "measure_line_segments_checkbox";
constexpr const char* k_measureCutPlanesBox = "measure_within_cutplanes_checkbox";
constexpr const char* k_measureAngleBox = "angle_tool_checkbox";

// The low byte asks the primary hand's page to refresh, the high byte the other page.
uint16_t MeasureDirtyByteOf(bool primary) { return primary ? 0x0001u : 0x0100u; }
} // namespace

MeasuringToolMenuHandler::MeasuringToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

MeasuringToolMenuHandler::~MeasuringToolMenuHandler() = default;

// Does nothing when the page has not been built, the name is not found, or the element is not a
// check box.
void MeasuringToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

// Reads the saved settings, not the other page, so both hands end up showing the same stored
// values.
void MeasuringToolMenuHandler::RefreshSwitches() const
{
    SetChecked(k_measureLineSegmentsBox, ConfigManager::GetBoolVariable("measureLineSegments"));
    SetChecked(k_measureCutPlanesBox, ConfigManager::GetBoolVariable("measureWithinCutplanes"));
}

std::unique_ptr<QV::GUIElement> MeasuringToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("MeasuringToolMenu.xml"));
    // Stored before the two calls below, because both reach their check boxes through m_root. When
    // loading gives no page, it becomes null and later refreshes do nothing.
    m_root = root.get();
    if (!m_root)
        return root;
    RefreshSwitches();
    SyncAngleCheckBox();
    return root;
}

// Clears the three shown values together with the mode, so a number from the previous mode or
// project does not stay on the screen.
void MeasuringToolMenuHandler::ResetSceneValues(int mode) const
{
    if (MeasuringToolScene* scene = GetOwner()->GetComponent<MeasuringToolScene>())
    {
        scene->SetMode(mode);
        scene->SetAngle(0.0f);
        scene->SetLocal(0.0f);
        scene->SetTotal(0.0f);
    }
}

void MeasuringToolMenuHandler::SyncAngleCheckBox()
{
    VoxelProject* project = CurrentVoxelProject(GetOwner()->GetCore());
    MeasuringToolManager* manager = project ? project->GetMeasuringToolManager() : nullptr;
    // Leaves before SetShowMeasurements, so without a page, a project or the angle box neither the
    // manager nor the screen is touched.
    if (!m_root || !manager || !m_root->GetElement(k_measureAngleBox))
        return;
    manager->SetShowMeasurements(true);
    SetChecked(k_measureAngleBox, manager->GetAngleMode());
    ResetSceneValues(manager->GetAngleMode() ? 1 : 0);
}

// `erase` picks which manager method runs once the user confirms; `lengths` tells whether the
// screen's distances must be zeroed afterwards. Nothing is deleted by the time this returns.
void MeasuringToolMenuHandler::AskToDelete(const char* title, const char* message,
                                           void (MeasuringToolManager::*erase)(), bool lengths)
{
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    // Without a way to ask the question, nothing is deleted.
    if (!notices)
        return;
    ToolServices* core = GetOwner()->GetCore();
    // The deletion goes only to the project the question was asked about, should another be current by then.
    const VoxelProject* asked = CurrentVoxelProject(core);
    Tool* tool = GetOwner();
    notices->ShowPrompt(message, title, "Cancel", "Delete", "", [] {},
                        [core, asked, erase, lengths, tool]
                        {
                            // The answer comes after this method has returned, so the project and
                            // manager are fetched afresh instead of being captured.
                            VoxelProject* project = CurrentVoxelProject(core);
                            MeasuringToolManager* manager = project ? project->GetMeasuringToolManager() : nullptr;
                            if (!manager || project != asked)
                                return;
                            (manager->*erase)();
                            // Deleting angles passes false for `lengths`, which skips the scene
                            // and leaves its values as they are.
                            if (MeasuringToolScene* scene = lengths ? tool->GetComponent<MeasuringToolScene>()
                                                                    : nullptr)
                            {
                                scene->SetTotal(0.0f);
                                scene->SetLocal(0.0f);
                            }
                        },
                        {});
}

void MeasuringToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // The manager may be null here. The branches that use it directly check it, and the deletions
    // look it up themselves.
    VoxelProject* project = CurrentVoxelProject(GetOwner()->GetCore());
    MeasuringToolManager* manager = project ? project->GetMeasuringToolManager() : nullptr;
    const std::string& name = action.action;
    if (name == "measuring_undo")
        AskToDelete("Delete the last measurement?", "The last measurement will be deleted from the Tessaly project.",
                    &MeasuringToolManager::RemoveLastLengthMeasurement, true);
    else if (name == "measuring_clear")
        AskToDelete("Delete all measurements?", "All measurements will be deleted from the Tessaly project.",
                    &MeasuringToolManager::ClearLengthMeasurements, true);
    else if (name == "angle_undo")
        AskToDelete("Delete the last angle?", "The last angle will be deleted from the Tessaly project.",
                    &MeasuringToolManager::RemoveLastAngleMeasurement, false);
    else if (name == "angle_clear")
        AskToDelete("Delete all angles?", "All angles will be deleted from the Tessaly project.",
                    &MeasuringToolManager::ClearAngleMeasurements, false);
    else if (name == "angle_tool")
    {
        if (!manager)
            return;
        // The manager holds the mode; the screen is set from what the manager reports after the
        // toggle, so the two agree.
        manager->SetAngleMode(!manager->GetAngleMode());
        if (MeasuringToolScene* scene = GetOwner()->GetComponent<MeasuringToolScene>())
            scene->SetMode(manager->GetAngleMode() ? 1 : 0);
    }
    else if (name == "wrist_selection_action")
        SyncAngleCheckBox();
    else if (name == "measure_within_cutplanes" || name == "measure_line_segments")
    {
        if (!manager)
            return;
        // The setting is stored before the other page is flagged, since that page reads it back in
        // its Update. A change on the primary hand's page sets 0x0100, the byte the other hand's
        // page tests.
        ConfigManager::SetBoolVariable(name == "measure_line_segments" ? "measureLineSegments"
                                                                       : "measureWithinCutplanes",
                                       action.checked);
        // The other hand's page refreshes; this one already shows the change.
        manager->SetLabelMode(MeasureDirtyByteOf(!GetOwner()->IsPrimary()));
    }
}

void MeasuringToolMenuHandler::Update(float)
{
    VoxelProject* project = CurrentVoxelProject(GetOwner()->GetCore());
    MeasuringToolManager* manager = project ? project->GetMeasuringToolManager() : nullptr;
    if (!manager)
        return;
    const uint16_t pair = manager->GetLabelMode();
    // A page reacts only to its own byte: with 0x0100 pending, the primary page tests 0x0001, gets
    // 0 and returns.
    if ((pair & MeasureDirtyByteOf(GetOwner()->IsPrimary())) == 0)
        return;
    RefreshSwitches();
    manager->SetLabelMode(0);
}

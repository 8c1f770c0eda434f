/*
 * Fills and runs the label tool's menu page: a row for each name of the current project's
 * LabelManager, a checkbox for the showLabels setting, and prompts that guard adding and deleting.
 * Each row's buttons carry its position in the name list as text, which comes back as the action's
 * argument and is parsed again. Selecting or deleting a name does not touch the rows; it raises
 * two dirty flags in the manager, and Update then rebuilds the page. No manager is kept between
 * calls: handlers and prompt callbacks look it up when they run.
 */
#include "Toolchain/Components/LabelTool/LabelToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Toolchain/Components/LabelTool/LabelToolLogic.h"
#include "Toolchain/Components/MenuTextFit.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
// Two different bits, so the rows of the primary tool's menu and those of the other tool's menu
// register for events under separate masks.
constexpr int64_t k_primaryRowMask = 8;
constexpr int64_t k_secondaryRowMask = 16;
constexpr float k_scrollSpeed = 0.2f;

// The number in a button argument, or nothing for empty, malformed or overflowing text. A minus
// sign is accepted, so "-1" gives -1 and the range is left to the caller.
std::optional<int32_t> ParseIndex(const std::string& text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first foreign character without an error: "12a" would pass as 12 if
    // the end were not compared too.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string OnOneLine(std::string text)
{
    // The space now stands at the found position, so the search goes on one character behind it. A
    // lone line feed is left as it is.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
        text.replace(at, 2, " ");
    return text;
}

// A missing element or one that is not a button is skipped, since the cast then gives null.
void SetButtonArgument(QV::GUIElement* row, const char* name, const std::string& argument)
{
    if (auto* button = dynamic_cast<QV::GUIButton*>(row->GetElement(name)))
        button->SetArgument(argument);
}
} // namespace

LabelToolMenuHandler::LabelToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // Loaded once and cloned for each row. If loading fails, the list simply gets no rows.
    m_itemTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("LabelItemTemplate.xml"));
}

LabelToolMenuHandler::~LabelToolMenuHandler() = default;

LabelManager* LabelToolMenuHandler::CurrentManager() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetLabelManager() : nullptr;
}

// The caller owns the returned tree; m_root only points into it for later rebuilds. When the page
// cannot be loaded both are null, and rebuilding does nothing.
std::unique_ptr<QV::GUIElement> LabelToolMenuHandler::LoadMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("LabelToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    // A missing owner or missing services count as the desktop case.
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetTorchMode())
    {
        // The desktop front end adds the names. The page's hint is set before the rows exist: each row has an
        // element of the same name.
        if (auto* hint = dynamic_cast<QV::GUILabel*>(m_root->GetElement("label_text")))
            hint->SetText("Add labels from the 2D interface via<n>Project > Labels.<n> <n>These labels can be placed "
                          "in the data<n>using this tool.");
        if (QV::GUIElement* add = m_root->GetElement("add_label_button"))
            add->SetActive(false);
    }
    RebuildMenu();
    return root;
}

// The checkbox is read back from the configuration, so a rebuild also shows a change made outside
// this page.
void LabelToolMenuHandler::RebuildMenu()
{
    RebuildLabelList();
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("check_showLabels") : nullptr))
        box->SetChecked(ConfigManager::GetBoolVariable("showLabels"));
}

// Throws all rows away and builds them anew from the name list. Without a project the list ends up
// empty.
void LabelToolMenuHandler::RebuildLabelList()
{
    QV::GUIElement* list = m_root ? m_root->GetElement("labels_list_container") : nullptr;
    if (!list)
        return;
    // Rows are registered with the event manager one by one below, so they are unregistered the
    // same way before being deleted.
    list->ForEachChild([](QV::GUIElement* row) { row->UnregisterEvents(); });
    list->DeleteChildren();
    auto* scroll = dynamic_cast<QV::GUIScrollWindow*>(list);
    const LabelManager* labels = CurrentManager();
    const std::vector<std::string> names = labels ? labels->GetAvailableLabels() : std::vector<std::string>();
    if (labels && m_itemTemplate)
    {
        const ToolServices* core = GetOwner()->GetCore();
        const int64_t mask = GetOwner()->IsPrimary() ? k_primaryRowMask : k_secondaryRowMask;
        for (size_t i = 0; i < names.size(); ++i)
        {
            QV::GUIElement* row = m_itemTemplate->CloneTree();
            const std::string index = std::to_string(i);
            row->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, float(i) * k_rowHeight);
            SetButtonArgument(row, "item_root", index);
            // Only the displayed text is flattened and fitted. The buttons identify the name by
            // index, so the fitting cannot change which name is chosen.
            if (auto* text = dynamic_cast<QV::GUILabel*>(row->GetElement("label_text")))
                text->SetText(FitMenuText(OnOneLine(names[i]), k_nameWidth, 0));
            SetButtonArgument(row, "delete_item", index);
            QV::GUIElement* item = row->GetElement("item_root");
            if (item && int32_t(i) == labels->GetCurrentLabelIndex())
                item->GetRenderProxy().SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Background"));
            // The renaming comes after the lookups above, which still search for "item_root". Row
            // 2 becomes "item_root_2".
            if (item)
                item->SetName("item_root_" + index);
            if (core && core->GetEventManager())
                row->RegisterEvents(core->GetEventManager(), mask);
            list->AddChild(row);
        }
    }
    if (!labels)
        return;
    if (scroll)
    {
        // Length and snap use the same row height as the row positions: 12 names give 12 row
        // heights. Change them together.
        scroll->SetInternalLength(float(names.size()) * k_rowHeight);
        scroll->SetIncrement(k_scrollSpeed);
        scroll->SetSnapLength(k_rowHeight);
    }
}

void LabelToolMenuHandler::Update(float)
{
    LabelManager* labels = CurrentManager();
    if (!labels)
        return;
    // The first flag belongs to the primary tool's menu, the second to the other's. Each handler
    // clears only its own: from {true, true} the primary stores {false, true}, which leaves the
    // rebuild of the other menu pending.
    std::pair<bool, bool> dirty = labels->GetAreMenusDirty();
    const bool primary = GetOwner() && GetOwner()->IsPrimary();
    if (dirty.first && primary)
    {
        RebuildMenu();
        dirty.first = false;
    }
    else if (dirty.second && !primary)
    {
        RebuildMenu();
        dirty.second = false;
    }
    labels->SetAreMenusDirty(dirty);
}

void LabelToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    // Handled before the manager is looked up, because the setting can be changed without an open
    // project.
    if (event.action == "showLabels")
    {
        // The setter calls the configuration's change callback.
        ConfigManager::SetBoolVariable("showLabels", event.checked);
        ConfigManager::SaveConfig();
        return;
    }
    LabelManager* labels = CurrentManager();
    if (!labels)
        return;
    ToolServices* core = GetOwner()->GetCore();
    if (event.action == "clear_labels")
    {
        const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
        if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
            notices->ShowPrompt("All placed labels will be deleted from the Tessaly project.", "Delete all labels?",
                                "Cancel", "Delete", "", [] {},
                                [core]
                                {
                                    // Looked up on confirmation, so no manager pointer is held
                                    // while the prompt waits.
                                    VoxelProject* project = CurrentVoxelProject(core);
                                    if (LabelManager* current = project ? project->GetLabelManager() : nullptr)
                                        current->ClearLabels();
                                },
                                {});
    }
    else if (event.action == "select_label")
    {
        if (const std::optional<int32_t> index = ParseIndex(event.argument))
        {
            labels->SetCurrentLabelIndex(*index);
            // Both menus highlight the current name. Rebuilding is left to Update, as doing it
            // here would delete the rows while a click on one of them is still being handled.
            labels->SetAreMenusDirty({true, true});
        }
    }
    else if (event.action == "delete_label")
        ConfirmDeleteName(event.argument);
    else if (event.action == "add_label")
    {
        VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
        if (!prompt)
            return;
        prompt->SetPromptText("Dictate new label:");
        prompt->SetOption1Text("Cancel");
        prompt->SetOption2Text("Save");
        prompt->SetOption2Callback([core] { LabelToolLogic::CreateLabelFromPrompt(core); });
        prompt->SetTextFilter(RemoveForbiddenFileNameCharacters);
        prompt->Show();
    }
}

void LabelToolMenuHandler::ConfirmDeleteName(const std::string& argument)
{
    ToolServices* core = GetOwner()->GetCore();
    ConfirmationPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
    const LabelManager* labels = CurrentManager();
    const std::optional<int32_t> index = ParseIndex(argument);
    if (!prompt || !labels || !index)
        return;
    const std::vector<std::string> names = labels->GetAvailableLabels();
    // ParseIndex lets negative numbers through, and the row may be older than the list.
    if (*index < 0 || size_t(*index) >= names.size())
        return;
    // The name is taken now: the list may change while the prompt waits, and then another name sits at the row.
    const std::string name = names[size_t(*index)];
    prompt->SetText("This will also delete all placed copies of this label.", "Delete this label?");
    // Delete is option 1 here, while the dictation prompt has its confirming choice as option 2;
    // texts and callbacks must be moved together.
    prompt->SetOption2Text("Cancel");
    prompt->SetOption2Callback([] {});
    prompt->SetOption1Text("Delete");
    prompt->SetOption1Callback(
        [core, name]
        {
            VoxelProject* project = CurrentVoxelProject(core);
            LabelManager* current = project ? project->GetLabelManager() : nullptr;
            if (!current)
                return;
            const std::vector<std::string> before = current->GetAvailableLabels();
            const auto found = std::find(before.begin(), before.end(), name);
            if (found == before.end())
                return;
            // The position is taken from the list as it was before the deletion, since the
            // reloaded list no longer has the name.
            const int32_t i = int32_t(found - before.begin());
            const ProjectIO::Project file = project->GetProjectFile();
            file.DeleteLabel(file.GetCurrentExperiment(), name);
            // Reloads after the store has changed, so that the count below is the new one.
            current->LoadLabelsFromDB();
            // Example with four names and index 2 read here: deleting row 0 moves it to 1,
            // deleting row 2 leaves it at 2, on the name that moved up. With index 3, deleting row
            // 3 leaves a count of 3 and selects 2. Deleting the only name while it is current
            // passes -1.
            const int32_t currentIndex = current->GetCurrentLabelIndex();
            const int32_t count = int32_t(current->GetAvailableLabelsSize());
            // The same label stays current when one in front of it goes; the last one when the current was last.
            if (i < currentIndex)
                current->SetCurrentLabelIndex(currentIndex - 1);
            else if (currentIndex >= count)
                current->SetCurrentLabelIndex(count - 1);
            current->SetAreMenusDirty({true, true});
        });
    prompt->Show();
}

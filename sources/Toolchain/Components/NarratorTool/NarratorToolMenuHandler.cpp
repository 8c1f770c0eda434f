/*
 * Runs the narrator page: it shows the player's state in buttons and a caption, lists scenes and
 * presentations by folder, and carries out the page's actions. LoadMenu keeps a plain pointer to
 * the page it returns, and Update refreshes that page each frame. Selection, highlighted name and
 * one dirty flag per hand live in the player and are shared by both hands' pages, while the
 * folders shown belong to each handler. Actions do not touch the list themselves; they mark the
 * flags, and Update rebuilds the rows later, so a row's button is not deleted while its own action
 * is being handled. Trimming, deleting and renaming wait for an answer in a prompt.
 */
#include "Toolchain/Components/NarratorTool/NarratorToolMenuHandler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <utility>

#include "Audio/AudioScene.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReciever.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Scene/Projects/BaseProject.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextMarkup.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Toolchain/ToolServices.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
// Function-local, so it exists on first use whenever the application installs its query. An empty
// query is treated by RecordVideo as no upload.
std::function<bool()>& s_videoUploadQuery()
{
    static std::function<bool()> query;
    return query;
}

namespace fs = boost::filesystem;

// The element names of the six buttons that LoadMenu switches off. They must match the names used
// by the Set...Button methods and by the page's document.
const char* const k_narratorButtons[] = {"pause_play_button", "restore_state_button", "record_video_button",
                                         "recording_capture_button", "delete_current_recording_button",
                                         "trim_remaining_button"};

// Folder paths of the list compare without regard to letter case, as the library's folders are named by users.
bool NarratorSameFolder(const fs::path& a, const fs::path& b)
{
    // The generic form writes separators as '/', so equal paths are spelled alike. Sizes are
    // compared first because std::equal reads as many characters from y as x has. "Scenes/Lab" and
    // "scenes/LAB" are the same folder, while a trailing separator would make them differ.
    const std::string x = a.generic_string(), y = b.generic_string();
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(),
                      [](char p, char q) { return std::toupper((unsigned char)p) == std::toupper((unsigned char)q); });
}

// One decimal and an x: a gain of 0.5 reads "0.5x" and 2.04 reads "2.0x".
std::string NarratorGain(float gain)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", double(gain));
    return text;
}

// Cuts at the last dot only, so "talk.v2.tsn" becomes "talk.v2"; a name without a dot is returned
// whole.
std::string NarratorStem(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}
} // namespace

NarratorToolMenuHandler::NarratorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // The row template is loaded once and cloned for each row. If loading fails it stays null, and
    // RebuildRecordingsList then leaves the list empty.
    m_buttonTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("NarratorToolButtonTemplate.xml"));
}

NarratorToolMenuHandler::~NarratorToolMenuHandler() = default;

ToolServices* NarratorToolMenuHandler::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

NarrationPlayer* NarratorToolMenuHandler::Player() const
{
    const ToolServices* core = GetCore();
    return core ? core->GetNarrationPlayer() : nullptr;
}

// Returns a reference to the player's selection, so a change made here is seen by the other hand's
// page too. Without a player a member of this handler stands in, which lets callers read and write
// without a check.
NarrationPlayer::ToolMenuSelection& NarratorToolMenuHandler::Selection()
{
    NarrationPlayer* player = Player();
    return player ? player->GetToolMenuSelection() : m_noPlayerSelection;
}

NarrationLibrary* NarratorToolMenuHandler::Library() const
{
    const NarrationPlayer* player = Player();
    return player ? player->GetLibrary() : nullptr;
}

// Dots are dropped along with the separators and wildcards, so a dictated name can bring neither
// an extension nor a folder: "a.b/c?" becomes "abc". The result can be empty, and callers have to
// test for that.
std::string NarratorToolMenuHandler::SanitiseFileName(const std::string& name)
{
    std::string kept;
    for (const char c : name)
        if (std::string_view("\\/:*?\"<>|.").find(c) == std::string_view::npos)
            kept += c;
    return kept;
}

// An unknown state gives an empty text, which Update takes as a sign to leave the last caption
// standing.
std::string NarratorToolMenuHandler::StateCaption(int32_t state)
{
    switch (state)
    {
    case NarrationPlayer::Idle: return "<b><c#FFFFFF88>IDLE</c></b>";
    case NarrationPlayer::Recording: return "<b><c#FFFFFF88>RECORDING</c></b>";
    case NarrationPlayer::Playing: return "<b><c#FFFFFF88>PLAYING</c></b>";
    case NarrationPlayer::Paused: return "<b><c#FFFFFF88>PAUSED</c></b>";
    case NarrationPlayer::AwaitingSave: return "<b><c#FFFFFF88>CONFIRM</c></b>";
    default: return std::string();
    }
}

// [SECTION] Dirty pair and element helpers

bool NarratorToolMenuHandler::MyDirty() const
{
    // The pair holds the primary hand's flag first and the secondary's second. Without a player
    // there is nothing to list, so the page does not count as dirty.
    const NarrationPlayer* player = Player();
    if (!player)
        return false;
    const std::pair<bool, bool> dirty = player->GetAreMenusDirty();
    return GetOwner()->IsPrimary() ? dirty.first : dirty.second;
}

void NarratorToolMenuHandler::ClearMyDirty()
{
    if (NarrationPlayer* player = Player())
    {
        // The pair is read, changed and written back, so that the other hand's flag survives until
        // its own page has rebuilt.
        std::pair<bool, bool> dirty = player->GetAreMenusDirty();
        (GetOwner()->IsPrimary() ? dirty.first : dirty.second) = false;
        player->SetAreMenusDirty(dirty);
    }
}

// Marks both pages, this one included. The rebuild itself happens in each handler's Update.
void NarratorToolMenuHandler::MarkMenusDirty()
{
    if (NarrationPlayer* player = Player())
        player->SetAreMenusDirty({true, true});
}

void NarratorToolMenuHandler::SetButton(const char* name, bool on)
{
    // A page without the named element is accepted, so the state code need not know which buttons
    // the document has. The colour follows the active flag, so an inactive button also looks
    // inactive.
    QV::GUIElement* button = m_root ? m_root->GetElement(name) : nullptr;
    if (!button)
        return;
    button->SetActive(on);
    button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(on ? "Accent" : "InactiveLightGray"));
}

void NarratorToolMenuHandler::SetText(const char* name, const std::string& text)
{
    // Update calls this every frame, so a text that has not changed is not set again.
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        if (label->GetText() != text)
            label->SetText(text);
}

// Restoring works for plain narrations only, and neither it nor a video can start while something
// plays. A video also needs a highlighted name but may be of a presentation. With a presentation
// highlighted in Idle, play and video are therefore on and restore is off.
void NarratorToolMenuHandler::SetPlaybackButtons(bool enable, bool playing)
{
    const NarrationPlayer* player = Player();
    const bool named = player && !player->GetNameHighlightedInToolMenus().empty();
    SetButton("pause_play_button", enable);
    SetButton("restore_state_button", enable && !playing && !Selection().presentation && !Selection().learningModule);
    SetButton("record_video_button", enable && !playing && !Selection().learningModule && named);
    SetText("pause_play_label", player && player->GetState() == NarrationPlayer::Playing ? "Pause" : "Play");
}

void NarratorToolMenuHandler::SetCaptureButton(bool on)
{
    // The label depends on the player's state, not on whether the button is on: in any state but
    // Idle it reads Stop.
    const NarrationPlayer* player = Player();
    SetButton("recording_capture_button", on);
    SetText("capture_label", player && player->GetState() != NarrationPlayer::Idle ? "Stop" : "Record");
}

void NarratorToolMenuHandler::SetDeleteButton(bool on)
{
    SetButton("delete_current_recording_button", on && !Selection().presentation);
}

void NarratorToolMenuHandler::SetTrimButton(bool on) { SetButton("trim_remaining_button", on); }

void NarratorToolMenuHandler::SetStateDescription(const std::string& text) { SetText("state_description", text); }

// Reads the gain from the configuration, so that a change made elsewhere, for example on the other
// hand's page, reaches this slider and its label.
void NarratorToolMenuHandler::ShowVolume()
{
    const float gain = ConfigManager::GetFloatVariable("globalAudioGain");
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("volume_slider") : nullptr))
        slider->SetValue(gain);
    SetText("volume_value", NarratorGain(gain));
}

void NarratorToolMenuHandler::ResetScroll()
{
    if (auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("recordings_scrollwindow")
                                                                 : nullptr))
        window->SetScrollOffset(0.0f);
}

// [SECTION] Page

std::unique_ptr<QV::GUIElement> NarratorToolMenuHandler::LoadMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("NarratorToolMenu.xml"));
    // The caller owns the page and this handler only borrows it, so the pointer is valid just as
    // long as that page lives. Loading again moves the pointer to the newer page, and a failed
    // load leaves it null, which makes Update do nothing.
    m_root = root.get();
    if (!m_root)
        return root;
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement("filter_opened_projects_checkbox")))
        box->SetChecked(Selection().filterOpenedProjects);
    // The stored gain is applied to the audio scene as the page loads, so that the sound and the
    // slider start from the same value.
    ToolServices* core = GetCore();
    const float gain = ConfigManager::GetFloatVariable("globalAudioGain");
    if (AudioScene* audio = core ? core->GetAudioScene() : nullptr)
        audio->SetGlobalGain(gain);
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("volume_slider")))
    {
        // The range is set before the value, so the value is placed on the scale from 0 to 4.
        slider->SetRange(0.0f, 4.0f);
        slider->SetValue(gain);
    }
    SetText("volume_value", NarratorGain(gain));
    // The new page has no rows yet. Marking it makes the next Update fill the list, and since both
    // flags are set the other hand's list is rebuilt too.
    MarkMenusDirty();
    if (!core || !DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(core)))
    {
        // The next frame sets the buttons again.
        for (const char* name : k_narratorButtons)
            SetButton(name, false);
        if (QV::GUIElement* back = m_root->GetElement("BackButton"))
            back->SetVisible(false);
    }
    return root;
}

void NarratorToolMenuHandler::Update(float)
{
    NarrationPlayer* player = Player();
    ToolServices* core = GetCore();
    if (!m_root || !player || !core)
        return;
    // Read once, so that buttons, caption and the remembered last state all describe the same
    // moment.
    const int32_t state = player->GetState();
    const bool hasProject = core->GetProject() != nullptr;
    const QV::GUIElement* window = m_root->GetElement("recordings_scrollwindow");
    // When the project closes, the lists are marked, because the filter compares recordings with
    // the open projects. Otherwise, if the player is busy and this page has no rows yet, the flag
    // is dropped and the list stays empty, unless a change of state below marks it again.
    if (m_hadProject && !hasProject)
    {
        m_hadProject = false;
        MarkMenusDirty();
    }
    else if (MyDirty() && state != NarrationPlayer::Idle && window && window->GetChildren().empty())
        ClearMyDirty();
    m_hadProject = hasProject;

    const PresentationManager* presentations = core->GetPresentationManager();
    const bool presenting = presentations && presentations->GetState() == 1;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const bool inRoom = client && (client->GetState() == MultiplayerClient::Connected ||
                                   client->GetState() == MultiplayerClient::Paused);
    // An empty name means that nothing is selected; play, video and delete then stay off in Idle.
    const bool named = !player->GetNameHighlightedInToolMenus().empty();
    switch (state)
    {
    // Recording is switched off while in a room. The list is marked only when the last frame was
    // still recording, so that what was just recorded shows up; marking on every idle frame would
    // rebuild the rows each time.
    case NarrationPlayer::Idle:
        SetPlaybackButtons(named, false);
        SetCaptureButton(!inRoom);
        SetDeleteButton(named);
        SetTrimButton(false);
        if (m_lastPlayerState == NarrationPlayer::Recording)
            MarkMenusDirty();
        break;
    // What is recorded is a plain narration, so the selection's two kind flags are cleared to
    // match it.
    case NarrationPlayer::Recording:
        SetPlaybackButtons(false, false);
        SetCaptureButton(true);
        SetDeleteButton(false);
        SetTrimButton(false);
        Selection().presentation = false;
        Selection().learningModule = false;
        break;
    // The page is marked on entering the state only, as a mark in each frame would rebuild the
    // list over and over. Paused follows the same rule.
    case NarrationPlayer::Playing:
        SetPlaybackButtons(true, true);
        SetCaptureButton(true);
        SetDeleteButton(false);
        SetTrimButton(false);
        if (m_lastPlayerState != NarrationPlayer::Playing)
            MarkMenusDirty();
        break;
    case NarrationPlayer::Paused:
        SetPlaybackButtons(true, false);
        SetCaptureButton(true);
        SetDeleteButton(false);
        // Trimming cuts a narration at its pause point, so it is offered only in this state and
        // not while a presentation is running.
        SetTrimButton(!presenting);
        if (m_lastPlayerState != NarrationPlayer::Paused)
            MarkMenusDirty();
        break;
    // All buttons are off until the question of saving has been answered.
    case NarrationPlayer::AwaitingSave:
        SetPlaybackButtons(false, false);
        SetCaptureButton(false);
        SetDeleteButton(false);
        SetTrimButton(false);
        break;
    default:
        Print(2, "Unhandled state in NarratorToolMenuHandler::Update()");
        PrintFunc("File:%s\nline:%d\n", "sources/Toolchain/Components/NarratorTool/NarratorToolMenuHandler",
                  __LINE__);
        break;
    }
    if (const std::string caption = StateCaption(state); !caption.empty())
        SetStateDescription(caption);
    // Stored after the switch, since its cases compare the new state with that of the frame
    // before.
    m_lastPlayerState = state;

    // The back button is hidden only when both sections are at their roots, because previous_dir
    // can leave a folder of either one.
    if (QV::GUIElement* back = m_root->GetElement("BackButton"))
        back->SetVisible(!(NarratorSameFolder(m_narrationFolder, k_rootFolder) && m_presentationFolder.empty()));

    // A flag of either hand refreshes this slider, but only this hand's flag is cleared, so the
    // other page still gets its turn.
    std::pair<bool, bool> volume = player->GetShouldUpdateVolumeSlider();
    if (volume.first || volume.second)
    {
        ShowVolume();
        (GetOwner()->IsPrimary() ? volume.first : volume.second) = false;
        player->SetShouldUpdateVolumeSlider(volume);
    }

    // This comes after the state handling, so marks made earlier in the same frame are dealt with
    // at once. The check box is set again as well, since the filter is shared and the other hand
    // may have switched it.
    if (MyDirty())
    {
        if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement("filter_opened_projects_checkbox")))
            box->SetChecked(Selection().filterOpenedProjects);
        RebuildRecordingsList();
        ClearMyDirty();
    }
}

// [SECTION] The list

// The rows of the list, one clone of the row template each, k_rowPitch apart from the top.
class NarratorListRows
{
public:
    // Names the icon that a row keeps. Rows for files use none and lose both icons; headers and
    // folders keep one of the two.
    enum class Icon
    {
        none,
        open,
        closed
    };

    // Holds references only, so it must not outlive the window or the template.
    // RebuildRecordingsList makes one on the stack for each rebuild, which also starts the height
    // at 0 again.
    NarratorListRows(QV::GUIScrollWindow& window, const QV::GUIElement& rowTemplate)
        : m_window(window), m_template(rowTemplate)
    {
    }

    // A row at the next height: its label, the icon it keeps, its button's action and argument; the children it
    // does not use are removed. Rows join the page's event registration as they are added.
    QV::GUIElement* Add(const std::string& label, Icon icon, const std::string& action, const std::string* argument)
    {
        // The clone is handed to the window by AddChild below. The pointer returned to the caller
        // is only for adjusting the row further, not for deleting it.
        QV::GUIElement* row = m_template.CloneTree();
        row->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, m_height);
        // The label understands markup, so the name is escaped; a '<' in a file name would
        // otherwise be read as a tag.
        if (auto* text = dynamic_cast<QV::GUILabel*>(row->GetElement("ButtonLabel")))
            text->SetText(QV::EscapeMarkup(label));
        // RemoveChildByName detaches the child and hands it back, so it has to be deleted here. If
        // the template has no such child the result is null, and deleting null does nothing.
        if (icon != Icon::open)
            delete row->RemoveChildByName("ButtonIconOpen");
        if (icon != Icon::closed)
            delete row->RemoveChildByName("ButtonIconClosed");
        // The argument may be null for a row whose action needs none, such as the header of the
        // presentations.
        if (auto* button = dynamic_cast<QV::GUIButton*>(row->GetElement("Button")))
        {
            button->SetAction(action);
            if (argument)
                button->SetArgument(*argument);
        }
        m_window.AddChild(row);
        // The first row is at 0, the second at k_rowPitch, the third at twice that. The final
        // height is the length of all rows together.
        m_height += NarratorToolMenuHandler::k_rowPitch;
        return row;
    }

    // A row that lacks the named child is left as it is, so one call serves rows whose children
    // were removed.
    static void Constrain(QV::GUIElement* row, const char* child, QV::ConstraintKind kind, QV::ConstraintUnit unit,
                          float value)
    {
        if (QV::GUIElement* element = row->GetElement(child))
            element->SetConstraint(kind, unit, value);
    }

    // A section's header: no rename button, the button across the row.
    static void HeaderLayout(QV::GUIElement* row)
    {
        delete row->RemoveChildByName("RenameButton");
        Constrain(row, "Button", QV::ConstraintKind::right, QV::ConstraintUnit::rel, 10.0f);
        Constrain(row, "Button", QV::ConstraintKind::left, QV::ConstraintUnit::pt, 0.0f);
        Constrain(row, "ButtonLabel", QV::ConstraintKind::left, QV::ConstraintUnit::rel, 15.0f);
    }

    static void Highlight(QV::GUIElement* row)
    {
        if (QV::GUIElement* button = row->GetElement("Button"))
            button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Background"));
    }

    float Height() const { return m_height; }

private:
    QV::GUIScrollWindow& m_window;
    const QV::GUIElement& m_template;
    float m_height = 0.0f;
};

void NarratorToolMenuHandler::RebuildRecordingsList()
{
    auto* window =
        dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("recordings_scrollwindow") : nullptr);
    NarrationPlayer* player = Player();
    ToolServices* core = GetCore();
    if (!window || !player || !core)
        return;
    // The rows' event registrations are withdrawn before the rows are deleted, so that none is
    // left pointing at a deleted element.
    for (QV::GUIElement* child : window->GetChildren())
        child->UnregisterEvents();
    window->DeleteChildren();
    if (!m_buttonTemplate)
        return;
    NarratorListRows rows(*window, *m_buttonTemplate);
    // Each section is listed while the other one is at its root. At the top both appear; inside a
    // scene folder only the scenes do, and inside a presentation folder only the presentations.
    if (m_presentationFolder.empty())
        ListNarrations(rows, *player, *core);
    if (m_narrationFolder.generic_string() == k_rootFolder)
        ListPresentations(rows, *player, core->GetPresentationLibrary());
    window->SetInternalLength(rows.Height() - k_lengthReduction);
    window->SetSnapLength(k_snapLength);
}

void NarratorToolMenuHandler::ListNarrations(NarratorListRows& rows, NarrationPlayer& player, ToolServices& core)
{
    using Icon = NarratorListRows::Icon;
    // At the root the header reads "Scenes" in place of the folder's real name; deeper down it
    // carries the name of the folder shown.
    const std::string folderName = m_narrationFolder.filename().string();
    const std::string argument = m_narrationFolder.generic_string();
    NarratorListRows::HeaderLayout(rows.Add(folderName == k_rootFolder ? "Scenes" : folderName,
                                            m_narrationRootOpen ? Icon::open : Icon::closed, "narration_rootfolder",
                                            &argument));
    // The header has been added already, so a closed section can still be opened again by pressing
    // it.
    NarrationLibrary* library = player.GetLibrary();
    if (!m_narrationRootOpen || !library)
        return;
    // Without a project the name is empty. The filter below compares each recording's required
    // projects with these two names.
    const BaseProject* currentProject = core.GetCurrentProject();
    const BaseProject* attachedProject = core.GetAttachedProject();
    const std::string current = currentProject ? currentProject->GetProjectName() : std::string();
    const std::string attached = attachedProject ? attachedProject->GetProjectName() : std::string();
    const bool torch = core.GetTorchMode();
    // Entries by the library's index of their path; equal indices keep the order they were added in, so folders
    // come before files.
    std::map<int32_t, std::vector<std::pair<int, std::string>>> entries;
    // Only direct children of the shown folder are taken; deeper folders appear once their parent
    // has been opened.
    for (const fs::path& folder : library->GetFolders())
        if (NarratorSameFolder(folder.parent_path(), m_narrationFolder))
            entries[library->GetIndexByPath(folder)].push_back({0, folder.generic_string()});
    // The player's names carry no extension, so each is tried as .tsn and then as .tsa. The first
    // one found in this folder is listed and ends the search, so a name that has both files here
    // gets a single row, for the .tsn.
    for (const std::string& name : player.GetRecordingNames())
    {
        for (const char* extension : {".tsn", ".tsa"})
        {
            const fs::path path = library->GetPathFromFilename(name + extension);
            if (!path.empty() && NarratorSameFolder(path.parent_path(), m_narrationFolder))
            {
                entries[library->GetIndexByPath(path)].push_back({1, name + extension});
                break;
            }
        }
    }
    // The map runs through the indices in ascending order. Within a group, kind 0 is a folder and
    // kind 1 a file.
    for (const auto& [index, group] : entries)
        for (const auto& [kind, name] : group)
        {
            if (kind == 0)
            {
                // The argument is the folder's whole path, because Navigate replaces the current
                // scene folder with it.
                QV::GUIElement* row =
                    rows.Add(fs::path(name).filename().string(), Icon::closed, "narration_subfolder", &name);
                delete row->RemoveChildByName("RenameButton");
                NarratorListRows::Constrain(row, "Button", QV::ConstraintKind::right, QV::ConstraintUnit::rel, 10.0f);
                NarratorListRows::Constrain(row, "Button", QV::ConstraintKind::left, QV::ConstraintUnit::rel, 3.0f);
                NarratorListRows::Constrain(row, "ButtonLabel", QV::ConstraintKind::left, QV::ConstraintUnit::rel,
                                            15.0f);
                continue;
            }
            std::string stem = NarratorStem(name);
            if (Selection().filterOpenedProjects)
            {
                // A recording stays if at least one project it needs is the current or the
                // attached one. If it needs A and B and B is open, it is listed; one that names no
                // projects is left out, since none_of is true for an empty list.
                const std::vector<std::string> needed = player.GetRecordingRequiredProjects(stem);
                if (std::none_of(needed.begin(), needed.end(), [&](const std::string& project)
                                 { return project == current || project == attached; }))
                    continue;
                // Switching the filter clears the selection, so the first recording that passes
                // takes its place. This happens before the row is made, so the same row is
                // highlighted below.
                if (player.GetNameHighlightedInToolMenus().empty())
                {
                    player.SetNameHighlightedInToolMenus(stem);
                    Selection().presentation = false;
                }
            }
            const bool module = name.find(".tsa") != std::string::npos;
            // The label shows the name with its extension, while the argument is the stem, the
            // form in which the player keeps the highlighted name.
            QV::GUIElement* row =
                rows.Add(name, Icon::none, module ? "selected_learningModule" : "selected_recording", &stem);
            // Renaming is offered in torch mode only. Its argument keeps the extension, because
            // RenameRecording takes the new file's extension from it. In the other case the button
            // is widened over the free space.
            if (torch)
            {
                if (auto* rename = dynamic_cast<QV::GUIButton*>(row->GetElement("RenameButton")))
                {
                    rename->SetAction("rename_narration");
                    rename->SetArgument(name);
                }
            }
            else
            {
                delete row->RemoveChildByName("RenameButton");
                NarratorListRows::Constrain(row, "Button", QV::ConstraintKind::right, QV::ConstraintUnit::rel, 10.0f);
            }
            // A presentation may have the same stem as a recording, so the flag is tested as well
            // as the name.
            if (!Selection().presentation && stem == player.GetNameHighlightedInToolMenus())
                NarratorListRows::Highlight(row);
        }
}

void NarratorToolMenuHandler::ListPresentations(NarratorListRows& rows, NarrationPlayer& player,
                                                const PresentationLibrary* presentations)
{
    using Icon = NarratorListRows::Icon;
    // The presentation folder is empty at its root, so the header needs a text of its own there.
    const std::string folderName = m_presentationFolder.filename().string();
    NarratorListRows::HeaderLayout(rows.Add(m_presentationFolder.empty() ? "Narrations" : folderName,
                                            m_presentationRootOpen ? Icon::open : Icon::closed,
                                            "presentation_rootfolder", nullptr));
    if (!presentations || !m_presentationRootOpen)
        return;
    // The folders, then the presentations, of the current folder, each in case-insensitive order.
    std::vector<std::string> folders, items;
    // Paths here are relative to the presentations' root: the parent of "Demo" is empty, which
    // matches the empty folder at the top.
    for (const fs::path& folder : presentations->GetFolders())
        if (NarratorSameFolder(folder.parent_path(), m_presentationFolder))
            folders.push_back(folder.generic_string());
    for (const PresentationLibrary::PresentationEntry& entry : presentations->GetEntries())
        if (NarratorSameFolder(entry.parentPath, m_presentationFolder))
            items.push_back(entry.fileName);
    // Both characters are lowered before they are compared, so "alpha" sorts before "Beta". The
    // cast to unsigned char is needed because std::tolower is undefined for negative values other
    // than EOF.
    const auto caseless = [](const std::string& a, const std::string& b)
    {
        const auto lower = [](char c) { return std::tolower((unsigned char)c); };
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [&](char p, char q) { return lower(p) < lower(q); });
    };
    std::sort(folders.begin(), folders.end(), caseless);
    std::sort(items.begin(), items.end(), caseless);
    // From here on the first list holds both kinds, the folders before the presentations, and one
    // loop makes all rows.
    folders.insert(folders.end(), items.begin(), items.end());
    for (const std::string& element : folders)
    {
        // With nothing highlighted, the last element of the joined list is selected: with folder A
        // and presentations x and y, that is y. The scenes are listed first, so a name chosen
        // there under the filter keeps this from happening.
        if (player.GetNameHighlightedInToolMenus().empty())
        {
            player.SetNameHighlightedInToolMenus(fs::path(folders.back()).stem().string());
            Selection().presentation = true;
        }
        // The stem serves as label and argument for both kinds. A folder "Demo/Part1" sends
        // "Part1", which Navigate appends to the folder it is in; this differs from the scenes,
        // whose rows send the whole path.
        const std::string stem = fs::path(element).stem().string();
        const bool presentation = fs::path(element).extension() == ".tsp";
        QV::GUIElement* row = rows.Add(stem, presentation ? Icon::none : Icon::closed,
                                       presentation ? "selected_presentation" : "presentation_subfolder", &stem);
        // Presentations and their folders cannot be renamed from this list, so the button takes
        // over the room.
        delete row->RemoveChildByName("RenameButton");
        NarratorListRows::Constrain(row, "Button", QV::ConstraintKind::right, QV::ConstraintUnit::rel, 10.0f);
        if (!presentation)
            NarratorListRows::Constrain(row, "ButtonLabel", QV::ConstraintKind::left, QV::ConstraintUnit::rel, 15.0f);
        else if (Selection().presentation && stem == player.GetNameHighlightedInToolMenus())
            NarratorListRows::Highlight(row);
    }
}

// [SECTION] Actions

void NarratorToolMenuHandler::Capture()
{
    // The player is used without a check, because OnGUIAction, the caller, has already returned if
    // there is none.
    NarrationPlayer* player = Player();
    switch (player->GetState())
    {
    case NarrationPlayer::Idle:
        player->RecordWithCountdown(player->GetNewRecordingName());
        break;
    case NarrationPlayer::Recording:
        player->StopRecording();
        // Both lists are marked at once, so the new recording can appear without waiting for the
        // change of state that Update watches for.
        MarkMenusDirty();
        break;
    case NarrationPlayer::Playing:
    case NarrationPlayer::Paused:
    {
        // Remembered before StopPlaying, which ends the state being asked about. The step that
        // closes a running video below applies only if something was really playing, not paused.
        const bool wasPlaying = player->GetState() == NarrationPlayer::Playing;
        player->StopPlaying();
        ToolServices* core = GetCore();
        // A presentation plays through the player but has its own manager, which has to be stopped
        // as well when it is the one running.
        if (PresentationManager* presentations = core->GetPresentationManager();
            presentations && presentations->GetState() == 1)
            presentations->StopPlaying(false);
        // A video of what played ends here, with what it has.
        KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        if (wasPlaying && keyFrames && keyFrames->GetIsCapturing())
        {
            if (CaptureManager* capture = core->GetCaptureManager())
                if (const std::shared_ptr<CaptureReciever> receiver = capture->GetCaptureReceiver())
                    receiver->SetEndTime(0);
            if (SupplementalFileManager* supplemental = core->GetSupplementalFileManager())
                supplemental->SetDisplayImage("");
        }
        break;
    }
    default:
        break;
    }
}

void NarratorToolMenuHandler::SetVideoUploadQuery(std::function<bool()> query)
{
    s_videoUploadQuery() = std::move(query);
}

void NarratorToolMenuHandler::RecordVideo(const std::string& name)
{
    // The player is checked by OnGUIAction, the name here. The quality is reset before anything
    // starts to play, so that the whole video is made with it.
    NarrationPlayer* player = Player();
    if (name.empty())
        return;
    // A video that goes to the cloud is made at the default quality.
    if (s_videoUploadQuery() && s_videoUploadQuery()())
        ConfigManager::ResetVariable("useHighDataQuality");
    if (Selection().presentation)
    {
        if (PresentationManager* presentations = GetCore()->GetPresentationManager())
        {
            // Playing is started before the recording is asked for, here as well as for plain
            // narrations.
            presentations->PlayPresentation(name, 0);
            presentations->RecordVideo(name);
        }
        return;
    }
    // The video is requested only if the narration did start; when Play fails nothing is recorded.
    if (player->Play(name))
        player->RecordVideo();
}

void NarratorToolMenuHandler::ConfirmTrim()
{
    // Holding the shared pointer locally keeps the toolchain alive while its notices are used.
    // Without a toolchain or notices there is no way to ask, so nothing is trimmed.
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    notices->ShowPrompt("All parts of the scene after the current pause point will be<n>permanently deleted.",
                        "Cut at paused time?", "Cancel", "Cut", "", [] {},
                        [this]
                        {
                            // The answer comes later, when the selection may have changed or the
                            // player may be gone, so both are looked at again. The callback holds
                            // a plain this, so the handler must still exist when the user answers.
                            if (!Selection().presentation && !Selection().learningModule)
                                if (NarrationPlayer* player = Player())
                                    player->TrimRemaining();
                        },
                        {});
}

void NarratorToolMenuHandler::ConfirmDelete()
{
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    // Nothing is remembered from the time of asking: DeleteSelectedRecording reads the highlighted
    // name when the user confirms, so the scene highlighted at that moment is the one deleted.
    notices->ShowPrompt("This will permanently delete the currently selected scene.", "Delete the selected scene?",
                        "Cancel", "Delete", "", [] {}, [this] { DeleteSelectedRecording(); }, {});
}

void NarratorToolMenuHandler::DeleteSelectedRecording()
{
    NarrationPlayer* player = Player();
    NarrationLibrary* library = Library();
    if (!player || !library)
        return;
    const std::string name = player->GetNameHighlightedInToolMenus();
    if (name.empty())
        return;
    // The highlighted name has no extension, so both kinds of file are looked up; a path that is
    // not found is empty and is skipped.
    const fs::path narration = library->GetPathFromFilename(name + ".tsn");
    const fs::path module = library->GetPathFromFilename(name + ".tsa");
    // The second removal is tried only if the first did not succeed, so one confirmation removes
    // one file. If neither goes, the selection stays as it was.
    const bool removed = (!narration.empty() && library->RemoveFile(narration)) ||
                         (!module.empty() && library->RemoveFile(module));
    if (!removed)
        return;
    MarkMenusDirty();
    // The highlighted name would otherwise still point to the file just removed, and play and
    // delete would stay on for it.
    player->SetNameHighlightedInToolMenus("");
    // The other hand's page: each page's rows are registered with its hand's mask (8 primary, 16 secondary).
    if (QV::EventManager* events = GetCore()->GetEventManager())
    {
        // The primary hand sends with mask 16 and the secondary with 8, so the message goes to the
        // opposite page, which answers "recording_deleted" by marking the lists.
        QV::BasicEvents::GUIAction deleted;
        deleted.action = "recording_deleted";
        events->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(deleted, GetOwner()->IsPrimary() ? 16 : 8);
    }
    library->NarrationDeletedFromVR();
}

void NarratorToolMenuHandler::AskNewName(const QV::BasicEvents::GUIAction& event)
{
    ToolServices* core = GetCore();
    VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
    if (!prompt)
        return;
    // The first option gets a text but no callback from here; only Save leads to a rename.
    prompt->SetOption1Text("Cancel");
    prompt->SetOption2Text("Save");
    prompt->SetPromptText("Dictate new name:");
    // The event is captured by value, since the user answers long after the original event has
    // ended. Its argument is the old file name that RenameRecording needs.
    prompt->SetOption2Callback([this, event] { RenameRecording(event); });
    prompt->SetTextFilter(SanitiseFileName);
    prompt->Show();
}

void NarratorToolMenuHandler::RenameRecording(const QV::BasicEvents::GUIAction& event)
{
    // Everything is fetched again, because this runs when the prompt is answered. The prompt
    // itself is needed too, as it holds the dictated text.
    NarrationPlayer* player = Player();
    NarrationLibrary* library = Library();
    const ToolServices* core = GetCore();
    VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
    if (!player || !library || !prompt)
        return;
    const std::vector<std::string> names = player->GetRecordingNames();
    // The dictation is filtered already; the name is filtered again as it becomes a path.
    const std::string newName = SanitiseFileName(prompt->GetText());
    if (newName.empty())
        return;
    // The old name comes with its extension and the new one without, so the extension is carried
    // over: "intro.tsn" renamed to "welcome" becomes "welcome.tsn".
    const std::string& old = event.argument;
    const size_t dot = old.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : old.substr(dot);
    // The names of the recordings have no extension or folder, so a name taken anywhere in the
    // library is refused, even by a recording of the other kind. The user is told and nothing is
    // renamed.
    if (std::find(names.begin(), names.end(), newName) != names.end())
    {
        const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
        if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
            notices->ShowLargeMessage("A file named " + newName + "<n>already exists in your library.", 5000);
        return;
    }
    // The narration is renamed in the folder it is in (the root's unless the library files it elsewhere).
    fs::path oldPath = library->GetPathFromFilename(old);
    if (oldPath.empty())
        oldPath = fs::path(k_rootFolder) / old;
    library->RenameFile(oldPath, oldPath.parent_path() / (newName + extension));
    MarkMenusDirty();
}

void NarratorToolMenuHandler::Navigate(const QV::BasicEvents::GUIAction& event)
{
    const std::string& action = event.action;
    QV::GUIElement* back = m_root ? m_root->GetElement("BackButton") : nullptr;
    // The two header actions only open or close their section; folder and scroll position stay as
    // they are.
    if (action == "narration_rootfolder")
        m_narrationRootOpen = !m_narrationRootOpen;
    else if (action == "presentation_rootfolder")
        m_presentationRootOpen = !m_presentationRootOpen;
    else if (action == "narration_subfolder" || action == "presentation_subfolder")
    {
        // A scene folder's argument is a whole path and replaces the current one. A presentation
        // folder's argument is one name and is appended: "Demo" and "Part1" give "Demo/Part1".
        if (action == "narration_subfolder")
            m_narrationFolder = event.argument;
        else
            m_presentationFolder /= event.argument;
        if (back)
            back->SetVisible(true);
        ResetScroll();
    }
    else if (action == "previous_dir")
    {
        // Going back leaves the scene folder first, and a presentation folder only when the scenes
        // are at their root. The list offers subfolders of one section at a time once a folder is
        // open, so normally just one of the two is away from its root. With both at the root
        // nothing changes and nothing is marked.
        if (m_narrationFolder != fs::path(k_rootFolder))
        {
            m_narrationFolder = m_narrationFolder.parent_path();
            // Hidden right away on reaching the root, without waiting for Update to work it out.
            if (back && m_narrationFolder == fs::path(k_rootFolder))
                back->SetVisible(false);
        }
        else if (!m_presentationFolder.empty())
        {
            m_presentationFolder = m_presentationFolder.parent_path();
            if (back && m_presentationFolder.empty())
                back->SetVisible(false);
        }
        else
            return;
        ResetScroll();
    }
    // Every change above ends here, so one mark covers them all. The other page is rebuilt as
    // well, but with its own folders.
    MarkMenusDirty();
}

void NarratorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    NarrationPlayer* player = Player();
    ToolServices* core = GetCore();
    if (!player || !core)
        return;
    const std::string& action = event.action;
    // A copy, so it keeps its value when an action below changes the highlighted name.
    const std::string name = player->GetNameHighlightedInToolMenus();
    if (action == "recording_pause_play")
    {
        // One button serves three states: it pauses, resumes or, in Idle with a name highlighted,
        // starts. While recording or awaiting the save answer it does nothing. What starts depends
        // on the selection's flags, with a plain narration as the case when neither is set.
        const int32_t state = player->GetState();
        if (state == NarrationPlayer::Playing)
            player->PausePlaying();
        else if (state == NarrationPlayer::Paused)
            player->ResumePlaying();
        else if (state == NarrationPlayer::Idle && !name.empty())
        {
            if (Selection().presentation)
            {
                if (PresentationManager* presentations = core->GetPresentationManager())
                    presentations->PlayPresentation(name, 0);
            }
            else if (Selection().learningModule)
            {
                if (LearningModuleState* modules = core->GetLearningModuleState())
                    modules->RunLearningModule(name);
            }
            else
                player->Play(name);
        }
    }
    else if (action == "recording_capture")
        Capture();
    else if (action == "record_video")
        RecordVideo(name);
    else if (action == "trim_remaining")
        ConfirmTrim();
    else if (action == "recording_delete_current")
        ConfirmDelete();
    else if (action == "selected_recording" || action == "selected_presentation" ||
             action == "selected_learningModule")
    {
        // Both flags are written from the action on each selection, so at most one is true and no
        // kind lingers from the row chosen before.
        player->SetNameHighlightedInToolMenus(event.argument);
        Selection().presentation = action == "selected_presentation";
        Selection().learningModule = action == "selected_learningModule";
        MarkMenusDirty();
        // The user hears of projects the presentation shows that are missing here.
        if (Selection().presentation)
            if (PresentationManager* presentations = core->GetPresentationManager())
                presentations->CheckProjects(event.argument + ".tsp");
    }
    else if (action == "recording_deleted")
        MarkMenusDirty();
    else if (action == "filter_opened_projects")
    {
        // The highlighted recording may be missing from the newly filtered list, so the selection
        // is cleared and the rebuild can choose another. Marking before clearing makes no
        // difference, as the rebuild waits for Update.
        Selection().filterOpenedProjects = event.checked;
        MarkMenusDirty();
        Selection().presentation = false;
        player->SetNameHighlightedInToolMenus("");
    }
    else if (action == "change_volume")
    {
        // Without an audio scene the gain is written straight to the configuration, from which
        // LoadMenu and ShowVolume read it.
        if (AudioScene* audio = core->GetAudioScene())
            audio->SetGlobalGain(event.value);
        else
            ConfigManager::SetFloatVariable("globalAudioGain", event.value);
        // Once the slider is let go, everything that shows the gain shows the new one.
        if (!event.adjusting)
            player->PerformVolumeCallback();
    }
    else if (action == "restore_state")
    {
        // Applies the same conditions as SetPlaybackButtons does for this button: a name must be
        // highlighted, and it must be a plain narration.
        if (!name.empty() && !Selection().presentation && !Selection().learningModule)
            player->RestoreState(name);
    }
    else if (action == "rename_narration")
        AskNewName(event);
    else if (action == "narration_rootfolder" || action == "narration_subfolder" || action == "previous_dir" ||
             action == "presentation_rootfolder" || action == "presentation_subfolder")
        Navigate(event);
}

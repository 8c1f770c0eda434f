/*
 * Runs the recorder's menu page for one hand: buttons that follow the recorder's state and a
 * scroll list of its recordings. BuildMenu loads the page and marks the list stale, OnGUIAction
 * commands the recorder, and Update then brings buttons, caption and list into line with it. The
 * recorder is shared by both hands and carries a pair of dirty flags, one per hand, through which
 * a stop on either side makes both pages rebuild their lists.
 */
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderToolMenuHandler.h"

#include <utility>
#include <vector>

#include "Audio/AudioRecorder.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Framework/QVAssert.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolServices.h"
#include "Toolchain/Toolchain.h"

namespace
{
constexpr int k_saveFailureMessageMs = 5000;
}

// The row template is loaded once and cloned for every list entry. If it fails to load, the page
// still works but its list stays empty.
VoiceRecorderToolMenuHandler::VoiceRecorderToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    m_buttonTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("NarratorToolButtonTemplate.xml"));
    // The narrator's row: this list opens nothing and renames nothing, so the folder icons and the rename button
    // go.
    if (m_buttonTemplate)
        for (const char* unused : {"ButtonIconOpen", "ButtonIconClosed", "RenameButton"})
            delete m_buttonTemplate->RemoveChildByName(unused);
}

VoiceRecorderToolMenuHandler::~VoiceRecorderToolMenuHandler() = default;

AudioRecorder* VoiceRecorderToolMenuHandler::Recorder() const
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetAudioRecorder() : nullptr;
}

bool VoiceRecorderToolMenuHandler::IsPrimaryHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

std::unique_ptr<QV::GUIElement> VoiceRecorderToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("VoiceRecorderToolMenu.xml"));
    // A plain pointer into the tree whose ownership goes to the caller; the other methods reach
    // the page's elements through it and accept null before the menu is built.
    m_root = root.get();
    m_listDirty = true;
    // Both buttons start disabled; the first Update that finds a recorder in a known state enables
    // the fitting one.
    SetButtonEnabled("recording_stop_button", false);
    SetButtonEnabled("recording_capture_button", false);
    return root;
}

void VoiceRecorderToolMenuHandler::SetButtonEnabled(const char* name, bool enabled)
{
    QV::GUIElement* button = m_root ? m_root->GetElement(name) : nullptr;
    if (!button)
        return;
    // Activity and colour are set together, so a button that cannot be pressed also looks greyed
    // out.
    button->SetActive(enabled);
    button->GetRenderProxy().SetColor(QV::GUILoader::GetInstance()->GetColorVariable(enabled ? "White" : "InactiveLightGray"));
}

void VoiceRecorderToolMenuHandler::ReportSaveFailure() const
{
    const AudioRecorder* recorder = Recorder();
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    // An empty last error means there is nothing to report, so a successful stop shows no notice.
    if (recorder && !recorder->GetLastError().empty() && chain)
        if (IToolNotices* notices = chain->GetNotices())
            notices->ShowMessage(recorder->GetLastError(), k_saveFailureMessageMs, false);
}

void VoiceRecorderToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    AudioRecorder* recorder = Recorder();
    if (!recorder)
        return;
    if (action.action == "recording_capture")
    {
        // A capture request in any state but idle is ignored, so a running recording is not
        // restarted.
        if (recorder->GetIsRecording() == 0)
            recorder->StartRecordingInFolder();
    }
    else if (action.action == "recording_stop")
    {
        const int32_t state = recorder->GetIsRecording();
        if (state == 0)
            TSASSERT(false, "Cannot stop recording in current state.");
        else if (state == 1)
        {
            recorder->StopRecording();
            m_listDirty = true;
            // Raises the flags for both hands; the other page sees its flag in its own next
            // Update.
            recorder->SetAreMenusDirty({true, true});
            // Has to follow StopRecording, since the error it reads is the one left by saving.
            ReportSaveFailure();
        }
    }
}

void VoiceRecorderToolMenuHandler::Update(float)
{
    AudioRecorder* recorder = Recorder();
    if (!recorder)
        return;
    // Polled each frame rather than set in OnGUIAction, because the other hand or the radial
    // button can change the state too.
    const int32_t state = recorder->GetIsRecording();
    const char* caption = nullptr;
    if (state == 0)
    {
        SetButtonEnabled("recording_stop_button", false);
        SetButtonEnabled("recording_capture_button", true);
        caption = k_idleCaption;
    }
    else if (state == 1)
    {
        SetButtonEnabled("recording_stop_button", true);
        SetButtonEnabled("recording_capture_button", false);
        caption = k_recordingCaption;
    }
    else
        TS_PRINT_LOCATED(2, "Unhandled state in VoiceRecorderToolMenuHandler::Update()");
    if (caption)
        if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("state_description") : nullptr))
            if (label->GetText() != caption)
                label->SetText(caption);

    // First belongs to the primary hand, second to the other. Each page clears only its own flag
    // and writes the pair back, so from {true, true} the primary page leaves {false, true} and the
    // other page still gets its refresh.
    std::pair<bool, bool> dirty = recorder->GetAreMenusDirty();
    if (dirty.first && IsPrimaryHand())
    {
        dirty.first = false;
        m_listDirty = true;
        recorder->SetAreMenusDirty(dirty);
    }
    else if (dirty.second && !IsPrimaryHand())
    {
        dirty.second = false;
        m_listDirty = true;
        recorder->SetAreMenusDirty(dirty);
    }
    // Covers both causes, a flag from the recorder and a list marked stale locally, with a single
    // rebuild per frame.
    if (m_listDirty)
    {
        RebuildList();
        m_listDirty = false;
    }
}

void VoiceRecorderToolMenuHandler::RebuildList()
{
    const AudioRecorder* recorder = Recorder();
    auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("recordings_scrollwindow") : nullptr);
    if (!recorder || !window)
        return;
    const std::vector<std::string> files = recorder->GetRecordings();
    // The old rows leave the event manager before they are deleted, so it is not left holding
    // pointers to freed elements.
    for (QV::GUIElement* child : window->GetChildren())
        child->UnregisterEvents();
    window->DeleteChildren();
    float y = 0.0f;
    for (const std::string& file : files)
    {
        if (!m_buttonTemplate)
            break;
        // The clone is handed to the window by AddChild and goes away with DeleteChildren at the
        // next rebuild.
        QV::GUIElement* entry = m_buttonTemplate->CloneTree();
        // The template's own constraints are dropped first, so only the four set here place the
        // row: full width, fixed height, and a top offset that grows by one pitch per recording.
        entry->ClearConstraints();
        entry->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.0f);
        entry->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, y);
        entry->AddConstraint(QV::ConstraintKind::right, QV::ConstraintUnit::abs, 0.0f);
        entry->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::abs, 0.15f);
        if (auto* label = dynamic_cast<QV::GUILabel*>(entry->GetElement("ButtonLabel")))
            label->SetText(file);
        window->AddChild(entry);
        y += k_entryPitch;
    }
    window->SetInternalLength(y - 30.0f);
    window->SetSnapLength(75.0f);
    // Registration waits until all rows are in the window, and is skipped if the window has no
    // event manager yet. The primary hand's rows register with 8, the other hand's with 16.
    if (QV::EventManager* events = window->GetEventManager())
        for (QV::GUIElement* child : window->GetChildren())
            child->RegisterEvents(events, IsPrimaryHand() ? 8 : 16);
}

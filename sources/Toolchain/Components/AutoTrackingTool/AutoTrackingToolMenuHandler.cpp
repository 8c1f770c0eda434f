/*
 * Connects the auto-tracking page to the AutoTracker of whichever project is current. BuildMenu
 * loads the page and keeps a plain pointer to it, through which Refresh later writes the channel
 * list and the lambda. OnGUIAction stores choices or starts work, and Update repeats Refresh when
 * the tracker's flag for this hand is up. Work that ends later, the delayed start and the
 * confirmed deletions, holds the tracker weakly and passes through StillCurrentTracker before it
 * touches anything.
 */
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolMenuHandler.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoTracker/AutoTracker.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUISlider.h"
#include "Render/VR/QVVR.h"
#include "Framework/TaskManager/TaskManager.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
// Refresh copies the first `channels` names from here, so its upper clamp of 4 must not exceed the
// length of this list.
const std::vector<std::string> k_trackingChannelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};

// The tracker of the project current now, when it is still the one a request was made for.
std::shared_ptr<AutoTracker> StillCurrentTracker(ToolServices* core, const std::weak_ptr<AutoTracker>& asked)
{
    // Locking keeps the tracker alive for the caller. Being alive is not enough, though: another
    // owner may still hold the tracker after a project switch, so it is also compared with the
    // current project's own.
    const std::shared_ptr<AutoTracker> tracker = asked.lock();
    VoxelProject* project = CurrentVoxelProject(core);
    if (!tracker || !project || project->GetAutoTracker() != tracker)
        return nullptr;
    return tracker;
}
} // namespace

AutoTrackingToolMenuHandler::AutoTrackingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

AutoTrackingToolMenuHandler::~AutoTrackingToolMenuHandler() = default;

bool AutoTrackingToolMenuHandler::IsPrimaryPage() const { return GetOwner() && GetOwner()->IsPrimary(); }

std::string AutoTrackingToolMenuHandler::LambdaText(float value)
{
    // Holds any value in the page's range of 0 to 1 with room to spare; snprintf cuts longer text
    // and still terminates it. 0.256 becomes "0.26".
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", double(value));
    return text;
}

void AutoTrackingToolMenuHandler::ShowMessage(const std::string& text, int durationMs) const
{
    // Without an owner, a toolchain or a notices object the message is dropped silently.
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowMessage(text, durationMs, false);
}

std::unique_ptr<QV::GUIElement> AutoTrackingToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("AutoTrackingToolMenu.xml"));
    // The caller owns the page; this pointer only borrows it and must not be used once the page is
    // destroyed. It is set before Refresh, which does nothing while it is null, as after a failed
    // load.
    m_root = root.get();
    Refresh();
    return root;
}

void AutoTrackingToolMenuHandler::Refresh()
{
    if (!m_root)
        return;
    const VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    // No project or a count of 0 gives 1 channel, and 6 channels give 4. A choice of channel 3
    // kept from an earlier project falls back to 0 when the current one has only 2.
    const int32_t channels = std::clamp(project ? project->GetChannelCount() : 1, 1, 4);
    if (m_trackingChannel < 0 || m_trackingChannel >= channels)
        m_trackingChannel = 0;
    // The cast yields null both for a missing element and for one of another type, so a changed
    // page layout skips the widget instead of crashing.
    if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("inference_channels_radio_button")))
        radio->SetOptions(glm::ivec2(1, channels), m_trackingChannel,
                          std::vector<std::string>(k_trackingChannelNames.begin(),
                                                   k_trackingChannelNames.begin() + channels),
                          glm::vec4(-1.0f));
    const float stored = ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA");
    // Shown in range; the stored value is left as it is.
    const float shown = std::isnan(stored) ? k_defaultLambda : std::clamp(stored, 0.0f, 1.0f);
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("lambda_tta_slider")))
        slider->SetValue(shown);
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root->GetElement("lambda_tta_value")))
        label->SetText(LambdaText(shown));
}

void AutoTrackingToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = CurrentVoxelProject(core);
    const std::shared_ptr<AutoTracker> tracker = project ? project->GetAutoTracker() : nullptr;
    if (!tracker)
        return;
    if (action.action == "select_inference_channel")
    {
        int32_t channel = 0;
        const std::string& text = action.argument;
        // The whole text has to be a number within the project's channels: "", "2x", an
        // overflowing number and "3" in a project of two channels all leave the earlier choice in
        // place.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size() && channel >= 0 &&
            channel < std::clamp(project->GetChannelCount(), 1, 4))
            m_trackingChannel = channel;
    }
    else if (action.action == "set_lambda_tta")
    {
        // Only NaN is replaced here. Other values are stored as they come, and Refresh limits what
        // is shown.
        ConfigManager::SetFloatVariable("AutoTrackerLambdaTTA",
                                        std::isnan(action.value) ? k_defaultLambda : action.value);
        // Picked up by Update, which rewrites slider and label from the stored value.
        tracker->SetMenuRefresh(true);
    }
    else if (action.action == "start_tracker")
        RequestStart(tracker);
    else if (action.action == "delete_all_tracks")
        ConfirmDeletion(true, tracker);
    else if (action.action == "delete_all_boxes")
        ConfirmDeletion(false, tracker);
}

void AutoTrackingToolMenuHandler::RequestStart(const std::shared_ptr<AutoTracker>& tracker)
{
    ToolServices* core = GetOwner()->GetCore();
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(core);
    // Two eyes mean a headset is in use. Without one there is nothing to take off, so the tracker
    // starts at once.
    if (!device || device->GetEyeCount() != 2)
    {
        tracker->RunTracking(m_trackingChannel);
        return;
    }
    ShowMessage("Auto Tracking will begin shortly, turning VR off.<n>Please remove the VR headset.", 5000);
    const std::weak_ptr<AutoTracker> asked = tracker;
    // The handler holds the one strong reference to this token, so it expires with the handler.
    // The task captures no `this`, and the completion tests the token before it uses the plain
    // `core` pointer.
    const std::weak_ptr<bool> alive = m_alive;
    // Copied now, so a click on another channel during the wait does not change the run already
    // asked for.
    const int32_t channel = m_trackingChannel;
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [core, asked, alive, channel](std::function<void()>& completion)
        {
            // Sleeps on the worker and leaves the tracker alone; everything that touches the
            // project is left to the completion.
            std::this_thread::sleep_for(std::chrono::milliseconds(k_startDelayMs));
            completion = [core, asked, alive, channel]
            {
                // A project closed (or another opened) meanwhile: the boxes asked for are gone.
                if (alive.expired())
                    return;
                if (const std::shared_ptr<AutoTracker> still = StillCurrentTracker(core, asked))
                    still->RunTracking(channel);
            };
        }));
}

void AutoTrackingToolMenuHandler::ConfirmDeletion(bool tracks, const std::shared_ptr<AutoTracker>& tracker)
{
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    // Without notices there is no way to ask, so nothing is deleted.
    if (!notices)
        return;
    ToolServices* core = GetOwner()->GetCore();
    // Held weakly so that a prompt left open does not keep the tracker of a closed project alive.
    const std::weak_ptr<AutoTracker> asked = tracker;
    const std::string message = tracks ? "Are you sure you want to delete all tracking series?"
                                       : "Are you sure you want to delete all Auto Track bounding boxes?";
    notices->ShowPrompt(message, tracks ? "Delete Tracks?" : "Delete Boxes?", "Cancel", "Delete", "", [] {},
                        [core, asked, tracks]
                        {
                            // Checked when the user confirms, not when the prompt opens, because
                            // the project may change while it is on screen.
                            const std::shared_ptr<AutoTracker> still = StillCurrentTracker(core, asked);
                            VoxelProject* project = CurrentVoxelProject(core);
                            if (!still || !project)
                                return;
                            // Boxes belong to the tracker, tracks to the project's lineage
                            // manager. A project without that manager keeps its tracks unchanged.
                            if (!tracks)
                                still->RemoveAllBoxes();
                            else if (LineageTrackingManager* lineage = project->GetLineageTrackingManager())
                                lineage->DeleteAllTracks();
                        },
                        {});
}

void AutoTrackingToolMenuHandler::Update(float)
{
    VoxelProject* project = CurrentVoxelProject(GetOwner() ? GetOwner()->GetCore() : nullptr);
    const std::shared_ptr<AutoTracker> tracker = project ? project->GetAutoTracker() : nullptr;
    if (!tracker)
        return;
    const bool primary = IsPrimaryPage();
    // Slot 0 is the primary hand's flag and slot 1 the other's. Each page clears with its own
    // hand's value, so that one hand's refresh does not use up the other's.
    if (tracker->GetMenuRefresh()[primary ? 0 : 1])
    {
        Refresh();
        tracker->ClearMenuRefresh(primary);
    }
    tracker->RequestDraw(true);
}

#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"

#include <algorithm>

#include "Application/Core.h"
#include "ConfigSettings/ConfigManager.h"
#include "KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "QV/GUI/BasicEvents.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolLogic.h"
#include "Toolchain/Tool.h"

void KeyFrameToolMenuHandler::SeekFromTimeline(int32_t time)
{
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    if (!manager)
        return;
    int32_t last = 0;
    if (const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack))
    {
        const auto frames = track->GetKeyFrames();
        if (!frames.empty())
            last = frames.rbegin()->first;
    }
    const int32_t snapped = std::min(last + k_seekPastLastMs, time - time % k_seekGridMs);
    // The manager refuses a negative time and a move into a neighbour, leaving the time where it was.
    if (KeyFrameToolLogic* logic = tool->GetComponent<KeyFrameToolLogic>())
        logic->MoveTimeTo(snapped);
    Refresh();
}

std::string KeyFrameToolMenuHandler::RotationButtonOf(const glm::vec3& direction)
{
    const struct
    {
        glm::vec3 axis;
        const char* name;
    } buttons[] = {{{1, 0, 0}, "x_pos"}, {{-1, 0, 0}, "x_neg"}, {{0, 1, 0}, "y_pos"},
                   {{0, -1, 0}, "y_neg"}, {{0, 0, 1}, "z_pos"}, {{0, 0, -1}, "z_neg"}};
    for (const auto& button : buttons)
        if (direction == button.axis)
            return button.name;
    return direction == glm::vec3(0.0f) ? "" : "custom";
}

void KeyFrameToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    if (!manager || !tool->GetController())
        return;
    KeyFrameToolLogic* logic = tool->GetComponent<KeyFrameToolLogic>();
    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack);
    const bool any = track && !track->GetKeyFrames().empty();
    const std::string& action = event.action;

    if (action == "keyframe_hold")
    {
        const auto [time, hold] = manager->GetKeyFrameTime(KeyFrameManager::k_worldStateTrack);
        if (time < 0 || !track)
            return;
        manager->SetTime(time, false);
        const int32_t ms = int32_t(event.value * 1000.0f);
        // A hold reaching into the next key frame is refused by the track and nothing changes.
        track->MoveKeyFrame(time, time, ms - ms % 100);
        manager->SetAreMenusDirty(true, true);
    }
    else if (action == "keyframe_pause_play")
    {
        if (!any)
            return;
        if (logic)
            logic->SetMoveKeyFrame(false);
        manager->SetPlayKeyFrameSequence(!manager->GetPlayKeyFrameSequence());
        manager->SetAreMenusDirty(true, true);
    }
    else if (action == "jump_next" || action == "jump_previous")
    {
        manager->JumpTimeToKeyFrame(KeyFrameManager::k_worldStateTrack, action == "jump_next");
        Refresh();
    }
    else if (action == "move_keyframe")
    {
        if (logic)
            logic->SetMoveKeyFrame(event.checked);
        manager->SetAreMenusDirty(true, true);
    }
    else if (action == "360")
    {
        MultiplayerClient* client = core->GetMultiplayerClient();
        if (!client || !track)
            return;
        if (!event.checked)
        {
            client->UpdateRotationCount(0);
            client->UpdateRotationDirection(glm::vec3(0.0f));
        }
        else if (event.argument.empty())
        {
            client->UpdateRotationCount(1);
            client->UpdateRotationDirection(manager->GetRotationDirection());
        }
        else
        {
            client->UpdateRotationCount(1);
            // A short argument has no sign part and counts as negative rather than being read past its end.
            const bool positive = event.argument.size() >= 5 && event.argument.compare(2, 3, "pos") == 0;
            const float sign = positive ? 1.0f : -1.0f;
            const char axis = event.argument[0];
            if (axis == 'x' || axis == 'y' || axis == 'z')
            {
                glm::vec3 direction(0.0f);
                direction[axis - 'x'] = sign;
                client->UpdateRotationDirection(direction);
            }
        }
        // Replaces the key frame under the time: its time, hold and camera stay, the rotation is new.
        track->AddKeyFrame(manager->GetTime(), 0, false);
        manager->SetAreMenusDirty(true, true);
        Refresh();
    }
    else if (action == "use_controller")
        ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", event.checked);
}

// The room block of the Rendering tab (skybox, green screen, TV and floor, room, brightness, table and chairs)
// and the Audio tab (device lists, test tone, gain, level meter).

#include <algorithm>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/IMenuSettingsServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/SettingsMenuRules.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"

// [SECTION] Room: where the values come from

bool ConfigMenuState::IsConnected() const
{
    return Client() && Client()->GetState() == MultiplayerClient::Connected;
}

bool ConfigMenuState::IsSharing() const
{
    // Wider than IsConnected: while recording, changes are sent to the client, but displayed
    // values still come from the local settings and the room.
    return Client() && (Client()->GetState() == MultiplayerClient::Connected ||
                        Client()->GetState() == MultiplayerClient::Recording);
}

int32_t ConfigMenuState::CurrentSkybox() const
{
    // The shared value packs two things: first is the skybox id, second the flag for keeping the
    // TV and the floor.
    if (IsConnected() && World())
        return MenuOptions::DecodeSharedSkybox(World()->Get(StateSync::Global::SkyboxID)).first;
    return ConfigManager::GetIntVariable("skyboxID");
}

// Whether the TV and the floor stay, as the room shares it: decoded from the shared value while connected, the
// room's own choice otherwise.
bool ConfigMenuState::SharedKept() const
{
    if (IsConnected() && World())
        return MenuOptions::DecodeSharedSkybox(World()->Get(StateSync::Global::SkyboxID)).second;
    return Room() && Room()->GetKeepTVandFloor();
}

void ConfigMenuState::FillRoomBlock()
{
    const int32_t skybox = CurrentSkybox();
    const bool kept = SharedKept();
    SetChecked("check_enable_greenscreen", skybox == MenuOptions::k_skyboxGreenScreen);
    SetChecked("check_keepTVandFloor", kept);
    // The condition is the whole of "connected with a world"; everything after the colon is the
    // local case, where a missing room shows as an unticked box.
    const bool roomOn = IsConnected() && World() ? World()->Get(StateSync::Global::IsRoomOn)
                                                 : Room() && Room()->GetRoomVisibilityState();
    SetChecked("check_showRoom", roomOn);
    SetText("label_skybox_name", MenuOptions::SkyboxName(skybox));
}

void ConfigMenuState::FillRoomBrightness()
{
    // Decided once, so that the box and the slider show values from the same source.
    const bool shared = IsConnected() && World();
    // Despite the element's name, a tick means automatic brightness; the handlers below set it in
    // the same sense.
    SetChecked("check_manual_brightness", shared ? World()->Get(StateSync::Global::UseAutoBrightness)
                                                 : ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    FillSlider("roomBrightnessSlider", "roomBrightnessValue",
               shared ? World()->Get(StateSync::Global::RoomBrightness)
                      : ConfigManager::GetFloatVariable("roomBrightness"),
               "%.0f%%", true);
}

void ConfigMenuState::FillTable()
{
    RoomManager* room = Room();
    if (!room)
        return;
    const uint8_t mode = room->GetTableMode();
    SetText("label_table", MenuOptions::TableName(mode));
    // In modes 0 and 3 filling the tab also changes the room: its chair count becomes what
    // LimitChairs allows for a request of 0. The label is written afterwards because it reads the
    // count back from the room.
    if (mode == 0 || mode == 3)
        room->SetChairCount(MenuOptions::LimitChairs(mode, 0));
    SetText("chair_label", std::to_string(room->GetChairCount()));
}

// [SECTION] Room: handlers

void ConfigMenuState::BindRoomActions()
{
    const auto skybox = [this](bool up)
    {
        // Stepping starts from the skybox on show, which is the shared one while connected, and
        // not from the local setting.
        const int32_t current = CurrentSkybox();
        // The green screen is not part of the stepping; it is left through its own check box.
        if (current == MenuOptions::k_skyboxGreenScreen)
            return;
        const int32_t next = up ? MenuOptions::NextSkybox(current) : MenuOptions::PreviousSkybox(current);
        ConfigManager::SetIntVariable("skyboxID", next);
        SetText("label_skybox_name", MenuOptions::SkyboxName(next));
        // Negative ids call HideWindows with true, ids from 0 up with false.
        if (RoomManager* room = Room())
            room->HideWindows(next < 0);
        if (!IsSharing())
            return;
        // The id and the keep flag travel in one value, so the present flag is packed in again;
        // otherwise a step would overwrite it for the others.
        Client()->UpdateSkyboxID(MenuOptions::EncodeSharedSkybox(next, SharedKept()));
    };
    m_actions["skybox_next"] = [skybox](const auto&) { skybox(true); };
    m_actions["skybox_prev"] = [skybox](const auto&) { skybox(false); };

    m_actions["enableGreenScreen"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        // Unticking leads to no skybox, not back to the one chosen before the green screen.
        const int32_t next = event.checked ? MenuOptions::k_skyboxGreenScreen : MenuOptions::k_skyboxNone;
        ConfigManager::SetIntVariable("skyboxID", next);
        // Read once, before anything is sent, so that the client and the room are given the same
        // flag.
        const bool kept = SharedKept();
        if (IsSharing())
            Client()->UpdateSkyboxID(MenuOptions::EncodeSharedSkybox(next, kept));
        if (RoomManager* room = Room())
            room->KeepFloorAndTV(kept);
        SetText("label_skybox_name", MenuOptions::SkyboxName(next));
    };
    m_actions["keepTVandFloor"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        // Only the flag changes here. The id is fetched because the shared value cannot be sent
        // without it.
        const int32_t current = CurrentSkybox();
        if (RoomManager* room = Room())
            room->KeepFloorAndTV(event.checked);
        if (IsSharing())
            Client()->UpdateSkyboxID(MenuOptions::EncodeSharedSkybox(current, event.checked));
    };
    m_actions["showRoom"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        if (RoomManager* room = Room())
            room->SetRoomVisibleState(event.checked);
        if (MultiplayerClient* client = Client())
            client->UpdateIsRoomOn(event.checked);
    };
    m_actions["autoBrightness"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", event.checked);
        if (IsSharing())
            Client()->UpdateAutoBrightness(event.checked);
        SetChecked("check_manual_brightness", event.checked);
    };
    BindSlider("roomBrightness", "roomBrightnessSlider", "roomBrightnessValue", "roomBrightness", "%.0f%%", true,
               [this](float value)
               {
                   // A chosen brightness ends the automatic one.
                   ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
                   // The setting above is stored in any case; the two updates go out only while
                   // sharing, with the end of the automatic mode ahead of the new value.
                   if (IsSharing())
                   {
                       Client()->UpdateAutoBrightness(false);
                       Client()->UpdateRoomBrightnessValue(value);
                   }
                   SetChecked("check_manual_brightness", false);
               });

    const auto table = [this](bool up)
    {
        RoomManager* room = Room();
        // Tested before the room, so the message appears even when there is no room to adjust.
        if (World() && World()->IsMirrorModeEnabled())
        {
            Services().ShowLargeMessage("Cannot Adjust Table in Mirror Mode", 2000);
            return;
        }
        if (!room)
            return;
        // While connected the step is taken from the shared table, so that the new mode follows
        // the one everybody has and not a differing local one.
        const uint8_t current =
            IsConnected() && World() ? World()->Get(StateSync::Global::FurnitureSettingID) : room->GetTableMode();
        const uint8_t next = up ? MenuOptions::NextTableMode(current) : MenuOptions::PreviousTableMode(current);
        room->SetTableSeating(next);
        SetText("label_table", MenuOptions::TableName(next));
        // Mode 1 keeps its chairs and label untouched; any other mode may force a different count.
        if (next != 1)
        {
            // The count is an int and is capped before the cast, since 300 chairs would otherwise
            // wrap to 44.
            room->SetChairCount(MenuOptions::LimitChairs(next, uint8_t(std::min(room->GetChairCount(), 255))));
            SetText("chair_label", std::to_string(room->GetChairCount()));
        }
        if (IsSharing())
        {
            Client()->UpdateConferenceTableID(next);
            // Read back from the room after the limit was applied, so the count sent is the one
            // the room really holds.
            Client()->UpdateChairCount(uint8_t(room->GetChairCount()));
        }
    };
    m_actions["table_next"] = [table](const auto&) { table(true); };
    m_actions["table_prev"] = [table](const auto&) { table(false); };

    const auto chairs = [this](bool add)
    {
        RoomManager* room = Room();
        if (World() && World()->IsMirrorModeEnabled())
        {
            Services().ShowLargeMessage("Cannot Adjust Chairs in Mirror Mode", 2000);
            return;
        }
        if (!room)
            return;
        // Clamped on both sides before the cast: -1 becomes 0 instead of 255, and 300 becomes 255.
        const uint8_t current = IsConnected() && World() ? World()->Get(StateSync::Global::ChairCount)
                                                         : uint8_t(std::clamp(room->GetChairCount(), 0, 255));
        const uint8_t next = add ? MenuOptions::AddChair(current) : MenuOptions::RemoveChair(current);
        // An added chair is written twice, first uncut and then cut to the limit of the table
        // mode. The second write decides the count; a removal needs only that one.
        if (add)
            room->SetChairCount(next);
        // The limit follows the room's own table mode, also when the count above came from the
        // shared world.
        const uint8_t limited = MenuOptions::LimitChairs(room->GetTableMode(), next);
        SetText("chair_label", std::to_string(limited));
        room->SetChairCount(limited);
        if (IsSharing())
            Client()->UpdateChairCount(uint8_t(room->GetChairCount()));
    };
    m_actions["add_chair"] = [chairs](const auto&) { chairs(true); };
    m_actions["remove_chair"] = [chairs](const auto&) { chairs(false); };
}

// [SECTION] Audio

void ConfigMenuState::BuildAudioTab()
{
    m_actions["select_audio_input"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        // A refused device leaves the list and the stored default as they were.
        if (!Services().SetInputDevice(event.argument))
            return;
        // The list is only marked here and rebuilt by PollDevices. Rebuilding deletes the list's
        // buttons, which must not happen while an action is still being handled.
        m_inputListDirty = true;
        ConfigManager::SetStringVariable("defaultAudioInput", event.argument);
    };
    m_actions["select_audio_output"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        if (!Services().SetOutputDevice(event.argument))
            return;
        // The same delay as for the input list: the next poll rebuilds the rows and moves the
        // highlight.
        m_outputListDirty = true;
        ConfigManager::SetStringVariable("defaultAudioOutput", event.argument);
    };
    m_actions["button_audioOutputTest"] = [this](const auto&) { Services().PlayTestTone(); };
    m_actions["useSpatialAudio"] = [](const QV::BasicEvents::GUIAction& event)
    { ConfigManager::SetBoolVariable("useSpatialAudio", event.checked); };
    m_actions["global_volume"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        // The gain follows the slider during the drag, while the playback callback waits for the
        // final event, the one with adjusting false.
        Services().SetGlobalGain(event.value);
        if (!event.adjusting)
            m_owner->GetPlayback()->PerformVolumeCallback();
    };
    if (auto* slider = FindAs<QV::GUISlider>("global_volume_slider"))
    {
        slider->SetRange(0.0f, 4.0f);
        slider->SetValue(ConfigManager::GetFloatVariable("globalAudioGain"));
    }
    SetChecked("check_useSpatialAudio", ConfigManager::GetBoolVariable("useSpatialAudio"));
}

void ConfigMenuState::BuildDeviceList(bool input)
{
    IMenuSettingsServices& services = Services();
    const std::string current = input ? services.GetCurrentInputDeviceName() : services.GetCurrentOutputDeviceName();
    const std::vector<std::string> names = input ? services.GetInputDeviceNames() : services.GetOutputDeviceNames();
    (input ? m_inputDeviceCount : m_outputDeviceCount) = int32_t(names.size());
    (input ? m_inputDeviceName : m_outputDeviceName) = current;
    ++(input ? m_inputListBuilds : m_outputListBuilds);

    auto* container = FindAs<QV::GUIScrollWindow>(input ? "audio_input_list_container" : "audio_output_list_container");
    QV::GUIElement* itemTemplate = (input ? m_inputItemTemplate : m_outputItemTemplate).get();
    // The device count and current name are already stored at this point, so a page without the
    // container does not look changed again at every poll.
    if (!container)
        return;
    // The old rows leave the event manager before they are deleted, so that no event can reach a
    // freed element.
    for (QV::GUIElement* child : container->GetChildren())
        child->UnregisterEvents();
    container->DeleteChildren();
    if (itemTemplate)
    {
        const glm::vec4 highlight = QV::GUILoader::GetInstance()->GetColorVariable("Button");
        for (size_t i = 0; i < names.size(); ++i)
        {
            QV::GUIElement* item = itemTemplate->CloneTree();
            // Rows are placed 80 pt apart by index: the third one, i = 2, starts at 160.
            item->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, float(i) * 80.0f);
            if (auto* button = dynamic_cast<QV::GUIButton*>(item->GetElement("item_root")))
            {
                // The argument carries the full device name, which the select actions pass on to
                // the services; the label below shows only a display form of it.
                button->SetArgument(names[i]);
                if (names[i] == current)
                    button->SetColor(highlight);
                // Renamed after the lookup, because the button is found by the template's name
                // "item_root"; the device name then tells the rows apart.
                button->SetName("item_root_" + names[i]);
            }
            if (auto* label = dynamic_cast<QV::GUILabel*>(item->GetElement("item_name")))
                label->SetText(MenuOptions::DeviceDisplayName(names[i], input), true);
            item->RegisterEvents(GetEventManager(), MenuStateMachine::k_menuPageMask);
            // The container takes the clone over; the next rebuild frees it through
            // DeleteChildren.
            container->AddChild(item);
        }
    }
    container->SetInternalLength(float(names.size()) * 90.0f);
    container->SetScrollSpeed(0.2f);
    container->SetSnapLength(90.0f);
}

void ConfigMenuState::PollDevices()
{
    IMenuSettingsServices& services = Services();
    if (m_inputListDirty)
    {
        // A marked list is rebuilt without comparing anything, and the mark is cleared so that
        // this happens once per choice.
        BuildDeviceList(true);
        m_inputListDirty = false;
    }
    else
    {
        const size_t count = services.GetInputDeviceNames().size();
        // Compared with what the last BuildDeviceList stored. Going from two devices to three
        // triggers one rebuild, which stores 3 and so ends the difference.
        if (int32_t(count) != m_inputDeviceCount || services.GetCurrentInputDeviceName() != m_inputDeviceName)
            BuildDeviceList(true);
    }
    if (m_outputListDirty)
    {
        BuildDeviceList(false);
        m_outputListDirty = false;
    }
    else
    {
        // The output list is checked on its own, so a change on one side does not rebuild the
        // other.
        const size_t count = services.GetOutputDeviceNames().size();
        if (int32_t(count) != m_outputDeviceCount || services.GetCurrentOutputDeviceName() != m_outputDeviceName)
            BuildDeviceList(false);
    }
    UpdateInputMeter();
}

void ConfigMenuState::UpdateInputMeter()
{
    // Read once for all five bars, so that they show the same moment.
    const int32_t level = Services().GetCaptureAmplitude();
    // Bars count from 0 but the elements from 1: bar 4 is "input5". A meter height of 0.5 becomes
    // a relative height of 50.
    for (int32_t bar = 0; bar < 5; ++bar)
        if (QV::GUIElement* element = Find("input" + std::to_string(bar + 1)))
            element->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::rel,
                                   100.0f * MenuOptions::GetInputMeterHeight(level, bar));
}

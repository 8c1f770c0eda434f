/*
 * Fills the multiplayer tool's page with one row per other connected user and carries out the
 * page's actions. Update compares the client's slots and state and the teacher's slot with the
 * last values seen and rebuilds the rows on a change, or refreshes more of the page when this
 * hand's dirty flag is set. Actions write to the client, the audio scene or the configuration and,
 * where the other hand's page shows the same value, flag that page. The two world switches follow
 * the shared world state in each frame. A row's controls carry the user's slot number as argument
 * or name suffix, which is how an action finds its way back to the row.
 */
#include "Toolchain/Components/MultiplayerTool/MultiplayerToolMenuHandler.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "Audio/AudioScene.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolServices.h"

namespace
{
// Shared by all user rows, so that RemoveUserRows can tell them from the window's other children.
constexpr const char* k_rowName = "item_root";
constexpr const char* k_rowsWindow = "user_volumes_scrollwindow";

std::string GainText(float gain)
{
    // A gain of 0.5 gives "0.5x". A number too long for the buffer is cut short by snprintf, which
    // still ends the text properly.
    char text[32];
    std::snprintf(text, sizeof(text), "%.1fx", double(gain));
    return text;
}

// A decimal user slot 0 to 31, else -1.
int32_t ParseSlot(const std::string& text)
{
    // At most two characters are accepted, so the sum below cannot overflow. "31" gives 3 * 10 + 1
    // = 31 and "07" gives 7, while "+1" and "100" give -1.
    if (text.empty() || text.size() > 2)
        return -1;
    int32_t slot = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return -1;
        slot = slot * 10 + (c - '0');
    }
    return slot < StateSync::k_userSlots ? slot : -1;
}
} // namespace

MultiplayerToolMenuHandler::MultiplayerToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // Loaded once and kept as the pattern that each user row is cloned from. If it did not load,
    // RebuildUserRows makes no rows.
    m_rowTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("MultiplayerUserItemTemplate.xml"));
}

MultiplayerToolMenuHandler::~MultiplayerToolMenuHandler() = default;

ToolServices* MultiplayerToolMenuHandler::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

MultiplayerClient* MultiplayerToolMenuHandler::Client() const
{
    ToolServices* core = GetCore();
    return core ? core->GetMultiplayerClient() : nullptr;
}

StateSync::WorldState* MultiplayerToolMenuHandler::World() const
{
    ToolServices* core = GetCore();
    return core ? core->GetWorldState() : nullptr;
}

bool MultiplayerToolMenuHandler::IsPrimaryHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

uint8_t MultiplayerToolMenuHandler::TeacherSlot() const
{
    const StateSync::WorldState* world = World();
    // The slot is the high byte of the shared narration menu state and the menu type the low byte:
    // 773 is 3 * 256 + 5, so the slot is 3. Without a world state the result is 0, which leaves
    // the set teacher button enabled.
    return world ? uint8_t(world->Get(StateSync::Global::NarrationMenuState) >> 8) : 0;
}

void MultiplayerToolMenuHandler::MarkOtherHand() const
{
    MultiplayerClient* client = Client();
    if (!client)
        return;
    // The first flag belongs to the primary hand's page and the second to the other. The pair is
    // read and written back whole so that this hand's own flag keeps its value.
    std::pair<bool, bool> dirty = client->GetAreMenusDirty();
    (IsPrimaryHand() ? dirty.second : dirty.first) = true;
    client->SetAreMenusDirty(dirty);
}

void MultiplayerToolMenuHandler::SetElementColour(QV::GUIElement* element, const char* variable) const
{
    // Accepting null lets callers pass the result of a lookup straight in; an element missing from
    // the layout is simply not coloured.
    if (element)
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(variable));
}

void MultiplayerToolMenuHandler::SetButtonEnabled(const char* name, bool enabled)
{
    QV::GUIElement* button = m_root ? m_root->GetElement(name) : nullptr;
    if (!button)
        return;
    button->SetActive(enabled);
    SetElementColour(button, enabled ? "Accent" : "InactiveLightGray");
}

// [SECTION] Building

std::unique_ptr<QV::GUIElement> MultiplayerToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("MultiplayerToolMenu.xml"));
    // The caller receives the ownership; this pointer only borrows the page and is valid as long
    // as the page lives.
    m_root = root.get();
    if (!m_root)
        return root;
    RebuildUserRows();
    RefreshEmotionFaces();
    RefreshMuteIcon();
    ShowWorldSwitches();
    return root;
}

void MultiplayerToolMenuHandler::RemoveUserRows()
{
    QV::GUIElement* window = m_root ? m_root->GetElement(k_rowsWindow) : nullptr;
    if (!window)
        return;
    window->ForEachChild([window](QV::GUIElement* child) {
        if (child->GetName() != k_rowName)
            return;
        // The row's events are unregistered before it is deleted, so that no event is delivered to
        // freed memory. RemoveChild hands the row back, and deleting it is then this code's duty.
        child->UnregisterEvents();
        delete window->RemoveChild(child);
    });
}

void MultiplayerToolMenuHandler::RebuildUserRows()
{
    auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement(k_rowsWindow) : nullptr);
    if (!window)
    {
        MarkOtherHand();
        return;
    }
    // The old rows go before the connection is looked at, so a page without a connection ends up
    // empty.
    RemoveUserRows();

    MultiplayerClient* client = Client();
    const StateSync::WorldState* world = World();
    ToolServices* core = GetCore();
    const AudioScene* audio = core ? core->GetAudioScene() : nullptr;
    // The defaults of -1 and 0 stand for no client: no slot equals -1, and no bit is set in 0.
    const int32_t own = client ? client->GetUserId() : -1;
    const uint32_t slots = client ? client->GetClientSlots() : 0;
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    const uint8_t teacher = TeacherSlot();
    StateSync::StringList names;
    if (world)
        world->GetSlots().GetSlot(StateSync::Slot::UserNames, names);

    // Counts the rows placed, not the slots, so skipped slots leave no gap. With slots 0 to 3
    // taken and this user in slot 1, the rows for 0, 2 and 3 lie at 0, 1 and 2 row pitches and the
    // window's length is three pitches.
    int rows = 0;
    for (int32_t slot = 0; connected && m_rowTemplate && slot < StateSync::k_userSlots; ++slot)
    {
        // This user gets no row, and neither does a slot whose bit is clear.
        if (slot == own || ((slots >> uint32_t(slot)) & 1u) == 0)
            continue;
        QV::GUIElement* row = m_rowTemplate->CloneTree();
        row->SetName(k_rowName);
        const std::string number = std::to_string(slot);
        // The list of names may be shorter than the slot number, which counts as an empty name.
        const std::string name = size_t(slot) < names.size() ? names[size_t(slot)] : std::string();
        if (auto* label = dynamic_cast<QV::GUILabel*>(row->GetElement("username")))
            label->SetText(name);
        // The name arrives after the slot: both pages build again until it is there.
        if (name.empty() && client)
            client->SetAreMenusDirty({true, true});
        if (QV::GUIElement* colour = row->GetElement("user_color"); colour && world)
        {
            // Red, green and blue are taken from the low three bytes; the top byte is ignored and
            // the colour is always opaque. 0xFF8000 gives red 1.0, green 128 / 255, about 0.5, and
            // blue 0.
            const uint32_t argb = uint32_t(world->Get(StateSync::Global::UserColors, size_t(slot)));
            colour->SetColor(glm::vec4(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                                       float(argb & 0xFF) / 255.0f, 1.0f));
        }
        const float gain = audio ? audio->GetUserGain(slot) : 1.0f;
        if (auto* slider = dynamic_cast<QV::GUISlider*>(row->GetElement("user_volume_slider")))
        {
            // The argument comes back with the slider's action, where ParseSlot turns it into the
            // slot again.
            slider->SetArgument(number);
            slider->SetValue(gain);
        }
        if (auto* value = dynamic_cast<QV::GUILabel*>(row->GetElement("user_volume_value")))
        {
            value->SetText(GainText(gain));
            // Renamed after it was found under the template's name, so that OnGUIAction can look
            // up this row's label from the root of the page.
            value->SetName("user_volume_value_" + number);
        }
        if (auto* teleport = dynamic_cast<QV::GUIButton*>(row->GetElement("multiplayer_teleport_button")))
            teleport->SetArgument(number);
        if (QV::GUIElement* mute = row->GetElement("mute_icon"))
        {
            // The new name also keeps the row's icon apart from the page's own "mute_icon", which
            // RefreshMuteIcon looks up by that name.
            mute->SetName("mute_icon_" + number);
            mute->SetVisible(gain == 0.0f);
        }
        if (QV::GUIElement* leader = row->GetElement("leader_icon"))
            leader->SetVisible(slot == int32_t(teacher));
        row->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, float(rows) * k_rowPitch);
        ++rows;
        // Events are registered only if the window already has an event manager; the row is added
        // to the window in either case.
        if (QV::EventManager* events = window->GetEventManager())
            row->RegisterEvents(events, EventMask());
        window->AddChild(row);
    }
    window->SetInternalLength(float(rows) * k_rowPitch);

    SetButtonEnabled("set_teacher_button", teacher == 0);
    SetButtonEnabled("reset_teacher_button", own >= 0 && own == int32_t(teacher));
    SetButtonEnabled("disconnect_server_button", connected);
}

void MultiplayerToolMenuHandler::RefreshEmotionFaces()
{
    // The stored number is an index into k_emotions: 2 highlights the third face. A number outside
    // the list highlights none.
    const int emotion = ConfigManager::GetIntVariable("avatarEmotion");
    for (size_t k = 0; k < k_emotions.size(); ++k)
        SetElementColour(m_root ? m_root->GetElement(std::string(k_emotions[k]) + "_face") : nullptr,
                         int(k) == emotion ? "AccentSolid" : "White");
}

void MultiplayerToolMenuHandler::RefreshMuteIcon()
{
    const MultiplayerClient* client = Client();
    SetElementColour(m_root ? m_root->GetElement("mute_icon") : nullptr,
                     client && client->GetIsMuted() ? "LightRedSolid" : "White");
}

void MultiplayerToolMenuHandler::ShowWorldSwitches()
{
    const StateSync::WorldState* world = World();
    if (!m_root || !world)
        return;
    if (auto* mirror = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement("enable_mirror_mode_checkbox")))
        mirror->SetChecked(world->Get(StateSync::Global::IsMirrorModeEnabled));
    if (auto* passthrough = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement("enable_passthrough_mode_checkbox")))
        passthrough->SetChecked(world->Get(StateSync::Global::IsPassthroughModeEnabled));
}

// [SECTION] Frame

void MultiplayerToolMenuHandler::Update(float)
{
    const MultiplayerClient* client = Client();
    const uint32_t slots = client ? client->GetClientSlots() : 0;
    const uint8_t state = client ? uint8_t(client->GetState()) : uint8_t(MultiplayerClient::Offline);
    const uint8_t teacher = TeacherSlot();
    const std::pair<bool, bool> dirty = client ? client->GetAreMenusDirty() : std::pair<bool, bool>{false, false};
    // Slots, state and teacher are compared by value, so a change is noticed without a flag. A
    // dirty flag set at the same time is not lost: this branch leaves it set, and the other one
    // handles it in a later frame.
    if (slots != m_lastClientSlots || state != m_lastClientState || teacher != m_lastTeacherSlot)
    {
        m_lastClientSlots = slots;
        m_lastClientState = state;
        m_lastTeacherSlot = teacher;
        RebuildUserRows();
    }
    else if (IsPrimaryHand() ? dirty.first : dirty.second)
    {
        RebuildUserRows();
        RefreshEmotionFaces();
        RefreshMuteIcon();
        // This hand's flag is cleared; the other keeps what it was when this frame began.
        if (MultiplayerClient* writable = Client())
            writable->SetAreMenusDirty(IsPrimaryHand() ? std::pair<bool, bool>{false, dirty.second}
                                                       : std::pair<bool, bool>{dirty.first, false});
    }
    // Done in each frame, so the check boxes follow changes made by any user in the room.
    ShowWorldSwitches();
}

// [SECTION] Actions

void MultiplayerToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    MultiplayerClient* client = Client();
    ToolServices* core = GetCore();
    const std::string& name = action.action;
    if (name == "user_volume")
    {
        // A bad slot or a value that is not finite is dropped before it reaches the audio scene or
        // the label.
        const int32_t slot = ParseSlot(action.argument);
        if (slot < 0 || !std::isfinite(action.value))
            return;
        if (AudioScene* audio = core ? core->GetAudioScene() : nullptr)
            audio->SetUserGain(slot, action.value);
        if (auto* value = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("user_volume_value_" + action.argument) : nullptr))
            value->SetText(GainText(action.value));
        if (QV::GUIElement* mute = m_root ? m_root->GetElement("mute_icon_" + action.argument) : nullptr)
            mute->SetVisible(action.value == 0.0f);
        // During a drag only this page follows the slider; the other hand's page is rebuilt once
        // the drag has ended.
        if (!action.adjusting)
            MarkOtherHand();
    }
    else if (name == "disconnect_multiplayer")
    {
        // Leaving deletes rows of this page, so it is handed to the task manager instead of being
        // called from within the page's own action. The handler may be gone when the task runs:
        // the weak pointer, captured by value, has then expired and `this` is not touched.
        const std::weak_ptr<bool> alive = m_alive;
        TaskManager::GetInstance()->AddCompletion(new FunctionTask([this, alive] {
            if (!alive.expired())
                Leave();
        }));
    }
    else if (name == "teleport_to")
    {
        // The menu button's effect comes before the slot is checked, so it happens even when no
        // teleport follows.
        if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
            menus->OnMenuButton();
        const int32_t slot = ParseSlot(action.argument);
        if (slot >= 0 && client && client->GetState() == MultiplayerClient::Connected)
            TeleportTo(slot);
    }
    else if (name == "emotion")
    {
        // A name that is not one of the five is ignored.
        for (size_t k = 0; k < k_emotions.size(); ++k)
            if (action.argument == k_emotions[k])
            {
                // Stored first, because RefreshEmotionFaces reads the emotion back from the
                // configuration.
                ConfigManager::SetIntVariable("avatarEmotion", int(k));
                RefreshEmotionFaces();
                if (client)
                    client->UpdateAvatarEmotion(uint8_t(k));
                MarkOtherHand();
                break;
            }
    }
    else if (name == "mute")
    {
        if (client)
            client->SetIsMuted(!client->GetIsMuted());
        RefreshMuteIcon();
        MarkOtherHand();
    }
    else if (name == "set_teacher")
    {
        const MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
        const MenuState* top = menus ? menus->GetFrontState() : nullptr;
        const uint32_t type = top ? top->GetType() : 0;
        if (client)
            client->UpdateNarrationMenuState(uint16_t(uint32_t(client->GetUserId()) * 256u + type));
    }
    else if (name == "reset_teacher")
    {
        if (client)
            client->UpdateNarrationMenuState(0);
    }
    else if (name == "enable_mirror_mode")
    {
        if (client)
        {
            // The table and chair values are sent along with the switch whether it is turned on or
            // off.
            client->UpdateIsMirrorModeEnabled(action.checked);
            client->UpdateConferenceTableID(1);
            client->UpdateChairCount(10);
        }
        // Puts the box back to what it showed before the click. ShowWorldSwitches sets it from the
        // shared state in the next Update, so the box changes only when the world state has really
        // taken the new value.
        if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("enable_mirror_mode_checkbox") : nullptr))
            box->SetChecked(!action.checked);
    }
    else if (name == "enable_passthrough_mode")
    {
        if (client)
            client->UpdateIsPassthroughModeEnabled(action.checked);
        // Reverted for the same reason as the mirror mode box: the shared state decides what it
        // shows.
        if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement("enable_passthrough_mode_checkbox") : nullptr))
            box->SetChecked(!action.checked);
    }
}

void MultiplayerToolMenuHandler::Leave()
{
    MultiplayerClient* client = Client();
    // Tested when the task runs, not when the button was pressed, since the client may have gone
    // offline in between.
    if (!client || client->GetState() == MultiplayerClient::Offline)
        return;
    client->Disconnect();
    client->Deinit();
    // Clears the list at once, without waiting for Update to notice the new state.
    RemoveUserRows();
}

void MultiplayerToolMenuHandler::TeleportTo(int32_t slot)
{
    ToolServices* core = GetCore();
    const StateSync::WorldState* world = World();
    QV::VRWorldTransform* transform = core ? core->GetVRWorldTransform() : nullptr;
    if (!world || !transform || slot < 0 || slot >= StateSync::k_userSlots)
        return;
    const glm::mat4 head = world->Get(StateSync::Global::HeadTransform, size_t(slot));
    // The third column of the matrix is the head's z axis and the fourth its position. Only x and
    // y are used for the direction, because the floor plane is x and y here.
    const glm::vec2 forward(head[2].x, head[2].y);
    const glm::vec3 target(head[3]);
    const glm::mat4 rotation = transform->GetRotation();
    const glm::vec2 facing(-rotation[2].x, -rotation[2].y);
    // A peer's pose is outside input: one without a direction in the floor plane, or not finite, moves nothing.
    if (!(glm::length(forward) > 0.0f) || !(glm::length(facing) > 0.0f) || !std::isfinite(target.x) ||
        !std::isfinite(target.y) || !std::isfinite(target.z))
        return;
    // Both vectors are scaled to length 1, so that the cross and dot products below are the sine
    // and cosine of the angle between them.
    const glm::vec2 a = -forward / glm::length(forward);
    const glm::vec2 c = facing / glm::length(facing);
    // The sine of the turn from c to a. The clamp is needed because rounding can push the product
    // slightly past 1, for which asin returns NaN.
    float angle = std::asin(glm::clamp(c.x * a.y - c.y * a.x, -1.0f, 1.0f));
    // asin covers just -90 to 90 degrees, so a negative cosine means that the turn lies in the
    // other half. For c = (1, 0) and a = (-0.71, 0.71) asin gives 45 degrees, and 180 - 45 = 135
    // is the real turn.
    if (c.y * a.y + c.x * a.x < 0.0f)
        angle = 3.1415927f - angle;
    transform->SetAngle(angle);
    // Taken after SetAngle, so that the point reflects the new angle; taken before, the shift
    // below would be worked out for the old one.
    const glm::vec3 tracked = transform->TransformStoredPoint();
    // Moves the position by the gap between the tracked point and the peer's head. On one axis,
    // with position 2, tracked point 3 and target 10, the new position is 9, which carries the
    // point from 3 to 10.
    transform->SetPosition(target - tracked + transform->GetPosition());
    // An animation still under way ends here instead of carrying on after the jump.
    transform->StopAnimation();
}

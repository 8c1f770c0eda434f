/*
 * Keeps three tool slots for each hand and carries button events, frame updates and drawing to the
 * tool in the hand's active slot. A controller's m_secondary flag decides which hand an event
 * belongs to, and SetControllers writes that flag. SetTool goes through the menus when they are
 * attached and otherwise straight to SetHandTool, which puts the factory's tool into the active
 * slot and reports the names to the multiplayer client. Init or InitFromText has to run before
 * controllers are assigned, because the slots are filled from the loaded tools.
 */
#include "Toolchain/Toolchain.h"

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Framework/QVAssert.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/ControllerLabelManager.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolMenuAction.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/IToolchainMenus.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolMenuHandler.h"
#include "Online/UsageReporter/UsageReporter.h"
#include "Interface/VirtualDisplay/FlipMenu.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/Wristwatch.h"

namespace
{
// The name getters return this by reference, so it has to outlive their calls.
const std::string k_noToolchainToolName;
// An ordinary tool name as far as a slot is concerned, but CycleToNextTool passes over a slot that
// holds it.
const std::string k_emptySlotToolName = "None";
// What a slot holds when its configured tool is not offered: slot 0, 1, 2.
const char* const k_defaultSlotTools[3] = {"transformTool", "CutplaneTool", "None"};
// The index is the slot number. FillSlotsFromConfig reads these keys and SaveToolSlotsToConfig
// writes them, so both have to keep using the same arrays.
const char* const k_primarySlotKeys[3] = {"tool_0_primary", "tool_1_primary", "tool_2_primary"};
const char* const k_secondarySlotKeys[3] = {"tool_0_secondary", "tool_1_secondary", "tool_2_secondary"};
// The tool menus of the two hands on the virtual display.
constexpr int32_t k_primaryToolMenuView = 4;
constexpr int32_t k_secondaryToolMenuView = 5;
// The trigger's entry of a controller's button words is pressed while this bit is set.
constexpr int32_t k_toolchainPressedBit = 2;

// The controller that poses other users' tools: no device behind it, no input, poses stored unsmoothed.
class PeerToolController final : public QV::VR::IController
{
public:
    PeerToolController()
    {
        m_name = "multiplayerFakeController";
        m_index = -1;
        m_secondary = true;
    }
    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetTransform(const glm::mat4& transform) override { m_transform = transform; }
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtons() override { return m_buttons; }

private:
    std::vector<glm::vec2> m_axes{2, glm::vec2(0.0f)};
    // Parentheses are needed here: braces would make a list of two entries, 5 and 0, instead of
    // five zeros.
    std::vector<int32_t> m_buttons = std::vector<int32_t>(5, 0);
};

// The controller must not be null. The button events and GetActiveTool return early for a null one
// before they get here.
bool IsPrimaryHandController(const QV::VR::IControllerPtr& controller) { return !controller->m_secondary; }

bool IsOfferedToolName(const std::vector<ToolListEntry>& offered, const std::string& name)
{
    for (const ToolListEntry& entry : offered)
        if (entry.name == name)
            return true;
    return false;
}
} // namespace

Toolchain::Toolchain(ToolServices* core)
    : m_factory(core), m_core(core), m_labelManager(std::make_unique<ControllerLabelManager>(core))
{
}

Toolchain::~Toolchain() = default;

void Toolchain::Init()
{
    // shared_from_this needs this object to be owned by a shared_ptr already; it throws for a
    // Toolchain on the stack and inside the constructor.
    m_factory.LoadTools(shared_from_this());
    m_labelManager->LoadConstants();
    CreatePeerController();
}

void Toolchain::InitFromText(const std::string& toolchainXml)
{
    m_factory.LoadToolsFromText(toolchainXml, shared_from_this());
    m_labelManager->LoadConstants();
    CreatePeerController();
}

// Has to follow the load, since it looks up the remote "transformTool" of both hands. When the
// file has no such tool, the controller is made and posed by nothing here.
void Toolchain::CreatePeerController()
{
    m_peerController = std::make_shared<PeerToolController>();
    // Other users' tools are drawn with the remote set, so that the local tools keep the user's controllers.
    for (bool primary : {true, false})
        if (std::shared_ptr<Tool> tool = m_factory.GetRemoteTool("transformTool", primary))
            tool->SetController(m_peerController);
}

// [SECTION] Controller events

template <typename Handler>
void Toolchain::Route(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                      QV::VR::IController::Button button, Handler handler, bool promptFirst)
{
    if (!controller)
        return;
    // The factory holds every tool, so the tool outlives the event even when a component switches tools.
    const bool primary = IsPrimaryHandController(controller);
    // The hand comes from the controller's flag and the tool from that hand's active slot. An
    // event for an empty slot is dropped.
    Tool* tool = (primary ? m_primarySlots[m_activePrimary] : m_secondarySlots[m_activeSecondary]).get();
    if (!tool)
        return;
    // One reference captured, so that the operation fits std::function's own storage: no allocation per event.
    const struct
    {
        const QV::VR::IControllerPtr& controller;
        const QV::VR::IControllerPtr& other;
        QV::VR::IController::Button button;
        Handler handler;
    } event{controller, other, button, handler};
    // Null when no prompt is aimed at, or when the tool has no menu pointer; the event then takes
    // the plain walk over the components.
    ToolComponent* pointer = promptFirst ? tool->GetComponent<DefaultToolMenuAction>() : nullptr;
    if (!pointer)
    {
        tool->ForEachComponent([&event](const std::shared_ptr<ToolComponent>& component)
                               { return ((*component).*event.handler)(event.controller, event.other, event.button); });
        return;
    }
    // The menu pointer in front of the first queued component, and not again in its own place.
    bool offered = false;
    tool->ForEachComponent(
        [&event, pointer, &offered](const std::shared_ptr<ToolComponent>& component)
        {
            // Take components A (always), B (queue) and the pointer P (queue). A gets the event as
            // usual. At B the pointer is asked first: if it returns true, that is the answer and
            // B's own handler is not called; if it returns false, B gets the event, and P is
            // passed over when the walk reaches it.
            if (component->GetInputMode() == ToolComponent::k_queue)
            {
                if (!offered)
                {
                    offered = true;
                    if ((pointer->*event.handler)(event.controller, event.other, event.button))
                        return true;
                }
                // The pointer has already had this event, so its own turn answers false without a
                // second call.
                if (component.get() == pointer)
                    return false;
            }
            return ((*component).*event.handler)(event.controller, event.other, event.button);
        });
}

bool Toolchain::AimsAtPrompt(const QV::VR::IControllerPtr& controller) const
{
    const bool primary = IsPrimaryHandController(controller);
    const Tool* tool = (primary ? m_primarySlots[m_activePrimary] : m_secondarySlots[m_activeSecondary]).get();
    // A tool without a menu pointer, like an empty slot, cannot aim at a prompt. The trigger then
    // goes to the components in their normal order.
    DefaultToolMenuAction* pointer = tool ? tool->GetComponent<DefaultToolMenuAction>() : nullptr;
    return pointer && pointer->AimsAtPrompt();
}

void Toolchain::OnPress(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                        QV::VR::IController::Button button)
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    // While key frames are captured, the four button events are dropped before they reach a tool,
    // a flag or the grip timer.
    if (!controller || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    // A trigger aimed at a prompt on the in-room screen is the prompt's, whatever the hand holds: a tool that
    // places something on a trigger release would otherwise take the press of a key. The release follows the
    // press there, wherever the pointer is by then.
    bool promptFirst = false;
    if (button == QV::VR::IController::Trigger)
    {
        // The answer is stored for each hand, because OnUnpress has to treat the release as the
        // press was treated.
        promptFirst = AimsAtPrompt(controller);
        (IsPrimaryHandController(controller) ? m_primaryTriggerOnPrompt : m_secondaryTriggerOnPrompt) = promptFirst;
    }
    Route(controller, other, button, &ToolComponent::OnPress, promptFirst);
    // Without an A button, a short grip tap switches tools instead. This only marks the grip as
    // held; Update adds the frame times to the hand's timer, and OnUnpress reads it.
    if (button == QV::VR::IController::Grip && !ControllersHaveAButton())
        (IsPrimaryHandController(controller) ? m_primaryGripPending : m_secondaryGripPending) = true;
}

void Toolchain::OnUnpress(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                          QV::VR::IController::Button button)
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!controller || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    bool promptFirst = false;
    if (button == QV::VR::IController::Trigger)
    {
        // The flag serves one press and is cleared as it is read. A trigger pressed on a prompt
        // and released elsewhere still offers its release to the pointer first, and the next press
        // decides afresh.
        bool& onPrompt = IsPrimaryHandController(controller) ? m_primaryTriggerOnPrompt : m_secondaryTriggerOnPrompt;
        promptFirst = onPrompt;
        onPrompt = false;
    }
    // The release is routed before any cycling, so it reaches the tool that is still active.
    // Cycling first would give the release to a tool that never saw the press.
    Route(controller, other, button, &ToolComponent::OnUnpress, promptFirst);

    const bool primary = IsPrimaryHandController(controller);
    if (button == QV::VR::IController::AX)
    {
        Cycle(primary, controller);
    }
    else if (button == QV::VR::IController::Grip && !ControllersHaveAButton())
    {
        // A release whose press was dropped reads a timer of 0, and so cycles.
        float& timer = primary ? m_primaryGripTimer : m_secondaryGripTimer;
        // Copied before the reset below, because timer is a reference to the member that is set to
        // 0.
        const float held = timer;
        (primary ? m_primaryGripPending : m_secondaryGripPending) = false;
        timer = 0.0f;
        // A grip held for k_gripTapSeconds or longer counts as a hold and leaves the tool in
        // place; the limit itself is already a hold.
        if (held >= k_gripTapSeconds)
            return;
        const std::vector<int32_t>& buttons = controller->GetButtons();
        // A tap while the trigger is still down does not switch tools. The mask tests a single
        // bit, so a button word of 2 or 3 counts as pressed and 1 does not. A controller with too
        // few button words counts as having its trigger up.
        if (buttons.size() > size_t(QV::VR::IController::Trigger) &&
            (buttons[QV::VR::IController::Trigger] & k_toolchainPressedBit) != 0)
            return;
        Cycle(primary, controller);
    }
}

void Toolchain::OnTouch(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                        QV::VR::IController::Button button)
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!controller || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    Route(controller, other, button, &ToolComponent::OnTouch);
}

void Toolchain::OnUntouch(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                          QV::VR::IController::Button button)
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!controller || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    Route(controller, other, button, &ToolComponent::OnUntouch);
}

// The switch made by the user's buttons. "demoMode" blocks it here only, so a direct call of
// CycleToNextTool still switches. The pulse does not depend on whether another usable slot was
// found.
void Toolchain::Cycle(bool primary, const QV::VR::IControllerPtr& controller)
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    CycleToNextTool(primary);
    controller->SetAxisPulse(k_cycleHapticStrength, 0);
}

bool Toolchain::ControllersHaveAButton() const
{
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
    // No device counts as having an A button, which leaves the grip tap and its timers out of use.
    return !device || device->HasButtonA();
}

// [SECTION] Controller assignment

void Toolchain::SetControllers(std::list<QV::VR::IControllerPtr>* controllers, const QV::VR::IControllerPtr& primary,
                               const QV::VR::IControllerPtr& secondary)
{
    // An unchanged pair ends the call here, so a change in the controllers list alone is not taken
    // over.
    if (primary == m_primaryController && secondary == m_secondaryController)
        return;
    // The list is copied, and the caller's pointer is not kept.
    m_devices = controllers ? *controllers : std::list<QV::VR::IControllerPtr>();
    m_primaryController = primary;
    m_secondaryController = secondary;
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->SetControllers(primary, secondary);

    const std::vector<ToolListEntry> offered = m_factory.GetToolList();
    // Each hand's slots are filled once, when its first controller appears, because SetHandTool
    // stores nothing for a hand without one. The controller members are therefore set above. A
    // controller that goes away and comes back finds the tools the user had chosen.
    if (!m_secondarySlotsAssigned && m_secondaryController)
    {
        FillSlotsFromConfig(false, offered);
        m_secondarySlotsAssigned = true;
    }
    if (!m_primarySlotsAssigned && m_primaryController)
    {
        FillSlotsFromConfig(true, offered);
        m_primarySlotsAssigned = true;
    }

    // When the hands are swapped, the same two controllers arrive in exchanged roles. Without
    // rewriting the flags, Route would send their events to the wrong hand's slots.
    if (m_primaryController)
        m_primaryController->m_secondary = false;
    if (m_secondaryController)
        m_secondaryController->m_secondary = true;
    // All three slots are updated, not just the active one, so that a later slot change finds its
    // tool with the right controller. A hand that has lost its controller passes null on.
    for (const std::shared_ptr<Tool>& tool : m_primarySlots)
        if (tool)
            tool->SetController(m_primaryController);
    for (const std::shared_ptr<Tool>& tool : m_secondarySlots)
        if (tool)
            tool->SetController(m_secondaryController);

    // This reaches every offered tool of both hands, held or not, since SetHandTool does not hand
    // out the device list when it picks a tool later.
    for (const ToolListEntry& entry : offered)
        for (const std::shared_ptr<Tool>& tool : {m_factory.FindTool(entry.name), m_factory.FindSecondaryTool(entry.name)})
            if (DefaultToolDevices* devices = tool ? tool->GetDevices() : nullptr)
                devices->SetDevices(m_devices, m_secondaryController, m_primaryController);
}

// Slot 2, 1 and 0 in turn become active and get their configured tool, or the slot's default when the
// configured name is not offered; slot 0 ends active.
void Toolchain::FillSlotsFromConfig(bool primary, const std::vector<ToolListEntry>& offered)
{
    const char* const* keys = primary ? k_primarySlotKeys : k_secondarySlotKeys;
    std::string configured[3];
    // All three names are read before the first switch, so nothing that saves the slots during the
    // switching can alter what is still to be read.
    for (int slot = 0; slot < 3; ++slot)
        configured[slot] = ConfigManager::GetStringVariable(keys[slot]);
    uint64_t& active = primary ? m_activePrimary : m_activeSecondary;
    uint64_t& previous = primary ? m_previousPrimary : m_previousSecondary;
    // SetTool works on the active slot, so the index has to move before each call. The active slot
    // runs 2, 1, 0, which leaves slot 0 active and slot 1 as the previous one.
    for (int slot = 2; slot >= 0; --slot)
    {
        previous = active;
        active = uint64_t(slot);
        // A name for slot 1 that the factory does not offer gives "CutplaneTool". A default goes
        // to SetTool without being checked against the list.
        SetTool(primary, IsOfferedToolName(offered, configured[slot]) ? configured[slot] : k_defaultSlotTools[slot]);
    }
}

// [SECTION] Tool switching

void Toolchain::SetTool(bool primary, const std::string& name)
{
    // With menus attached the switch is theirs to carry out, so that they can follow it.
    // SetPrimaryTool and SetSecondaryTool call SetHandTool directly and pass the menus by.
    if (m_menus)
        m_menus->SetTool(primary, name);
    else
        SetHandTool(primary, name);
}

std::shared_ptr<Tool> Toolchain::SetPrimaryTool(const std::string& name) { return SetHandTool(true, name); }

std::shared_ptr<Tool> Toolchain::SetSecondaryTool(const std::string& name) { return SetHandTool(false, name); }

std::shared_ptr<Tool> Toolchain::SetHandTool(bool primary, const std::string& name)
{
    std::shared_ptr<Tool> tool = primary ? m_factory.GetPrimaryTool(name) : m_factory.GetSecondaryTool(name);
    if (!tool)
    {
        // Names reach here from narrations, exercises and the front end: an unknown one changes nothing.
        Print(1, "Unknown tool: %s", name.c_str());
        return nullptr;
    }
    const QV::VR::IControllerPtr& controller = primary ? m_primaryController : m_secondaryController;
    // The factory has one object for each name and hand, so two slots of a hand set to the same
    // name share one tool.
    std::shared_ptr<Tool>& slot = primary ? m_primarySlots[m_activePrimary] : m_secondarySlots[m_activeSecondary];
    // The tool is returned even when the hand has no controller and nothing was stored. A non-null
    // result means that the name is known, not that the slot changed.
    if (!controller || slot == tool)
        return tool;
    // This has to run while the slot still holds the outgoing tool. It matches the display name
    // from the tool file, so changing that text there turns the step off.
    if (slot && slot->GetDisplayName() == "KeyFrame Tool")
        if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
            keyFrames->SetPlayIntroSequence(false);
    tool->SetController(controller);
    tool->SetIsPrimary(primary);
    // The names are reported after this, because ReportToolNames reads them from the slots.
    slot = tool;

    ReportToolNames();
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && !primary)
    {
        const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
        // Sent only for a change on the secondary hand; without a device the type is desktop.
        client->UpdateHardwareType(uint8_t(device ? device->GetDeviceType() : QV::k_deviceDesktop));
    }
    if (client && name == "CutplaneTool")
        client->UpdateCutplaneAngleOffset(ConfigManager::GetFloatVariable("cutplaneAngleOffset"));
    return tool;
}

// Makes the slot active even when it is empty, in which case the result is null. A slot number of
// 3 or more changes nothing.
std::shared_ptr<Tool> Toolchain::ActivateSlot(bool primary, uint64_t slot)
{
    if (slot >= 3)
        return nullptr;
    (primary ? m_previousPrimary : m_previousSecondary) = primary ? m_activePrimary : m_activeSecondary;
    (primary ? m_activePrimary : m_activeSecondary) = slot;
    const std::shared_ptr<Tool> tool = GetSlotTool(primary, slot);
    // The slot already holds this tool, so without menus SetHandTool returns early. With menus
    // attached, this call is how they learn of the change.
    if (tool)
        SetTool(primary, tool->GetName());
    return tool;
}

// Walks forward from the active slot and wraps around. With slot 0 active, "None" in slot 1 and
// "RoiTool" in slot 2, it tries 1, passes over it, stops at 2 and activates that. After three
// steps without a find, next is back at its start.
std::shared_ptr<Tool> Toolchain::CycleToNextTool(bool primary)
{
    const uint64_t active = primary ? m_activePrimary : m_activeSecondary;
    uint64_t next = active;
    for (int step = 0; step < 3; ++step)
    {
        next = (next + 1) % 3;
        // An empty slot is skipped as "None" is.
        const std::shared_ptr<Tool> tool = GetSlotTool(primary, next);
        if (tool && tool->GetName() != k_emptySlotToolName)
            break;
    }
    // Without a usable slot the walk comes back to the active one, and nothing is activated.
    if (next != active)
        ActivateSlot(primary, next);
    // Needed in addition to the report in SetHandTool, which returns before reporting when the
    // tool is already in its slot, as it is after a mere change of the active index.
    ReportToolNames();
    return GetSlotTool(primary, primary ? m_activePrimary : m_activeSecondary);
}

// Moves only the index: no menu is told and no name is reported. The remainder keeps it within the
// array, so 4 selects slot 1, where ActivateSlot would refuse it.
void Toolchain::SetActivePrimarySlot(uint64_t slot)
{
    m_previousPrimary = m_activePrimary;
    m_activePrimary = slot % 3;
}

void Toolchain::SetActiveSecondarySlot(uint64_t slot)
{
    m_previousSecondary = m_activeSecondary;
    m_activeSecondary = slot % 3;
}

void Toolchain::ResetToDefaultTools()
{
    // Both calls fill the same active slot, so each hand ends with "transformTool". Going through
    // "CutplaneTool" makes the second call a real change even for a hand that already held
    // "transformTool", which SetHandTool would otherwise skip.
    for (bool primary : {false, true})
    {
        if (!(primary ? m_primaryController : m_secondaryController))
            continue;
        SetTool(primary, "CutplaneTool");
        SetTool(primary, "transformTool");
    }
}

// Stores the contents of all six slots, active or not. Which slot is active is not saved, and
// FillSlotsFromConfig starts at slot 0 again.
void Toolchain::SaveToolSlotsToConfig()
{
    // Each write saves the configuration and calls the change callback.
    for (int slot = 0; slot < 3; ++slot)
        ConfigManager::SetStringVariable(k_primarySlotKeys[slot], SlotToolName(true, uint64_t(slot)));
    for (int slot = 0; slot < 3; ++slot)
        ConfigManager::SetStringVariable(k_secondarySlotKeys[slot], SlotToolName(false, uint64_t(slot)));
}

void Toolchain::ReportToolNames()
{
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateToolNames(GetSecondaryToolName(), GetPrimaryToolName());
}

// [SECTION] Queries

std::shared_ptr<Tool> Toolchain::GetSlotTool(bool primary, uint64_t slot) const
{
    // The bounds check for the slot readers, which pass their index on unchecked.
    if (slot >= 3)
        return nullptr;
    return primary ? m_primarySlots[slot] : m_secondarySlots[slot];
}

const std::string& Toolchain::SlotToolName(bool primary, uint64_t slot) const
{
    const std::shared_ptr<Tool> tool = GetSlotTool(primary, slot);
    return tool ? tool->GetName() : k_noToolchainToolName;
}

std::shared_ptr<Tool> Toolchain::GetActiveTool(const QV::VR::IControllerPtr& controller) const
{
    if (!controller)
        return nullptr;
    const bool primary = IsPrimaryHandController(controller);
    return GetSlotTool(primary, primary ? m_activePrimary : m_activeSecondary);
}

// Depends on the controller and not just on the slot: a hand whose controller has gone reports no
// tool, although its slots keep theirs.
const std::string& Toolchain::GetPrimaryToolName() const
{
    return m_primaryController ? SlotToolName(true, m_activePrimary) : k_noToolchainToolName;
}

const std::string& Toolchain::GetSecondaryToolName() const
{
    return m_secondaryController ? SlotToolName(false, m_activeSecondary) : k_noToolchainToolName;
}

// Names what the previously active slot holds now. Putting another tool into the active slot does
// not change the answer, since only a change of slot moves the previous index.
const std::string& Toolchain::GetPreviousPrimaryToolName() const
{
    return m_primaryController ? SlotToolName(true, m_previousPrimary) : k_noToolchainToolName;
}

const std::string& Toolchain::GetPreviousSecondaryToolName() const
{
    return m_secondaryController ? SlotToolName(false, m_previousSecondary) : k_noToolchainToolName;
}

// Looks at the primary hand's tools alone and rebuilds the list from nothing on each call. The
// scene flag is set before the components are asked whether they are unavailable.
void Toolchain::RefreshUnavailableTools()
{
    m_unavailableTools.clear();
    const bool virtualDisplay = DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(m_core));
    for (const ToolListEntry& entry : m_factory.GetToolList())
    {
        const std::shared_ptr<Tool> tool = m_factory.FindTool(entry.name);
        if (!tool)
            continue;
        tool->SetScenePending(!virtualDisplay);
        for (const std::shared_ptr<ToolComponent>& component : tool->GetComponents())
        {
            if (component && component->IsUnavailable())
            {
                m_unavailableTools.push_back(tool->GetDisplayName());
                // One unavailable component is enough, and stopping here keeps a tool from being
                // listed twice.
                break;
            }
        }
    }
}

namespace
{
// The menu machine as the chain's menus; before the machine holds a tool chain, the chain sets the tool itself.
class MachineToolchainMenus final : public IToolchainMenus
{
public:
    MachineToolchainMenus(MenuStateMachine* machine, Toolchain* chain) : m_machine(machine), m_chain(chain) {}
    void SetTool(bool primary, const std::string& toolName) override
    {
        if (m_machine->GetToolchain())
        {
            m_machine->SetTool(primary, toolName);
            return;
        }
        MenuToolDisplay display;
        // SetHandTool is called and not SetTool, which would come back through m_menus to this
        // method without end. The display strings are not used.
        m_chain->SetHandTool(primary, toolName, display);
    }

private:
    MenuStateMachine* m_machine;
    Toolchain* m_chain;
};
}  // namespace

// Puts an adapter for the machine in front of SetTool; a null machine removes it, and SetTool goes
// back to switching by itself. The adapter is owned by the chain but keeps a plain pointer to the
// machine, which has to stay alive until it is detached.
void Toolchain::AttachMenus(MenuStateMachine* machine)
{
    m_attachedMenus = machine ? std::make_unique<MachineToolchainMenus>(machine, this) : nullptr;
    // Must follow each assignment above, which has destroyed the adapter m_menus pointed at.
    m_menus = m_attachedMenus.get();
}

std::vector<std::string> Toolchain::GetToolOrder() const
{
    std::vector<std::string> names;
    for (const ToolListEntry& entry : m_factory.GetToolList())
        names.push_back(entry.name);
    return names;
}

// For an unknown name, display is left as it was.
bool Toolchain::GetToolDisplay(const std::string& name, MenuToolDisplay& display) const
{
    const std::shared_ptr<Tool> tool = m_factory.FindTool(name);
    if (!tool)
        return false;
    tool->GetDisplayInfo(display.icon, display.displayName, display.description);
    return true;
}

// False means an unknown name. For a hand without a controller the strings are still filled in and
// the result is true, although no slot changed.
bool Toolchain::SetHandTool(bool primary, const std::string& name, MenuToolDisplay& display)
{
    const std::shared_ptr<Tool> tool = SetHandTool(primary, name);
    if (!tool)
        return false;
    tool->GetDisplayInfo(display.icon, display.displayName, display.description);
    return true;
}

QV::GUIElement* Toolchain::GetPickedToolRadialMenu(bool primary) const
{
    const std::string name = GetHandToolName(primary);
    const std::shared_ptr<Tool> tool = name.empty() ? nullptr
                                       : primary    ? m_factory.FindTool(name)
                                                    : m_factory.FindSecondaryTool(name);
    const RadialMenuBase* radial = nullptr;
    // Only these three names have a radial menu to pick from here. "RoiTool" is asked for its
    // hexagonal component by type, the other two through GetRadialMenu, and any other tool gives
    // null.
    if (tool && (name == "CountingTool" || name == "MeshCorrectorTool"))
        radial = tool->GetRadialMenu();
    else if (tool && name == "RoiTool")
        radial = tool->GetComponent<HexaRadialMenuComponent>();
    return radial ? radial->GetGUIRoot() : nullptr;
}

void Toolchain::SelectSlot(bool primary, int32_t slot)
{
    // Tested before the cast, which would turn -1 into a huge unsigned number. ActivateSlot turns
    // away 3 and above.
    if (slot >= 0)
        ActivateSlot(primary, uint64_t(slot));
}

MenuToolPage Toolchain::GetToolPage(bool primary, const std::string& name) const
{
    const std::shared_ptr<Tool> tool = primary ? m_factory.FindTool(name) : m_factory.FindSecondaryTool(name);
    ToolMenuHandler* handler = tool ? tool->GetComponent<ToolMenuHandler>() : nullptr;
    if (!handler)
        return {};
    MenuToolPage page;
    // One handler fills both roles, converted to a different listener base each time.
    page.actions = handler;
    page.presses = handler;
    // The tool outlives the menus' use of the page: the factory holds every tool for the chain's lifetime.
    page.build = [handler] { return handler->BuildMenu(); };
    page.reloadForProject = [handler] { handler->ReloadProjectDependent(); };
    // The two event flags are read once, when the page is made, whereas the callbacks above ask
    // the handler each time they run.
    page.usesWristEvents = handler->UsesExtraEventMask();
    page.usesMenuPageEvents = handler->UsesMenuEventMask();
    return page;
}

bool Toolchain::GrabWithActiveTool(const QV::VR::IControllerPtr& controller,
                                   const std::shared_ptr<InteractivePoint>& object, const glm::mat4& objectTransform,
                                   const glm::vec3&)
{
    // The active tool's object mover holds the object as if its trigger had grabbed it.
    const std::shared_ptr<Tool> tool = GetActiveTool(controller);
    DefaultToolObjectMover* mover = tool ? tool->GetObjectMover() : nullptr;
    // Without a tool, a mover or an object, nothing is grabbed and the caller is told so.
    if (!mover || !object)
        return false;
    DefaultToolObjectMover::ObjectGrab grab;
    grab.grabbing = true;
    grab.target = object;
    grab.objectTransformAtGrab = objectTransform;
    // The controller pose goes into the local grab first, so that SetGrab passes on a complete
    // state.
    mover->RecordControllerPose(grab, controller);
    mover->SetGrab(grab);
    return true;
}

// Marks the local tools of both hands, in slots or not. The remote set is left out.
void Toolchain::MarkScenesForInitialisation()
{
    for (const auto* tools : {&m_factory.GetPrimaryTools(), &m_factory.GetSecondaryTools()})
        for (const auto& [name, tool] : *tools)
            tool->SetScenePending(true);
}

// [SECTION] Frame

void Toolchain::Update(float dt)
{
    // On this path the method returns early, so the component updates, labels, peer state, usage
    // log and grip timers below do not run.
    if (!DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(m_core)))
    {
        // A plain window: only the tool menus shown on the screen run.
        const VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
        if (!display)
            return;
        for (bool primary : {true, false})
        {
            if (!display->IsViewVisible(primary ? k_primaryToolMenuView : k_secondaryToolMenuView))
                continue;
            const std::shared_ptr<Tool> tool = GetSlotTool(primary, primary ? m_activePrimary : m_activeSecondary);
            if (ToolMenuHandler* menu = tool ? tool->GetComponent<ToolMenuHandler>() : nullptr)
                menu->Update(dt);
        }
        return;
    }

    for (bool primary : {true, false})
    {
        const QV::VR::IControllerPtr& controller = primary ? m_primaryController : m_secondaryController;
        // The copied pointer keeps the tool alive for the rest of this pass, even if a component's
        // update puts another tool into the slot.
        const std::shared_ptr<Tool> tool = controller ? GetSlotTool(primary, primary ? m_activePrimary : m_activeSecondary) : nullptr;
        if (!tool)
            continue;
        // In slot order, not input order.
        for (const std::shared_ptr<ToolComponent>& component : tool->GetComponents())
            if (component)
                component->Update(dt);
        // The spatial display's stylus has no buttons to label.
        if (DeviceChoice::StateOf(m_core) != DeviceChoice::k_spatialRealityDisplay)
            m_labelManager->DrawLabels(controller, tool.get());
    }
    SharePeerState();

    if (m_usageReporter)
    {
        const std::string& primaryName = GetPrimaryToolName();
        const std::string& secondaryName = GetSecondaryToolName();
        // With "RoiTool" in the primary hand and no controller for the secondary one, the key is
        // "RoiToolR_NoToolL".
        const std::string key = (primaryName.empty() ? std::string("NoTool") : primaryName) + "R_" +
                                (secondaryName.empty() ? std::string("NoTool") : secondaryName) + "L";
        m_usageReporter->UpdateLogTime(key, dt);
    }

    m_toolModel.Tick();

    // Time is counted only while a grip is pending. Three frames of 0.01 s give 0.03 s, and a
    // press and release between two updates leave 0, which OnUnpress takes as a tap.
    if (!ControllersHaveAButton())
    {
        if (m_primaryGripPending)
            m_primaryGripTimer += dt;
        if (m_secondaryGripPending)
            m_secondaryGripTimer += dt;
    }
}

void Toolchain::UpdateWristwatch()
{
    const QV::VR::IControllerPtr& hand =
        ConfigManager::GetBoolVariable("isPrimaryWristHand") ? m_secondaryController : m_primaryController;
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    Wristwatch* watch = m_core ? m_core->GetWristwatch() : nullptr;
    if (!hand || !world || !watch)
        return;
    const glm::vec3 at = world->TransformPoint(hand->GetPosition());
    // The rightmost factor acts first: the hand's transform, then the world matrix, then the move
    // to the hand's world position.
    glm::mat4 pose = glm::translate(glm::mat4(1.0f), at) * world->GetMatrix() * hand->GetTransform();
    const auto turn = [](float angle, const glm::vec3& axis) { return glm::rotate(glm::mat4(1.0f), angle, axis); };
    // Multiplied on the right, so these turns act in the hand's own frame before its pose. In
    // degrees they are 240 about y, -70 about x and -60 about z for the primary hand, and -90
    // about x and 20 about y for the other.
    if (hand == m_primaryController)
        pose = pose * turn(4.1887903f, {0, 1, 0}) * turn(-1.2217305f, {1, 0, 0}) * turn(-1.0471976f, {0, 0, 1});
    else
        pose = pose * turn(-1.5707964f, {1, 0, 0}) * turn(0.34906584f, {0, 1, 0});
    watch->SetTransform(pose);
    // Read back from the watch after its transform is set, so the flip menu follows this frame's
    // pose and not the last one's.
    if (FlipMenu* flipMenu = m_core->GetFlipMenu())
        flipMenu->SetTransform(watch->GetTransform());
}

void Toolchain::DrawTools(QV::Camera* camera)
{
    // Cleared before the early return below, so that tools drawn in the last frame do not stay in
    // the model during a capture.
    m_toolModel.Clear();
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    // A preview capture hides the tools by itself, while an ordinary capture hides them only as
    // long as a narration is playing.
    if (keyFrames && ((narration && narration->GetState() == NarrationPlayer::Playing && keyFrames->GetIsCapturing()) ||
                      keyFrames->GetIsCapturingPreview()))
        return;
    for (bool primary : {true, false})
    {
        const QV::VR::IControllerPtr& controller = primary ? m_primaryController : m_secondaryController;
        const std::shared_ptr<Tool> tool = controller ? GetSlotTool(primary, primary ? m_activePrimary : m_activeSecondary) : nullptr;
        // A hand without a controller, an empty slot and a tool without a scene all end up as null
        // here and draw nothing.
        DefaultToolScene* scene = tool ? tool->GetScene() : nullptr;
        if (scene && !scene->IsInert())
            scene->Draw(m_toolModel, camera);
    }
}

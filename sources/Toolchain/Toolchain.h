#pragma once

// The per-user hub between the two hand controllers and the tools. Each hand has three tool slots, one of them
// active; every press, release, touch and untouch of a controller goes to the components of the active tool of
// the hand that produced it (the controller's secondary flag tells the hand). Releasing A/X, or tapping the grip
// on controllers without an A button, cycles the hand to its next slot that holds a tool other than "None".
// The slots are filled once per hand from the configuration keys "tool_<slot>_primary" and
// "tool_<slot>_secondary" when the hand first gets a controller, and written back by SaveToolSlotsToConfig.
//
// The application creates one tool chain, held by shared pointer, and calls Init once that pointer exists. The
// tools come from the tool factory it owns. Everything runs on the frame thread; nothing is locked.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Interface/MenuStates/IMenuToolchain.h"
#include "Render/Scene/QVModel.h"
#include "Render/VR/QVVR.h"
#include "Toolchain/ToolFactory/ToolFactory.h"
#include "TsApi.h"

class ControllerLabelManager;
class ToolServices;
class Tool;
class IToolchainMenus;
class IToolNotices;
class MenuStateMachine;
class UsageReporter;
namespace QV
{
class Camera;
}

class TS_API Toolchain final : public QV::VRControllerListener,
                               public IMenuToolchain,
                               public std::enable_shared_from_this<Toolchain>
{
public:
    // Grip taps shorter than this cycle the tool on controllers without an A button (seconds).
    static constexpr float k_gripTapSeconds = 0.25f;
    static constexpr float k_cycleHapticStrength = 0.2f;

    explicit Toolchain(ToolServices* core);
    ~Toolchain() override;
    Toolchain(const Toolchain&) = delete;
    Toolchain& operator=(const Toolchain&) = delete;

    // Builds the tools ("Toolchain.xml") and the controller that poses other users' tools. Needs the shared
    // pointer to exist (std::bad_weak_ptr otherwise).
    void Init();
    // The same, with the tool-set file's text given (tests, fuzzing).
    void InitFromText(const std::string& toolchainXml);
    void SetUsageReporter(UsageReporter* reporter) { m_usageReporter = reporter; }
    // The menus that switch tools for the chain (not owned; null: the chain sets tools itself).
    void SetMenus(IToolchainMenus* menus) { m_menus = menus; }
    // The menu machine switches tools for the chain from now on (its SetTool); null: the chain sets them itself.
    void AttachMenus(MenuStateMachine* machine);
    // Where tools show messages and prompts (not owned; may be null).
    void SetNotices(IToolNotices* notices) { m_notices = notices; }
    IToolNotices* GetNotices() const { return m_notices; }

    // Controller events (the device layer, and the keyboard on the spatial display).
    void OnPress(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                 QV::VR::IController::Button button) override;
    void OnUnpress(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                   QV::VR::IController::Button button) override;
    void OnTouch(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                 QV::VR::IController::Button button) override;
    void OnUntouch(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                   QV::VR::IController::Button button) override;
    // The device (re)assigned the hands. A call with both controllers already held is ignored. Otherwise the
    // list is copied, the hands' slots are filled from the configuration the first time each hand has a
    // controller, the secondary flags are set, and every tool learns the controllers.
    void SetControllers(std::list<QV::VR::IControllerPtr>* controllers, const QV::VR::IControllerPtr& primary,
                        const QV::VR::IControllerPtr& secondary) override;

    // Per frame: component updates of the active tools, the usage time, the grip timers.
    void Update(float dt);
    // Lets the active tools' scenes draw into the tool model.
    void DrawTools(QV::Camera* camera);
    // Places the wristwatch at the wrist hand (the secondary hand when "isPrimaryWristHand" is set, else the
    // primary one) and the flip menu where the watch then is; nothing without that hand's controller.
    void UpdateWristwatch();
    // Draws the active tools of the other users of the room (and of user slot 0 during narration playback) at
    // their shared hand poses, with the remote tool set and the peer controller posed for each hand. Peer data
    // that cannot be used (a damaged tool-name list, an unknown tool, a transform that is not finite) draws
    // nothing for that hand and is logged once.
    void DrawPeerTools(QV::Camera* camera);

    // Puts the named tool of that hand into the hand's active slot and returns it; an unknown name changes
    // nothing and returns null.
    std::shared_ptr<Tool> SetPrimaryTool(const std::string& name);
    std::shared_ptr<Tool> SetSecondaryTool(const std::string& name);
    // Makes the slot (0 to 2) the hand's active one and has the menus set its tool; null for another slot.
    std::shared_ptr<Tool> ActivateSlot(bool primary, uint64_t slot);
    // Moves the hand to its next slot holding a tool other than "None"; returns the active tool.
    std::shared_ptr<Tool> CycleToNextTool(bool primary);
    // Only the index (n mod 3): no menus, no sharing.
    void SetActivePrimarySlot(uint64_t slot);
    void SetActiveSecondarySlot(uint64_t slot);
    // Each hand with a controller (secondary first) gets the cut-plane tool and then the transform tool.
    void ResetToDefaultTools();
    // The same, as the screen saver asks for it when exhibit mode goes on.
    void SetDefaultTools() override { ResetToDefaultTools(); }
    QV::GUIElement* GetPickedToolRadialMenu(bool primary) const override;
    // Writes the six slot keys (an empty slot as an empty name).
    void SaveToolSlotsToConfig() override;

    // The active tool of the controller's hand; null for no controller.
    std::shared_ptr<Tool> GetActiveTool(const QV::VR::IControllerPtr& controller) const;
    // The hand's active tool's name; empty without a controller or tool.
    const std::string& GetPrimaryToolName() const;
    const std::string& GetSecondaryToolName() const;
    const std::string& GetPreviousPrimaryToolName() const;
    const std::string& GetPreviousSecondaryToolName() const;
    // The primary and the secondary controller.
    QV::VR::IControllerPtr GetController() const override { return m_primaryController; }
    QV::VR::IControllerPtr GetOtherController() const override { return m_secondaryController; }
    // The menus' move handle goes to the active tool's object mover, as if its trigger grabbed it; false when
    // that tool has no mover.
    bool GrabWithActiveTool(const QV::VR::IControllerPtr& controller, const std::shared_ptr<InteractivePoint>& object,
                            const glm::mat4& objectTransform, const glm::vec3& controllerPosition) override;
    // The menus' view of the tools (IMenuToolchain).
    std::vector<std::string> GetToolOrder() const override;
    bool GetToolDisplay(const std::string& name, MenuToolDisplay& display) const override;
    bool SetHandTool(bool primary, const std::string& name, MenuToolDisplay& display) override;
    std::string GetHandToolName(bool primary) const override
    {
        return primary ? GetPrimaryToolName() : GetSecondaryToolName();
    }
    void SelectSlot(bool primary, int32_t slot) override;
    void CycleHandToNextTool(bool primary) override { CycleToNextTool(primary); }
    std::vector<std::string> GetUnavailableTools() const override { return m_unavailableTools; }
    MenuToolPage GetToolPage(bool primary, const std::string& name) const override;
    // The controller that poses other users' tools.
    const QV::VR::IControllerPtr& GetPeerController() const { return m_peerController; }
    // The display names of the tools that cannot be used now.
    void RefreshUnavailableTools() override;
    std::vector<std::string> GetUnavailableToolNames() const { return m_unavailableTools; }
    // Every tool's scene is initialised again the next time the tool is handed out (the display changed).
    void MarkScenesForInitialisation();

    // The tool in a hand's slot (0 to 2), and the hand's active and previous slot indices.
    std::shared_ptr<Tool> GetSlotTool(bool primary, uint64_t slot) const;
    int32_t GetActiveSlot(bool primary) const override
    {
        return int32_t(primary ? m_activePrimary : m_activeSecondary);
    }
    int32_t GetPreviousSlot(bool primary) const { return int32_t(primary ? m_previousPrimary : m_previousSecondary); }
    const ToolFactory& GetFactory() const { return m_factory; }
    ControllerLabelManager& GetLabelManager() { return *m_labelManager; }
    QV::Model& GetToolModel() { return m_toolModel; }

private:
    using Slots = std::array<std::shared_ptr<Tool>, 3>;

    // promptFirst: the hand's menu pointer is offered the event before the other queued components.
    template <typename Handler>
    void Route(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
               QV::VR::IController::Button button, Handler handler, bool promptFirst = false);
    // The active tool of the controller's hand aims its menu pointer at a prompt on the in-room screen.
    bool AimsAtPrompt(const QV::VR::IControllerPtr& controller) const;
    std::shared_ptr<Tool> SetHandTool(bool primary, const std::string& name);
    void SetTool(bool primary, const std::string& name);
    void FillSlotsFromConfig(bool primary, const std::vector<ToolListEntry>& offered);
    void Cycle(bool primary, const QV::VR::IControllerPtr& controller);
    void ReportToolNames();
    bool ControllersHaveAButton() const;
    const std::string& SlotToolName(bool primary, uint64_t slot) const;
    void CreatePeerController();
    // Shares the hand poses and, when the room lacks them, the tool names (every frame in a headset).
    void SharePeerState();
    void LogPeerFaultOnce(const std::string& message);

    Slots m_primarySlots;
    Slots m_secondarySlots;
    uint64_t m_activePrimary = 0;
    uint64_t m_activeSecondary = 0;
    uint64_t m_previousPrimary = 0;
    uint64_t m_previousSecondary = 0;
    QV::VR::IControllerPtr m_secondaryController;
    QV::VR::IControllerPtr m_primaryController;
    QV::VR::IControllerPtr m_peerController;
    std::vector<std::string> m_unavailableTools;
    std::list<QV::VR::IControllerPtr> m_devices;
    QV::Model m_toolModel;
    ToolFactory m_factory;
    ToolServices* m_core;
    std::unique_ptr<ControllerLabelManager> m_labelManager;
    UsageReporter* m_usageReporter = nullptr;
    IToolchainMenus* m_menus = nullptr;
    std::unique_ptr<IToolchainMenus> m_attachedMenus;
    IToolNotices* m_notices = nullptr;
    bool m_primaryGripPending = false;
    bool m_secondaryGripPending = false;
    // That hand's trigger went down on a prompt: its release goes there too.
    bool m_primaryTriggerOnPrompt = false;
    bool m_secondaryTriggerOnPrompt = false;
    float m_primaryGripTimer = 0.0f;
    float m_secondaryGripTimer = 0.0f;
    bool m_primarySlotsAssigned = false;
    std::set<std::string> m_loggedPeerFaults;
    bool m_secondarySlotsAssigned = false;
};

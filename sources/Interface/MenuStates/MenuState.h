#pragma once

// A menu state: one page of the in-VR menu, or a mode that takes the menu over (the project viewer). States live
// on the MenuStateMachine's stack: the top one is active, the ones beneath it are paused, and the machine alone
// creates, pauses, resumes, pops and deletes them.
//
// Pausing: MenuState derives virtually from QV::EventReceiverBase, and so does every QV::EventReceiver a concrete
// state adds. The state and all of its receivers therefore share one disabled ("paused") flag, and setting it
// mutes every receiver of the state at once.
//
// Lifetime: constructed by MenuStateMachine::PushState, entered, paused and resumed in pairs, exited when popped
// and deleted by the machine's next frame update (or at once by Reset). A state may pop itself from its own
// handlers: it stays alive until that frame update.

#include <cstdint>
#include <memory>

#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class InterfaceServices;
class InputManager;
class MenuStateMachine;
class VoxelProject;
class IMenuToolchain;
namespace QV
{
class Camera;
class GUIElement;
}

// The type code of a state. The values are shared with other users and stored in narrations: never change them.
// 9 belongs to no state (the navigation bar's "Export" button uses it).
enum MenuStateType : uint8_t
{
    k_menuTypeRoot = 0,  // also the mesh review page
    k_menuTypeMain = 1,
    k_menuTypeConfig = 2,
    k_menuTypeVolume = 3,
    k_menuTypeColorSwitch = 4,
    k_menuTypeTransferFunction = 5,
    k_menuTypeHelp = 6,
    k_menuTypeProjectViewer = 7,
    k_menuTypeToolSelection = 8,
    k_menuTypeExport = 9,
    k_menuTypeMultipleChoice = 10,
    k_menuTypeSurvey = 11,
};

// Core's current project (the attached one while it is current, else the bound one), or null; the same rule as
// Core::GetCurrentProject, which lives in the application layer above the menus.
TS_API VoxelProject* MenuCurrentProject(const InterfaceServices* core);

// What the render hooks are given: the camera of the scene pass.
using MenuRenderContext = const QV::Camera*;

class TS_API MenuState : public virtual QV::EventReceiverBase
{
public:
    explicit MenuState(MenuStateMachine* owner);
    // Deletes the page.
    ~MenuState() override;
    MenuState(const MenuState&) = delete;
    MenuState& operator=(const MenuState&) = delete;

    // Builds the page (the GUI root) and registers the state's callbacks; the machine registers the root under
    // mask 1 afterwards.
    virtual void OnEnter() = 0;
    virtual void OnExit() {}
    virtual void OnTick(float /*dt*/) {}
    // Paused flag set, page unregistered, the state's input callbacks paused.
    virtual void OnPause();
    // The reverse of OnPause.
    virtual void OnResume();
    virtual void OnUIPreRender() {}
    virtual void OnUIRender(MenuRenderContext /*context*/) {}
    virtual void OnNonUIRender(MenuRenderContext /*context*/) {}
    virtual bool HasNonUIRender() const { return false; }
    virtual void OnBack() {}
    virtual bool IsMenuPage() const { return false; }
    // The front end's action, passed through by MenuStateMachine::OnAction.
    virtual void OnAction(int32_t /*action*/, int32_t /*argument*/) {}
    virtual uint8_t GetType() const { return k_menuTypeRoot; }
    virtual void SetToolchain(const std::shared_ptr<IMenuToolchain>& toolchain) { m_toolchain = toolchain; }
    virtual void RefreshToolList() {}

    QV::GUIElement* GetGUIRoot() const { return m_guiRoot; }
    const std::shared_ptr<IMenuToolchain>& GetToolchain() const { return m_toolchain; }
    MenuStateMachine* GetOwner() const { return m_owner; }
    bool IsPaused() const { return IsDisabled(); }

    // The hub as the menus' services.
    InterfaceServices* GetServices() const;
    VoxelProject* GetCurrentProject() const;
    QV::EventManager* GetEventManager() const;
    InputManager* GetInputManager() const;

protected:
    // Owned: deleted by the destructor.
    QV::GUIElement* m_guiRoot = nullptr;
    std::shared_ptr<IMenuToolchain> m_toolchain;
    MenuStateMachine* m_owner;
};

// The bottom of the stack while no project is open: no page, no receivers.
class TS_API RootMenuState final : public MenuState
{
public:
    using MenuState::MenuState;
    void OnEnter() override {}
    // Re-centres the virtual display in front of the user, unless "demoMode" is set.
    void OnBack() override;
    uint8_t GetType() const override { return k_menuTypeRoot; }
};

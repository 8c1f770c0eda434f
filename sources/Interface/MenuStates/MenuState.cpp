#include "Interface/MenuStates/MenuState.h"

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/Input/InputManager.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"

VoxelProject* MenuCurrentProject(const InterfaceServices* core)
{
    if (!core)
        return nullptr;
    if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetIsCurrent())
        return attached;
    return core->GetProject() ? core->GetProject()->ToVoxelProject() : nullptr;
}

MenuState::MenuState(MenuStateMachine* owner) : m_owner(owner) {}

MenuState::~MenuState()
{
    delete m_guiRoot;
    m_guiRoot = nullptr;
}

void MenuState::OnPause()
{
    SetDisabled(true);
    if (m_guiRoot)
        m_guiRoot->UnregisterEvents();
    if (InputManager* input = GetInputManager())
        input->SetOwnerCallbacksPaused(this, true);
}

void MenuState::OnResume()
{
    SetDisabled(false);
    if (m_guiRoot)
        m_guiRoot->RegisterEvents(GetEventManager(), MenuStateMachine::k_menuPageMask);
    if (InputManager* input = GetInputManager())
        input->SetOwnerCallbacksPaused(this, false);
}

InterfaceServices* MenuState::GetServices() const
{
    return m_owner->GetServices();
}

VoxelProject* MenuState::GetCurrentProject() const
{
    return MenuCurrentProject(GetServices());
}

QV::EventManager* MenuState::GetEventManager() const
{
    return m_owner->GetEventManager();
}

InputManager* MenuState::GetInputManager() const
{
    return m_owner->GetInputManager();
}

void RootMenuState::OnBack()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    if (IMenuDisplay* display = m_owner->GetMenuDisplay())
        display->ResetPosition(false, false);
}

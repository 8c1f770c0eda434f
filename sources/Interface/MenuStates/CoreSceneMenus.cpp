/*
 * Passes queries and commands from the projects on to the menu state machine, tablet or screen
 * saver. Each call asks m_core for its target again and keeps no copy of the pointer, so a target
 * that appears or goes away between calls is noticed. While the target is null, commands are
 * dropped rather than queued, and queries answer false or -1. m_core is used without a null check,
 * so it must be valid for as long as this object is in use.
 */
#include "Interface/MenuStates/CoreSceneMenus.h"

#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Interface/VirtualDisplay/Tablet.h"

// False also covers having no state machine, so it does not prove that some other state is active.
bool CoreSceneMenus::IsMenuState(int32_t type) const
{
    const MenuStateMachine* menus = m_core->GetMenuStateMachine();
    return menus && menus->IsGivenState(type);
}

bool CoreSceneMenus::IsProjectBaseState() const
{
    const MenuStateMachine* menus = m_core->GetMenuStateMachine();
    return menus && menus->IsProjectBaseState();
}

void CoreSceneMenus::RefreshProjectBaseState()
{
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
        menus->RefreshProjectBaseState();
}

void CoreSceneMenus::SetAreHiddenToolsDirty(bool dirty)
{
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
        menus->SetAreHiddenToolsDirty(dirty);
}

void CoreSceneMenus::ReloadWristMenu(int32_t channelCount, bool attachedProjectExists)
{
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
        menus->ReloadWristMenu(channelCount, attachedProjectExists);
}

void CoreSceneMenus::SetShouldRegenerateNarratorMenu()
{
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
        menus->SetShouldRegenerateNarratorMenu();
}

// True for a closed tablet too; OpenTabletTab tells open from closed.
bool CoreSceneMenus::HasTablet() const
{
    return m_core->GetTablet() != nullptr;
}

int32_t CoreSceneMenus::OpenTabletTab() const
{
    const Tablet* tablet = m_core->GetTablet();
    // An open tablet on tab 2 gives 2; a closed one and a missing one both give -1.
    return tablet && tablet->IsOpen() ? tablet->GetTabIndex() : -1;
}

void CoreSceneMenus::SetTabletHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colours)
{
    // Whether the tablet is open is not checked, so a closed one is still handed the bins.
    if (Tablet* tablet = m_core->GetTablet())
        tablet->SetHistogram(bins, colours);
}

void CoreSceneMenus::SetTabletAverageIntensities(const std::array<std::optional<double>, 4>& averages,
                                                 const glm::mat4& colours)
{
    if (Tablet* tablet = m_core->GetTablet())
        tablet->SetAverageIntensities(averages, colours);
}

void CoreSceneMenus::SetTabletPorosity(float fraction)
{
    if (Tablet* tablet = m_core->GetTablet())
        tablet->SetPorosity(fraction);
}

void CoreSceneMenus::SetTabletColocalization(const glm::vec2& fractions)
{
    if (Tablet* tablet = m_core->GetTablet())
        tablet->SetColocalization(fractions);
}

bool CoreSceneMenus::IsScreenSaverOn() const
{
    const ScreenSaver* screenSaver = m_core->GetScreenSaver();
    return screenSaver && screenSaver->GetIsScreenSaverOn();
}

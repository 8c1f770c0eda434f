#include "MenuStates/MenuStateMachine.h"

void MenuStateMachine::SetIsMenuOpen(bool open, bool)
{
    m_menuOpen = open;
}

void MenuStateMachine::PopState()
{
}

void MenuStateMachine::PopBackToBeginning()
{
}

void MenuStateMachine::ReloadWristMenu(int32_t, bool)
{
}

void MenuStateMachine::SetAreHiddenToolsDirty(bool)
{
}

void MenuStateMachine::Reset()
{
    m_frontStateType = 0;
}

void MenuStateMachine::PushState(int32_t type)
{
    m_frontStateType = type;
}

void MenuStateMachine::SetShouldRegenerateNarratorMenu()
{
}

void MenuStateMachine::RefreshProjectBaseState()
{
}

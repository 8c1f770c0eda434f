#include "MenuStates/MenuStateMachine.h"

void MenuStateMachine::SetIsMenuOpen(bool open, bool refreshDisplays)
{
    m_menuOpen = open;
    m_calls.push_back("SetIsMenuOpen " + std::to_string(int(open)) + " " + std::to_string(int(refreshDisplays)));
}

void MenuStateMachine::PopState()
{
    m_calls.push_back("PopState");
}

void MenuStateMachine::PopBackToBeginning()
{
    m_calls.push_back("PopBackToBeginning");
}

void MenuStateMachine::ReloadWristMenu(int32_t channelCount, bool attachedProjectExists)
{
    m_calls.push_back("ReloadWristMenu " + std::to_string(channelCount) + " " +
                      std::to_string(int(attachedProjectExists)));
}

void MenuStateMachine::SetAreHiddenToolsDirty(bool dirty)
{
    m_calls.push_back("SetAreHiddenToolsDirty " + std::to_string(int(dirty)));
}

void MenuStateMachine::Reset()
{
    m_frontStateType = 0;
    m_calls.push_back("Reset");
}

void MenuStateMachine::PushState(int32_t type)
{
    m_frontStateType = type;
    m_calls.push_back("PushState " + std::to_string(type));
}

void MenuStateMachine::SetShouldRegenerateNarratorMenu()
{
    m_calls.push_back("SetShouldRegenerateNarratorMenu");
}

void MenuStateMachine::RefreshProjectBaseState()
{
    m_calls.push_back("DenseVoxelActionMenuState::Refresh");
}

/*
 * Going back from either page pops it off its owner.
 */
#include "MenuStates/StandInMenuStates.h"

#include "MenuStates/MenuStateMachine.h"

void MainMenuState::OnBack()
{
    m_owner->PopState();
}

void HelpMenuState::OnBack()
{
    m_owner->PopState();
}

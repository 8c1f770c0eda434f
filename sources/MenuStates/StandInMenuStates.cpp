#include "MenuStates/StandInMenuStates.h"

#include "MenuStates/MenuStateMachine.h"

void HelpMenuState::OnBack()
{
    m_owner->PopState();
}

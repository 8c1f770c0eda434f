#include "MenuStates/StandInMenuStates.h"

#include "MenuStates/MenuStateMachine.h"

void DenseVoxelActionMenuState::OnBack()
{
    m_owner->PopState();
}

void HelpMenuState::OnBack()
{
    m_owner->PopState();
}

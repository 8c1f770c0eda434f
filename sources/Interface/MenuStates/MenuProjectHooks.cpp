/*
 * Passes the channel count on to the machine's own reload through a free function.
 */
#include "Interface/MenuStates/MenuProjectHooks.h"

#include "Interface/MenuStates/MenuStateMachine.h"

void MenuReloadProjectDependentMenus(MenuStateMachine* machine, int32_t channelCount)
{
    if (!machine)
        return;
    machine->ReloadProjectDependentMenus(channelCount);
}

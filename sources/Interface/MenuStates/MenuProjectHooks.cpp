#include "Interface/MenuStates/MenuProjectHooks.h"

#include <utility>

#include <glm/glm.hpp>

#include "Interface/MenuStates/MenuStateMachine.h"

namespace
{
MenuProjectHooks& MenuProjectHookStore()
{
    static MenuProjectHooks hooks;
    return hooks;
}
}  // namespace

void SetMenuProjectHooks(MenuProjectHooks hooks)
{
    MenuProjectHookStore() = std::move(hooks);
}

const MenuProjectHooks& GetMenuProjectHooks()
{
    return MenuProjectHookStore();
}

void MenuReloadProjectDependentMenus(MenuStateMachine* machine, int32_t channelCount)
{
    if (!machine)
        return;
    machine->ReloadProjectDependentMenus(channelCount);
}

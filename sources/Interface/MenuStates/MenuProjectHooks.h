#pragma once

// What the menus ask of the main project's menus once a project is open.

#include <cstdint>

#include "TsApi.h"

class MenuStateMachine;

// MenuStateMachine::ReloadProjectDependentMenus for `channelCount` channels of the main project (null: nothing).
TS_API void MenuReloadProjectDependentMenus(MenuStateMachine* machine, int32_t channelCount);

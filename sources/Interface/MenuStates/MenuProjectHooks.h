#pragma once

// What the menus do to Core's projects. Core lives in the application layer above the menus, and its project
// setters are not inline, so the application installs these when it makes a Core (process-wide: every Core
// installs the same functions). Without them the menus open and close nothing.

#include <cstdint>
#include <functional>

#include "TsApi.h"

class BaseProject;
class MenuStateMachine;
class Core;
class InterfaceServices;
class VoxelProject;

struct MenuProjectHooks
{
    // Core::SetProject: deletes the main and the attached project and takes `project` as the main one.
    std::function<void(Core*, BaseProject*)> setProject;
    // Core::SetAttachedProject: deletes the previous attached project.
    std::function<void(Core*, VoxelProject*)> setAttachedProject;
    // Core::CloseProjects.
    std::function<void(Core*)> closeProjects;
};

TS_API void SetMenuProjectHooks(MenuProjectHooks hooks);
TS_API const MenuProjectHooks& GetMenuProjectHooks();

// MenuStateMachine::ReloadProjectDependentMenus for `channelCount` channels of the main project (null: nothing).
TS_API void MenuReloadProjectDependentMenus(MenuStateMachine* machine, int32_t channelCount);

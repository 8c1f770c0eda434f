#pragma once

// Stand-ins for the menu states that are not built yet (help): each has its final class name and type and no
// page, so the machine pushes and pops it as it will push and pop the real one. A page's back action pops it.
// The main menu, the volume menu and the project viewer have files of their own; they are included here so that
// older includes still find them.

#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MainMenuState.h"
#include "MenuStates/MenuState.h"
#include "MenuStates/ProjectViewerMenuState.h"
#include "TsApi.h"

class TS_API HelpMenuState final : public MenuState
{
public:
    using MenuState::MenuState;
    void OnEnter() override {}
    void OnBack() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeHelp; }
};

#pragma once

// Stand-ins for the menu states that are not built yet (the volume menu of the open project and help): each has
// its final class name and type and no page, so the machine pushes and pops them as it will push and pop the real
// ones. A page's back action pops it. The main menu and the project viewer have their own files; they are
// included here for the code that includes this header for them.

#include "MenuStates/MainMenuState.h"
#include "MenuStates/MenuState.h"
#include "MenuStates/ProjectViewerMenuState.h"
#include "TsApi.h"

class TS_API DenseVoxelActionMenuState final : public MenuState
{
public:
    using MenuState::MenuState;
    void OnEnter() override {}
    void OnBack() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeVolume; }
    // Re-reads the project's render settings into the page.
    void Refresh() {}
};

class TS_API HelpMenuState final : public MenuState
{
public:
    using MenuState::MenuState;
    void OnEnter() override {}
    void OnBack() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeHelp; }
};

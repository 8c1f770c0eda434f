#pragma once

// Stand-ins for the menu states that are not built yet (the main menu with its project browser, the volume menu
// of the open project, help and the project viewer): each has its final class name and type and no page, so the
// machine pushes and pops them as it will push and pop the real ones. A page's back action pops it.

// The volume menu has files of its own; included here so that older includes still find it.
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MenuState.h"
#include "TsApi.h"

class TS_API MainMenuState final : public MenuState
{
public:
    using MenuState::MenuState;
    void OnEnter() override {}
    void OnBack() override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeMain; }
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

class TS_API ProjectViewerMenuState final : public MenuState
{
public:
    using MenuState::MenuState;
    void OnEnter() override {}
    uint8_t GetType() const override { return k_menuTypeProjectViewer; }
};

#pragma once

// Stand-in for the in-VR menu system until the menu states are built (the menu system replaces it): it keeps the
// menu-open flag and the top state's type, and draws nothing. There is no state stack yet: "Reset" goes back to
// the base state (type 0), "PushState 7" makes 7 the top type, and IsBaseState always holds, so nothing pops below
// the base. The calls others make of the menus are virtual, and the real class keeps them so: tests observe them
// through a recording kind made by the scene object factory.

#include <cstdint>

#include "TsApi.h"

class VirtualDisplay;

class TS_API MenuStateMachine
{
public:
    MenuStateMachine() = default;
    virtual ~MenuStateMachine() = default;
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    virtual void SetIsMenuOpen(bool open, bool refreshDisplays);
    bool IsMenuOpen() const { return m_menuOpen; }
    virtual void PopState();
    virtual void PopBackToBeginning();
    // Empties the stack.
    virtual void Reset();
    // Puts a state of that type on top (0 root, 1 main menu, 6 help, 7 project viewer).
    virtual void PushState(int32_t type);
    virtual void ReloadWristMenu(int32_t channelCount, bool attachedProjectExists);
    // Whether the top state has that type (6 help, 5 transfer-function editor, 3 volume menu).
    bool IsGivenState(int32_t type) const { return type == m_frontStateType; }
    bool IsBaseState() const { return true; }
    // The tool menus rebuild their hidden-tool lists before they are next shown.
    virtual void SetAreHiddenToolsDirty(bool dirty);
    // The menus are built again at the next update (shared render settings changed under them).
    virtual void SetShouldRegenerateNarratorMenu();
    // Whether the top state is the volume menu of the open project (type 3).
    bool IsProjectBaseState() const { return m_frontStateType == 3; }
    // The volume menu re-reads the project's render settings.
    virtual void RefreshProjectBaseState();
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
    void SetVirtualDisplay(VirtualDisplay* display) { m_virtualDisplay = display; }

    // Puts a state of that type on top, so that tests can show a menu.
    void SetFrontStateTypeForTest(int32_t type) { m_frontStateType = type; }

private:
    VirtualDisplay* m_virtualDisplay = nullptr;
    int32_t m_frontStateType = 0;
    bool m_menuOpen = false;
};

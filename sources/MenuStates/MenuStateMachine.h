#pragma once

// Stand-in for the in-VR menu system until the menu states are built (the issue on the menu system and the
// navigation menus): it keeps the menu-open flag and records every call, in order, as a line ("SetIsMenuOpen 0 1",
// "PopState", "PopBackToBeginning", "ReloadWristMenu 3 1"), so that the device choice's steps can be checked.
// There is no state stack yet: only the top state's type is kept ("Reset" goes back to the base state, type 0;
// "PushState 7" makes 7 the top type), and IsBaseState always holds, so nothing pops below the base.

#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

class VirtualDisplay;

class TS_API MenuStateMachine final
{
public:
    MenuStateMachine() = default;

    void SetIsMenuOpen(bool open, bool refreshDisplays);
    bool IsMenuOpen() const { return m_menuOpen; }
    void PopState();
    void PopBackToBeginning();
    // Empties the stack.
    void Reset();
    // Puts a state of that type on top (0 root, 1 main menu, 6 help, 7 project viewer).
    void PushState(int32_t type);
    void ReloadWristMenu(int32_t channelCount, bool attachedProjectExists);
    // Whether the top state has that type (6 help, 5 transfer-function editor, 3 volume menu).
    bool IsGivenState(int32_t type) const { return type == m_frontStateType; }
    bool IsBaseState() const { return true; }
    // The tool menus rebuild their hidden-tool lists before they are next shown.
    void SetAreHiddenToolsDirty(bool dirty);
    // The menus are built again at the next update (shared render settings changed under them).
    void SetShouldRegenerateNarratorMenu();
    // Whether the top state is the volume menu of the open project (type 3).
    bool IsProjectBaseState() const { return m_frontStateType == 3; }
    // The volume menu re-reads the project's render settings; recorded as "DenseVoxelActionMenuState::Refresh"
    // until the menu states exist.
    void RefreshProjectBaseState();
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
    void SetVirtualDisplay(VirtualDisplay* display) { m_virtualDisplay = display; }

    // Puts a state of that type on top, so that tests can show a menu.
    void SetFrontStateTypeForTest(int32_t type) { m_frontStateType = type; }

    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

private:
    std::vector<std::string> m_calls;
    VirtualDisplay* m_virtualDisplay = nullptr;
    int32_t m_frontStateType = 0;
    bool m_menuOpen = false;
};

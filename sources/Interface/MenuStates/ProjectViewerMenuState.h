#pragma once

// The state on the stack while a project is looked at with every menu closed. It has no page. Entering it
// (as the top state) gives Core a fresh, empty main VoxelProject, into which whoever pushed it opens the project
// file; leaving it closes every open project and removes the wrist menu. While it is on top, comma and period
// step the current project's frames (on release) and the keypad keys 4/6, 2/8 and 1/7 turn the main project
// about its own x, y and z axes at one radian per second while held.

#include <cstdint>

#include "Interface/MenuStates/MenuState.h"
#include "TsApi.h"

class TS_API ProjectViewerMenuState final : public MenuState
{
public:
    // Input actions of the keys.
    static constexpr int k_previousFrameAction = 39;
    static constexpr int k_nextFrameAction = 40;
    // (negative, positive) key of each axis: x, y, z.
    static constexpr int k_rotationActions[3][2] = {{59, 61}, {57, 63}, {56, 62}};

    using MenuState::MenuState;
    void OnEnter() override;
    void OnExit() override;
    void OnTick(float dt) override;
    bool HasNonUIRender() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeProjectViewer; }

    // Per axis: bit value 1 while the negative key is held, 2 while the positive one is.
    uint32_t GetRotationKeys(int axis) const { return axis >= 0 && axis < 3 ? m_rotationKeys[axis] : 0; }

private:
    void RegisterRotationPair(int axis);

    uint32_t m_rotationKeys[3] = {0, 0, 0};
};

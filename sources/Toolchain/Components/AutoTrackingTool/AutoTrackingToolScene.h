#pragma once

// The scene of the auto-tracking tool: the hand's controller with its status screen, and a touchpad dial of 8
// positions that steps the current project's time points (the position going down, or wrapping from the first
// to the last, is forward; any change within a frame is one step). The screen shows the time point, counting
// from 1. Frame thread only.

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "Toolchain/TouchpadDial.h"
#include "TsApi.h"

class VoxelProject;

class TS_API AutoTrackingToolScene : public DefaultToolScene
{
public:
    static constexpr int k_dialItems = 8;

    explicit AutoTrackingToolScene(Tool* owner);

    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    void Init(bool primary) override;
    void Draw(QV::Model& model, QV::Camera* camera) override;

    // +1 forward, -1 backward, 0 none, for the dial going from position `before` to `after`.
    static int StepDirection(int before, int after);

    TabletScreen& GetTabletScreen() { return m_screen; }
    TouchpadDial& GetDial() { return m_dial; }

private:
    void WriteScreen();

    TabletScreen m_screen;
    TouchpadDial m_dial;
    int m_lastDialIndex = 0;
    int m_previousDialIndex = 0;
    int m_frameStep = 1;
};

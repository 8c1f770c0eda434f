#pragma once

// The scene of the key-frame tool: the hand's controller with its status screen, and a touchpad dial of 12
// positions that scrubs the key-frame time by 100 ms per change (the position going down, or wrapping from the
// first to the last, is forward; any change within a frame is one step). Off move mode the state at the new
// time is shown at once; in move mode the key frame under the time follows the time every frame. The screen
// shows the time in seconds and which key frame, counted in time order from 1, holds it. Frame thread only.

#include <cstdint>
#include <string>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "Toolchain/TouchpadDial.h"
#include "TsApi.h"

class KeyFrameManager;

class TS_API KeyFrameToolScene : public DefaultToolScene
{
public:
    static constexpr int k_keyFrameDialItems = 12;
    static constexpr int32_t k_dialStepMs = 100;

    explicit KeyFrameToolScene(Tool* owner);

    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    void Init(bool primary) override;
    void Draw(QV::Model& model, QV::Camera* camera) override;

    // The time step in ms for the dial going from position `before` to `after`.
    static int32_t StepOf(int before, int after);
    // The screen's text for a time and the key frames of the world-state track.
    static std::string ReadoutText(const KeyFrameManager& manager);

    TabletScreen& GetTabletScreen() { return m_screen; }
    TouchpadDial& GetDial() { return m_dial; }

private:
    TabletScreen m_screen;
    TouchpadDial m_dial;
    int m_previousDialIndex = 0;
    int m_currentDialIndex = 0;
};

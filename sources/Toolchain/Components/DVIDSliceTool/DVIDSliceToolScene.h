#pragma once

// The DVID slice tool's scene: the hand's controller and a touchpad dial of six positions that, while the
// slide lock of the bound project's slice view is on, steps the slice one unit forward per position turned
// forward and one back per position turned back (wrapping from 5 to 0 is forward). Frame thread only.

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/TouchpadDial.h"

class TS_API DVIDSliceToolScene : public DefaultToolScene
{
public:
    static constexpr int k_dialItems = 6;

    explicit DVIDSliceToolScene(Tool* owner);

    void LoadParameters(const pugi::xml_node& node) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    // The step of the dial going from item `before` to `after`: +1, -1 or 0.
    static int StepOf(int before, int after);

    TouchpadDial& GetDial() { return m_dial; }

private:
    TouchpadDial m_dial;
    int m_lastDialItem = 0;
};

#pragma once

// Passes every press and release of the tool's controller buttons to the learning-module recorder, so that an
// exercise can be recorded from the buttons the user presses in VR. The recorder is not part of the engine yet:
// until it is, every event passes on unconsumed.

#include "Toolchain/ToolComponent.h"

class ControllerExerciseRecorderComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
};

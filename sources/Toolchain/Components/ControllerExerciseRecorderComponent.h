#pragma once

// Passes every press and release of the tool's controller buttons to the learning-module recorder, so that an
// exercise can be recorded from the buttons the user presses in VR. An event is consumed only when the recorder
// takes it (a controller exercise being recorded); without a recorder every event passes on.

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

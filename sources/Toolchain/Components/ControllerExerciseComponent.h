#pragma once

// Passes every press and release of the tool's controller buttons to the running learning module, so that a
// controller exercise sees the buttons the user presses. The module's answer is the component's: an event the
// exercise takes is withheld from the tool's later "queue" components.

#include "Toolchain/ToolComponent.h"

class ControllerExerciseComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
};

#include "Toolchain/Components/ControllerExerciseRecorderComponent.h"

// No recorder is active without the recorder state, so nothing is taken.
bool ControllerExerciseRecorderComponent::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                                  QV::VR::IController::Button)
{
    return false;
}

bool ControllerExerciseRecorderComponent::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                                    QV::VR::IController::Button)
{
    return false;
}

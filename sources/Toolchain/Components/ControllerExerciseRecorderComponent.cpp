/*
 * Looks up the learning-module recorder through the tool's owner and core, and hands it the button
 * events. Nothing is cached between events, so a recorder that appears or goes away is noticed at
 * the next press or release.
 */
#include "Toolchain/Components/ControllerExerciseRecorderComponent.h"

#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolServices.h"

namespace
{
LearningModuleRecorderState* ExerciseRecording(const ToolComponent& component)
{
    // Each step may be missing; null here makes the handlers return false before they touch the
    // recorder.
    const ToolServices* core = component.GetOwner() ? component.GetOwner()->GetCore() : nullptr;
    return core ? core->GetLearningModuleRecorderState() : nullptr;
}
} // namespace

bool ControllerExerciseRecorderComponent::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                                  QV::VR::IController::Button button)
{
    LearningModuleRecorderState* recording = ExerciseRecording(*this);
    return recording && recording->OnPress(controller, other, button);
}

bool ControllerExerciseRecorderComponent::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                                    QV::VR::IController::Button button)
{
    LearningModuleRecorderState* recording = ExerciseRecording(*this);
    return recording && recording->OnUnpress(controller, other, button);
}

/*
 * Looks up the running learning module through the tool's owner and core, and hands it the button
 * events. The lookup is repeated for each event, so no pointer is kept to a module that may have
 * ended in the meantime.
 */
#include "Toolchain/Components/ControllerExerciseComponent.h"

#include "Toolchain/ToolServices.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Toolchain/Tool.h"

namespace
{
LearningModuleState* ExerciseModuleState(const ToolComponent& component)
{
    // A missing owner, core or module gives null, and both handlers then answer false, so the
    // event passes on.
    const ToolServices* core = component.GetOwner() ? component.GetOwner()->GetCore() : nullptr;
    return core ? core->GetLearningModuleState() : nullptr;
}
} // namespace

bool ControllerExerciseComponent::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                          QV::VR::IController::Button button)
{
    LearningModuleState* state = ExerciseModuleState(*this);
    return state && state->OnPress(controller, other, button);
}

bool ControllerExerciseComponent::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                            QV::VR::IController::Button button)
{
    LearningModuleState* state = ExerciseModuleState(*this);
    return state && state->OnUnpress(controller, other, button);
}

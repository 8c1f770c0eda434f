#pragma once

// Stand-in for the state of the running learning module, until the learning modules are built (issue
// "Learning modules and exercises"): none runs unless a test says so.

#include <memory>

#include <glm/glm.hpp>

#include "QV/VR/QVVR.h"
#include "TsApi.h"

// A running label-dragging exercise as the label tool asks it.
class TS_API ILabelDraggingExercise
{
public:
    virtual ~ILabelDraggingExercise() = default;
    // The room position of the exercise's target that a label put down at `point` (room space) snaps to, or
    // `point` itself when no target is in reach.
    virtual glm::vec3 GetPositionCollision(const glm::vec3& point) const = 0;
};

class TS_API LearningModuleState
{
public:
    bool IsRunning() const { return m_isRunning; }
    void SetIsRunningForTest(bool running) { m_isRunning = running; }
    // The current exercise when it is a label-dragging one, else null.
    ILabelDraggingExercise* GetLabelDraggingExercise() const { return m_labelDragging.get(); }
    void SetLabelDraggingExerciseForTest(std::shared_ptr<ILabelDraggingExercise> exercise)
    {
        m_labelDragging = std::move(exercise);
    }

    // A controller button of the user for the current exercise (controller first, then the other one); true
    // when the exercise took it. No exercise runs here, so nothing is taken.
    bool OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button) { return false; }
    bool OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button) { return false; }

private:
    bool m_isRunning = false;
    std::shared_ptr<ILabelDraggingExercise> m_labelDragging;
};

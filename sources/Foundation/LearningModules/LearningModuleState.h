#pragma once

// Stand-in for the state of the running learning module, until the learning modules are built (issue
// "Learning modules and exercises"): none runs unless a test says so.

#include "QV/VR/QVVR.h"
#include "TsApi.h"

class TS_API LearningModuleState
{
public:
    bool IsRunning() const { return m_isRunning; }
    void SetIsRunningForTest(bool running) { m_isRunning = running; }

    // A controller button of the user for the current exercise (controller first, then the other one); true
    // when the exercise took it. No exercise runs here, so nothing is taken.
    bool OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button) { return false; }
    bool OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button) { return false; }

private:
    bool m_isRunning = false;
};

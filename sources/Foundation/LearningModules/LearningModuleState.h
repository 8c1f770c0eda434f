#pragma once

// Stand-in for the state of the running learning module, until the learning modules are built (issue
// "Learning modules and exercises"): none runs unless a test says so.

#include "TsApi.h"

class TS_API LearningModuleState
{
public:
    bool IsRunning() const { return m_isRunning; }
    void SetIsRunningForTest(bool running) { m_isRunning = running; }

private:
    bool m_isRunning = false;
};

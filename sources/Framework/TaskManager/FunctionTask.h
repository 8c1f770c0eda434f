#pragma once

#include <functional>
#include <utility>

#include "TsApi.h"

// One piece of work without result: the task type of SerialTaskQueue and the completion object that
// TaskManager::AddCompletion queues for the next TaskManager::Update.
class TS_API FunctionTask
{
public:
    explicit FunctionTask(std::function<void()> function) : m_function(std::move(function)) {}

    // Throws std::bad_function_call when the function is empty.
    void Run() { m_function(); }

private:
    std::function<void()> m_function;
};

#pragma once

// Machinery shared by TaskManager and SerialTaskQueue; not part of the public interface.

#include <exception>

#include "Framework/QVAssert.h"

namespace TaskDetail
{
// Workers of a pool built without a size: one per hardware thread but the caller's, and at least one
// (the thread library reports 0 when it cannot tell).
inline int DefaultWorkerCount(unsigned hardwareThreads)
{
    return hardwareThreads > 1 ? static_cast<int>(hardwareThreads - 1) : 1;
}

// Runs a task or completion at a worker's (or Update's) boundary: an exception is logged as an error
// "<what>: <reason>" and ends neither the thread nor the process. Returns false when it threw.
template <class Function>
bool RunCaught(Function&& function, const char* what) noexcept
{
    try
    {
        function();
        return true;
    }
    catch (const std::exception& error)
    {
        Print(2, "%s: %s", what, error.what());
    }
    catch (...)
    {
        Print(2, "%s: exception of unknown type", what);
    }
    return false;
}
}  // namespace TaskDetail

#pragma once

// One worker thread that runs its tasks one at a time, in the order they were queued.
//
// Every FunctionTask passed in belongs to the queue from that call on. A task that throws is logged as an
// error and the queue goes on with the next. Stop called by one of the queue's own tasks discards the
// queued tasks and lets the thread end after that task, without waiting for it; WaitAll from the queue's
// own thread is reported and ignored. A queue destroyed by one of its own tasks lets its thread end on its
// own once the task returns.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Framework/TaskManager/FunctionTask.h"
#include "TsApi.h"

class TS_API SerialTaskQueue
{
public:
    SerialTaskQueue();
    ~SerialTaskQueue();

    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    void AddTask(FunctionTask* task);
    // Blocks until no task is queued and none is running; returns at once once the thread has been stopped.
    void WaitAll();
    // Discards the queued tasks and ends the thread after the running task. The queue cannot run tasks again.
    void Stop();
    // The thread's id as Profiler::CurrentThreadId reports it; empty once the queue has been stopped.
    std::vector<unsigned> GetThreadIds() const;

private:
    void ThreadLoop(std::promise<unsigned> idPromise);
    bool IsOwnThread() const;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    std::deque<std::unique_ptr<FunctionTask>> m_pending;
    std::thread m_thread;
    unsigned m_threadId = 0;
    // False once the thread has been joined; guarded by m_mutex.
    bool m_hasThread = false;
    std::mutex m_mutex;
    std::condition_variable m_workCondition;
    std::condition_variable m_idleCondition;
};

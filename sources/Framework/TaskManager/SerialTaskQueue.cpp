#include "Framework/TaskManager/SerialTaskQueue.h"

#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskRunning.h"

// m_mutex guards the pending list, the stop flag and m_hasThread; the busy flag is set and cleared under it
// too, so WaitAll cannot miss the wake-up. Tasks are destroyed outside the lock, since their destructors
// run the owners' code.

namespace
{
// The queue whose thread the calling thread is, so that calls that would wait for the caller can refuse.
thread_local const SerialTaskQueue* s_queueOf = nullptr;
// Set when a task destroyed its own queue: the thread must not touch the queue again.
thread_local bool s_queueDestroyedByTask = false;
}  // namespace

SerialTaskQueue::SerialTaskQueue()
{
    // The id is the one the thread reports to the overlay, so only the thread itself can tell it.
    std::promise<unsigned> idPromise;
    std::future<unsigned> id = idPromise.get_future();
    m_hasThread = true;
    m_thread = std::thread(&SerialTaskQueue::ThreadLoop, this, std::move(idPromise));
    m_threadId = id.get();
}

SerialTaskQueue::~SerialTaskQueue()
{
    if (IsOwnThread())
    {
        Print(1, "SerialTaskQueue destroyed by one of its own tasks; its thread ends when the task returns");
        if (m_thread.joinable())
            m_thread.detach();
        s_queueOf = nullptr;
        s_queueDestroyedByTask = true;
        return;
    }
    Stop();
}

void SerialTaskQueue::AddTask(FunctionTask* task)
{
    std::unique_ptr<FunctionTask> owned(task);
    if (!owned)
        return;
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return;
    m_pending.push_back(std::move(owned));
    m_workCondition.notify_one();
}

void SerialTaskQueue::WaitAll()
{
    if (IsOwnThread())
    {
        Print(2, "SerialTaskQueue::WaitAll called from the queue's own thread; ignored, it would wait for itself");
        return;
    }
    std::unique_lock lock(m_mutex);
    // Without its thread nothing would ever drain the queue.
    m_idleCondition.wait(lock, [this] { return m_stop || !m_hasThread || (m_pending.empty() && !m_busy); });
}

void SerialTaskQueue::Stop()
{
    if (!m_thread.joinable())
        return;
    std::deque<std::unique_ptr<FunctionTask>> discarded;
    {
        std::lock_guard lock(m_mutex);
        discarded.swap(m_pending);
        m_stop = true;
        m_workCondition.notify_all();
        m_idleCondition.notify_all();
    }
    discarded.clear();
    if (IsOwnThread())
    {
        // The flag stays set: the thread ends after the running task, and whoever stops or destroys the
        // queue later joins it.
        Print(1, "SerialTaskQueue::Stop called from the queue's own thread; the thread ends after this task");
        return;
    }
    m_thread.join();
    m_thread = std::thread();
    std::lock_guard lock(m_mutex);
    m_hasThread = false;
    m_stop = false;
}

std::vector<unsigned> SerialTaskQueue::GetThreadIds() const
{
    if (!m_thread.joinable())
        return {};
    return {m_threadId};
}

bool SerialTaskQueue::IsOwnThread() const
{
    return s_queueOf == this;
}

void SerialTaskQueue::ThreadLoop(std::promise<unsigned> idPromise)
{
    s_queueOf = this;
    const int threadId = Profiler::CurrentThreadId();
    idPromise.set_value(static_cast<unsigned>(threadId));
    Profiler* profiler = Profiler::GetInstance();

    std::unique_lock lock(m_mutex);
    for (;;)
    {
        while (m_pending.empty() && !m_stop)
        {
            m_idleCondition.notify_all();
            m_workCondition.wait(lock);
        }
        if (m_stop)
            break;
        std::unique_ptr<FunctionTask> task = std::move(m_pending.front());
        m_pending.pop_front();
        m_busy = true;
        lock.unlock();

        if (!m_stop)
        {
            profiler->SetThreadState(threadId, Profiler::Working);
            TaskDetail::RunCaught([&] { task->Run(); }, "SerialTaskQueue: a task failed");
            profiler->SetThreadState(threadId, Profiler::Idle);
            if (s_queueDestroyedByTask)
                return;
        }
        task.reset();

        lock.lock();
        m_busy = false;
        m_idleCondition.notify_all();
    }
    m_idleCondition.notify_all();
}

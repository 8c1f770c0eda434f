#include "Framework/TaskManager/TaskManager.h"

#include <algorithm>
#include <cassert>
#include <system_error>

#include "Platform/ProcessorCount.h"
#include "Framework/FrameRequests.h"
#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskRunning.h"

// Locking protocol. Three locks, never held together:
//   m_queueMutex      pending list, stop flag, worker count, active-worker changes, both conditions;
//   m_finishedMutex   tasks handed back with a completion (workers append, Update takes);
//   m_completionMutex completion objects (AddCompletion appends, Update takes).
// A worker hands its task back (or destroys it) before it lowers the active count under m_queueMutex, so
// once WaitAll returns, every completion of the finished work is waiting for Update. Tasks are destroyed
// outside the locks, since their destructors run the owners' code.

namespace
{
// The pool whose worker the calling thread is, so that calls that would wait for the caller can refuse.
thread_local const TaskManager* s_workerOf = nullptr;
// Set when a task destroyed its own pool: the worker must not touch the pool again.
thread_local bool s_poolDestroyedByTask = false;
// The process-wide pool, once made: the frame thread runs its completions, so one handed back wakes a frame loop
// that waits for events.
std::atomic<const TaskManager*> s_shared{nullptr};
}  // namespace

TaskManager* TaskManager::GetInstance()
{
    static TaskManager s_instance;
    static const bool s_known = (s_shared.store(&s_instance), true);
    (void)s_known;
    return &s_instance;
}

TaskManager::TaskManager()
{
    Start(TaskDetail::DefaultWorkerCount(unsigned(Platform::UsableProcessorCount())));
}

TaskManager::TaskManager(int workerCount)
{
    Start(workerCount);
}

TaskManager::~TaskManager()
{
    if (IsOwnWorker())
    {
        AbandonFromOwnWorker();
        return;
    }
    Stop();
}

void TaskManager::AddTask(Task* task)
{
    Queue(task, false);
}

void TaskManager::AddTaskFront(Task* task)
{
    Queue(task, true);
}

void TaskManager::Queue(Task* task, bool atFront)
{
    std::unique_ptr<Task> owned(task);
    if (!owned)
        return;
    std::lock_guard lock(m_queueMutex);
    if (m_stop)
        return;
    if (atFront)
        m_pending.push_front(std::move(owned));
    else
        m_pending.push_back(std::move(owned));
    m_workCondition.notify_one();
}

void TaskManager::AddCompletion(FunctionTask* completion)
{
    std::unique_ptr<FunctionTask> owned(completion);
    if (!owned)
        return;
    {
        std::lock_guard lock(m_completionMutex);
        m_completions.push_back(std::move(owned));
    }
    if (s_shared.load() == this)
        QV::FrameRequests::Wake();
}

void TaskManager::Update()
{
    std::deque<std::unique_ptr<Task>> finished;
    {
        std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    std::deque<std::unique_ptr<FunctionTask>> completions;
    {
        std::lock_guard lock(m_completionMutex);
        completions.swap(m_completions);
    }
    m_completionsRun.fetch_add(finished.size() + completions.size());
    // Nothing below touches the pool, so a completion may even destroy it.
    for (std::unique_ptr<Task>& task : finished)
    {
        TaskDetail::RunCaught([&] { task->RunCompletion(); }, "TaskManager: a completion failed");
        task.reset();
    }
    for (std::unique_ptr<FunctionTask>& completion : completions)
    {
        TaskDetail::RunCaught([&] { completion->Run(); }, "TaskManager: a completion object failed");
        completion.reset();
    }
}

void TaskManager::UpdateOne()
{
    std::unique_ptr<Task> finished;
    {
        std::lock_guard lock(m_finishedMutex);
        if (!m_finished.empty())
        {
            finished = std::move(m_finished.front());
            m_finished.pop_front();
        }
    }
    std::unique_ptr<FunctionTask> completion;
    {
        std::lock_guard lock(m_completionMutex);
        if (!m_completions.empty())
        {
            completion = std::move(m_completions.front());
            m_completions.pop_front();
        }
    }
    m_completionsRun.fetch_add(uint64_t(finished != nullptr) + uint64_t(completion != nullptr));
    if (finished)
    {
        TaskDetail::RunCaught([&] { finished->RunCompletion(); }, "TaskManager: a completion failed");
        finished.reset();
    }
    if (completion)
        TaskDetail::RunCaught([&] { completion->Run(); }, "TaskManager: a completion object failed");
}

void TaskManager::WaitAll()
{
    if (IsOwnWorker())
    {
        Print(2, "TaskManager::WaitAll called from one of the pool's own workers; ignored, it would wait for itself");
        return;
    }
    std::unique_lock lock(m_queueMutex);
    // Without workers nothing would ever drain the queue.
    m_idleCondition.wait(lock, [this] {
        return m_stop || m_workerCount == 0 || (m_pending.empty() && m_activeWorkers.load() == 0);
    });
}

void TaskManager::Start(int workerCount)
{
    if (IsOwnWorker())
    {
        Print(2, "TaskManager::Start called from one of the pool's own workers; ignored, it would wait for itself");
        return;
    }
    if (m_activeWorkers.load() > 0)
        WaitAll();
    Stop();
    m_activeWorkers = 0;
    // The id is the one the worker reports to the overlay, so only the worker itself can tell it. Every
    // worker is started before the first id is awaited: waiting for each in turn costs a wake-up per worker,
    // which on a busy machine adds up to a good part of a short conversion.
    std::vector<std::future<unsigned>> ids;
    ids.reserve(size_t(std::max(workerCount, 0)));
    for (int i = 0; i < workerCount; ++i)
    {
        std::promise<unsigned> idPromise;
        ids.push_back(idPromise.get_future());
        try
        {
            m_workers.emplace_back(&TaskManager::WorkerLoop, this, std::move(idPromise));
        }
        catch (const std::system_error& error)
        {
            // Out of threads or of address space for their stacks (a tight RLIMIT_AS): the pool works on with
            // the workers it has; without any, queued work would never run, which the caller must hear of.
            ids.pop_back();
            if (m_workers.empty())
                throw;
            Print(1, "TaskManager: %d of %d workers could be started (%s)", i, workerCount, error.what());
            break;
        }
    }
    for (std::future<unsigned>& id : ids)
    {
        m_threadIds.push_back(id.get());
        std::lock_guard lock(m_queueMutex);
        ++m_workerCount;
    }
}

void TaskManager::Stop()
{
    if (IsOwnWorker())
    {
        Print(2, "TaskManager::Stop called from one of the pool's own workers; ignored, it would wait for itself");
        return;
    }
    if (m_workers.empty())
        return;
    std::deque<std::unique_ptr<Task>> discarded;
    {
        std::lock_guard lock(m_queueMutex);
        discarded.swap(m_pending);
        m_stop = true;
        m_workCondition.notify_all();
        m_idleCondition.notify_all();
    }
    discarded.clear();
    {
        // A worker checks the stop flag under this lock before it hands a task back, so nothing is
        // appended after this.
        std::lock_guard lock(m_finishedMutex);
        discarded.swap(m_finished);
    }
    discarded.clear();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    m_threadIds.clear();
    std::lock_guard lock(m_queueMutex);
    m_workerCount = 0;
    m_stop = false;
}

void TaskManager::ClearPending()
{
    std::deque<std::unique_ptr<Task>> discarded;
    std::lock_guard lock(m_queueMutex);
    discarded.swap(m_pending);
    m_workCondition.notify_all();
    if (m_activeWorkers.load() == 0)
        m_idleCondition.notify_all();
    // The tasks are destroyed after the lock is released (reverse order of declaration).
}

std::vector<unsigned> TaskManager::GetThreadIds() const
{
    return m_threadIds;
}

bool TaskManager::IsOwnWorker() const
{
    return s_workerOf == this;
}

void TaskManager::AbandonFromOwnWorker()
{
    Print(1, "TaskManager destroyed by one of its own tasks; that worker ends when the task returns");
    std::deque<std::unique_ptr<Task>> discarded;
    {
        std::lock_guard lock(m_queueMutex);
        discarded.swap(m_pending);
        m_stop = true;
        m_workCondition.notify_all();
        m_idleCondition.notify_all();
    }
    discarded.clear();
    {
        std::lock_guard lock(m_finishedMutex);
        discarded.swap(m_finished);
    }
    discarded.clear();
    const std::thread::id self = std::this_thread::get_id();
    for (std::thread& worker : m_workers)
    {
        if (worker.get_id() == self)
            worker.detach();
        else
            worker.join();
    }
    s_workerOf = nullptr;
    s_poolDestroyedByTask = true;
}

void TaskManager::WorkerLoop(std::promise<unsigned> idPromise)
{
    s_workerOf = this;
    const int threadId = Profiler::CurrentThreadId();
    idPromise.set_value(static_cast<unsigned>(threadId));
    Profiler* profiler = Profiler::GetInstance();

    std::unique_lock lock(m_queueMutex);
    for (;;)
    {
        m_workCondition.wait(lock, [this] { return !m_pending.empty() || m_stop; });
        // Stop empties the pending list in the same locked step that sets the flag.
        if (m_stop)
            break;
        std::unique_ptr<Task> task = std::move(m_pending.front());
        m_pending.pop_front();
        m_activeWorkers.fetch_add(1);
        lock.unlock();

        if (!m_stop)
        {
            profiler->SetThreadState(threadId, Profiler::Working);
            const bool succeeded = TaskDetail::RunCaught([&] { task->Run(); }, "TaskManager: a task failed");
            profiler->SetThreadState(threadId, Profiler::Idle);
            if (s_poolDestroyedByTask)
                return;
            if (succeeded && task->HasCompletion())
            {
                {
                    std::lock_guard finishedLock(m_finishedMutex);
                    if (!m_stop)
                        m_finished.push_back(std::move(task));
                }
                if (s_shared.load() == this)
                    QV::FrameRequests::Wake();
            }
        }
        task.reset();

        lock.lock();
        const int active = m_activeWorkers.fetch_sub(1) - 1;
        assert(active >= 0);
        if (m_stop || (active == 0 && m_pending.empty()))
            m_idleCondition.notify_all();
    }
}

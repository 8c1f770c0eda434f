#pragma once

// A pool of worker threads with one task queue. A task's work runs on a worker; a completion that the work
// leaves behind is handed back and runs on whichever thread calls Update (for the shared pool, the frame
// thread once per frame).
//
// Ownership: every Task and FunctionTask passed in belongs to the pool from that call on; the pool destroys
// it after running it, or unrun when it is discarded.
//
// A task or completion that throws is logged as an error and dropped (a failed task's completion never
// runs); the pool keeps working. Stop, Start and WaitAll called from one of the pool's own workers would
// wait for that very worker: they are reported and ignored. A pool destroyed by one of its own tasks lets
// that worker end on its own once the task returns.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Framework/TaskManager/FunctionTask.h"
#include "TsApi.h"

class TS_API TaskManager
{
public:
    class TS_API Task
    {
    public:
        // The work gets the task's own completion, empty at first, and may fill it in.
        using Work = std::function<void(std::function<void()>& completion)>;

        explicit Task(Work work) : m_work(std::move(work)) {}

        // Throws std::bad_function_call when the work is empty.
        void Run() { m_work(m_completion); }
        bool HasCompletion() const { return static_cast<bool>(m_completion); }
        void RunCompletion()
        {
            if (m_completion)
                m_completion();
        }

    private:
        Work m_work;
        std::function<void()> m_completion;
    };

    // The process-wide pool, built on first use and stopped at process exit.
    static TaskManager* GetInstance();

    // Starts the default number of workers: hardware threads minus one, at least one.
    TaskManager();
    // Starts `workerCount` workers; none when it is 0 or less, and queued work then waits for Start. A pool
    // that is given its own count at once is not started twice (each start makes and joins every thread).
    explicit TaskManager(int workerCount);
    virtual ~TaskManager();

    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    void AddTask(Task* task);
    // Runs before every waiting task; of several front-queued tasks the latest runs first.
    void AddTaskFront(Task* task);
    // Waits, without waking a worker, for the next Update.
    void AddCompletion(FunctionTask* completion);

    // Runs, on the calling thread, the completions of the tasks finished so far in the order they finished,
    // then the completion objects in the order they were added. Only what is waiting when the call starts
    // runs; anything handed back meanwhile waits for the next call. No lock is held while they run, so a
    // completion may queue work, wait for the pool or stop it.
    virtual void Update();
    // As Update, but at most one finished task's completion and one completion object.
    void UpdateOne();

    // Blocks until no task is queued and no worker is inside a task; completions of the tasks done by then
    // are waiting for Update. Returns at once while the pool has no workers or is stopping.
    void WaitAll();
    // Lets running work (and, if any is running, the queued work) finish, then replaces the workers by
    // workerCount new ones (none when workerCount <= 0). When the system refuses further threads the pool
    // keeps those it could start (a warning names how many); std::system_error when it could start none.
    void Start(int workerCount);
    // Discards queued tasks and handed-back completions unrun and ends the workers. Without workers it does
    // nothing. Completion objects stay queued; tasks queued afterwards wait for the next Start.
    void Stop();
    // Discards the queued tasks that no worker has taken yet.
    void ClearPending();

    // Completions (of finished tasks and completion objects) that Update and UpdateOne have run since the pool was
    // made: a frame that ran some may have changed what the window shows.
    uint64_t GetCompletionsRun() const { return m_completionsRun.load(); }

    // The workers' thread ids as Profiler::CurrentThreadId reports them, in start order.
    std::vector<unsigned> GetThreadIds() const;

private:
    void Queue(Task* task, bool atFront);
    void WorkerLoop(std::promise<unsigned> idPromise);
    bool IsOwnWorker() const;
    void AbandonFromOwnWorker();

    std::atomic<uint64_t> m_completionsRun{0};

    std::mutex m_finishedMutex;
    std::deque<std::unique_ptr<Task>> m_finished;

    std::mutex m_completionMutex;
    std::deque<std::unique_ptr<FunctionTask>> m_completions;

    // Set only while Stop runs; written under m_queueMutex, read by workers after they release it.
    std::atomic<bool> m_stop{false};
    // Workers between taking a task and having handed it back or destroyed it.
    std::atomic<int> m_activeWorkers{0};
    std::deque<std::unique_ptr<Task>> m_pending;

    std::vector<std::thread> m_workers;
    std::vector<unsigned> m_threadIds;
    // m_workers.size(), readable under m_queueMutex by WaitAll.
    int m_workerCount = 0;

    std::mutex m_queueMutex;
    std::condition_variable m_workCondition;
    std::condition_variable m_idleCondition;
};

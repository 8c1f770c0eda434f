// Tasks per second through TaskManager and SerialTaskQueue, beside a bare hand-off to one std::thread
// (a mutex and condition-variable queue of std::function) doing the same trivial work.
//
// Every iteration queues a batch of tasks and waits until they have all run, so the figure includes the
// wake-up of sleeping workers as well as the queueing itself.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "BenchSupport.h"
#include "Framework/TaskManager/SerialTaskQueue.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Number of tasks queued before each wait. The wake-up and the final wait are spread over the
// batch, and the item count is iterations times this, so 10 iterations report 10,000 items.
constexpr int k_batch = 1000;

void TrivialWork(std::atomic<long>& counter)
{
    // Relaxed order is enough because the counter publishes no other data; only the increment has
    // to be atomic.
    counter.fetch_add(1, std::memory_order_relaxed);
}

// The reference: one consumer thread behind the simplest locked queue.
class BareHandOff
{
public:
    BareHandOff() : m_thread([this] { Consume(); }) {}
    // Stopping takes precedence over queued work: tasks still in the deque are dropped unrun, so
    // call WaitAll first if they must finish. The join lets a running task end before the members
    // it uses are destroyed.
    ~BareHandOff()
    {
        {
            // Setting the flag under the mutex keeps it from slipping in between the consumer's
            // predicate check and its sleep, where the notification would be lost.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_one();
        m_thread.join();
    }

    void Add(std::function<void()> task)
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_work.notify_one();
    }

    // An empty deque is not enough, since the last task is popped before it runs; m_busy covers
    // that gap.
    void WaitAll()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
    }

private:
    void Consume()
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_work.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
            // The task runs unlocked, so Add can queue more meanwhile, and a task may itself call
            // Add without deadlocking.
            lock.unlock();
            task();
            lock.lock();
            m_busy = false;
            // If tasks were added during the run, the waiter stays asleep until the deque drains.
            if (m_tasks.empty())
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;
    bool m_stop = false;
    // Declared last so that the mutex, conditions, deque and flags exist before Consume starts on
    // the new thread.
    std::thread m_thread;
};

void BM_Reference_BareThreadHandOff(benchmark::State& state)
{
    std::atomic<long> counter{0};
    // Declared after the counter, so the thread is joined before the counter its tasks refer to
    // goes away.
    BareHandOff queue;
    for (auto _ : state)
    {
        for (int i = 0; i < k_batch; ++i)
            queue.Add([&counter] { TrivialWork(counter); });
        queue.WaitAll();
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}
// Wall-clock time is needed because the tasks run on another thread, whose work the calling
// thread's CPU time would leave out.
BENCHMARK(BM_Reference_BareThreadHandOff)->UseRealTime();

// Arg: worker count.
void BM_TaskManager_AddTask(benchmark::State& state)
{
    std::atomic<long> counter{0};
    TaskManager pool;
    pool.Start(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        for (int i = 0; i < k_batch; ++i)
            pool.AddTask(new TaskManager::Task([&counter](std::function<void()>&) { TrivialWork(counter); }));
        pool.WaitAll();
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}
BENCHMARK(BM_TaskManager_AddTask)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// Work with a completion, delivered by Update on the benchmark's thread as the frame would.
void BM_TaskManager_AddTaskWithCompletion(benchmark::State& state)
{
    std::atomic<long> counter{0};
    // A plain long suffices only while completions run on one thread; the task body merely stores
    // the increment.
    long completed = 0;
    TaskManager pool;
    pool.Start(1);
    for (auto _ : state)
    {
        for (int i = 0; i < k_batch; ++i)
        {
            pool.AddTask(new TaskManager::Task([&counter, &completed](std::function<void()>& completion) {
                TrivialWork(counter);
                completion = [&completed] { ++completed; };
            }));
        }
        // Waiting first ensures the batch's tasks have set their completions before Update is
        // called.
        pool.WaitAll();
        pool.Update();
    }
    benchmark::DoNotOptimize(completed);
    state.SetItemsProcessed(state.iterations() * k_batch);
}
BENCHMARK(BM_TaskManager_AddTaskWithCompletion)->UseRealTime();

void BM_SerialTaskQueue_AddTask(benchmark::State& state)
{
    std::atomic<long> counter{0};
    SerialTaskQueue queue;
    for (auto _ : state)
    {
        for (int i = 0; i < k_batch; ++i)
            queue.AddTask(new FunctionTask([&counter] { TrivialWork(counter); }));
        queue.WaitAll();
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}
BENCHMARK(BM_SerialTaskQueue_AddTask)->UseRealTime();
}  // namespace

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_TaskManager_AddTask/1/real_time", "BM_Reference_BareThreadHandOff"},
                                        {"BM_TaskManager_AddTask/2/real_time", "BM_Reference_BareThreadHandOff"},
                                        {"BM_TaskManager_AddTask/4/real_time", "BM_Reference_BareThreadHandOff"},
                                        {"BM_TaskManager_AddTaskWithCompletion", "BM_Reference_BareThreadHandOff"},
                                        {"BM_SerialTaskQueue_AddTask", "BM_Reference_BareThreadHandOff"}});
}

/*
 * Exercises TaskManager from outside: how many workers it starts, the order in which tasks run,
 * how completions are handed back, and what stopping, clearing, failing and destroying do to
 * queued work. In most tests a task runs on a worker and may leave a completion, which waits in
 * the pool until some thread calls Update or UpdateOne and then runs on that thread. A Blocker
 * parks a worker inside a task so that the queue behind it can be filled before any of it runs. A
 * DestructionToken shows when the tasks holding it are gone, and LogCapture holds the messages
 * that the tests compare.
 */
#include "Framework/TaskManager/TaskManager.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Platform/ProcessorCount.h"
#include "Framework/Profiler.h"
#include "Framework/TaskManager/TaskRunning.h"
#include "Support/ChildProcess.h"
#include "Framework/TaskManager/TaskTestSupport.h"

namespace
{
TaskManager::Task* MakeTask(std::function<void()> work)
{
    // The reference parameter is the slot for a completion. It is left empty here, so the task has
    // nothing to hand back.
    return new TaskManager::Task([work = std::move(work)](std::function<void()>&) { work(); });
}

TaskManager::Task* MakeTask(std::function<void()> work, std::function<void()> completion)
{
    return new TaskManager::Task(
        [work = std::move(work), completion = std::move(completion)](std::function<void()>& handBack) {
            work();
            // Set after work() has returned, so work that throws hands back nothing. The lambda is
            // not mutable, which makes this a copy: the task keeps its own completion, with
            // everything that captured, until the task is destroyed.
            handBack = completion;
        });
}

// Records, on the thread that runs them, what completions and completion objects ran.
struct Journal
{
    // Has no lock. Completions append to it on the thread that calls Update, so read it after that
    // call has returned.
    std::vector<std::string> entries;
    std::function<void()> Entry(std::string name)
    {
        // Captures a pointer to this journal, so the returned function must not run after the
        // journal is gone.
        return [this, name = std::move(name)] { entries.push_back(name); };
    }
};

// A pool with one worker, so that the order of the work is fixed.
class OneWorkerPool : public ::testing::Test
{
protected:
    // The constructor has already started the default number of workers; this replaces them with
    // one.
    void SetUp() override { pool.Start(1); }

    LogCapture log;  // before the pool: workers may log until the pool is gone
    TaskManager pool;
};
}  // namespace

TEST(TaskManagerDefaults, WorkerCountIsHardwareThreadsMinusOneAndAtLeastOne)
{
    // 8 threads give 7 workers. 2 give 2 - 1 = 1, while 0 and 1 are raised to the minimum of 1.
    // The count is unsigned, so 0 also checks that the subtraction does not wrap round. It is what
    // std::thread::hardware_concurrency() returns when it cannot tell.
    const struct
    {
        unsigned hardwareThreads;
        int workers;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {8, 7}, {64, 63}};
    for (const auto& c : cases)
        EXPECT_EQ(TaskDetail::DefaultWorkerCount(c.hardwareThreads), c.workers) << c.hardwareThreads;
}

TEST(TaskManagerDefaults, ConstructorAndSharedPoolStartTheDefaultWorkers)
{
    const size_t expected =
        static_cast<size_t>(TaskDetail::DefaultWorkerCount(unsigned(Platform::UsableProcessorCount())));
    TaskManager own;
    EXPECT_EQ(own.GetThreadIds().size(), expected);

    TaskManager* shared = TaskManager::GetInstance();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, TaskManager::GetInstance());
    const std::vector<unsigned> ids = shared->GetThreadIds();
    EXPECT_EQ(ids.size(), expected);
    // The set drops duplicates, so equal sizes mean that each worker has its own id.
    EXPECT_EQ(std::set<unsigned>(ids.begin(), ids.end()).size(), ids.size());

    // Atomic because a worker writes it. completedOn can be a plain variable, since Update writes
    // it on this thread.
    std::atomic<unsigned> ranOn{0};
    std::thread::id completedOn;
    shared->AddTask(MakeTask([&] { ranOn = static_cast<unsigned>(Profiler::CurrentThreadId()); },
                             [&] { completedOn = std::this_thread::get_id(); }));
    // Must come before Update: once it returns, the task has finished and its completion is
    // waiting, so a single Update is enough to run it.
    shared->WaitAll();
    shared->Update();
    EXPECT_NE(std::find(ids.begin(), ids.end(), ranOn.load()), ids.end());
    EXPECT_EQ(completedOn, std::this_thread::get_id());
}

// Run by APoolStartedOnFewProcessorsStartsWorkersForThoseOnly in a process of its own, on fewer processors:
// the pool's workers are threads, and this program's own pools already run when it starts.
TEST(TaskManagerDefaults, ChildStartsAPoolOnItsProcessors)
{
    // The parent test passes both variables. In an ordinary run of the whole program they are
    // absent and the test skips itself.
    const char* narrowed = std::getenv("TS_POOL_PROCESSORS");
    const char* usable = std::getenv("TS_POOL_USABLE");
    if (!narrowed || !usable)
        GTEST_SKIP() << "runs only as the child of APoolStartedOnFewProcessorsStartsWorkersForThoseOnly";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const int processors = CPU_COUNT(&allowed);
    // Not an equality, because the machine may have fewer processors than were asked for:
    // narrowing to 3 on a machine with 2 leaves 2.
    ASSERT_LE(processors, std::atoi(narrowed));
    TaskManager own;
    // The smaller of the parent's count and the present mask decides. If the parent could use 2
    // processors and the mask holds 3, the pool is expected to count 2 and start one worker.
    EXPECT_EQ(own.GetThreadIds().size(),
              static_cast<size_t>(TaskDetail::DefaultWorkerCount(unsigned(std::min(std::atoi(usable), processors)))));
}

TEST(TaskManagerDefaults, APoolStartedOnFewProcessorsStartsWorkersForThoseOnly)
{
    // Started under taskset (or a batch scheduler's CPU set), a pool sized by the machine would run many
    // workers on the few processors it was given.
    const int usable = Platform::UsableProcessorCount();
    // 1 processor covers the minimum of one worker; 3 processors, where the machine has them, must
    // give two.
    for (const int narrowed : {1, 3})
    {
        SCOPED_TRACE(narrowed);
        TestSupport::RunChildTestOnProcessors(narrowed, "TaskManagerDefaults.ChildStartsAPoolOnItsProcessors",
                                              {"TS_POOL_PROCESSORS=" + std::to_string(narrowed),
                                               "TS_POOL_USABLE=" + std::to_string(usable)});
    }
}

TEST(TaskManagerDefaults, ASystemThatRefusesMoreThreadsLeavesThePoolTheWorkersItStarted)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
    // Under an address-space limit with room for about two thread stacks, the third thread cannot be made.
    // The pool must not throw its started workers away with the error (nor end the process): it works on
    // with them, and says so.
    TestSupport::RunInChild(
        [] { ::alarm(60); return true; },
        []
        {
            LogCapture log;
            pthread_attr_t attributes;
            size_t stackBytes = 0;
            // Reads the default stack size for new threads, the unit in which the address-space
            // limit below is worked out.
            ASSERT_EQ(::pthread_getattr_default_np(&attributes), 0);
            ASSERT_EQ(::pthread_attr_getstacksize(&attributes, &stackBytes), 0);
            ::pthread_attr_destroy(&attributes);
            TaskManager pool;
            // Ends the default workers, so that the size measured next is that of a pool without
            // running threads.
            pool.Start(0);
            std::ifstream status("/proc/self/status");
            uint64_t mappedKiB = 0;
            // The kernel reports VmSize in KiB. substr(7) skips the label, and stoull passes over
            // the blanks before the number and stops at the unit after it.
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmSize:", 0) == 0)
                    mappedKiB = std::stoull(line.substr(7));
            rlimit addressSpace{};
            // Read first so that the hard limit goes back unchanged; just the soft limit is
            // lowered.
            ASSERT_EQ(::getrlimit(RLIMIT_AS, &addressSpace), 0);
            // Leaves two and a half stacks above the present size. With 8 MiB stacks that is 20
            // MiB: two stacks, and 4 MiB for other allocations.
            addressSpace.rlim_cur = mappedKiB * 1024 + stackBytes * 5 / 2;
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &addressSpace), 0);
            pool.Start(16);
            const size_t workers = pool.GetThreadIds().size();
            // The exact number is not fixed, since other allocations draw on the same room. At
            // least one thread must start and at least one must be refused.
            EXPECT_GE(workers, 1u);
            EXPECT_LT(workers, 16u);
            std::atomic<int> ran{0};
            for (int i = 0; i < 50; ++i)
                pool.AddTask(MakeTask([&ran] { ++ran; }));
            pool.WaitAll();
            EXPECT_EQ(ran.load(), 50);
            EXPECT_NE(log.Text().find(std::to_string(workers) + " of 16 workers could be started"), std::string::npos)
                << log.Text();
        });
}

TEST_F(OneWorkerPool, FrontQueuedTasksRunBeforeWaitingOnesLatestFirst)
{
    // Without the blocked worker, tasks could start as soon as they were added, and the order
    // would depend on timing.
    Blocker busy;
    pool.AddTask(MakeTask(busy.Work()));
    ASSERT_TRUE(busy.WaitEntered());

    std::vector<int> order;  // written by the one worker only
    for (int i = 1; i <= 3; ++i)
        pool.AddTask(MakeTask([&order, i] { order.push_back(i); }));
    // The queue is 1 2 3 by now. Putting 4 in front gives 4 1 2 3, and then 5 gives 5 4 1 2 3.
    pool.AddTaskFront(MakeTask([&order] { order.push_back(4); }));
    pool.AddTaskFront(MakeTask([&order] { order.push_back(5); }));
    busy.Release();
    pool.WaitAll();

    EXPECT_EQ(order, (std::vector<int>{5, 4, 1, 2, 3}));
}

TEST_F(OneWorkerPool, TaskWithoutCompletionIsDestroyedAfterRunningAndNeverReachesUpdate)
{
    DestructionToken plain;
    DestructionToken completed;
    int completions = 0;
    std::atomic<int> ran{0};
    pool.AddTask(MakeTask([&ran, token = plain.Get()] { ++ran; }));
    // The token sits in the completion, not in the work, so it lives until the completion has been
    // run and destroyed.
    pool.AddTask(MakeTask([&ran] { ++ran; }, [&completions, token = completed.Get()] { ++completions; }));
    plain.Drop();
    completed.Drop();
    pool.WaitAll();

    EXPECT_EQ(ran, 2);
    // A wait of zero: the task must already be destroyed when WaitAll returns, not some time
    // later.
    EXPECT_TRUE(Ready(plain.Destroyed(), std::chrono::milliseconds(0)));
    EXPECT_FALSE(Ready(completed.Destroyed(), std::chrono::milliseconds(0))) << "waits for Update";
    pool.Update();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(Ready(completed.Destroyed(), std::chrono::milliseconds(0)));
    // A second Update finds nothing, which shows that the first one removed the completion from
    // the pool.
    pool.Update();
    EXPECT_EQ(completions, 1);
}

TEST_F(OneWorkerPool, UpdateRunsCompletionsInFinishOrderThenCompletionObjectsOnTheCaller)
{
    Journal journal;
    std::vector<std::thread::id> threads;
    auto entry = [&](std::string name) {
        return [&journal, &threads, name] {
            journal.entries.push_back(name);
            threads.push_back(std::this_thread::get_id());
        };
    };

    Blocker busy;
    pool.AddTask(MakeTask(busy.Work()));
    ASSERT_TRUE(busy.WaitEntered());
    // A is queued first but B overtakes it, so B finishes first.
    pool.AddTask(MakeTask([] {}, entry("A")));
    pool.AddTaskFront(MakeTask([] {}, entry("B")));
    // X and Y are added before A and B have even run, yet they come last: Update runs the
    // completions of tasks first and the completion objects after them.
    pool.AddCompletion(new FunctionTask(entry("X")));
    pool.AddCompletion(new FunctionTask(entry("Y")));
    busy.Release();
    pool.WaitAll();
    EXPECT_TRUE(journal.entries.empty()) << "nothing runs before Update";

    pool.Update();
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"B", "A", "X", "Y"}));
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    pool.Update();
    EXPECT_EQ(journal.entries.size(), 4u);
}

TEST_F(OneWorkerPool, UpdateOneRunsAtMostOneCompletionAndOneCompletionObject)
{
    Journal journal;
    for (const char* name : {"c1", "c2", "c3"})
        pool.AddTask(MakeTask([] {}, journal.Entry(name)));
    pool.AddCompletion(new FunctionTask(journal.Entry("o1")));
    pool.AddCompletion(new FunctionTask(journal.Entry("o2")));
    pool.WaitAll();

    // Each call takes one from both lists. The third finds no object left and runs c3 alone; the
    // fourth finds both lists empty and changes nothing.
    const std::vector<std::vector<std::string>> expected = {
        {"c1", "o1"}, {"c1", "o1", "c2", "o2"}, {"c1", "o1", "c2", "o2", "c3"}, {"c1", "o1", "c2", "o2", "c3"}};
    for (const auto& after : expected)
    {
        pool.UpdateOne();
        EXPECT_EQ(journal.entries, after);
    }
}

TEST_F(OneWorkerPool, WaitAllReturnsOnlyWhenNothingIsPendingAndNoWorkerIsInsideATask)
{
    // Replaces the fixture's single worker. With both new workers blocked below, the three
    // counting tasks have to stay queued.
    pool.Start(2);
    Blocker first;
    Blocker second;
    std::atomic<int> ran{0};
    pool.AddTask(MakeTask(first.Work()));
    pool.AddTask(MakeTask(second.Work()));
    ASSERT_TRUE(first.WaitEntered());
    ASSERT_TRUE(second.WaitEntered());
    for (int i = 0; i < 3; ++i)
        pool.AddTask(MakeTask([&ran] { ++ran; }));

    // Runs on another thread because the call blocks. If an assertion returns early, the future's
    // destructor still waits for this call, which ends at the latest when the blockers time out.
    std::future<void> waited = std::async(std::launch::async, [this] { pool.WaitAll(); });
    EXPECT_FALSE(Ready(waited, k_notYet));
    // The freed worker can now empty the queue, so what still holds WaitAll back is the task
    // running on the other worker.
    first.Release();
    EXPECT_FALSE(Ready(waited, k_notYet)) << "the second worker is still inside its task";
    second.Release();
    ASSERT_TRUE(Ready(waited));
    EXPECT_EQ(ran, 3);
}

TEST_F(OneWorkerPool, StopDiscardsQueuedWorkAndStartRunsOnlyWhatIsQueuedAfterwards)
{
    Journal journal;
    // Its completion is handed back but not run, because Update is not called yet. It is there for
    // Stop to drop.
    pool.AddTask(MakeTask([] {}, journal.Entry("finished before Stop")));
    pool.WaitAll();
    pool.AddCompletion(new FunctionTask(journal.Entry("object")));

    Blocker busy;
    pool.AddTask(MakeTask(busy.Work()));
    ASSERT_TRUE(busy.WaitEntered());
    std::atomic<int> ranBeforeStop{0};
    DestructionToken pending;
    for (int i = 0; i < 3; ++i)
        pool.AddTask(MakeTask([&ranBeforeStop, token = pending.Get()] { ++ranBeforeStop; }));
    pending.Drop();

    // Called from another thread, as Stop cannot return before Release is called here.
    std::future<void> stopped = std::async(std::launch::async, [this] { pool.Stop(); });
    ASSERT_TRUE(Ready(pending.Destroyed())) << "Stop destroys the queued tasks before it waits for the workers";
    EXPECT_FALSE(Ready(stopped, k_notYet)) << "Stop waits for the running task";
    busy.Release();
    ASSERT_TRUE(Ready(stopped));
    EXPECT_EQ(ranBeforeStop, 0);
    EXPECT_TRUE(pool.GetThreadIds().empty());

    // Without workers the pool keeps tasks queued; WaitAll does not wait for them.
    std::atomic<int> ranAfterStop{0};
    pool.AddTask(MakeTask([&ranAfterStop] { ++ranAfterStop; }, journal.Entry("queued after Stop")));
    RunWithin([this] { pool.WaitAll(); });
    EXPECT_EQ(ranAfterStop, 0);

    // The new workers take up the task that was queued while there were none. The three tasks
    // discarded by Stop do not come back, so ranBeforeStop stays 0.
    pool.Start(2);
    EXPECT_EQ(pool.GetThreadIds().size(), 2u);
    pool.WaitAll();
    EXPECT_EQ(ranAfterStop, 1);
    EXPECT_EQ(ranBeforeStop, 0);
    pool.Update();
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"queued after Stop", "object"}))
        << "Stop drops handed-back completions but keeps completion objects";
}

TEST_F(OneWorkerPool, ClearPendingKeepsTheRunningTaskAndDropsTheWaitingOnes)
{
    Blocker busy;
    int runningCompleted = 0;
    pool.AddTask(MakeTask(busy.Work(), [&runningCompleted] { ++runningCompleted; }));
    ASSERT_TRUE(busy.WaitEntered());
    std::atomic<int> ran{0};
    DestructionToken pending;
    for (int i = 0; i < 3; ++i)
        pool.AddTask(MakeTask([&ran, token = pending.Get()] { ++ran; }));
    pending.Drop();

    // The worker is known to be inside the blocker's task, so the three tasks are all still
    // waiting. They must be destroyed by the time this call returns.
    pool.ClearPending();
    EXPECT_TRUE(Ready(pending.Destroyed(), std::chrono::milliseconds(0)));
    busy.Release();
    pool.WaitAll();
    pool.Update();
    EXPECT_EQ(runningCompleted, 1);
    EXPECT_EQ(ran, 0);

    // Shows that clearing empties the queue without stopping the worker.
    pool.AddTask(MakeTask([&ran] { ++ran; }));
    pool.WaitAll();
    EXPECT_EQ(ran, 1);
}

TEST_F(OneWorkerPool, StartLetsRunningAndQueuedWorkFinishThenReplacesTheWorkers)
{
    Blocker busy;
    pool.AddTask(MakeTask(busy.Work()));
    ASSERT_TRUE(busy.WaitEntered());
    std::atomic<int> ran{0};
    pool.AddTask(MakeTask([&ran] { ++ran; }));

    // Blocks until the old worker has finished both tasks. Unlike Stop, it lets the queued one
    // run, so ran is 1 afterwards.
    std::future<void> started = std::async(std::launch::async, [this] { pool.Start(3); });
    EXPECT_FALSE(Ready(started, k_notYet));
    busy.Release();
    ASSERT_TRUE(Ready(started));
    EXPECT_EQ(ran, 1);
    const std::vector<unsigned> ids = pool.GetThreadIds();
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::set<unsigned>(ids.begin(), ids.end()).size(), 3u);

    // Zero is accepted and leaves a pool without workers.
    pool.Start(0);
    EXPECT_TRUE(pool.GetThreadIds().empty());
}

TEST_F(OneWorkerPool, WorkersReportWorkingAndIdleToTheProfiler)
{
    // Gives -1 when the profiler has no entry for the id, so a worker that was not registered
    // fails the comparisons below.
    auto stateOf = [](int id) {
        for (const Profiler::ThreadEntry& entry : Profiler::GetInstance()->GetThreadStates())
            if (entry.id == id)
                return static_cast<int>(entry.state);
        return -1;
    };
    std::atomic<int> worker{0};
    std::atomic<int> stateWhileRunning{-1};
    pool.AddTask(MakeTask([&] {
        worker = Profiler::CurrentThreadId();
        // Looked up from inside the task, while the worker still has to count as working.
        stateWhileRunning = stateOf(worker);
    }));
    pool.WaitAll();

    EXPECT_EQ(pool.GetThreadIds(), std::vector<unsigned>{static_cast<unsigned>(worker.load())});
    EXPECT_EQ(stateWhileRunning, Profiler::Working);
    // Relies on the worker having reported itself idle before WaitAll returns.
    EXPECT_EQ(stateOf(worker), Profiler::Idle);
}

TEST_F(OneWorkerPool, FailingWorkIsLoggedDroppedAndThePoolKeepsWorking)
{
    int completions = 0;
    // Sets the completion before throwing, so the pool itself has to discard it; an empty slot
    // would prove nothing.
    pool.AddTask(new TaskManager::Task([&completions](std::function<void()>& completion) {
        completion = [&completions] { ++completions; };
        throw std::runtime_error("disk on fire");
    }));
    // An empty std::function throws std::bad_function_call when it is called.
    pool.AddTask(new TaskManager::Task(nullptr));
    // An int is not a std::exception and has no what(), so the log line needs a fixed text.
    pool.AddTask(MakeTask([] { throw 7; }));
    std::atomic<int> ran{0};
    // Adds 10 where the failed task's completion would add 1, so the total tells which ran: 10 for
    // this one alone, 11 for both.
    pool.AddTask(MakeTask([&ran] { ++ran; }, [&completions] { completions += 10; }));
    pool.WaitAll();
    pool.Update();

    EXPECT_EQ(ran, 1);
    EXPECT_EQ(completions, 10) << "a failed task's completion is dropped";
    const std::string text = log.Text();
    EXPECT_NE(text.find("E: TaskManager: a task failed: disk on fire\n"), std::string::npos) << text;
    EXPECT_NE(text.find("E: TaskManager: a task failed: bad_function_call\n"), std::string::npos) << text;
    EXPECT_NE(text.find("E: TaskManager: a task failed: exception of unknown type\n"), std::string::npos) << text;
}

TEST_F(OneWorkerPool, FailingCompletionIsLoggedAndTheOthersStillRun)
{
    Journal journal;
    // In both lists the failing entry comes first, so the good one runs only if the exception is
    // caught for each entry separately.
    pool.AddTask(MakeTask([] {}, [] { throw std::runtime_error("bad completion"); }));
    pool.AddTask(MakeTask([] {}, journal.Entry("second")));
    pool.AddCompletion(new FunctionTask([] { throw std::runtime_error("bad object"); }));
    pool.AddCompletion(new FunctionTask(journal.Entry("object")));
    pool.WaitAll();
    pool.Update();

    EXPECT_EQ(journal.entries, (std::vector<std::string>{"second", "object"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("E: TaskManager: a completion failed: bad completion\n"), std::string::npos) << text;
    EXPECT_NE(text.find("E: TaskManager: a completion object failed: bad object\n"), std::string::npos) << text;
}

// A completion that waits for its own pool while another task is being handed back would deadlock if
// Update held the finished-list lock while running completions.
TEST_F(OneWorkerPool, CompletionMayWaitForItsOwnPoolAndLaterHandBacksWaitForTheNextUpdate)
{
    Journal journal;
    pool.AddTask(MakeTask([] {}, [&] {
        journal.entries.push_back("A");
        pool.AddCompletion(new FunctionTask(journal.Entry("queued by A")));
    }));
    pool.WaitAll();

    Blocker busy;
    pool.AddTask(MakeTask(busy.Work(), journal.Entry("B")));
    ASSERT_TRUE(busy.WaitEntered());
    // Added before Update runs A, so it comes ahead of the object that A adds. By the time its
    // WaitAll returns, B's completion has been handed back in the middle of the Update.
    pool.AddCompletion(new FunctionTask([&] {
        journal.entries.push_back("object");
        busy.Release();
        pool.WaitAll();
    }));

    RunWithin([this] { pool.Update(); });
    // B and the object queued by A both arrived while this Update was running, so they are left
    // for the next one, which again runs the completion before the object.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"A", "object"}));
    RunWithin([this] { pool.Update(); });
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"A", "object", "B", "queued by A"}));
}

TEST_F(OneWorkerPool, StopStartAndWaitAllFromAnOwnWorkerAreReportedAndIgnored)
{
    const std::vector<unsigned> ids = pool.GetThreadIds();
    int completions = 0;
    // Each of these calls, if carried out, would wait for the very task that makes it.
    pool.AddTask(MakeTask(
        [this] {
            pool.Stop();
            pool.Start(4);
            pool.WaitAll();
        },
        [&completions] { ++completions; }));
    std::atomic<int> ran{0};
    pool.AddTask(MakeTask([&ran] { ++ran; }));
    RunWithin([this] { pool.WaitAll(); });
    pool.Update();

    EXPECT_EQ(ran, 1);
    EXPECT_EQ(completions, 1);
    // The same ids as before show that neither Stop nor Start(4) touched the worker.
    EXPECT_EQ(pool.GetThreadIds(), ids);
    const std::string text = log.Text();
    for (const char* call : {"Stop", "Start", "WaitAll"})
        EXPECT_NE(text.find(std::string("E: TaskManager::") + call +
                            " called from one of the pool's own workers; ignored"),
                  std::string::npos)
            << call << "\n" << text;
}

TEST(TaskManagerOwnWorker, PoolDestroyedByItsOwnTaskDiscardsQueuedWorkAndLetsTheWorkerEnd)
{
    // With one worker, tasks queued behind the deleting one are sure to be waiting still. With
    // three, the idle workers could run them, so none are queued.
    for (int workers : {1, 3})
    {
        LogCapture log;
        auto* pool = new TaskManager();
        pool->Start(workers);
        Blocker gate;
        auto deleted = std::make_shared<std::promise<void>>();
        // The promise is shared, so it outlives this scope should an assertion return early.
        // work() holds the deletion back until the queue has been filled.
        pool->AddTask(MakeTask([pool, deleted, work = gate.Work()] {
            work();
            delete pool;
            // Runs after the pool is gone and reads a capture of the running task, so the
            // destructor must leave that task alive until its function returns.
            deleted->set_value();
        }));
        ASSERT_TRUE(gate.WaitEntered());
        std::atomic<int> ran{0};
        DestructionToken pending;
        if (workers == 1)
        {
            for (int i = 0; i < 3; ++i)
                pool->AddTask(MakeTask([&ran, token = pending.Get()] { ++ran; }));
        }
        // With three workers no task holds the token, so it is destroyed here and the check below
        // holds at once.
        pending.Drop();
        gate.Release();

        ASSERT_TRUE(Ready(deleted->get_future())) << workers;
        EXPECT_TRUE(Ready(pending.Destroyed(), std::chrono::milliseconds(0))) << workers;
        EXPECT_EQ(ran, 0) << workers;
        EXPECT_NE(log.Text().find("W: TaskManager destroyed by one of its own tasks"), std::string::npos)
            << log.Text();
    }
}

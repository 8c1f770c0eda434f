#include "Framework/TaskManager/SerialTaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Framework/Profiler.h"
#include "Framework/TaskManager/TaskTestSupport.h"

namespace
{
class SerialQueue : public ::testing::Test
{
protected:
    LogCapture log;  // before the queue: its thread may log until the queue is gone
    SerialTaskQueue queue;
};
}  // namespace

TEST_F(SerialQueue, RunsTasksOneAtATimeInQueueOrderOnItsOwnThread)
{
    constexpr int k_tasks = 200;
    std::vector<int> order;
    std::vector<int> threads;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    for (int i = 0; i < k_tasks; ++i)
    {
        queue.AddTask(new FunctionTask([&, i] {
            const int now = ++inside;
            int seen = mostInside.load();
            while (now > seen && !mostInside.compare_exchange_weak(seen, now))
            {
            }
            order.push_back(i);
            threads.push_back(Profiler::CurrentThreadId());
            --inside;
        }));
    }
    queue.WaitAll();

    ASSERT_EQ(order.size(), static_cast<size_t>(k_tasks));
    for (int i = 0; i < k_tasks; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(mostInside, 1);
    const std::vector<unsigned> ids = queue.GetThreadIds();
    ASSERT_EQ(ids.size(), 1u);
    for (int id : threads)
        EXPECT_EQ(static_cast<unsigned>(id), ids[0]);

    int state = -1;
    for (const Profiler::ThreadEntry& entry : Profiler::GetInstance()->GetThreadStates())
    {
        if (static_cast<unsigned>(entry.id) == ids[0])
            state = entry.state;
    }
    EXPECT_EQ(state, Profiler::Idle);
}

TEST_F(SerialQueue, WaitAllWaitsForTheRunningAndQueuedTasks)
{
    Blocker busy;
    queue.AddTask(new FunctionTask(busy.Work()));
    ASSERT_TRUE(busy.WaitEntered());
    std::atomic<int> ran{0};
    queue.AddTask(new FunctionTask([&ran] { ++ran; }));

    std::future<void> waited = std::async(std::launch::async, [this] { queue.WaitAll(); });
    EXPECT_FALSE(Ready(waited, k_notYet));
    busy.Release();
    ASSERT_TRUE(Ready(waited));
    EXPECT_EQ(ran, 1);
}

TEST_F(SerialQueue, StopDiscardsQueuedTasksAndEndsTheThreadAfterTheRunningOne)
{
    Blocker busy;
    std::atomic<int> finished{0};
    queue.AddTask(new FunctionTask([&finished, work = busy.Work()] {
        work();
        ++finished;
    }));
    ASSERT_TRUE(busy.WaitEntered());
    std::atomic<int> ran{0};
    DestructionToken pending;
    for (int i = 0; i < 3; ++i)
        queue.AddTask(new FunctionTask([&ran, token = pending.Get()] { ++ran; }));
    pending.Drop();

    std::future<void> stopped = std::async(std::launch::async, [this] { queue.Stop(); });
    ASSERT_TRUE(Ready(pending.Destroyed()));
    EXPECT_FALSE(Ready(stopped, k_notYet)) << "Stop waits for the running task";
    busy.Release();
    ASSERT_TRUE(Ready(stopped));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(queue.GetThreadIds().empty());

    // Nothing can run any more; waiting must not hang on what is queued.
    queue.AddTask(new FunctionTask([&ran] { ++ran; }));
    RunWithin([this] { queue.WaitAll(); });
    EXPECT_EQ(ran, 0);
}

TEST_F(SerialQueue, FailingTaskIsLoggedAndTheQueueGoesOn)
{
    std::vector<int> order;
    queue.AddTask(new FunctionTask([] { throw std::runtime_error("no space left"); }));
    queue.AddTask(new FunctionTask(nullptr));
    queue.AddTask(new FunctionTask([&order] { order.push_back(1); }));
    queue.WaitAll();

    EXPECT_EQ(order, std::vector<int>{1});
    const std::string text = log.Text();
    EXPECT_NE(text.find("E: SerialTaskQueue: a task failed: no space left\n"), std::string::npos) << text;
    EXPECT_NE(text.find("E: SerialTaskQueue: a task failed: bad_function_call\n"), std::string::npos) << text;
}

TEST_F(SerialQueue, StopFromItsOwnTaskDiscardsTheRestWithoutWaitingForItself)
{
    Blocker gate;
    auto stopped = std::make_shared<std::promise<void>>();
    queue.AddTask(new FunctionTask([this, stopped, work = gate.Work()] {
        work();
        queue.WaitAll();
        queue.Stop();
        stopped->set_value();
    }));
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<int> ran{0};
    DestructionToken pending;
    for (int i = 0; i < 3; ++i)
        queue.AddTask(new FunctionTask([&ran, token = pending.Get()] { ++ran; }));
    pending.Drop();
    gate.Release();

    ASSERT_TRUE(Ready(stopped->get_future()));
    EXPECT_TRUE(Ready(pending.Destroyed(), std::chrono::milliseconds(0)));
    DestructionToken late;
    queue.AddTask(new FunctionTask([&ran, token = late.Get()] { ++ran; }));
    late.Drop();
    EXPECT_TRUE(Ready(late.Destroyed(), std::chrono::milliseconds(0))) << "a stopping queue takes no tasks";
    RunWithin([this] { queue.WaitAll(); });
    EXPECT_EQ(ran, 0);

    const std::string text = log.Text();
    EXPECT_NE(text.find("E: SerialTaskQueue::WaitAll called from the queue's own thread; ignored"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("W: SerialTaskQueue::Stop called from the queue's own thread"), std::string::npos)
        << text;
    // The fixture's destructor joins the thread that stopped itself.
}

TEST(SerialQueueOwnThread, QueueDestroyedByItsOwnTaskDiscardsQueuedTasksAndLetsTheThreadEnd)
{
    LogCapture log;
    auto* queue = new SerialTaskQueue();
    Blocker gate;
    auto deleted = std::make_shared<std::promise<void>>();
    queue->AddTask(new FunctionTask([queue, deleted, work = gate.Work()] {
        work();
        delete queue;
        deleted->set_value();
    }));
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<int> ran{0};
    DestructionToken pending;
    for (int i = 0; i < 3; ++i)
        queue->AddTask(new FunctionTask([&ran, token = pending.Get()] { ++ran; }));
    pending.Drop();
    gate.Release();

    ASSERT_TRUE(Ready(deleted->get_future()));
    EXPECT_TRUE(Ready(pending.Destroyed(), std::chrono::milliseconds(0)));
    EXPECT_EQ(ran, 0);
    EXPECT_NE(log.Text().find("W: SerialTaskQueue destroyed by one of its own tasks"), std::string::npos)
        << log.Text();
}

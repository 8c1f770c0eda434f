#pragma once

// Holds every worker of the shared pool from construction until Release (or destruction), so that a task queued
// meanwhile waits in the queue; Release lets them go and waits until the pool has run everything queued.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "Framework/TaskManager/TaskManager.h"

namespace TestSupport
{

class PoolBlocker
{
public:
    PoolBlocker()
    {
        TaskManager* pool = TaskManager::GetInstance();
        m_workers = pool->GetThreadIds().size();
        for (size_t i = 0; i < m_workers; ++i)
            pool->AddTask(new TaskManager::Task([this](std::function<void()>&) {
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_blocked;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_blocked == m_workers; });
    }
    ~PoolBlocker() { Release(); }

    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        TaskManager::GetInstance()->WaitAll();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_workers = 0;
    size_t m_blocked = 0;
    bool m_released = false;
};

} // namespace TestSupport

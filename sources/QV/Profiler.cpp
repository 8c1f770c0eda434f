/*
 * Keeps the latest state of each reporting thread in a mutex-guarded list and hands out copies of
 * it.
 */
#include "QV/Profiler.h"

#include <unistd.h>

Profiler* Profiler::GetInstance()
{
    static Profiler* s_instance = new Profiler();
    return s_instance;
}

void Profiler::SetThreadState(int threadId, char state)
{
    std::lock_guard lock(m_mutex);
    // Ids are unique in the list: a known id is updated in place, and a new one is appended and
    // stays for good.
    for (ThreadEntry& entry : m_threads)
    {
        if (entry.id == threadId)
        {
            entry.state = state;
            return;
        }
    }
    m_threads.push_back({threadId, state});
}

void Profiler::SetReservedRAM(uint64_t bytes)
{
    m_reservedRAM.store(bytes, std::memory_order_relaxed);
}

void Profiler::SetRAMLimit(uint64_t bytes)
{
    m_ramLimit.store(bytes, std::memory_order_relaxed);
}

std::vector<Profiler::ThreadEntry> Profiler::GetThreadStates() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

uint64_t Profiler::GetReservedRAM() const
{
    return m_reservedRAM.load(std::memory_order_relaxed);
}

uint64_t Profiler::GetRAMLimit() const
{
    return m_ramLimit.load(std::memory_order_relaxed);
}

int Profiler::CurrentThreadId()
{
    // gettid gives the kernel's thread id, not the pthread_t handle.
    return static_cast<int>(gettid());
}

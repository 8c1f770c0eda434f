#pragma once

// The data behind the debug overlay: per-thread states of the worker pools, the RAM budget figures and the
// log buffer that is the engine's initial log sink. The overlay that draws them sits above this layer.

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TsApi.h"

class TS_API Profiler
{
public:
    enum ThreadState : char { Idle = 0, Working = 1, WaitingForMemory = 2 };

    // Built on first use; never null.
    static Profiler* GetInstance();

    // Records the state of a thread (the id as the thread library reports it); safe from any thread.
    void SetThreadState(int threadId, char state);
    void SetReservedRAM(uint64_t bytes);
    void SetRAMLimit(uint64_t bytes);

    struct ThreadEntry { int id; char state; };
    std::vector<ThreadEntry> GetThreadStates() const;
    uint64_t GetReservedRAM() const;
    uint64_t GetRAMLimit() const;

    // The id the thread library reports for the calling thread, as used by SetThreadState.
    static int CurrentThreadId();

private:
    Profiler() = default;
    mutable std::mutex m_mutex;
    std::vector<ThreadEntry> m_threads;
    uint64_t m_reservedRAM = 0;
    uint64_t m_ramLimit = 0;
};

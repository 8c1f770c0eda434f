#pragma once

// The data behind the debug overlay: per-thread states of the worker pools and the RAM budget figures.
// The overlay that draws them sits above this layer; its log buffer is ProfilerLog.
//
// RAM figures: every open project (and every converter's output) has a budget of its own, so the overlay
// shows the totals over all live budgets. Each budget adds and takes back its own bytes in use and its own
// limit (AddReservedRAM, AddRAMLimit); a figure set outright (SetReservedRAM, SetRAMLimit) replaces the
// total, and later changes count from it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "TsApi.h"

class TS_API Profiler
{
public:
    enum ThreadState : char { Idle = 0, Working = 1, WaitingForMemory = 2 };

    // Built on first use and never destroyed, so threads still running at exit may report; never null.
    static Profiler* GetInstance();

    // Records the state of a thread (the id as the thread library reports it), adding the id when it is
    // new; safe from any thread.
    void SetThreadState(int threadId, char state);
    void SetReservedRAM(uint64_t bytes);
    void SetRAMLimit(uint64_t bytes);
    // A budget's change of its bytes in use or of its limit (negative: returned or lowered).
    void AddReservedRAM(int64_t bytes);
    void AddRAMLimit(int64_t bytes);

    struct ThreadEntry { int id; char state; };
    // In the order the ids were first seen.
    std::vector<ThreadEntry> GetThreadStates() const;
    uint64_t GetReservedRAM() const;
    uint64_t GetRAMLimit() const;

    // Shows the overlay and returns at once: calls the hook that the overlay (a layer above this one)
    // installed; without one, nothing. The overlay draws in the main window on the frame thread.
    void Open();
    static void SetOpenHook(std::function<void()> hook);

    // The kernel's id of the calling thread (what debuggers and /proc show), as used by SetThreadState.
    static int CurrentThreadId();

private:
    Profiler() = default;
    // Each worker reports twice per task, so the common case (a known id) must not take the lock: a slot,
    // once added, never moves (deque growth keeps references) and its state is atomic.
    struct Slot
    {
        Slot(int threadId, char initial) : id(threadId), state(initial) {}
        int id;
        std::atomic<char> state;
    };
    Slot& FindOrAddSlot(int threadId);

    mutable std::mutex m_mutex;
    std::deque<Slot> m_threads;
    std::atomic<uint64_t> m_reservedRAM{0};
    std::atomic<uint64_t> m_ramLimit{0};
};

#pragma once

// Helpers shared by the pool and serial-queue tests: a task that blocks until released, a token that
// tells when every task holding it has been destroyed, and a capture of the log.
//
// Every wait is bounded so that a fault fails the test instead of hanging it.

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

constexpr std::chrono::seconds k_timeout{20};
// Only used to check that something has NOT happened yet; a fault may slip past it, but it never fails a
// correct implementation.
constexpr std::chrono::milliseconds k_notYet{50};

template <class Future>
bool Ready(const Future& future, std::chrono::milliseconds within = k_timeout)
{
    return future.wait_for(within) == std::future_status::ready;
}

// Runs a call that a fault could deadlock; aborts the test program rather than hang.
inline void RunWithin(const std::function<void()>& call)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread runner([call, done] {
        call();
        done->set_value();
    });
    if (!Ready(finished))
    {
        std::fprintf(stderr, "deadlock: the call did not return within %lld s\n",
                     static_cast<long long>(k_timeout.count()));
        std::abort();
    }
    runner.join();
}

// Work that signals when it has started and then waits until Release (or the time-out).
class Blocker
{
public:
    Blocker() : m_state(std::make_shared<State>()) {}
    ~Blocker() { Release(); }

    std::function<void()> Work() const
    {
        return [state = m_state] {
            state->entered.set_value();
            state->release.wait_for(k_timeout);
        };
    }
    bool WaitEntered() { return Ready(m_entered); }
    void Release()
    {
        if (!m_released)
            m_state->releasePromise.set_value();
        m_released = true;
    }

private:
    struct State
    {
        std::promise<void> entered;
        std::promise<void> releasePromise;
        std::shared_future<void> release = releasePromise.get_future().share();
    };
    std::shared_ptr<State> m_state;
    std::future<void> m_entered = m_state->entered.get_future();
    bool m_released = false;
};

// Copies of Get() held by tasks; Destroyed() becomes ready when the last copy is gone.
class DestructionToken
{
public:
    DestructionToken()
    {
        auto promise = std::make_shared<std::promise<void>>();
        m_destroyed = promise->get_future();
        m_token = std::shared_ptr<void>(nullptr, [promise](void*) { promise->set_value(); });
    }
    std::shared_ptr<void> Get() const { return m_token; }
    // Drops the test's own copy, so that only the tasks keep the token alive.
    void Drop() { m_token.reset(); }
    std::future<void>& Destroyed() { return m_destroyed; }

private:
    std::shared_ptr<void> m_token;
    std::future<void> m_destroyed;
};

using TestSupport::LogCapture;

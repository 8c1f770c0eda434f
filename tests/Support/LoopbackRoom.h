#pragma once

// A room's server on the test's own network (TestNetwork.h) for tests that put clients of their own in it: the
// server running under a name, the platform clock held still (so that no side gives the other up while a loaded
// machine is slow), and frames driven one after another, each followed by the server's next tick. Every wait is
// for a tick the server reports; the ticks a phase may take are counted, not timed.
//
//   TS_RUN_IN_TEST_NETWORK();
//   TestSupport::LoopbackRoom room("Lab room");
//   client.Init(); client.DiscoverLocalServers();
//   ASSERT_TRUE(room.Drive([&] { client.Update(1.0f / 90.0f); }, [&] { return !client.GetLocalServerList().empty(); }));

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Multiplayer/MultiplayerServer.h"
#include "Platform/Clock.h"

namespace TestSupport
{
class LoopbackRoom
{
public:
    explicit LoopbackRoom(const std::string& name)
    {
        m_clock.SetWallOrigin(1'700'000'000);
        m_clock.Set(1'000'000'000'000ull);
        Platform::SetManualClockSource(&m_clock);
        m_server.SetTickObserver([this](const MultiplayerServer::TickReport&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_ticks;
            m_tick.notify_all();
        });
        m_server.Run(name);
    }
    ~LoopbackRoom()
    {
        m_server.Stop();
        Platform::SetManualClockSource(nullptr);
    }
    LoopbackRoom(const LoopbackRoom&) = delete;
    LoopbackRoom& operator=(const LoopbackRoom&) = delete;

    MultiplayerServer& Server() { return m_server; }

    // Waits for the server's next tick; false when it does not tick (a guard against a hang, not a measure).
    bool NextTick()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t seen = m_ticks;
        return m_tick.wait_for(lock, std::chrono::seconds(30), [&] { return m_ticks > seen; });
    }

    // `frame` (every client's frame step), then the next tick, until `done` holds; at most `ticks` times.
    bool Drive(const std::function<void()>& frame, const std::function<bool()>& done, int ticks = 300)
    {
        for (int i = 0; i < ticks; ++i)
        {
            frame();
            if (done())
                return true;
            if (!NextTick())
                return false;
        }
        return done();
    }

private:
    Platform::ManualClockSource m_clock;
    MultiplayerServer m_server;
    std::mutex m_mutex;
    std::condition_variable m_tick;
    uint64_t m_ticks = 0;
};
} // namespace TestSupport

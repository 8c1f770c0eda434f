#pragma once

// Network::ByteBudget: one bound on the bytes that several holders keep together (the room's seats: the images
// queued for their peers and the messages their peers have begun to send). A holder takes its bytes before it
// keeps them and gives them back when it lets them go; a take that would pass the limit is refused, and the
// holder does without (drops a peer, waits). Safe on any thread.

#include <atomic>
#include <cstddef>

namespace Network
{

class ByteBudget
{
public:
    explicit ByteBudget(size_t limit) : m_limit(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    bool TryTake(size_t bytes)
    {
        size_t held = m_held.load();
        do
        {
            if (bytes > m_limit || held > m_limit - bytes)
                return false;
        } while (!m_held.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void Give(size_t bytes) { m_held.fetch_sub(bytes); }
    size_t Held() const { return m_held.load(); }
    size_t Limit() const { return m_limit; }

private:
    const size_t m_limit;
    std::atomic<size_t> m_held{0};
};

} // namespace Network

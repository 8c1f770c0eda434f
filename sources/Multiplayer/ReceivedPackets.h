#pragma once

// The packets a transport's receive worker has read and the frame thread has not taken yet, oldest first, with
// their bytes (which bound the queue). Shared by the TCP and UDP packet managers; thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

#include "Multiplayer/NetworkPacket.h"

namespace Network
{

class ReceivedPackets
{
public:
    // Appends `packet`; while the queue then holds more than `limit` bytes the oldest packets go, the newest
    // always staying. Answers how many went.
    size_t Push(Packet&& packet, size_t limit = std::numeric_limits<size_t>::max())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes += packet.GetLength();
        m_packets.push_back(std::move(packet));
        size_t dropped = 0;
        while (m_bytes > limit && m_packets.size() > 1)
        {
            m_bytes -= m_packets.front().GetLength();
            m_packets.pop_front();
            ++dropped;
        }
        return dropped;
    }

    // The oldest packet, or an empty one.
    Packet Pop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_packets.empty())
            return {};
        Packet packet = std::move(m_packets.front());
        m_packets.pop_front();
        m_bytes -= packet.GetLength();
        return packet;
    }

    uint32_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return uint32_t(m_packets.size());
    }

    size_t Bytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Packet> m_packets;
    size_t m_bytes = 0;
};

} // namespace Network

#pragma once

// Network::Packet: the bytes of one datagram or one TCP piece with the peer it came from or goes to. Copies
// share the bytes (the client keeps a sent packet until the server acknowledges it and hands the same bytes
// to the transport).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "TsApi.h"

namespace Network
{

class TS_API Packet
{
public:
    // No bytes, length 0, port 0: stands for nothing received.
    Packet() = default;
    // A copy of `length` bytes (at most 65,535: a packet's length is 16 bits), not broadcast, no destination.
    Packet(const char* bytes, size_t length);

    const char* GetData() const { return m_data.get(); }
    // The shared bytes, written in place (headers of packets kept for sending again).
    char* GetData() { return m_data.get(); }
    uint16_t GetLength() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }

    // IPv4 address with the first octet in the most significant byte; port in host order.
    uint32_t GetAddress() const { return m_address; }
    uint16_t GetPort() const { return m_port; }
    void SetDestination(uint16_t port, uint32_t address)
    {
        m_port = port;
        m_address = address;
    }
    bool GetBroadcast() const { return m_broadcast; }
    void SetBroadcast(bool broadcast) { m_broadcast = broadcast; }

private:
    std::shared_ptr<char[]> m_data;
    uint32_t m_address = 0;
    uint16_t m_length = 0;
    uint16_t m_port = 0;
    bool m_broadcast = false;
};

} // namespace Network

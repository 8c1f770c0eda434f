#pragma once

// The client's transport over the network: a UDPPacketManager on the local port of the setting "localUDP"
// (0: the system chooses one at the first send) and a TCPPacketManager whose socket is bound to a local port of
// 27017 to 27027 before it connects to the server's seat.

#include <cstdint>
#include <memory>

#include "Multiplayer/ClientTransport.h"
#include "TsApi.h"

namespace Network
{
class UDPPacketManager;
class TCPPacketManager;
} // namespace Network

class TS_API NetworkClientTransport final : public IClientTransport
{
public:
    static constexpr uint16_t k_lowestLocalTcpPort = 27017;
    static constexpr uint16_t k_highestLocalTcpPort = 27027;

    explicit NetworkClientTransport(uint16_t localUdpPort);
    ~NetworkClientTransport() override;

    void Send(const Network::Packet& packet) override;
    void SendStream(const Network::Packet& piece) override;
    void SetKeepAliveSuspended(bool suspended) override;
    void Close() override;
    Network::Packet Receive() override;
    Network::Packet ReceiveStream() override;
    bool ConnectStream(uint32_t address, uint16_t port) override;

    // The datagram manager (tests inject loss through it).
    Network::UDPPacketManager& GetUDPManager() { return *m_udp; }

    // The factory the application gives its client.
    static ClientTransportFactory Factory();

private:
    std::shared_ptr<Network::UDPPacketManager> m_udp;
    std::shared_ptr<Network::TCPPacketManager> m_tcp;
    bool m_closed = false;
};

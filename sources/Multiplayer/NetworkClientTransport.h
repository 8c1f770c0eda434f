#pragma once

// The client's transport over the network: a UDPPacketManager on the local port of the setting "localUDP"
// (0: the system chooses one at the first send) and a TCPPacketManager whose socket is bound to a local port of
// 27017 to 27027 before it connects to the server's seat.
//
// The connect to a seat runs on a detached thread, so the frame thread never waits for a seat that does not
// answer. That thread owns a fresh manager, which nothing else connects or closes: pieces sent meanwhile wait
// in its queue, and it replaces the old link once connected. Close aborts a pending connect and returns at once;
// the thread then closes its manager itself.

#include <atomic>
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
    bool TakeStreamRefused() override;

    // The datagram manager (tests inject loss through it).
    Network::UDPPacketManager& GetUDPManager() { return *m_udp; }

    // The factory the application gives its client.
    static ClientTransportFactory Factory();

    struct StreamState;

private:
    std::shared_ptr<Network::TCPPacketManager> Current();

    std::shared_ptr<Network::UDPPacketManager> m_udp;
    // Shared with the connecting threads, which may outlive the transport.
    std::shared_ptr<StreamState> m_stream;
    std::atomic<bool> m_closed{false};
};

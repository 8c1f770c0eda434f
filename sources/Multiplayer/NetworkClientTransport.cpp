#include "Multiplayer/NetworkClientTransport.h"

#include "Multiplayer/TCPPacketManager.h"
#include "Multiplayer/UDPPacketManager.h"

NetworkClientTransport::NetworkClientTransport(uint16_t localUdpPort)
    : m_udp(std::make_shared<Network::UDPPacketManager>(localUdpPort)),
      m_tcp(std::make_shared<Network::TCPPacketManager>(k_lowestLocalTcpPort, k_highestLocalTcpPort))
{
    m_udp->Start();
    m_tcp->Reset();
}

NetworkClientTransport::~NetworkClientTransport() = default;

void NetworkClientTransport::Send(const Network::Packet& packet)
{
    if (!m_closed)
        m_udp->Send(packet);
}

void NetworkClientTransport::SendStream(const Network::Packet& piece)
{
    if (!m_closed)
        m_tcp->Send(piece);
}

void NetworkClientTransport::SetKeepAliveSuspended(bool suspended)
{
    m_tcp->SetKeepAliveSuspended(suspended);
}

void NetworkClientTransport::Close()
{
    m_closed = true;
    m_tcp->Close();
}

Network::Packet NetworkClientTransport::Receive()
{
    return m_closed ? Network::Packet() : m_udp->Receive();
}

Network::Packet NetworkClientTransport::ReceiveStream()
{
    return m_closed ? Network::Packet() : m_tcp->Receive();
}

bool NetworkClientTransport::ConnectStream(uint32_t address, uint16_t port)
{
    return !m_closed && m_tcp->Connect(address, port);
}

ClientTransportFactory NetworkClientTransport::Factory()
{
    return [](uint16_t localUdpPort) { return std::make_shared<NetworkClientTransport>(localUdpPort); };
}

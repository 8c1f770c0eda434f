/*
 * Carries a client's datagrams over one UDP manager and its byte stream over a TCP manager that
 * can be replaced while in use. A connect runs on a detached thread, which shares the stream state
 * with the transport and swaps the new link in once it is up. Until then, sent pieces go to the
 * new link while received ones still come from the old. Closing is final: later sends are dropped
 * and receives return an empty packet.
 */
#include "Multiplayer/NetworkClientTransport.h"

#include <mutex>
#include <thread>
#include <utility>

#include "Multiplayer/TCPPacketManager.h"
#include "Multiplayer/UDPPacketManager.h"

// Held by shared pointer by the transport and each connect thread, so a thread that outlives the
// transport still has a valid mutex and flags.
struct NetworkClientTransport::StreamState
{
    std::mutex mutex;
    bool closed = false;
    // Kept here so that a link made later starts with the same setting.
    bool keepAliveSuspended = false;
    bool refused = false;
    // The link in use, and the one a thread is connecting (pieces sent go to it, held until it connects).
    std::shared_ptr<Network::TCPPacketManager> current;
    std::shared_ptr<Network::TCPPacketManager> pending;
};

namespace
{

std::shared_ptr<Network::TCPPacketManager> NewManager()
{
    auto manager = std::make_shared<Network::TCPPacketManager>(NetworkClientTransport::k_lowestLocalTcpPort,
                                                               NetworkClientTransport::k_highestLocalTcpPort);
    manager->Reset();
    return manager;
}

} // namespace

NetworkClientTransport::NetworkClientTransport(uint16_t localUdpPort)
    : m_udp(std::make_shared<Network::UDPPacketManager>(localUdpPort)), m_stream(std::make_shared<StreamState>())
{
    m_udp->Start();
    m_stream->current = NewManager();
}

NetworkClientTransport::~NetworkClientTransport()
{
    // Moved out under the lock and aborted after it, so the connect thread can take the mutex
    // meanwhile. That thread then finds the stream closed and closes its own manager.
    std::shared_ptr<Network::TCPPacketManager> pending;
    {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        m_stream->closed = true;
        pending = std::move(m_stream->pending);
    }
    if (pending)
        pending->AbortConnect();
}

std::shared_ptr<Network::TCPPacketManager> NetworkClientTransport::Current()
{
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    return m_stream->current;
}

void NetworkClientTransport::Send(const Network::Packet& packet)
{
    if (!m_closed)
        m_udp->Send(packet);
}

void NetworkClientTransport::SendStream(const Network::Packet& piece)
{
    std::shared_ptr<Network::TCPPacketManager> target;
    {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        if (m_stream->closed)
            return;
        target = m_stream->pending ? m_stream->pending : m_stream->current;
    }
    target->Send(piece);
}

void NetworkClientTransport::SetKeepAliveSuspended(bool suspended)
{
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    m_stream->keepAliveSuspended = suspended;
    m_stream->current->SetKeepAliveSuspended(suspended);
    if (m_stream->pending)
        m_stream->pending->SetKeepAliveSuspended(suspended);
}

void NetworkClientTransport::Close()
{
    m_closed = true;
    std::shared_ptr<Network::TCPPacketManager> current;
    std::shared_ptr<Network::TCPPacketManager> pending;
    {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        m_stream->closed = true;
        current = m_stream->current;
        pending = std::move(m_stream->pending);
    }
    if (pending)
        pending->AbortConnect();
    current->Close();
}

Network::Packet NetworkClientTransport::Receive()
{
    return m_closed ? Network::Packet() : m_udp->Receive();
}

Network::Packet NetworkClientTransport::ReceiveStream()
{
    return m_closed ? Network::Packet() : Current()->Receive();
}

// True means only that an attempt has begun; a failure shows up later through TakeStreamRefused.
// False means the transport is closed.
bool NetworkClientTransport::ConnectStream(uint32_t address, uint16_t port)
{
    auto fresh = NewManager();
    std::shared_ptr<Network::TCPPacketManager> replaced;
    {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        if (m_stream->closed)
            return false;
        fresh->SetKeepAliveSuspended(m_stream->keepAliveSuspended);
        replaced = std::exchange(m_stream->pending, fresh);
    }
    // An earlier connect still pending gives way; its thread closes its manager.
    if (replaced)
        replaced->AbortConnect();
    std::thread(
        [state = m_stream, fresh, address, port]
        {
            const bool connected = fresh->Connect(address, port);
            // By default the thread closes its own manager: the connect failed, a newer one took
            // its place or the transport closed. Only a successful swap makes it close the former
            // link instead.
            std::shared_ptr<Network::TCPPacketManager> toClose = fresh;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // An attempt that was replaced no longer matches pending, so its failure is not
                // reported as a refusal of the newer one.
                if (!state->closed && state->pending == fresh)
                {
                    state->pending.reset();
                    if (connected)
                        toClose = std::exchange(state->current, fresh);
                    else
                        state->refused = true;
                }
            }
            toClose->Close();
        })
        .detach();
    return true;
}

// Reading clears the flag, so several failures between two calls are reported once.
bool NetworkClientTransport::TakeStreamRefused()
{
    std::lock_guard<std::mutex> lock(m_stream->mutex);
    return std::exchange(m_stream->refused, false);
}

ClientTransportFactory NetworkClientTransport::Factory()
{
    return [](uint16_t localUdpPort) { return std::make_shared<NetworkClientTransport>(localUdpPort); };
}

#pragma once

// What the multiplayer client needs of the network: its datagram socket and its TCP link to the server, each
// with worker threads behind queues so that the frame thread only copies packets in and out. The client owns
// one transport from Init to Deinit (shared by copies of the owner's handle).
//
// NullClientTransport is the transport of a client without a network: it takes every packet, sends none and
// receives none. NetworkClientTransport (NetworkClientTransport.h) is the real one. Tests install a recording
// transport to see what the client sends and to hand it what a server would.

#include <cstdint>
#include <functional>
#include <memory>

#include "Multiplayer/NetworkPacket.h"
#include "TsApi.h"

class TS_API IClientTransport
{
public:
    virtual ~IClientTransport() = default;

    // Queues one datagram for its destination (and broadcast flag); returns at once.
    virtual void Send(const Network::Packet& packet) = 0;
    // Queues one piece of a TCP message for the connected server.
    virtual void SendStream(const Network::Packet& piece) = 0;
    // While suspended, the TCP link sends no keep-alive notice between the pieces of one message.
    virtual void SetKeepAliveSuspended(bool suspended) = 0;
    // Closes the datagram socket and the TCP connection; the transport sends nothing afterwards.
    virtual void Close() = 0;
    // The oldest datagram received and not yet taken (its source as the packet's address and port), or an
    // empty packet.
    virtual Network::Packet Receive() { return {}; }
    // The oldest piece of the TCP stream received and not yet taken, or an empty packet.
    virtual Network::Packet ReceiveStream() { return {}; }
    // Connects the TCP link to `address` and `port` (replacing an earlier link); false when it was refused. A
    // transport may connect in the background: it returns true at once, and TakeStreamRefused reports later.
    virtual bool ConnectStream(uint32_t /*address*/, uint16_t /*port*/) { return false; }
    // True once after a background connect was refused.
    virtual bool TakeStreamRefused() { return false; }
};

class TS_API NullClientTransport final : public IClientTransport
{
public:
    void Send(const Network::Packet&) override {}
    void SendStream(const Network::Packet&) override {}
    void SetKeepAliveSuspended(bool) override {}
    void Close() override {}
};

// Makes the transport of Init; its argument is the local UDP port (0: any).
using ClientTransportFactory = std::function<std::shared_ptr<IClientTransport>(uint16_t localUdpPort)>;

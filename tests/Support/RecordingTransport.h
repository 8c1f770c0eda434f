#pragma once

// A transport for a multiplayer client that keeps what the client sends: every datagram, every piece of a
// TCP message, the keep-alive switches, the TCP connections asked for and the closing, in a log the test holds;
// and hands the client what the test queues there as received.

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "Multiplayer/ClientTransport.h"
#include "Multiplayer/PacketHeader.h"
#include "Support/ClientRecording.h"

namespace TestSupport
{

struct TransportLog
{
    // The local UDP port the client asked for.
    uint16_t localPort = 0;
    int transportsMade = 0;
    std::vector<Network::Packet> datagrams;
    std::vector<Network::Packet> streamPieces;
    // Every keep-alive switch in order (true: suspended), and the number of stream pieces sent before it.
    std::vector<std::pair<bool, size_t>> keepAliveSwitches;
    int closes = 0;
    // What the client receives next (datagrams with their source as address and port), and the answer to a TCP
    // connection; each connection asked for, in order.
    std::deque<Network::Packet> incoming;
    std::deque<Network::Packet> incomingStream;
    bool connectSucceeds = true;
    std::vector<std::pair<uint32_t, uint16_t>> connects;

    // The records of the datagrams from index `from` on that hold whole records (update packets not cut).
    std::vector<RecordedUpdate> Records(size_t from = 0) const
    {
        std::vector<RecordedUpdate> records;
        for (size_t i = from; i < datagrams.size(); ++i)
        {
            const Network::Packet& packet = datagrams[i];
            UDPPacketHeader header;
            std::memcpy(&header, packet.GetData() + 4, sizeof(header));
            if (header.type != PacketType::StateUpdates || header.groupSize != 1)
                continue;
            for (RecordedUpdate& record : SplitRecords(packet.GetData() + PacketLayout::k_headerSize,
                                                       packet.GetLength() - PacketLayout::k_headerSize))
                records.push_back(std::move(record));
        }
        return records;
    }
};

class RecordingTransport final : public IClientTransport
{
public:
    explicit RecordingTransport(std::shared_ptr<TransportLog> log) : m_log(std::move(log)) {}

    void Send(const Network::Packet& packet) override { m_log->datagrams.push_back(Copy(packet)); }
    void SendStream(const Network::Packet& piece) override { m_log->streamPieces.push_back(Copy(piece)); }
    void SetKeepAliveSuspended(bool suspended) override
    {
        m_log->keepAliveSwitches.emplace_back(suspended, m_log->streamPieces.size());
    }
    void Close() override { ++m_log->closes; }
    Network::Packet Receive() override { return Take(m_log->incoming); }
    Network::Packet ReceiveStream() override { return Take(m_log->incomingStream); }
    bool ConnectStream(uint32_t address, uint16_t port) override
    {
        m_log->connects.emplace_back(address, port);
        return m_log->connectSucceeds;
    }

    // A factory that makes recording transports writing into `log`.
    static ClientTransportFactory Factory(std::shared_ptr<TransportLog> log)
    {
        return [log](uint16_t localPort) {
            log->localPort = localPort;
            ++log->transportsMade;
            return std::make_shared<RecordingTransport>(log);
        };
    }

private:
    static Network::Packet Take(std::deque<Network::Packet>& queue)
    {
        if (queue.empty())
            return {};
        Network::Packet packet = queue.front();
        queue.pop_front();
        return packet;
    }
    // The bytes as they were when sent (the client may change kept packets later).
    static Network::Packet Copy(const Network::Packet& packet)
    {
        Network::Packet copy(packet.GetData(), packet.GetLength());
        copy.SetDestination(packet.GetPort(), packet.GetAddress());
        copy.SetBroadcast(packet.GetBroadcast());
        return copy;
    }

    std::shared_ptr<TransportLog> m_log;
};

} // namespace TestSupport

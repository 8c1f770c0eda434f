// Arbitrary bytes as what peers send over a room's network: datagrams and TCP pieces reaching the server from
// its clients, and datagrams and TCP pieces reaching a joined client from its server.
//
// Input: chunks of one kind byte, a uint16 length (little-endian) and that many bytes (cut at the input's end).
// Kind mod 4: 0 a datagram to the server from 127.0.0.1 and a port chosen by bits 2-3 of the kind byte (so that
// several clients are admitted); 1 a piece of the TCP stream of the seat of slot 1 (held by the first client
// admitted); 2 a datagram to the client from the server; 3 a piece of the client's TCP stream. The client takes
// its packets in a frame step after each chunk. Nothing may crash or read outside the bytes, and afterwards both
// world states must still be whole: their global blocks keep their sizes and their slot tables still read back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace MultiplayerPeerFuzzLocal
{
void Quiet(const char*, va_list) {}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr uint32_t k_loopback = 0x7F000001u;

// Hands the client what the input says the server sent; sends nowhere.
struct Inbox
{
    std::deque<Network::Packet> datagrams;
    std::deque<Network::Packet> pieces;
};

class FuzzTransport final : public IClientTransport
{
public:
    explicit FuzzTransport(std::shared_ptr<Inbox> inbox) : m_inbox(std::move(inbox)) {}
    void Send(const Network::Packet&) override {}
    void SendStream(const Network::Packet&) override {}
    void SetKeepAliveSuspended(bool) override {}
    void Close() override {}
    Network::Packet Receive() override { return Take(m_inbox->datagrams); }
    Network::Packet ReceiveStream() override { return Take(m_inbox->pieces); }
    bool ConnectStream(uint32_t, uint16_t) override { return true; }

private:
    static Network::Packet Take(std::deque<Network::Packet>& queue)
    {
        if (queue.empty())
            return {};
        Network::Packet packet = queue.front();
        queue.pop_front();
        return packet;
    }
    std::shared_ptr<Inbox> m_inbox;
};

void CheckWhole(const StateSync::WorldState& world)
{
    Check(world.GetGlobalBlock().GetSize() == StateSync::k_globalBlockSize);
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Stream out(file, QVSerialisation::Stream::Direction::Writing);
    world.GetSlots().Write(out);
    StateSync::StateSlotTable again;
    file.Seek(0);
    QVSerialisation::Stream in(file, QVSerialisation::Stream::Direction::Reading);
    again.Read(in);
}
} // namespace MultiplayerPeerFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MultiplayerPeerFuzzLocal;
    static const bool quiet = []
    {
        LoggingFunc = Quiet;
        auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        presenter->QueueAnswer(Platform::MessageBoxAnswer::No);
        Platform::SetMessageBoxPresenter(presenter);
        return true;
    }();
    (void)quiet;

    MultiplayerServer server;
    StateSync::WorldState clientWorld;
    auto inbox = std::make_shared<Inbox>();
    MultiplayerClient client(&clientWorld, [inbox](uint16_t) { return std::make_shared<FuzzTransport>(inbox); });
    client.Init();
    ServerInfo joined;
    joined.address = k_loopback;
    joined.name = "room";
    client.Connect(joined, "");

    size_t at = 0;
    while (at + 3 <= size)
    {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        at += 3;
        // An exact-size copy, so that the sanitizer sees any read past the chunk.
        Network::Packet packet(reinterpret_cast<const char*>(data + at), length);
        at += length;
        if (packet.IsEmpty())
            continue;
        switch (kind % 4)
        {
        case 0:
            packet.SetDestination(uint16_t(40000 + ((kind >> 2) & 3)), k_loopback);
            server.ProcessUDPPacket(packet);
            break;
        case 1:
            packet.SetDestination(40000, k_loopback);
            server.ProcessTCPPacket(1, packet);
            break;
        case 2:
            packet.SetDestination(PacketLayout::k_serverPort, k_loopback);
            inbox->datagrams.push_back(packet);
            client.Update(0.01f);
            break;
        default:
            inbox->pieces.push_back(packet);
            client.Update(0.01f);
            break;
        }
    }
    CheckWhole(server.GetWorldState());
    CheckWhole(clientWorld);
    return 0;
}

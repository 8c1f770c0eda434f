// A full room on a network of its own: the server and 31 clients in this process, each client with its own
// world state and its own sockets, driven one frame step after another by the test; and the server against peers
// that take more than their share (seats that never read, messages left unfinished, a flood of senders that
// never answer), its memory read from /proc. Every wait is for the
// server's next tick (its observer reports each one); the ticks a phase may take are counted, not timed. A
// manual clock drives both sides' time-outs, advanced a second at a time once every remaining client has been
// heard, so that only the client meant to fall silent does.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Multiplayer/UDPPacketManager.h"
#include "Multiplayer/WireCodec.h"
#include "Platform/Clock.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LogCapture.h"
#include "Support/TestNetwork.h"

namespace RoomNetTestLocal
{

constexpr uint32_t k_loopback = 0x7F000001u;
constexpr size_t k_clients = 31;
constexpr uint32_t k_fullRoom = 0xFFFFFFFEu;

std::vector<char> SerialisedTable(const StateSync::StateSlotTable& table)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
    table.Write(stream);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

glm::mat4 PoseOf(uint32_t slot)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(float(slot), 0.5f * float(slot), -1.0f));
}

// One user: a world state, a client over the network and its transport (for the seeded loss).
struct Peer
{
    StateSync::WorldState world;
    std::shared_ptr<NetworkClientTransport> transport;
    std::unique_ptr<MultiplayerClient> client;

    Peer()
    {
        client = std::make_unique<MultiplayerClient>(&world, [this](uint16_t port) {
            transport = std::make_shared<NetworkClientTransport>(port);
            // 31 clients share this process: a client whose frames fall behind the server's ticks (a slow
            // machine) keeps the newest 2 MiB it was sent, some twenty ticks of a full room, not 32 MiB each.
            transport->GetUDPManager().SetReceiveQueueLimit(size_t(2) << 20);
            return transport;
        });
    }
};

// A datagram socket that plays a client by hand: what it receives, and keep-alives it sends.
class RawPeer
{
public:
    RawPeer()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(k_loopback);
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        timeval limit{30, 0}; // only a guard against a hang: every read follows datagrams the server sends each tick
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~RawPeer() { ::close(m_socket); }
    // `ack`: the server's datagram it acknowledges (0 and no bits: none, as a sender that never reads).
    void SendKeepAlive(uint32_t sequence, uint32_t ack = 0)
    {
        UDPPacketHeader header;
        header.sequence = sequence;
        header.ack = ack;
        header.type = PacketType::KeepAlive;
        char bytes[PacketLayout::k_headerSize];
        WireCodec::WriteHeader(bytes, header);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(k_loopback);
        to.sin_port = htons(PacketLayout::k_serverPort);
        ::sendto(m_socket, bytes, sizeof(bytes), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    // Reads until a world-state datagram and acknowledges it, as a client that takes part does.
    bool AcknowledgeAState(uint32_t sequence)
    {
        for (int read = 0; read < 2000; ++read)
        {
            const std::vector<char> datagram = Read();
            const auto header = WireCodec::ReadHeader(datagram.data(), datagram.size());
            if (datagram.empty())
                return false;
            if (header && header->type == PacketType::WorldStateDelta)
            {
                SendKeepAlive(sequence, header->sequence);
                return true;
            }
        }
        return false;
    }
    std::vector<char> Read()
    {
        std::vector<char> buffer(65536);
        const ssize_t got = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        buffer.resize(got > 0 ? size_t(got) : 0);
        return buffer;
    }
    uint16_t Port() const
    {
        sockaddr_in local{};
        socklen_t size = sizeof(local);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }

private:
    int m_socket = -1;
};

class Room
{
public:
    Room()
    {
        m_clock.SetWallOrigin(1'700'000'000);
        m_clock.Set(1'000'000'000'000ull);
        Platform::SetManualClockSource(&m_clock);
        m_server.SetTickObserver([this](const MultiplayerServer::TickReport& report) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_ticks;
            m_last = report;
            m_last.global = nullptr;
            m_last.slotTable = nullptr;
            m_last.imageName = nullptr;
            m_imageName = *report.imageName;
            // A server run again numbers its states from 0 again.
            if (!m_sent.empty() && m_sent.rbegin()->first >= uint32_t(report.stateId))
                m_sent.clear();
            m_sent[uint32_t(report.stateId)] = {*report.global, *report.slotTable};
            // As many as the server may tick between a client's frame and the check after the last client's:
            // under the thread sanitizer on a loaded machine up to a hundred ticks a frame step, and more when
            // the clients fall behind (12 KB each).
            while (m_sent.size() > 4096)
                m_sent.erase(m_sent.begin());
            m_tick.notify_all();
        });
    }
    ~Room()
    {
        m_server.Stop();
        peers.clear();
        Platform::SetManualClockSource(nullptr);
    }

    MultiplayerServer& Server() { return m_server; }

    // Waits for the server's next tick; false when the server does not tick (a guard, not a measure).
    bool NextTick()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t seen = m_ticks;
        return m_tick.wait_for(lock, std::chrono::seconds(30), [&] { return m_ticks > seen; });
    }
    MultiplayerServer::TickReport LastTick()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    // The name of the server's image after its last tick.
    std::string ImageName()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_imageName;
    }
    // What the server sent with a state id, if it is still kept here.
    bool SentState(uint32_t id, std::vector<char>& global, std::vector<char>& table)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_sent.find(id);
        if (found == m_sent.end())
            return false;
        global = found->second.first;
        table = found->second.second;
        return true;
    }

    // Frame steps of every live client, each followed by a server tick, until `done` holds; at most `ticks`.
    bool Drive(const std::function<bool()>& done, int ticks = 300)
    {
        for (int i = 0; i < ticks; ++i)
        {
            for (auto& peer : peers)
                if (peer)
                    peer->client->Update(1.0f / 90.0f);
            if (done())
                return true;
            if (!NextTick())
                return false;
        }
        return done();
    }

    // `ticks` frame steps, each followed by a tick; false when the server does not tick.
    bool Ticks(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            for (auto& peer : peers)
                if (peer)
                    peer->client->Update(1.0f / 90.0f);
            if (!NextTick())
                return false;
        }
        return true;
    }

    // Advances the manual clock one second once every client of the server's list but `except` has been heard
    // at the current second, so that no other client looks silent.
    bool AdvanceSecond(uint32_t exceptSlot = 0)
    {
        const int64_t now = int64_t(m_clock.Get() / 1'000'000'000ull);
        // A tick first: datagrams sent before the call are handled at this second, not the next.
        if (!NextTick())
            return false;
        const bool heard = Drive([&] {
            const MultiplayerServer::TickReport tick = LastTick();
            for (const MultiplayerServer::ClientInfo& client : tick.clients)
                if (client.slot != exceptSlot && client.heardAt != now)
                    return false;
            return true;
        });
        m_clock.AdvanceSeconds(1.0);
        return heard;
    }

    // The manual clock's whole seconds, as the server counts a client's silence.
    int64_t NowSeconds() const { return int64_t(m_clock.Get() / 1'000'000'000ull); }

    std::vector<std::unique_ptr<Peer>> peers;

private:
    Platform::ManualClockSource m_clock;
    MultiplayerServer m_server;
    std::mutex m_mutex;
    std::condition_variable m_tick;
    uint64_t m_ticks = 0;
    MultiplayerServer::TickReport m_last;
    std::string m_imageName;
    std::map<uint32_t, std::pair<std::vector<char>, std::vector<char>>> m_sent;
};

// Whether the client's live state is the server's state of the id it holds (the global block carries the
// server's state number in its first bytes).
::testing::AssertionResult SameAsServer(Room& room, const Peer& peer)
{
    uint32_t id = 0;
    std::memcpy(&id, peer.world.GetGlobalBytes(), sizeof(id));
    std::vector<char> global;
    std::vector<char> table;
    if (!room.SentState(id, global, table))
        return ::testing::AssertionFailure() << "state " << id << " is no longer kept";
    for (size_t i = 0; i < global.size(); ++i)
        if (global[i] != peer.world.GetGlobalBytes()[i])
            return ::testing::AssertionFailure() << "state " << id << ": global byte " << i << " differs";
    if (SerialisedTable(peer.world.GetSlots()) != table)
        return ::testing::AssertionFailure() << "state " << id << ": the slot table differs";
    return ::testing::AssertionSuccess();
}

bool AllSameAsServer(Room& room)
{
    for (const auto& peer : room.peers)
        if (peer && !SameAsServer(room, *peer))
            return false;
    return true;
}

void SendVoice(Peer& peer, uint32_t slot, int frame)
{
    std::array<int16_t, StateSync::k_audioSamplesPerFrame> samples;
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(slot * 1000 + frame * 7 + int(i % 97));
    peer.client->UpdateAudioBuffer(samples.data(), samples.size() * sizeof(int16_t), double(frame));
}

double VoiceTime(const StateSync::WorldState& world, uint32_t slot)
{
    double time = 0.0;
    std::memcpy(&time, world.GetUserAudioBytes() + slot * StateSync::k_audioEntrySize + StateSync::k_audioTimeOffset,
                sizeof(time));
    return time;
}

} // namespace RoomNetTestLocal

using namespace RoomNetTestLocal;

TEST(Room, ThirtyOneClientsShareOneRoomThroughLossAKilledClientAndARestartedServer)
{
    TS_RUN_IN_TEST_NETWORK();
    TestSupport::LogCapture log;
    Room room;
    room.Server().Run("Lab room");

    // A hand-made client takes slot 1 and sees what every client is sent each tick: its world state, and a voice
    // message per user (slot 0 and its own) in three datagrams of 1,400 + 1,400 + 46 bytes.
    {
        RawPeer raw;
        raw.SendKeepAlive(0);
        ASSERT_TRUE(room.Drive([&] { return room.LastTick().clientSlots == 0b10; }));
        std::vector<std::vector<uint16_t>> voice; // the sizes of each voice message's datagrams
        bool sawState = false;
        for (int read = 0; read < 400 && (voice.size() < 3 || !sawState); ++read)
        {
            const std::vector<char> datagram = raw.Read();
            const auto header = WireCodec::ReadHeader(datagram.data(), datagram.size());
            ASSERT_TRUE(header.has_value());
            // Copies: the header is packed, and a comparison would bind a reference to an unaligned field.
            const uint32_t clientSlots = header->clientSlots;
            EXPECT_EQ(clientSlots, 0b10u);
            if (header->type == PacketType::WorldStateDelta)
            {
                int32_t slot = 0;
                std::memcpy(&slot, datagram.data() + PacketLayout::k_headerSize, sizeof(slot));
                EXPECT_EQ(slot, 1);
                // Voice goes only to a client that has acknowledged a state.
                if (!sawState)
                    raw.SendKeepAlive(1, header->sequence);
                sawState = true;
            }
            if (header->type != PacketType::StateUpdates)
                continue;
            if (header->groupID == 0)
                voice.emplace_back();
            if (!voice.empty())
            {
                voice.back().push_back(uint16_t(datagram.size()));
                const uint16_t groupSize = header->groupSize;
                EXPECT_EQ(groupSize, 3);
            }
        }
        ASSERT_GE(voice.size(), 2u);
        EXPECT_EQ(voice[1], (std::vector<uint16_t>{1400, 1400, 46}));
        // Silent for more than 10 s, it is removed, and the room is empty again.
        for (int second = 0; second < 12; ++second)
            ASSERT_TRUE(room.AdvanceSecond(1));
        ASSERT_TRUE(room.Drive([&] { return room.LastTick().clients.empty(); }, 20));
        EXPECT_TRUE(log.Contains("S: Lost connection with client: IP: 127.0.0.1 Port: " + std::to_string(raw.Port()) +
                                 " Slot: 1"));
    }

    // Discovery lists the server once, with its name, an open room and the processor hash.
    room.peers.push_back(std::make_unique<Peer>());
    MultiplayerClient& first = *room.peers[0]->client;
    first.Init();
    first.DiscoverLocalServers();
    ASSERT_TRUE(room.Drive([&] { return !first.GetLocalServerList().empty(); }, 50));
    ASSERT_EQ(first.GetLocalServerList().size(), 1u);
    const ServerInfo server = first.GetLocalServerList()[0];
    EXPECT_EQ(server.address, k_loopback);
    EXPECT_EQ(server.name, "Lab room");
    EXPECT_EQ(server.accessCode, "");
    EXPECT_EQ(server.procHash, StateProcessorRegister::GetProcessorHash());

    // Joining one after another, the clients take slots 1 to 31 in order.
    for (size_t i = 0; i < k_clients; ++i)
    {
        if (i > 0)
        {
            room.peers.push_back(std::make_unique<Peer>());
            room.peers[i]->client->Init();
        }
        MultiplayerClient& client = *room.peers[i]->client;
        client.Connect(server, "");
        client.SetIsMuted(false);
        ASSERT_TRUE(room.Drive([&] { return client.GetUserId() == int32_t(i + 1); }, 50)) << "client " << i;
    }
    ASSERT_TRUE(room.Drive([&] {
        for (const auto& peer : room.peers)
            if (peer->client->GetClientSlots() != k_fullRoom)
                return false;
        return true;
    }));
    EXPECT_EQ(room.Server().GetClientInfo().size(), k_clients);

    // A 32nd sender is refused on every datagram and never listed.
    {
        RawPeer refused;
        const size_t before = log.Count("S: Could not connect client, all slots full");
        for (uint32_t sequence = 0; sequence < 3; ++sequence)
            refused.SendKeepAlive(sequence);
        // Every client of the room has acknowledged a state, however far apart its frames are (on a loaded
        // machine the server ticks hundreds of times between two of them): none gives way to the sender.
        ASSERT_TRUE(room.Drive([&] {
            return log.Count("S: Could not connect client, all slots full") >= before + 3 || log.Contains("gives way");
        }));
        ASSERT_FALSE(log.Contains("gives way")) << log.Text().substr(log.Find("S: Client IP:"), 400);
        EXPECT_TRUE(log.Contains("all slots full: IP: 127.0.0.1 Port: " + std::to_string(refused.Port())));
        for (const MultiplayerServer::ClientInfo& client : room.Server().GetClientInfo())
            EXPECT_NE(client.port, int32_t(refused.Port()));
        EXPECT_EQ(room.Server().GetClientInfo().size(), k_clients);
    }

    // Every pose lands at its user's slot everywhere; a record for another user's slot changes nothing.
    for (size_t i = 0; i < k_clients; ++i)
        room.peers[i]->client->UpdateHeadTransform(PoseOf(uint32_t(i + 1)));
    const auto posesEverywhere = [&] {
        for (const auto& peer : room.peers)
            for (uint32_t slot = 1; slot <= k_clients; ++slot)
                if (peer->world.Get(StateSync::Global::HeadTransform, slot) != PoseOf(slot))
                    return false;
        return true;
    };
    ASSERT_TRUE(room.Drive(posesEverywhere));
    {
        // Client 1 (slot 2) sends its own head and, in the same datagram after it, slot 5's: once its own has
        // arrived everywhere, the other record has been handled too.
        std::vector<char> datagram(PacketLayout::k_headerSize);
        const UDPPacketHeader header = room.peers[1]->client->NewUDPPacketHeader(PacketType::StateUpdates);
        WireCodec::WriteHeader(datagram.data(), header);
        const auto append = [&datagram](int32_t slot, const glm::mat4& pose) {
            const uint32_t id = IStateProcessor::HeadTransform;
            datagram.insert(datagram.end(), reinterpret_cast<const char*>(&id), reinterpret_cast<const char*>(&id) + 4);
            datagram.insert(datagram.end(), reinterpret_cast<const char*>(&slot),
                            reinterpret_cast<const char*>(&slot) + 4);
            datagram.insert(datagram.end(), reinterpret_cast<const char*>(&pose),
                            reinterpret_cast<const char*>(&pose) + sizeof(pose));
        };
        append(2, PoseOf(70));
        append(5, PoseOf(99));
        Network::Packet packet(datagram.data(), datagram.size());
        room.peers[1]->client->PushUpdatePacket(packet);
    }
    ASSERT_TRUE(room.Drive([&] {
        for (const auto& peer : room.peers)
            if (peer->world.Get(StateSync::Global::HeadTransform, 2u) != PoseOf(70))
                return false;
        return true;
    }));
    for (const auto& peer : room.peers)
        EXPECT_EQ(peer->world.Get(StateSync::Global::HeadTransform, 5u), PoseOf(5)) << "a forged slot was applied";
    room.peers[1]->client->UpdateHeadTransform(PoseOf(2));

    // After quiet ticks every client holds the server's state byte for byte. Checked where it holds: the server
    // ticks on, and once the clients stop updating, the states they hold leave the last ones this room keeps.
    ASSERT_TRUE(room.Drive([&] { return AllSameAsServer(room); }, 100)) << [&] {
        for (const auto& peer : room.peers)
            if (const auto same = SameAsServer(room, *peer); !same)
                return std::string("slot ") + std::to_string(peer->client->GetUserId()) + ": " + same.message();
        return std::string();
    }();

    // Each user's voice frames reach every client at that user's entry, in the order they were sent, and every
    // client holds the same bytes for it.
    for (int frame = 1; frame <= 3; ++frame)
    {
        for (size_t i = 0; i < k_clients; ++i)
            SendVoice(*room.peers[i], uint32_t(i + 1), frame);
        bool inOrder = true;
        ASSERT_TRUE(room.Drive([&] {
            bool arrived = true;
            for (const auto& peer : room.peers)
                for (uint32_t slot = 1; slot <= k_clients; ++slot)
                {
                    const double time = VoiceTime(peer->world, slot);
                    inOrder = inOrder && time >= double(frame - 1);
                    arrived = arrived && time == double(frame);
                }
            return arrived;
        })) << "frame " << frame;
        EXPECT_TRUE(inOrder) << "frame " << frame;
        for (uint32_t slot = 1; slot <= k_clients; ++slot)
        {
            const char* reference = room.peers[0]->world.GetUserAudioBytes() + slot * StateSync::k_audioEntrySize;
            for (const auto& peer : room.peers)
                EXPECT_EQ(std::memcmp(peer->world.GetUserAudioBytes() + slot * StateSync::k_audioEntrySize, reference,
                                      StateSync::k_audioTimeOffset),
                          0)
                    << "slot " << slot;
            if (slot > 1)
            {
                EXPECT_NE(std::memcmp(room.peers[0]->world.GetUserAudioBytes() + StateSync::k_audioEntrySize,
                                      reference, StateSync::k_audioTimeOffset),
                          0)
                    << "slot " << slot << " holds user 1's frame";
            }
        }
    }

    // With a tenth of every client's datagrams lost (seeded), the states still arrive whole: a lost fragment or a
    // base the client no longer holds is not acknowledged, and the server sends against what was.
    for (size_t i = 0; i < k_clients; ++i)
        room.peers[i]->transport->GetUDPManager().SetReceiveLoss(1000 + i, 0.1);
    for (size_t i = 0; i < k_clients; ++i)
        room.peers[i]->client->UpdateHeadTransform(PoseOf(uint32_t(i + 40)));
    ASSERT_TRUE(room.Drive([&] {
        for (const auto& peer : room.peers)
            for (uint32_t slot = 1; slot <= k_clients; ++slot)
                if (peer->world.Get(StateSync::Global::HeadTransform, slot) != PoseOf(slot + 39))
                    return false;
        return true;
    }));
    ASSERT_TRUE(room.Drive([&] { return AllSameAsServer(room); }, 200));
    uint64_t dropped = 0;
    for (size_t i = 0; i < k_clients; ++i)
        dropped += room.peers[i]->transport->GetUDPManager().GetDroppedCount();
    EXPECT_GT(dropped, 0u);
    for (size_t i = 0; i < k_clients; ++i)
        room.peers[i]->transport->GetUDPManager().SetReceiveLoss(0, 0.0);

    // A client killed: after more than 1 s it is marked inactive, after more than 10 s removed; a new client
    // takes its slot (the lowest free) and is sent the whole state.
    constexpr uint32_t k_killedSlot = 6;
    room.peers[k_killedSlot - 1].reset();
    // Datagrams the client sent just before it was killed may still wait in the server's socket for its receive
    // worker, which a loaded machine runs late: the server hears them at a later second, and the silence counts
    // from then. The seconds go on until the server has heard nothing from it for two whole seconds.
    const auto killedHeardAt = [&] {
        for (const MultiplayerServer::ClientInfo& client : room.LastTick().clients)
            if (client.slot == k_killedSlot)
                return client.heardAt;
        return int64_t(-1);
    };
    ASSERT_TRUE(room.AdvanceSecond(k_killedSlot));
    for (int second = 0; second < 10 && room.NowSeconds() - killedHeardAt() < 2; ++second)
        ASSERT_TRUE(room.AdvanceSecond(k_killedSlot));
    ASSERT_EQ(room.NowSeconds() - killedHeardAt(), 2) << "the killed client is still heard";
    ASSERT_TRUE(room.Drive([&] { return room.peers[0]->world.Get(StateSync::Global::InactiveUsers, k_killedSlot); }));
    EXPECT_FALSE(room.peers[0]->world.Get(StateSync::Global::InactiveUsers, k_killedSlot + 1));
    for (int second = 2; second < 12; ++second)
        ASSERT_TRUE(room.AdvanceSecond(k_killedSlot));
    ASSERT_TRUE(room.Drive([&] { return room.peers[0]->client->GetClientSlots() == (k_fullRoom & ~(1u << k_killedSlot)); }));
    EXPECT_EQ(room.Server().GetClientInfo().size(), k_clients - 1);
    room.peers[k_killedSlot - 1] = std::make_unique<Peer>();
    MultiplayerClient& rejoined = *room.peers[k_killedSlot - 1]->client;
    rejoined.Init();
    rejoined.Connect(server, "");
    ASSERT_TRUE(room.Drive([&] { return rejoined.GetUserId() == int32_t(k_killedSlot); }, 50));
    ASSERT_TRUE(room.Drive([&] { return SameAsServer(room, *room.peers[k_killedSlot - 1]); }, 100));
    EXPECT_EQ(room.peers[k_killedSlot - 1]->world.Get(StateSync::Global::HeadTransform, 7u), PoseOf(46));
    ASSERT_TRUE(room.Drive([&] { return rejoined.GetClientSlots() == k_fullRoom; }));

    // The server stopped: after more than 5 s of silence every client gives it up; once it runs again they join
    // again and are sent the room's state.
    room.Server().Stop();
    for (int second = 0; second < 7; ++second)
    {
        for (auto& peer : room.peers)
            peer->client->Update(1.0f / 90.0f);
        // No tick to wait for: the clients are driven directly while the server is gone.
        Platform::GetManualClockSource()->AdvanceSeconds(1.0);
    }
    for (auto& peer : room.peers)
    {
        peer->client->Update(1.0f / 90.0f);
        EXPECT_EQ(peer->client->GetState(), MultiplayerClient::Offline);
    }
    EXPECT_TRUE(log.Contains("C: Lost connection with Lab room (127.0.0.1)"));
    room.Server().Run("Lab room");
    // All at once (the order of slots was shown above): every client gets a slot of its own.
    for (auto& peer : room.peers)
    {
        peer->client->Init();
        peer->client->Connect(server, "");
    }
    ASSERT_TRUE(room.Drive([&] {
        uint32_t slots = 0;
        for (const auto& peer : room.peers)
            if (const int32_t id = peer->client->GetUserId(); id > 0 && id < 32)
                slots |= 1u << id;
        return slots == k_fullRoom;
    }, 50));
    ASSERT_TRUE(room.Drive([&] { return AllSameAsServer(room); }, 100)) << [&] {
        for (const auto& peer : room.peers)
            if (const auto same = SameAsServer(room, *peer); !same)
                return std::string("slot ") + std::to_string(peer->client->GetUserId()) + ": " + same.message();
        return std::string();
    }();
    EXPECT_EQ(room.Server().GetClientInfo().size(), k_clients);
}

TEST(Room, AnImageSentByOneClientReachesEveryClientAndALateJoinerInPieces)
{
    TS_RUN_IN_TEST_NETWORK();
    Room room;
    room.Server().Run("Image room");
    ServerInfo server;
    server.address = k_loopback;
    server.name = "Image room";
    for (size_t i = 0; i < 3; ++i)
    {
        room.peers.push_back(std::make_unique<Peer>());
        room.peers[i]->client->Init();
        room.peers[i]->client->Connect(server, "");
        MultiplayerClient& client = *room.peers[i]->client;
        ASSERT_TRUE(room.Drive([&] { return client.GetUserId() == int32_t(i + 1); }, 50));
    }
    // 1 MiB of image bytes from the first client over its seat; the server sends it on in pieces of 32,768 bytes.
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) >> 7);
    QV::FileHandle image(new MemoryFileAppenable(), {});
    image.Write(bytes.data(), bytes.size());
    room.peers[0]->client->UpdateSupplementalImage("overview.png", image);
    const auto holds = [&bytes](const Peer& peer) {
        const QV::FileHandle& held = peer.world.GetSupplementalImage();
        return peer.world.GetSupplementalImageName() == "overview.png" && held.GetSize() == bytes.size() &&
               std::memcmp(held.GetPointerConst(), bytes.data(), bytes.size()) == 0;
    };
    ASSERT_TRUE(room.Drive([&] {
        for (const auto& peer : room.peers)
            if (!holds(*peer))
                return false;
        return true;
    }));

    // A client joining later is sent the image too (the server queues it on its seat in the tick that admits it).
    room.peers.push_back(std::make_unique<Peer>());
    Peer& late = *room.peers.back();
    late.client->Init();
    late.client->Connect(server, "");
    ASSERT_TRUE(room.Drive([&] { return holds(late); }));
    EXPECT_EQ(late.client->GetUserId(), 4);
}

namespace RoomNetTestLocal
{

// Under a sanitizer the resident memory holds its shadow and its quarantine of freed blocks as much as the
// engine's: the budget's own count is checked there, the system's only in a plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_residentIsTheEngines = false;
#else
constexpr bool k_residentIsTheEngines = true;
#endif

// The resident memory of this process, which runs the server, as the system counts it.
size_t ResidentBytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    size_t kilobytes = 0;
    while (std::fgets(line, sizeof(line), status))
        if (std::sscanf(line, "VmRSS: %zu kB", &kilobytes) == 1)
            break;
    std::fclose(status);
    return kilobytes * 1024;
}

constexpr size_t k_mebibyte = size_t(1) << 20;

// A TCP connection to a seat of the server, from this machine's address as its client's; it reads nothing (its
// receive buffer small, so that the server's writes to it stall at once).
int ConnectToSeat(uint32_t slot)
{
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(k_loopback);
    to.sin_port = htons(uint16_t(PacketLayout::k_firstSeatPort + slot));
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0)
    {
        ::close(handle);
        return -1;
    }
    return handle;
}

QV::FileHandle PatternImage(size_t size, int seed)
{
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + size_t(seed) * 17) >> 7);
    QV::FileHandle image(new MemoryFileAppenable(), {});
    image.Write(bytes.data(), bytes.size());
    return image;
}

bool HoldsImage(const Peer& peer, const std::string& name, size_t size)
{
    return peer.world.GetSupplementalImageName() == name && peer.world.GetSupplementalImage().GetSize() == size;
}

} // namespace RoomNetTestLocal

TEST(Room, SeatsThatNeverReadKeepTheServersMemoryWithinItsBudgetWhileTheOthersGetTheNewestImage)
{
    TS_RUN_IN_TEST_NETWORK();
    TestSupport::LogCapture log;
    Room room;
    room.Server().Run("Busy room");
    ServerInfo server;
    server.address = k_loopback;
    server.name = "Busy room";
    // Slot 1: the client that shares images; slots 2 to 4: hand-made clients whose seats a connection from this
    // machine (their address) takes that never reads; slot 5: a client that reads (the clock stands still, so
    // the silent ones are not given up).
    room.peers.push_back(std::make_unique<Peer>());
    room.peers[0]->client->Init();
    room.peers[0]->client->Connect(server, "");
    ASSERT_TRUE(room.Drive([&] { return room.peers[0]->client->GetUserId() == 1; }, 50));
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (uint32_t slot = 2; slot <= 4; ++slot)
    {
        silent.push_back(std::make_unique<RawPeer>());
        silent.back()->SendKeepAlive(0);
        ASSERT_TRUE(room.Drive([&] { return room.LastTick().clients.size() == slot; }, 50));
    }
    room.peers.push_back(std::make_unique<Peer>());
    room.peers[1]->client->Init();
    room.peers[1]->client->Connect(server, "");
    ASSERT_TRUE(room.Drive([&] { return room.peers[1]->client->GetUserId() == 5; }, 50));

    // Three connections to each silent seat: the first holds it, the other two are closed at once.
    std::vector<int> readers;
    for (uint32_t slot = 2; slot <= 4; ++slot)
        for (int i = 0; i < 3; ++i)
        {
            readers.push_back(ConnectToSeat(slot));
            ASSERT_GE(readers.back(), 0);
        }
    for (size_t i = 0; i < readers.size(); ++i)
    {
        if (i % 3 == 0)
            continue;
        pollfd wait{readers[i], POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 30000), 1) << "a second connection to one seat stays open"; // a guard
        char byte = 0;
        EXPECT_EQ(::recv(readers[i], &byte, 1, MSG_DONTWAIT), 0);
    }

    // Client 1 shares an 8 MiB image under a new name each time, once the server holds the one before.
    constexpr size_t k_imageBytes = 8 * k_mebibyte;
    const auto share = [&](int number) {
        const std::string name = "slide-" + std::to_string(number) + ".png";
        room.peers[0]->client->UpdateSupplementalImage(name, PatternImage(k_imageBytes, number));
        return room.Drive([&] { return room.ImageName() == name; });
    };
    ASSERT_TRUE(share(0));
    ASSERT_TRUE(room.Drive([&] { return HoldsImage(*room.peers[1], "slide-0.png", k_imageBytes); }));
    ASSERT_TRUE(room.Ticks(5));
    const size_t baseline = ResidentBytes();
    constexpr int k_images = 24;
    size_t peak = 0;
    size_t peakSeats = 0;
    for (int number = 1; number <= k_images; ++number)
    {
        ASSERT_TRUE(share(number)) << "image " << number;
        ASSERT_TRUE(room.Ticks(3));
        peak = std::max(peak, ResidentBytes());
        peakSeats = std::max(peakSeats, room.LastTick().seatBytes);
    }
    // Queued for every seat apiece and never written, the 24 images took 576 MiB more; what stays now is the
    // images under way and the newest, in the server, the seats and both clients, and the allocator's own.
    if (k_residentIsTheEngines)
    {
        EXPECT_LT(peak - std::min(peak, baseline), 160 * k_mebibyte)
            << "from " << baseline / k_mebibyte << " MiB to " << peak / k_mebibyte;
    }
    EXPECT_LE(peakSeats, MultiplayerServer::k_seatMemoryBytes);
    EXPECT_TRUE(log.Contains("skips")) << "a seat that skips to the newest image says so";
    // The client that reads has the newest image.
    const std::string newest = "slide-" + std::to_string(k_images) + ".png";
    ASSERT_TRUE(room.Drive([&] { return HoldsImage(*room.peers[1], newest, k_imageBytes); }));

    // The silent clients are given up (they acknowledged no state): their seats let their images go, and the
    // seats hold only the newest image, kept for peers that connect anew.
    for (int second = 0; second < 2; ++second)
    {
        ASSERT_TRUE(room.Ticks(3));
        Platform::GetManualClockSource()->AdvanceSeconds(1.0);
    }
    ASSERT_TRUE(room.Drive([&] {
        const MultiplayerServer::TickReport tick = room.LastTick();
        return tick.clients.size() == 2 && tick.seatBytes <= k_imageBytes + k_mebibyte;
    }));
    for (const int reader : readers)
        ::close(reader);
}

TEST(Room, MessagesThatSeatsLeaveUnfinishedAreCountedAgainstTheBudgetAndFreedWhenTheirPeersGo)
{
    TS_RUN_IN_TEST_NETWORK();
    TestSupport::LogCapture log;
    Room room;
    room.Server().Run("Upload room");
    // Eight hand-made clients hold slots 1 to 8 (the manual clock stands still, so none is given up).
    constexpr uint32_t k_seats = 8;
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (uint32_t slot = 1; slot <= k_seats; ++slot)
    {
        holders.push_back(std::make_unique<RawPeer>());
        holders.back()->SendKeepAlive(0);
        ASSERT_TRUE(room.Drive([&] { return room.LastTick().clients.size() == slot; }, 50));
    }
    ASSERT_TRUE(room.Ticks(5));
    const size_t baseline = ResidentBytes();
    // The room's (empty) image is held for the seats already.
    const size_t seatsBefore = room.LastTick().seatBytes;

    // Each seat is sent the start of a 60 MiB image message, 40 MiB of it, and never the rest.
    static constexpr uint64_t k_announced = 60ull << 20;
    static constexpr size_t k_sent = 40 * k_mebibyte;
    std::vector<int> uploads;
    for (uint32_t slot = 1; slot <= k_seats; ++slot)
    {
        uploads.push_back(ConnectToSeat(slot));
        ASSERT_GE(uploads.back(), 0);
    }
    std::vector<std::thread> senders;
    std::atomic<size_t> cutOff{0};
    for (const int upload : uploads)
        senders.emplace_back([upload, &cutOff] {
            std::vector<char> chunk(256 * 1024, 'i');
            std::memcpy(chunk.data(), &k_announced, sizeof(k_announced));
            const uint32_t id = IStateProcessor::SupplementalImage;
            std::memcpy(chunk.data() + 8, &id, sizeof(id));
            for (size_t sent = 0; sent < k_sent;)
            {
                const ssize_t wrote = ::send(upload, chunk.data(), std::min(chunk.size(), k_sent - sent), MSG_NOSIGNAL);
                if (wrote <= 0)
                {
                    ++cutOff;
                    return;
                }
                sent += size_t(wrote);
                std::memset(chunk.data(), 'i', 12);
            }
        });
    size_t peak = 0;
    size_t peakSeats = 0;
    std::atomic<bool> sending{true};
    std::thread joiner([&] {
        for (std::thread& sender : senders)
            sender.join();
        sending = false;
    });
    ASSERT_TRUE(room.Drive(
        [&] {
            peak = std::max(peak, ResidentBytes());
            peakSeats = std::max(peakSeats, room.LastTick().seatBytes);
            return !sending.load();
        },
        30000));
    joiner.join();
    ASSERT_TRUE(room.Ticks(25));
    peak = std::max(peak, ResidentBytes());
    // Five messages of 60 MiB fit the budget; the other three seats' connections are closed.
    EXPECT_EQ(log.Count("S: No room for a message of 62914560 bytes"), 3u);
    EXPECT_EQ(cutOff.load(), 3u);
    EXPECT_LE(peakSeats, MultiplayerServer::k_seatMemoryBytes);
    if (k_residentIsTheEngines)
    {
        EXPECT_LE(peak - baseline, MultiplayerServer::k_seatMemoryBytes + 32 * k_mebibyte);
    }

    // The peers go: what they left unfinished is freed (it stayed, 320 MiB of it, before).
    for (const int upload : uploads)
        ::close(upload);
    ASSERT_TRUE(room.Drive([&] { return room.LastTick().seatBytes == seatsBefore; }));
    if (k_residentIsTheEngines)
    {
        EXPECT_LT(ResidentBytes() - std::min(ResidentBytes(), baseline), 48 * k_mebibyte)
            << "from " << baseline / k_mebibyte << " MiB to " << ResidentBytes() / k_mebibyte;
    }
    EXPECT_EQ(room.LastTick().clients.size(), k_seats);
}

TEST(Room, AFloodOfSendersThatNeverAnswerGivesWayToRealClientsAndARefusedClientSaysWhy)
{
    TS_RUN_IN_TEST_NETWORK();
    TestSupport::LogCapture log;
    Room room;
    room.Server().Run("Lab room");
    ServerInfo server;
    server.address = k_loopback;
    server.name = "Lab room";
    const size_t baseline = ResidentBytes();

    // Keep-alives from fresh ports, 80 a tick (2,000 in 25 ticks) and on while four real clients join. The clock
    // stands still: no slot is freed by time, only by a sender that answered nothing giving way.
    const auto flood = [](int count) {
        for (int i = 0; i < count; ++i)
        {
            RawPeer fresh;
            fresh.SendKeepAlive(0);
        }
    };
    flood(80);
    ASSERT_TRUE(room.Drive([&] { return room.LastTick().clients.size() == k_clients; }, 50));
    constexpr size_t k_real = 4;
    for (size_t i = 0; i < k_real; ++i)
    {
        room.peers.push_back(std::make_unique<Peer>());
        room.peers[i]->client->Init();
        room.peers[i]->client->Connect(server, "");
    }
    int sent = 80;
    ASSERT_TRUE(room.Drive(
        [&] {
            if (sent < 4000)
            {
                flood(80);
                sent += 80;
            }
            for (const auto& peer : room.peers)
                if (!peer->client->HasJoined() || peer->client->GetUserId() < 1)
                    return false;
            return true;
        },
        150))
        << "the real clients were kept out";
    EXPECT_TRUE(log.Contains("acknowledged none of"));
    if (k_residentIsTheEngines)
    {
        EXPECT_LT(ResidentBytes() - std::min(ResidentBytes(), baseline), 64 * k_mebibyte);
    }

    // Within a second or two the senders that answered nothing are gone; the real clients stay.
    for (int second = 0; second < 2; ++second)
    {
        ASSERT_TRUE(room.Ticks(3));
        Platform::GetManualClockSource()->AdvanceSeconds(1.0);
    }
    ASSERT_TRUE(room.Drive([&] { return room.LastTick().clients.size() == k_real; }, 50));
    EXPECT_TRUE(log.Contains("(it acknowledged no state)"));

    // Filled by clients that take part (27 hand-made ones answering a state each), the room refuses a fifth real
    // client, which is told so: it waits for a place, then ends the join saying the room is full.
    std::vector<std::unique_ptr<RawPeer>> members;
    for (size_t i = k_real; i < k_clients; ++i)
    {
        members.push_back(std::make_unique<RawPeer>());
        members.back()->SendKeepAlive(0);
        ASSERT_TRUE(room.Drive([&] { return room.LastTick().clients.size() == i + 1; }, 50));
        ASSERT_TRUE(members.back()->AcknowledgeAState(1));
    }
    ASSERT_TRUE(room.Ticks(20));
    room.peers.push_back(std::make_unique<Peer>());
    MultiplayerClient& refused = *room.peers.back()->client;
    refused.Init();
    refused.Connect(server, "");
    ASSERT_TRUE(room.Drive([&] { return refused.HeardRoomFull(); }, 100));
    EXPECT_EQ(refused.JoinStatusLine(), "<b>Waiting for a place in Lab room: the room is full</b>");
    for (int second = 0; second < 7 && refused.GetState() != MultiplayerClient::Offline; ++second)
    {
        ASSERT_TRUE(room.Ticks(3));
        Platform::GetManualClockSource()->AdvanceSeconds(1.0);
    }
    ASSERT_TRUE(room.Drive([&] { return refused.GetState() == MultiplayerClient::Offline; }, 20));
    EXPECT_EQ(refused.GetJoinFailure(), MultiplayerClient::JoinFailure::RoomFull);
    EXPECT_EQ(refused.JoinStatusLine(), "<b>Could not join Lab room: the room is full</b>");
    EXPECT_TRUE(log.Contains("C: Could not join Lab room (127.0.0.1): the room is full"));
    EXPECT_FALSE(log.Contains("C: Lost connection with Lab room"));
    for (size_t i = 0; i < k_real; ++i)
        EXPECT_EQ(room.peers[i]->client->GetState(), MultiplayerClient::Connected) << "client " << i;

    // A server that has gone answers nothing: the join ends saying so.
    room.Server().Stop();
    Peer late;
    late.client->Init();
    late.client->Connect(server, "");
    for (int second = 0; second < 7 && late.client->GetState() != MultiplayerClient::Offline; ++second)
    {
        late.client->Update(1.0f / 90.0f);
        Platform::GetManualClockSource()->AdvanceSeconds(1.0);
    }
    late.client->Update(1.0f / 90.0f);
    EXPECT_EQ(late.client->GetJoinFailure(), MultiplayerClient::JoinFailure::NoAnswer);
    EXPECT_EQ(late.client->JoinStatusLine(), "<b>Could not join Lab room: the server did not answer</b>");
    EXPECT_TRUE(log.Contains("C: Could not join Lab room (127.0.0.1): the server did not answer"));
}

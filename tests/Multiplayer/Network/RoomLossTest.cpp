// A room over a lossy link: the server and its clients in this process, every datagram between them through a
// relay of the test's own that drops some of them, both ways. Each user moves, then keeps still, and adds an
// arrow to the room's arrows; every client must end with every user's last pose and every arrow, although the
// datagrams that carried them may have been lost and nothing newer follows them. Every wait is for the server's
// next tick, bounded by a count of ticks.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/TestNetwork.h"

namespace RoomLossTestLocal
{

constexpr uint32_t k_loopback = 0x7F000001u;
constexpr size_t k_clients = 6;
constexpr int k_lastPose = 5;

// A datagram relay on the loopback: clients send to its port; it forwards each client's datagrams to the server
// from a socket of that client's own (so the server tells the clients apart as it would on a network), and the
// server's answers back from its port. The drop rule decides, on the relay's thread, which datagrams are lost.
class LossyRelay
{
public:
    using DropRule = std::function<bool(bool toServer, const char* bytes, size_t size)>;

    LossyRelay(uint16_t serverPort, DropRule drop) : m_serverPort(serverPort), m_drop(std::move(drop))
    {
        m_front = Bound();
        ::pipe2(m_wake, O_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~LossyRelay()
    {
        ::write(m_wake[1], "x", 1);
        m_thread.join();
        ::close(m_front);
        for (const auto& [key, socket] : m_upstream)
            ::close(socket);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    uint16_t Port() const
    {
        sockaddr_in local{};
        socklen_t size = sizeof(local);
        ::getsockname(m_front, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }
    uint64_t Dropped() const { return m_dropped.load(); }

private:
    static int Bound()
    {
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(k_loopback);
        ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        const int buffer = 4 << 20;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        return socket;
    }
    void Forward(int from, int to, const sockaddr_in& destination, bool toServer, std::vector<char>& buffer,
                 sockaddr_in* source)
    {
        socklen_t size = sizeof(sockaddr_in);
        sockaddr_in ignored{};
        const ssize_t got = ::recvfrom(from, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(source ? source : &ignored), &size);
        if (got <= 0)
            return;
        if (m_drop(toServer, buffer.data(), size_t(got)))
        {
            ++m_dropped;
            return;
        }
        ::sendto(to, buffer.data(), size_t(got), 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof(destination));
    }
    void Run()
    {
        std::vector<char> buffer(65536);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(k_loopback);
        server.sin_port = htons(m_serverPort);
        while (true)
        {
            std::vector<pollfd> ready{{m_wake[0], POLLIN, 0}, {m_front, POLLIN, 0}};
            std::vector<uint64_t> keys;
            for (const auto& [key, socket] : m_upstream)
            {
                ready.push_back({socket, POLLIN, 0});
                keys.push_back(key);
            }
            if (::poll(ready.data(), ready.size(), -1) <= 0)
                continue;
            if (ready[0].revents)
                return;
            if (ready[1].revents)
            {
                sockaddr_in client{};
                // Peek at the sender first: its datagram goes out through its own socket.
                socklen_t size = sizeof(client);
                char first = 0;
                if (::recvfrom(m_front, &first, 1, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&client),
                               &size) >= 0)
                {
                    const uint64_t key = uint64_t(client.sin_addr.s_addr) | uint64_t(client.sin_port) << 32;
                    if (!m_upstream.count(key))
                    {
                        m_upstream[key] = Bound();
                        m_clients[key] = client;
                    }
                    Forward(m_front, m_upstream[key], server, true, buffer, nullptr);
                }
            }
            for (size_t i = 2; i < ready.size(); ++i)
                if (ready[i].revents)
                    Forward(m_upstream[keys[i - 2]], m_front, m_clients[keys[i - 2]], false, buffer, nullptr);
        }
    }

    uint16_t m_serverPort;
    DropRule m_drop;
    int m_front = -1;
    int m_wake[2] = {-1, -1};
    std::map<uint64_t, int> m_upstream;
    std::map<uint64_t, sockaddr_in> m_clients;
    std::atomic<uint64_t> m_dropped{0};
    std::thread m_thread;
};

// Each datagram is lost with the given probability, each way, drawn from a seeded generator.
LossyRelay::DropRule RandomLoss(double fraction, uint64_t seed)
{
    auto generator = std::make_shared<std::mt19937_64>(seed);
    return [generator, fraction](bool, const char*, size_t) {
        return std::uniform_real_distribution<double>(0.0, 1.0)(*generator) < fraction;
    };
}

// The first datagram to the server holding any of these byte strings is lost, once for each string.
LossyRelay::DropRule LoseFirstCarrierOf(std::vector<std::string> pieces)
{
    auto left = std::make_shared<std::vector<std::string>>(std::move(pieces));
    return [left](bool toServer, const char* bytes, size_t size) {
        if (!toServer)
            return false;
        const std::string_view datagram(bytes, size);
        for (auto it = left->begin(); it != left->end(); ++it)
            if (datagram.find(*it) != std::string_view::npos)
            {
                left->erase(it);
                return true;
            }
        return false;
    };
}

glm::mat4 PoseOf(uint32_t slot, int step)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(float(slot), 0.25f * float(step), -1.0f - 0.5f * float(slot)));
}

DecoratorToolManagerRecords::Arrow ArrowOf(uint32_t slot)
{
    DecoratorToolManagerRecords::Arrow arrow;
    arrow.a = glm::vec4(0.1f * float(slot), 0.2f, 0.3f, 1.0f);
    arrow.b = glm::vec4(0.1f * float(slot), 0.7f, 0.3f, 1.0f);
    arrow.color = glm::ivec4(255, 40, 40, 255);
    arrow.length = 0.5f;
    arrow.aRadius = 0.01f;
    arrow.bRadius = 0.02f;
    arrow.id = int32_t(100 + slot);
    return arrow;
}

template<class T> std::string BytesOf(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

struct Peer
{
    StateSync::WorldState world;
    std::unique_ptr<MultiplayerClient> client;
    Peer() { client = std::make_unique<MultiplayerClient>(&world, NetworkClientTransport::Factory()); }
};

class LossyRoom
{
public:
    explicit LossyRoom(LossyRelay::DropRule drop)
    {
        m_server.SetTickObserver([this](const MultiplayerServer::TickReport&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_ticks;
            m_tick.notify_all();
        });
        m_server.Run("Lossy room");
        m_relay = std::make_unique<LossyRelay>(m_server.GetPort(), std::move(drop));
    }
    ~LossyRoom()
    {
        peers.clear();
        m_relay.reset();
        m_server.Stop();
    }

    ServerInfo Address() const
    {
        ServerInfo server;
        server.address = k_loopback;
        server.port = m_relay->Port();
        server.name = "Lossy room";
        return server;
    }
    uint64_t Dropped() const { return m_relay->Dropped(); }

    // A frame step of every client, then the server's next tick, until `done` holds; at most `ticks` rounds.
    bool Drive(const std::function<bool()>& done, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            for (auto& peer : peers)
                peer->client->Update(1.0f / 60.0f);
            if (done())
                return true;
            std::unique_lock<std::mutex> lock(m_mutex);
            const uint64_t seen = m_ticks;
            if (!m_tick.wait_for(lock, std::chrono::seconds(30), [&] { return m_ticks > seen; }))
                return false;
        }
        return done();
    }

    std::vector<std::unique_ptr<Peer>> peers;

private:
    MultiplayerServer m_server;
    std::unique_ptr<LossyRelay> m_relay;
    std::mutex m_mutex;
    std::condition_variable m_tick;
    uint64_t m_ticks = 0;
};

std::set<int32_t> ArrowIds(const StateSync::WorldState& world)
{
    std::set<int32_t> ids;
    for (const auto& arrow : world.GetSlots().Get<StateSync::Slot::ArrowDecorations>())
        ids.insert(arrow.id);
    return ids;
}

// The first client and slot whose state lacks a user's last pose, or "".
std::string MissingPose(const LossyRoom& room)
{
    for (const auto& observer : room.peers)
        for (const auto& user : room.peers)
        {
            const uint32_t slot = uint32_t(user->client->GetUserId());
            if (observer->world.Get(StateSync::Global::HeadTransform, slot) != PoseOf(slot, k_lastPose))
                return "user " + std::to_string(observer->client->GetUserId()) + " lacks the last pose of user " +
                       std::to_string(slot);
        }
    return "";
}

struct LossCase
{
    const char* name;
    std::function<LossyRelay::DropRule()> rule;
};

} // namespace RoomLossTestLocal

// The unity build joins this file with others of the folder: its names stay qualified.
namespace L = RoomLossTestLocal;

TEST(RoomLoss, EveryUsersLastPoseAndArrowReachEveryClientWhateverTheLinkLoses)
{
    TS_RUN_IN_TEST_NETWORK();
    std::vector<std::string> lastChanges;
    for (uint32_t slot = 1; slot <= L::k_clients; ++slot)
    {
        lastChanges.push_back(L::BytesOf(L::PoseOf(slot, L::k_lastPose)));
        lastChanges.push_back(L::BytesOf(L::ArrowOf(slot).a));
    }
    const std::vector<L::LossCase> cases = {
        {"10 % of the datagrams lost each way", [] { return L::RandomLoss(0.10, 11); }},
        {"20 % lost", [] { return L::RandomLoss(0.20, 12); }},
        {"30 % lost", [] { return L::RandomLoss(0.30, 13); }},
        {"the first datagram of each user's last pose and arrow lost", [&] { return L::LoseFirstCarrierOf(lastChanges); }},
    };
    for (const L::LossCase& loss : cases)
    {
        SCOPED_TRACE(loss.name);
        L::LossyRoom room(loss.rule());
        for (size_t i = 0; i < L::k_clients; ++i)
        {
            room.peers.push_back(std::make_unique<L::Peer>());
            room.peers.back()->client->Init();
            room.peers.back()->client->Connect(room.Address(), "");
        }
        // The clients join in any order; each needs its slot to share per-user state, and the test names the
        // poses and arrows by slot.
        ASSERT_TRUE(room.Drive([&] {
            std::set<int32_t> slots;
            for (const auto& peer : room.peers)
                slots.insert(peer->client->GetUserId());
            return slots.size() == L::k_clients && !slots.count(-1);
        }, 500));

        // Each user walks a few steps, then keeps still.
        for (int step = 1; step <= L::k_lastPose; ++step)
        {
            for (const auto& peer : room.peers)
                peer->client->UpdateHeadTransform(L::PoseOf(uint32_t(peer->client->GetUserId()), step));
            room.Drive([] { return false; }, 1);
        }
        EXPECT_TRUE(room.Drive([&] { return L::MissingPose(room).empty(); }, 500)) << L::MissingPose(room);

        // One after another, each user adds an arrow to the room's arrows as it holds them.
        std::set<int32_t> expected;
        for (const auto& peer : room.peers)
        {
            const uint32_t slot = uint32_t(peer->client->GetUserId());
            auto arrows = peer->world.GetSlots().Get<StateSync::Slot::ArrowDecorations>();
            arrows.push_back(L::ArrowOf(slot));
            peer->client->UpdateArrowDecorations(arrows);
            expected.insert(L::ArrowOf(slot).id);
            ASSERT_TRUE(room.Drive([&] {
                for (const auto& each : room.peers)
                    if (L::ArrowIds(each->world) != expected)
                        return false;
                return true;
            }, 500)) << "the arrow of user " << slot << " did not reach every client";
        }
        EXPECT_GT(room.Dropped(), 0u);
    }
}

// Seating at the conference table in mirror mode: the seat of each remote user, its chair, the turn towards
// the table, and the seats that the users of one room, joined over the real room server on a network of the
// test's own, give each other.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <set>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Room/RoomManager.h"
#include "Scene/Room/TableSeating.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/TestNetwork.h"

namespace
{
constexpr float k_pi = 3.14159265f;

class TableSeatingTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("TableSeatingTest"); }
    // The conference table with ten chairs: (-2..2, -1) along one side, (-2..2, 1) along the other.
    RoomManager* Room(int chairs = 10)
    {
        RoomManager* room = m_core.Room();
        room->SetTableSeating(1);
        room->SetChairCount(chairs);
        room->Update(0.016f);
        return room;
    }
    static glm::vec3 Chair(int index) { return index < 5 ? glm::vec3(float(index) - 2, -1, 0) : glm::vec3(float(index) - 7, 1, 0); }
    // The angle about z by which a head was turned (its first column started as +x).
    static float Turn(const glm::mat4& head) { return std::atan2(head[0][1], head[0][0]); }
    static float Wrapped(float angle) { return std::remainder(angle, 2.0f * k_pi); }

    SceneTest::SceneCore m_core;
};
} // namespace

TEST_F(TableSeatingTest, SeatsSkipTheLocalSlotAndTakeTheirChairsRaisedToSittingHeight)
{
    RoomManager* room = Room();
    const struct
    {
        int slot;
        int local;
        int chair;
    } cases[] = {
        // Local user in slot 2: slots 0, 1, 3, 4 sit on seats 0..3.
        {0, 2, 2}, {1, 2, 8}, {3, 2, 6}, {4, 2, 9},
        // Not connected (narration playback): slot 0 gets seat -1, which takes chair 2 like seat 0.
        {0, -1, 2},
        // Seats 1..9 in table order, then 10 and above on chair 2.
        {5, 99, 7}, {6, 99, 4}, {7, 99, 0}, {8, 99, 3}, {9, 99, 1}, {10, 99, 2}, {11, 12, 2}, {31, 1, 2},
        // Local user in slot 0: slot 6 is seat 5.
        {6, 0, 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << ", local " << c.local);
        glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(5, 6, 7));
        GetTableSeatedHeadTransform(head, c.slot, c.local, room);
        const glm::vec3 expected = Chair(c.chair) + glm::vec3(0, 0, 1.1f);
        EXPECT_NEAR(glm::distance(glm::vec3(head[3]), expected), 0.0f, 1e-5f);
        EXPECT_EQ(head[3][3], 1.0f);
    }
    EXPECT_EQ(GetTableSeatingCenter(), glm::vec3(0.0f, -0.9f, 1.3f));
}

TEST_F(TableSeatingTest, HeadsTurnTowardsTheTableByTheirSeatsSide)
{
    RoomManager* room = Room();
    const glm::vec3 c = GetTableSeatingCenter();
    // Seat -> chair as above; the turn is the base angle (pi up to seat 5, 0 above) plus the seat's factor
    // times the horizontal cosine g of the direction from the chair to the centre.
    const struct
    {
        int seat;
        int chair;
        float base;
        float factor;
    } cases[] = {
        {0, 2, k_pi, 1.1780972f},  {1, 8, k_pi, 1.1780972f},  {4, 5, k_pi, 1.1780972f},
        {5, 7, k_pi, -1.4137166f}, {6, 4, 0.0f, -1.4137166f}, {9, 1, 0.0f, -1.4137166f},
    };
    for (const auto& s : cases)
    {
        SCOPED_TRACE(testing::Message() << "seat " << s.seat);
        const glm::vec3 p = Chair(s.chair);
        const float g = (c.x - p.x) / std::sqrt((c.y - p.y) * (c.y - p.y) + (c.x - p.x) * (c.x - p.x));
        glm::mat4 head(1.0f);
        GetTableSeatedHeadTransform(head, s.seat, 99, room);
        EXPECT_NEAR(Wrapped(Turn(head) - (s.base + s.factor * g)), 0.0f, 1e-5f);
    }
    // Chair 2 stands straight in front of the centre (x equal): the base angle alone.
    glm::mat4 head(1.0f);
    GetTableSeatedHeadTransform(head, 0, 99, room);
    EXPECT_NEAR(Wrapped(Turn(head) - k_pi), 0.0f, 1e-5f);

    // A hand keeps its offset from the head, turned with it, and is carried to the seat.
    glm::mat4 hand = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.0f, 0.0f));
    GetTableSeatedHandTransform(hand, 0, 99, room);
    EXPECT_NEAR(glm::distance(glm::vec3(hand[3]), Chair(2) + glm::vec3(-0.1f, 0.0f, 1.1f)), 0.0f, 1e-5f);
}

TEST_F(TableSeatingTest, WithoutTenChairsEverySeatIsTheOriginTurnedByItsBaseAngle)
{
    for (RoomManager* room : {Room(9), static_cast<RoomManager*>(nullptr)})
    {
        SCOPED_TRACE(room ? "nine chairs" : "no room");
        for (int seat : {0, 3, 5, 6, 9, 14})
        {
            SCOPED_TRACE(seat);
            EXPECT_EQ(GetTableSeatPosition(seat, room), glm::vec3(0.0f));
            glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
            GetTableSeatedHeadTransform(head, seat, 99, room);
            EXPECT_EQ(glm::vec3(head[3]), glm::vec3(0.0f));
            EXPECT_NEAR(Wrapped(Turn(head) - (seat <= 5 ? k_pi : 0.0f)), 0.0f, 1e-5f);
        }
    }
}

// Four users join one room over the real server; each seats the other three from the slots the server gave.
TEST_F(TableSeatingTest, UsersOfOneRoomSeatEachOtherOnDistinctChairsFromTheServersSlots)
{
    TS_RUN_IN_TEST_NETWORK();
    RoomManager* room = Room();
    MultiplayerServer server;
    std::mutex mutex;
    std::condition_variable ticked;
    uint64_t ticks = 0;
    server.SetTickObserver([&](const MultiplayerServer::TickReport&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++ticks;
        ticked.notify_all();
    });
    // The next server tick; false when none comes (a guard against a hang, not a measure).
    const auto nextTick = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        const uint64_t seen = ticks;
        return ticked.wait_for(lock, std::chrono::seconds(30), [&] { return ticks > seen; });
    };
    server.Run("Table room");
    struct Peer
    {
        StateSync::WorldState world;
        std::unique_ptr<MultiplayerClient> client;
    };
    std::vector<std::unique_ptr<Peer>> peers;
    ServerInfo info;
    info.address = 0x7F000001u;
    info.name = "Table room";
    for (int i = 0; i < 4; ++i)
    {
        peers.push_back(std::make_unique<Peer>());
        Peer& peer = *peers.back();
        peer.client = std::make_unique<MultiplayerClient>(&peer.world, NetworkClientTransport::Factory());
        peer.client->Init();
        peer.client->Connect(info, "");
    }
    // Each user faces along its own slot's direction, so that a seated head shows whose it is.
    const auto pose = [](int slot) { return glm::rotate(glm::mat4(1.0f), 0.1f * float(slot), glm::vec3(0, 0, 1)); };
    const auto everyoneSeen = [&] {
        for (const auto& peer : peers)
            if (peer->client->GetUserId() >= 1)
                peer->client->UpdateHeadTransform(pose(peer->client->GetUserId()));
        for (const auto& peer : peers)
            for (const auto& other : peers)
            {
                const int slot = other->client->GetUserId();
                if (slot < 1 || (peer->client->GetClientSlots() >> slot & 1u) == 0)
                    return false;
                // The own head is kept in entry 0.
                if (other != peer && peer->world.Get(StateSync::Global::HeadTransform, size_t(slot)) != pose(slot))
                    return false;
            }
        return true;
    };
    bool seen = false;
    // A frame step of every user after each server tick, until every user holds every other's slot and pose.
    for (int step = 0; step < 300 && !seen; ++step)
    {
        for (auto& peer : peers)
            peer->client->Update(1.0f / 90.0f);
        seen = everyoneSeen();
        if (!seen)
        {
            ASSERT_TRUE(nextTick());
        }
    }
    ASSERT_TRUE(seen);
    std::set<int> slots;
    for (const auto& peer : peers)
        slots.insert(peer->client->GetUserId());
    EXPECT_EQ(slots, (std::set<int>{1, 2, 3, 4}));
    for (const auto& peer : peers)
    {
        const int self = peer->client->GetUserId();
        SCOPED_TRACE(testing::Message() << "seen by slot " << self);
        std::set<std::pair<int, int>> places;
        for (int slot = 1; slot <= 4; ++slot)
        {
            if (slot == self)
                continue;
            glm::mat4 head = peer->world.Get(StateSync::Global::HeadTransform, size_t(slot));
            GetTableSeatedHeadTransform(head, slot, self, room);
            // Slots 1..4 without the own one fill seats 1..3, the chairs 8, 6 and 9.
            const int seat = slot > self ? slot - 1 : slot;
            const int chair = seat == 1 ? 8 : seat == 2 ? 6 : 9;
            EXPECT_NEAR(glm::distance(glm::vec3(head[3]), Chair(chair) + glm::vec3(0, 0, 1.1f)), 0.0f, 1e-5f);
            // Turned towards the table from that user's own facing.
            glm::mat4 turnOnly(1.0f);
            GetTableSeatedHeadTransform(turnOnly, slot, self, room);
            EXPECT_NEAR(Wrapped(Turn(head) - Turn(turnOnly) - 0.1f * float(slot)), 0.0f, 1e-5f);
            places.insert({int(std::lround(head[3][0] * 10)), int(std::lround(head[3][1] * 10))});
        }
        EXPECT_EQ(places.size(), 3u) << "two users on one chair";
    }
    for (auto& peer : peers)
        peer->client->Disconnect();
    server.Stop();
}

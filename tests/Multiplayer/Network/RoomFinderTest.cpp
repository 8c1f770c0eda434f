// Finding a room before joining it: a room's place as a user writes it, and the discovery asked of one address
// or of the whole local network at a port, answered by real servers on a network of the test's own (two rooms,
// on two ports other than 80). A client joins the room found at its port, and the server lists it under the name
// its user shares.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Multiplayer/RoomFinder.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/TestNetwork.h"

namespace RoomFinderTestLocal
{
constexpr uint32_t k_loopback = 0x7F000001u;

struct AddressCase
{
    std::string text;
    bool valid;
    uint32_t address;
    uint16_t port;
    std::string reason; // a piece of the reason given
};

// A server whose ticks the test can wait for.
class TickingServer
{
public:
    TickingServer(uint16_t port, const std::string& name, const std::string& code)
    {
        m_server.SetPort(port);
        m_server.SetAccessCode(code);
        m_server.SetTickObserver([this](const MultiplayerServer::TickReport&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_ticks;
            m_tick.notify_all();
        });
        m_server.Run(name);
    }
    // The server's loop calls the observer until it stops: stopped before the members it touches go.
    ~TickingServer() { m_server.Stop(); }
    MultiplayerServer& Get() { return m_server; }
    // Frame steps of `client`, each followed by a server tick, until `done`; at most `ticks`.
    bool Drive(MultiplayerClient& client, const std::function<bool()>& done, int ticks = 300)
    {
        for (int i = 0; i < ticks; ++i)
        {
            client.Update(1.0f / 60.0f);
            if (done())
                return true;
            std::unique_lock<std::mutex> lock(m_mutex);
            const uint64_t seen = m_ticks;
            if (!m_tick.wait_for(lock, std::chrono::seconds(30), [&] { return m_ticks > seen; }))
                return false;
        }
        return done();
    }

private:
    MultiplayerServer m_server;
    std::mutex m_mutex;
    std::condition_variable m_tick;
    uint64_t m_ticks = 0;
};
} // namespace RoomFinderTestLocal

TEST(RoomFinder, ARoomsPlaceIsAnAddressAPortOrBoth)
{
    TS_RUN_IN_TEST_NETWORK(); // a host name the system does not know is not asked of a name server outside
    using Case = RoomFinderTestLocal::AddressCase;
    const std::vector<Case> cases = {
        {"10.1.2.3", true, 0x0A010203u, 80, ""},
        {"10.1.2.3:27800", true, 0x0A010203u, 27800, ""},
        {":27800", true, RoomFinder::k_broadcast, 27800, ""},
        {"localhost:81", true, RoomFinderTestLocal::k_loopback, 81, ""},
        {"", false, 0, 0, "no room address"},
        {"10.1.2.3:", false, 0, 0, "not a number from 1 to 65535"},
        {"10.1.2.3:0", false, 0, 0, "not a number from 1 to 65535"},
        {"10.1.2.3:65536", false, 0, 0, "not a number from 1 to 65535"},
        {"10.1.2.3:80a", false, 0, 0, "not a number from 1 to 65535"},
        {"no-such-room-host.invalid", false, 0, 0, "is no IPv4 address or host name"},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.text);
        std::string reason;
        const std::optional<RoomFinder::RoomAddress> parsed = RoomFinder::ParseRoomAddress(each.text, reason);
        ASSERT_EQ(parsed.has_value(), each.valid) << reason;
        if (parsed)
        {
            EXPECT_EQ(parsed->address, each.address);
            EXPECT_EQ(parsed->port, each.port);
        }
        else
            EXPECT_NE(reason.find(each.reason), std::string::npos) << reason;
    }
}

TEST(RoomFinder, RoomsAnswerAtTheirPortAndAClientJoinsTheOneFound)
{
    TS_RUN_IN_TEST_NETWORK();
    RoomFinderTestLocal::TickingServer lab(27800, "Lab", "lab42");
    RoomFinderTestLocal::TickingServer open(27801, "Open room", "");
    ASSERT_TRUE(lab.Get().IsListening());
    ASSERT_TRUE(open.Get().IsListening());
    EXPECT_EQ(lab.Get().GetPort(), 27800);

    // The whole network at one port hears only the room there, with its code and its state layout's hash.
    const std::vector<ServerInfo> atLab = RoomFinder::FindRooms(RoomFinder::k_broadcast, 27800, 0.5);
    ASSERT_EQ(atLab.size(), 1u);
    EXPECT_EQ(atLab[0].name, "Lab");
    EXPECT_EQ(atLab[0].accessCode, "lab42");
    EXPECT_EQ(atLab[0].address, RoomFinderTestLocal::k_loopback);
    EXPECT_EQ(atLab[0].port, 27800);
    EXPECT_EQ(atLab[0].procHash, StateProcessorRegister::GetProcessorHash());
    // One address at the other port; nobody at a third.
    const std::vector<ServerInfo> atOpen = RoomFinder::FindRooms(RoomFinderTestLocal::k_loopback, 27801, 2.0);
    ASSERT_EQ(atOpen.size(), 1u);
    EXPECT_EQ(atOpen[0].name, "Open room");
    EXPECT_EQ(atOpen[0].accessCode, "");
    EXPECT_TRUE(RoomFinder::FindRooms(RoomFinderTestLocal::k_loopback, 27802, 0.3).empty());

    // By its code, as the control channel asks without a room directory: given with an empty code, as the
    // directory gives a room, so that the client's own check lets it in.
    const ServerInfo byCode = RoomFinder::FindRoomByCode("lab42", 27800);
    EXPECT_EQ(byCode.name, "Lab");
    EXPECT_EQ(byCode.accessCode, "");
    EXPECT_EQ(RoomFinder::FindRoomByCode("lab4", 27800).name, "DNE");
    EXPECT_EQ(RoomFinder::FindRoomByCode("", 27801).name, "DNE");

    // The room found is joined at its port; the server lists the client under the name its user shares.
    ConfigManager::m_variables.SetString("avatarName", "Ada");
    StateSync::WorldState world;
    MultiplayerClient client(&world, NetworkClientTransport::Factory());
    client.Init();
    client.Connect(atLab[0], "lab42");
    ASSERT_TRUE(lab.Drive(client, [&] { return client.GetUserId() == 1; }));
    ASSERT_TRUE(lab.Drive(client, [&] {
        const std::vector<MultiplayerServer::ClientInfo> clients = lab.Get().GetClientInfo();
        return clients.size() == 1 && clients[0].name == "Ada";
    }));
    EXPECT_TRUE(open.Get().GetClientInfo().empty());
    client.Disconnect();
    client.Deinit();
}

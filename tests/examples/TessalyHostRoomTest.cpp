// `tessaly-host room serve` as a user runs it, on a network of the test's own (the room's seats are fixed TCP
// ports): it prints where the room is and each user who comes and goes, answers discovery with its access code,
// ends cleanly on SIGINT and SIGTERM, refuses a port it cannot take and options it does not know, and with a
// room directory (an HTTP server in this process) registers its code, reports its status every 10 s and cancels
// its code when it closes. The joining user is a client of this process, driven frame by frame while the test
// waits for the program's lines.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Multiplayer/RoomFinder.h"
#include "Online/OnlineTestServer.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ScratchFolder.h"
#include "Support/TestNetwork.h"
#include "examples/RoomTestSupport.h"

namespace TessalyHostRoomTestLocal
{
constexpr uint32_t k_loopback = 0x7F000001u;
constexpr uint16_t k_port = 27800;

struct Joiner
{
    StateSync::WorldState world;
    MultiplayerClient client{&world, NetworkClientTransport::Factory()};
};

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}
} // namespace TessalyHostRoomTestLocal

TEST(TessalyHostRoomTest, ServeTellsWhereTheRoomIsWhoComesAndGoesAndEndsCleanlyOnEitherSignal)
{
    TS_RUN_IN_TEST_NETWORK();
    namespace L = TessalyHostRoomTestLocal;
    using RoomTestSupport::HostProcess;
    TestSupport::ScratchFolder folder("TessalyHostRoomTestServe");
    ConfigManager::m_variables.SetString("avatarName", "Ada\x1b[2J");
    for (const int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        HostProcess serve(folder.Path() / std::to_string(signal), {"room", "serve", "--port", "27800", "--code", "lab42"},
                          RoomTestSupport::UserEnvironment(folder.Path() / std::to_string(signal)));
        ASSERT_TRUE(serve.WaitForOut("0 users in the room\n")) << serve.Error();
        // The test's network has its loopback only.
        EXPECT_TRUE(L::Has(serve.Out(), "\" open at 127.0.0.1:27800 (this machine only: no network interface is up), "
                                        "access code lab42\n"))
            << serve.Out();

        // It answers discovery at its port with its code; a user joins it there.
        const std::vector<ServerInfo> rooms = RoomFinder::FindRooms(L::k_loopback, L::k_port, 2.0);
        ASSERT_EQ(rooms.size(), 1u);
        EXPECT_EQ(rooms[0].accessCode, "lab42");
        L::Joiner ada;
        ada.client.Init();
        ada.client.Connect(rooms[0], "lab42");
        // The name a peer shares reaches the terminal without its control characters.
        ASSERT_TRUE(serve.WaitFor([&] {
            ada.client.Update(0.05f);
            return L::Has(serve.Out(), "user joined: Ada?[2J (slot 1, 127.0.0.1:");
        })) << serve.Out();
        EXPECT_TRUE(L::Has(serve.Out(), "); 1 user in the room\n")) << serve.Out();
        if (signal == SIGINT)
        {
            // Gone silent, the user is let go once the server gives it up (after 10 s).
            ada.client.Disconnect();
            ada.client.Deinit();
            ASSERT_TRUE(serve.WaitForOut("user left: Ada?[2J (slot 1, 127.0.0.1:")) << serve.Out();
            EXPECT_TRUE(L::Has(serve.Out(), "); 0 users in the room\n")) << serve.Out();
        }
        serve.Signal(signal);
        ASSERT_TRUE(serve.WaitForOut("room closed\n")) << serve.Error();
        EXPECT_EQ(serve.Finish(), 0) << serve.Error();
        EXPECT_TRUE(RoomFinder::FindRooms(L::k_loopback, L::k_port, 0.3).empty()) << "the room still answers";
    }
}

TEST(TessalyHostRoomTest, ServeRefusesAPortThatIsTakenAndOptionsItDoesNotKnow)
{
    TS_RUN_IN_TEST_NETWORK();
    using RoomTestSupport::HostProcess;
    TestSupport::ScratchFolder folder("TessalyHostRoomTestRefused");
    const std::map<std::string, std::string> environment = RoomTestSupport::UserEnvironment(folder.Path());

    const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(27801);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    {
        HostProcess serve(folder.Path() / "taken", {"room", "serve", "--port", "27801"}, environment);
        EXPECT_EQ(serve.Finish(), 1);
        EXPECT_NE(serve.Error().find("the room cannot take UDP port 27801 (Address already in use)"), std::string::npos)
            << serve.Error();
        EXPECT_EQ(serve.Out(), "");
    }
    ::close(taken);

    struct Case
    {
        std::vector<std::string> options;
        const char* message; // printed before the usage, where there is one
    };
    const std::vector<Case> cases = {
        {{"--port", "0"}, ""},
        {{"--port", "65536"}, ""},
        {{"--port", "80x"}, ""},
        {{"--port"}, ""},
        {{"--code", "a b"}, "an access code is 1 to 64 letters, digits, '-' or '_'"},
        {{"--licence", "key"}, ""},
        {{"--directory", "ftp://127.0.0.1"}, "the room directory is an http:// or https:// address"},
        {{"--directory", "http://127.0.0.1:9", "--code", "Lab-42"}, "an access code of 6 characters 0-9 and a-z"},
        {{"--name", "Lab"}, ""},
    };
    for (const Case& each : cases)
    {
        std::vector<std::string> arguments{"room", "serve"};
        arguments.insert(arguments.end(), each.options.begin(), each.options.end());
        SCOPED_TRACE(arguments.back());
        HostProcess serve(folder.Path() / "usage", arguments, environment);
        EXPECT_EQ(serve.Finish(), 2);
        EXPECT_NE(serve.Error().find("usage: tessaly-host"), std::string::npos) << serve.Error();
        EXPECT_NE(serve.Error().find(each.message), std::string::npos) << serve.Error();
        EXPECT_EQ(serve.Out(), "");
    }
}

TEST(TessalyHostRoomTest, WithADirectoryTheRoomRegistersItsCodeReportsItsUsersAndCancelsItsCodeOnClosing)
{
    TS_RUN_IN_TEST_NETWORK();
    namespace L = TessalyHostRoomTestLocal;
    using RoomTestSupport::HostProcess;
    TestSupport::ScratchFolder folder("TessalyHostRoomTestDirectory");
    OnlineTest::TestServer directory;
    directory.OnJson("/serverApp/", "");
    const std::string hash = StateProcessorRegister::GetProcessorHash();
    const auto status = [&](int users) {
        return "{\"Processor hash\":\"" + hash + "\",\"User count\":" + std::to_string(users) + "}\n";
    };
    const auto seen = [&](const std::string& path, const std::string& body) {
        for (const OnlineTest::SeenRequest& request : directory.Seen())
            if (request.method == "POST" && request.path.rfind(path, 0) == 0 && (body.empty() || request.body == body))
                return true;
        return false;
    };

    HostProcess serve(folder.Path(), {"room", "serve", "--port", "27800", "--code", "abc123", "--directory",
                                      directory.Url() + "/", "--licence", "lab-7"},
                      RoomTestSupport::UserEnvironment(folder.Path()));
    ASSERT_TRUE(serve.WaitForOut("registered with the room directory " + directory.Url() +
                                 " under access code abc123\n"))
        << serve.Out() << serve.Error();
    // The directory hears of the room at once, and files its code under the licence, from now, for a day.
    EXPECT_TRUE(seen("/serverApp/acceptServerStatus/", status(0)));
    bool scheduled = false;
    for (const OnlineTest::SeenRequest& request : directory.Seen())
        if (request.path.rfind("/serverApp/schedulePrivateInstance/", 0) == 0)
        {
            scheduled = true;
            EXPECT_EQ(request.method, "POST");
            const std::string tail = "/abc123/lab-7/1440/" + hash + "/";
            EXPECT_EQ(request.path.substr(request.path.size() - tail.size()), tail) << request.path;
        }
    EXPECT_TRUE(scheduled);

    // A user joins; the next report, 10 s after the first, counts them.
    const std::vector<ServerInfo> rooms = RoomFinder::FindRooms(L::k_loopback, L::k_port, 2.0);
    ASSERT_EQ(rooms.size(), 1u);
    L::Joiner user;
    user.client.Init();
    user.client.Connect(rooms[0], "abc123");
    ASSERT_TRUE(serve.WaitFor([&] {
        user.client.Update(0.05f);
        return seen("/serverApp/acceptServerStatus/", status(1));
    })) << serve.Out();

    serve.Signal(SIGTERM);
    ASSERT_TRUE(serve.WaitForOut("room closed\n")) << serve.Error();
    EXPECT_EQ(serve.Finish(), 0) << serve.Error();
    EXPECT_TRUE(seen("/serverApp/cancelScheduledRoom/abc123/", ""));
}

// Before its window opens, `view --join` finds the room or says why it cannot join, and ends with status 1 (2 for
// a usage error). No display is needed for that.
TEST(TessalyHostRoomTest, ViewSaysWhyItCannotJoinBeforeItsWindowOpens)
{
    TS_RUN_IN_TEST_NETWORK();
    using RoomTestSupport::HostProcess;
    TestSupport::ScratchFolder folder("TessalyHostRoomTestJoin");
    std::map<std::string, std::string> environment = RoomTestSupport::UserEnvironment(folder.Path());
    environment["DISPLAY"] = "";
    {
        HostProcess sample(folder.Path(), {"sample", "sample.tif", "16", "16", "8"}, environment);
        ASSERT_EQ(sample.Finish(), 0) << sample.Error();
        HostProcess convert(folder.Path(), {"convert", "sample.tif", "projects", "sample"}, environment);
        ASSERT_EQ(convert.Finish(), 0) << convert.Error();
    }
    const std::string project = (folder.Path() / "projects" / "sample" / "sample.tsj").string();
    HostProcess serve(folder.Path() / "room", {"room", "serve", "--port", "27800", "--code", "lab42"},
                      RoomTestSupport::UserEnvironment(folder.Path() / "room"));
    ASSERT_TRUE(serve.WaitForOut("0 users in the room\n")) << serve.Error();
    struct Case
    {
        std::vector<std::string> join;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--join", "127.0.0.1:27801"}, 1, "cannot join: no room answered at 127.0.0.1:27801\n"},
        {{"--join", ":27801"}, 1, "cannot join: no room answered on the local network at port 27801\n"},
        {{"--join", "127.0.0.1:27800"}, 1, "the room \"root\" at 127.0.0.1:27800 needs its access code (--code CODE)\n"},
        {{"--join", ":27800", "--code", "lab4"}, 1, "the room \"root\" on the local network at port 27800 has another access code\n"},
        {{"--join", "127.0.0.1:port"}, 1, "cannot join: the port in \"127.0.0.1:port\" is not a number from 1 to 65535\n"},
        {{"--code", "lab42"}, 2, "usage: tessaly-host"},
        {{"--join", "127.0.0.1", "--join", "127.0.0.1"}, 2, "usage: tessaly-host"},
    };
    for (const Case& each : cases)
    {
        std::vector<std::string> arguments{"view", project};
        arguments.insert(arguments.end(), each.join.begin(), each.join.end());
        SCOPED_TRACE(each.message);
        HostProcess view(folder.Path() / "view", arguments, environment);
        EXPECT_EQ(view.Finish(), each.status) << view.Error();
        EXPECT_NE(view.Error().find(each.message), std::string::npos) << view.Error();
    }
    // Nobody joined.
    EXPECT_EQ(serve.Out().find("user joined"), std::string::npos) << serve.Out();
}

// The room directory's client against a directory played by a server on 127.0.0.1: the exact requests it
// sends (method, path with its final slash, body) and what it makes of the replies.

#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/OnlineTestServer.h"
#include "Online/ServerSecretaryRelay.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Multiplayer/StateSync/IStateProcessor.h"

namespace fs = boost::filesystem;
using OnlineTest::SeenRequest;
using OnlineTest::TestServer;

namespace
{
// The configuration store and ProgramData stay in a scratch home (one per program, whichever file makes it).
const bool s_scratch = [] {
    // Static initialization runs this before main, so the home is settled before a fixture touches
    // the configuration. The order between source files is not fixed, so HOME itself tells whether
    // a scratch home is already in place.
    const char* home = std::getenv("HOME");
    // `rfind` with position 0 can match at the start alone, which makes this a prefix test. An
    // unset HOME must be ruled out first, since a std::string cannot be built from null.
    if (home == nullptr || std::string(home).rfind("/tmp/LoopbackTest.", 0) != 0)
        LoopbackTest::UseScratchHome();
    return true;
}();

// GoogleTest builds a new fixture for each test, so every test begins with a server that has seen
// no request and has no scripted route. The configuration is shared by the whole process and has
// to be set and reset around each test.
class ServerSecretaryRelayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set anew each time because the deadline test lowers it to 1 and does not put it back.
        ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
        // The server is a member, so it is already listening here and its URL carries the port the
        // system picked.
        ConfigManager::SetStringVariable(ServerSecretaryRelay::k_directorySetting, m_directory.Url());
    }
    // Runs before the fixture's members are destroyed, so the setting never names a server that is
    // already gone.
    void TearDown() override { ConfigManager::SetStringVariable(ServerSecretaryRelay::k_directorySetting, ""); }

    // For tests that expect exactly one request. A function with a return value cannot use ASSERT,
    // so with no request the count is reported and an empty request comes back, instead of
    // `back()` being called on an empty vector.
    SeenRequest Only()
    {
        const std::vector<SeenRequest> seen = m_directory.Seen();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? SeenRequest{} : seen.back();
    }

    TestServer m_directory;
};

const std::string k_room = R"({"instance_id":"i-1","public_ip":"10.1.2.3","region":"eu","usercount":4,"proc_hash":"H1"})";
} // namespace

// No route is scripted, so each call is answered with 404 and an empty body. The results are
// ignored; what counts is the request the server recorded.
TEST_F(ServerSecretaryRelayTest, EveryOperationSendsItsMethodPathAndBody)
{
    const std::string hash = StateProcessorRegister::GetProcessorHash();
    ServerSecretaryRelay relay;
    // The duration 1.2 shows up in the expected path as the segment 2, after the access code and
    // the key, although it stands before the code in this initializer.
    PrivateRoomInfo room{2027, 1, 2, 3, 4, 1.2, "abc123"};
    struct Case
    {
        const char* what;
        std::function<void()> call;
        std::string method;
        std::string path;
        std::string body;
    };
    // The rows run in order on one relay. The last row changes the key and then sets it to "-1",
    // the same text that a key never set sends.
    const Case cases[] = {
        {"rooms", [] { ServerSecretaryRelay::GetServerInfos(); }, "POST", "/serverApp/prepareAndSendRooms/",
         "{\"Processor hash\":\"" + hash + "\"}\n"},
        {"find", [] { ServerSecretaryRelay::FindPrivateRoom("abc123"); }, "POST",
         "/serverApp/findPrivateInstance/abc123/", ""},
        {"codes", [&] { relay.GetAccessCode(); }, "GET", "/serverApp/getAccessCodes/", ""},
        {"schedule (the key never set is -1)", [&] { relay.SchedulePrivateInstance(room); }, "POST",
         "/serverApp/schedulePrivateInstance/2027/1/2/3/4/abc123/-1/2/" + hash + "/", ""},
        {"scheduled rooms", [&] { relay.GetPrivateRooms(); }, "POST", "/serverApp/getScheduledRoomsForKey/-1/", ""},
        {"cancel", [] { ServerSecretaryRelay::DeleteScheduledRoom("abc123"); }, "POST",
         "/serverApp/cancelScheduledRoom/abc123/", ""},
        {"hash", [] { ServerSecretaryRelay::checkValidRoomHash("f00d"); }, "GET", "/serverApp/checkValidRoomHash/f00d/",
         ""},
        // Segments that would change the path are percent-encoded.
        {"odd key", [&] { relay.SetLicenseID("a/b?c#d"); relay.GetPrivateRooms(); relay.SetLicenseID("-1"); }, "POST",
         "/serverApp/getScheduledRoomsForKey/a%2Fb%3Fc%23d/", ""},
    };
    // Requests recorded before the current row; each row must add exactly one.
    size_t seen = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.call();
        // The server records a request before it answers, so a call that has waited for its reply
        // has its request in this copy.
        const std::vector<SeenRequest> requests = m_directory.Seen();
        // Has to stop the test: without a new request, `back()` would show the previous row's
        // request, or read an empty vector on the first row.
        ASSERT_EQ(requests.size(), seen + 1);
        EXPECT_EQ(requests.back().method, c.method);
        EXPECT_EQ(requests.back().path, c.path);
        EXPECT_EQ(requests.back().body, c.body);
        seen = requests.size();
    }
}

TEST_F(ServerSecretaryRelayTest, PublicRoomsComeInReplyOrderFromArraysAndObjectsButOnlyFromJson)
{
    // A valid reply without rooms gives the same empty list as a failed one.
    m_directory.OnJson("/serverApp/prepareAndSendRooms/", "[]");
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());

    m_directory.OnJson("/serverApp/prepareAndSendRooms/",
                       "[" + k_room + R"(,{"instance_id":"i-2","public_ip":"192.168.0.255","usercount":31},)" +
                           R"({"instance_id":"i-3","public_ip":"1.2.3","usercount":"7","region":5}])");
    std::vector<ServerInfo> rooms = ServerSecretaryRelay::GetServerInfos();
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[0].name, "i-1");
    EXPECT_EQ(rooms[0].address, 0x0A010203u); // 10 in the top byte, 3 in the lowest
    EXPECT_EQ(rooms[0].region, "eu");
    EXPECT_EQ(rooms[0].userCount, 4u);
    EXPECT_EQ(rooms[0].procHash, "H1");
    EXPECT_EQ(rooms[1].name, "i-2");
    EXPECT_EQ(rooms[1].address, 0xC0A800FFu);
    EXPECT_EQ(rooms[1].userCount, 31u);
    EXPECT_EQ(rooms[1].region, "");
    // A short address and a count written as text read as 0; a number where text is expected reads as its text.
    EXPECT_EQ(rooms[2].address, 0u);
    // The reply holds "7" in quotes, which is not converted to the number 7.
    EXPECT_EQ(rooms[2].userCount, 0u);
    EXPECT_EQ(rooms[2].region, "5");
    for (const ServerInfo& room : rooms)
    {
        // Neither value is in the reply, so both must be set to their defaults rather than left
        // undefined.
        EXPECT_EQ(room.accessCode, "");
        EXPECT_EQ(room.pingTime, 0.0);
    }

    // Member values of an object are rooms too.
    m_directory.OnJson("/serverApp/prepareAndSendRooms/", R"({"a":)" + k_room + "}");
    // Scripting a prefix again replaces its earlier answer, so this call sees the object and not
    // the array.
    rooms = ServerSecretaryRelay::GetServerInfos();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].name, "i-1");

    // The same rooms under another content type, or with another status, are no rooms.
    m_directory.On("/serverApp/prepareAndSendRooms/", OnlineTest::Answer{200, "[" + k_room + "]", "text/html"});
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
    m_directory.OnJson("/serverApp/prepareAndSendRooms/", "[" + k_room + "]", 500);
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
}

TEST_F(ServerSecretaryRelayTest, APrivateRoomIsFoundOrNamedDNE)
{
    // The route matches by prefix, so it also covers the access code that the client appends to
    // the path.
    m_directory.OnJson("/serverApp/findPrivateInstance/", k_room);
    ServerInfo room = ServerSecretaryRelay::FindPrivateRoom("abc123");
    EXPECT_EQ(room.name, "i-1");
    EXPECT_EQ(room.address, 0x0A010203u);
    EXPECT_EQ(room.procHash, "H1");

    // The body is the same valid room as before, so the status alone makes the result "DNE".
    m_directory.OnJson("/serverApp/findPrivateInstance/", k_room, 404);
    room = ServerSecretaryRelay::FindPrivateRoom("abc123");
    EXPECT_EQ(room.name, "DNE");
    EXPECT_EQ(room.address, 0u);
    EXPECT_EQ(room.userCount, 0u);

    // 200 with a body that is not JSON: a room with nothing in it, not "DNE".
    m_directory.On("/serverApp/findPrivateInstance/", OnlineTest::Answer{200, "no such room", "text/plain"});
    room = ServerSecretaryRelay::FindPrivateRoom("abc123");
    EXPECT_EQ(room.name, "");
    EXPECT_EQ(room.address, 0u);
    // One request for each of the three lookups so far; the count is the baseline for the refused
    // codes below.
    EXPECT_EQ(m_directory.Seen().size(), 3u);

    // Codes from links or the control channel that are no access codes never reach the directory.
    for (const char* code : {"", "abc12", "abc1234", "ABC123", "../x/", "ab?c=1", "abc#12"})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom(code).name, "DNE");
        EXPECT_FALSE(ServerSecretaryRelay::DeleteScheduledRoom(code));
    }
    // "DNE" and false could also come from a failed request. The unchanged count is what proves
    // that nothing was sent.
    EXPECT_EQ(m_directory.Seen().size(), 3u);
}

TEST_F(ServerSecretaryRelayTest, ARoomHashIsValidOnlyForTheExactBodyTrue)
{
    // Case, a trailing line feed and the status each decide the result, while the content type
    // does not: "True" counts as text and as JSON alike.
    const struct
    {
        int status;
        const char* body;
        const char* type;
        bool valid;
    } cases[] = {
        {200, "True", "text/plain", true},   {200, "True", "application/json", true},
        {200, "true", "text/plain", false},  {200, "True\n", "text/plain", false},
        {200, "False", "text/plain", false}, {404, "True", "text/plain", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body + std::string(" ") + std::to_string(c.status));
        m_directory.On("/serverApp/checkValidRoomHash/", OnlineTest::Answer{c.status, c.body, c.type});
        EXPECT_EQ(ServerSecretaryRelay::checkValidRoomHash("h"), c.valid);
    }
}

TEST_F(ServerSecretaryRelayTest, SchedulesSendTheRoundedDurationNarrowedToSixteenBitsUnderTheKey)
{
    // Durations round up, so 1.2 gives 2 and -1.5 gives -1. The result is then cut to a signed
    // 16-bit value: 40000 - 65536 = -25536, while 32767 is the largest that passes unchanged.
    const struct
    {
        double duration;
        const char* segment;
    } cases[] = {{1.2, "2"}, {2.0, "2"}, {40000.0, "-25536"}, {-1.5, "-1"}, {0.0, "0"}, {32767.0, "32767"}};
    ServerSecretaryRelay relay;
    relay.SetLicenseID("org-7");
    const std::string hash = StateProcessorRegister::GetProcessorHash();
    // Status 200 with an empty body is enough for scheduling to report success.
    m_directory.OnJson("/serverApp/schedulePrivateInstance/", "");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.duration);
        // The month -1 appears in the path as given: date fields are sent without a range check.
        EXPECT_TRUE(relay.SchedulePrivateInstance(PrivateRoomInfo{2027, -1, 31, 23, 59, c.duration, "zz9999"}));
        EXPECT_EQ(m_directory.Seen().back().path, "/serverApp/schedulePrivateInstance/2027/-1/31/23/59/zz9999/org-7/" +
                                                      std::string(c.segment) + "/" + hash + "/");
    }
    // Not a number and beyond 32 bits: still a defined segment.
    EXPECT_EQ(ServerSecretaryRelay::DurationSegment(std::nan("")), 0);
    // -1 is what the low sixteen bits of 2147483647, all ones, read as when signed.
    EXPECT_EQ(ServerSecretaryRelay::DurationSegment(1e300), -1);

    m_directory.OnJson("/serverApp/schedulePrivateInstance/", "", 403);
    EXPECT_FALSE(relay.SchedulePrivateInstance(PrivateRoomInfo{2027, 1, 1, 1, 1, 1.0, "zz9999"}));
    m_directory.OnJson("/serverApp/cancelScheduledRoom/", "");
    EXPECT_TRUE(ServerSecretaryRelay::DeleteScheduledRoom("zz9999"));
    EXPECT_EQ(m_directory.Seen().back().path, "/serverApp/cancelScheduledRoom/zz9999/");
}

TEST_F(ServerSecretaryRelayTest, ScheduledRoomsAreReadInReplyOrderWithoutDuration)
{
    m_directory.OnJson("/serverApp/getScheduledRoomsForKey/",
                       R"([{"year":2027,"month":3,"day":4,"hour":5,"minute":6,"accessCode":"abc123"},)"
                       R"({"accessCode":"def456","year":"x"}, 7])");
    // The key is never set on this temporary relay; the route's prefix matches whatever key
    // segment follows.
    const std::vector<PrivateRoomInfo> rooms = ServerSecretaryRelay().GetPrivateRooms();
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[0].year, 2027);
    EXPECT_EQ(rooms[0].month, 3);
    EXPECT_EQ(rooms[0].day, 4);
    EXPECT_EQ(rooms[0].hour, 5);
    EXPECT_EQ(rooms[0].minute, 6);
    EXPECT_EQ(rooms[0].accessCode, "abc123");
    // The reply carries no duration, so the field keeps a defined 0.
    EXPECT_EQ(rooms[0].duration, 0.0);
    EXPECT_EQ(rooms[1].accessCode, "def456");
    // Text where a number is expected reads as 0, and the rest of the room is still used.
    EXPECT_EQ(rooms[1].year, 0);
    // The bare 7 in the list is not dropped: it becomes a room with an empty code, which keeps the
    // result as long as the reply.
    EXPECT_EQ(rooms[2].accessCode, "");
}

TEST_F(ServerSecretaryRelayTest, AFreshAccessCodeIsNoneOfTheCodesInUseAndEachCallDrawsAnew)
{
    // The number 7 among the codes must not upset the reading of the list.
    m_directory.OnJson("/serverApp/getAccessCodes/", R"(["abc123","zzzzzz",7,"000000"])");
    ServerSecretaryRelay relay;
    std::set<std::string> codes;
    // Twenty calls within the same second: a generator seeded by the clock would give one code twenty times.
    for (int i = 0; i < 20; ++i)
    {
        const std::string code = relay.GetAccessCode();
        EXPECT_TRUE(ServerSecretaryRelay::IsAccessCode(code)) << code;
        EXPECT_NE(code, "abc123");
        EXPECT_NE(code, "zzzzzz");
        codes.insert(code);
    }
    // A set keeps one copy of equal codes, so a single repeat would make it smaller than 20.
    EXPECT_EQ(codes.size(), 20u);
    // The codes in use are asked for again on every call, not kept from the first.
    EXPECT_EQ(m_directory.Seen().size(), 20u);
    // Without an answer there are no codes in use, and a code still comes back.
    m_directory.OnJson("/serverApp/getAccessCodes/", "", 503);
    EXPECT_TRUE(ServerSecretaryRelay::IsAccessCode(relay.GetAccessCode()));
}

TEST_F(ServerSecretaryRelayTest, WithoutADirectoryNothingIsAskedAndEveryResultIsItsDefault)
{
    // The server keeps running with its address withdrawn, so it can show at the end that no
    // request arrived.
    ConfigManager::SetStringVariable(ServerSecretaryRelay::k_directorySetting, "");
    ServerSecretaryRelay relay;
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("abc123").name, "DNE");
    EXPECT_FALSE(relay.SchedulePrivateInstance(PrivateRoomInfo{2027, 1, 1, 1, 1, 1.0, "abc123"}));
    EXPECT_TRUE(relay.GetPrivateRooms().empty());
    EXPECT_FALSE(ServerSecretaryRelay::checkValidRoomHash("h"));
    // Drawing a code does not depend on the directory: with no list to compare against, a
    // well-formed code is still returned.
    EXPECT_TRUE(ServerSecretaryRelay::IsAccessCode(relay.GetAccessCode()));
    ServerSecretaryRelay::ReportServerStatus("{}\n");
    EXPECT_TRUE(m_directory.Seen().empty());
}

TEST_F(ServerSecretaryRelayTest, ADirectoryThatHoldsItsAnswerEndsAtTheDeadlineWithTheDefault)
{
    // Shortens the wait for the held answer from the fixture's 30 seconds to one.
    ConfigManager::SetIntVariable("onlineRequestSeconds", 1);
    // A valid room is scripted, so "DNE" below can come from the deadline alone; an answer that
    // got through would give "i-1".
    m_directory.OnJson("/serverApp/findPrivateInstance/", k_room);
    m_directory.Hold("/serverApp/findPrivateInstance/");
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("abc123").name, "DNE");
    // The server's handler is still waiting on the held route; this lets it finish.
    m_directory.Release();
}

TEST_F(ServerSecretaryRelayTest, TheStatusReportIsQueuedToTheDirectoryAsItIs)
{
    m_directory.OnJson("/serverApp/acceptServerStatus/", "");
    // The final line feed is part of the report and must arrive with it, as the body is compared
    // whole.
    const std::string body = "{\"Processor hash\":\"H\",\"User count\":3}\n";
    ServerSecretaryRelay::ReportServerStatus(body);
    // The report is queued and the call does not wait for a reply, so the request may not have
    // arrived yet when it returns.
    ASSERT_TRUE(m_directory.WaitForAnswers(1));
    const SeenRequest seen = Only();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/serverApp/acceptServerStatus/");
    EXPECT_EQ(seen.body, body);
}

// Needs no directory and so no fixture. The scratch home set up above keeps the file operations
// away from the user's own data.
TEST(ServerSecretaryRelayTokenTest, TheTokenFileIsDeletedAndAMissingOneIsNoError)
{
    const fs::path token = QV::FileSystem::GetAbsolutePath(ServerSecretaryRelay::k_tokenFileName, QV::Location::ProgramData);
    boost::system::error_code error;
    // Ensures that the first deletion meets a missing file. The overload with an error code does
    // not throw if the removal fails.
    fs::remove(token, error);
    ServerSecretaryRelay::DeleteTokenPath();
    EXPECT_FALSE(fs::exists(token));
    // The directory may not exist yet in a new scratch home, and an ofstream does not create it.
    fs::create_directories(token.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is checked.
    std::ofstream(token.string()) << "{}";
    // Without this check, a file that was never written would let the last expectation pass with
    // nothing deleted.
    ASSERT_TRUE(fs::exists(token));
    ServerSecretaryRelay::DeleteTokenPath();
    EXPECT_FALSE(fs::exists(token));
}

// Launch links: the texts a launcher sends over loopback, what each leaves waiting, and what the frame's checks
// do with it (the room directory and the boxes recorded).

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/IPC/IpcServices.h"
#include "App/LaunchLinks/DDEHandler.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/RecordingCallback.h"

namespace
{
class DDEHandlerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("DDEHandlerTest"); }

    void SetUp() override
    {
        DDEHandler::ClearPending();
        m_core = std::make_unique<Core>();
        m_handler = std::make_unique<DDEHandler>(m_core.get());
        m_handler->SetOrreryLinkCallback(&m_callback);
        // Box and recording hooks write into the same list, so one comparison shows both what
        // happened and that nothing else did. They capture the fixture, which is gone after the
        // test, so TearDown must remove them.
        DDEHandler::SetBoxHook([this](const std::string& caption, const std::string& text, bool error)
                               { m_boxes.push_back(caption + "|" + text + (error ? "|error" : "|warning")); });
        DDEHandler::SetStopRecordingHook([this](Core*) { m_boxes.push_back("stop recording"); });
        IpcServices services;
        services.findPrivateRoom = [this](const std::string& code)
        {
            m_lookups.push_back(code);
            ServerInfo room;
            // Three answers chosen by the code: "unknown" gets the name that means no such room,
            // "old" a room with a foreign processor hash, and any other code a room this build can
            // join. The unknown room carries a matching hash, so its name alone decides that case.
            room.name = code == "unknown" ? "DNE" : "room";
            room.procHash = code == "old" ? "another build" : StateProcessorRegister::GetProcessorHash();
            return room;
        };
        SetIpcServices(std::move(services));
    }
    void TearDown() override
    {
        // The listener goes first: a text arriving after the pending state was cleared would
        // otherwise be left for the next test.
        DDEHandler::Free();
        DDEHandler::SetBoxHook(nullptr);
        DDEHandler::SetStopRecordingHook(nullptr);
        DDEHandler::ClearPending();
        SetIpcServices({});
    }

    // Sends `text` to the listener as a launcher does; the acknowledgement read back.
    static std::string Launch(const std::string& text, const char* host = "127.0.0.1")
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is known once Init has run, since the tests let the system choose it.
        address.sin_port = htons(DDEHandler::GetPort());
        ::inet_pton(AF_INET, host, &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(fd);
            return "<refused>";
        }
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Closing the sending side marks the end of the text while the answer can still be read.
        // MSG_WAITALL then collects until the buffer's 15 bytes are full or the listener closes,
        // so an answer arriving in pieces is still returned whole.
        char reply[16] = {};
        const ssize_t got = ::recv(fd, reply, sizeof(reply) - 1, MSG_WAITALL);
        ::close(fd);
        return got > 0 ? std::string(reply, size_t(got)) : "<no answer>";
    }

    // A connection to the listener that sends what the test says, when it says.
    static int Open()
    {
        // The sending side stays open, so the listener cannot tell that the text is complete. The
        // caller closes the descriptor.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(DDEHandler::GetPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // An ASSERT cannot be used here, as it returns without a value and this function returns
        // one.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }
    // Waits (up to a minute, as a guard only) for the listener to end the connection; what it answered.
    static std::string WaitForTheEnd(int fd)
    {
        std::string answer;
        for (;;)
        {
            // The minute applies to each wait, not to the whole call; running out adds a marker to
            // the answer so that the comparison fails visibly.
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 60000) <= 0)
                return answer + "<still open>";
            char buffer[64];
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            // An orderly close gives 0 and a reset connection a negative value; both count as the
            // end.
            if (got <= 0)
                return answer;
            answer.append(buffer, size_t(got));
        }
    }
    static size_t CountLines(const TestSupport::LogCapture& log, const std::string& part)
    {
        const std::vector<std::string> lines = log.Lines();
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    // Declared before the handler, which keeps a pointer to it, so that it is destroyed after the
    // handler.
    std::unique_ptr<Core> m_core;
    std::unique_ptr<DDEHandler> m_handler;
    TestSupport::RecordingCallback m_callback;
    std::vector<std::string> m_boxes;
    std::vector<std::string> m_lookups;
};

TEST_F(DDEHandlerTest, TextsAreSplitAtColonRunsIntoCodesAndCatalogueLinks)
{
    struct Case
    {
        std::string text;
        std::string code; // "" with nothing pending
        // Here just whether it is empty is compared; that the text is handed over unchanged is
        // checked in the catalogue test below.
        std::string link;
    };
    // A run of colons separates like a single one. Three parts with a non-empty last one make a
    // code, and the first may be empty, as in ":y:abc". With more parts the third must be exactly
    // "orrery", in lower case, and the text is then a link as a whole; "a:b:c:d" is neither.
    const Case cases[] = {
        {"x::y::abc123", "abc123", ""},
        {"x:y:abc123", "abc123", ""},
        {":y:abc", "abc", ""},
        {"x::y::orrery::42", "", "x::y::orrery::42"},
        {"a:b:orrery:1:2", "", "a:b:orrery:1:2"},
        {"a:b", "", ""},
        {"x:y:", "", ""},
        {"a:b:c:d", "", ""},
        {"a:b:Orrery:d", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        // Needed in each round, since a waiting link would keep a later one out and a waiting code
        // would show up in the next case.
        DDEHandler::ClearPending();
        DDEHandler::HandleCommand(c.text);
        EXPECT_EQ(DDEHandler::IsPrivateServerLaunchPending(), !c.code.empty()) << c.text;
        EXPECT_EQ(DDEHandler::GetPendingAccessCode(), c.code) << c.text;
        EXPECT_EQ(DDEHandler::IsOrreryLaunchPending(), !c.link.empty()) << c.text;
    }
}

TEST_F(DDEHandlerTest, TheLoopbackListenerAcknowledgesEveryTextAndKeepsTheFirst255Bytes)
{
    // Port 0 lets the system pick a free one, so test runs side by side do not collide.
    DDEHandler::Init(0);
    ASSERT_NE(DDEHandler::GetPort(), 0);
    EXPECT_EQ(Launch("x::y::abc123"), "OK\n");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "abc123");
    // The acknowledgement says that the text was received, not that it was a link.
    EXPECT_EQ(Launch("not a link"), "OK\n");
    // The explicit length of 15 keeps the zero byte and the 7 characters after it in the string;
    // the listener ends the text at the zero.
    EXPECT_EQ(Launch(std::string("x:y:zzz\0ignored", 15)), "OK\n");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "zzz");
    // 304 bytes are sent and 255 kept; less the 4 of "x:y:" that leaves 251 characters of code.
    const std::string longText = "x:y:" + std::string(300, 'c');
    EXPECT_EQ(Launch(longText), "OK\n");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), std::string(251, 'c'));
}

TEST_F(DDEHandlerTest, TheListenerIsNotReachableFromOtherAddresses)
{
    DDEHandler::Init(0);
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    std::string other;
    for (ifaddrs* entry = list; entry && other.empty(); entry = entry->ifa_next)
    {
        // An interface without an address has a null pointer here, and Launch connects over IPv4,
        // so other families are of no use.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
        if (std::string(text).rfind("127.", 0) != 0)
            other = text;
    }
    ::freeifaddrs(list);
    if (other.empty())
        GTEST_SKIP() << "no address besides loopback";
    // The marker comes from a failed connect: the listener must not be bound to this address at
    // all, rather than accept and then turn the caller away.
    EXPECT_EQ(Launch("x:y:abc", other.c_str()), "<refused>") << other;
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
}

TEST_F(DDEHandlerTest, ALauncherOfAnotherUserIsRefusedAndLoggedOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root to switch to (the test runs as uid " << ::geteuid() << ")";
    DDEHandler::Init(0);
    TestSupport::LogCapture log;
    // The launcher runs as user 65534 while the listener stays in this process under root, so the
    // two sides of the connection belong to different users.
    TestSupport::RunAsUnprivilegedUser({}, [] {
        // A launcher that tries again and again.
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(Launch("x:y:theirs"), "REFUSED\n");
    });
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
    // Three refused attempts leave one line, so a launcher that keeps trying cannot fill the log.
    EXPECT_EQ(CountLines(log, "refused a connection of user 65534"), 1u) << log.Text();
    // This user's launcher is still served.
    EXPECT_EQ(Launch("x:y:mine"), "OK\n");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "mine");
}

TEST_F(DDEHandlerTest, WebRequestsAreNoLinks)
{
    DDEHandler::Init(0);
    TestSupport::LogCapture log;
    // Split at its colons, "OPTIONS /x:y:CODE HTTP/1.1" would have three parts and pass for an
    // access code. The last text has no method in front, so the protocol and version closing the
    // first line must be enough for a refusal.
    for (const std::string& text :
         {std::string("GET /a:b:CODE HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: x\r\nAccept: */*\r\n\r\n"),
          std::string("POST /x:y:CODE HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
          std::string("OPTIONS /x:y:CODE HTTP/1.1\r\n\r\n"), std::string("x:y:CODE HTTP/1.0\r\n\r\n")})
    {
        EXPECT_EQ(Launch(text), "REFUSED\n") << text;
        EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending()) << text;
    }
    // Refused at its first line, while the rest of the request is still to come.
    const int fd = Open();
    // Stops after the carriage return and leaves the connection open, so the answer has to come
    // from an incomplete request.
    const std::string start = "GET /a:b:CODE HTTP/1.1\r";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    EXPECT_EQ(WaitForTheEnd(fd), "REFUSED\n");
    ::close(fd);
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
    // Five requests have been refused by now, the four of the loop and this one, with a single
    // line logged.
    EXPECT_EQ(CountLines(log, "web request"), 1u) << log.Text();
    // A text that merely names the protocol further on is still a link.
    EXPECT_EQ(Launch("x:y:HTTP"), "OK\n");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "HTTP");
}

TEST_F(DDEHandlerTest, SlowAndSilentClientsHoldNeitherThePortNorTheirTurnForLong)
{
    DDEHandler::Init(0);
    // Three ways to hold a connection: sending nothing, sending a whole link without ending it,
    // and sending byte by byte. They are opened before the fast launcher, so a listener serving
    // one client at a time would keep it waiting.
    const int silent = Open();
    const int unfinished = Open();
    ::send(unfinished, "x:y:slow", 8, MSG_NOSIGNAL);
    const int trickling = Open();
    // While all three are open, another launcher is answered.
    EXPECT_EQ(Launch("x:y:fast"), "OK\n");
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "fast");

    // One byte whenever the listener has said nothing for a tenth of a second, until it hangs up: its deadline
    // counts from the accept, not from the last byte.
    const std::string link = "x:y:" + std::string(200, 't');
    // The link has 204 bytes, below the 255 kept, so its length does not end it. At ten bytes a
    // second it would take about 20 seconds; the deadline must strike before that.
    size_t sent = 0;
    for (; sent < link.size(); ++sent)
    {
        // Fails once the listener has hung up; MSG_NOSIGNAL turns the signal that would end the
        // process into an error return.
        if (::send(trickling, link.data() + sent, 1, MSG_NOSIGNAL) != 1)
            break;
        pollfd ready{trickling, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0)
            break;
    }
    EXPECT_LT(sent, link.size()) << "the trickling client was served to its end";
    for (const int fd : {silent, unfinished, trickling})
    {
        // The empty answer means closed with neither "OK" nor "REFUSED".
        EXPECT_EQ(WaitForTheEnd(fd), "") << "dropped unanswered";
        ::close(fd);
    }
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "fast") << "an unfinished text is no link";
}

TEST_F(DDEHandlerTest, ACatalogueLinkWaitsUntilChecksAreEnabledAndIsHandedOverOnce)
{
    DDEHandler::HandleCommand("x::y::orrery::42");
    DDEHandler::HandleCommand("x::y::orrery::43"); // dropped: one is waiting
    // Checks start out disabled, and this call must leave the link waiting rather than discard it.
    m_handler->CheckForOrreryLaunch();
    EXPECT_TRUE(m_callback.calls.empty());
    m_handler->SetOrreryCheckEnabled(true);
    m_handler->CheckForOrreryLaunch();
    // The second check finds nothing, so the callback's list still holds one call.
    m_handler->CheckForOrreryLaunch();
    EXPECT_EQ(m_callback.calls, std::vector<std::string>{"string x::y::orrery::42"});
    EXPECT_FALSE(DDEHandler::IsOrreryLaunchPending());
}

TEST_F(DDEHandlerTest, AccessCodesAreLookedUpOnceAndAnsweredByBoxesOrAJoin)
{
    struct Case
    {
        std::string code;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"unknown", {"Invalid Access Code|Could not find a server with access code: unknown|error"}},
        {"old", {"Incompatible Server Version|This version of Tessaly is not compatible with the selected server.|error"}},
        {"good", {"stop recording"}},
    };
    for (const Case& c : cases)
    {
        m_boxes.clear();
        m_lookups.clear();
        DDEHandler::HandleCommand("x:y:first");
        // Codes behave the other way round from catalogue links: the newest text wins, and the
        // first code is never looked up.
        DDEHandler::HandleCommand("x:y:" + c.code); // replaces the first
        m_handler->CheckForPrivateServerLaunch();
        // A repeated check must neither ask the directory again nor show a second box, as the code
        // is taken by the first.
        m_handler->CheckForPrivateServerLaunch();
        EXPECT_EQ(m_lookups, std::vector<std::string>{c.code});
        EXPECT_EQ(m_boxes, c.boxes) << c.code;
        EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
    }
}
} // namespace

// Without a room directory a launched access code is answered as a failure that says why, and nothing joins.
TEST_F(DDEHandlerTest, AnAccessCodeWithoutARoomDirectorySaysRoomsAreNotAvailable)
{
    // Replaces the services set up by the fixture with an empty set, so there is no function to
    // look up a room with.
    SetIpcServices({});
    DDEHandler::Init(0);
    ASSERT_EQ(Launch("a:b:CODE"), "OK\n");
    ASSERT_TRUE(DDEHandler::IsPrivateServerLaunchPending());
    m_handler->CheckForPrivateServerLaunch();
    EXPECT_EQ(m_boxes, std::vector<std::string>{"Rooms Not Available|Joining a room by access code is not available in "
                                                "this version of Tessaly yet.|error"});
    // The code is used up even though it could not be answered; left pending, it would bring the
    // box back at the next check.
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
}

// The stream transport over real loopback connections: a message larger than the system's socket buffer arrives
// whole and in order, the local port moves past ports in use (from the highest back to the lowest) and the
// attempt ends once the range is used up, the 8-byte zero notice follows each second of silence on the manual
// clock, a connection the server dropped is made again without a SIGPIPE (and again while the server is gone),
// a server manager accepts a client and answers it, and a server's seat holds one peer and skips it to the newest message. The client's transport joins a seat without waiting for it: pieces sent while it connects
// arrive once the seat answers, and a close during the connect ends it. The far end is a plain socket of the test unless the case is the server's.

#include "Multiplayer/TCPPacketManager.h"

#include "Multiplayer/NetworkClientTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Clock.h"

// A namespace of its own: the folder's tests share unity batches.
namespace TCPPacketManagerTests
{

constexpr uint32_t k_loopback = 0x7F000001u;

bool WaitFor(const std::function<bool()>& happened)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!happened())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Guards a blocking read or accept against a hang of a broken build; every wait follows an event.
void Guard(int handle)
{
    timeval limit{20, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

// A listening socket on `port` of every local address (0: the system's choice); -1 when the port is taken.
int ListenOn(uint16_t port)
{
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 || ::listen(handle, 8) != 0)
    {
        ::close(handle);
        return -1;
    }
    Guard(handle);
    return handle;
}

uint16_t PortOf(int handle)
{
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// The test's server end: a listener, and the connection it accepted last.
class Server
{
public:
    Server() : m_listener(ListenOn(0)) {}
    ~Server()
    {
        Drop();
        ::close(m_listener);
    }
    uint16_t Port() const { return PortOf(m_listener); }
    // The far end's port of the accepted connection.
    uint16_t Accept()
    {
        Drop();
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        m_connection = ::accept(m_listener, reinterpret_cast<sockaddr*>(&peer), &size);
        Guard(m_connection);
        return m_connection < 0 ? 0 : ntohs(peer.sin_port);
    }
    // Exactly `size` bytes, or what came before the connection ended.
    std::string Read(size_t size)
    {
        std::string bytes(size, '\0');
        size_t got = 0;
        while (got < size)
        {
            const ssize_t n = ::recv(m_connection, bytes.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        bytes.resize(got);
        return bytes;
    }
    // What one read gives (empty when the connection ended).
    std::string ReadSome()
    {
        std::string bytes(65536, '\0');
        const ssize_t n = ::recv(m_connection, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? size_t(n) : 0);
        return bytes;
    }
    void Write(const std::string& bytes) { ::send(m_connection, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Drop()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        m_connection = -1;
    }

private:
    int m_listener = -1;
    int m_connection = -1;
};

Network::Packet Bytes(const std::string& text)
{
    return Network::Packet(text.data(), text.size());
}

// A message as the stream carries it: its total length (these 8 bytes included), then the rest.
std::string Message(size_t size)
{
    std::string bytes(size, '\0');
    const uint64_t total = size;
    std::memcpy(bytes.data(), &total, sizeof(total));
    for (size_t i = 8; i < size; ++i)
        bytes[i] = char(i * 31 + i / 977);
    return bytes;
}

// Three consecutive free ports from a random start in a high range (other tests of this host may use some).
uint16_t FreeRange()
{
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const uint16_t first = uint16_t(40000 + random() % 20000);
        std::vector<int> held;
        for (uint16_t port = first; port < first + 3; ++port)
            held.push_back(ListenOn(port));
        bool free = true;
        for (const int handle : held)
        {
            free = free && handle >= 0;
            if (handle >= 0)
                ::close(handle);
        }
        if (free)
            return first;
    }
    return 0;
}

TEST(TCPPacketManager, AMessageLargerThanTheSocketBufferArrivesWholeAndInOrder)
{
    Server server;
    Network::TCPPacketManager client(0, 0);
    client.Reset();
    ASSERT_TRUE(client.Connect(k_loopback, server.Port()));
    server.Accept();
    // Pieces as the client queues them (32,768 bytes each) of one 3 MB message, then a small one: the system takes
    // each piece in parts while the reader is slow, and the bytes must come in order without a gap.
    const std::string large = Message(3'000'000);
    client.SetKeepAliveSuspended(true);
    for (size_t at = 0; at < large.size(); at += 32768)
        client.Send(Bytes(large.substr(at, 32768)));
    client.SetKeepAliveSuspended(false);
    client.Send(Bytes(Message(20)));
    EXPECT_EQ(server.Read(large.size()), large);
    EXPECT_EQ(server.Read(20), Message(20));

    // And the other way: what the server writes is received in pieces of at most 1,400 bytes, with the sender.
    const std::string reply = Message(5000);
    server.Write(reply);
    std::string received;
    ASSERT_TRUE(WaitFor([&] {
        for (Network::Packet piece = client.Receive(); !piece.IsEmpty(); piece = client.Receive())
        {
            EXPECT_LE(piece.GetLength(), 1400);
            EXPECT_EQ(piece.GetAddress(), k_loopback);
            EXPECT_EQ(piece.GetPort(), server.Port());
            received.append(piece.GetData(), piece.GetLength());
        }
        return received.size() >= reply.size();
    }));
    EXPECT_EQ(received, reply);
    EXPECT_TRUE(client.Receive().IsEmpty());
}

TEST(TCPPacketManager, TheLocalPortMovesPastPortsInUseAndTheRangeIsTriedOnce)
{
    const uint16_t first = FreeRange();
    ASSERT_NE(first, 0) << "no three free ports in a row";
    Server server;
    const int taken = ListenOn(first);
    ASSERT_GE(taken, 0);
    {
        Network::TCPSocket socket(first, uint16_t(first + 2));
        ASSERT_EQ(socket.Connect(k_loopback, server.Port()), 0);
        EXPECT_EQ(server.Accept(), first + 1);
        EXPECT_EQ(socket.GetPort(), first + 1);
    }
    const int second = ListenOn(uint16_t(first + 1));
    const int third = ListenOn(uint16_t(first + 2));
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    {
        Network::TCPSocket socket(first, uint16_t(first + 2));
        EXPECT_EQ(socket.Connect(k_loopback, server.Port()), -1) << "every port of the range is in use";
        Network::TCPPacketManager client(first, uint16_t(first + 2));
        client.Reset();
        EXPECT_FALSE(client.Connect(k_loopback, server.Port()));
        EXPECT_TRUE(client.HasConnectFailed());
    }
    for (const int handle : {taken, second, third})
        ::close(handle);
}

TEST(TCPPacketManager, FromTheHighestPortTheSearchWrapsToTheLowestAndEndsAfterOnePass)
{
    // The range first .. first + 2, the search starting at its top. Each row: which ports are held by listeners
    // of the test, and the local port the connection must come from (-1: none, refused).
    struct Case
    {
        const char* name;
        std::vector<int> taken; // offsets from first
        int from;               // offset from first; -1: refused
    };
    const Case cases[] = {
        {"the highest in use: wraps to the lowest", {2}, 0},
        {"the highest and the lowest in use: goes on past the wrap", {2, 0}, 1},
        {"every port in use: refused after one pass", {0, 1, 2}, -1},
    };
    const uint16_t first = FreeRange();
    ASSERT_NE(first, 0) << "no three free ports in a row";
    const auto highest = uint16_t(first + 2);
    // One server for the manager and one for the bare socket: a closed connection's address pair lingers, so
    // the two connections from the same local port go to different servers.
    Server server;
    Server other;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> held;
        for (const int offset : c.taken)
        {
            held.push_back(ListenOn(uint16_t(first + offset)));
            ASSERT_GE(held.back(), 0) << "port " << first + offset << " was taken by someone else";
        }
        {
            Network::TCPPacketManager client(first, highest, highest);
            client.Reset();
            if (c.from < 0)
            {
                // A search that went round again would never return here.
                EXPECT_FALSE(client.Connect(k_loopback, server.Port()));
                EXPECT_TRUE(client.HasConnectFailed());
            }
            else
            {
                ASSERT_TRUE(client.Connect(k_loopback, server.Port()));
                EXPECT_EQ(server.Accept(), first + c.from);
                EXPECT_EQ(client.GetLocalPort(), first + c.from);
            }
        }
        {
            // The socket itself: the pass ends on the port before the one it started at.
            Network::TCPSocket socket(first, highest, highest);
            if (c.from < 0)
            {
                EXPECT_EQ(socket.Connect(k_loopback, other.Port()), -1);
                EXPECT_EQ(socket.GetCurrentPort(), first + 1);
            }
            else
            {
                ASSERT_EQ(socket.Connect(k_loopback, other.Port()), 0);
                EXPECT_EQ(other.Accept(), first + c.from);
            }
        }
        server.Drop();
        other.Drop();
        for (const int handle : held)
            ::close(handle);
    }
}

TEST(TCPPacketManager, SilenceOfMoreThanASecondSendsTheZeroNotice)
{
    Platform::ManualClockSource clock(50'000'000'000ull);
    Platform::SetManualClockSource(&clock);
    {
        Server server;
        Network::TCPPacketManager client(0, 0);
        client.Reset();
        ASSERT_TRUE(client.Connect(k_loopback, server.Port()));
        server.Accept();
        clock.AdvanceSeconds(1.001);
        EXPECT_EQ(server.Read(8), std::string(8, '\0'));
        clock.AdvanceSeconds(1.001);
        EXPECT_EQ(server.Read(8), std::string(8, '\0')) << "again after each further second";

        // Between the pieces of one message no notice is taken: the next bytes are the message's.
        client.SetKeepAliveSuspended(true);
        clock.AdvanceSeconds(5.0);
        const std::string message = Message(64);
        client.Send(Bytes(message.substr(0, 30)));
        client.Send(Bytes(message.substr(30)));
        client.WaitUntilSent();
        client.SetKeepAliveSuspended(false);
        EXPECT_EQ(server.Read(64), message);
    }
    Platform::SetManualClockSource(nullptr);
}

TEST(TCPPacketManager, AConnectionTheServerDroppedIsMadeAgainWithoutSIGPIPE)
{
    // The default action of SIGPIPE ends the process: a write to the dropped connection must not raise it.
    struct sigaction previous{};
    struct sigaction fatal{};
    fatal.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fatal, &previous);
    {
        Server server;
        Network::TCPPacketManager client(0, 0);
        client.Reset();
        ASSERT_TRUE(client.Connect(k_loopback, server.Port()));
        const uint16_t firstPort = server.Accept();
        client.Send(Bytes("hello"));
        EXPECT_EQ(server.Read(5), "hello");
        server.Drop();
        // The first writes after the drop may still be taken by the system; one of them fails and the send worker
        // connects again to the same server.
        const std::string large(200'000, 'x');
        for (int i = 0; i < 20; ++i)
            client.Send(Bytes(large.substr(0, 32768)));
        client.WaitUntilSent();
        const uint16_t secondPort = server.Accept();
        EXPECT_NE(secondPort, 0);
        EXPECT_NE(secondPort, firstPort);
        client.Send(Bytes("again"));
        // Pieces queued after the repair arrive on the new connection (those of the broken one are gone).
        std::string got;
        ASSERT_TRUE(WaitFor([&] {
            const std::string some = server.ReadSome();
            got += some;
            return some.empty() || got.ends_with("again");
        }));
        EXPECT_TRUE(got.ends_with("again")) << "the new connection ended after " << got.size() << " bytes";
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(TCPPacketManager, AClientWhoseStreamTheServerEndedConnectsAgainWithoutSending)
{
    // A seat drops a peer that fell behind and sends it the newest image once it is back: the client must come
    // back by itself, though it has nothing to send.
    Server server;
    Network::TCPPacketManager client(0, 0);
    client.Reset();
    ASSERT_TRUE(client.Connect(k_loopback, server.Port()));
    const uint16_t firstPort = server.Accept();
    server.Drop();
    const uint16_t secondPort = server.Accept();
    EXPECT_NE(secondPort, 0);
    EXPECT_NE(secondPort, firstPort);
}

TEST(TCPPacketManager, AClientWhoseServerIsGoneTriesAgainUntilItListens)
{
    // The server ends the stream and is not there when the client comes back: the refused attempt is made again,
    // though the client has nothing to send and its notice of silence is suspended.
    int listener = ListenOn(0);
    ASSERT_GE(listener, 0);
    const uint16_t port = PortOf(listener);
    Network::TCPPacketManager client(0, 0);
    client.Reset();
    client.SetKeepAliveSuspended(true);
    ASSERT_TRUE(client.Connect(k_loopback, port));
    int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    ::close(listener);
    ::close(connection);
    // Refused, the client holds a new socket that is not connected (and so has no local port).
    ASSERT_TRUE(WaitFor([&] { return client.GetLocalPort() == 0; }));
    listener = ListenOn(port);
    ASSERT_GE(listener, 0) << "another program took port " << port;
    connection = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(connection, 0) << "the client did not try again";
    if (connection >= 0)
    {
        Guard(connection);
        client.Send(Bytes("back"));
        std::string got(4, '\0');
        EXPECT_EQ(::recv(connection, got.data(), got.size(), MSG_WAITALL), 4);
        EXPECT_EQ(got, "back");
        ::close(connection);
    }
    ::close(listener);
}

TEST(TCPPacketManager, AServerAcceptsAClientAndAnswersIt)
{
    uint16_t port = 0;
    {
        const int probe = ListenOn(0);
        port = PortOf(probe);
        ::close(probe);
    }
    Network::TCPPacketManager server(port, port);
    server.Reset();
    ASSERT_TRUE(server.Listen());
    Network::TCPPacketManager client(0, 0);
    client.Reset();
    ASSERT_TRUE(client.Connect(k_loopback, port));
    client.Send(Bytes(Message(100)));
    std::string got;
    ASSERT_TRUE(WaitFor([&] {
        for (Network::Packet piece = server.Receive(); !piece.IsEmpty(); piece = server.Receive())
        {
            EXPECT_EQ(piece.GetPort(), client.GetLocalPort());
            got.append(piece.GetData(), piece.GetLength());
        }
        return got.size() >= 100;
    }));
    EXPECT_EQ(got, Message(100));
    server.Send(Bytes("reply"));
    std::string answer;
    ASSERT_TRUE(WaitFor([&] {
        for (Network::Packet piece = client.Receive(); !piece.IsEmpty(); piece = client.Receive())
            answer.append(piece.GetData(), piece.GetLength());
        return answer.size() >= 5;
    }));
    EXPECT_EQ(answer, "reply");
}

// A seat's queue: one peer at a time, the peer that falls behind skips to the newest message, one too far behind
// is dropped, and the next peer's stream starts at the first byte of a whole message.
TEST(TCPPacketManager, ASeatHoldsOnePeerSkipsToTheNewestMessageAndStartsTheNextPeerOnAWholeOne)
{
    uint16_t port = 0;
    {
        const int probe = ListenOn(0);
        port = PortOf(probe);
        ::close(probe);
    }
    Network::TCPPacketManager seat(port, port);
    seat.Reset();
    // 'a' and 'c' (16 MiB each) fit the cap, what remains of 'a' and 'd' (32 MiB) do not; the system's buffers
    // take no more than a few MiB of a stalled peer's.
    seat.SetQueueCap(size_t(40) << 20);
    ASSERT_TRUE(seat.Listen());
    const auto connect = [port](bool smallBuffer) {
        const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
        if (smallBuffer)
        {
            const int small = 4096;
            ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(k_loopback);
        to.sin_port = htons(port);
        EXPECT_EQ(::connect(handle, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 0);
        Guard(handle);
        return handle;
    };
    // Messages of whole MiB in pieces of 32 KiB, each piece filled with the message's letter.
    const auto message = [](char letter, int mebibytes = 16) {
        std::vector<Network::Packet> pieces;
        const std::string piece(32768, letter);
        for (int i = 0; i < 32 * mebibytes; ++i)
            pieces.push_back(Bytes(piece));
        return pieces;
    };
    const int stalled = connect(true);
    ASSERT_TRUE(WaitFor([&] { return seat.GetPeerCount() == 1; }));
    const int second = connect(false);
    char byte = 0;
    EXPECT_EQ(::recv(second, &byte, 1, 0), 0) << "a second connection to a held seat is closed";
    ::close(second);

    // 'a' begins and stalls; 'b' waits and gives way to 'c'; 'd' after the rest of 'a' passes the cap: the peer goes.
    auto hold = std::make_shared<int>(0);
    EXPECT_EQ(seat.SendMessage(message('a'), hold).skipped, 0u);
    ASSERT_TRUE(WaitFor([&] { return seat.GetQueuedBytes() < (16u << 20); }));
    EXPECT_EQ(seat.SendMessage(message('b'), hold).skipped, 0u);
    const Network::TCPPacketManager::MessageQueued third = seat.SendMessage(message('c'), {});
    EXPECT_EQ(third.skipped, 1u);
    EXPECT_FALSE(third.peerDropped);
    EXPECT_TRUE(seat.Holds(hold.get())) << "the rest of 'a' is still queued";
    const Network::TCPPacketManager::MessageQueued fourth = seat.SendMessage(message('d', 32), {});
    EXPECT_EQ(fourth.skipped, 1u);
    EXPECT_TRUE(fourth.peerDropped);
    ASSERT_TRUE(WaitFor([&] { return !seat.Holds(hold.get()) && seat.GetPeerCount() == 0; }));
    ::close(stalled);

    // The next peer reads 'd' whole from its first byte.
    const int next = connect(false);
    std::string got;
    char buffer[65536];
    while (got.size() < (32u << 20))
    {
        const ssize_t read = ::recv(next, buffer, sizeof(buffer), 0);
        ASSERT_GT(read, 0);
        got.append(buffer, size_t(read));
    }
    EXPECT_EQ(got, std::string(32u << 20, 'd'));
    ::close(next);
}

TEST(TCPPacketManager, ManagersWithIdleWorkersAreDestroyed)
{
    // Every worker waits for its socket, its queue or the stop: destruction wakes them.
    Server server;
    for (int round = 0; round < 10; ++round)
    {
        auto client = std::make_unique<Network::TCPPacketManager>(0, 0);
        client->Reset();
        ASSERT_TRUE(client->Connect(k_loopback, server.Port()));
        server.Accept();
        client.reset();
    }
    Network::TCPPacketManager listening(0, 0);
    listening.Reset();
    ASSERT_TRUE(listening.Listen());
}

// Whether this host has a connection request to `port` of the loopback address waiting for an answer (the
// system's table of TCP sockets, state SYN_SENT).
bool RequestPendingTo(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char remote[16];
    std::snprintf(remote, sizeof(remote), "0100007F:%04X", unsigned(port));
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, far, state;
        fields >> slot >> local >> far >> state;
        if (far == remote && state == "02")
            return true;
    }
    return false;
}

// A seat that does not answer yet: a listener of backlog 0 whose one place in the accept queue a finished
// connection fills, so the system drops further connection requests until the seat takes that one.
class SilentSeat
{
public:
    SilentSeat()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(k_loopback);
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        ::listen(m_listener, 0);
        Guard(m_listener);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        local.sin_port = htons(PortOf(m_listener));
        m_filled = ::connect(m_filler, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
    }
    ~SilentSeat()
    {
        for (const int handle : {m_listener, m_filler, m_taken, m_client})
            if (handle >= 0)
                ::close(handle);
    }
    bool Filled() const { return m_filled; }
    uint16_t Port() const { return PortOf(m_listener); }
    // Takes the filling connection, then the next one (the client's, once its request is repeated).
    bool Answer()
    {
        m_taken = ::accept(m_listener, nullptr, nullptr);
        m_client = ::accept(m_listener, nullptr, nullptr);
        Guard(m_client);
        return m_taken >= 0 && m_client >= 0;
    }
    std::string Read(size_t size)
    {
        std::string bytes(size, '\0');
        size_t got = 0;
        while (got < size)
        {
            const ssize_t n = ::recv(m_client, bytes.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_taken = -1;
    int m_client = -1;
    bool m_filled = false;
};

// The old transport connected on the caller's thread: with the seat taking nothing until ConnectStream returned,
// it waited for the system's whole connect timeout.
TEST(NetworkClientTransport, JoiningASeatThatDoesNotAnswerReturnsAndHoldsPiecesUntilItAnswers)
{
    SilentSeat seat;
    ASSERT_TRUE(seat.Filled());
    NetworkClientTransport transport(0);
    ASSERT_TRUE(transport.ConnectStream(k_loopback, seat.Port()));
    ASSERT_TRUE(WaitFor([&] { return RequestPendingTo(seat.Port()); }));
    transport.SendStream(Bytes(Message(100)));
    transport.SendStream(Bytes(Message(30)));
    EXPECT_FALSE(transport.TakeStreamRefused());
    ASSERT_TRUE(seat.Answer());
    EXPECT_EQ(seat.Read(130), Message(100) + Message(30));
    EXPECT_FALSE(transport.TakeStreamRefused());
    transport.Close();
}

// Close must neither wait for the connect nor race the thread making it; the thread's manager is closed by that
// thread, whichever ends first. Run repeatedly to shake out the orders.
TEST(NetworkClientTransport, ClosingDuringAPendingConnectReturnsAndSendsNothingAfterwards)
{
    SilentSeat seat;
    ASSERT_TRUE(seat.Filled());
    auto transport = std::make_shared<NetworkClientTransport>(0);
    ASSERT_TRUE(transport->ConnectStream(k_loopback, seat.Port()));
    ASSERT_TRUE(WaitFor([&] { return RequestPendingTo(seat.Port()); }));
    transport->SendStream(Bytes(Message(40)));
    transport->Close();
    // The abort ends the request itself, not only the transport's interest in it.
    EXPECT_TRUE(WaitFor([&] { return !RequestPendingTo(seat.Port()); }));
    transport->SendStream(Bytes(Message(50)));
    EXPECT_TRUE(transport->ReceiveStream().IsEmpty());
    EXPECT_FALSE(transport->ConnectStream(k_loopback, seat.Port()));
    transport.reset();
}

} // namespace TCPPacketManagerTests

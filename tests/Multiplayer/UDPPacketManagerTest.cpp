// The datagram transport over real loopback sockets: a manager on port 0 gets its port and starts receiving only
// at its first send, broadcasting is on for a broadcast packet's one send, packets arrive whole and in order with
// their sender, and destruction ends workers blocked in a receive. The far end is a plain socket of the test.
// The discovery broadcast itself needs a route for 255.255.255.255 and port 80: that case runs this program again
// inside a new user and network namespace whose loopback carries the broadcast. A receiver that takes nothing
// keeps the newest datagrams within its bound.

#include "Multiplayer/UDPPacketManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Multiplayer/PacketHeader.h"
#include "Multiplayer/WireCodec.h"

// A namespace of its own: the folder's tests share unity batches.
namespace UDPPacketManagerTests
{

constexpr uint32_t k_loopback = 0x7F000001u;

// Waits for the event; the bound only keeps a broken build from hanging the suite.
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

// The test's own end: a datagram socket on 127.0.0.1 with a port of the system's choosing.
class Peer
{
public:
    Peer()
    {
        m_handle = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(k_loopback);
        ::bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        socklen_t size = sizeof(local);
        ::getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &size);
        m_port = ntohs(local.sin_port);
        // Only a guard against a hang: every read below follows a send that has gone out.
        timeval limit{20, 0};
        ::setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~Peer() { ::close(m_handle); }
    uint16_t Port() const { return m_port; }

    // The next datagram and the port it came from; empty text when none came.
    std::string Read(uint16_t* from = nullptr)
    {
        char buffer[2048];
        sockaddr_in source{};
        socklen_t size = sizeof(source);
        const ssize_t got = ::recvfrom(m_handle, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &size);
        if (from)
            *from = ntohs(source.sin_port);
        return got > 0 ? std::string(buffer, size_t(got)) : std::string();
    }
    void Write(const std::string& text, uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(k_loopback);
        to.sin_port = htons(port);
        ::sendto(m_handle, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

private:
    int m_handle = -1;
    uint16_t m_port = 0;
};

Network::Packet To(const std::string& text, uint16_t port, bool broadcast = false)
{
    Network::Packet packet(text.data(), text.size());
    packet.SetDestination(port, k_loopback);
    packet.SetBroadcast(broadcast);
    return packet;
}

std::string Text(const Network::Packet& packet)
{
    return std::string(packet.GetData(), packet.GetLength());
}

TEST(UDPPacketManager, OnPortZeroItReceivesOnlyAfterItsFirstSend)
{
    Peer peer;
    Network::UDPPacketManager manager(0);
    manager.Start();
    EXPECT_EQ(manager.GetPort(), 0) << "no port before the first send";
    EXPECT_FALSE(manager.IsReceiving());
    EXPECT_TRUE(manager.Receive().IsEmpty());
    EXPECT_EQ(manager.Receive().GetLength(), 0);

    manager.Send(To("first", peer.Port()));
    uint16_t from = 0;
    EXPECT_EQ(peer.Read(&from), "first");
    ASSERT_NE(from, 0);
    EXPECT_EQ(manager.GetPort(), from);
    ASSERT_TRUE(WaitFor([&] { return manager.IsReceiving(); }));

    // Datagrams up to the largest a receiver accepts come whole, in order, with their sender.
    const std::string large(32768, 'L');
    for (const std::string& text : {std::string("one"), std::string("two"), large})
        peer.Write(text, from);
    ASSERT_TRUE(WaitFor([&] { return manager.GetReceivedCount() == 3; }));
    for (const std::string& text : {std::string("one"), std::string("two"), large})
    {
        const Network::Packet packet = manager.Receive();
        EXPECT_EQ(Text(packet), text);
        EXPECT_EQ(packet.GetAddress(), k_loopback);
        EXPECT_EQ(packet.GetPort(), peer.Port());
    }
    EXPECT_EQ(manager.GetReceivedCount(), 0u);
    EXPECT_TRUE(manager.Receive().IsEmpty());
}

TEST(UDPPacketManager, AManagerOnAFixedPortReceivesFromTheStart)
{
    uint16_t port = 0;
    {
        Peer probe; // a port the system has just handed out and taken back
        port = probe.Port();
    }
    Peer peer;
    Network::UDPPacketManager manager(port);
    manager.Start();
    ASSERT_EQ(manager.GetPort(), port);
    EXPECT_TRUE(manager.IsReceiving());
    peer.Write("hello", port);
    ASSERT_TRUE(WaitFor([&] { return manager.GetReceivedCount() == 1; }));
    EXPECT_EQ(Text(manager.Receive()), "hello");
}

TEST(UDPPacketManager, AReceiverThatTakesNothingKeepsOnlyTheNewestWithinItsBound)
{
    // A receiver whose frames stall: 40 datagrams of 1,000 bytes arrive against a bound of 10,000 bytes.
    uint16_t port = 0;
    {
        Peer probe; // a port the system has just handed out and taken back
        port = probe.Port();
    }
    Peer peer;
    Network::UDPPacketManager fixed(port);
    fixed.SetReceiveQueueLimit(10000);
    fixed.Start();
    for (int i = 0; i < 40; ++i)
    {
        std::string text = std::to_string(100 + i);
        text.resize(1000, '.');
        peer.Write(text, port);
        // One at a time: the socket's own buffer never fills, so every drop is the queue's.
        ASSERT_TRUE(WaitFor([&] { return fixed.GetReceivedCount() + fixed.GetOverflowCount() == uint64_t(i + 1); }))
            << i;
    }
    EXPECT_EQ(fixed.GetReceivedCount(), 10u);
    EXPECT_EQ(fixed.GetOverflowCount(), 30u);
    for (int i = 30; i < 40; ++i)
        EXPECT_EQ(Text(fixed.Receive()).substr(0, 3), std::to_string(100 + i)) << "the newest, in order";
    EXPECT_EQ(fixed.GetReceivedCount(), 0u);

    // Taken as they come, nothing is dropped.
    for (int i = 0; i < 30; ++i)
    {
        peer.Write(std::string(1000, 'x'), port);
        ASSERT_TRUE(WaitFor([&] { return fixed.GetReceivedCount() == 1; }));
        fixed.Receive();
    }
    EXPECT_EQ(fixed.GetOverflowCount(), 30u);
}

TEST(UDPPacketManager, BroadcastIsSwitchedOnForItsOneSendOnly)
{
    Peer peer;
    Network::UDPPacketManager manager(0);
    manager.Start();
    manager.Send(To("broadcast", peer.Port(), true));
    manager.Send(To("plain", peer.Port()));
    manager.WaitUntilSent();
    EXPECT_EQ(peer.Read(), "broadcast");
    EXPECT_EQ(peer.Read(), "plain");
    EXPECT_FALSE(manager.IsBroadcastOn());
}

// Runs `command` (with this program as $0) in a new user and network namespace whose loopback is up and carries
// 255.255.255.255 from 127.0.0.1; the exit status, or -1 when it could not be started.
int RunInNetworkNamespace(const std::string& command, const std::string& filter)
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return -1;
    // The inner run writes no report of its own over the outer one's.
    const std::string script = "ip link set lo up && ip route add 255.255.255.255/32 dev lo src 127.0.0.1 && "
                               "unset GTEST_OUTPUT XML_OUTPUT_FILE && " + command;
    std::string gtestFilter = "--gtest_filter=" + filter;
    std::vector<char*> arguments{const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("sh"),
                                 const_cast<char*>("-c"), const_cast<char*>(script.c_str()), self,
                                 gtestFilter.data(), const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "unshare", nullptr, nullptr, arguments.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UDPPacketManager, ADiscoveryBroadcastReachesTheServerPortWithBroadcastingOnForThatSendOnly)
{
    if (RunInNetworkNamespace("exec true", "none") != 0)
        GTEST_SKIP() << "user and network namespaces (unshare -rn) or ip are unavailable here: the discovery "
                        "broadcast needs its own network";
    EXPECT_EQ(RunInNetworkNamespace("exec \"$0\" \"$1\" \"$2\"",
                                    "UDPPacketManager.DISABLED_InsideANetworkNamespaceADiscoveryBroadcastArrives"),
              0)
        << "the run inside the namespace failed (its output is above)";
}

// Only run by the case above, inside the namespace.
TEST(UDPPacketManager, DISABLED_InsideANetworkNamespaceADiscoveryBroadcastArrives)
{
    // The server's socket: port 80 on every local address (a socket bound to 127.0.0.1 alone is not handed
    // datagrams addressed to 255.255.255.255); the namespace has only loopback.
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(PacketLayout::k_serverPort);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0) << errno;
    timeval limit{20, 0}; // only a guard against a hang: every read follows a send that has gone out
    ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const auto read = [server](uint32_t& address) {
        char buffer[2048];
        sockaddr_in source{};
        socklen_t size = sizeof(source);
        const ssize_t got = ::recvfrom(server, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &size);
        address = ntohl(source.sin_addr.s_addr);
        return got > 0 ? std::string(buffer, size_t(got)) : std::string();
    };

    Network::UDPPacketManager manager(0);
    manager.Start();
    // Without the flag the system refuses a datagram to the broadcast address: what arrives from it below went
    // out with broadcasting on.
    Network::Packet unflagged = WireCodec::DiscoveryPacket(UDPPacketHeader{});
    unflagged.SetBroadcast(false);
    manager.Send(unflagged);
    manager.WaitUntilSent();
    EXPECT_FALSE(manager.IsBroadcastOn());

    UDPPacketHeader header;
    header.sequence = 77;
    const Network::Packet discovery = WireCodec::DiscoveryPacket(header);
    ASSERT_EQ(discovery.GetLength(), 34);
    manager.Send(discovery);
    manager.WaitUntilSent();
    EXPECT_FALSE(manager.IsBroadcastOn()) << "switched off after its send";
    uint32_t source = 0;
    const std::string arrived = read(source);
    EXPECT_EQ(arrived, Text(discovery));
    EXPECT_EQ(source, k_loopback);

    // The next send to the broadcast address without the flag is refused again, so the datagram after it is
    // the plain one to 127.0.0.1; and a second discovery is again let through.
    manager.Send(unflagged);
    manager.Send(To("plain", PacketLayout::k_serverPort));
    manager.WaitUntilSent();
    EXPECT_EQ(read(source), "plain");
    EXPECT_FALSE(manager.IsBroadcastOn());
    manager.Send(discovery);
    manager.WaitUntilSent();
    EXPECT_EQ(read(source), Text(discovery));
    EXPECT_FALSE(manager.IsBroadcastOn());
    ::close(server);
}

TEST(UDPPacketManager, DestructionEndsWorkersBlockedInAReceive)
{
    // The receive worker waits without a time-out: destruction can only end it by waking it, and a send worker
    // waiting for packets likewise. A manager that did not would hang here.
    Peer peer;
    for (int round = 0; round < 20; ++round)
    {
        auto manager = std::make_unique<Network::UDPPacketManager>(0);
        manager->Start();
        manager->Send(To("wake", peer.Port()));
        EXPECT_EQ(peer.Read(), "wake");
        ASSERT_TRUE(WaitFor([&] { return manager->IsReceiving(); }));
        manager.reset();
    }
    // Never started, and started but never bound.
    { Network::UDPPacketManager idle(0); }
    {
        Network::UDPPacketManager unbound(0);
        unbound.Start();
    }
}

} // namespace UDPPacketManagerTests

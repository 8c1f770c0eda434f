// Tracking messages from the local peer that drives the simulated stylus tracking: what the parser takes and
// refuses, and which senders the receiver listens to.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/StylusTracking.h"

namespace
{
using Platform::TrackingMessage;

// Encodes without judging the values: the malformed cases below rely on node 0, NaN and a zero
// rotation passing through the encoder, so that it is the parser that refuses them.
std::vector<uint8_t> PoseMessage(Platform::Tracking::Node node, std::array<float, 3> position,
                                 std::array<float, 4> rotation)
{
    TrackingMessage message;
    message.kind = TrackingMessage::Pose;
    message.node = node;
    message.state.position = position;
    message.state.rotation = rotation;
    return Platform::EncodeTrackingMessage(message);
}

TEST(TrackingMessagesTest, WellFormedMessagesRoundTrip)
{
    std::string reason;
    // The rotation has length 2, so normalising it must turn the last component from 2 into 1.
    const std::vector<uint8_t> pose = PoseMessage(7, {0.1f, -0.2f, 0.3f}, {0.0f, 0.0f, 0.0f, 2.0f});
    // A 10-byte header and seven floats of 4 bytes, three for the position and four for the
    // rotation: 10 + 28 = 38. A button adds a single byte to the header, which gives the 11 below.
    ASSERT_EQ(pose.size(), 38u);
    auto parsed = Platform::ParseTrackingMessage(pose.data(), pose.size(), reason);
    ASSERT_TRUE(parsed) << reason;
    EXPECT_EQ(parsed->kind, TrackingMessage::Pose);
    EXPECT_EQ(parsed->node, 7u);
    EXPECT_FLOAT_EQ(parsed->state.position[1], -0.2f);
    // The rotation arrives normalised.
    EXPECT_FLOAT_EQ(parsed->state.rotation[3], 1.0f);

    TrackingMessage button;
    button.kind = TrackingMessage::Button;
    button.node = 3;
    button.pinState = 0;
    const auto bytes = Platform::EncodeTrackingMessage(button);
    ASSERT_EQ(bytes.size(), 11u);
    parsed = Platform::ParseTrackingMessage(bytes.data(), bytes.size(), reason);
    ASSERT_TRUE(parsed) << reason;
    EXPECT_EQ(parsed->pinState, 0);

    // A default message is the bare header, and it must parse although no node was set on it,
    // while a pose for node 0 is refused.
    const auto change = Platform::EncodeTrackingMessage(TrackingMessage{});
    ASSERT_EQ(change.size(), 10u);
    EXPECT_TRUE(Platform::ParseTrackingMessage(change.data(), change.size(), reason));
}

TEST(TrackingMessagesTest, MalformedMessagesAreRefusedWithAReason)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<uint8_t> good = PoseMessage(7, {0.1f, 0.2f, 0.3f}, {0, 0, 0, 1});
    // Changes one byte in a copy, so that good stays valid for the other cases. The magic starts
    // at byte 0, the version is byte 4 and the kind byte 5.
    auto with = [&good](size_t at, uint8_t value)
    {
        std::vector<uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    TrackingMessage button;
    button.kind = TrackingMessage::Button;
    button.node = 3;
    // The node is valid, so the pin state is the only thing left to refuse.
    button.pinState = 2;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Each row spoils one thing in an otherwise valid message, so the reason shows which check
    // refused it. The cuts sit right at the limits: 9 bytes is one less than the header, and 37
    // and 39 lie on either side of a pose's 38.
    const Case cases[] = {
        {"empty", {}, "shorter than a message header"},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 9), "shorter than a message header"},
        {"pose cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "needs 38 bytes, got 37"},
        {"pose too long", longer, "needs 38 bytes, got 39"},
        {"magic", with(0, 'X'), "not a tracking message"},
        {"version", with(4, 2), "unknown version 2"},
        {"kind", with(5, 9), "unknown kind 9"},
        {"node 0", PoseMessage(0, {0, 0, 0}, {0, 0, 0, 1}), "node 0"},
        {"position NaN", PoseMessage(7, {nan, 0, 0}, {0, 0, 0, 1}), "position out of range"},
        {"position far", PoseMessage(7, {0, 5000.0f, 0}, {0, 0, 0, 1}), "position out of range"},
        {"rotation NaN", PoseMessage(7, {0, 0, 0}, {0, nan, 0, 1}), "rotation not finite"},
        {"rotation zero", PoseMessage(7, {0, 0, 0}, {0, 0, 0, 0}), "rotation of zero length"},
        {"pin state", Platform::EncodeTrackingMessage(button), "pin state 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(Platform::ParseTrackingMessage(c.bytes.data(), c.bytes.size(), reason));
        // Looks for a part of the text only, so the parser may word more around it.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// Sends one datagram from `from` (an address of the loopback net) to the receiver's port.
void SendFrom(const char* from, uint16_t port, const std::vector<uint8_t>& bytes)
{
    // A failed ASSERT in this helper leaves only the helper: the calling test goes on, and then
    // fails on what it waits for.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    // Binding sets the sender address that the receiver sees. The port stays 0, so the kernel
    // picks a free one, and Linux accepts any 127.x.x.x address here without further setup.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)), 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)),
              ssize_t(bytes.size()));
    ::close(fd);
}

// Calls `taken` until it holds: datagrams on the loopback net arrive within moments, so the minute is only a guard
// against a hang.
template <class Taken> bool Eventually(Taken taken)
{
    // The steady clock keeps the limit independent of changes to the system time.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!taken())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Sends five datagrams, of which two are good and three must be dropped, each for a different
// reason.
TEST(TrackingMessagesTest, ReceiverKeepsOnlyWellFormedMessagesFromTheConfiguredAddress)
{
    Platform::TrackingMessageReceiver receiver;
    std::vector<std::string> log;
    receiver.SetLog([&log](const std::string& line) { log.push_back(line); });
    std::string error;
    // Port 0 lets the kernel choose a free port, so runs side by side do not collide. The senders
    // must ask GetPort for the real one.
    ASSERT_TRUE(receiver.Open("127.0.0.1:0", error)) << error;
    ASSERT_NE(receiver.GetPort(), 0);

    SendFrom("127.0.0.1", receiver.GetPort(), PoseMessage(5, {1, 2, 3}, {0, 0, 0, 1}));
    // The message itself is well formed, so only its sender address can be the cause of the drop.
    SendFrom("127.0.0.2", receiver.GetPort(), PoseMessage(6, {1, 2, 3}, {0, 0, 0, 1}));
    // The right magic and version but only 5 of the header's 10 bytes, so it is the length that is
    // refused.
    SendFrom("127.0.0.1", receiver.GetPort(), {'T', 'S', 'T', 'K', 1});
    const std::vector<uint8_t> huge(2000, 'x');
    SendFrom("127.0.0.1", receiver.GetPort(), huge);
    // A last good message closes the run: once it is taken, every datagram sent before it has been looked at.
    SendFrom("127.0.0.1", receiver.GetPort(), PoseMessage(8, {1, 2, 3}, {0, 0, 0, 1}));
    std::vector<TrackingMessage> messages;
    // The datagrams may be spread over several polls, so the messages are gathered across calls
    // until the one for node 8 is the last.
    ASSERT_TRUE(Eventually([&]
    {
        for (const TrackingMessage& message : receiver.Poll())
            messages.push_back(message);
        return !messages.empty() && messages.back().node == 8u;
    }));
    // Nodes 5 and 8. Node 6 came from the other address and must not be among them.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].node, 5u);
    // One line for each dropped datagram, in the order of sending.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Tracking message from 127.0.0.2 dropped: not the configured source");
    EXPECT_EQ(log[1], "Tracking message from 127.0.0.1 dropped: shorter than a message header (5 bytes)");
    EXPECT_EQ(log[2], "Tracking message from 127.0.0.1 dropped: 2000 bytes");
    EXPECT_TRUE(receiver.Poll().empty());
}

// Open must refuse anything but a numeric loopback address with a port. The name localhost is not
// resolved, 70000 is above the highest port 65535, and in "5x" the character after the digits
// spoils the port.
TEST(TrackingMessagesTest, OnlyLoopbackSourcesCanBeConfigured)
{
    struct Case
    {
        const char* source;
        const char* error;
    };
    const Case cases[] = {{"0.0.0.0:0", "is not a loopback address"},
                          {"192.168.1.1:5000", "is not a loopback address"},
                          {"localhost:5000", "is not an IPv4 address"},
                          {"127.0.0.1", "is not <address>:<port>"},
                          {"127.0.0.1:70000", "has no valid port"},
                          {"127.0.0.1:5x", "has no valid port"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        Platform::TrackingMessageReceiver receiver;
        std::string error;
        EXPECT_FALSE(receiver.Open(c.source, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Polling must also work on a receiver whose Open failed, and give nothing.
        EXPECT_TRUE(receiver.Poll().empty());
    }
}

TEST(TrackingMessagesTest, SimulatedNetworkFollowsItsPeer)
{
    Platform::SimulatedStylusTracking tracking;
    Platform::SimulatedStylusTracking::NodeScript stylus;
    stylus.supports = {Platform::Tracking::TaskKind::PoseTracking};
    tracking.AddNode(2, stylus);
    std::string error;
    ASSERT_TRUE(tracking.Listen("127.0.0.1:0", error)) << error;
    // The counter is compared with this reading, so the test does not depend on its starting
    // value.
    const uint32_t before = tracking.GetUpdateId();
    const uint16_t port = tracking.GetReceiver().GetPort();
    SendFrom("127.0.0.1", port, PoseMessage(2, {0.5f, 0.25f, 0.125f}, {0, 0, 0, 1}));
    TrackingMessage pin;
    pin.kind = TrackingMessage::Button;
    pin.node = 2;
    pin.pinState = 0;
    SendFrom("127.0.0.1", port, Platform::EncodeTrackingMessage(pin));
    SendFrom("127.0.0.1", port, Platform::EncodeTrackingMessage(TrackingMessage{}));
    // A message for a node the network does not have changes nothing.
    SendFrom("127.0.0.1", port, PoseMessage(9, {1, 1, 1}, {0, 0, 0, 1}));
    // A second change closes the run: once the counter has moved on twice, all of it has been taken.
    SendFrom("127.0.0.1", port, Platform::EncodeTrackingMessage(TrackingMessage{}));
    ASSERT_TRUE(Eventually([&] { return tracking.GetUpdateId() >= before + 2; }));
    // The wait ends at two or more, this demands exactly two: the pose, the pin state and the
    // message for node 9 must not move the counter.
    EXPECT_EQ(tracking.GetUpdateId(), before + 2);
    // Exact comparison works because 0.5, 0.25 and 0.125 have exact binary forms and come through
    // the message unchanged.
    EXPECT_EQ(tracking.GetNode(2).state.position, (std::array<float, 3>{0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(tracking.GetNode(2).pinState, 0);
    // The message for the unknown node must not have created an entry for it.
    EXPECT_EQ(tracking.nodes.count(9), 0u);
}

TEST(TrackingMessagesTest, LibrariesLoadOnlyFromTheProgramFolder)
{
    const std::string path = Platform::Tracking::LibraryPath(Platform::Tracking::Library::PoseTracking);
    // readlink does not terminate its result. The zeroed buffer and the byte held back by the size
    // keep it a valid string.
    char program[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
    // Cuts the program's name off at the last slash and the slash with it, which is why the
    // expected path adds one again. The folder comes from the running executable, so the working
    // directory plays no part.
    const std::string folder = std::string(program).substr(0, std::string(program).rfind('/'));
    EXPECT_EQ(path, folder + "/libTrackingPoseTracking.so");
}
} // namespace

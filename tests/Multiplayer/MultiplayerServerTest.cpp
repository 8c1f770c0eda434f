// The server's handling of what its peers send, fed datagram by datagram to a stopped server (which then sends
// nothing): admission, the checks on per-user records, the open-menus mask and the presenter, records cut short,
// fragments, and the TCP stream of a seat. What it does with them is read from the room's world state and the
// client list. The server's ticks and its sending are run in a room of its own (tests/Multiplayer/Network).

#include "Multiplayer/MultiplayerServer.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Multiplayer/WireCodec.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LogCapture.h"

namespace MultiplayerServerTestLocal
{

constexpr uint32_t k_address = 0x0A000002u; // 10.0.0.2

struct RecordBytes
{
    std::vector<char> data;
    template<class T> RecordBytes& Add(const T& value)
    {
        const char* at = reinterpret_cast<const char*>(&value);
        data.insert(data.end(), at, at + sizeof(T));
        return *this;
    }
    RecordBytes& Add(const std::string& text)
    {
        data.insert(data.end(), text.begin(), text.end());
        return *this;
    }
};

Network::Packet Datagram(PacketType type, uint16_t port, const std::vector<char>& payload = {}, uint32_t sequence = 0,
                         uint16_t groupID = 0, uint16_t groupSize = 1)
{
    UDPPacketHeader header;
    header.type = type;
    header.sequence = sequence;
    header.groupID = groupID;
    header.groupSize = groupSize;
    std::vector<char> bytes(PacketLayout::k_headerSize);
    WireCodec::WriteHeader(bytes.data(), header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    Network::Packet packet(bytes.data(), bytes.size());
    packet.SetDestination(port, k_address);
    return packet;
}

std::vector<char> HeadRecord(int32_t slot, const glm::mat4& pose)
{
    return RecordBytes().Add(uint32_t(IStateProcessor::HeadTransform)).Add(slot).Add(pose).data;
}

glm::mat4 Pose(float x)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, 1.0f, 2.0f));
}

// A server with clients admitted from ports 5001, 5002, ... in that order (slots 1, 2, ...).
struct Room
{
    MultiplayerServer server;
    explicit Room(int clients)
    {
        for (int i = 0; i < clients; ++i)
            server.ProcessUDPPacket(Datagram(PacketType::KeepAlive, uint16_t(5001 + i)));
    }
    const StateSync::WorldState& World() const { return server.GetWorldState(); }
    void Send(uint16_t port, const std::vector<char>& records)
    {
        server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, port, records));
    }
};

} // namespace MultiplayerServerTestLocal

using namespace MultiplayerServerTestLocal;

TEST(MultiplayerServer, OnlyAKeepAliveOrUpdatesAdmitASenderAndEachTakesTheLowestFreeSlot)
{
    TestSupport::LogCapture log;
    MultiplayerServer server;
    struct Case
    {
        PacketType type;
        bool admits;
    };
    const Case cases[] = {{PacketType::Discovery, false},
                          {PacketType::ServerInfoReply, false},
                          {PacketType::WorldStateDelta, false},
                          {PacketType::KeepAlive, true},
                          {PacketType::StateUpdates, true}};
    uint16_t port = 6000;
    size_t admitted = 0;
    for (const Case& c : cases)
    {
        server.ProcessUDPPacket(Datagram(c.type, ++port));
        admitted += c.admits;
        const auto clients = server.GetClientInfo();
        ASSERT_EQ(clients.size(), admitted) << "type " << int(c.type);
        if (c.admits)
        {
            EXPECT_EQ(clients.back().port, port);
            EXPECT_EQ(clients.back().ip, k_address);
            EXPECT_EQ(clients.back().slot, admitted);
        }
    }
    EXPECT_TRUE(log.Contains("S: Connected client: IP: 10.0.0.2 Port: 6004 Slot: 1"));
    EXPECT_TRUE(log.Contains("S: Connected client: IP: 10.0.0.2 Port: 6005 Slot: 2"));

    // A datagram that is not the protocol's, a type outside it and fragment numbers that do not fit admit no one.
    Network::Packet foreign = Datagram(PacketType::KeepAlive, 7001);
    std::memcpy(foreign.GetData(), "ts02", 4);
    server.ProcessUDPPacket(foreign);
    Network::Packet unknownType = Datagram(PacketType::KeepAlive, 7002);
    unknownType.GetData()[16] = char(105);
    server.ProcessUDPPacket(unknownType);
    server.ProcessUDPPacket(Datagram(PacketType::KeepAlive, 7003, {}, 0, 3, 3));
    server.ProcessUDPPacket(Datagram(PacketType::KeepAlive, 7004, {}, 0, 0, 0));
    server.ProcessUDPPacket(Network::Packet("ts01", 4));
    EXPECT_EQ(server.GetClientInfo().size(), 2u);
}

TEST(MultiplayerServer, ARoomOfThirtyOneRefusesTheNextSenderOnEveryDatagram)
{
    TestSupport::LogCapture log;
    Room room(31);
    ASSERT_EQ(room.server.GetClientInfo().size(), 31u);
    EXPECT_EQ(room.server.GetClientInfo().back().slot, 31u);
    for (int i = 0; i < 3; ++i)
        room.server.ProcessUDPPacket(Datagram(PacketType::KeepAlive, 9000));
    EXPECT_EQ(log.Count("S: Could not connect client, all slots full: IP: 10.0.0.2 Port: 9000"), 3u);
    EXPECT_TRUE(log.Contains("File:"));
    for (const auto& client : room.server.GetClientInfo())
        EXPECT_NE(client.port, 9000);
}

TEST(MultiplayerServer, PerUserRecordsApplyOnlyToTheSendersSlotOrSlotZero)
{
    Room room(3); // ports 5001..5003 hold slots 1..3
    struct Case
    {
        int32_t slot;
        bool applied;
    };
    const Case cases[] = {{2, true}, {0, true}, {1, false}, {3, false}, {31, false}, {-1, false}, {40, false}};
    float x = 1.0f;
    for (const Case& c : cases)
    {
        const glm::mat4 before = room.World().Get(StateSync::Global::HeadTransform, size_t(std::max(c.slot, 0)));
        x += 1.0f;
        // The forged record comes first: its payload is read past, so the sender's own record after it applies.
        std::vector<char> records = HeadRecord(c.slot, Pose(x));
        const std::vector<char> own = HeadRecord(2, Pose(100.0f + x));
        records.insert(records.end(), own.begin(), own.end());
        room.Send(5002, records);
        if (c.slot >= 0 && c.slot < 32 && c.slot != 2)
        {
            EXPECT_EQ(room.World().Get(StateSync::Global::HeadTransform, size_t(c.slot)), c.applied ? Pose(x) : before)
                << "slot " << c.slot;
        }
        EXPECT_EQ(room.World().Get(StateSync::Global::HeadTransform, 2u), Pose(100.0f + x)) << "slot " << c.slot;
    }
}

TEST(MultiplayerServer, TheOpenMenusMaskTakesOnlyTheSendersBitAndThePresenterOnlyItself)
{
    Room room(3);
    const auto menus = [](uint32_t mask) { return RecordBytes().Add(uint32_t(IStateProcessor::AreMenusOpen)).Add(mask).data; };
    room.Send(5001, menus(0b0010));
    room.Send(5003, menus(0xFFFFFFFFu)); // slot 3 claims every menu open
    EXPECT_EQ(room.World().Get(StateSync::Global::AreMenusOpen), 0b1010u);
    room.Send(5001, menus(0)); // slot 1 closes its own menu only
    EXPECT_EQ(room.World().Get(StateSync::Global::AreMenusOpen), 0b1000u);

    const auto presenter = [](uint8_t slot, uint8_t menu) {
        return RecordBytes().Add(uint32_t(IStateProcessor::NarrationMenuState)).Add(uint16_t(slot << 8 | menu)).data;
    };
    struct Step
    {
        uint16_t port;
        uint8_t slot;
        uint8_t menu;
        uint16_t expected;
    };
    const Step steps[] = {
        {5001, 2, 1, 0},          // slot 1 makes slot 2 the presenter: refused
        {5002, 2, 1, 2 << 8 | 1}, // slot 2 makes itself the presenter
        {5003, 3, 1, 2 << 8 | 1}, // slot 3 takes over: refused
        {5003, 0, 0, 2 << 8 | 1}, // slot 3 ends the presentation: refused
        {5002, 2, 4, 2 << 8 | 4}, // the presenter changes its menu
        {5002, 0, 0, 0},          // and ends
    };
    for (const Step& step : steps)
    {
        room.Send(step.port, presenter(step.slot, step.menu));
        EXPECT_EQ(room.World().Get(StateSync::Global::NarrationMenuState), step.expected)
            << "from " << step.port << " presenter " << int(step.slot);
    }

    // While a presenter leads, another client's world-wide records are dropped and its own user records kept.
    room.Send(5002, presenter(2, 1));
    const auto variant = [](int32_t value) { return RecordBytes().Add(uint32_t(IStateProcessor::ShaderVariant)).Add(value).data; };
    room.Send(5003, variant(7));
    EXPECT_NE(room.World().Get(StateSync::Global::ShaderVariant), 7);
    room.Send(5003, HeadRecord(3, Pose(5.0f)));
    EXPECT_EQ(room.World().Get(StateSync::Global::HeadTransform, 3u), Pose(5.0f));
    room.Send(5002, variant(7));
    EXPECT_EQ(room.World().Get(StateSync::Global::ShaderVariant), 7);
}

TEST(MultiplayerServer, ARecordCutShortOrOfAnUnknownIdEndsItsDatagram)
{
    Room room(1);
    const std::vector<char> whole = HeadRecord(1, Pose(3.0f));
    const std::vector<char> after = HeadRecord(1, Pose(4.0f));
    struct Case
    {
        const char* what;
        std::vector<char> first;
    };
    const Case cases[] = {
        {"cut short", std::vector<char>(whole.begin(), whole.begin() + 20)},
        {"unknown id", RecordBytes().Add(uint32_t(399)).Add(int32_t(1)).data},
        {"id alone", RecordBytes().Add(uint32_t(IStateProcessor::HeadTransform)).data},
    };
    for (const Case& c : cases)
    {
        std::vector<char> records = c.first;
        records.insert(records.end(), after.begin(), after.end());
        room.Send(5001, records);
        EXPECT_NE(room.World().Get(StateSync::Global::HeadTransform, 1u), Pose(4.0f)) << c.what;
    }
    room.Send(5001, whole);
    EXPECT_EQ(room.World().Get(StateSync::Global::HeadTransform, 1u), Pose(3.0f));
}

TEST(MultiplayerServer, AFragmentedRecordIsAppliedOnceWholeInFragmentOrderAndANewerOneReplacesIt)
{
    Room room(1);
    // The open project's name, long enough for three fragments: id, then the string.
    const std::string name(3000, 'p');
    const std::vector<char> record = RecordBytes().Add(uint32_t(IStateProcessor::OpenedProject)).Add(int32_t(name.size())).Add(name).data;
    const auto fragments = [&](const std::vector<char>& whole) {
        std::vector<std::vector<char>> out;
        const size_t room = PacketLayout::k_maxPacketSize - PacketLayout::k_headerSize;
        out.emplace_back(whole.begin(), whole.begin() + room);
        for (size_t at = room; at < whole.size(); at += room - 4)
        {
            std::vector<char> piece(whole.begin(), whole.begin() + 4);
            piece.insert(piece.end(), whole.begin() + at, whole.begin() + std::min(whole.size(), at + room - 4));
            out.push_back(piece);
        }
        return out;
    };
    const auto pieces = fragments(record);
    ASSERT_EQ(pieces.size(), 3u);
    const uint16_t count = uint16_t(pieces.size());
    room.server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, 5001, pieces[2], 10, 2, count));
    room.server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, 5001, pieces[0], 10, 0, count));
    EXPECT_EQ(room.World().GetOpenedProject(), StateSync::WorldState().GetOpenedProject()) << "not whole yet";
    room.server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, 5001, pieces[1], 10, 1, count));
    EXPECT_EQ(room.World().GetOpenedProject(), name);

    // A fragment of a newer record drops the unfinished older one, whose last fragment then completes nothing.
    const std::string other(3000, 'q');
    const auto newer = fragments(RecordBytes().Add(uint32_t(IStateProcessor::OpenedProject)).Add(int32_t(other.size())).Add(other).data);
    room.server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, 5001, pieces[0], 11, 0, count));
    room.server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, 5001, pieces[1], 11, 1, count));
    for (uint16_t i = 0; i < count; ++i)
        room.server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, 5001, newer[i], 12, i, count));
    EXPECT_EQ(room.World().GetOpenedProject(), other);
    room.server.ProcessUDPPacket(Datagram(PacketType::StateUpdates, 5001, pieces[2], 11, 2, count));
    EXPECT_EQ(room.World().GetOpenedProject(), other);
}

TEST(MultiplayerServer, ASeatTakesTheImageFromItsOwnClientInAnyPiecesAndNothingElse)
{
    Room room(2);
    const std::string name = "scan.png";
    const std::string image(5000, '\x7f');
    const std::vector<char> message = RecordBytes()
                                          .Add(uint64_t(24 + name.size() + image.size()))
                                          .Add(uint32_t(IStateProcessor::SupplementalImage))
                                          .Add(int32_t(name.size()))
                                          .Add(name)
                                          .Add(uint64_t(image.size()))
                                          .Add(image)
                                          .data;
    const auto piece = [](const std::vector<char>& bytes, size_t from, size_t to, uint32_t address) {
        Network::Packet packet(bytes.data() + from, to - from);
        packet.SetDestination(27017, address);
        return packet;
    };
    // From another address on slot 1's seat, and on a seat nobody holds: ignored.
    room.server.ProcessTCPPacket(1, piece(message, 0, message.size(), k_address + 1));
    room.server.ProcessTCPPacket(5, piece(message, 0, message.size(), k_address));
    EXPECT_EQ(room.World().GetSupplementalImageName(), "");

    // A keep-alive notice, then the message cut inside its size field and inside its bytes.
    std::vector<char> stream(8, 0);
    stream.insert(stream.end(), message.begin(), message.end());
    const size_t cuts[] = {0, 3, 11, 700, stream.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
        room.server.ProcessTCPPacket(1, piece(stream, cuts[i], cuts[i + 1], k_address));
    EXPECT_EQ(room.World().GetSupplementalImageName(), name);
    EXPECT_EQ(room.World().GetSupplementalImage().GetSize(), image.size());

    // Another record over TCP changes nothing; the seat reads on after it. A size no message has ends what the
    // seat can follow.
    const std::vector<char> variant = RecordBytes().Add(uint64_t(16)).Add(uint32_t(IStateProcessor::ShaderVariant)).Add(int32_t(9)).data;
    room.server.ProcessTCPPacket(2, piece(variant, 0, variant.size(), k_address));
    EXPECT_NE(room.World().Get(StateSync::Global::ShaderVariant), 9);
    std::vector<char> renamed = message;
    renamed[8 + 4 + 4] = 'S';
    room.server.ProcessTCPPacket(2, piece(renamed, 0, renamed.size(), k_address));
    EXPECT_EQ(room.World().GetSupplementalImageName(), "Scan.png");
    for (const uint64_t size : {uint64_t(1) << 40, uint64_t(5)})
    {
        std::vector<char> bad = RecordBytes().Add(size).Add(uint32_t(700)).data;
        bad.insert(bad.end(), message.begin(), message.end());
        room.server.ProcessTCPPacket(2, piece(bad, 0, bad.size(), k_address));
    }
    EXPECT_EQ(room.World().GetSupplementalImageName(), "Scan.png");
}

// The running server's lines: the address with its first octet from the top byte, the port and loss as
// numbers, and names (the system user's, and those peers chose) unable to open mark-up.
TEST(MultiplayerServer, StatusTextNamesTheServerAndEveryClientWithInertNames)
{
    MultiplayerServer::ClientInfo first;
    first.ip = 0xC0A80105u; // 192.168.1.5
    first.port = 27017;
    first.loss = 0;
    first.name = "Ann";
    MultiplayerServer::ClientInfo second;
    second.ip = k_address;
    second.port = 65535;
    second.loss = 100;
    second.name = "<b>Eve";
    const struct
    {
        std::string server;
        std::vector<MultiplayerServer::ClientInfo> clients;
        std::vector<std::string> lines;
    } cases[] = {
        {"Lab room", {}, {"<b>Running server: Lab room</b>", "Users:"}},
        {"<c#FF0000FF>x",
         {first, second},
         {"<b>Running server: \xE2\x80\xB9" "c#FF0000FF>x</b>", "Users:", "192.168.1.5:27017 \t loss: 0% \t Ann",
          "10.0.0.2:65535 \t loss: 100% \t \xE2\x80\xB9" "b>Eve"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MultiplayerServer::StatusTextLines(c.server, c.clients), c.lines) << c.server;

    // The lines of a real room list its clients in the order the server keeps them.
    Room room(2);
    const std::vector<std::string> lines = MultiplayerServer::StatusTextLines("r", room.server.GetClientInfo());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].rfind("10.0.0.2:5001 \t loss: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("10.0.0.2:5002 \t loss: ", 0), 0u) << lines[3];
}

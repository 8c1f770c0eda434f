// The multiplayer client's receiving side, fed through a recording transport: discovery replies, world-state
// messages (complete, patched, cut into fragments, against a base it does not hold), the acknowledgements its
// next datagrams carry, voice fragments, the TCP image and the seat it connects to. The server's bytes are built
// here with the wire codec and the binary delta.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/WireCodec.h"
#include "Multiplayer/bdelta.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/RecordingTransport.h"

namespace MultiplayerClientNetworkTestLocal
{

using TestSupport::RecordingTransport;
using TestSupport::TransportLog;

constexpr uint32_t k_serverAddress = 0x0A000001u; // 10.0.0.1

// Writes the table through the program's own serialiser into a memory file and copies the bytes
// out before that file goes away. The result is the form a complete state carries, and two tables
// can be compared by comparing their bytes.
std::vector<char> SerialisedTable(const StateSync::StateSlotTable& table)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
    table.Write(stream);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

// Copies the block, so the result is a snapshot: later changes to the world don't reach it. The
// tests depend on this when they keep an older state's bytes as the base of a patch.
std::vector<char> GlobalOf(const StateSync::WorldState& world)
{
    return std::vector<char>(world.GetGlobalBytes(), world.GetGlobalBytes() + StateSync::k_globalBlockSize);
}

// The patch that turns `from` into `to`. Equal inputs are allowed and give a short patch that
// copies everything, which is how the tests send an unchanged table.
std::vector<char> Delta(const std::vector<char>& from, const std::vector<char>& to)
{
    void* patch = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(bdelta_create(from.data(), from.size(), to.data(), to.size(), &patch, &size), BDELTA_OK);
    std::vector<char> out(static_cast<char*>(patch), static_cast<char*>(patch) + size);
    // bdelta_create hands over a malloc'd buffer that the caller owns, so it is copied and then
    // freed here.
    std::free(patch);
    return out;
}

// The datagrams of one message from the server: cut at 1,400 bytes, each further one repeating `prefix` bytes
// of the payload, with sequences from `sequence` on (advanced per datagram when `advance`).
std::vector<Network::Packet> FromServer(PacketType type, const std::vector<char>& payload, size_t prefix,
                                        uint32_t sequence, bool advance = true, uint16_t port = 80,
                                        uint32_t address = k_serverAddress)
{
    // The payload is cut first and the headers are written in a second pass, because each header
    // carries the total number of datagrams. The do-while sends one datagram even for an empty
    // payload.
    std::vector<std::vector<char>> datagrams;
    size_t at = 0;
    do
    {
        // Room for the header, filled in by the second pass. It counts towards the 1,400 bytes, so
        // with the 34-byte header a first datagram carries up to 1,366 payload bytes and a further
        // one with a prefix of 8 carries up to 1,358.
        std::vector<char> bytes(PacketLayout::k_headerSize);
        if (!datagrams.empty())
            bytes.insert(bytes.end(), payload.begin(), payload.begin() + prefix);
        // `bytes` already holds the header and any repeated prefix here, so the repeated bytes
        // shorten the new part. `at` counts only new payload, never the repeats.
        const size_t take = std::min(payload.size() - at, PacketLayout::k_maxPacketSize - bytes.size());
        bytes.insert(bytes.end(), payload.begin() + at, payload.begin() + at + take);
        at += take;
        datagrams.push_back(bytes);
    } while (at < payload.size());
    std::vector<Network::Packet> packets;
    for (size_t i = 0; i < datagrams.size(); ++i)
    {
        UDPPacketHeader header;
        header.type = type;
        // Without `advance` all the datagrams of the message share one sequence, as the voice test
        // sends them.
        header.sequence = advance ? sequence + uint32_t(i) : sequence;
        header.clientSlots = 0b110;
        // The position within the message and, next to it, the total. The position comes from the
        // cutting order, so a test can shuffle the finished packets and the client can still put
        // them together.
        header.groupID = uint16_t(i);
        header.groupSize = uint16_t(datagrams.size());
        WireCodec::WriteHeader(datagrams[i].data(), header);
        packets.emplace_back(datagrams[i].data(), datagrams[i].size());
        // On a packet fed to the client, the destination fields stand for the sender. The tests
        // change them to make a datagram seem to come from another machine or port.
        packets.back().SetDestination(port, address);
    }
    return packets;
}

// Base 0 marks a complete state, with `global` and `table` as plain bytes. With any other base
// both must be patches made by Delta against that state. The message is cut by FromServer, so it
// may take several sequences from `sequence` on.
std::vector<Network::Packet> StateMessage(uint32_t id, int32_t base, const std::vector<char>& global,
                                          const std::vector<char>& table, uint32_t sequence, int32_t slot = 2)
{
    WireCodec::WorldStateMessage message;
    message.userSlot = slot;
    message.stateId = id;
    message.baseStateId = base;
    message.global = global;
    message.slotTable = table;
    return FromServer(PacketType::WorldStateDelta, WireCodec::EncodeWorldStateMessage(message), 8, sequence);
}

// A client that has been told to connect to the server but has not yet received a state, so it has
// no slot until a test sends one. `log` and `live` must stay declared before `client`, whose
// initialiser uses both.
struct Joined
{
    std::shared_ptr<TransportLog> log = std::make_shared<TransportLog>();
    StateSync::WorldState live;
    MultiplayerClient client{&live, RecordingTransport::Factory(log)};
    Joined()
    {
        client.Init();
        ServerInfo server;
        server.address = k_serverAddress;
        server.name = "room";
        client.Connect(server, "");
    }
    // Queues all the packets before a single Update, so everything passed in one call arrives
    // within one frame. Tests about two messages in the same frame depend on this.
    void Receive(const std::vector<Network::Packet>& packets)
    {
        for (const Network::Packet& packet : packets)
            log->incoming.push_back(packet);
        client.Update(0.01f);
    }
    // The acknowledgement the client's next datagram carries.
    UDPPacketHeader NextHeader()
    {
        // Runs one more frame and reads the newest datagram of the log. If its header does not
        // read, the expectation fails and a default header is returned, so the test carries on.
        client.Update(0.01f);
        const auto header = WireCodec::ReadHeader(log->datagrams.back().GetData(), log->datagrams.back().GetLength());
        EXPECT_TRUE(header.has_value());
        return header.value_or(UDPPacketHeader{});
    }
};

// A server's world state with `poses` head poses set, as bytes.
struct ServerSide
{
    StateSync::WorldState world;
    void Pose(uint32_t slot, float x)
    {
        // The same x moves the pose along all three axes. Only the global block changes, so a
        // table taken before a Pose call still matches the server afterwards.
        world.Set(StateSync::Global::HeadTransform, slot, glm::translate(glm::mat4(1.0f), glm::vec3(x)));
    }
    std::vector<char> Global() const { return GlobalOf(world); }
    std::vector<char> Table() const { return SerialisedTable(world.GetSlots()); }
};

} // namespace MultiplayerClientNetworkTestLocal

using namespace MultiplayerClientNetworkTestLocal;

TEST(MultiplayerClientNetwork, DiscoveryBroadcastsAndListsEachServerOnceFromItsFirstReplyOnly)
{
    auto log = std::make_shared<TransportLog>();
    StateSync::WorldState live;
    MultiplayerClient client(&live, RecordingTransport::Factory(log));
    client.Init();
    client.DiscoverLocalServers();
    ASSERT_EQ(log->datagrams.size(), 1u);
    const Network::Packet& discovery = log->datagrams[0];
    // 34 bytes is the length of the bare header: the discovery datagram has no payload.
    EXPECT_EQ(discovery.GetLength(), 34);
    EXPECT_EQ(discovery.GetAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(discovery.GetPort(), 80);
    EXPECT_TRUE(discovery.GetBroadcast());

    const auto reply = [](const std::string& name, uint32_t address, uint16_t port) {
        return WireCodec::ServerInfoReplyPacket({name, "", "hash"}, port, address);
    };
    // Four replies, two entries: "second" comes from an address already listed, and "other port"
    // comes from port 81 instead of 80. "first" and "lab" remain, in order of arrival.
    log->incoming = {reply("first", k_serverAddress, 80), reply("second", k_serverAddress, 80), reply("other port", k_serverAddress + 1, 81),
                     reply("lab", k_serverAddress + 2, 80)};
    client.Update(0.1f);
    const std::vector<ServerInfo> servers = client.GetLocalServerList();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "first");
    EXPECT_EQ(servers[0].address, k_serverAddress);
    EXPECT_EQ(servers[0].procHash, "hash");
    EXPECT_EQ(servers[1].name, "lab");

    // Joined, the client takes no more replies; a new discovery starts from an empty list.
    client.Connect(servers[0], "");
    log->incoming = {reply("late", k_serverAddress + 3, 80)};
    client.Update(0.1f);
    EXPECT_EQ(client.GetLocalServerList().size(), 2u);
    client.DiscoverLocalServers();
    EXPECT_TRUE(client.GetLocalServerList().empty());
}

TEST(MultiplayerClientNetwork, AStateInFragmentsAnyOrderThenADeltaReplaceTheLiveStateAndAreAcknowledged)
{
    Joined joined;
    ServerSide server;
    server.Pose(3, 1.5f);
    server.world.SetOpenedProject("Heart");
    std::vector<Network::Packet> full = StateMessage(5, 0, server.Global(), server.Table(), 100);
    // With more than two fragments, swapping the ends leaves at least one in the middle, so the
    // message arrives truly out of order.
    ASSERT_GT(full.size(), 2u);
    // The last fragment now arrives first, and the one with sequence 100 arrives last and
    // completes the message. That is why 100 is the sequence expected in the acknowledgement
    // below.
    std::swap(full.front(), full.back());
    joined.Receive(full);
    EXPECT_EQ(joined.client.GetUserId(), 2);
    ASSERT_EQ(joined.log->connects.size(), 1u);
    // The port follows from the slot in the state message: slot 2 gives 27030, and slot 7 gives
    // 27035 in the refused-seat test, so it is 27028 plus the slot.
    EXPECT_EQ(joined.log->connects[0], std::make_pair(k_serverAddress, uint16_t(27030)));
    EXPECT_FALSE(joined.client.GetShowTCPWarning());
    EXPECT_EQ(joined.client.GetClientSlots(), 0b110u);
    EXPECT_EQ(GlobalOf(joined.live), server.Global());
    EXPECT_EQ(joined.live.GetOpenedProject(), "Heart");
    // Only the datagram that completed the message is acknowledged.
    const uint32_t completing = 100;
    const UDPPacketHeader afterFull = joined.NextHeader();
    EXPECT_EQ(afterFull.ack, completing);
    for (uint32_t sequence = 100; sequence < 100 + full.size(); ++sequence)
        EXPECT_EQ(WireCodec::AckWindow::Acknowledges(afterFull.ack, afterFull.ackBitfield, sequence),
                  sequence == completing)
            << sequence;

    // A delta against state 5.
    const std::vector<char> before = server.Global();
    // These two snapshots stay at state 5 for the rest of the test. They are the base of state 6
    // and again of state 7, so they must not be refreshed in between.
    const std::vector<char> beforeTable = server.Table();
    server.Pose(4, 2.5f);
    server.world.SetOpenedProject("Brain");
    joined.Receive(StateMessage(6, 5, Delta(before, server.Global()), Delta(beforeTable, server.Table()), 200));
    EXPECT_EQ(GlobalOf(joined.live), server.Global());
    EXPECT_EQ(joined.live.GetOpenedProject(), "Brain");
    // An empty bitfield is passed on purpose: the ack field has to name 200 by itself.
    EXPECT_TRUE(WireCodec::AckWindow::Acknowledges(joined.NextHeader().ack, 0, 200));

    // A delta against a state the client replaced (5, now in its history) still applies.
    server.Pose(5, 3.5f);
    // The patch runs from state 5 to the server's present state, so it carries the changes of
    // state 6 (pose 4, "Brain") as well as pose 5.
    joined.Receive(StateMessage(7, 5, Delta(before, server.Global()), Delta(beforeTable, server.Table()), 201));
    EXPECT_EQ(GlobalOf(joined.live), server.Global());
}

// The datagrams a frame sends acknowledge what arrived in that frame, not what had arrived when each packet was
// begun (the current one at the end of the frame before): a client whose frames are further apart than the
// server keeps its states would otherwise acknowledge only states the server has forgotten.
TEST(MultiplayerClientNetwork, TheDatagramsOfAFrameAcknowledgeTheStateThatFrameReceived)
{
    Joined joined;
    ServerSide server;
    // Taken before the pose is set, so that state 5 and state 6 differ and the second case has a
    // real patch to apply.
    const std::vector<char> firstGlobal = server.Global();
    const std::vector<char> firstTable = server.Table();
    server.Pose(3, 1.5f);
    struct Case
    {
        const char* what;
        bool recordBefore; // a record set between the frames, in the packet begun at the end of the last one
        std::vector<Network::Packet> state; // in order: its last datagram completes it
    };
    // The order of the cases matters: they share one client, and state 6 is a patch against the
    // state 5 that the first case delivers.
    const Case cases[] = {
        {"the packet begun last frame, empty", false, StateMessage(5, 0, firstGlobal, firstTable, 100)},
        {"the packet begun last frame, with a record", true,
         StateMessage(6, 5, Delta(firstGlobal, server.Global()), Delta(firstTable, server.Table()), 300)},
    };
    for (const Case& c : cases)
    {
        if (c.recordBefore)
            joined.client.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(4.0f)));
        // The fragments are sent in order here, so the last one completes the message and its
        // sequence is the one to be acknowledged.
        const auto last = WireCodec::ReadHeader(c.state.back().GetData(), c.state.back().GetLength());
        ASSERT_TRUE(last.has_value());
        const uint32_t completing = last->sequence;
        // Marks where this frame's datagrams begin in the log. Those of earlier frames could not
        // know of this state and must not be checked.
        const size_t from = joined.log->datagrams.size();
        joined.Receive(c.state);
        ASSERT_GT(joined.log->datagrams.size(), from) << c.what;
        // Every datagram of the frame is checked, not just the newest: the first may be the packet
        // begun in the frame before, which is the one that could carry an old acknowledgement.
        for (size_t i = from; i < joined.log->datagrams.size(); ++i)
        {
            const Network::Packet& sent = joined.log->datagrams[i];
            const auto header = WireCodec::ReadHeader(sent.GetData(), sent.GetLength());
            ASSERT_TRUE(header.has_value()) << c.what;
            EXPECT_TRUE(WireCodec::AckWindow::Acknowledges(header->ack, header->ackBitfield, completing))
                << c.what << ": datagram " << i - from << " acknowledges up to " << uint32_t(header->ack);
        }
    }
}

// Two states in one frame: the strokes of the first, which the server empties after its tick, still reach the
// live state; without strokes nothing is added.
TEST(MultiplayerClientNetwork, StrokesOfAStateReplacedInTheSameFrameStillArrive)
{
    const StateSync::WhiteboardStrokeList stroke = {{{1, 2}, {3, 4}, {5, 6, 7, 8}, 1.0f}};
    struct Case
    {
        const char* what;
        StateSync::WhiteboardStrokeList first;
        size_t expected;
    };
    const Case cases[] = {{"the first holds a stroke", stroke, 1}, {"neither holds strokes", {}, 0}};
    for (const Case& c : cases)
    {
        // A fresh client and server for each case, so a stroke from the first case can't be
        // counted in the second.
        Joined joined;
        ServerSide server;
        const std::vector<char> global5 = server.Global();
        const std::vector<char> table5 = server.Table();
        joined.Receive(StateMessage(5, 0, global5, table5, 100));
        server.Pose(3, 1.5f);
        server.world.GetSlots().Set<StateSync::Slot::WhiteboardStrokes>(c.first);
        // State 6 is captured while the stroke is still in the table. The list is emptied only
        // afterwards, so state 7 carries none.
        const std::vector<char> global6 = server.Global();
        const std::vector<char> table6 = server.Table();
        server.world.GetSlots().Set<StateSync::Slot::WhiteboardStrokes>({});
        server.Pose(4, 2.5f);
        // Both states are patches against 5, the last one the client had received before this
        // frame. Neither needs the other.
        std::vector<Network::Packet> frame = StateMessage(6, 5, Delta(global5, global6), Delta(table5, table6), 200);
        for (const Network::Packet& packet :
             StateMessage(7, 5, Delta(global5, server.Global()), Delta(table5, server.Table()), 300))
            frame.push_back(packet);
        joined.Receive(frame);
        // The global block is that of state 7, the newer one. A stroke found below can therefore
        // only have come from state 6, since the table of state 7 has none.
        EXPECT_EQ(GlobalOf(joined.live), server.Global()) << c.what;
        const StateSync::WhiteboardStrokeList live = joined.live.GetSlots().Get<StateSync::Slot::WhiteboardStrokes>();
        // An ASSERT, because the next check reads live[0].
        ASSERT_EQ(live.size(), c.expected) << c.what;
        if (c.expected == 1)
            EXPECT_EQ(live[0].radius, stroke[0].radius) << c.what;
    }
}

// Most states bring the table the client already holds; one the user changed locally in the meantime is still
// put back to the server's by the next state, also when that state's table is the same as the last one.
TEST(MultiplayerClientNetwork, AnUnchangedTableFromTheServerStillReplacesALocalChange)
{
    Joined joined;
    ServerSide server;
    server.world.SetOpenedProject("Heart");
    const std::vector<char> table = server.Table();
    joined.Receive(StateMessage(5, 0, server.Global(), table, 100));
    ASSERT_EQ(SerialisedTable(joined.live.GetSlots()), table);

    // Changes the live world directly, as a local user action would, without the server knowing of
    // it.
    joined.live.SetOpenedProject("Brain");
    ASSERT_NE(SerialisedTable(joined.live.GetSlots()), table);
    const std::vector<char> before = server.Global();
    server.Pose(4, 2.5f);
    // The table patch yields exactly the bytes the client received last time. A client that
    // compared only the received tables, and skipped equal ones, would keep "Brain" here.
    joined.Receive(StateMessage(6, 5, Delta(before, server.Global()), Delta(table, table), 200));
    EXPECT_EQ(GlobalOf(joined.live), server.Global());
    EXPECT_EQ(joined.live.GetOpenedProject(), "Heart");
    EXPECT_EQ(SerialisedTable(joined.live.GetSlots()), table);
}

TEST(MultiplayerClientNetwork, AMessageThatCannotBeAppliedChangesNothingAndIsNotAcknowledged)
{
    Joined joined;
    ServerSide server;
    joined.Receive(StateMessage(5, 0, server.Global(), server.Table(), 10));
    const std::vector<char> held = GlobalOf(joined.live);
    // Valid for every state below, because the pose set next touches only the global block.
    const std::vector<char> table = server.Table();
    server.Pose(2, 9.0f);
    // A correct patch from state 5, so that each case using it or the full state fails for just
    // the one reason it names.
    const std::vector<char> patch = Delta(held, server.Global());
    std::vector<char> shortBlock(held.begin(), held.begin() + 100);
    std::vector<char> badPatch = patch;
    // The first byte of a patch names its form, 0x0A for raw and 0x0B for operations. 0x0C is
    // neither, so bdelta_apply refuses the patch.
    badPatch[0] = 0x0C;
    struct Case
    {
        const char* what;
        std::vector<Network::Packet> datagrams;
    };
    std::vector<Case> cases;
    // State 4 was never sent to this client, so it can't be found as a base although the patch
    // itself is sound.
    cases.push_back({"unknown base", StateMessage(8, 4, patch, Delta(table, table), 20)});
    cases.push_back({"patch that does not apply", StateMessage(8, 5, badPatch, Delta(table, table), 21)});
    cases.push_back({"complete state of the wrong size", StateMessage(8, 0, shortBlock, table, 22)});
    cases.push_back({"slot table that does not read", StateMessage(8, 0, server.Global(), std::vector<char>(40, 7), 23)});
    // Slots 0 and 32 come with an otherwise complete and correct state, so only the slot can be
    // the reason for refusal.
    cases.push_back({"slot 0", StateMessage(8, 0, server.Global(), table, 24, 0)});
    cases.push_back({"slot 32", StateMessage(8, 0, server.Global(), table, 25, 32)});
    {
        // Correct in all but the sender: the address is one higher here, and in the next case the
        // port is 8080 instead of 80.
        std::vector<Network::Packet> elsewhere = StateMessage(8, 0, server.Global(), table, 26);
        for (Network::Packet& packet : elsewhere)
            packet.SetDestination(80, k_serverAddress + 1);
        cases.push_back({"another address", elsewhere});
        std::vector<Network::Packet> otherPort = StateMessage(8, 0, server.Global(), table, 27);
        for (Network::Packet& packet : otherPort)
            packet.SetDestination(8080, k_serverAddress);
        cases.push_back({"another port", otherPort});
    }
    {
        std::vector<Network::Packet> missing = StateMessage(8, 0, server.Global(), table, 28);
        // The fragments that do arrive all announce the full group size, so the message stays
        // incomplete.
        missing.pop_back();
        cases.push_back({"a fragment missing", missing});
    }
    for (const Case& c : cases)
    {
        // The cases run on one client in turn, so this also shows that a refused message leaves
        // nothing behind that would let a later one through.
        joined.Receive(c.datagrams);
        EXPECT_EQ(GlobalOf(joined.live), held) << c.what;
        const UDPPacketHeader header = joined.NextHeader();
        for (const Network::Packet& packet : c.datagrams)
        {
            uint32_t sequence = 0;
            // The sequence is read straight from byte 4 of the datagram. Each fragment is checked,
            // since none of them may be acknowledged when the message as a whole is refused.
            std::memcpy(&sequence, packet.GetData() + 4, sizeof(sequence));
            EXPECT_FALSE(WireCodec::AckWindow::Acknowledges(header.ack, header.ackBitfield, sequence)) << c.what;
        }
    }
    // The whole state afterwards still applies.
    joined.Receive(StateMessage(9, 0, server.Global(), table, 40));
    EXPECT_EQ(GlobalOf(joined.live), server.Global());
}

TEST(MultiplayerClientNetwork, VoiceFragmentsOfANewerFrameReplaceAnUnfinishedOne)
{
    Joined joined;
    // Builds one voice record: the id at byte 0, the slot at 4, the time at 8 and the sample byte
    // count at 16, followed by 2,708 bytes of `fill`. With the 20 bytes in front that makes 2,728,
    // too much for one datagram.
    const auto voice = [](int32_t slot, double time, char fill) {
        std::vector<char> record(4 + 4 + 8 + 4);
        const uint32_t id = IStateProcessor::UserAudioBuffer;
        const uint32_t count = 2708;
        std::memcpy(record.data(), &id, 4);
        std::memcpy(record.data() + 4, &slot, 4);
        std::memcpy(record.data() + 8, &time, 8);
        std::memcpy(record.data() + 16, &count, 4);
        record.insert(record.end(), count, fill);
        return record;
    };
    // The repeated 8 bytes are the record's id and slot. The fragments of a frame share one
    // sequence, 50 for the older and 51 for the newer, which tells the two frames apart.
    const auto older = FromServer(PacketType::StateUpdates, voice(3, 1.0, 'a'), 8, 50, false);
    const auto newer = FromServer(PacketType::StateUpdates, voice(3, 2.0, 'b'), 8, 51, false);
    ASSERT_EQ(older.size(), 3u);
    // The 2,728 bytes split into 1,366, 1,358 and 4. With 34 header bytes, and 8 repeated ones
    // from the second datagram on, the lengths are 1,400, 1,400 and 46.
    EXPECT_EQ(older[0].GetLength(), 1400);
    EXPECT_EQ(older[1].GetLength(), 1400);
    EXPECT_EQ(older[2].GetLength(), 46);
    // The older frame lacks only its last fragment when the newer one begins. The newer one
    // completes out of order, and then the missing older fragment arrives, which must neither
    // finish the old frame nor overwrite the new one.
    joined.Receive({older[0], older[1], newer[0], newer[2], newer[1], older[2]});
    // The audio block holds one entry of fixed size per slot, so slot 3 starts at three entry
    // sizes. The samples lie at the start of the entry and the time at its own offset.
    const char* entry = joined.live.GetUserAudioBytes() + 3 * StateSync::k_audioEntrySize;
    double time = 0.0;
    std::memcpy(&time, entry + StateSync::k_audioTimeOffset, sizeof(time));
    EXPECT_EQ(time, 2.0);
    // Comparing all 2,708 bytes would show a single fragment of the older frame mixed into the
    // newer one.
    EXPECT_EQ(std::string(entry, 2708), std::string(2708, 'b'));

    // Any other record the server is not expected to send by datagram changes nothing.
    std::vector<char> variant(8);
    const uint32_t id = IStateProcessor::ShaderVariant;
    const int32_t value = 12;
    std::memcpy(variant.data(), &id, 4);
    std::memcpy(variant.data() + 4, &value, 4);
    // The 8-byte record fits in one datagram, so no prefix is ever repeated.
    joined.Receive(FromServer(PacketType::StateUpdates, variant, 0, 60, false));
    EXPECT_NE(joined.live.Get(StateSync::Global::ShaderVariant), 12);
}

TEST(MultiplayerClientNetwork, TheImageArrivesOverTCPInAnyPiecesAfterAKeepAliveNotice)
{
    Joined joined;
    const std::string name = "slide.png";
    const std::string image(70000, 'i');
    // Eight zero bytes, the keep-alive notice: a length field of zero with nothing after it. The
    // reader has to step over it to find the image message.
    std::vector<char> stream(8, 0);
    const auto add = [&stream](const auto& value) {
        const char* at = reinterpret_cast<const char*>(&value);
        stream.insert(stream.end(), at, at + sizeof(value));
    };
    // The length counts the whole message including this field: 8 for itself, 4 for the id, 4 for
    // the name length and 8 for the image size make 24. With a 9-byte name and 70,000 image bytes
    // it is 70,033.
    add(uint64_t(24 + name.size() + image.size()));
    add(uint32_t(IStateProcessor::SupplementalImage));
    add(int32_t(name.size()));
    stream.insert(stream.end(), name.begin(), name.end());
    add(uint64_t(image.size()));
    stream.insert(stream.end(), image.begin(), image.end());
    // The cuts fall inside fields on purpose: 5 splits the keep-alive notice, 13 splits the length
    // field (bytes 8 to 15), and 40 leaves off the last byte of the image size (bytes 33 to 40).
    // The next piece ends in the middle of the image.
    const size_t cuts[] = {0, 5, 13, 40, 32768 + 8, stream.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
        joined.log->incomingStream.emplace_back(stream.data() + cuts[i], cuts[i + 1] - cuts[i]);
    // One Update has to take in all five pieces.
    joined.client.Update(0.01f);
    EXPECT_EQ(joined.live.GetSupplementalImageName(), name);
    EXPECT_EQ(joined.live.GetSupplementalImage().GetSize(), image.size());
}

TEST(MultiplayerClientNetwork, ARefusedSeatShowsTheFirewallWarningAndTheRoomGoesOn)
{
    Joined joined;
    // Setting this after the client has connected to the room is early enough: the TCP connection
    // is tried only once a state message has brought the slot.
    joined.log->connectSucceeds = false;
    ServerSide server;
    joined.Receive(StateMessage(5, 0, server.Global(), server.Table(), 1, 7));
    EXPECT_TRUE(joined.client.GetShowTCPWarning());
    EXPECT_EQ(joined.client.GetUserId(), 7);
    // One attempt is made and not repeated within the frame. The state that brought the slot is
    // still applied, as the checks below show.
    ASSERT_EQ(joined.log->connects.size(), 1u);
    EXPECT_EQ(joined.log->connects[0].second, 27035);
    EXPECT_EQ(GlobalOf(joined.live), server.Global());
    EXPECT_EQ(joined.client.GetState(), MultiplayerClient::Connected);
}

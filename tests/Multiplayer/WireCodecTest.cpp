// The datagrams beyond the update packets, byte by byte: the discovery broadcast, the server's reply, the
// world-state message, the header reader's refusals, and the acknowledgement window's bitfield.

#include "Multiplayer/WireCodec.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Clock.h"

// A namespace of its own: the folder's tests share unity batches.
namespace WireCodecTests
{

using Bytes = std::vector<char>;

// Appends the value's raw bytes in the machine's own byte order and without padding, so the width
// of T alone decides how far later fields move. Callers therefore cast each argument to the exact
// wire type: a bare int literal would add four bytes where one or two are wanted.
template<class T> void Put(Bytes& out, T value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// A string is its byte count as a four-byte signed integer, then the bytes with no terminator. An
// empty string still takes four bytes, all zero.
void PutString(Bytes& out, const std::string& text)
{
    Put(out, int32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Reads through memcpy because wire fields need not be aligned: the eight-byte value at offset 18,
// for instance, could not be read portably through a cast pointer.
template<class T> T At(const char* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

// A datagram head written byte by byte as the layout table gives it.
Bytes Head(uint8_t type, uint32_t sequence = 0, uint16_t groupSize = 1)
{
    // The fields add up to 34 bytes: the sequence is at offset 4, the type at 16, the eight-byte
    // field at 18 and the group size at 32. The tests below index by these offsets, so a change of
    // width or order here moves them too.
    Bytes out = {'t', 's', '0', '1'};
    Put(out, sequence);
    Put(out, uint32_t(0));
    Put(out, uint32_t(0));
    Put(out, type);
    Put(out, uint8_t(0));
    Put(out, uint64_t(0));
    Put(out, uint32_t(0));
    Put(out, uint16_t(0));
    Put(out, groupSize);
    return out;
}

// Replaces the platform clock with a manual one for the length of a test. The source is registered
// by address, so the destructor unregisters it while m_clock still exists; members are destroyed
// only after the destructor's body has run.
class WallClock : public ::testing::Test
{
protected:
    WallClock() { Platform::SetManualClockSource(&m_clock); }
    ~WallClock() override { Platform::SetManualClockSource(nullptr); }
    Platform::ManualClockSource m_clock{7'000'000'000ull};
};

TEST(WireCodec, DiscoveryIsAHeaderAloneBroadcastToTheServerPort)
{
    UDPPacketHeader header;
    header.sequence = 5;
    header.time = 1234;
    const Network::Packet packet = WireCodec::DiscoveryPacket(header);
    ASSERT_EQ(packet.GetLength(), 34);
    EXPECT_EQ(std::string(packet.GetData(), 4), "ts01");
    EXPECT_EQ(At<uint32_t>(packet.GetData(), 4), 5u);
    EXPECT_EQ(uint8_t(packet.GetData()[16]), 101);
    EXPECT_EQ(At<uint64_t>(packet.GetData(), 18), 1234u);
    EXPECT_EQ(At<uint16_t>(packet.GetData(), 32), 1);
    EXPECT_TRUE(packet.GetBroadcast());
    EXPECT_EQ(packet.GetAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(packet.GetPort(), 80);
    const auto read = WireCodec::ReadHeader(packet.GetData(), packet.GetLength());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, PacketType::Discovery);
    EXPECT_EQ(read->sequence, 5u);
}

TEST(WireCodec, ReadHeaderRefusesWhatIsNotADatagramOfThisProtocol)
{
    const Bytes good = Head(100, 9);
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // Differs from the accepted datagram only in the last character of the id, so all four
    // characters have to be compared.
    Bytes wrongId = good;
    wrongId[3] = '2';
    // One byte over the limit; the 32768-byte datagram further down is accepted, which makes the
    // limit inclusive.
    Bytes huge = good;
    huge.resize(32769);
    std::vector<Case> cases = {
        {"33 bytes", Bytes(good.begin(), good.end() - 1)},
        {"other protocol id", wrongId},
        {"longer than a receiver accepts", huge},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(WireCodec::ReadHeader(c.bytes.data(), c.bytes.size()));
    }
    Bytes largest = good;
    largest.resize(32768);
    EXPECT_TRUE(WireCodec::ReadHeader(largest.data(), largest.size()));
    ASSERT_TRUE(WireCodec::ReadHeader(good.data(), good.size()));
    EXPECT_EQ(WireCodec::ReadHeader(good.data(), good.size())->sequence, 9u);
}

TEST_F(WallClock, ServerInfoReplyCarriesThreeStringsAndAnEmptyHeader)
{
    const Network::Packet packet =
        WireCodec::ServerInfoReplyPacket({"Anatomy room", "", "a1b2"}, 50123, 0x7F000001u);
    // Sequence and group size are both zero here, unlike the discovery packet, whose group size is
    // 1.
    Bytes expected = Head(102, 0, 0);
    const uint64_t seconds = 7;
    // Head leaves the time at offset 18 zero, so it is patched in. The fixture's clock stands at
    // 7,000,000,000 and the header carries 7: whole seconds, not the clock's own unit.
    std::memcpy(expected.data() + 18, &seconds, 8);
    PutString(expected, "Anatomy room");
    PutString(expected, "");
    PutString(expected, "a1b2");
    // 34 bytes of header, then 4 + 12, 4 + 0 and 4 + 4 for the strings: 62 in all. Asserted first,
    // so that a wrong length stops the test before the bytes are compared.
    ASSERT_EQ(packet.GetLength(), expected.size());
    EXPECT_EQ(Bytes(packet.GetData(), packet.GetData() + packet.GetLength()), expected);
    EXPECT_EQ(packet.GetPort(), 50123);
    EXPECT_EQ(packet.GetAddress(), 0x7F000001u);
    EXPECT_FALSE(packet.GetBroadcast());

    const auto reply = WireCodec::ReadServerInfoReply(packet.GetData(), packet.GetLength());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name, "Anatomy room");
    EXPECT_EQ(reply->accessCode, "");
    EXPECT_EQ(reply->procHash, "a1b2");

    // Strings that cannot travel in one datagram give no packet rather than a longer one.
    EXPECT_TRUE(WireCodec::ServerInfoReplyPacket({std::string(1400, 'n'), "", ""}, 1, 1).IsEmpty());
}

TEST(WireCodec, ReadServerInfoReplyRefusesStringsThatDoNotFit)
{
    const auto reply = [](std::vector<std::string> strings, uint8_t type = 102) {
        Bytes out = Head(type, 0, 0);
        for (const std::string& s : strings)
            PutString(out, s);
        return out;
    };
    // The count is signed on the wire. Taken as unsigned, -1 would become a huge length, so it
    // must be refused before it is used as a size.
    Bytes negative = Head(102, 0, 0);
    Put(negative, int32_t(-1));
    PutString(negative, "");
    PutString(negative, "");
    // The last count still says 4 while only three bytes follow it.
    Bytes cut = reply({"name", "code", "hash"});
    cut.pop_back();
    Bytes trailing = reply({"name", "code", "hash"});
    trailing.push_back('x');
    // Two whole strings, then two of the four bytes of a third count: the reader must check that a
    // count fits before reading it.
    Bytes countCut = reply({"name", "code"});
    countCut.insert(countCut.end(), {1, 0});
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"another type", reply({"name", "code", "hash"}, 100)},
        {"two strings", reply({"name", "code"})},
        {"negative count", negative},
        {"last string cut", cut},
        {"a byte after the strings", trailing},
        {"count cut", countCut},
        {"header only", Head(102, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(WireCodec::ReadServerInfoReply(c.bytes.data(), c.bytes.size()));
    }
}

TEST(WireCodec, WorldStateMessageLayoutAndRefusals)
{
    WireCodec::WorldStateMessage message;
    message.userSlot = 31;
    message.stateId = 0x01020304;
    message.baseStateId = 7;
    message.global = {'\x0B', '\x05', '\x03'};
    message.slotTable = {'\x0A'};
    // Offsets in the 24 encoded bytes: slot 0, state id 4, base state id 8, global size 12, global
    // bytes 16 to 18, table size 19, table byte 23. The refusal cases below patch or cut at these
    // places.
    const Bytes encoded = WireCodec::EncodeWorldStateMessage(message);
    Bytes expected;
    Put(expected, int32_t(31));
    Put(expected, uint32_t(0x01020304));
    Put(expected, int32_t(7));
    Put(expected, uint32_t(3));
    expected.insert(expected.end(), {'\x0B', '\x05', '\x03'});
    Put(expected, uint32_t(1));
    expected.push_back('\x0A');
    EXPECT_EQ(encoded, expected);

    const auto decoded = WireCodec::DecodeWorldStateMessage(encoded.data(), encoded.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->userSlot, 31);
    EXPECT_EQ(decoded->stateId, 0x01020304u);
    EXPECT_EQ(decoded->baseStateId, 7);
    EXPECT_EQ(decoded->global, message.global);
    EXPECT_EQ(decoded->slotTable, message.slotTable);

    // Copies the valid message and overwrites one four-byte field, so each case differs from an
    // accepted message in that field alone.
    const auto with = [&](size_t offset, uint32_t value) {
        Bytes bytes = encoded;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    Bytes trailing = encoded;
    trailing.push_back(0);
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // Slots run from 0 to 31. The size 0xFFFFFFF0 added to offset 16 wraps to 0 in 32 bits, so a
    // size has to be compared with the bytes that remain. A global size of 4 swallows the first
    // byte of the table size, and the four bytes then read as that size end in 0x0A and ask for
    // far more than is left.
    const std::vector<Case> cases = {
        {"slot 32", with(0, 32)},
        {"slot -1", with(0, 0xFFFFFFFFu)},
        {"global size past the end", with(12, 0xFFFFFFF0u)},
        {"global size one short of the table size", with(12, 4)},
        {"table size past the end", with(19, 2)},
        {"a byte after the table", trailing},
        {"no table size", Bytes(encoded.begin(), encoded.begin() + 19)},
        {"ids only", Bytes(encoded.begin(), encoded.begin() + 12)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(WireCodec::DecodeWorldStateMessage(c.bytes.data(), c.bytes.size()));
    }
}

TEST(WireCodec, AckBitfieldMarksTheKeptNumbersBelowAck)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> received;
        uint32_t ack;
        uint32_t bits;
    };
    // The 33 numbers from 1000 to 1032 fill the window by themselves and push out 5, 6 and 7.
    std::vector<uint32_t> late = {5, 6, 7};
    for (uint32_t s = 1000; s < 1033; ++s)
        late.push_back(s);
    std::vector<uint32_t> run;
    for (uint32_t s = 0; s <= 40; ++s)
        run.push_back(s);
    // Bit n stands for the number ack - 1 - n. With ack 20, 19 sets bit 0, 17 sets bit 2 and 3
    // sets bit 16. With ack 100, 68 is the last that fits, at bit 31, and 67 is dropped. The
    // window holds 33 numbers: ack itself and the 32 the field can mark.
    const std::vector<Case> cases = {
        {"nothing received", {}, 0, 0},
        {"one number: ack alone, no bit", {12}, 12, 0},
        {"the one before ack is bit 0", {11, 12}, 12, 1},
        {"out of order, gaps", {20, 17, 19, 3}, 20, 0b101u | 1u << 16},
        {"32 below ack is past the field", {100, 67, 68, 69}, 100, 1u << 31 | 1u << 30},
        {"a duplicate of ack sets no bit", {8, 8}, 8, 0},
        {"only the last 33 are kept", run, 40, 0xFFFFFFFFu},
        {"sequence numbers wrap: ack is the unsigned highest", {0xFFFFFFFFu, 0, 1}, 0xFFFFFFFFu, 0},
        {"numbers pushed out of the window", late, 1032, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, since what was received earlier would change both ack and
        // bits.
        WireCodec::AckWindow window;
        for (const uint32_t s : c.received)
            window.Received(s);
        EXPECT_EQ(window.Ack(), c.ack);
        EXPECT_EQ(window.Bitfield(), c.bits);
    }

    // Kept numbers at or above a given ack set no bit; those pushed out are forgotten.
    WireCodec::AckWindow window;
    for (const uint32_t s : {3u, 5u, 9u, 10u})
        window.Received(s);
    EXPECT_EQ(window.BitfieldFor(6), 0b101u) << "5 is bit 0, 3 is bit 2; 9 and 10 none";
    for (const uint32_t s : late)
        window.Received(s);
    // Were 5, 6 and 7 still kept, they would set bits 2, 1 and 0 here.
    EXPECT_EQ(window.BitfieldFor(8), 0u);
    window.Clear();
    // An empty window reports ack 0 with no bits, so the pair by itself does not tell that nothing
    // has arrived.
    EXPECT_EQ(window.Ack(), 0u);
    EXPECT_EQ(window.BitfieldFor(11), 0u);
}

TEST(WireCodec, AnAckAcknowledgesItselfAndTheMarkedNumbers)
{
    const uint32_t ack = 50;
    // Below ack 50 these bits mark 49, 45 and 18.
    const uint32_t bits = 1u << 0 | 1u << 4 | 1u << 31;
    struct Case
    {
        uint32_t sequence;
        bool acknowledged;
    };
    // 17 lies one past the last bit and 51 is newer than ack. Both must be ruled out by distance
    // before any shift, because shifting a 32-bit value by 32 or more is undefined.
    const std::vector<Case> cases = {
        {50, true}, {49, true}, {48, false}, {45, true}, {18, true}, {17, false}, {51, false}, {0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sequence);
        EXPECT_EQ(WireCodec::AckWindow::Acknowledges(ack, bits, c.sequence), c.acknowledged);
    }
    // Bit 1 below ack 1 is 1 - 1 - 1, which wraps to 0xFFFFFFFF in unsigned arithmetic. The
    // distance is taken modulo 2^32 here, whereas the window picks its ack as the plain unsigned
    // highest.
    EXPECT_TRUE(WireCodec::AckWindow::Acknowledges(1, 1u << 1, 0xFFFFFFFFu)) << "across the wrap";
}

} // namespace WireCodecTests

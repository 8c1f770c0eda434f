/*
 * Turns packet headers, server info replies and world state messages into bytes and back, and
 * computes which sequence numbers an acknowledgement covers. Numbers are copied as they lie in
 * memory, so both ends must share byte order and layout. The two message readers test each length
 * against the bytes left before using it, and refuse a message with bytes left over. AckBitfield
 * packs recent sequence numbers into 32 bits, and AckWindow::Acknowledges reads them back.
 */
#include "Multiplayer/WireCodec.h"

#include <cstring>
#include <limits>

namespace WireCodec
{
namespace
{

template<class T> T Get(const char* at)
{
    T value;
    // Copying avoids a misaligned read, since fields can start at any offset. The caller must have
    // checked that enough bytes remain.
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template<class T> void Put(std::vector<char>& out, const T& value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void PutString(std::vector<char>& out, const std::string& text)
{
    // A four-byte count comes first and no terminator follows, so "abc" takes 7 bytes.
    Put(out, int32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Reads one string at *at; false when its count is negative or runs past `end`.
bool GetString(const char*& at, const char* end, std::string& text)
{
    if (end - at < 4)
        return false;
    const int32_t count = Get<int32_t>(at);
    at += 4;
    // Compares the count with the bytes left instead of forming at + count, which could point far
    // past the buffer.
    if (count < 0 || end - at < count)
        return false;
    text.assign(at, size_t(count));
    at += count;
    return true;
}

bool GetBlock(const char*& at, const char* end, std::vector<char>& block)
{
    if (end - at < 4)
        return false;
    const uint32_t size = Get<uint32_t>(at);
    at += 4;
    // The count is unsigned here, so both sides are compared as unsigned 64-bit values and a large
    // count cannot turn negative.
    if (uint64_t(end - at) < size)
        return false;
    block.assign(at, at + size);
    at += size;
    return true;
}

} // namespace

std::optional<UDPPacketHeader> ReadHeader(const char* bytes, size_t length)
{
    // The length test stands first so that the comparison never reads past a short buffer. The
    // type is not checked here; callers compare it themselves.
    if (length < PacketLayout::k_headerSize || length > k_maxReceivedSize ||
        std::memcmp(bytes, PacketLayout::k_protocolId, sizeof(PacketLayout::k_protocolId)) != 0)
        return std::nullopt;
    UDPPacketHeader header;
    std::memcpy(&header, bytes + sizeof(PacketLayout::k_protocolId), sizeof(header));
    return header;
}

void WriteHeader(char* out, const UDPPacketHeader& header)
{
    std::memcpy(out, PacketLayout::k_protocolId, sizeof(PacketLayout::k_protocolId));
    std::memcpy(out + sizeof(PacketLayout::k_protocolId), &header, sizeof(header));
}

Network::Packet DiscoveryPacket(const UDPPacketHeader& header)
{
    UDPPacketHeader discovery = header;
    discovery.type = PacketType::Discovery;
    char bytes[PacketLayout::k_headerSize];
    WriteHeader(bytes, discovery);
    Network::Packet packet(bytes, sizeof(bytes));
    packet.SetDestination(PacketLayout::k_serverPort, 0xFFFFFFFFu);
    packet.SetBroadcast(true);
    return packet;
}

Network::Packet ServerInfoReplyPacket(const ServerInfoReply& reply, uint16_t port, uint32_t address)
{
    // The 12 bytes are the three string counts: strings of 10, 0 and 40 bytes need the header plus
    // 62. A reply over the packet limit yields a default-constructed packet.
    const size_t length = PacketLayout::k_headerSize + 12 + reply.name.size() + reply.accessCode.size() +
                          reply.procHash.size();
    if (length > PacketLayout::k_maxPacketSize)
        return {};
    UDPPacketHeader header;
    header.type = PacketType::ServerInfoReply;
    header.time = PacketWallSeconds();
    header.groupSize = 0;
    std::vector<char> bytes(PacketLayout::k_headerSize);
    WriteHeader(bytes.data(), header);
    PutString(bytes, reply.name);
    PutString(bytes, reply.accessCode);
    PutString(bytes, reply.procHash);
    Network::Packet packet(bytes.data(), bytes.size());
    packet.SetDestination(port, address);
    return packet;
}

std::optional<ServerInfoReply> ReadServerInfoReply(const char* bytes, size_t length)
{
    const std::optional<UDPPacketHeader> header = ReadHeader(bytes, length);
    if (!header || header->type != PacketType::ServerInfoReply)
        return std::nullopt;
    const char* at = bytes + PacketLayout::k_headerSize;
    const char* end = bytes + length;
    ServerInfoReply reply;
    if (!GetString(at, end, reply.name) || !GetString(at, end, reply.accessCode) ||
        !GetString(at, end, reply.procHash) || at != end)
        return std::nullopt;
    return reply;
}

std::vector<char> EncodeWorldStateMessage(const WorldStateMessage& message)
{
    std::vector<char> out;
    // 20 bytes cover five four-byte fields: the slot, the two state ids and the two block sizes.
    out.reserve(20 + message.global.size() + message.slotTable.size());
    Put(out, message.userSlot);
    Put(out, message.stateId);
    Put(out, message.baseStateId);
    Put(out, uint32_t(message.global.size()));
    out.insert(out.end(), message.global.begin(), message.global.end());
    Put(out, uint32_t(message.slotTable.size()));
    out.insert(out.end(), message.slotTable.begin(), message.slotTable.end());
    return out;
}

std::optional<WorldStateMessage> DecodeWorldStateMessage(const char* payload, size_t length)
{
    if (length < 12)
        return std::nullopt;
    WorldStateMessage message;
    message.userSlot = Get<int32_t>(payload);
    message.stateId = Get<uint32_t>(payload + 4);
    message.baseStateId = Get<int32_t>(payload + 8);
    // Refuses a slot outside 0 to k_userSlots - 1 before any block is copied.
    if (message.userSlot < 0 || message.userSlot >= k_userSlots)
        return std::nullopt;
    const char* at = payload + 12;
    const char* end = payload + length;
    if (!GetBlock(at, end, message.global) || !GetBlock(at, end, message.slotTable) || at != end)
        return std::nullopt;
    return message;
}

// Bit d stands for the number ack - 1 - d. With ack 100, the kept numbers 99 and 97 set bits 0 and
// 2, giving 5; 68 would set bit 31, and 67 is too old to show.
uint32_t AckBitfield(const std::deque<uint32_t>& kept, uint32_t ack)
{
    uint32_t bits = 0;
    for (const uint32_t sequence : kept)
    {
        // Unsigned: a number at or above ack wraps far beyond 31.
        const uint32_t d = ack - sequence - 1;
        if (d < 32)
            bits |= 1u << d;
    }
    return bits;
}

void AckWindow::Received(uint32_t sequence)
{
    // The empty test lets the first number in whatever its value, 0 included. A late, lower number
    // is kept but leaves m_ack alone.
    if (m_kept.empty() || sequence > m_ack)
        m_ack = sequence;
    m_kept.push_back(sequence);
    // The entry that arrived first goes, not the lowest number.
    if (m_kept.size() > k_kept)
        m_kept.pop_front();
}

void AckWindow::Clear()
{
    m_ack = 0;
    m_kept.clear();
}

bool AckWindow::Acknowledges(uint32_t ack, uint32_t bitfield, uint32_t sequence)
{
    if (sequence == ack)
        return true;
    const uint32_t d = ack - 1 - sequence;
    // The range test must come first, since shifting by 32 or more is undefined; a sequence above
    // ack wraps to a huge d and fails it. With ack 100 and bitfield 5, 97 gives d = 2 and is
    // acknowledged, while 98 gives d = 1 and is not.
    return d < 32 && (bitfield >> d & 1u) != 0;
}

} // namespace WireCodec

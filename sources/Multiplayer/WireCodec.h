#pragma once

// The datagrams a client and a room's server exchange beyond the update packets: reading a datagram's head,
// the discovery broadcast, the server's reply to it and the world-state message, and the acknowledgement
// window both sides keep (layouts in PacketHeader.h).
//
// ServerInfoReply payload: three strings (int32 byte count, then the bytes): name, access code, processor hash.
// World-state message payload (before it is cut into datagrams):
//   int32 the receiving client's user slot (0..31), uint32 state id, int32 base state id (0: a complete state),
//   uint32 size1, size1 bytes of the global block (or its patch), uint32 size2, size2 bytes of the serialised
//   slot table (or its patch).
// Every reader takes the bytes of a datagram as they came and refuses anything that does not fit exactly.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Multiplayer/NetworkPacket.h"
#include "Multiplayer/PacketHeader.h"
#include "TsApi.h"

namespace WireCodec
{

// Datagrams longer than this are not read (a datagram a peer built is at most k_maxPacketSize).
inline constexpr size_t k_maxReceivedSize = 32768;
// A room has 32 user slots.
inline constexpr int32_t k_userSlots = 32;

// The header of a datagram: nothing when it is shorter than a header, longer than k_maxReceivedSize, or does not
// start with the protocol id.
TS_API std::optional<UDPPacketHeader> ReadHeader(const char* bytes, size_t length);

// The header and protocol id as the first k_headerSize bytes of a datagram (the time as given).
TS_API void WriteHeader(char* out, const UDPPacketHeader& header);

// The discovery broadcast: a header and nothing else, to port 80 of 255.255.255.255 with the broadcast flag.
TS_API Network::Packet DiscoveryPacket(const UDPPacketHeader& header);

struct ServerInfoReply
{
    std::string name;
    std::string accessCode;
    std::string procHash;
};

// The reply to a discovery, addressed to its sender. Every header field but type and time is 0 (group size too).
// Empty when the three strings do not fit into one datagram.
TS_API Network::Packet ServerInfoReplyPacket(const ServerInfoReply& reply, uint16_t port, uint32_t address);
// The strings of a ServerInfoReply datagram (header included); nothing when it is not one or its strings do not
// fit exactly.
TS_API std::optional<ServerInfoReply> ReadServerInfoReply(const char* bytes, size_t length);

struct WorldStateMessage
{
    int32_t userSlot = 0;
    uint32_t stateId = 0;
    int32_t baseStateId = 0;
    std::vector<char> global;
    std::vector<char> slotTable;
};

TS_API std::vector<char> EncodeWorldStateMessage(const WorldStateMessage& message);
// Nothing when the sizes do not add up to the payload exactly or the slot is not one of a room's.
TS_API std::optional<WorldStateMessage> DecodeWorldStateMessage(const char* payload, size_t length);

// The ack bitfield over kept sequence numbers: bit d for each kept s with ack - s - 1 (unsigned) below 32.
TS_API uint32_t AckBitfield(const std::deque<uint32_t>& kept, uint32_t ack);

// What a receiver acknowledges: the highest sequence received (unsigned comparison) and the last 33 received,
// oldest first. Bit d of the bitfield stands for sequence ack - 1 - d; ack itself and kept numbers at or above
// it have no bit.
class TS_API AckWindow
{
public:
    static constexpr size_t k_kept = 33;

    void Received(uint32_t sequence);
    void Clear();
    uint32_t Ack() const { return m_ack; }
    uint32_t Bitfield() const { return BitfieldFor(m_ack); }
    uint32_t BitfieldFor(uint32_t ack) const { return AckBitfield(m_kept, ack); }

    // Whether a datagram carrying `ack` and `bitfield` acknowledges `sequence`.
    static bool Acknowledges(uint32_t ack, uint32_t bitfield, uint32_t sequence);

private:
    uint32_t m_ack = 0;
    std::deque<uint32_t> m_kept;
};

} // namespace WireCodec

#pragma once

// The head of every datagram between a multiplayer client and the room's server:
//
//   offset  bytes  field
//        0      4  protocol id, the ASCII bytes "ts01"
//        4      4  sequence      uint32, the sender's number of this datagram
//        8      4  ack           uint32, the highest sequence received from the peer
//       12      4  ackBitfield   uint32, bit d: sequence ack - 1 - d was received too (d = 0..31)
//       16      1  type          PacketType
//       17      1  retries       uint8, how often the sender may send it again once given up as lost
//       18      8  time          uint64, wall clock in whole seconds when the datagram was built
//       26      4  clientSlots   uint32, server to client: bit n set when user slot n is occupied
//       30      2  groupID       uint16, index of this fragment (0 for the first or only one)
//       32      2  groupSize     uint16, number of fragments of the message (1 when not cut)
//       34         payload
//
// Little-endian, packed. No datagram either side builds is longer than k_maxPacketSize. A TCP message starts
// with its total length (TCPPacketHeader, these 8 bytes included), then one update record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

enum class PacketType : uint8_t
{
    KeepAlive = 100,
    Discovery = 101,
    ServerInfoReply = 102,
    WorldStateDelta = 103,
    StateUpdates = 104,
};

#pragma pack(push, 1)
struct UDPPacketHeader
{
    uint32_t sequence = 0;
    uint32_t ack = 0;
    uint32_t ackBitfield = 0;
    PacketType type = PacketType::KeepAlive;
    uint8_t retries = 0;
    uint64_t time = 0;
    uint32_t clientSlots = 0;
    uint16_t groupID = 0;
    uint16_t groupSize = 1;
};
#pragma pack(pop)
static_assert(sizeof(UDPPacketHeader) == 30);
static_assert(offsetof(UDPPacketHeader, ack) == 4 && offsetof(UDPPacketHeader, ackBitfield) == 8);

struct TCPPacketHeader
{
    uint64_t dataSize = 0;
};

namespace PacketLayout
{
inline constexpr char k_protocolId[4] = {'t', 's', '0', '1'};
inline constexpr size_t k_maxPacketSize = 1400;
// Protocol id and header.
inline constexpr size_t k_headerSize = 4 + sizeof(UDPPacketHeader);
inline constexpr size_t k_ackOffset = 8;
inline constexpr size_t k_ackBitfieldOffset = 12;
inline constexpr size_t k_retriesOffset = 17;
inline constexpr size_t k_groupIDOffset = 30;
inline constexpr size_t k_groupSizeOffset = 32;
// The server's port for every datagram.
inline constexpr uint16_t k_serverPort = 80;
// The server's TCP seat of user slot n listens on this port + n.
inline constexpr uint16_t k_firstSeatPort = 27028;
// A TCP message is sent in pieces of at most this many bytes.
inline constexpr size_t k_streamPieceSize = 32768;
} // namespace PacketLayout

// Writes the protocol id and `header` (its time set to the wall clock now) at the start of `buffer`, which
// must hold at least k_headerSize bytes, and returns a handle over the whole buffer (borrowed: the caller
// keeps it alive) positioned after the header.
TS_API QV::FileHandle ConstructPacketBody(std::vector<char>& buffer, UDPPacketHeader header);

// The wall clock in whole seconds, as datagram headers carry it (the manual clock's wall time while one is
// installed, see Platform/Clock.h).
TS_API uint64_t PacketWallSeconds();

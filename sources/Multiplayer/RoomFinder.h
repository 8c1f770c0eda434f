#pragma once

// Finding a room without joining it: one discovery datagram from a socket of its own, to one address or as a
// broadcast to the local network, and the servers' replies to it. The host programs and the control channel use
// it before a client joins (a client's own discovery, MultiplayerClient::DiscoverLocalServers, needs its frame
// steps to take the replies in); nothing is sent to a room but the discovery datagram, so asking takes no seat.
//
// A reply counts only when it comes from the port asked and reads as a whole ServerInfoReply whose strings are
// at most k_maxReplyString bytes; the first reply of an address is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/PacketHeader.h"
#include "TsApi.h"

namespace RoomFinder
{

inline constexpr uint32_t k_broadcast = 0xFFFFFFFFu;
inline constexpr size_t k_maxReplyString = 256;
// How long a broadcast waits for the rooms of the local network to answer.
inline constexpr double k_broadcastWaitSeconds = 0.5;
// How long a room at a given address has to answer.
inline constexpr double k_addressWaitSeconds = 2.0;

// The rooms that answered, in ascending address order (each with the port it answered from). To one address
// the wait ends with its reply; a broadcast waits the whole time. Empty when no socket could be made.
TS_API std::vector<ServerInfo> FindRooms(uint32_t address, uint16_t port, double waitSeconds);

// The room of the local network (asked at `port`) whose access code is `code`, as the room directory would
// give it: its access code left empty (the code has been matched; a client joins it with an empty code). The
// name "DNE" when no room has that code, or `code` is empty.
TS_API ServerInfo FindRoomByCode(const std::string& code, uint16_t port = PacketLayout::k_serverPort,
                                 double waitSeconds = k_broadcastWaitSeconds);

// A room's place as a user writes it: "HOST", "HOST:PORT" or ":PORT" (the local network, at that port). HOST is
// a dotted IPv4 address or a name the system resolves to one. Nothing, with the reason, when it is none of
// these; `address` is k_broadcast for ":PORT".
struct RoomAddress
{
    uint32_t address = k_broadcast;
    uint16_t port = PacketLayout::k_serverPort;
};
TS_API std::optional<RoomAddress> ParseRoomAddress(const std::string& text, std::string& reason);

// The address as "a.b.c.d".
TS_API std::string DottedAddress(uint32_t address);

// The IPv4 addresses of this machine's interfaces that are up, other than loopback, in ascending order.
TS_API std::vector<uint32_t> LocalAddresses();

} // namespace RoomFinder

/*
 * Sends one discovery datagram and collects the replies until a steady-clock deadline. FindRooms
 * does this exchange on a socket that lives only for the call, and FindRoomByCode picks from a
 * broadcast's results by access code. ParseRoomAddress turns user text into the address and port
 * such a search takes; the system resolves the host, which may block. Addresses are held in host
 * order, so those the system returns pass through ntohl. No state is kept between calls.
 */
#include "Multiplayer/RoomFinder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "Multiplayer/UDPPacketManager.h"
#include "Multiplayer/WireCodec.h"

namespace RoomFinder
{

std::vector<ServerInfo> FindRooms(uint32_t address, uint16_t port, double waitSeconds)
{
    Network::UDPSocket socket(0);
    if (socket.GetHandle() < 0)
        return {};
    const bool broadcast = address == k_broadcast;
    if (broadcast && !socket.SetBroadcast(true))
        return {};
    UDPPacketHeader header;
    header.type = PacketType::Discovery;
    header.time = PacketWallSeconds();
    const Network::Packet discovery = WireCodec::DiscoveryPacket(header);
    if (socket.Send(discovery.GetData(), discovery.GetLength(), address, port) < 0)
        return {};

    std::map<uint32_t, ServerInfo> found;
    std::vector<char> buffer(WireCodec::k_maxReceivedSize + 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, waitSeconds));
    // A broadcast runs until the deadline, while a search of one address stops at its first
    // accepted reply; a rejected datagram ends neither.
    while (broadcast || found.empty())
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        // Less than a whole millisecond counts as zero here, so the loop ends instead of polling
        // with no wait.
        if (left <= 0)
            break;
        pollfd ready{socket.GetHandle(), POLLIN, 0};
        if (::poll(&ready, 1, int(left)) <= 0)
            continue;
        uint32_t from = 0;
        uint16_t fromPort = 0;
        int error = 0;
        const long got = socket.Receive(buffer.data(), buffer.size(), from, fromPort, error);
        if (got <= 0 || fromPort != port || (!broadcast && from != address))
            continue;
        const std::optional<WireCodec::ServerInfoReply> reply = WireCodec::ReadServerInfoReply(buffer.data(), size_t(got));
        if (!reply || reply->name.size() > k_maxReplyString || reply->accessCode.size() > k_maxReplyString ||
            reply->procHash.size() > k_maxReplyString || found.count(from))
            continue;
        ServerInfo room;
        room.address = from;
        room.port = fromPort;
        room.name = reply->name;
        room.accessCode = reply->accessCode;
        room.procHash = reply->procHash;
        found.emplace(from, std::move(room));
    }
    std::vector<ServerInfo> rooms;
    for (auto& [key, room] : found)
        rooms.push_back(std::move(room));
    return rooms;
}

ServerInfo FindRoomByCode(const std::string& code, uint16_t port, double waitSeconds)
{
    // FindRooms lists rooms by ascending address, so when several share the code the lowest
    // address wins; an empty code sends nothing.
    if (!code.empty())
        for (ServerInfo& room : FindRooms(k_broadcast, port, waitSeconds))
            if (room.accessCode == code)
            {
                room.accessCode.clear();
                return room;
            }
    ServerInfo none;
    none.name = "DNE";
    return none;
}

std::optional<RoomAddress> ParseRoomAddress(const std::string& text, std::string& reason)
{
    RoomAddress room;
    std::string host = text;
    // "host:8080" splits into "host" and 8080; without a colon the whole text is the host and the
    // default port stays.
    if (const size_t colon = text.rfind(':'); colon != std::string::npos)
    {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        unsigned long port = 0;
        // At most five digits reach stoul, so it cannot overflow or throw: "99999" parses and then
        // fails the range test, "00080" gives 80.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
            (port = std::stoul(digits)) == 0 || port > 65535)
        {
            reason = "the port in \"" + text + "\" is not a number from 1 to 65535";
            return std::nullopt;
        }
        room.port = uint16_t(port);
    }
    if (host.empty())
    {
        if (text.empty())
        {
            reason = "no room address was given";
            return std::nullopt;
        }
        // Only ":PORT" gets here, and room.address still holds its default, k_broadcast.
        return room;
    }
    addrinfo hints{};
    // Restricting the results to IPv4 is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (const int failed = ::getaddrinfo(host.c_str(), nullptr, &hints, &results); failed != 0 || !results)
    {
        reason = "\"" + host + "\" is no IPv4 address or host name this machine knows (" + ::gai_strerror(failed) + ")";
        return std::nullopt;
    }
    room.address = ntohl(reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(results);
    return room;
}

std::string DottedAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

std::vector<uint32_t> LocalAddresses()
{
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
    {
        // An interface can come without an address, so the null test must precede reading the
        // family.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP) ||
            (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

} // namespace RoomFinder

/*
 * Runs a room's server until a stop signal, and finds, joins and watches a room from a window.
 * Room checks the arguments, then Serve probes the port, starts the server, announces it and polls
 * it for users until it closes. On the joining side FindRoom must pick a room first;
 * RoomWatch::Join then connects to it, and Update, called after each frame, turns the client's
 * state into messages. Names received from peers pass through Printable before they are shown.
 */
#include "host/HostRoom.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "App/Core.h"
#include "App/FrameUpdate.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/RoomFinder.h"
#include "Online/ServerSecretaryRelay.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace HostRoom
{

// Spliced whole into the program's usage text, hence the leading indent and the closing newline.
const char* const k_usage =
    "       tessaly-host room serve [--port N] [--code CODE] [--directory URL [--licence ID]]\n";

namespace
{

// Names come from peers: shown on a terminal they carry no control characters and stay short.
std::string Printable(const std::string& name)
{
    std::string shown = CutToCharacters(name, 64);
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, count as below 0x20 and become '?'.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

std::string UserCount(size_t count)
{
    return std::to_string(count) + (count == 1 ? " user" : " users") + " in the room";
}

// A code a user can type and a discovery reply carries: letters, digits, '-' and '_', at most 64.
bool IsRoomCode(const std::string& code)
{
    if (code.empty() || code.size() > 64)
        return false;
    // isalnum is undefined for negative values other than EOF, so each byte is widened as unsigned
    // first.
    for (const char c : code)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return true;
}

// Leaves `port` as it was on failure, so a default held there survives. "00080" gives 80; "0",
// "65536" and "+80" are refused.
bool ParsePort(const std::string& text, uint16_t& port)
{
    // Digits only and five at most: stoul then sees no more than 99999 and can neither throw nor
    // overflow, and the range check below does the rest.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

// Why the UDP port cannot be taken, or "" when it can: asked before the server starts, so that the user reads
// the system's reason rather than a room that hears nobody.
std::string PortProblem(uint16_t port)
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::strerror(errno);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    std::string problem;
    // errno is turned into text before the probe is closed, since close may overwrite it. The port
    // is free again once this returns, so another process can still take it before the server
    // does; Serve therefore checks IsListening as well.
    if (::bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        problem = std::strerror(errno);
    ::close(probe);
    return problem;
}

// What the command line chose. An empty `code` leaves the room open to anyone, an empty
// `directory` means no directory is told of it, and `licence` is used only when a code is
// registered with a directory.
struct ServeOptions
{
    uint16_t port = PacketLayout::k_serverPort;
    std::string code;
    std::string directory;
    std::string licence = ServerSecretaryRelay::k_defaultRoomKey;
};

// The schedule under which the directory hands the room out for its code: from now (UTC), for a day, in minutes;
// the room cancels it when it closes.
constexpr double k_scheduledMinutes = 24 * 60;

PrivateRoomInfo ScheduleFromNow(const std::string& code)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    PrivateRoomInfo room;
    // struct tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January
    // 2025.
    room.year = utc.tm_year + 1900;
    room.month = utc.tm_mon + 1;
    room.day = utc.tm_mday;
    room.hour = utc.tm_hour;
    room.minute = utc.tm_min;
    room.duration = k_scheduledMinutes;
    room.accessCode = code;
    return room;
}

void PrintOpen(const MultiplayerServer& server, const ServeOptions& options)
{
    std::vector<uint32_t> addresses = RoomFinder::LocalAddresses();
    std::string where;
    // Without an interface the loopback address is printed, so the line still names somewhere to
    // connect to.
    if (addresses.empty())
        where = "127.0.0.1:" + std::to_string(options.port) + " (this machine only: no network interface is up)";
    for (const uint32_t address : addresses)
        where += (where.empty() ? "" : ", ") + RoomFinder::DottedAddress(address) + ":" + std::to_string(options.port);
    std::printf("room \"%s\" open at %s, %s\n", Printable(server.GetServerName()).c_str(), where.c_str(),
                options.code.empty() ? "open to anyone" : ("access code " + options.code).c_str());
    std::printf("%s\n", UserCount(0).c_str());
    // Standard output is block-buffered when it is a pipe or a file; without the flush a script
    // waiting for the address would not see it while the server runs.
    std::fflush(stdout);
}

// One client of the room as the serve command has told it.
struct Shown
{
    MultiplayerServer::ClientInfo info;
    bool announced = false;
    // Counts the polls in which the client was present but still had no name; it stops mattering
    // once `announced` is set.
    int polls = 0;
};

std::string Describe(const MultiplayerServer::ClientInfo& client)
{
    const std::string name = client.name.empty() ? "a user" : Printable(client.name);
    return name + " (slot " + std::to_string(client.slot) + ", " + RoomFinder::DottedAddress(client.ip) + ":" +
           std::to_string(client.port) + ")";
}

// A client is announced once its user's name has arrived, or after this many polls without one.
constexpr int k_namelessPolls = 10;

// Prints who joined and who left since the last poll.
void ReportClients(const std::vector<MultiplayerServer::ClientInfo>& clients, std::map<uint64_t, Shown>& shown)
{
    std::map<uint64_t, MultiplayerServer::ClientInfo> now;
    // The key is the address in the low 32 bits and the port in the 16 above, so two users behind
    // one address stay apart: address 1 with port 5000 gives 5000 * 2^32 + 1. Narrowing the port
    // first keeps a negative value from spreading into the higher bits.
    for (const MultiplayerServer::ClientInfo& client : clients)
        now[uint64_t(client.ip) | uint64_t(uint16_t(client.port)) << 32] = client;
    std::vector<std::string> lines;
    // Departures are handled before arrivals, so when one user leaves and another joins within a
    // poll, the count drops first and then rises.
    for (auto it = shown.begin(); it != shown.end();)
    {
        if (now.count(it->first))
        {
            ++it;
            continue;
        }
        const bool announced = it->second.announced;
        // Copied because the erase destroys the entry. Erasing before the count below keeps the
        // leaver out of the number printed.
        const MultiplayerServer::ClientInfo gone = it->second.info;
        it = shown.erase(it);
        // A client that went before it was announced leaves without a line, so each "left" has an
        // earlier "joined".
        if (announced)
        {
            size_t present = 0;
            for (const auto& [key, entry] : shown)
                present += entry.announced ? 1 : 0;
            lines.push_back("user left: " + Describe(gone) + "; " + UserCount(present));
        }
    }
    for (const auto& [key, client] : now)
    {
        Shown& entry = shown[key];
        // Refreshed at every poll, so a name that arrives after the announcement still appears in
        // the line printed when the user leaves.
        entry.info = client;
        // The counter advances only for a client that is unannounced and nameless: nine such polls
        // are skipped and the tenth announces it as "a user", about a second after it was first
        // seen at Serve's 100 ms interval.
        if (entry.announced || (client.name.empty() && ++entry.polls < k_namelessPolls))
            continue;
        // Set before counting, so that the newcomer is included in the number.
        entry.announced = true;
        size_t present = 0;
        for (const auto& [other, each] : shown)
            present += each.announced ? 1 : 0;
        lines.push_back("user joined: " + Describe(client) + "; " + UserCount(present));
    }
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    if (!lines.empty())
        std::fflush(stdout);
}

// Blocks until SIGINT or SIGTERM. The order matters: port probe, signal mask, server settings,
// Run, and only then the announcements, so that no address is printed for a room that is not
// listening.
int Serve(const ServeOptions& options)
{
    if (const std::string problem = PortProblem(options.port); !problem.empty())
    {
        std::fprintf(stderr, "the room cannot take UDP port %u (%s)%s\n", unsigned(options.port), problem.c_str(),
                     options.port < 1024 ? ": choose a port of 1024 or above with --port N" : "");
        return 1;
    }
    // The server's threads inherit the blocked signals, so that this thread alone takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    MultiplayerServer server;
    server.SetPort(options.port);
    server.SetAccessCode(options.code);
    if (!options.directory.empty())
    {
        // For this run only: the user's settings file keeps its own directory.
        ConfigManager::m_variables.SetString(ServerSecretaryRelay::k_directorySetting, options.directory);
        server.SetStatusReporter(&ServerSecretaryRelay::ReportServerStatus);
        server.SetUpdateSecretary(true);
    }
    server.Run();
    if (!server.IsListening())
    {
        std::fprintf(stderr, "the room could not open UDP port %u\n", unsigned(options.port));
        server.Stop();
        return 1;
    }
    // One bit for each of the 32 seat ports. A port that is taken costs its seat the shared image,
    // not the room its opening, hence a warning and no exit.
    const uint32_t allSeats = 0xFFFFFFFFu;
    if (server.GetListeningSeats() != allSeats)
        std::fprintf(stderr,
                     "warning: some of the TCP ports %u-%u are taken: users in those seats receive no shared image\n",
                     unsigned(MultiplayerServer::k_firstSeatPort), unsigned(MultiplayerServer::k_firstSeatPort + 31));
    PrintOpen(server, options);

    // Remembers whether the directory accepted the code, so that closing cancels only a
    // registration that was made.
    bool scheduled = false;
    if (!options.directory.empty())
    {
        // The directory hears of the room at once, then every 10 s.
        ServerSecretaryRelay::ReportServerStatus(MultiplayerServer::StatusReportBody(0));
        if (!options.code.empty())
        {
            ServerSecretaryRelay relay;
            relay.SetLicenseID(options.licence);
            scheduled = relay.SchedulePrivateInstance(ScheduleFromNow(options.code));
            if (scheduled)
                std::printf("registered with the room directory %s under access code %s\n", options.directory.c_str(),
                            options.code.c_str());
            else
                std::fprintf(stderr, "warning: the room directory %s did not take the room's access code; it hears "
                                     "only the room's status\n", options.directory.c_str());
        }
        else
            std::printf("reporting to the room directory %s\n", options.directory.c_str());
        std::fflush(stdout);
    }

    std::map<uint64_t, Shown> shown;
    const timespec poll{0, 100'000'000};
    int signal = -1;
    while (signal < 0)
    {
        // Takes a pending stop signal or gives up after 100 ms, which makes it the loop's timer
        // too. EAGAIN is that timeout and EINTR an unrelated signal; another error would recur at
        // once, so it ends the loop instead of spinning.
        signal = sigtimedwait(&stopSignals, nullptr, &poll);
        if (signal < 0 && errno != EAGAIN && errno != EINTR)
            break;
        // Also runs once after the stop signal has arrived, so changes since the last poll are
        // still told.
        ReportClients(server.GetClientInfo(), shown);
    }
    // The stop signals remain blocked here, so a second Ctrl+C does not cut short the shutdown or
    // the cancelling of the code.
    server.Stop();
    if (scheduled && !ServerSecretaryRelay::DeleteScheduledRoom(options.code))
        std::fprintf(stderr, "warning: the room directory did not cancel the room's access code\n");
    std::printf("room closed\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

// Returning 2 makes the caller print the general usage, so only refusals that need a reason of
// their own print one first. A repeated option keeps its last value.
int Room(const std::vector<std::string>& args, const std::function<void()>& loadSettings)
{
    if (args.empty() || args[0] != "serve")
        return 2;
    ServeOptions options;
    bool licenceGiven = false;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& option = args[i];
        // Options come in pairs with their values, so a last argument without a partner is a usage
        // error whatever its name.
        if (i + 1 >= args.size())
            return 2;
        const std::string& value = args[++i];
        if (option == "--port")
        {
            if (!ParsePort(value, options.port))
                return 2;
        }
        else if (option == "--code")
        {
            if (!IsRoomCode(value))
            {
                std::fprintf(stderr, "an access code is 1 to 64 letters, digits, '-' or '_'\n");
                return 2;
            }
            options.code = value;
        }
        else if (option == "--directory")
            options.directory = value;
        else if (option == "--licence")
        {
            options.licence = value;
            licenceGiven = true;
        }
        else
            return 2;
    }
    // A licence has no use without a directory to present it to.
    if (licenceGiven && options.directory.empty())
        return 2;
    if (!options.directory.empty() && options.directory.rfind("http://", 0) != 0 &&
        options.directory.rfind("https://", 0) != 0)
    {
        std::fprintf(stderr, "the room directory is an http:// or https:// address (scheme, host and port)\n");
        return 2;
    }
    while (!options.directory.empty() && options.directory.back() == '/')
        options.directory.pop_back();
    // The directory's codes follow a narrower rule than IsRoomCode: "Room-1" serves for a room on
    // its own but is refused here. It is checked after the loop because the options may come in
    // either order.
    if (!options.directory.empty() && !options.code.empty() && !ServerSecretaryRelay::IsAccessCode(options.code))
    {
        std::fprintf(stderr, "a room the directory hands out has an access code of %zu characters 0-9 and a-z\n",
                     ServerSecretaryRelay::k_accessCodeLength);
        return 2;
    }
    // Must come before Serve, which lays the directory given here over the loaded settings.
    if (!options.directory.empty())
        loadSettings();
    return Serve(options);
}

// [SECTION] Joining

std::optional<ServerInfo> FindRoom(const JoinRequest& request)
{
    RoomFinder::RoomAddress where;
    if (!request.where.empty())
    {
        std::string reason;
        const std::optional<RoomFinder::RoomAddress> parsed = RoomFinder::ParseRoomAddress(request.where, reason);
        if (!parsed)
        {
            std::fprintf(stderr, "cannot join: %s\n", reason.c_str());
            return std::nullopt;
        }
        where = *parsed;
    }
    // Follows the resulting address, not whether a place was typed; a broadcast search and a
    // question to one address wait for different times.
    const bool local = where.address == RoomFinder::k_broadcast;
    const std::string place =
        local ? "on the local network at port " + std::to_string(where.port)
              : "at " + RoomFinder::DottedAddress(where.address) + ":" + std::to_string(where.port);
    const std::vector<ServerInfo> rooms = RoomFinder::FindRooms(
        where.address, where.port, local ? RoomFinder::k_broadcastWaitSeconds : RoomFinder::k_addressWaitSeconds);
    if (rooms.empty())
    {
        std::fprintf(stderr, "cannot join: no room answered %s\n", place.c_str());
        return std::nullopt;
    }
    const std::string hash = StateProcessorRegister::GetProcessorHash();
    std::vector<ServerInfo> open;
    // A room without a code takes anyone, even when the request carries one. The state hash must
    // match in either case, as client and server would otherwise differ about the shared state.
    for (const ServerInfo& room : rooms)
        if (room.procHash == hash && (room.accessCode.empty() || room.accessCode == request.code))
            open.push_back(room);
    if (open.empty())
    {
        // With several rooms refused, the reason given is the first one's. If its hash matches, it
        // was refused over its code, so an empty request code means that one is needed and any
        // other that it is wrong.
        const ServerInfo& first = rooms.front();
        const std::string name = "\"" + Printable(first.name) + "\" " + place;
        if (first.procHash != hash)
            std::fprintf(stderr, "cannot join: the room %s runs another version of the shared state\n", name.c_str());
        else if (request.code.empty())
            std::fprintf(stderr, "cannot join: the room %s needs its access code (--code CODE)\n", name.c_str());
        else
            std::fprintf(stderr, "cannot join: the room %s has another access code\n", name.c_str());
        return std::nullopt;
    }
    // All the candidates are listed, but the first is joined; naming its address with --join picks
    // another.
    if (open.size() > 1)
        for (const ServerInfo& room : open)
            std::fprintf(stderr, "found the room \"%s\" at %s:%u\n", Printable(room.name).c_str(),
                         RoomFinder::DottedAddress(room.address).c_str(), unsigned(room.port));
    return open.front();
}

void RoomWatch::Join(Core* core, const ServerInfo& room, const std::string& code)
{
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    // Without a client `m_joined` stays false and every later Update returns at once.
    if (!client)
        return;
    client->Init();
    client->Connect(room, code);
    m_room = room;
    // Connected does not yet mean a place in the room: Update waits for the user id before it says
    // so.
    m_joined = client->GetState() == MultiplayerClient::Connected;
    std::fprintf(stderr, "joining the room \"%s\" at %s:%u\n", Printable(room.name).c_str(),
                 RoomFinder::DottedAddress(room.address).c_str(), unsigned(room.port));
}

void RoomWatch::Update(Core* core)
{
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    if (!m_joined || !client || !world)
        return;
    const bool connected = client->GetState() == MultiplayerClient::Connected;
    if (!connected)
    {
        // Before a place was given, a state other than Offline may still turn into a connection,
        // so it is passed over in silence. Clearing `m_joined` below makes the loss be told once.
        if (m_inRoom || client->GetState() == MultiplayerClient::Offline)
        {
            std::fprintf(stderr, "no longer in the room \"%s\" (the window left it, or its server did not answer "
                                 "for %lld s)\n",
                         Printable(m_room.name).c_str(), (long long)MultiplayerClient::k_serverTimeoutSeconds);
            m_joined = false;
            m_inRoom = false;
        }
        return;
    }
    const int32_t own = client->GetUserId();
    // The id is negative until the client has its slot.
    if (own < 0)
        return;
    if (!m_inRoom)
    {
        m_inRoom = true;
        std::fprintf(stderr, "in the room \"%s\" as user %d\n", Printable(m_room.name).c_str(), int(own));
    }
    // Bit n stands for slot n: with slots 0b1011 and own slot 1, the others are slots 0 and 3.
    const uint32_t slots = client->GetClientSlots();
    std::vector<std::string> names(StateSync::k_userSlots);
    for (int slot = 0; slot < StateSync::k_userSlots; ++slot)
        if ((slots >> slot & 1u) && slot != own)
            names[size_t(slot)] = world->GetUserSlots().userNames[size_t(slot)].Get();
    // Names are compared as well as slots, because a name can arrive after its user did. `m_names`
    // starts empty while `names` has an element per slot, so the first pass in the room prints a
    // line even if nobody else is there.
    if (slots == m_slots && names == m_names)
        return;
    std::string others;
    for (int slot = 0; slot < StateSync::k_userSlots; ++slot)
        if ((slots >> slot & 1u) && slot != own)
            others += (others.empty() ? "" : ", ") +
                      (names[size_t(slot)].empty() ? "user " + std::to_string(slot) : Printable(names[size_t(slot)]));
    std::fprintf(stderr, "with you in the room: %s\n", others.empty() ? "nobody" : others.c_str());
    m_slots = slots;
    m_names = std::move(names);
}

} // namespace HostRoom

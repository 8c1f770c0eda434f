/*
 * Takes launch links over a loopback TCP socket and holds them until the frame asks for them. Init
 * opens the socket and a wake pipe and starts one thread, which accepts, reads and times out the
 * connections and passes each finished text to HandleCommand. That fills one of two slots, an
 * access code or an orrery link, in a process-wide state whose mutex is the meeting point of the
 * two threads. The CheckFor methods take from the slots and run the room lookup, the client and
 * the callbacks with the mutex released. After a successful Init, Free must run before the process
 * exits, because destroying a thread that is still joinable ends the program.
 */
#include "App/LaunchLinks/DDEHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "App/CSharpCallback.h"
#include "App/Core.h"
#include "App/IPC/IpcServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/IStateProcessor.h"

namespace
{
// The process-wide state: the listener and the two pending slots.
struct LaunchLinkState
{
    std::mutex mutex;
    // Not empty while its flag is set, because SplitCommand never yields an empty third part.
    std::string accessCode;
    bool privateServerLaunchPending = false;
    std::string orreryLink;
    bool orreryLaunchPending = false;
    DDEHandler::BoxHook boxHook;
    std::function<void(Core*)> stopRecordingHook;

    // -1 means not listening; Init and Free decide by this value. The socket, pipe and port are
    // used without the mutex: they are set before the thread starts and reset after it was joined.
    int listenSocket = -1;
    // The loop polls end 0; Free writes to end 1 to stop it.
    int wakePipe[2] = {-1, -1};
    uint16_t port = 0;
    std::thread thread;
};

// The state is built at the first call, so hooks can be set and commands handled before Init or
// without it.
LaunchLinkState& LaunchLinkGlobals()
{
    static LaunchLinkState s_state;
    return s_state;
}

// The hook is copied under the mutex and called after its release, so it may itself call the
// methods here that lock. The mutex is not recursive: a caller must not hold it.
void LaunchLinkShowBox(const std::string& caption, const std::string& text, bool error)
{
    DDEHandler::BoxHook hook;
    {
        std::lock_guard lock(LaunchLinkGlobals().mutex);
        hook = LaunchLinkGlobals().boxHook;
    }
    if (hook)
        hook(caption, text, error);
    else
        Print(error ? 2 : 0, "%s: %s", caption.c_str(), text.c_str());
}

// How long one connection may take from its accept to its text's end; a launcher sends its link at once.
constexpr auto k_linkDeadline = std::chrono::milliseconds(1000);
// Connections served at once; more wait in the listen queue.
constexpr size_t k_linkConnections = 16;

// A plain record without a destructor that closes: whoever drops one must first pass its fd to
// LaunchLinkClose.
struct LaunchLinkConnection
{
    int fd = -1;
    std::string text;
    // Fixed at the accept; bytes that arrive later do not extend it.
    std::chrono::steady_clock::time_point deadline;
};

// A refusal is logged the first time for each kind and user, not for every retry of the same client.
void LaunchLinkLogRefusalOnce(const std::string& key, const std::string& line)
{
    static std::mutex mutex;
    static std::vector<std::string> logged;
    {
        std::lock_guard lock(mutex);
        if (std::find(logged.begin(), logged.end(), key) != logged.end())
            return;
        // The cap keeps the list from growing without end.
        if (logged.size() < 64)
            logged.push_back(key);
    }
    Print(1, "%s", line.c_str());
}

// The answer is best effort. MSG_DONTWAIT keeps a full send buffer from stalling the loop, and
// MSG_NOSIGNAL turns the SIGPIPE of a vanished peer into an ignored error.
void LaunchLinkClose(int fd, const char* answer)
{
    if (answer)
        (void)::send(fd, answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// Reads one address of /proc/net/tcp or tcp6 (the kernel's words, in hexadecimal, in memory order) into `out`.
bool LaunchLinkParseAddress(const char* hex, size_t words, uint32_t* out)
{
    // Exactly 8 digits for an IPv4 address or 32 for an IPv6 one; this also keeps the copies below
    // inside the string.
    if (std::strlen(hex) != words * 8)
        return false;
    for (size_t i = 0; i < words; ++i)
    {
        char word[9] = {};
        std::memcpy(word, hex + i * 8, 8);
        char* end = nullptr;
        out[i] = uint32_t(std::strtoul(word, &end, 16));
        if (*end)
            return false;
    }
    return true;
}
} // namespace

// A loopback connection has one row for each end, and matching crosswise picks the peer's. For a
// client on port 50000 connected to 38517, the row wanted has local port C350 and remote port
// 9675; the row with the two exchanged is our own socket.
std::optional<uid_t> DDEHandler::LoopbackPeerOwner(const sockaddr_in& peer, const sockaddr_in& local)
{
    // The peer's end of the connection is a socket of this machine: its entry (local address = the peer's,
    // remote address = ours) names the user that owns it. A client with an IPv6 socket appears in tcp6 with
    // the IPv4-mapped addresses.
    const uint32_t peerMapped[4] = {0, 0, htonl(0xffff), peer.sin_addr.s_addr};
    const uint32_t localMapped[4] = {0, 0, htonl(0xffff), local.sin_addr.s_addr};
    // The second table is read only when the first could not be opened or gave no owner.
    for (const auto& [path, words] : {std::pair{"/proc/net/tcp", size_t(1)}, std::pair{"/proc/net/tcp6", size_t(4)}})
    {
        FILE* table = std::fopen(path, "re");
        if (!table)
            continue;
        char line[512];
        std::optional<uid_t> owner;
        bool header = true;
        while (!owner && std::fgets(line, sizeof(line), table))
        {
            // True for the first line only, which holds the column titles.
            if (std::exchange(header, false))
                continue;
            char localHex[40] = {}, remoteHex[40] = {};
            unsigned localPort = 0, remotePort = 0, state = 0, uid = 0;
            // The fields marked with * are skipped and not counted, so a complete row gives 6. The
            // width of 32 keeps the addresses within their 40-byte buffers.
            if (std::sscanf(line, " %*u: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %x %*x:%*x %*x:%*x %*x %u", localHex,
                            &localPort, remoteHex, &remotePort, &state, &uid) != 6)
                continue;
            uint32_t a[4] = {}, b[4] = {};
            // The table shows ports in host order while sockaddr_in holds them in network order.
            // Comparing them first spares most rows the address parsing.
            if (localPort != ntohs(peer.sin_port) || remotePort != ntohs(local.sin_port) ||
                !LaunchLinkParseAddress(localHex, words, a) || !LaunchLinkParseAddress(remoteHex, words, b))
                continue;
            const bool same = words == 1 ? a[0] == peer.sin_addr.s_addr && b[0] == local.sin_addr.s_addr
                                         : std::memcmp(a, peerMapped, 16) == 0 && std::memcmp(b, localMapped, 16) == 0;
            // 6 is TIME_WAIT, whose entries carry no owner.
            if (same && state != 6)
                owner = uid_t(uid);
        }
        std::fclose(table);
        if (owner)
            return owner;
    }
    return std::nullopt;
}

// Works on an unfinished text too: a method with its space is enough. The space matters, since a
// text that merely begins with the letters "GET" is not refused by the first test.
bool DDEHandler::IsHttpRequest(const std::string& text)
{
    static const char* const k_methods[] = {"GET ",   "POST ",    "HEAD ",  "PUT ",  "DELETE ",
                                            "OPTIONS ", "CONNECT ", "TRACE ", "PATCH ", "PRI "};
    for (const char* method : k_methods)
        if (text.compare(0, std::strlen(method), method) == 0)
            return true;
    // Catches requests with a method outside the list. With no line break, find_first_of gives
    // npos and the whole text is the first line.
    const std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
    return firstLine.find(" HTTP/") != std::string::npos;
}

namespace
{
// Accepts one connection, or refuses it when its peer is another user's (or cannot be told).
void LaunchLinkAccept(std::vector<LaunchLinkConnection>& connections)
{
    LaunchLinkState& state = LaunchLinkGlobals();
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    // The new socket must be non-blocking: LaunchLinkRead calls recv until nothing is left, and a
    // blocking call would hold up the whole loop.
    const int fd = ::accept4(state.listenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    sockaddr_in local{};
    socklen_t localLength = sizeof(local);
    if (peer.sin_family != AF_INET || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
    {
        LaunchLinkClose(fd, nullptr);
        return;
    }
    const std::optional<uid_t> owner = DDEHandler::LoopbackPeerOwner(peer, local);
    // A peer whose owner was not found is refused like another user's.
    if (!owner || *owner != ::geteuid())
    {
        const std::string who = owner ? "user " + std::to_string(*owner) : "an unknown user";
        LaunchLinkLogRefusalOnce("user " + (owner ? std::to_string(*owner) : std::string("?")),
                                 "Launch links: refused a connection of " + who +
                                     "; only this user's launchers may send links (further ones not logged)");
        LaunchLinkClose(fd, DDEHandler::k_refusedReply);
        return;
    }
    if (connections.size() >= k_linkConnections)
    {
        LaunchLinkClose(fd, nullptr);
        return;
    }
    connections.push_back({fd, std::string(), std::chrono::steady_clock::now() + k_linkDeadline});
}

// Reads what arrived; true when the connection is finished (answered and closed).
bool LaunchLinkRead(LaunchLinkConnection& connection)
{
    char buffer[256];
    bool ended = false;
    for (;;)
    {
        const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the peer's orderly close; an error other than those handled above ends the text
        // in the same way.
        if (got <= 0)
        {
            ended = true; // the end of the connection ends the text
            break;
        }
        // Cannot wrap below zero, because the loop leaves as soon as the text holds 255 bytes.
        // With 200 bytes held and 100 arriving, room is 55 and the text ends at 255.
        const size_t room = 255 - connection.text.size();
        const char* stop = static_cast<const char*>(std::memchr(buffer, '\0', size_t(got)));
        const char* line = static_cast<const char*>(std::memchr(buffer, '\n', size_t(got)));
        size_t take = size_t(got);
        if (stop || line)
        {
            // The earlier of the two terminators ends the text; it and the bytes after it are
            // dropped.
            const char* first = !stop ? line : !line ? stop : std::min(stop, line);
            take = size_t(first - buffer);
            ended = true;
        }
        connection.text.append(buffer, std::min(take, room));
        if (ended || connection.text.size() >= 255)
        {
            // A full text counts as ended even without a terminator, so a longer one is cut rather
            // than left to time out.
            ended = true;
            break;
        }
    }
    // A web page can make a browser send a request here: it is no link, whatever its path holds.
    if (DDEHandler::IsHttpRequest(connection.text))
    {
        LaunchLinkLogRefusalOnce("http", "Launch links: refused a text that is a web request (further ones not "
                                         "logged)");
        LaunchLinkClose(connection.fd, DDEHandler::k_refusedReply);
        return true;
    }
    if (!ended)
        return false;
    Print(0, "connecting to DDE");
    DDEHandler::HandleCommand(connection.text);
    // "OK" confirms that the text was received, not that it was a link: an empty or unknown one
    // gets it too.
    LaunchLinkClose(connection.fd, "OK\n");
    return true;
}

void LaunchLinkLoop()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    // Every connection is served here side by side, each within its own deadline, so that a client that
    // sends slowly or not at all holds neither the port nor the others.
    std::vector<LaunchLinkConnection> connections;
    for (;;)
    {
        // Rebuilt on every round: the listener at 0, the wake pipe at 1 and connection i at i + 2.
        // The loop below depends on that offset.
        std::vector<pollfd> fds = {{state.listenSocket, POLLIN, 0}, {state.wakePipe[0], POLLIN, 0}};
        auto now = std::chrono::steady_clock::now();
        // A negative timeout waits without limit, which is right while no connection has a
        // deadline.
        int timeout = -1;
        for (const LaunchLinkConnection& connection : connections)
        {
            fds.push_back({connection.fd, POLLIN, 0});
            // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and spin
            // until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now).count();
            // The nearest deadline wins: 700 and 250 ms left give 250. One already past counts as
            // 0, since a negative value would wait forever.
            timeout = timeout < 0 ? int(std::max<int64_t>(left, 0)) : std::min(timeout, int(std::max<int64_t>(left, 0)));
        }
        // An interrupted poll goes on with revents at 0, so that round only checks deadlines.
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            continue;
        // Free closes the listener and the pipe after the join; only the connections belong to
        // this thread.
        if (fds[1].revents != 0)
        {
            for (const LaunchLinkConnection& connection : connections)
                LaunchLinkClose(connection.fd, nullptr);
            return;
        }
        now = std::chrono::steady_clock::now();
        std::vector<LaunchLinkConnection> open;
        for (size_t i = 0; i < connections.size(); ++i)
        {
            LaunchLinkConnection& connection = connections[i];
            // Reading comes before the deadline check, so a text that is complete by now is still
            // served when its time has just run out.
            if (fds[i + 2].revents != 0 && LaunchLinkRead(connection))
                continue;
            if (now >= connection.deadline)
            {
                // An unfinished text is no link.
                LaunchLinkLogRefusalOnce("slow", "Launch links: dropped a connection whose text did not end "
                                                 "within a second (further ones not logged)");
                LaunchLinkClose(connection.fd, nullptr);
                continue;
            }
            open.push_back(std::move(connection));
        }
        connections = std::move(open);
        // Accepting comes last: a connection added earlier would have no entry in fds for the
        // index i + 2.
        if (fds[0].revents & POLLIN)
            LaunchLinkAccept(connections);
    }
}
} // namespace

DDEHandler::DDEHandler(Core* core) : m_core(core)
{
}

// A call while already listening changes nothing, whatever port it names. Since each path returns
// 0, GetPort is the way to learn whether listening began.
int DDEHandler::Init(uint16_t port)
{
    LaunchLinkState& state = LaunchLinkGlobals();
    if (state.listenSocket >= 0)
        return 0;
    const int listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenSocket < 0)
    {
        LaunchLinkShowBox("DdeInitialize failed", "DDE Failed to establish connection", false);
        return 0;
    }
    // Lets a restarted application bind its port while old connections on it are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addressLength = sizeof(address);
    // The pipe that wakes the loop stands where the service and topic handles of the message service stand.
    if (::pipe2(state.wakePipe, O_CLOEXEC) != 0)
    {
        ::close(listenSocket);
        LaunchLinkShowBox("DdeCreateStringHandle failed", "DDE Failed to initalize string handle values for Tessaly",
                          false);
        return 0;
    }
    // The getsockname call replaces the requested port in address with the real one, which matters
    // when port 0 let the kernel choose.
    if (::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenSocket, 8) != 0 ||
        ::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0)
    {
        ::close(listenSocket);
        ::close(state.wakePipe[0]);
        ::close(state.wakePipe[1]);
        state.wakePipe[0] = state.wakePipe[1] = -1;
        LaunchLinkShowBox("DdeNameService failed", "DDE Failed to initalize name service for Tessaly", false);
        return 0;
    }
    // These fields must be set before the thread starts, because the loop reads them without a
    // lock.
    state.listenSocket = listenSocket;
    state.port = ntohs(address.sin_port);
    state.thread = std::thread(LaunchLinkLoop);
    return 0;
}

// The order is wake, join, close. Closing first would leave the loop polling descriptor numbers
// that the process may already have reused. Waiting links and hooks are kept, and Init may be
// called again.
void DDEHandler::Free()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    if (state.listenSocket < 0)
        return;
    // The byte's value does not matter: the loop looks only at whether the pipe became readable.
    const char wake = 1;
    (void)::write(state.wakePipe[1], &wake, 1);
    if (state.thread.joinable())
        state.thread.join();
    ::close(state.listenSocket);
    ::close(state.wakePipe[0]);
    ::close(state.wakePipe[1]);
    state.listenSocket = -1;
    state.wakePipe[0] = state.wakePipe[1] = -1;
    state.port = 0;
}

uint16_t DDEHandler::GetPort()
{
    return LaunchLinkGlobals().port;
}

// "a::b:c" gives "a", "b", "c", and ":a:b" gives "", "a", "b". A trailing separator adds no part,
// so "a:b:" has two.
std::vector<std::string> DDEHandler::SplitCommand(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // A leading separator yields an empty first part; later runs of ":" count as one separator.
    if (!text.empty() && text[0] == ':')
    {
        parts.emplace_back();
        // A text of nothing but separators ends here with its one empty part.
        start = text.find_first_not_of(':');
        if (start == std::string::npos)
            return parts;
    }
    while (start < text.size())
    {
        const size_t end = text.find(':', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = text.find_first_not_of(':', end);
        if (start == std::string::npos)
            break;
    }
    return parts;
}

void DDEHandler::HandleCommand(const std::string& received)
{
    // LaunchLinkRead already keeps to this limit; the cut here holds for direct callers.
    const std::string text = received.substr(0, std::min<size_t>(received.size(), 255));
    const std::vector<std::string> parts = SplitCommand(text.substr(0, text.find('\0')));
    LaunchLinkState& state = LaunchLinkGlobals();
    std::lock_guard lock(state.mutex);
    // The first two parts are not examined: "x:y:AB12" sets the code AB12. A code containing ":"
    // would give four parts and not be taken as one.
    if (parts.size() == 3)
    {
        state.accessCode = parts[2];
        state.privateServerLaunchPending = true;
    }
    else if (parts.size() >= 4 && parts[2] == "orrery" && !state.orreryLaunchPending)
    {
        // The link is stored unsplit, with its separators, because the callback receives the whole
        // text.
        state.orreryLink = text.substr(0, text.find('\0'));
        state.orreryLaunchPending = true;
    }
}

// The listener thread shows no boxes, so the hook runs on the thread that calls Init or
// CheckForPrivateServerLaunch.
void DDEHandler::SetBoxHook(BoxHook hook)
{
    std::lock_guard lock(LaunchLinkGlobals().mutex);
    LaunchLinkGlobals().boxHook = std::move(hook);
}

void DDEHandler::SetStopRecordingHook(std::function<void(Core*)> hook)
{
    std::lock_guard lock(LaunchLinkGlobals().mutex);
    LaunchLinkGlobals().stopRecordingHook = std::move(hook);
}

bool DDEHandler::IsPrivateServerLaunchPending()
{
    std::lock_guard lock(LaunchLinkGlobals().mutex);
    return LaunchLinkGlobals().privateServerLaunchPending;
}

std::string DDEHandler::GetPendingAccessCode()
{
    std::lock_guard lock(LaunchLinkGlobals().mutex);
    return LaunchLinkGlobals().accessCode;
}

bool DDEHandler::IsOrreryLaunchPending()
{
    std::lock_guard lock(LaunchLinkGlobals().mutex);
    return LaunchLinkGlobals().orreryLaunchPending;
}

// The listener keeps running, so a new link may fill a slot right after this returns.
void DDEHandler::ClearPending()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    std::lock_guard lock(state.mutex);
    state.accessCode.clear();
    state.privateServerLaunchPending = false;
    state.orreryLink.clear();
    state.orreryLaunchPending = false;
}

void DDEHandler::CheckForOrreryLaunch()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    std::string link;
    {
        std::lock_guard lock(state.mutex);
        // While the check is disabled the link stays in its slot, and HandleCommand drops later
        // ones until it is taken.
        if (!m_orreryCheckEnabled || !state.orreryLaunchPending || state.orreryLink.size() < 2)
            return;
        // Emptying the slot before the callback runs lets the listener record the next link
        // meanwhile. With no callback set, the link is used up all the same.
        state.orreryLaunchPending = false;
        link.swap(state.orreryLink);
    }
    if (m_orreryLinkCallback)
        m_orreryLinkCallback->PerformVoidCallbackStringArg(link);
}

// The code is copied out, the room looked up and joined without the mutex, and the slot cleared at
// the end. A slow lookup therefore does not block the listener in HandleCommand.
void DDEHandler::CheckForPrivateServerLaunch()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    std::string code;
    std::function<void(Core*)> stopRecording;
    {
        std::lock_guard lock(state.mutex);
        if (!state.privateServerLaunchPending || state.accessCode.empty())
            return;
        code = state.accessCode;
        stopRecording = state.stopRecordingHook;
    }
    const IpcServices& services = GetIpcServices();
    ServerInfo room;
    // The name "DNE" stands for no room; the result of the lookup is tested for the same name.
    room.name = "DNE";
    if (services.findPrivateRoom)
        room = services.findPrivateRoom(code);
    const std::string localHash =
        services.processorHash ? services.processorHash() : StateProcessorRegister::GetProcessorHash();
    // Without a room directory no code can be looked up: saying the code is wrong would mislead.
    if (!services.findPrivateRoom)
        LaunchLinkShowBox("Rooms Not Available",
                          "Joining a room by access code is not available in this version of Tessaly yet.", true);
    else if (room.name == "DNE")
        LaunchLinkShowBox("Invalid Access Code", "Could not find a server with access code: " + code, true);
    else if (room.procHash == localHash)
    {
        if (stopRecording)
            stopRecording(m_core);
        // Without a core or a client nothing is joined, but the code is still cleared below.
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        {
            // Only these two states lead to a connection; in any other one the client is left
            // alone and the code is used up.
            if (client->GetState() == MultiplayerClient::Offline)
            {
                client->Init();
                client->Connect(room, "");
            }
            else if (client->GetState() == MultiplayerClient::Connected)
            {
                // The current room is left and the client taken down before it is set up again for
                // the new one.
                client->Disconnect();
                client->Deinit();
                client->Init();
                client->Connect(room, "");
            }
        }
    }
    else
        LaunchLinkShowBox("Incompatible Server Version",
                          "This version of Tessaly is not compatible with the selected server.", true);
    std::lock_guard lock(state.mutex);
    // A code that arrived while the directory was asked stays for the next frame.
    if (state.accessCode == code)
    {
        // Cleared whatever the outcome, or the same box would appear again on every frame. The
        // same code sent again during the lookup counts as this one and goes with it.
        state.accessCode.clear();
        state.privateServerLaunchPending = false;
    }
}

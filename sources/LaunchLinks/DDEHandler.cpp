/*
 * Receives launch commands as short text messages on a loopback TCP socket and keeps them until
 * the application asks for them. A listener thread reads one connection at a time and passes its
 * text to HandleCommand, which splits it at colons and fills one of two pending slots, an access
 * code or an orrery link. The two CheckFor methods pick up a filled slot and act on it with the
 * lock released, so that callbacks, boxes and network work never run under it. One mutex guards
 * the slots and the hooks. Init starts the listener and Free ends it.
 */
#include "LaunchLinks/DDEHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "Application/CSharpCallback.h"
#include "Application/Core.h"
#include "IPC/IpcServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "QV/QVAssert.h"
#include "StateSync/IStateProcessor.h"

namespace
{
// The process-wide state: the listener and the two pending slots.
struct LaunchLinkState
{
    // Guards the two slots and the hooks. The socket and the pipe rely on order instead: Init
    // stores them before the thread starts, and Free resets them after the thread is joined.
    std::mutex mutex;
    std::string accessCode;
    bool privateServerLaunchPending = false;
    std::string orreryLink;
    bool orreryLaunchPending = false;
    DDEHandler::BoxHook boxHook;
    std::function<void(Core*)> stopRecordingHook;

    int listenSocket = -1;
    int wakePipe[2] = {-1, -1};
    uint16_t port = 0;
    // Has to be joined through Free before the process destroys its statics, because destroying a
    // std::thread that is still joinable calls std::terminate.
    std::thread thread;
};

LaunchLinkState& LaunchLinkGlobals()
{
    static LaunchLinkState s_state;
    return s_state;
}

// Takes the mutex itself, so a caller must not hold it: std::mutex is not recursive. Without a
// hook the text goes to Print.
void LaunchLinkShowBox(const std::string& caption, const std::string& text, bool error)
{
    // The hook is copied under the lock and called after its release, so a hook may call back into
    // DDEHandler without a deadlock.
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

// One connection: the text up to a NUL, a line feed or the end, at most 255 bytes, within two seconds.
void LaunchLinkServe(int connection)
{
    // Zero-filled, with at most 255 bytes read into it, so the text has a NUL after it even when
    // the sender gives no terminator.
    char buffer[256] = {};
    size_t length = 0;
    bool ended = false;
    while (!ended && length < 255)
    {
        pollfd ready{connection, POLLIN, 0};
        // A timeout, an error or a closed peer ends the reading, but whatever has arrived by then
        // is still handled as a command.
        if (::poll(&ready, 1, 2000) <= 0)
            break;
        const ssize_t got = ::recv(connection, buffer + length, 255 - length, 0);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
        {
            if (buffer[length + size_t(i)] == '\0' || buffer[length + size_t(i)] == '\n')
            {
                // A line feed becomes a NUL too. Bytes of the same read that lie behind it are
                // counted in length but have no effect, since strnlen below stops at the first
                // NUL.
                buffer[length + size_t(i)] = '\0';
                ended = true;
                break;
            }
        }
        length += size_t(got);
    }
    buffer[255] = '\0';
    Print(0, "connecting to DDE");
    DDEHandler::HandleCommand(std::string(buffer, ::strnlen(buffer, 255)));
    // The acknowledgement says that the text was read, not that it was understood: it is sent for
    // ignored commands as well. MSG_NOSIGNAL keeps a peer that has already hung up from raising
    // SIGPIPE in this process.
    static const char k_ack[] = "OK\n";
    (void)::send(connection, k_ack, sizeof(k_ack) - 1, MSG_NOSIGNAL);
    ::close(connection);
}

// Serves connections one after another on a single thread, while further ones wait in the backlog.
// Free therefore waits for a connection being served to finish.
void LaunchLinkLoop()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    for (;;)
    {
        // Waits without a timeout, so the pipe is the only way for Free to wake a listener that
        // nobody connects to.
        pollfd fds[2] = {{state.listenSocket, POLLIN, 0}, {state.wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Tested before the socket, so a request to stop wins over a connection that is ready at
        // the same moment.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN)
        {
            const int connection = ::accept(state.listenSocket, nullptr, nullptr);
            if (connection >= 0)
                LaunchLinkServe(connection);
        }
    }
}
} // namespace

DDEHandler::DDEHandler(Core* core) : m_core(core)
{
}

// Returns 0 on every path, failures included. GetPort tells the outcome: it stays 0 until the
// listener is set up. A call while already listening changes nothing, even with another port.
int DDEHandler::Init(uint16_t port)
{
    LaunchLinkState& state = LaunchLinkGlobals();
    if (state.listenSocket >= 0)
        return 0;
    const int listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
    {
        LaunchLinkShowBox("DdeInitialize failed", "DDE Failed to establish connection", false);
        return 0;
    }
    // Lets a restarted process bind a fixed port while old connections on it are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only programs on this machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addressLength = sizeof(address);
    // With port 0 the system picks a free one, and getsockname reads it back into the address. The
    // pipe is created last, so a failure at any of these steps leaves just the socket to close.
    if (::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenSocket, 8) != 0 ||
        ::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        ::pipe2(state.wakePipe, O_CLOEXEC) != 0)
    {
        ::close(listenSocket);
        LaunchLinkShowBox("DdeNameService failed", "DDE Failed to initalize name service for Tessaly", false);
        return 0;
    }
    state.listenSocket = listenSocket;
    state.port = ntohs(address.sin_port);
    state.thread = std::thread(LaunchLinkLoop);
    return 0;
}

// The order matters: wake the thread, join it, then close. Closing first would pull the
// descriptors from under a running poll.
void DDEHandler::Free()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    if (state.listenSocket < 0)
        return;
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

// Examples: "a::b" gives "a" and "b", ":a" gives an empty part and "a", "a:" gives just "a", and
// an empty text gives no parts. Only the first part can be empty.
std::vector<std::string> DDEHandler::SplitCommand(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // A leading separator yields an empty first part; later runs of ":" count as one separator.
    if (!text.empty() && text[0] == ':')
    {
        parts.emplace_back();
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

// Runs on the listener thread. "x:y:CODE" has three parts and stores CODE as the access code;
// "x:y:orrery:z" has four and stores an orrery link. Texts of other shapes are dropped without a
// message.
void DDEHandler::HandleCommand(const std::string& received)
{
    const std::string text = received.substr(0, std::min<size_t>(received.size(), 255));
    const std::vector<std::string> parts = SplitCommand(text.substr(0, text.find('\0')));
    LaunchLinkState& state = LaunchLinkGlobals();
    std::lock_guard lock(state.mutex);
    if (parts.size() == 3)
    {
        // A newer code replaces one that is still waiting, whereas a waiting orrery link keeps its
        // place and later links are dropped.
        state.accessCode = parts[2];
        state.privateServerLaunchPending = true;
    }
    else if (parts.size() >= 4 && parts[2] == "orrery" && !state.orreryLaunchPending)
    {
        // The whole text is kept, not just the parts after "orrery", so the receiver of the link
        // parses it again.
        state.orreryLink = text.substr(0, text.find('\0'));
        state.orreryLaunchPending = true;
    }
}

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
        // While the check is disabled the link stays pending and is delivered once it is enabled.
        if (!m_orreryCheckEnabled || !state.orreryLaunchPending || state.orreryLink.size() < 2)
            return;
        state.orreryLaunchPending = false;
        // The swap empties the slot in the same locked step that clears the flag, so a link is
        // handed out once and the next one finds room.
        link.swap(state.orreryLink);
    }
    if (m_orreryLinkCallback)
        m_orreryLinkCallback->PerformVoidCallbackStringArg(link);
}

void DDEHandler::CheckForPrivateServerLaunch()
{
    LaunchLinkState& state = LaunchLinkGlobals();
    std::string code;
    std::function<void(Core*)> stopRecording;
    {
        std::lock_guard lock(state.mutex);
        if (!state.privateServerLaunchPending || state.accessCode.empty())
            return;
        // Copied, not taken: the slot stays pending during the lookup and is cleared at the end.
        code = state.accessCode;
        stopRecording = state.stopRecordingHook;
    }
    const IpcServices& services = GetIpcServices();
    ServerInfo room;
    // This name marks a room that was not found, and it stands until the directory returns a room.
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
        // Recording is stopped before the client is touched. A client that is neither Offline nor
        // Connected is left as it is.
        if (stopRecording)
            stopRecording(m_core);
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        {
            if (client->GetState() == MultiplayerClient::Offline)
            {
                client->Init();
                client->Connect(room, "");
            }
            else if (client->GetState() == MultiplayerClient::Connected)
            {
                // A connected client is taken down completely and initialised again before it
                // joins the new room.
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
    // Locked a second time because the lookup and the boxes ran unlocked. The comparison with the
    // copy tells whether the slot still holds the code just dealt with.
    std::lock_guard lock(state.mutex);
    // A code that arrived while the directory was asked stays for the next frame.
    if (state.accessCode == code)
    {
        state.accessCode.clear();
        state.privateServerLaunchPending = false;
    }
}

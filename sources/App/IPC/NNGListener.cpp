#include "App/IPC/NNGListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "App/IPC/IpcCommand.h"
#include "App/IPC/IpcMessages.h"
#include "App/IPC/NNGLibrary.h"
#include "Framework/QVAssert.h"

namespace
{
int64_t NNGListenerNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NNGListenerPipeEvent(nng_pipe pipe, nng_pipe_ev event, void* listener)
{
    static_cast<NNGListener*>(listener)->OnPipeEvent(pipe.id, int(event));
}

// A refused user is logged the first time only: a client that tries again must not fill the log.
void NNGListenerLogRefusalOnce(uint64_t uid)
{
    static std::mutex mutex;
    static std::vector<uint64_t> logged;
    {
        std::lock_guard lock(mutex);
        if (std::find(logged.begin(), logged.end(), uid) != logged.end())
            return;
        if (logged.size() < 64)
            logged.push_back(uid);
    }
    if (uid == ~0ull)
        Print(1, "Control channel: refused a peer whose user is unknown (further refusals not logged)");
    else
        Print(1, "Control channel: refused a peer of another user (uid %llu; further refusals not logged)",
              static_cast<unsigned long long>(uid));
}

// Connects to the socket file and completes the pair protocol's greeting; the connection when the listener
// answered it within `milliseconds`, else -1.
int NNGListenerGreet(const std::string& path, int milliseconds)
{
    sockaddr_un socketAddress{};
    if (path.size() >= sizeof(socketAddress.sun_path))
        return -1;
    socketAddress.sun_family = AF_UNIX;
    std::memcpy(socketAddress.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress)) != 0)
    {
        ::close(fd);
        return -1;
    }
    static const unsigned char k_greeting[8] = {0, 'S', 'P', 0, 0x00, 0x10, 0, 0};
    (void)::send(fd, k_greeting, sizeof(k_greeting), MSG_NOSIGNAL);
    unsigned char reply[8];
    size_t got = 0;
    const int64_t end = NNGListenerNowMs() + milliseconds;
    while (got < sizeof(reply))
    {
        const int64_t left = end - NNGListenerNowMs();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0)
            break;
        const ssize_t n = ::recv(fd, reply + got, sizeof(reply) - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got == sizeof(reply))
        return fd;
    ::close(fd);
    return -1;
}
// Whether an application already listens on the socket file of `address`. The library's own check (made
// when a listen finds the file in use) connects and hangs up before the greeting, which leaves the running
// listener unable to accept anyone again; this one completes the greeting of the pair protocol first, so the
// running application only sees a peer come and go.
bool NNGListenerAddressInUse(const std::string& address)
{
    const std::string prefix = "ipc://";
    if (address.rfind(prefix, 0) != 0)
        return false;
    const std::string path = address.substr(prefix.size());
    sockaddr_un socketAddress{};
    if (path.size() >= sizeof(socketAddress.sun_path))
        return false;
    socketAddress.sun_family = AF_UNIX;
    std::memcpy(socketAddress.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress)) != 0)
    {
        ::close(fd);
        return false; // nothing there, or a file left by an application that ended: the listen replaces it
    }
    static const unsigned char k_greeting[8] = {0, 'S', 'P', 0, 0x00, 0x10, 0, 0};
    (void)::send(fd, k_greeting, sizeof(k_greeting), MSG_NOSIGNAL);
    unsigned char reply[8];
    size_t got = 0;
    while (got < sizeof(reply))
    {
        // Hanging up before the running listener has answered would be the very fault avoided here: its
        // greeting is waited for, however busy the machine.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0)
            break;
        const ssize_t n = ::recv(fd, reply + got, sizeof(reply) - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    return true;
}
} // namespace

std::string NNGListener::DefaultAddress()
{
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (!folder || folder[0] != '/')
        return std::string();
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return "ipc://" + path + "/Tessaly";
}

std::string NNGListener::UnknownTypeReply(int32_t type)
{
    return "Unknown command type " + std::to_string(type) + ".";
}

NNGListener::NNGListener(Core* core) : NNGListener(core, DefaultAddress())
{
}

NNGListener::NNGListener(Core* core, const std::string& address) : m_core(core), m_address(address)
{
    Start();
}

void NNGListener::OnPipeEvent(uint32_t pipe, int event)
{
    std::lock_guard lock(m_pipesMutex);
    if (event == NNG_PIPE_EV_ADD_POST)
    {
        m_pipes[pipe] = NNGListenerNowMs();
        m_joined.fetch_add(1);
    }
    else if (event == NNG_PIPE_EV_REM_POST)
        m_pipes.erase(pipe);
}

void NNGListener::NoteActivity(uint32_t pipe)
{
    std::lock_guard lock(m_pipesMutex);
    if (const auto found = m_pipes.find(pipe); found != m_pipes.end())
        found->second = NNGListenerNowMs();
}

bool NNGListener::OpenListener()
{
    nng_listener listener = NNG_LISTENER_INITIALIZER;
    if (NNG().listener_create(&listener, nng_socket{m_socket}, m_address.c_str()) != 0)
        return false;
    NNG().listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600);
    NNG().listener_set_size(listener, NNG_OPT_RECVMAXSZ, k_ipcMaxRequestBytes);
    if (NNG().listener_start(listener, 0) != 0)
    {
        NNG().listener_close(listener);
        return false;
    }
    m_listener = listener.id;
    return true;
}

bool NNGListener::OpenSocket()
{
    nng_socket socket = NNG_SOCKET_INITIALIZER;
    std::string unavailable;
    if (NNGLibrary(&unavailable) == nullptr)
    {
        Print(2, "The control channel cannot listen: %s", unavailable.c_str());
        return false;
    }
    if (NNG().pair0_open(&socket) != 0)
    {
        Print(2, "Failed to open listener NNG socket with pair protocol.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return false;
    }
    m_socket = socket.id;
    NNG().pipe_notify(socket, NNG_PIPE_EV_ADD_POST, NNGListenerPipeEvent, this);
    NNG().pipe_notify(socket, NNG_PIPE_EV_REM_POST, NNGListenerPipeEvent, this);
    // A script that went away during a reply must not hold the listener: sends give up after a second.
    if (NNG().socket_set_ms(socket, NNG_OPT_RECVTIMEO, 100) != 0 || NNG().socket_set_ms(socket, NNG_OPT_SENDTIMEO, 1000) != 0)
    {
        Print(2, "Failed to set timeout for listening NNG socket.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void NNGListener::Start()
{
    if (!OpenSocket())
        return;
    if (m_address.empty())
    {
        // No user session (no runtime folder): nothing to listen in, which is not a failure.
        Print(0, "The control channel needs XDG_RUNTIME_DIR (the user's runtime folder); it stays closed.");
        return;
    }
    if (NNGListenerAddressInUse(m_address))
    {
        // A second instance of the same user: not a failure of this one, which goes on without the channel.
        const std::string path = m_address.substr(std::string("ipc://").size());
        Print(1, "The control channel (%s) belongs to another Tessaly, started before this one: scripts "
                 "(tessaly-ipc) reach that one; this one runs without it.",
              path.c_str());
        return;
    }
    if (!OpenListener())
    {
        Print(2, "Failed to begin listening on NNG socket.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    m_lastCheckMs = NNGListenerNowMs();
    m_thread = std::thread([this] { ListenerThread(); });
}

void NNGListener::DropIdlePeers()
{
    std::vector<uint32_t> idle;
    {
        std::lock_guard lock(m_pipesMutex);
        const int64_t now = NNGListenerNowMs();
        for (const auto& [pipe, last] : m_pipes)
            if (now - last >= m_idleLimitMs.load())
                idle.push_back(pipe);
        for (const uint32_t pipe : idle)
            m_pipes.erase(pipe);
    }
    for (const uint32_t pipe : idle)
    {
        Print(0, "Control channel: dropped a connection that sent no request for %d ms", m_idleLimitMs.load());
        nng_pipe closing = NNG_PIPE_INITIALIZER;
        closing.id = pipe;
        NNG().pipe_close(closing);
    }
}

void NNGListener::CheckListenerAnswers()
{
    constexpr int64_t k_checkEveryMs = 2000;
    const int64_t now = NNGListenerNowMs();
    if (now - m_lastCheckMs < k_checkEveryMs || m_address.rfind("ipc://", 0) != 0)
        return;
    {
        std::lock_guard lock(m_pipesMutex);
        if (!m_pipes.empty())
            return;
    }
    m_lastCheckMs = now;
    // With nobody connected, a newcomer must be greeted and then join the socket.
    const uint32_t joinedBefore = m_joined.load();
    const int probe = NNGListenerGreet(m_address.substr(6), 5000);
    bool joined = false;
    for (int waited = 0; probe >= 0 && waited < 3000 && !joined; waited += 10)
    {
        joined = m_joined.load() != joinedBefore;
        if (!joined)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (probe >= 0)
        ::close(probe);
    m_lastCheckMs = NNGListenerNowMs();
    if (joined)
        return;
    // A peer that hung up in the middle of the greeting has left the library's socket or listener taking no
    // one: both are made anew over the same file, which the waiting clients reach when they dial again.
    NNG().close(nng_socket{m_socket});
    m_socket = 0;
    m_listener = 0;
    {
        std::lock_guard lock(m_pipesMutex);
        m_pipes.clear();
    }
    if (OpenSocket() && OpenListener())
    {
        m_reopened.fetch_add(1);
        Print(1, "Control channel: it had stopped taking connections; it was opened again");
    }
    else
        Print(2, "Control channel: it had stopped taking connections and could not be opened again");
    m_lastCheckMs = NNGListenerNowMs();
}

NNGListener::~NNGListener()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket != 0)
        NNG().close(nng_socket{m_socket});
}

void NNGListener::Send(const void* data, size_t size)
{
    if (m_socket == 0 || NNG().send(nng_socket{m_socket}, const_cast<void*>(data), size, 0) != 0)
        std::printf("ERROR: Failed to send message via NNG.\n");
}

void NNGListener::ListenerThread()
{
    try
    {
        while (!m_stop.load())
        {
            nng_msg* message = nullptr;
            if (NNG().recvmsg(nng_socket{m_socket}, &message, 0) != 0)
            {
                if (m_socket == 0) // could not be opened again: only checks are left
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                DropIdlePeers();
                CheckListenerAnswers();
                continue;
            }
            const nng_pipe from = NNG().msg_get_pipe(message);
            NoteActivity(from.id);
            // Only this user's scripts are served: root passes the file's modes, and is answered so.
            uint64_t uid = ~0ull;
            if (NNG().pipe_get_uint64(from, NNG_OPT_IPC_PEER_UID, &uid) != 0 ||
                uid != uint64_t(::geteuid()))
            {
                NNG().msg_free(message);
                NNGListenerLogRefusalOnce(uid);
                const std::string line = EncodeIpcReply(k_permissionDeniedReply);
                Send(line.data(), line.size());
                Send(k_ipcEndMarker, sizeof(k_ipcEndMarker));
                NoteActivity(from.id);
                continue;
            }
            const std::optional<IpcRequest> request =
                ParseIpcRequest(static_cast<const uint8_t*>(NNG().msg_body(message)), NNG().msg_len(message));
            std::shared_ptr<IpcCommand> command;
            std::vector<uint8_t> payload;
            std::string refusal;
            if (!request)
                refusal = k_shortRequestReply;
            else if (!(command = CreateIpcCommand(uint32_t(request->type), m_core)))
                refusal = UnknownTypeReply(request->type);
            else if (request->payloadSize != 0)
                payload.assign(request->payload, request->payload + request->payloadSize);
            NNG().msg_free(message);

            if (command)
            {
                try
                {
                    command->Run(payload.empty() ? nullptr : payload.data(), payload.size());
                }
                catch (const std::exception& failure)
                {
                    Print(2, "Control channel: a command failed: %s", failure.what());
                    refusal = "The command failed.";
                }
                // Only the stop flag ends a running command early: the frame thread that would finish it is
                // the one deleting the listener.
                while (refusal.empty() && !command->IsDone() && !m_stop.load())
                {
                    if (command->HasReply())
                    {
                        const std::string line = EncodeIpcReply(command->PopReply());
                        Send(line.data(), line.size());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (!refusal.empty())
            {
                const std::string line = EncodeIpcReply(refusal);
                Send(line.data(), line.size());
            }
            Send(k_ipcEndMarker, sizeof(k_ipcEndMarker));
            NoteActivity(from.id);
        }
    }
    catch (const std::exception& failure)
    {
        Print(2, "Control channel: the listener stopped: %s", failure.what());
    }
}

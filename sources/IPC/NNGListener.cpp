#include "IPC/NNGListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>

#include "IPC/IpcCommand.h"
#include "IPC/IpcMessages.h"
#include "QV/QVAssert.h"

namespace
{
// Runs before a peer joins the socket: only a peer of this process's own user may stay.
void NNGListenerCheckPeer(nng_pipe pipe, nng_pipe_ev, void*)
{
    uint64_t uid = 0;
    const int status = nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_UID, &uid);
    if (status != 0 || uid != uint64_t(::geteuid()))
    {
        Print(1, "Control channel: refused a peer of another user (uid %llu)",
              status == 0 ? static_cast<unsigned long long>(uid) : ~0ull);
        nng_pipe_close(pipe);
    }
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

void NNGListener::Start()
{
    nng_socket socket = NNG_SOCKET_INITIALIZER;
    if (nng_pair0_open(&socket) != 0)
    {
        Print(2, "Failed to open listener NNG socket with pair protocol.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    m_socket = socket.id;
    nng_pipe_notify(socket, NNG_PIPE_EV_ADD_PRE, NNGListenerCheckPeer, nullptr);
    nng_listener listener = NNG_LISTENER_INITIALIZER;
    bool listening = !m_address.empty() && !NNGListenerAddressInUse(m_address) &&
                     nng_listener_create(&listener, socket, m_address.c_str()) == 0;
    if (listening)
    {
        nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600);
        nng_listener_set_size(listener, NNG_OPT_RECVMAXSZ, k_ipcMaxRequestBytes);
        listening = nng_listener_start(listener, 0) == 0;
    }
    if (!listening)
    {
        if (m_address.empty())
        {
            // No user session (no runtime folder): nothing to listen in, which is not a failure.
            Print(0, "The control channel needs XDG_RUNTIME_DIR (the user's runtime folder); it stays closed.");
            return;
        }
        Print(2, "Failed to begin listening on NNG socket.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    // A script that went away during a reply must not hold the listener: sends give up after a second.
    if (nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, 100) != 0 || nng_socket_set_ms(socket, NNG_OPT_SENDTIMEO, 1000) != 0)
    {
        Print(2, "Failed to set timeout for listening NNG socket.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    m_thread = std::thread([this] { ListenerThread(); });
}

NNGListener::~NNGListener()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket != 0)
        nng_close(nng_socket{m_socket});
}

void NNGListener::Send(const void* data, size_t size)
{
    if (nng_send(nng_socket{m_socket}, const_cast<void*>(data), size, 0) != 0)
        std::printf("ERROR: Failed to send message via NNG.\n");
}

void NNGListener::ListenerThread()
{
    try
    {
        while (!m_stop.load())
        {
            nng_msg* message = nullptr;
            if (nng_recvmsg(nng_socket{m_socket}, &message, 0) != 0)
                continue;
            const std::optional<IpcRequest> request =
                ParseIpcRequest(static_cast<const uint8_t*>(nng_msg_body(message)), nng_msg_len(message));
            std::shared_ptr<IpcCommand> command;
            std::vector<uint8_t> payload;
            std::string refusal;
            if (!request)
                refusal = k_shortRequestReply;
            else if (!(command = CreateIpcCommand(uint32_t(request->type), m_core)))
                refusal = UnknownTypeReply(request->type);
            else if (request->payloadSize != 0)
                payload.assign(request->payload, request->payload + request->payloadSize);
            nng_msg_free(message);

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
        }
    }
    catch (const std::exception& failure)
    {
        Print(2, "Control channel: the listener stopped: %s", failure.what());
    }
}

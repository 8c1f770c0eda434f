#include "IPC/NNGListener.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    bool listening = !m_address.empty() && nng_listener_create(&listener, socket, m_address.c_str()) == 0;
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

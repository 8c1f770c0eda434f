/*
 * Sends one request over an NNG pair socket and waits in a loop for its reply lines until the end
 * marker. The constructor opens the socket, Connect dials and sets the receive timeout, and
 * SendMessageNNG refuses to run before a Connect has succeeded. A counter raised by the library's
 * pipe events tells the waiting loop that a connection went away, which is what lets it repeat an
 * unanswered request.
 */
#include "App/IPC/NNGDialer.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "App/IPC/IpcMessages.h"
#include "App/IPC/NNGLibrary.h"
#include "App/IPC/NNGListener.h"

namespace
{
// Runs on a thread of the library while the sender may be reading the counter, hence the atomic.
void NNGDialerConnectionLost(nng_pipe, nng_pipe_ev, void* counter)
{
    static_cast<std::atomic<uint32_t>*>(counter)->fetch_add(1);
}
} // namespace

NNGDialer::NNGDialer()
{
    nng_socket socket = NNG_SOCKET_INITIALIZER;
    std::string unavailable;
    // A failure here or in the open below leaves m_socket at 0, which makes Connect return false
    // and the destructor skip the close.
    if (NNGLibrary(&unavailable) == nullptr)
    {
        std::fprintf(stderr, "ERROR: %s\n", unavailable.c_str());
        return;
    }
    if (NNG().pair0_open(&socket) != 0)
    {
        std::fprintf(stderr, "ERROR: Failed to open NNG socket with pair protocol\n");
        return;
    }
    m_socket = socket.id;
    // Registered before any dial, so no lost connection goes uncounted.
    NNG().pipe_notify(socket, NNG_PIPE_EV_REM_POST, NNGDialerConnectionLost, m_connectionsLost.get());
}

NNGDialer::~NNGDialer()
{
    if (m_socket != 0 && NNG().close(nng_socket{m_socket}) != 0)
        std::fprintf(stderr, "ERROR: Failed to close dialing NNG socket.\n");
}

bool NNGDialer::Connect()
{
    return Connect(NNGListener::DefaultAddress());
}

bool NNGDialer::Connect(const std::string& address)
{
    if (m_socket == 0)
        return false;
    // An empty address is treated like a missing socket file. With flags 0 the first attempt is
    // synchronous and its error comes back here.
    const int dialed = address.empty() ? NNG_ENOENT : NNG().dial(nng_socket{m_socket}, address.c_str(), nullptr, 0);
    m_permissionDenied = dialed == NNG_EPERM;
    if (m_permissionDenied)
    {
        // The socket file belongs to another user: waiting would never help.
        std::fprintf(stderr, "ERROR: Permission denied: the running Tessaly belongs to another user.\n");
        return false;
    }
    if (dialed != 0)
    {
        std::fprintf(stderr, "Attempting to connect to Tessaly, please wait...\n");
        return false;
    }
    // The short timeout wakes the loop in SendMessageNNG about ten times a second; without it a
    // silent peer would keep the loop from checking for lost connections or the time limit.
    if (NNG().socket_set_ms(nng_socket{m_socket}, NNG_OPT_RECVTIMEO, 100) != 0)
    {
        std::fprintf(stderr, "ERROR: Failed to set timeout for dialing NNG socket\n");
        return false;
    }
    m_valid = true;
    return true;
}

int NNGDialer::SendMessageNNG(int type, const std::string& text)
{
    const std::string request = EncodeIpcRequest(type, text);
    return SendMessageNNG(request.data(), request.size());
}

int NNGDialer::SendMessageNNG(const void* data, size_t size)
{
    if (!m_valid)
    {
        std::fprintf(stderr, "ERROR: Cannot send message from invalid dialer.\n");
        return -1;
    }
    const nng_socket socket{m_socket};
    // Read before the send, so that a connection dropped while sending already counts as lost.
    uint32_t lostBefore = m_connectionsLost->load();
    if (NNG().send(socket, const_cast<void*>(data), size, 0) != 0)
    {
        std::fprintf(stderr, "ERROR: Failed to send message via NNG.\n");
        return -1;
    }
    bool replied = false;
    bool refused = false;
    int resent = 0;
    auto lastMessage = std::chrono::steady_clock::now();
    for (;;)
    {
        nng_msg* message = nullptr;
        if (NNG().recvmsg(socket, &message, 0) != 0)
        {
            // Refused before anything came back: the request goes again over the next connection (the send
            // waits for it).
            if (!replied && m_connectionsLost->load() != lostBefore && resent < 50)
            {
                ++resent;
                // Taking the new count makes each further resend depend on a further loss, not on
                // the one just handled.
                lostBefore = m_connectionsLost->load();
                if (NNG().send(socket, const_cast<void*>(data), size, 0) != 0)
                {
                    std::fprintf(stderr, "ERROR: Failed to send message via NNG.\n");
                    return -1;
                }
                lastMessage = std::chrono::steady_clock::now();
                continue;
            }
            if (m_replyTimeLimitMs > 0 &&
                std::chrono::steady_clock::now() - lastMessage > std::chrono::milliseconds(m_replyTimeLimitMs))
            {
                // Rounds up to whole seconds: 1500 ms is reported as 2 s, 60000 ms as 60 s.
                std::fprintf(stderr, "ERROR: Tessaly did not answer within %d s.\n", (m_replyTimeLimitMs + 999) / 1000);
                return -1;
            }
            continue;
        }
        // From the first reply on, the request is known to have arrived, and sending it again
        // could run the command twice.
        replied = true;
        lastMessage = std::chrono::steady_clock::now();
        const auto* body = static_cast<const uint8_t*>(NNG().msg_body(message));
        const size_t length = NNG().msg_len(message);
        if (IsIpcEndMarker(body, length))
        {
            NNG().msg_free(message);
            return refused ? k_permissionDenied : 0;
        }
        // A line is the text up to its NUL (or the whole message when a peer sent none).
        const void* nul = std::memchr(body, '\0', length);
        // The text is copied because body points into the message, which is freed next.
        const std::string line(reinterpret_cast<const char*>(body),
                               nul ? static_cast<const uint8_t*>(nul) - body : length);
        NNG().msg_free(message);
        // The refusal is remembered rather than returned at once, so the remaining lines and the
        // end marker are still consumed and cannot be mistaken for the next request's answer.
        refused = refused || line == NNGListener::k_permissionDeniedReply;
        if (m_lineHandler)
            m_lineHandler(line);
        else
            std::printf("%s\n", line.c_str());
    }
}

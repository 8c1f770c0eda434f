#pragma once

// The server's side of the PACS client targets: a loopback listener whose thread takes the client's one
// connection, writes the input whole, closes the connection for writing and reads what the client sends until
// the client closes it. The client's exchange with the server is thus the input's bytes in answer to whatever it
// asks, and a session recorded from a real server replays as it went.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include "Framework/QVAssert.h"

// Only the libFuzzer programs (clang's coverage instrumentation: scripts/fuzz.sh) define the fuzzer's hooks; the
// replay of the normal build links every target into one program.
#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define PACS_PEER_FUZZ_PROGRAM 1
#endif
#endif

#ifdef PACS_PEER_FUZZ_PROGRAM
#include <cstring>
#include <vector>

// A response's command or data set may declare an element of up to 4 GiB, and the toolkit reserves the declared
// length (with new (nothrow), untouched, freed when the short stream ends the message) before it finds the bytes
// missing: a virtual reservation that the client cannot see before the toolkit parses, as PACSReceiverFuzz.cpp
// says of the receiver. Single allocations up to that size are therefore allowed; the resident-memory limit stays.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> s_arguments;
    bool given = false;
    for (int i = 0; i < *argc; ++i)
    {
        s_arguments.push_back((*argv)[i]);
        given = given || std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0;
    }
    static char s_limit[] = "-malloc_limit_mb=4200";
    if (!given)
        s_arguments.push_back(s_limit);
    s_arguments.push_back(nullptr);
    *argc = int(s_arguments.size()) - 1;
    *argv = s_arguments.data();
    return 0;
}
#endif

namespace PACSPeerFuzz
{
inline void Quiet(const char*, va_list) {}

class Peer
{
public:
    Peer()
    {
        LoggingFunc = Quiet;
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(m_listener, 4) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint16_t Port() const { return m_port; }

    // Runs `client` (which connects to Port() once) while the peer answers it with the bytes.
    template<class Client> void Answer(const uint8_t* data, size_t size, Client client)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_data = data;
            m_size = size;
            m_clientDone = false;
            m_served = false;
            m_pending = true;
        }
        m_changed.notify_all();
        client();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_clientDone = true;
        m_changed.wait(lock, [this] { return m_served; });
    }

private:
    bool ClientDone()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_clientDone;
    }

    // Waits for `events` on `fd` in short steps; false once the client has ended its call and nothing came.
    bool WaitFor(int fd, short events)
    {
        for (;;)
        {
            pollfd entry{fd, events, 0};
            if (::poll(&entry, 1, 50) > 0)
                return true;
            if (ClientDone())
                return false;
        }
    }

    void ServeOne(const uint8_t* data, size_t size)
    {
        if (!WaitFor(m_listener, POLLIN))
            return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        for (size_t sent = 0; sent < size;)
        {
            if (!WaitFor(connection, POLLOUT))
                break;
            const ssize_t n = ::send(connection, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        ::shutdown(connection, SHUT_WR);
        char sink[4096];
        while (WaitFor(connection, POLLIN) && ::recv(connection, sink, sizeof(sink), MSG_DONTWAIT) > 0)
        {
        }
        ::close(connection);
    }

    [[noreturn]] void Serve()
    {
        for (;;)
        {
            const uint8_t* data = nullptr;
            size_t size = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_pending; });
                m_pending = false;
                data = m_data;
                size = m_size;
            }
            ServeOne(data, size);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_served = true;
            }
            m_changed.notify_all();
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_pending = false;
    bool m_clientDone = false;
    bool m_served = false;
    std::thread m_thread;
};

// One peer per program, never destroyed (its thread runs until the program ends).
inline Peer& ThePeer()
{
    static Peer* s_peer = new Peer;
    return *s_peer;
}
} // namespace PACSPeerFuzz

#include "Multiplayer/TCPPacketManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "Platform/Clock.h"
#include "Framework/QVAssert.h"

namespace Network
{
namespace
{

constexpr size_t k_receiveSize = 1400;
constexpr double k_keepAliveSeconds = 1.0;
constexpr int k_idleMilliseconds = 10;
constexpr int k_acceptMilliseconds = 50;

bool SetNonBlocking(int handle)
{
    const int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0)
    {
        std::printf("ioctlsocket failed with error: %ld\n", long(errno));
        return false;
    }
    return true;
}

} // namespace

// [SECTION] TCPSocket

TCPSocket::TCPSocket(uint16_t lowest, uint16_t highest, uint16_t first)
    : m_current(first > lowest && first <= std::max(lowest, highest) ? first : lowest), m_lowest(lowest),
      m_highest(std::max(lowest, highest))
{
    Create();
}

TCPSocket::~TCPSocket()
{
    Close();
    CloseHandle();
}

bool TCPSocket::Create()
{
    m_bound = false;
    m_shutDown = false;
    std::lock_guard<std::mutex> lock(m_handleMutex);
    if (m_aborted)
    {
        errno = ECONNABORTED;
        return false;
    }
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    m_handle = handle;
    if (handle < 0)
    {
        std::printf("Error at socket(): %ld\n", long(errno));
        return false;
    }
    // Clients of one host share the local range: a port in TIME_WAIT after a close can be bound again.
    const int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (m_current == 0)
        return true;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(m_current);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
    {
        std::printf("bind failed with error: %d\n", errno);
        return false;
    }
    m_bound = true;
    return true;
}

void TCPSocket::CloseHandle()
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    const int handle = m_handle.exchange(-1);
    if (handle >= 0 && ::close(handle) != 0)
        std::printf("closing TCP socket for re-assignment failed with: %d\n", errno);
}

bool TCPSocket::IsAborted()
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_aborted;
}

void TCPSocket::AbortConnect()
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_aborted = true;
    // A blocked connect returns at once when its socket is shut down.
    const int handle = m_handle.load();
    if (handle >= 0)
        ::shutdown(handle, SHUT_RDWR);
}

int TCPSocket::Connect(uint32_t address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const int ports = m_lowest == 0 ? 1 : m_highest - m_lowest + 1;
    if (m_connected || m_shutDown)
    {
        // A socket connects once: a new connection (the send worker's repair, say) takes a new one. So does one
        // that Close shut down while it was not connected: the system keeps that shutdown, and a connection made
        // on it would fail its first write.
        m_connected = false;
        CloseHandle();
        Create();
    }
    for (int tried = 0; tried < ports; ++tried)
    {
        if (IsAborted())
            return -1;
        if (tried > 0 || m_handle < 0 || (m_current != 0 && !m_bound))
        {
            if (tried > 0)
                m_current = m_current < m_highest ? uint16_t(m_current + 1) : m_lowest;
            CloseHandle();
            if (!Create())
            {
                if (IsAborted())
                    return -1;
                if (m_handle < 0)
                    return errno;
                continue; // that port is in use
            }
        }
        if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0)
        {
            m_connected = true;
            return SetNonBlocking(m_handle) ? 0 : errno;
        }
        const int error = errno;
        std::printf("connecting TCP socket failed with: %d\n", error);
        if (error == EACCES || error == EPERM || IsAborted())
            return -1;
        if (error != EADDRINUSE && error != EADDRNOTAVAIL && error != ENOTSOCK)
        {
            // The connection failed for another reason (nobody listening, say): a later send tries again.
            CloseHandle();
            Create();
            return error;
        }
        m_bound = false;
    }
    // Every port of the range was tried once.
    return -1;
}

bool TCPSocket::Listen()
{
    if (::listen(m_handle, SOMAXCONN) != 0)
    {
        std::printf("listen failed with error: %d\n", errno);
        CloseHandle();
        return false;
    }
    return SetNonBlocking(m_handle);
}

bool TCPSocket::Accept(int waitMilliseconds)
{
    pollfd wait{m_handle, POLLIN, 0};
    const int ready = ::poll(&wait, 1, waitMilliseconds);
    if (ready < 0)
    {
        if (errno == EINTR)
            return true;
        std::printf("select() returned with error %d\n", errno);
        return false;
    }
    if (ready == 0)
        return true;
    const int peer = ::accept4(m_handle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0)
    {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return true;
        std::printf("accept failed with error: %d\n", errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_peersMutex);
    uint32_t address = 0;
    uint16_t port = 0;
    if (m_acceptedAddress != -1 && (!PeerOf(peer, address, port) || int64_t(address) != m_acceptedAddress))
    {
        ::close(peer);
        return true;
    }
    const bool held = std::any_of(m_peers.begin(), m_peers.end(), [this](int other) { return !m_dropped.count(other); });
    if (m_singlePeer && held)
    {
        // The seat is held: a second connection is closed at once (its client tries again once the first has
        // gone). A peer already dropped holds it no longer.
        ::close(peer);
        return true;
    }
    m_peers.push_back(peer);
    m_newestSerial = ++m_acceptedCount;
    return true;
}

void TCPSocket::SetSinglePeer(bool single)
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    m_singlePeer = single;
}

int TCPSocket::AcquireNewestPeer(uint64_t& serial)
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    // A dropped peer holds the seat no longer: handed out, every write to it fails at once, and the send worker
    // retrying a message's first piece on it keeps it in use, so that the receive worker cannot close it.
    const bool held = !m_peers.empty() && !m_dropped.count(m_peers.back());
    serial = held ? m_newestSerial : 0;
    m_inUse = held ? m_peers.back() : -1;
    return m_inUse;
}

void TCPSocket::ReleasePeer()
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    m_inUse = -1;
}

void TCPSocket::DropPeer(int socket)
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    if (std::find(m_peers.begin(), m_peers.end(), socket) == m_peers.end())
        return;
    ::shutdown(socket, SHUT_RDWR);
    m_dropped.insert(socket);
}

void TCPSocket::ShutdownPeers()
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    for (const int peer : m_peers)
    {
        ::shutdown(peer, SHUT_RDWR);
        // A socket shut down for reading still hands over what its peer sends: the receive worker closes it.
        m_dropped.insert(peer);
    }
}

bool TCPSocket::IsDropped(int socket)
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    return m_dropped.count(socket) != 0;
}

void TCPSocket::SetAcceptedAddress(int64_t address)
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    m_acceptedAddress = address;
    if (address == -1)
        return;
    // Shut down only: the workers notice the closed peer on their next turn and drop it themselves.
    for (const int peer : m_peers)
    {
        uint32_t from = 0;
        uint16_t port = 0;
        if (!PeerOf(peer, from, port) || int64_t(from) != address)
        {
            ::shutdown(peer, SHUT_RDWR);
            m_dropped.insert(peer);
        }
    }
}

long TCPSocket::Receive(int socket, char* buffer, size_t size, int& error)
{
    const long got = long(::recv(socket, buffer, size, MSG_DONTWAIT));
    error = got < 0 ? errno : 0;
    // A client whose connection failed reads its unconnected socket until a send repairs it.
    if (got < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ENOTCONN)
    {
        std::printf("Error at TCPSocket's recvfrom(): %ld\n", long(error));
        std::lock_guard<std::mutex> lock(m_peersMutex);
        const auto found = std::find(m_peers.begin(), m_peers.end(), socket);
        if (found != m_peers.end() && socket == m_inUse)
            m_dropped.insert(socket);
        else if (found != m_peers.end())
        {
            if (::close(socket) != 0)
                std::printf("client TCP closesocket failed with error: %d\n", errno);
            m_peers.erase(found);
            m_dropped.erase(socket);
        }
    }
    return got;
}

bool TCPSocket::SendAll(int socket, const char* data, size_t length, const std::atomic<bool>& stop,
                        double stallSeconds)
{
    size_t sent = 0;
    double progressAt = stallSeconds > 0.0 ? Platform::MonotonicSeconds() : 0.0;
    while (sent < length)
    {
        const ssize_t wrote = ::send(socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0)
        {
            sent += size_t(wrote);
            if (stallSeconds > 0.0)
                progressAt = Platform::MonotonicSeconds();
            continue;
        }
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            if (stop)
                return false;
            if (stallSeconds > 0.0 && Platform::MonotonicSeconds() - progressAt > stallSeconds)
            {
                uint32_t address = 0;
                uint16_t port = 0;
                PeerOf(socket, address, port);
                Print(1, "S: The peer at port %u of seat %u took nothing for %.0f s: its connection is closed",
                      unsigned(port), unsigned(GetPort()), stallSeconds);
                return false;
            }
            // The rest goes when the system's buffer has room again.
            pollfd wait{socket, POLLOUT, 0};
            ::poll(&wait, 1, k_idleMilliseconds);
            continue;
        }
        return false;
    }
    return true;
}

void TCPSocket::ClosePeer(int socket, bool shutdownFirst)
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    const auto found = std::find(m_peers.begin(), m_peers.end(), socket);
    if (found == m_peers.end())
        return;
    if (socket == m_inUse)
    {
        // The send worker writes to it: closed on a later turn, once the write has failed on the shut-down
        // socket, so that no new connection can take its handle meanwhile.
        ::shutdown(socket, SHUT_RDWR);
        m_dropped.insert(socket);
        return;
    }
    m_dropped.erase(socket);
    if (shutdownFirst && ::shutdown(socket, SHUT_WR) != 0)
        std::printf("client TCP shutdown failed with error: %d\n", errno);
    if (::close(socket) != 0)
        std::printf("client TCP closesocket failed with error: %d\n", errno);
    m_peers.erase(found);
}

void TCPSocket::Close()
{
    const int handle = m_handle.load();
    if (handle >= 0)
    {
        ::shutdown(handle, SHUT_WR);
        m_shutDown = true;
    }
    std::lock_guard<std::mutex> lock(m_peersMutex);
    for (const int peer : m_peers)
    {
        ::shutdown(peer, SHUT_WR);
        if (::close(peer) != 0)
            std::printf("client TCP closesocket failed with error: %d\n", errno);
    }
    m_peers.clear();
    m_dropped.clear();
}

uint16_t TCPSocket::GetPort() const
{
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    const int handle = m_handle.load();
    if (handle < 0 || ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

std::vector<int> TCPSocket::GetPeers()
{
    std::lock_guard<std::mutex> lock(m_peersMutex);
    return m_peers;
}

bool TCPSocket::PeerOf(int socket, uint32_t& address, uint16_t& port)
{
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return false;
    address = ntohl(peer.sin_addr.s_addr);
    port = ntohs(peer.sin_port);
    return true;
}

// [SECTION] TCPPacketManager

TCPPacketManager::TCPPacketManager(uint16_t lowest, uint16_t highest, uint16_t first)
    : m_socket(lowest, highest, first)
{
}

TCPPacketManager::~TCPPacketManager()
{
    Print(0, "TCPPacketManager. Waiting for workers to finish");
    Stop();
    if (m_sendWorker.joinable())
        m_sendWorker.join();
    // The receive worker reads the peers' descriptors from a copy of the list: it ends before they are closed,
    // or it could read a number the system has meanwhile given to another file.
    StopReceiveWorker();
    m_socket.Close();
    m_peerAddress = 0;
    m_peerPort = 0;
    if (m_acceptWorker.joinable())
        m_acceptWorker.join();
    Print(0, "TCPPacketManager. Done, all workers are deleted");
}

void TCPPacketManager::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_stop = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_receiveStop = true;
    }
    m_sendReady.notify_all();
    m_sendDrained.notify_all();
    m_pauseWake.notify_all();
}

void TCPPacketManager::Pause(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return m_stop.load() || m_receiveStop.load(); });
}

void TCPPacketManager::Reset()
{
    m_stop = false;
    m_receiveStop = false;
    m_receiveBuffer.assign(k_receiveSize, 0);
}

bool TCPPacketManager::Connect(uint32_t address, uint16_t port)
{
    if (m_receiveBuffer.empty())
        Reset();
    // A second Connect without Close: the old receive worker ends first; the send worker serves on.
    StopReceiveWorker();
    const int result = m_socket.Connect(address, port);
    {
        // The ended receive worker's request concerned the old connection (or server).
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_reconnectWanted = false;
    }
    if (result == -1)
    {
        m_connectFailed = true;
        return false;
    }
    m_connectFailed = false;
    m_peerAddress = address;
    m_peerPort = port;
    if (!m_sendWorker.joinable())
        m_sendWorker = std::thread([this] { SendWorker(); });
    StartReceiveWorker();
    return true;
}

bool TCPPacketManager::Listen()
{
    if (m_receiveBuffer.empty())
        Reset();
    m_isServer = true;
    m_socket.SetSinglePeer(true);
    if (!m_socket.Listen())
        return false;
    m_acceptWorker = std::thread([this] { AcceptWorker(); });
    StartReceiveWorker();
    m_sendWorker = std::thread([this] { SendWorker(); });
    return true;
}

void TCPPacketManager::StartReceiveWorker()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_receiveWorker.joinable())
        return;
    {
        std::lock_guard<std::mutex> pause(m_pauseMutex);
        m_receiveStop = false;
    }
    // The silence is counted from here, not from whenever the thread gets to run.
    const double start = Platform::MonotonicSeconds();
    m_receiveWorker = std::thread([this, start] { ReceiveWorker(start); });
}

void TCPPacketManager::StopReceiveWorker()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (!m_receiveWorker.joinable())
        return;
    {
        std::lock_guard<std::mutex> pause(m_pauseMutex);
        m_receiveStop = true;
    }
    m_pauseWake.notify_all();
    m_receiveWorker.join();
}

void TCPPacketManager::Close()
{
    Stop();
    if (m_sendWorker.joinable())
        m_sendWorker.join();
    StopReceiveWorker();
    m_socket.Close();
    m_peerAddress = 0;
    m_peerPort = 0;
}

void TCPPacketManager::AcceptWorker()
{
    while (!m_stop)
        if (!m_socket.Accept(k_acceptMilliseconds))
            break;
}

void TCPPacketManager::ReceiveWorker(double last)
{
    while (!m_stop && !m_receiveStop)
    {
        if (m_isServer)
        {
            if (m_received.Bytes() > k_receiveQueueBytes)
            {
                Pause(k_idleMilliseconds);
                continue;
            }
        }
        std::vector<int> sockets = m_socket.GetPeers();
        if (sockets.empty())
        {
            if (m_isServer)
            {
                Pause(k_acceptMilliseconds);
                continue;
            }
            sockets.push_back(m_socket.GetHandle());
        }
        bool idle = true;
        for (const int socket : sockets)
        {
            if (m_stop || m_receiveStop)
                break;
            if (m_isServer && m_socket.IsDropped(socket))
            {
                m_socket.ClosePeer(socket, false);
                continue;
            }
            int error = 0;
            const long got = m_socket.Receive(socket, m_receiveBuffer.data(), m_receiveBuffer.size(), error);
            if (got > 0)
            {
                idle = false;
                last = Platform::MonotonicSeconds();
                Packet packet(m_receiveBuffer.data(), size_t(got));
                uint32_t address = 0;
                uint16_t port = 0;
                if (TCPSocket::PeerOf(socket, address, port))
                    packet.SetDestination(port, address);
                m_received.Push(std::move(packet));
                continue;
            }
            if (got == 0 && m_isServer)
                m_socket.ClosePeer(socket, true);
            if (got == 0 && !m_isServer && !m_connectFailed)
            {
                // The server ended the stream (its seat took another connection, or it dropped this one): the
                // send worker connects again, at once the first time and then at most once a second.
                const double now = Platform::MonotonicSeconds();
                if (m_lastReconnectAt < 0.0 || now - m_lastReconnectAt >= k_keepAliveSeconds)
                {
                    m_lastReconnectAt = now;
                    {
                        std::lock_guard<std::mutex> lock(m_sendMutex);
                        m_reconnectWanted = true;
                        m_reconnectDueAt = now;
                    }
                    m_sendReady.notify_all();
                }
            }
            const double now = got < 0 ? Platform::MonotonicSeconds() : last;
            if (got < 0 && !m_isServer && !m_keepAliveSuspended && !m_connectFailed && now - last > k_keepAliveSeconds)
            {
                // Silence is counted again from the time the notice was made, taken before the send worker is
                // woken: read after the send, the clock may already have moved on (a slow thread, or the manual
                // clock advanced once the notice arrived), and the next notice would come a whole second late.
                last = now;
                const char zeros[8] = {};
                Packet notice(zeros, sizeof(zeros));
                notice.SetDestination(m_peerPort, m_peerAddress);
                {
                    std::lock_guard<std::mutex> lock(m_sendMutex);
                    m_keepAliveNotice = notice;
                }
                m_sendReady.notify_all();
            }
        }
        if (idle)
            Pause(k_idleMilliseconds);
    }
}

bool TCPPacketManager::Reconnect()
{
    const uint32_t address = m_peerAddress;
    const uint16_t port = m_peerPort;
    StopReceiveWorker();
    m_socket.Close();
    const int result = m_socket.Connect(address, port);
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // A request the stopped receive worker made concerned the connection just replaced (the server ended it
        // while a write to it failed): acted on, it would close the new one and lose what is sent on it. An
        // attempt that failed otherwise than refused is made again a second later, since no stream of the
        // unconnected socket can end to ask for it.
        m_reconnectWanted = result != 0 && result != -1;
        m_reconnectDueAt = Platform::MonotonicSeconds() + k_keepAliveSeconds;
    }
    if (result == -1)
    {
        m_connectFailed = true;
        return false;
    }
    m_connectFailed = false;
    m_peerAddress = address;
    m_peerPort = port;
    StartReceiveWorker();
    return true;
}

void TCPPacketManager::SendWorker()
{
    while (true)
    {
        QueuedPiece piece;
        bool fromQueue = true;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            m_sending = false;
            const auto reconnectDue = [this] {
                return m_reconnectWanted && Platform::MonotonicSeconds() >= m_reconnectDueAt;
            };
            while (m_sendQueue.empty() && (!m_keepAliveNotice || m_keepAliveSuspended) && !reconnectDue())
            {
                if (m_stop)
                    return;
                m_sendDrained.notify_all();
                // A retry waits for its time on the monotonic clock, which may be a manual one: looked at again
                // on the idle turn.
                if (m_reconnectWanted)
                    m_sendReady.wait_for(lock, std::chrono::milliseconds(k_idleMilliseconds));
                else
                    m_sendReady.wait(lock);
            }
            if (m_stop)
                return;
            if (reconnectDue())
            {
                // Reconnect clears the request once it has a connection (or was refused for good).
                lock.unlock();
                Reconnect();
                continue;
            }
            if (m_sendQueue.empty())
            {
                piece.packet = std::move(*m_keepAliveNotice);
                m_keepAliveNotice.reset();
                fromQueue = false;
            }
            else
                piece = m_sendQueue.front();
            generation = m_queueGeneration;
            m_sending = true;
        }
        std::vector<int> sockets;
        if (m_isServer)
        {
            // Peers are told apart by the order they were accepted in: a new one may get an old one's handle.
            uint64_t serial = 0;
            const int target = m_socket.AcquireNewestPeer(serial);
            if (target < 0)
            {
                Pause(k_idleMilliseconds);
                continue;
            }
            if (serial != m_lastTarget)
            {
                m_lastTarget = serial;
                if (!piece.first)
                {
                    // The rest of a message begun on another peer: this one would read it as a message's start.
                    std::lock_guard<std::mutex> lock(m_sendMutex);
                    if (generation == m_queueGeneration && !m_sendQueue.empty())
                    {
                        m_queuedBytes -= m_sendQueue.front().packet.GetLength();
                        m_sendQueue.pop_front();
                    }
                    m_lastTarget = 0; // until a message's first piece goes to it
                    m_socket.ReleasePeer();
                    continue;
                }
            }
            sockets.push_back(target);
        }
        else
            sockets.push_back(m_socket.GetHandle());
        bool failed = false;
        for (const int socket : sockets)
            if (!m_socket.SendAll(socket, piece.packet.GetData(), piece.packet.GetLength(), m_stop,
                                  m_isServer ? k_stallSeconds : 0.0) &&
                !m_stop)
            {
                failed = true;
                if (m_isServer)
                    m_socket.DropPeer(socket); // the receive worker closes it
                else
                    Reconnect(); // the packet is not sent again
            }
        if (m_isServer)
            m_socket.ReleasePeer();
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // A cleared queue no longer holds the packet just sent. On a server a message whose first piece failed
        // stays whole for the next peer.
        const bool keep = failed && m_isServer && piece.first;
        if (fromQueue && !keep && generation == m_queueGeneration && !m_sendQueue.empty())
        {
            m_queuedBytes -= m_sendQueue.front().packet.GetLength();
            m_sendQueue.pop_front();
        }
        if (fromQueue)
            m_midMessage = !piece.last && !failed;
        if (failed)
            m_lastTarget = 0;
    }
}

size_t TCPPacketManager::FirstUnstarted() const
{
    size_t at = m_sending ? 1 : 0;
    if (m_sending || m_midMessage)
        while (at < m_sendQueue.size() && !m_sendQueue[at].first)
            ++at;
    return std::min(at, m_sendQueue.size());
}

TCPPacketManager::MessageQueued TCPPacketManager::SendMessage(const std::vector<Packet>& pieces,
                                                              std::shared_ptr<const void> hold)
{
    MessageQueued result;
    size_t bytes = 0;
    for (const Packet& piece : pieces)
        bytes += piece.GetLength();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        const size_t from = FirstUnstarted();
        for (size_t i = from; i < m_sendQueue.size(); ++i)
        {
            result.skipped += m_sendQueue[i].first ? 1 : 0;
            m_queuedBytes -= m_sendQueue[i].packet.GetLength();
        }
        m_sendQueue.erase(m_sendQueue.begin() + std::ptrdiff_t(from), m_sendQueue.end());
        if (m_queuedBytes + bytes > m_queueCap && !m_sendQueue.empty())
        {
            // What remains of the message under way goes with its peer; the piece being written stays until
            // the write fails on the shut-down socket.
            const size_t keep = m_sending ? 1 : 0;
            for (size_t i = keep; i < m_sendQueue.size(); ++i)
                m_queuedBytes -= m_sendQueue[i].packet.GetLength();
            m_sendQueue.erase(m_sendQueue.begin() + std::ptrdiff_t(keep), m_sendQueue.end());
            m_midMessage = false;
            m_socket.ShutdownPeers();
            result.peerDropped = true;
        }
        for (size_t i = 0; i < pieces.size(); ++i)
            m_sendQueue.push_back({pieces[i], hold, i == 0, i + 1 == pieces.size()});
        m_queuedBytes += bytes;
    }
    m_sendReady.notify_all();
    return result;
}

size_t TCPPacketManager::GetQueuedBytes()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_queuedBytes;
}

bool TCPPacketManager::Holds(const void* hold)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    for (const QueuedPiece& piece : m_sendQueue)
        if (piece.hold.get() == hold)
            return true;
    return false;
}

void TCPPacketManager::SetQueueCap(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_queueCap = bytes;
}

void TCPPacketManager::WaitUntilSent()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    m_sendDrained.wait(lock, [this] { return (m_sendQueue.empty() && !m_sending) || m_stop.load(); });
}

Packet TCPPacketManager::Receive()
{
    return m_received.Pop();
}

void TCPPacketManager::Send(const Packet& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.push_back({packet, {}, true, true});
        m_queuedBytes += packet.GetLength();
    }
    m_sendReady.notify_all();
}

uint32_t TCPPacketManager::GetReceivedCount()
{
    return m_received.Count();
}

void TCPPacketManager::ClearSendQueue()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_isServer && (m_midMessage || (m_sending && !m_sendQueue.empty() && !m_sendQueue.front().last)))
        m_socket.ShutdownPeers();
    m_sendQueue.clear();
    m_queuedBytes = 0;
    m_midMessage = false;
    ++m_queueGeneration;
}

} // namespace Network

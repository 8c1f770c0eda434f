/*
 * Carries datagrams between the program's threads and one IPv4 socket through two queues, each
 * served by its own worker. Packets given to Send wait under m_sendMutex until the send worker
 * takes them in batches; the receive worker polls the socket and pushes each datagram, marked with
 * its sender, into m_received, from which Receive pops. The receive worker runs only once the
 * socket is bound, either by the constructor's port or by the send worker's first send. Stopping
 * sets m_stop and wakes the sender through a condition variable and the receiver through a pipe.
 */
#include "Multiplayer/UDPPacketManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Framework/QVAssert.h"

namespace Network
{

// [SECTION] UDPSocket

UDPSocket::UDPSocket(uint16_t port)
{
    m_handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_handle < 0)
    {
        std::printf("Error at socket(): %ld\n", long(errno));
        return;
    }
    // The system caps the size at its own maximum; a smaller buffer only loses datagrams sooner.
    const int bufferBytes = k_receiveBufferBytes;
    ::setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    if (port == 0)
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    // After a failed bind the socket stays open with m_bound false, the same state as port 0: the
    // first send then gets a port from the system.
    if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        std::printf("bind failed with error: %d\n", errno);
    else
        m_bound = true;
}

UDPSocket::~UDPSocket()
{
    Close();
}

// Asks the system instead of remembering the constructor's argument, so a port the system chose is
// reported too.
uint16_t UDPSocket::GetPort() const
{
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (m_handle < 0 || ::getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// Address and port come back in host byte order, and as 0 when nothing was received. A result of 0
// is an empty datagram, not a closed connection, and a datagram longer than `size` is cut to it.
long UDPSocket::Receive(char* buffer, size_t size, uint32_t& address, uint16_t& port, int& error)
{
    sockaddr_in from{};
    socklen_t fromSize = sizeof(from);
    const long got = long(::recvfrom(m_handle, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &fromSize));
    error = got < 0 ? errno : 0;
    if (got < 0 && error != EAGAIN && error != EWOULDBLOCK)
        std::printf("Error at recvfrom(): %ld\n", long(error));
    address = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
    return got;
}

long UDPSocket::Send(const char* data, size_t length, uint32_t address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const long sent =
        long(::sendto(m_handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    if (sent < 0)
        std::printf("Error at sendto(): %ld\n", long(errno));
    // The system binds an unbound socket at its first send, whether or not that send went out.
    if (!m_bound && GetPort() != 0)
        m_bound = true;
    return sent;
}

int UDPSocket::SendBatch(mmsghdr* messages, unsigned count)
{
    int sent = -1;
    // An interrupted call has sent nothing, so it is repeated whole. A result below `count` is no
    // error here: the caller goes on from the first datagram that did not go.
    do
        sent = ::sendmmsg(m_handle, messages, count, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        std::printf("Error at sendmmsg(): %ld\n", long(errno));
    if (!m_bound && GetPort() != 0)
        m_bound = true;
    return sent;
}

bool UDPSocket::SetBroadcast(bool on)
{
    const int value = on ? 1 : 0;
    if (::setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) != 0)
    {
        std::printf("setsockopt failed with error: %d\n", errno);
        return false;
    }
    return true;
}

bool UDPSocket::GetBroadcast() const
{
    int value = 0;
    socklen_t size = sizeof(value);
    return ::getsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &value, &size) == 0 && value != 0;
}

void UDPSocket::Close()
{
    if (m_handle < 0)
        return;
    if (::close(m_handle) != 0)
        std::printf("closesocket failed with error: %d\n", errno);
    // Makes a second call do nothing: the manager's destructor closes the socket, and the socket's
    // own destructor calls Close again.
    m_handle = -1;
    m_bound = false;
}

// [SECTION] UDPPacketManager

UDPPacketManager::UDPPacketManager(uint16_t port) : m_socket(port)
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
}

UDPPacketManager::~UDPPacketManager()
{
    Print(0, "UDPPacketManager. Waiting for workers to finish");
    Stop();
    if (m_sendWorker.joinable())
        m_sendWorker.join();
    // The send worker, the only other starter of the receive worker, has ended.
    if (m_receiveWorker.joinable())
        m_receiveWorker.join();
    // Both workers use the handle, so it is closed only after they are joined; the system could
    // otherwise give the same number to another descriptor while a worker still used it.
    m_socket.Close();
    for (int& end : m_wake)
        if (end >= 0)
            ::close(end);
    Print(0, "UDPPacketManager. Done, all workers are deleted");
}

void UDPPacketManager::Stop()
{
    {
        // The flag is set under the mutex so that the send worker cannot test it, miss the
        // notification and then go to sleep.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_stop = true;
    }
    m_sendReady.notify_all();
    // Releases callers of WaitUntilSent, since a stopped worker no longer empties the queue.
    m_sendDrained.notify_all();
    if (m_wake[1] >= 0)
    {
        // The byte is never read, so the pipe stays readable and the wake-up holds even if the
        // receive worker has not reached poll yet.
        const char byte = 1;
        while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR)
        {
        }
    }
}

void UDPPacketManager::Start()
{
    m_stop = false;
    m_receiveBuffer.assign(32768, 0);
    // Comes before the send worker's start because that worker also calls StartReceiveWorker; this
    // way the two threads do not touch m_receiveWorker at once.
    if (m_socket.IsBound())
        StartReceiveWorker();
    if (!m_sendWorker.joinable())
        m_sendWorker = std::thread([this] { SendWorker(); });
}

void UDPPacketManager::StartReceiveWorker()
{
    // Makes repeated calls harmless: the send worker calls this after each batch once the socket
    // is bound.
    if (m_receiveWorker.joinable())
        return;
    // Set before the thread exists, so that the worker's own reset to false at its end cannot be
    // overwritten.
    m_receiving = true;
    m_receiveWorker = std::thread([this] { ReceiveWorker(); });
}

void UDPPacketManager::ReceiveWorker()
{
    pollfd waits[2] = {{m_socket.GetHandle(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    while (!m_stop)
    {
        if (::poll(waits, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            Print(1, "recvfrom");
            break;
        }
        if (m_stop || (waits[1].revents & POLLIN))
            break;
        // An error state is passed on to the receive call too, which takes the pending error from
        // the socket; left there, it would make poll return at once again and again.
        if (!(waits[0].revents & (POLLIN | POLLERR)))
            continue;
        uint32_t address = 0;
        uint16_t port = 0;
        int error = 0;
        const long got = m_socket.Receive(m_receiveBuffer.data(), m_receiveBuffer.size(), address, port, error);
        if (got < 0)
        {
            if (error != EAGAIN && error != EWOULDBLOCK)
                Print(1, "recvfrom");
            continue;
        }
        Packet packet(m_receiveBuffer.data(), size_t(got));
        // The destination fields hold the sender here, so the receiver of the packet can see where
        // it came from.
        packet.SetDestination(port, address);
        size_t limit = 0;
        {
            std::lock_guard<std::mutex> lock(m_receiveMutex);
            // With a fraction of 0 no number is drawn and the generator does not advance. With
            // 0.25 a draw of 0.2 drops the datagram and one of 0.3 keeps it.
            if (m_lossFraction > 0.0 &&
                std::uniform_real_distribution<double>(0.0, 1.0)(m_lossGenerator) < m_lossFraction)
            {
                ++m_dropped;
                continue;
            }
            limit = m_receiveQueueLimit;
        }
        // The length is read before the packet is moved into the queue on the next line.
        m_receivedTotal += packet.GetLength();
        m_overflowed += m_received.Push(std::move(packet), limit);
    }
    m_receiving = false;
}

void UDPPacketManager::SendWorker()
{
    // Datagrams go to the system in batches of what the queue holds (one call for up to k_sendBatch of them):
    // a full room's tick queues some three thousand, and a call and a lock for each left the queue standing
    // deeper than a tick.
    constexpr size_t k_sendBatch = 64;
    std::vector<Packet> batch;
    batch.reserve(k_sendBatch);
    // These arrays are sized once and never grow, because each message points into `addresses` and
    // `pieces`.
    std::vector<sockaddr_in> addresses(k_sendBatch);
    std::vector<iovec> pieces(k_sendBatch);
    std::vector<mmsghdr> messages(k_sendBatch);
    while (true)
    {
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            m_sending = false;
            while (m_sendQueue.empty())
            {
                if (m_stop)
                    return;
                // The only place that reports the queue drained: here it is empty and m_sending is
                // false, which is what WaitUntilSent waits for.
                m_sendDrained.notify_all();
                m_sendReady.wait(lock);
            }
            // Packets still queued at a stop are not sent; a caller that needs them out calls
            // WaitUntilSent first.
            if (m_stop)
                return;
            // A broadcast goes alone: the socket's flag is switched for that one send.
            const bool broadcast = m_sendQueue.front().GetBroadcast();
            // The batch ends at the first packet with the other flag, which keeps the queue's
            // order. 150 plain packets go as 64, 64 and 22; two plain, one broadcast and one plain
            // go as 2, 1 and 1.
            while (!m_sendQueue.empty() && batch.size() < (broadcast ? 1 : k_sendBatch) &&
                   m_sendQueue.front().GetBroadcast() == broadcast)
            {
                batch.push_back(std::move(m_sendQueue.front()));
                m_sendQueue.pop_front();
            }
            m_sending = true;
            // Lets GetSendQueueDepth still count packets that have left the queue but may not have
            // gone out.
            m_sendingCount = batch.size();
        }
        if (batch.front().GetBroadcast())
        {
            m_socket.SetBroadcast(true);
            if (m_socket.Send(batch.front().GetData(), batch.front().GetLength(), batch.front().GetAddress(),
                              batch.front().GetPort()) < 0)
                Print(1, "sendto");
            else
                m_sentBytes += batch.front().GetLength();
            m_socket.SetBroadcast(false);
        }
        else
        {
            for (size_t i = 0; i < batch.size(); ++i)
            {
                addresses[i] = sockaddr_in{};
                addresses[i].sin_family = AF_INET;
                addresses[i].sin_addr.s_addr = htonl(batch[i].GetAddress());
                addresses[i].sin_port = htons(batch[i].GetPort());
                pieces[i].iov_base = const_cast<char*>(batch[i].GetData());
                pieces[i].iov_len = batch[i].GetLength();
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = &addresses[i];
                messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            size_t done = 0;
            while (done < batch.size())
            {
                // Each turn advances by at least one, so the loop ends. With 10 datagrams, a call
                // that sends 4 and then one that fails put `done` at 5, and the last 5 are tried
                // next.
                const int sent = m_socket.SendBatch(messages.data() + done, unsigned(batch.size() - done));
                if (sent <= 0)
                {
                    // The first datagram of the rest failed (its address, say): it is dropped, the others go on.
                    Print(1, "sendto");
                    ++done;
                    continue;
                }
                for (int i = 0; i < sent; ++i)
                    m_sentBytes += batch[done + size_t(i)].GetLength();
                done += size_t(sent);
            }
        }
        // The first send may just have bound a socket made on port 0; from now on answers can
        // arrive.
        if (m_socket.IsBound())
            StartReceiveWorker();
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sending = false;
        m_sendingCount = 0;
    }
}

void UDPPacketManager::WaitUntilSent()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    // An empty queue alone is not enough, since the worker may still be writing the batch it took.
    m_sendDrained.wait(lock, [this] { return (m_sendQueue.empty() && !m_sending) || m_stop.load(); });
}

Packet UDPPacketManager::Receive()
{
    return m_received.Pop();
}

void UDPPacketManager::Send(const Packet& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.push_back(packet);
    }
    m_sendReady.notify_one();
}

void UDPPacketManager::Send(std::vector<Packet>&& packets)
{
    {
        // One lock for the whole list keeps packets of other threads from landing in between, and
        // one wake-up is enough for the single worker.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        for (Packet& packet : packets)
            m_sendQueue.push_back(std::move(packet));
    }
    m_sendReady.notify_one();
}

size_t UDPPacketManager::GetSendQueueDepth()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_sendQueue.size() + (m_sending ? m_sendingCount : 0);
}

double UDPPacketManager::GetSendWorkerCpuSeconds()
{
    if (!m_sendWorker.joinable())
        return 0.0;
    clockid_t clock = 0;
    timespec used{};
    // Reads the CPU clock of that one thread, so time spent asleep is not counted; a failure gives
    // 0.
    if (::pthread_getcpuclockid(m_sendWorker.native_handle(), &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return 0.0;
    return double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
}

void UDPPacketManager::SetReceiveLoss(uint64_t seed, double dropFraction)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    // Seeding restarts the sequence of draws; the lock lets the worker see the new seed and
    // fraction together.
    m_lossGenerator.seed(seed);
    m_lossFraction = dropFraction;
}

void UDPPacketManager::SetReceiveQueueLimit(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    // The worker reads the limit anew for each datagram, so a change acts at the next one kept.
    m_receiveQueueLimit = bytes;
}

uint32_t UDPPacketManager::GetReceivedCount()
{
    return m_received.Count();
}

} // namespace Network

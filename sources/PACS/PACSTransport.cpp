// The PACS client's transport: associations bounded by a total time, and the retrieve port's listening address.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dulstruc.h>

#include "PACS/PACSNetwork.h"

namespace
{
using Clock = std::chrono::steady_clock;

// One association's TCP connection with a fixed end time. The deadline is set once and no read or
// write extends it, so many small transfers share a single budget. The flag is shared with the
// layer that made the connection, which reports it through Expired().
class PACSDeadlineConnection : public DcmTCPConnection
{
public:
    PACSDeadlineConnection(DcmNativeSocketType socket, Clock::time_point deadline,
                           std::shared_ptr<std::atomic<bool>> expired)
        : DcmTCPConnection(socket), m_deadline(deadline), m_expired(std::move(expired))
    {
    }

    ssize_t read(void* buffer, size_t size) override
    {
        // The inherited read could block without bound, so it starts only once poll reports the
        // socket ready; on expiry errno is already ETIMEDOUT.
        if (!Wait(POLLIN))
            return -1;
        return DcmTCPConnection::read(buffer, size);
    }

    ssize_t write(void* buffer, size_t size) override
    {
        // A peer that stops reading blocks the write itself: it gives up with the time that is left.
        const int left = LeftMs();
        if (left <= 0 || !Wait(POLLOUT))
            return Expire();
        // 2500 ms left becomes 2 s and 500000 µs. The check above keeps this above zero, which
        // matters because a zero SO_SNDTIMEO means no time-out at all.
        timeval limit{left / 1000, (left % 1000) * 1000};
        ::setsockopt(getSocket(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        const ssize_t written = DcmTCPConnection::write(buffer, size);
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Expire();
        return written;
    }

    OFBool networkDataAvailable(int timeoutSeconds) override
    {
        const int left = LeftMs();
        // Past the limit, "available" lets the read that follows fail at once.
        if (left <= 0)
            return Expire(), OFTrue;
        // A negative time-out waits up to the deadline. With 12000 ms left, a time-out of 60 s
        // waits 12000 ms and one of 5 s waits 5000 ms.
        const int wait = timeoutSeconds < 0 ? left : std::min(left, timeoutSeconds * 1000);
        pollfd ready{getSocket(), POLLIN, 0};
        int got = 0;
        do
            got = ::poll(&ready, 1, wait);
        while (got < 0 && errno == EINTR);
        // Zero from poll has two meanings: the deadline passed, or just the caller's shorter
        // time-out ran out, which is an ordinary "no data" and leaves the flag alone.
        if (got == 0 && LeftMs() <= 0)
            return Expire(), OFTrue;
        return got > 0 ? OFTrue : OFFalse;
    }

private:
    int LeftMs() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        // The cap of 2^30 ms (about 12 days) keeps the value within the int that poll takes. Less
        // than a whole millisecond counts as nothing left.
        return left <= 0 ? 0 : int(std::min<int64_t>(left, 1 << 30));
    }
    // Returns -1 so that read and write style callers can pass it straight on; the flag is never
    // cleared again.
    ssize_t Expire()
    {
        m_expired->store(true);
        errno = ETIMEDOUT;
        return -1;
    }
    // The remaining time is recomputed on each round, so signals that interrupt poll do not
    // lengthen the wait. A poll that times out loops once more and expires at the top.
    bool Wait(short events)
    {
        for (;;)
        {
            const int left = LeftMs();
            if (left <= 0)
                return Expire(), false;
            pollfd ready{getSocket(), events, 0};
            const int got = ::poll(&ready, 1, left);
            if (got > 0)
                return true;
            if (got < 0 && errno != EINTR)
                return true; // the call itself reports the failure
        }
    }

    Clock::time_point m_deadline;
    std::shared_ptr<std::atomic<bool>> m_expired;
};
} // namespace

std::string PACSTimeLimitText(int seconds)
{
    return "the association took longer than its time limit of " + std::to_string(seconds) +
           " s (setting pacsAssociationTimeLimit)";
}

DcmTransportConnection* PACSDeadlineLayer::createConnection(DcmNativeSocketType socket, OFBool /*useSecureLayer*/)
{
    // The clock starts here, separately for each connection, while all connections of the layer
    // share one expiry flag.
    return new PACSDeadlineConnection(socket, Clock::now() + std::chrono::seconds(m_seconds), m_expired);
}

bool PACSRetrieveListenAddress(const std::string& configured, const std::string& host, uint16_t port,
                               std::string& address, std::string& error)
{
    if (!configured.empty())
    {
        // Only the dotted form is checked; an address this machine does not have is noticed later,
        // when PACSListenOnlyOn binds it.
        in_addr parsed{};
        if (::inet_pton(AF_INET, configured.c_str(), &parsed) != 1)
        {
            error = "The retrieve address \"" + configured + "\" (setting pacsRetrieveAddress) is no IPv4 address";
            return false;
        }
        address = configured;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    {
        error = "Cannot resolve the server host \"" + host + "\"";
        return false;
    }
    sockaddr_in server{};
    std::memcpy(&server, found->ai_addr, sizeof(server));
    ::freeaddrinfo(found);
    if ((ntohl(server.sin_addr.s_addr) >> 24) == 127)
    {
        address = "127.0.0.1";
        return true;
    }
    // The address the system would send from to reach the server: where the server's connection arrives.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // Connecting a datagram socket sends nothing; it makes the system choose a route and a local
    // address, which getsockname then reads.
    const bool routed = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0 &&
                        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (probe >= 0)
        ::close(probe);
    if (!routed)
    {
        error = "There is no route to the server host \"" + host + "\"";
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
    address = text;
    return true;
}

bool PACSListenOnlyOn(T_ASC_Network* network, const std::string& address, uint16_t port, std::string& error)
{
    // The toolkit's network handle is opaque; its private structure gives access to the listening
    // socket.
    auto* key = network ? reinterpret_cast<PRIVATE_NETWORKKEY*>(network->network) : nullptr;
    if (!key || key->networkSpecific.TCP.listenSocket < 0)
    {
        error = "the network has no listening socket";
        return false;
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
    // Created and configured before the toolkit's socket is closed, so a failure up to here leaves
    // the network listening as before.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0)
    {
        // Read before close, which may change errno.
        error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The toolkit's socket listens on every interface; it goes first, as both cannot listen at once.
    ::close(key->networkSpecific.TCP.listenSocket);
    // If bind or listen fails, the network is left without a listening socket, and -1 keeps the
    // closed descriptor number from being used again.
    key->networkSpecific.TCP.listenSocket = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 || ::listen(fd, 16) != 0)
    {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The network now owns the descriptor, so it is not closed here.
    key->networkSpecific.TCP.listenSocket = fd;
    return true;
}

#pragma once

// The stream side of the transport: one TCP socket (connecting on the client, listening on the server) with a
// receive and a send worker behind two queues, and on the server an accept worker.
//
// The client binds its socket to a port of a local range before it connects; while the system reports the port
// in use it moves to the next one (after the highest back to the lowest) and gives up, as refused, once every
// port of the range has been tried. A packet is written whole however many calls the system takes, so the
// stream's framing (each message starts with its total length) holds. A client that has received nothing for
// more than 1,000 ms of the monotonic clock (the manual source while one is installed) and is not between the
// pieces of a message sends the 8-byte zero notice; one whose stream the server ended connects again (at once,
// then at most once a second, also while the attempt fails). Writes never raise SIGPIPE. Idle workers look again
// every 10 ms (accept: 50 ms) or at once when the manager stops, so destruction takes no longer than that.
//
// A server seat holds one peer: a connection that arrives while one is held is closed at once (a client whose
// stream the server ended connects again, below). Every message starts on a new peer at its first piece: what
// was left of a message cut by a change of peer is dropped from the queue. A peer that takes no byte for k_stallSeconds of the monotonic clock
// is closed, so that one that never reads holds its seat's worker no longer than that. The received pieces wait
// within k_receiveQueueBytes: past it the seat stops reading until the server has taken them, and the peer's
// own send then waits in the system.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "Multiplayer/NetworkPacket.h"
#include "Multiplayer/ReceivedPackets.h"
#include "TsApi.h"

namespace Network
{

class TS_API TCPSocket
{
public:
    // Local ports from `lowest` to `highest`, starting at `first` (0, the default: at `lowest`; a port outside
    // the range counts as 0); `lowest` 0 lets the system choose one.
    TCPSocket(uint16_t lowest, uint16_t highest, uint16_t first = 0);
    ~TCPSocket();
    TCPSocket(const TCPSocket&) = delete;
    TCPSocket& operator=(const TCPSocket&) = delete;

    // 0 when connected; -1 when refused for lack of permission or when no port of the range was free; another
    // value (the system's error) when the connection failed otherwise, which a later send repairs.
    int Connect(uint32_t address, uint16_t port);
    // Listening, non-blocking, on the port given at construction.
    bool Listen();
    // Takes a waiting connection within `waitMilliseconds`; false on an error of the listening socket. A peer
    // from another address than the accepted one (SetAcceptedAddress) is closed at once.
    bool Accept(int waitMilliseconds);
    // Listening side: only peers from `address` are kept (-1: any peer; -2: none); peers already connected
    // from another address are closed.
    void SetAcceptedAddress(int64_t address);
    // One receive without blocking on `socket`: the byte count, 0 when the peer closed, negative when nothing
    // is there (error EAGAIN) or on an error; a peer socket with an error is closed and dropped.
    long Receive(int socket, char* buffer, size_t size, int& error);
    // Writes all `length` bytes, waiting while the system's buffer is full; false on a hard error, and when
    // `stallSeconds` is above 0 and the peer took no byte for that long.
    bool SendAll(int socket, const char* data, size_t length, const std::atomic<bool>& stop, double stallSeconds = 0.0);
    // Listening side: a connection that arrives while a peer is held is closed.
    void SetSinglePeer(bool single);
    // The last peer accepted and still held (not dropped), or -1; `serial`: its place in the order of acceptance
    // (0: none).
    // It is in use until ReleasePeer: ClosePeer then only shuts it down, and a later call closes it.
    int AcquireNewestPeer(uint64_t& serial);
    void ReleasePeer();
    // Shuts one peer down for the receive worker to close.
    void DropPeer(int socket);
    // Shuts every peer down; the receive worker closes them (IsDropped).
    void ShutdownPeers();
    bool IsDropped(int socket);
    // Peers accepted and kept so far.
    uint64_t GetAcceptedCount() const { return m_acceptedCount.load(); }
    void ClosePeer(int socket, bool shutdownFirst);
    // Shuts down the own socket's sending and every peer's, and drops the peers.
    void Close();
    // Ends a Connect running on another thread at once (it returns -1) and makes every later one fail the same
    // way; safe to call from any thread.
    void AbortConnect();

    int GetHandle() const { return m_handle.load(); }
    uint16_t GetPort() const;
    uint16_t GetCurrentPort() const { return m_current; }
    bool IsBound() const { return m_bound; }
    std::vector<int> GetPeers();
    // The address and port of a connected socket's far end.
    static bool PeerOf(int socket, uint32_t& address, uint16_t& port);

private:
    bool Create();
    void CloseHandle();

    bool IsAborted();

    std::atomic<int> m_handle{-1};
    // Guards the replacing of m_handle against AbortConnect, which shuts the handle down from another thread.
    std::mutex m_handleMutex;
    bool m_aborted = false;
    bool m_bound = false;
    bool m_connected = false;
    // Close shut the handle down for sending.
    bool m_shutDown = false;
    uint16_t m_current = 0;
    uint16_t m_lowest = 0;
    uint16_t m_highest = 0;
    std::mutex m_peersMutex;
    std::vector<int> m_peers;
    // Guarded by m_peersMutex.
    int64_t m_acceptedAddress = -1;
    bool m_singlePeer = false;
    // Peers shut down for the receive worker to close (guarded by m_peersMutex).
    std::set<int> m_dropped;
    std::atomic<uint64_t> m_acceptedCount{0};
    uint64_t m_newestSerial = 0;
    // The peer the send worker writes to (guarded by m_peersMutex).
    int m_inUse = -1;
};

class TS_API TCPPacketManager
{
public:
    // The client's form: local ports from `lowest` to `highest`. The server's: `lowest` = `highest` = the port
    // it listens on. `first`: the local port tried first, as for TCPSocket.
    TCPPacketManager(uint16_t lowest, uint16_t highest, uint16_t first = 0);
    ~TCPPacketManager();
    TCPPacketManager(const TCPPacketManager&) = delete;
    TCPPacketManager& operator=(const TCPPacketManager&) = delete;

    void Reset();
    // Connects and starts the workers; false only when the connection was refused (see TCPSocket::Connect).
    bool Connect(uint32_t address, uint16_t port);
    // Server: listens and starts the accept, receive and send workers.
    bool Listen();
    void WaitUntilSent();
    Packet Receive();
    void Send(const Packet& packet);
    // What SendMessage did besides queueing the message.
    struct MessageQueued
    {
        // Whole messages still waiting that the new one replaced.
        size_t skipped = 0;
        // The rest of the message under way and the new one were more than the queue's cap: the peer was shut
        // down and the queue holds only the new message, for the next peer.
        bool peerDropped = false;
    };
    // Server: queues one message in pieces, in place of every queued message that has not begun to go (the
    // peer skips to the newest). `hold` stays referenced while a piece of it is queued or being written.
    MessageQueued SendMessage(const std::vector<Packet>& pieces, std::shared_ptr<const void> hold);
    // Server: the bytes queued (a message's piece being written included).
    size_t GetQueuedBytes();
    // Server: whether a piece held by `hold` is queued or being written.
    bool Holds(const void* hold);
    // Server: the most bytes the queue takes (SendMessage); k_seatQueueBytes unless set.
    void SetQueueCap(size_t bytes);
    uint32_t GetReceivedCount();
    // Server: drops every queued packet; a peer in the middle of a message is shut down, since the rest of the
    // message will not come.
    void ClearSendQueue();
    // Server: shuts every peer down (they are dropped on the workers' next turn).
    void DropPeers() { m_socket.ShutdownPeers(); }
    // Server: peers held now, and accepted so far.
    size_t GetPeerCount() { return m_socket.GetPeers().size(); }
    uint64_t GetAcceptedCount() const { return m_socket.GetAcceptedCount(); }
    // Server: the one address whose peers this seat keeps (TCPSocket::SetAcceptedAddress).
    void SetAcceptedAddress(int64_t address) { m_socket.SetAcceptedAddress(address); }
    void SetKeepAliveSuspended(bool suspended) { m_keepAliveSuspended.store(suspended); }
    // Stops the workers and closes the connections.
    void Close();

    uint16_t GetLocalPort() const { return m_socket.GetPort(); }
    bool HasConnectFailed() const { return m_connectFailed.load(); }
    // Ends a Connect running on another thread at once; it fails as refused (see TCPSocket::AbortConnect).
    void AbortConnect() { m_socket.AbortConnect(); }

    // A seat's queue takes one message of the largest size the room sends (the 64 MiB image) and what remains of
    // the one under way; its peer is given up after this many seconds without taking a byte.
    static constexpr size_t k_seatQueueBytes = (size_t(64) << 20) + (size_t(1) << 20);
    static constexpr double k_stallSeconds = 10.0;
    static constexpr size_t k_receiveQueueBytes = size_t(4) << 20;

private:
    struct QueuedPiece
    {
        Packet packet;
        std::shared_ptr<const void> hold;
        bool first = true;
        bool last = true;
    };
    // Index of the first queued piece that belongs to a message not begun (guarded by m_sendMutex).
    size_t FirstUnstarted() const;
    // `last`: the monotonic seconds from which silence is counted.
    void ReceiveWorker(double last);
    void SendWorker();
    void AcceptWorker();
    void StartReceiveWorker();
    void StopReceiveWorker();
    bool Reconnect();
    void Stop();
    // Waits up to `milliseconds` or until the manager stops.
    void Pause(int milliseconds);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_receiveStop{false};
    std::vector<char> m_receiveBuffer;
    std::thread m_receiveWorker;
    std::thread m_sendWorker;
    std::thread m_acceptWorker;
    // Guards m_receiveWorker, started by Connect and by the send worker's reconnect.
    std::mutex m_workerMutex;
    std::mutex m_sendMutex;
    ReceivedPackets m_received;
    std::deque<QueuedPiece> m_sendQueue;
    // Guarded by m_sendMutex: the bytes of m_sendQueue, its cap, whether the send worker writes its front, and
    // whether the last piece written ended its message.
    size_t m_queuedBytes = 0;
    size_t m_queueCap = k_seatQueueBytes;
    bool m_sending = false;
    bool m_midMessage = false;
    // Server: the serial of the peer the send worker wrote to last, 0 for none (its own thread only).
    uint64_t m_lastTarget = 0;
    // Client: the receive worker saw the stream end, or an attempt to connect again failed, and the send worker
    // is to connect again from m_reconnectDueAt on, monotonic seconds (both guarded by m_sendMutex); when the
    // receive worker last asked (its own).
    bool m_reconnectWanted = false;
    double m_reconnectDueAt = 0.0;
    double m_lastReconnectAt = -1.0;
    // Counts ClearSendQueue calls (guarded by m_sendMutex).
    uint64_t m_queueGeneration = 0;
    std::condition_variable m_sendReady;
    std::condition_variable m_sendDrained;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
    TCPSocket m_socket;
    // Guarded by m_sendMutex.
    std::optional<Packet> m_keepAliveNotice;
    std::atomic<bool> m_connectFailed{false};
    std::atomic<uint32_t> m_peerAddress{0};
    std::atomic<uint16_t> m_peerPort{0};
    std::atomic<bool> m_keepAliveSuspended{false};
    bool m_isServer = false;
};

} // namespace Network

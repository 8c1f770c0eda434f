#pragma once

// The datagram side of the transport: one UDP socket with a receive worker and a send worker behind two queues,
// so that the frame thread (or the server's loop) only copies packets in and out under a lock.
//
// A manager built on port 0 has no port until its first datagram goes out (the system binds the socket then);
// only from then on does its receive worker run. A packet's broadcast flag switches broadcasting on for that one
// send. Destruction wakes the workers through a pipe they wait on beside the socket, so it does not wait for a
// datagram or a time-out.
//
// The socket asks the system for a receive buffer of k_receiveBufferBytes: a client in a full room is sent some
// hundred datagrams of voice per server tick, more than the system's default buffer holds between two of its
// receive worker's turns.
//
// Loss on a real network is not reproducible; a test gives the manager a seeded receive loss instead: each
// arriving datagram is dropped with the given probability, drawn from a generator seeded with the given seed,
// so the same seed and the same arrivals drop the same datagrams.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Multiplayer/NetworkPacket.h"
#include "Multiplayer/ReceivedPackets.h"
#include "TsApi.h"

namespace Network
{

class TS_API UDPSocket
{
public:
    static constexpr int k_receiveBufferBytes = 4 << 20;

    // An IPv4 datagram socket, bound to `port` on every local address unless it is 0.
    explicit UDPSocket(uint16_t port);
    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // The local port the system gave the socket; 0 before it is bound or on error.
    uint16_t GetPort() const;
    bool IsBound() const { return m_bound.load(); }
    // One receive of at most `size` bytes without blocking: the byte count, or negative (errno in `error`).
    long Receive(char* buffer, size_t size, uint32_t& address, uint16_t& port, int& error);
    // One datagram; the byte count or negative. The socket is bound afterwards.
    long Send(const char* data, size_t length, uint32_t address, uint16_t port);
    // Up to `count` datagrams in one call: how many went (from the first), or negative when the first failed.
    int SendBatch(mmsghdr* messages, unsigned count);
    bool SetBroadcast(bool on);
    bool GetBroadcast() const;
    int GetHandle() const { return m_handle; }
    void Close();

private:
    int m_handle = -1;
    std::atomic<bool> m_bound{false};
};

class TS_API UDPPacketManager
{
public:
    explicit UDPPacketManager(uint16_t port);
    // Stops and joins both workers and closes the socket.
    ~UDPPacketManager();
    UDPPacketManager(const UDPPacketManager&) = delete;
    UDPPacketManager& operator=(const UDPPacketManager&) = delete;

    // Starts the send worker, and the receive worker when the socket is bound.
    void Start();
    // Blocks until every queued packet has been handed to the system, or the manager stops.
    void WaitUntilSent();
    // The oldest received packet (removed from the queue), or an empty packet.
    Packet Receive();
    // Queues a copy for the send worker.
    void Send(const Packet& packet);
    // Queues the packets in order, under one lock.
    void Send(std::vector<Packet>&& packets);
    uint32_t GetReceivedCount();
    // The socket's local port (0 until it is bound).
    uint16_t GetPort() const { return m_socket.GetPort(); }
    bool IsReceiving() const { return m_receiving.load(); }
    // Whether the socket has broadcasting switched on now.
    bool IsBroadcastOn() const { return m_socket.GetBroadcast(); }
    // Packets queued for the send worker and not yet handed to the system.
    size_t GetSendQueueDepth();
    // Drops each datagram received from now on with probability `dropFraction` (0: none), seeded.
    void SetReceiveLoss(uint64_t seed, double dropFraction);
    // CPU time the send worker has used so far, in seconds (0 before it starts).
    double GetSendWorkerCpuSeconds();
    // Bytes of the datagrams handed to the system, and of those received and kept (after the receive loss),
    // since the manager was made.
    uint64_t GetSentBytes() const { return m_sentBytes.load(); }
    uint64_t GetReceivedBytes() const { return m_receivedTotal.load(); }
    // Datagrams the receive loss has dropped so far.
    uint64_t GetDroppedCount() const { return m_dropped.load(); }
    // The received datagrams wait for Receive within this many bytes (k_receiveQueueBytes unless set): past it the
    // oldest go, as a full socket buffer would drop them, so that a receiver whose frames stall neither grows
    // without end nor replays ever older states. Counted by GetOverflowCount.
    static constexpr size_t k_receiveQueueBytes = size_t(32) << 20;
    void SetReceiveQueueLimit(size_t bytes);
    uint64_t GetOverflowCount() const { return m_overflowed.load(); }

private:
    void ReceiveWorker();
    void SendWorker();
    void StartReceiveWorker();
    void Stop();

    std::atomic<bool> m_stop{false};
    std::vector<char> m_receiveBuffer;
    std::thread m_receiveWorker;
    std::thread m_sendWorker;
    std::atomic<bool> m_receiving{false};
    std::mutex m_sendMutex;
    ReceivedPackets m_received;
    // Guarded by m_receiveMutex: the bound of m_received's bytes, and the simulated loss below.
    std::mutex m_receiveMutex;
    size_t m_receiveQueueLimit = k_receiveQueueBytes;
    std::atomic<uint64_t> m_overflowed{0};
    // Guarded by m_receiveMutex.
    std::mt19937_64 m_lossGenerator;
    double m_lossFraction = 0.0;
    std::atomic<uint64_t> m_dropped{0};
    std::deque<Packet> m_sendQueue;
    // The send worker holds m_sendingCount packets taken from the queue (guarded by m_sendMutex).
    bool m_sending = false;
    size_t m_sendingCount = 0;
    std::atomic<uint64_t> m_sentBytes{0};
    std::atomic<uint64_t> m_receivedTotal{0};
    std::condition_variable m_sendReady;
    std::condition_variable m_sendDrained;
    UDPSocket m_socket;
    // Written once by the destructor; the receive worker waits on the read end beside the socket.
    int m_wake[2] = {-1, -1};
};

} // namespace Network

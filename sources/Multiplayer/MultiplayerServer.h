#pragma once

// MultiplayerServer: the local server of a shared room. It runs on a loop thread of its own, holds the room's
// world state, admits the clients that send it datagrams, applies the update records they send and, every
// tick, sends each client the whole world state as a binary delta against the last state that client
// acknowledged, relays every user's voice frame and sends the room's supplemental image over TCP. It answers
// discovery broadcasts on UDP port 80; the TCP seat of user slot n listens on port 27028 + n.
//
// A tick (every 20 ms: the loop sleeps what the tick's work left of the period; one that took longer than the
// period is followed by the next at once, without catching up; its time step is the nominal 0.02 s):
//  1. status report every 10 s when switched on; the presenter is cleared when its slot has emptied;
//  2. the datagrams and TCP data received since the last tick are handled (admission, acknowledgements,
//     records; discovery is answered);
//  3. liveness: a client silent for more than 1 s is marked inactive, for more than 10 s it is removed; one that
//     has acknowledged no world state more than 1 s after it was admitted is removed too;
//  4. the spin turns the project about z by -0.5 rad/s;
//  5. the state numbered with this tick's id goes to every client (deltas computed on the server's own pool),
//     then every user's voice frame (slot 0's and each client's) to every client that has acknowledged a world
//     state, unless the send queue is already a tick deep (the clients left out change from tick to tick);
//  6. the image to every client when its name changed, else to the clients admitted in this tick and to the
//     seats whose peer connected anew;
//  7. the room is reset when its last client left; the tick's state joins the history of 33 states that
//     deltas are made against; the event collections (whiteboard strokes, drawing points, mask strokes) are
//     emptied, so that each reaches the clients in the tick that received it.
//
// Admission. A keep-alive or an update datagram from an unknown sender takes the lowest free slot. In a full
// room it takes the slot of a client that has acknowledged none of the k_displaceAfterStates or more world
// states it was sent (the longest waiting gives way first), since a real client answers its first states
// within a few ticks; else it is refused with the keep-alive it would have been answered with, its client slots
// all taken and nothing acknowledged (once a second per sender), so that the client can tell a full room from
// a server that does not answer.
//
// Memory of the seats: the image goes out as one set of pieces that every seat's queue shares; a seat queues
// at most k_seatQueueBytes (TCPPacketManager), skips to the newest image, and holds one peer. What all seats
// hold together, the images queued and the messages their peers have begun to send, stays within one budget of
// k_seatMemoryBytes: a message announced past it ends its peer's connection, and a new image waits (the seats
// still writing older ones drop their peers) until the budget has room. A message a peer left unfinished is
// freed when the peer goes, the stream changes peer or the slot's client leaves.
//
// Peers are outside input. Every datagram is checked before use (protocol id, type, fragment numbers), a
// sender is admitted only by a keep-alive or an update datagram, per-user records are applied only for the
// sender's own slot (or slot 0, the user a narration plays back), the open-menus mask only in the sender's bit,
// the presenter only set by itself and only changed by the presenter; a TCP seat keeps only peers from its
// client's address and takes only the image record; fragments and TCP messages have size caps, and what a lost
// client left unfinished is discarded. A record that cannot be read ends its datagram or message.
//
// Clocks: liveness counts whole seconds of the monotonic clock (Platform/Clock.h), so a manual clock drives it
// in tests and a wall clock set back does not count as silence.
//
// Threads: Run, Stop and the getters and setters on any one thread; every tick step on the loop thread; the
// deltas on the server's own worker pool, which the loop waits for on a condition.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Multiplayer/NetworkPacket.h"
#include "Multiplayer/PacketHeader.h"
#include "Multiplayer/WireCodec.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "TsApi.h"

namespace Network
{
class UDPPacketManager;
class TCPPacketManager;
class ByteBudget;
} // namespace Network
class TaskManager;

class TS_API MultiplayerServer
{
public:
    struct ClientInfo
    {
        uint32_t ip = 0;
        int32_t port = 0;
        int32_t loss = 0; // percent, from the client's last acknowledgement field
        // The name the user shares in the room (its entry of UserNames), as the peer sent it; empty until then.
        std::string name;
        uint32_t slot = 0;
        // Whole seconds of the monotonic clock when its last datagram was handled.
        int64_t heardAt = 0;
    };

    // What one tick did; handed to the tick observer on the loop thread, valid during the call.
    struct TickReport
    {
        int32_t stateId = 0; // the id of the state this tick sent
        uint32_t clientSlots = 0;
        std::vector<ClientInfo> clients;
        // CPU time of the loop thread, of the pool's delta tasks and of the datagram send worker since the last
        // tick (the worker sends what the ticks queue), and the tick's monotonic duration.
        double cpuSeconds = 0.0;
        double seconds = 0.0;
        // Datagrams waiting in the UDP send queue after the tick.
        size_t sendQueueDepth = 0;
        // Voice relays left out because the send queue was deeper than k_voiceQueueLimit.
        size_t voiceSkipped = 0;
        // Bytes the seats hold against k_seatMemoryBytes after the tick.
        size_t seatBytes = 0;
        // The global block and the serialised slot table as this tick sent them.
        const std::vector<char>* global = nullptr;
        const std::vector<char>* slotTable = nullptr;
        // The name of the room's image after the tick.
        const std::string* imageName = nullptr;
    };
    using TickObserver = std::function<void(const TickReport&)>;
    // Gets the compact JSON of a status report; the application hands it to the room directory.
    using StatusReporter = std::function<void(const std::string& body)>;

    static constexpr uint16_t k_firstSeatPort = PacketLayout::k_firstSeatPort;
    static constexpr int k_tickMilliseconds = 20;
    static constexpr int64_t k_inactiveSeconds = 1;
    static constexpr int64_t k_lostSeconds = 10;
    // A client that acknowledged no world state is removed after more than this many whole seconds.
    static constexpr int64_t k_unacknowledgedSeconds = 1;
    // A newcomer to a full room takes the slot of a client that acknowledged none of this many states or more.
    static constexpr uint32_t k_displaceAfterStates = 10;
    // What all seats hold together: the images queued for their peers and the messages begun by them.
    static constexpr size_t k_seatMemoryBytes = size_t(320) << 20;
    static constexpr size_t k_keptStates = 33;
    // A slot table delta is tried only when the two serialised tables differ in size by less than this.
    static constexpr size_t k_slotTableDeltaLimit = 5001;
    // The longest record reassembled from update fragments, and all of one client's unfinished ones together.
    static constexpr size_t k_maxFragmentedRecord = 8388608;
    // The longest TCP message (the image record) a seat takes.
    static constexpr uint64_t k_maxStreamMessage = 64ull << 20;
    // Beyond this many queued datagrams (about one full room's tick of them) a tick relays no more voice: a
    // deeper queue only delays every world state behind it. The world state still goes out.
    static constexpr size_t k_voiceQueueLimit = 3072;

    MultiplayerServer();
    // Stops the server.
    ~MultiplayerServer();
    MultiplayerServer(const MultiplayerServer&) = delete;
    MultiplayerServer& operator=(const MultiplayerServer&) = delete;

    // Runs under the name of the system user of the process (empty when it cannot be read).
    void Run();
    // Binds the sockets, resets the room and starts the loop thread; nothing while it runs. The tables of an
    // earlier run (clients, history, fragments) are cleared, so that no state id of that run is taken for one
    // of this run.
    void Run(const std::string& serverName);
    // Stops the loop, joins it and releases the sockets. Nothing more on a stopped server.
    void Stop();
    bool IsRunning() const { return !m_stop.load(); }
    // The UDP port of the next Run: the protocol's 80 unless set (a room on a machine where port 80 is taken
    // or reserved to the system; its clients join it at that port).
    void SetPort(uint16_t port) { m_port = port; }
    uint16_t GetPort() const { return m_port; }
    // While running, from the thread that called Run: whether the UDP port could be bound, and the user slots
    // whose TCP seat (port 27028 + slot) listens. A room without its UDP port hears nobody.
    bool IsListening() const;
    uint32_t GetListeningSeats() const { return m_listeningSeats; }

    // One entry per client, in key order (a copy for the caller).
    std::vector<ClientInfo> GetClientInfo() const;
    std::string GetServerName() const;
    std::string GetAccessCode() const;
    void SetAccessCode(const std::string& code);
    void SetUpdateSecretary(bool on) { m_updateSecretary.store(on); }
    // Set before Run.
    void SetStatusReporter(StatusReporter reporter) { m_statusReporter = std::move(reporter); }
    // Called at the end of every tick on the loop thread; set before Run.
    void SetTickObserver(TickObserver observer) { m_tickObserver = std::move(observer); }
    // The status report's body: {"Processor hash":"...","User count":n} and a newline.
    static std::string StatusReportBody(size_t userCount);
    // The lines the application shows every frame while the server runs: "<b>Running server: name</b>",
    // "Users:", then "address:port \t loss: n% \t name" per client. Names come from peers and the server's
    // user, and the lines are mark-up: a '<' in a name is shown as a look-alike, so no name can format the text.
    static std::vector<std::string> StatusTextLines(const std::string& serverName,
                                                    const std::vector<ClientInfo>& clients);

    // The handling of one received datagram and of one piece of a seat's TCP stream, as the loop does it.
    // Callable only from the loop thread, or while the server is stopped (what it would send is then
    // dropped): tests and fuzzing feed peer bytes through them.
    void ProcessUDPPacket(const Network::Packet& packet);
    void ProcessTCPPacket(int slot, const Network::Packet& packet);
    // The room's state (the loop's; read it only where the calls above may be made).
    const StateSync::WorldState& GetWorldState() const { return m_worldState; }

private:
    struct SentState
    {
        uint32_t firstSequence = 0;
        uint32_t lastSequence = 0;
        int32_t stateId = 0;
    };
    struct ClientRecord
    {
        std::string name;
        int64_t lastHeardTime = 0;
        uint32_t localSequence = 0;
        WireCodec::AckWindow received;
        int32_t ackedStateId = 0;
        int32_t loss = 0;
        uint8_t slot = 0;
        uint32_t address = 0;
        uint16_t port = 0;
        // Whether it has acknowledged a world state; when it was admitted; the world states sent to it.
        bool acknowledged = false;
        int64_t admittedAt = 0;
        uint32_t statesSent = 0;
        // The world-state messages sent and not yet acknowledged, oldest first, at most k_keptStates.
        std::deque<SentState> sent;
    };
    struct Snapshot
    {
        int32_t stateId = 0;
        std::vector<char> global;
        std::vector<char> slotTable;
    };
    struct FragmentGroup
    {
        uint32_t sequence = 0;
        uint16_t size = 0;
        std::map<uint16_t, Network::Packet> fragments;
    };
    // A delta task's result.
    struct Outgoing
    {
        int32_t baseId = 0;
        std::vector<char> blob1;
        std::vector<char> blob2;
    };

    void Loop();
    void Tick(double dt);
    void Send(Network::Packet packet, uint32_t address, uint16_t port);
    UDPPacketHeader HeaderFor(const ClientRecord& client, PacketType type) const;
    ClientRecord* Admit(uint64_t key, uint32_t address, uint16_t port);
    void Acknowledge(ClientRecord& client, const UDPPacketHeader& header);
    void ProcessStateUpdates(uint64_t key, ClientRecord& client, const UDPPacketHeader& header,
                             const Network::Packet& packet);
    // Applies the records of bytes [from, size) of `bytes`; `single`: only the first.
    void ApplyRecords(const char* bytes, size_t from, size_t size, uint32_t senderSlot, bool single);
    bool SkipGlobal(uint32_t senderSlot) const;
    void Forget(uint64_t key, ClientRecord& client);
    void Spin(double dt);
    Outgoing MakeDelta(const ClientRecord& client, const std::vector<char>& global,
                       const std::vector<char>& slotTable) const;
    void SendWorldState(ClientRecord& client, const Outgoing& message);
    // The voice message of each slot, as every client is sent it this tick (built once for all of them).
    std::vector<std::vector<char>> VoicePayloads(const std::vector<uint32_t>& voiceSlots) const;
    void RelayVoice(ClientRecord& client, const std::vector<std::vector<char>>& payloads);
    // Cuts `payload` into datagrams after `prefixSize` bytes repeated in each; `sequence`: the first
    // datagram's, advanced per fragment when `advance`. Returns the last sequence used.
    uint32_t SendFragmented(const ClientRecord& client, PacketType type, uint32_t sequence, bool advance,
                            const std::vector<char>& payload, size_t prefixSize,
                            const std::vector<size_t>& breakBefore);
    // Queues the room's image on the seats of `toSlots`; false when the seats' budget has no room for it yet.
    bool QueueImage(uint32_t toSlots);
    void QueueOnSeat(int slot);
    // A seat's unfinished message freed and its bytes given back to the budget.
    void FreeSeatBuffer(int slot);
    // Removes a client: its seat's peer and unfinished message go, its slot is free.
    void Remove(uint64_t key);
    void Refuse(uint64_t key, uint32_t address, uint16_t port);
    void ResetRoomState();
    void ReportStatus();
    void ClearTables();

    std::shared_ptr<Network::UDPPacketManager> m_udpManager;
    std::array<std::shared_ptr<Network::TCPPacketManager>, WireCodec::k_userSlots> m_tcpManagers;
    double m_statusTimer = 0.0;
    std::string m_serverName;
    std::string m_accessCode;
    std::map<uint64_t, ClientRecord> m_clients;
    uint32_t m_clientSlots = 0;
    std::deque<Snapshot> m_stateHistory;
    StateSync::WorldState m_worldState;
    int32_t m_stateId = 0;
    std::vector<char> m_packetBuffer;
    std::atomic<bool> m_stop{true};
    std::thread m_thread;
    // Client key -> record state id -> the unfinished record's fragments.
    std::map<uint64_t, std::map<uint32_t, FragmentGroup>> m_updateFragments;
    std::array<std::vector<char>, WireCodec::k_userSlots> m_tcpBuffers;
    // Per seat: the budget's bytes its unfinished message holds, the peer port of its stream, the peers it had
    // accepted when last looked at.
    std::array<size_t, WireCodec::k_userSlots> m_tcpReserved{};
    std::array<uint16_t, WireCodec::k_userSlots> m_tcpStreamPort{};
    std::array<uint64_t, WireCodec::k_userSlots> m_seatAccepted{};
    std::shared_ptr<Network::ByteBudget> m_seatBudget;
    // The image as its pieces, shared by the seats' queues and kept for peers that connect anew.
    struct OutgoingImage;
    std::shared_ptr<OutgoingImage> m_outgoingImage;
    uint32_t m_imagePending = 0;
    bool m_imageWaitLogged = false;
    // Refused senders and the second they were last told.
    std::map<uint64_t, int64_t> m_refusedAt;
    mutable std::mutex m_mutex;
    std::string m_sentImageName;
    std::atomic<bool> m_updateSecretary{false};
    uint16_t m_port = PacketLayout::k_serverPort;
    uint32_t m_listeningSeats = 0;
    StatusReporter m_statusReporter;
    TickObserver m_tickObserver;
    std::unique_ptr<TaskManager> m_pool;
    size_t m_voiceSkipped = 0;
    double m_sendWorkerCpu = 0.0;
};

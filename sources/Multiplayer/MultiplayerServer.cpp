/*
 * Keeps one shared world state for a room of clients and sends it out at a fixed tick from a
 * thread of its own. Each tick takes in the UDP datagrams and the TCP data of the seats, drops
 * silent clients, then sends each client the difference from the last state it acknowledged,
 * followed by voice and, over TCP, the supplemental image. A client is found by its address and
 * port and holds a slot, which is also its bit in the slot mask and the index of its TCP seat. The
 * loop thread changes the client table, and the mutex covers what other threads read of it. Large
 * stream messages and images draw on one shared byte budget, which they must give back. Run builds
 * the managers before the thread starts, and Stop joins the thread before it releases them.
 */
#include "Multiplayer/MultiplayerServer.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "Multiplayer/ByteBudget.h"
#include "Multiplayer/TCPPacketManager.h"
#include "Multiplayer/UDPPacketManager.h"
#include "Multiplayer/bdelta.h"
#include "Platform/Clock.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Render/TextEngine/TextMarkup.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{

std::string ServerDottedAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

// Whole seconds, rounded down: 12.9 and 13.1 give 12 and 13, so a difference of 1 can stand for
// much less than a second.
int64_t NowSeconds()
{
    return int64_t(std::floor(Platform::MonotonicSeconds()));
}

// Counts the calling thread alone. A difference means something only when both readings come from
// the same thread, which is why the pool's tasks measure themselves in Tick.
double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The address fills the low 32 bits and the port the bits above: address 1 and port 7 give
// 0x700000001. GetClientInfo takes the key apart the same way.
uint64_t KeyOf(uint32_t address, uint16_t port)
{
    return uint64_t(address) | uint64_t(port) << 32;
}

// Copied byte by byte because a field in a datagram need not be aligned for its type. The caller
// must have checked that sizeof(T) bytes are there.
template<class T> T ServerLoad(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Appends the value's bytes as they lie in memory, so T must be trivially copyable and the byte
// order is the machine's.
template<class T> void ServerAppend(std::vector<char>& out, const T& value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The bytes are copied out because they belong to the in-memory file, which ends with this
// function.
std::vector<char> SerialisedTable(const StateSync::StateSlotTable& table)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
    table.Write(stream);
    const char* bytes = file.GetPointerConst();
    return std::vector<char>(bytes, bytes + file.GetSize());
}

// The patch from `from` to `to`, or `to` whole (raw form) when the delta cannot be made.
std::vector<char> Delta(const std::vector<char>& from, const std::vector<char>& to)
{
    void* patch = nullptr;
    uint64_t size = 0;
    if (bdelta_create(from.data(), from.size(), to.data(), to.size(), &patch, &size) != BDELTA_OK)
        return {};
    // Copied so that the buffer bdelta_create allocated can be freed here and callers hold an
    // ordinary vector.
    std::vector<char> out(static_cast<const char*>(patch), static_cast<const char*>(patch) + size);
    std::free(patch);
    return out;
}

// The account name of the user running the process, cut to 256 bytes, or empty when the lookup
// fails. The lookup can also return 0 with no entry found, so both are tested.
std::string SystemUserName()
{
    // The strings of the entry point into this buffer, so it has to outlive the copy of the name.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    std::string name = found->pw_name;
    if (name.size() > 256)
        name.resize(256);
    return name;
}

// The per-user records whose payload begins with the user slot: every user state but the open-menus mask and
// party mode, and the drawing points, a world-wide state that names its user.
bool CarriesSlot(uint32_t id, const IStateProcessor& processor)
{
    // Tested ahead of the general rule, which would leave it out as a global state.
    if (id == IStateProcessor::DrawingPoints)
        return true;
    return !processor.IsGlobalState() && id != IStateProcessor::AreMenusOpen && id != IStateProcessor::PartyMode;
}

// The samples of a voice frame the relay sends: 1,354 samples (the float64 time follows the entry's 2,712 bytes).
constexpr size_t k_relayedVoiceBytes = StateSync::k_audioSamplesPerFrame * sizeof(int16_t);

// The extra one stands for a last, partly filled fragment. The cap is there because the group size
// is a 16-bit field.
constexpr uint16_t k_maxFragments = uint16_t(
    std::min<size_t>(UINT16_MAX, MultiplayerServer::k_maxFragmentedRecord / (PacketLayout::k_maxPacketSize - 38) + 1));

} // namespace

// The image's pieces; their bytes are the budget's until the last seat lets them go.
struct MultiplayerServer::OutgoingImage
{
    // The bytes must already have been taken from the budget: this object only gives them back.
    OutgoingImage(std::shared_ptr<Network::ByteBudget> budget, size_t bytes, std::string name)
        : budget(std::move(budget)), bytes(bytes), name(std::move(name))
    {
    }
    ~OutgoingImage() { budget->Give(bytes); }
    // A copy would give the same bytes back a second time.
    OutgoingImage(const OutgoingImage&) = delete;
    OutgoingImage& operator=(const OutgoingImage&) = delete;

    std::shared_ptr<Network::ByteBudget> budget;
    size_t bytes = 0;
    std::string name;
    // The whole message, head and image, in stream order. Seats share these pieces by holding the
    // object that owns them.
    std::vector<Network::Packet> pieces;
};

// The budget is shared because each outgoing image keeps a reference to it and gives its bytes
// back whenever its last holder lets go.
MultiplayerServer::MultiplayerServer()
    : m_packetBuffer(PacketLayout::k_maxPacketSize),
      m_seatBudget(std::make_shared<Network::ByteBudget>(k_seatMemoryBytes))
{
}

// A std::thread destroyed while still joinable ends the program, so the loop is joined first.
MultiplayerServer::~MultiplayerServer()
{
    Stop();
}

void MultiplayerServer::Run()
{
    Run(SystemUserName());
}

// Does nothing while the server runs. Everything the loop uses without a lock is set up before the
// thread is created.
void MultiplayerServer::Run(const std::string& serverName)
{
    // The thread stays joinable until Stop has joined it, so a server must be stopped before it
    // can be run again.
    if (m_thread.joinable())
        return;
    ClearTables();
    m_udpManager = std::make_shared<Network::UDPPacketManager>(m_port);
    m_udpManager->Start();
    m_listeningSeats = 0;
    for (int slot = 0; slot < WireCodec::k_userSlots; ++slot)
    {
        // Each slot has a port of its own: slot 3 listens on k_firstSeatPort + 3.
        const uint16_t port = uint16_t(k_firstSeatPort + slot);
        auto manager = std::make_shared<Network::TCPPacketManager>(port, port);
        manager->Reset();
        // A seat takes peers only from the address of the client holding its slot: none while it is free.
        manager->SetAcceptedAddress(-2);
        if (manager->Listen())
            m_listeningSeats |= 1u << slot;
        m_tcpManagers[size_t(slot)] = std::move(manager);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serverName = serverName;
    }
    Print(0, "Starting server: %s", serverName.c_str());
    m_packetBuffer.assign(PacketLayout::k_maxPacketSize, 0);
    m_stateId = 0;
    m_worldState.Reset();
    // The pool is built once and kept for later runs. Its size leaves a thread for the loop: 16
    // hardware threads give 7 workers, and an unknown count, reported as 0, gives 1.
    if (!m_pool)
        m_pool = std::make_unique<TaskManager>(int(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)) - 1);
    m_sendWorkerCpu = 0.0;
    // Stop leaves the flag set, and the loop would end at once if it were not cleared before the
    // thread starts.
    m_stop = false;
    m_thread = std::thread([this] { Loop(); });
}

// The order matters: the loop uses the managers without a lock, so they may go only after the
// join. The call waits for the current sleep or tick to end, and it must not come from the loop
// thread, hence not from the tick observer or the status reporter, as a thread cannot join itself.
// The client table stays filled until the next Run.
void MultiplayerServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_udpManager.reset();
    for (auto& manager : m_tcpManagers)
        manager.reset();
}

// Speaks for the UDP port alone. Which seats listen is kept apart, in m_listeningSeats.
bool MultiplayerServer::IsListening() const
{
    return m_udpManager && m_udpManager->GetPort() != 0;
}

// Called by Run while no loop thread exists. The lock is for other threads that may be asking for
// the client list or the names.
void MultiplayerServer::ClearTables()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.clear();
    m_clientSlots = 0;
    m_stateHistory.clear();
    m_updateFragments.clear();
    // Goes through the seats one by one so that each gives its reserved bytes back to the budget,
    // which lives on into the next run.
    for (int slot = 0; slot < WireCodec::k_userSlots; ++slot)
        FreeSeatBuffer(slot);
    m_tcpStreamPort.fill(0);
    m_seatAccepted.fill(0);
    m_outgoingImage.reset();
    m_imagePending = 0;
    m_imageWaitLogged = false;
    m_refusedAt.clear();
    m_sentImageName.clear();
    m_statusTimer = 0.0;
}

void MultiplayerServer::FreeSeatBuffer(int slot)
{
    const size_t at = size_t(slot);
    // Swapped out, not cleared: a cleared vector keeps its capacity, as much as the largest message.
    std::vector<char>().swap(m_tcpBuffers[at]);
    // Zero means that nothing is reserved. Since the reservation is zeroed below, a repeated call
    // gives nothing back twice.
    if (m_tcpReserved[at] != 0)
        m_seatBudget->Give(m_tcpReserved[at]);
    m_tcpReserved[at] = 0;
}

std::vector<std::string> MultiplayerServer::StatusTextLines(const std::string& serverName,
                                                            const std::vector<ClientInfo>& clients)
{
    std::vector<std::string> lines = {"<b>Running server: " + QV::EscapeMarkup(serverName) + "</b>", "Users:"};
    for (const ClientInfo& client : clients)
    {
        lines.push_back(ServerDottedAddress(client.ip) + ":" + std::to_string(client.port) +
                        " \t loss: " + std::to_string(client.loss) + "% \t " + QV::EscapeMarkup(client.name));
    }
    return lines;
}

// Returns a copy, so the caller can read it while the loop goes on changing the table. Tick calls
// this too, so the lock must not be held by the caller.
std::vector<MultiplayerServer::ClientInfo> MultiplayerServer::GetClientInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ClientInfo> list;
    list.reserve(m_clients.size());
    for (const auto& [key, client] : m_clients)
        list.push_back({uint32_t(key & 0xFFFFFFFFu), int32_t((key >> 32) & 0xFFFF), client.loss, client.name,
                        client.slot, client.lastHeardTime});
    return list;
}

// By value, because a reference would be read after the lock is gone.
std::string MultiplayerServer::GetServerName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverName;
}

std::string MultiplayerServer::GetAccessCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accessCode;
}

// Takes effect with the next discovery reply, which reads the code under the same lock. Run does
// not reset it.
void MultiplayerServer::SetAccessCode(const std::string& code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (&code != &m_accessCode)
        m_accessCode = code;
}

// With the hash "abc" and three users this gives {"Processor hash":"abc","User count":3} and a
// newline.
std::string MultiplayerServer::StatusReportBody(size_t userCount)
{
    // The members in the order the JSON library's compact writer gives them (sorted by name).
    return "{\"Processor hash\":\"" + StateProcessorRegister::GetProcessorHash() +
           "\",\"User count\":" + std::to_string(userCount) + "}\n";
}

// [SECTION] The loop

void MultiplayerServer::Loop()
{
    // Ticks follow a schedule, not a pause after each one, so the time a tick takes does not add
    // up to a drift.
    constexpr auto k_period = std::chrono::milliseconds(k_tickMilliseconds);
    auto next = std::chrono::steady_clock::now() + k_period;
    while (!m_stop)
    {
        std::this_thread::sleep_until(next);
        if (m_stop)
            break;
        // The step is the nominal period even after a late tick, so timers fed by it count ticks
        // and not real time.
        Tick(k_tickMilliseconds * 0.001);
        next += k_period;
        // A tick that overran the period is followed by the next at once, not by a burst that catches up.
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now;
    }
}

// For single datagrams; SendFragmented hands over its own lists. Nothing goes out once a stop is
// asked for.
void MultiplayerServer::Send(Network::Packet packet, uint32_t address, uint16_t port)
{
    if (m_stop || !m_udpManager)
        return;
    packet.SetDestination(port, address);
    m_udpManager->Send(packet);
}

// The acknowledgement fields tell the client which of its own datagrams have arrived. The sequence
// and the group fields are left to the caller.
UDPPacketHeader MultiplayerServer::HeaderFor(const ClientRecord& client, PacketType type) const
{
    UDPPacketHeader header;
    header.ack = client.received.Ack();
    header.ackBitfield = client.received.Bitfield();
    header.type = type;
    header.clientSlots = m_clientSlots;
    header.time = PacketWallSeconds();
    return header;
}

// Runs on the loop thread. Input is applied before the state is serialised, so what a client sends
// goes out to the others in the same tick. A stop seen while datagrams are read abandons the rest
// of the tick.
void MultiplayerServer::Tick(double dt)
{
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = ThreadCpuSeconds();
    // Atomic because the pool's tasks add their CPU time to it side by side.
    std::atomic<double> taskCpu{0.0};
    m_voiceSkipped = 0;

    // 1. Status report.
    if (m_updateSecretary)
    {
        m_statusTimer += dt;
        // The first report comes after ten seconds of ticks, not at the start.
        if (m_statusTimer > 10.0)
        {
            ReportStatus();
            m_statusTimer = 0.0;
        }
    }
    // Kept from before any client joins or leaves in this tick. The image step compares it with
    // the mask at the end to find newcomers and emptied slots.
    const uint32_t slotsAtStart = m_clientSlots;

    // 2. A presenter whose slot emptied is cleared.
    const uint8_t presenter = uint8_t(m_worldState.Get(StateSync::Global::NarrationMenuState) >> 8);
    // The presenter's slot is the high byte of the state, so 0x0302 names slot 3, and 0 is nobody.
    // The bound of 32 is tested first because shifting a 32-bit mask by 32 or more is undefined.
    if (presenter != 0 && (presenter >= 32 || !(m_clientSlots >> presenter & 1u)))
        m_worldState.Set(StateSync::Global::NarrationMenuState, uint16_t(0));

    // 3. Datagrams, then each seat's TCP data.
    if (m_udpManager)
    {
        // Counted once, so datagrams that arrive during the loop wait for the next tick and cannot
        // keep this one going.
        const uint32_t count = m_udpManager->GetReceivedCount();
        for (uint32_t i = 0; i < count; ++i)
        {
            if (m_stop)
                return;
            const Network::Packet packet = m_udpManager->Receive();
            if (packet.IsEmpty())
                break;
            ProcessUDPPacket(packet);
        }
    }
    for (int slot = 0; slot < WireCodec::k_userSlots; ++slot)
    {
        const auto& manager = m_tcpManagers[size_t(slot)];
        if (!manager)
            continue;
        const uint32_t count = manager->GetReceivedCount();
        for (uint32_t i = 0; i < count; ++i)
        {
            const Network::Packet packet = manager->Receive();
            if (packet.IsEmpty())
                break;
            ProcessTCPPacket(slot, packet);
        }
        // What a peer that has gone left unfinished will not be finished.
        if (!m_tcpBuffers[size_t(slot)].empty() && manager->GetPeerCount() == 0 && manager->GetReceivedCount() == 0)
            FreeSeatBuffer(slot);
    }

    // 4. Liveness; each client is listed under the name its user shares.
    const int64_t now = NowSeconds();
    // Collected first and removed afterwards, because Remove erases from the table being walked
    // here.
    std::vector<uint64_t> lost;
    StateSync::StringList names;
    m_worldState.GetSlots().GetSlot(StateSync::Slot::UserNames, names);
    for (auto& [key, client] : m_clients)
    {
        // The name list is indexed by slot and can be shorter than the highest slot in use.
        if (client.slot < names.size() && names[client.slot] != client.name)
        {
            // The lock covers just the write: this thread is the one that changes the table, so
            // its own reads need none.
            std::lock_guard<std::mutex> lock(m_mutex);
            client.name = names[client.slot];
        }
        const uint64_t silence = uint64_t(now - client.lastHeardTime);
        // Written for every client each tick, so the flag clears by itself once a silent client is
        // heard again.
        m_worldState.Set(StateSync::Global::InactiveUsers, client.slot, silence > uint64_t(k_inactiveSeconds));
        // Keep-alives alone do not hold a slot: a client that goes on talking but acknowledges no
        // state is dropped too, a fixed time after it was admitted.
        const bool unanswered = !client.acknowledged && now - client.admittedAt > k_unacknowledgedSeconds;
        if (silence > uint64_t(k_lostSeconds) || unanswered)
            lost.push_back(key);
    }
    for (const uint64_t key : lost)
    {
        // The reference ends with Remove, so the message is printed before it.
        const ClientRecord& client = m_clients.at(key);
        Print(0, "S: Lost connection with client: IP: %s Port: %d Slot: %u%s", ServerDottedAddress(client.address).c_str(),
              int(client.port), unsigned(client.slot), client.acknowledged ? "" : " (it acknowledged no state)");
        Remove(key);
    }
    // A seat whose peer connected anew gets the room's image (a peer cut off in the middle of one, or one that
    // connected after the image went out).
    for (const auto& [key, client] : m_clients)
    {
        const auto& seat = m_tcpManagers[client.slot];
        if (!seat)
            continue;
        // The number of connections accepted so far, compared with the one last seen: a difference
        // means a new connection even when the old one closed and the new one opened within a
        // single tick.
        const uint64_t accepted = seat->GetAcceptedCount();
        if (accepted == m_seatAccepted[client.slot])
            continue;
        m_seatAccepted[client.slot] = accepted;
        // A seat that already holds this image is not given it again.
        if (m_outgoingImage && !seat->Holds(m_outgoingImage.get()))
            QueueOnSeat(client.slot);
    }

    // 5. Spin.
    if (m_worldState.Get(StateSync::Global::SpinData))
        Spin(dt);

    // 6. The tick's state.
    std::vector<char> slotTable = SerialisedTable(m_worldState.GetSlots());
    // Both values go in before the block is copied, so the bytes sent and the bytes kept as a
    // later base agree.
    m_worldState.Set(StateSync::Global::ServerStateNumber, uint32_t(m_stateId));
    m_worldState.Set(StateSync::Global::ServerClientCount, uint32_t(m_clients.size()));
    const char* globalBytes = m_worldState.GetGlobalBytes();
    // A copy, because the world state goes on changing while these bytes serve as the base of
    // deltas in later ticks.
    std::vector<char> global(globalBytes, globalBytes + StateSync::k_globalBlockSize);

    // 7. The deltas on the pool, then the datagrams in key order from this thread.
    std::vector<ClientRecord*> clients;
    // The pointers hold because admissions and removals for this tick are done, and the next come
    // with the next tick.
    for (auto& entry : m_clients)
        clients.push_back(&entry.second);
    // Sized beforehand, so each task writes an element of its own and needs no lock for it.
    std::vector<Outgoing> outgoing(clients.size());
    {
        std::mutex doneMutex;
        std::condition_variable doneCondition;
        size_t done = 0;
        // The tasks refer to locals of this function, so the wait below must see all of them
        // finish before the block ends. The index is captured by value, as it changes while they
        // run.
        for (size_t i = 0; i < clients.size(); ++i)
            m_pool->AddTask(new TaskManager::Task([&, i](std::function<void()>&) {
                const double cpu = ThreadCpuSeconds();
                outgoing[i] = MakeDelta(*clients[i], global, slotTable);
                const double used = ThreadCpuSeconds() - cpu;
                double total = taskCpu.load();
                // When another task has changed the sum meanwhile, the exchange fails and loads
                // the new value into total, and the addition is tried again.
                while (!taskCpu.compare_exchange_weak(total, total + used))
                {
                }
                // Notified while the lock is held. Were it released first, the waiting thread
                // could see the last count, leave the block and destroy the condition before this
                // call reaches it.
                std::lock_guard<std::mutex> lock(doneMutex);
                ++done;
                doneCondition.notify_one();
            }));
        std::unique_lock<std::mutex> lock(doneMutex);
        // With no clients the condition holds at once.
        doneCondition.wait(lock, [&] { return done == clients.size(); });
    }
    m_pool->Update();
    // Slot 0 is relayed along with the clients' slots, though Admit never gives it to a client.
    std::vector<uint32_t> voiceSlots{0};
    for (const ClientRecord* client : clients)
        voiceSlots.push_back(client->slot);
    // Kept off the pool because SendFragmented builds its datagrams in the one shared packet
    // buffer.
    for (size_t i = 0; i < clients.size(); ++i)
        SendWorldState(*clients[i], outgoing[i]);
    // The voice after every world state, starting each tick at another client: when the send queue is too deep
    // for all of them, the relays left out fall on each client in turn.
    const std::vector<std::vector<char>> voice = VoicePayloads(voiceSlots);
    // With three clients, state 7 starts at index 1 and goes on with 2 and 0. Clients that have
    // acknowledged no state yet get no voice.
    for (size_t i = 0; i < clients.size(); ++i)
        if (ClientRecord& client = *clients[(i + size_t(m_stateId)) % clients.size()]; client.acknowledged)
            RelayVoice(client, voice);

    // 8. The image.
    const bool imageChanged = m_worldState.GetSupplementalImageName() != m_sentImageName;
    // A room that has just emptied does not count here; it is handled on its own further down.
    const bool membershipChanged = m_clientSlots != slotsAtStart && m_clientSlots != 0;
    if (imageChanged || membershipChanged)
    {
        // A new image is owed to everyone present. Otherwise only newcomers are added to those
        // still waiting: with slots 0110 at the start and 1110 now, the bit 1000 is added.
        const QV::FileHandle& image = m_worldState.GetSupplementalImage();
        if (image.Valid())
            m_imagePending = imageChanged ? m_clientSlots : m_imagePending | (m_clientSlots & ~slotsAtStart);
        else
            m_imagePending = 0;
        m_sentImageName = m_worldState.GetSupplementalImageName();
    }
    // Clients that left while the image waited are no longer owed it.
    m_imagePending &= m_clientSlots;
    // When the budget has no room the bits stay set, and the next tick tries again.
    if (m_imagePending != 0 && QueueImage(m_imagePending))
        m_imagePending = 0;
    // A slot that emptied in this tick gives up its queued messages, and with them its hold on the
    // image's bytes.
    if (membershipChanged)
        for (int slot = 0; slot < WireCodec::k_userSlots; ++slot)
            if ((slotsAtStart >> slot & 1u) && !(m_clientSlots >> slot & 1u) && m_tcpManagers[size_t(slot)])
                m_tcpManagers[size_t(slot)]->ClearSendQueue();
    if (m_clientSlots != slotsAtStart && m_clientSlots == 0)
    {
        // The last seat's queue too: nobody is left to receive it.
        for (auto& manager : m_tcpManagers)
            if (manager)
                manager->ClearSendQueue();
        ResetRoomState();
    }

    // 9. History; the event collections are emptied.
    m_stateHistory.push_back({m_stateId, global, slotTable});
    // These snapshots are the bases MakeDelta looks for. A client whose base has been dropped gets
    // the state whole.
    while (m_stateHistory.size() > k_keptStates)
        m_stateHistory.pop_front();
    // Counted up only after the state has been sent and stored, so both carry the same number. The
    // first state has number 0, which MakeDelta takes as nothing acknowledged, so it never serves
    // as a base.
    ++m_stateId;
    {
        // Strokes and drawing points belong to the one state sent in the tick that received them;
        // left in place, they would go out again as part of the next. The default table supplies
        // the resting value of the points, which is not simply an empty list.
        static const StateSync::StateSlotTable empty;
        StateSync::StateSlotTable& slots = m_worldState.GetSlots();
        if (!slots.Get<StateSync::Slot::WhiteboardStrokes>().empty())
            slots.Set<StateSync::Slot::WhiteboardStrokes>({});
        if (!slots.Get<StateSync::Slot::MaskStrokes>().empty())
            slots.Set<StateSync::Slot::MaskStrokes>({});
        const auto emptyPoints = empty.Get<StateSync::Slot::DrawingPoints>();
        if (slots.GetSlotRange(StateSync::Slot::DrawingPoints) != empty.GetSlotRange(StateSync::Slot::DrawingPoints) ||
            slots.Get<StateSync::Slot::DrawingPoints>().size() != emptyPoints.size() ||
            std::memcmp(slots.Get<StateSync::Slot::DrawingPoints>().data(), emptyPoints.data(),
                        emptyPoints.size() * sizeof(emptyPoints[0])) != 0)
            slots.Set<StateSync::Slot::DrawingPoints>(emptyPoints);
    }

    if (m_tickObserver)
    {
        TickReport report;
        // The counter has already moved on to the next state.
        report.stateId = m_stateId - 1;
        report.clientSlots = m_clientSlots;
        report.clients = GetClientInfo();
        const double sendWorkerCpu = m_udpManager ? m_udpManager->GetSendWorkerCpuSeconds() : 0.0;
        // This thread's time, the tasks' time, and what the send worker has used since the last
        // observed tick. The worker runs beside the ticks, so its share is a difference between
        // two readings.
        report.cpuSeconds = ThreadCpuSeconds() - cpuStarted + taskCpu.load() + (sendWorkerCpu - m_sendWorkerCpu);
        m_sendWorkerCpu = sendWorkerCpu;
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        report.sendQueueDepth = m_udpManager ? m_udpManager->GetSendQueueDepth() : 0;
        report.voiceSkipped = m_voiceSkipped;
        report.seatBytes = m_seatBudget->Held();
        // The pointers lead to locals of this tick and to the live world state, so the observer
        // must copy whatever it wants to keep after it returns.
        report.global = &global;
        report.slotTable = &slotTable;
        report.imageName = &m_worldState.GetSupplementalImageName();
        m_tickObserver(report);
    }
}

// [SECTION] Received datagrams

void MultiplayerServer::ProcessUDPPacket(const Network::Packet& packet)
{
    const std::optional<UDPPacketHeader> read = WireCodec::ReadHeader(packet.GetData(), packet.GetLength());
    if (!read)
        return;
    const UDPPacketHeader header = *read;
    // The type comes off the wire and can hold any byte, so its range is checked before it is
    // used.
    if (uint8_t(header.type) < uint8_t(PacketType::KeepAlive) ||
        uint8_t(header.type) > uint8_t(PacketType::StateUpdates))
        return;
    // Answered before the client table is looked at, so asking for the server's details takes no
    // slot.
    if (header.type == PacketType::Discovery)
    {
        WireCodec::ServerInfoReply reply;
        {
            // The access code can be changed from another thread at any moment.
            std::lock_guard<std::mutex> lock(m_mutex);
            reply.name = m_serverName;
            reply.accessCode = m_accessCode;
        }
        reply.procHash = StateProcessorRegister::GetProcessorHash();
        Network::Packet answer = WireCodec::ServerInfoReplyPacket(reply, packet.GetPort(), packet.GetAddress());
        if (!answer.IsEmpty())
            Send(answer, packet.GetAddress(), packet.GetPort());
        return;
    }
    // Positions count from 0, so a group of 3 has 0, 1 and 2. ProcessStateUpdates relies on this
    // check when it takes the number of fragments held as proof that the record is complete.
    if (header.groupSize == 0 || header.groupSize > k_maxFragments || header.groupID >= header.groupSize)
        return;

    // The port is part of the identity, so two clients that share an address are told apart.
    const uint64_t key = KeyOf(packet.GetAddress(), packet.GetPort());
    auto found = m_clients.find(key);
    ClientRecord* client = found != m_clients.end() ? &found->second : nullptr;
    if (!client)
    {
        // Only what a joining client sends admits it: a keep-alive or its updates.
        if (header.type != PacketType::KeepAlive && header.type != PacketType::StateUpdates)
            return;
        client = Admit(key, packet.GetAddress(), packet.GetPort());
        if (!client)
        {
            Refuse(key, packet.GetAddress(), packet.GetPort());
            return;
        }
    }

    {
        // Both are read by GetClientInfo on other threads, under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        client->lastHeardTime = NowSeconds();
        // The percentage of the last 32 numbers that the client does not report as received. With
        // 24 bits set it is (3200 - 2400) / 32 = 25; all bits give 0 and none gives 100.
        client->loss = (3200 - 100 * std::popcount(header.ackBitfield)) / 32;
    }
    // Noted before any reply is built, since HeaderFor acknowledges from this window.
    client->received.Received(header.sequence);
    Acknowledge(*client, header);

    switch (header.type)
    {
    case PacketType::KeepAlive:
    {
        // The reply takes a sequence number of its own, which lies outside the range of any world
        // state, so acknowledging it confirms no state.
        UDPPacketHeader reply = HeaderFor(*client, PacketType::KeepAlive);
        reply.sequence = client->localSequence++;
        char bytes[PacketLayout::k_headerSize];
        WireCodec::WriteHeader(bytes, reply);
        Send(Network::Packet(bytes, sizeof(bytes)), client->address, client->port);
        break;
    }
    case PacketType::StateUpdates:
        ProcessStateUpdates(key, *client, header, packet);
        break;
    default:
        break;
    }
}

// Gives the lowest free slot from 1 up: with 1 and 2 taken, the newcomer gets 3. Slot 0 is never
// given out, as a presenter of 0 means nobody. In a full room a client that has acknowledged
// nothing may lose its slot; if there is none, the result is null and the caller sends a refusal.
// Removing that client ends any reference to its record.
MultiplayerServer::ClientRecord* MultiplayerServer::Admit(uint64_t key, uint32_t address, uint16_t port)
{
    uint32_t slot = 1;
    while (slot < uint32_t(WireCodec::k_userSlots) && (m_clientSlots >> slot & 1u))
        ++slot;
    if (slot == uint32_t(WireCodec::k_userSlots))
    {
        // The client that has waited longest without acknowledging a state gives way.
        const ClientRecord* waiting = nullptr;
        uint64_t waitingKey = 0;
        // The minimum number of states sent gives a client that has just joined time to answer
        // before it can be displaced.
        for (const auto& [other, client] : m_clients)
            if (!client.acknowledged && client.statesSent >= k_displaceAfterStates &&
                (!waiting || client.statesSent > waiting->statesSent))
            {
                waiting = &client;
                waitingKey = other;
            }
        if (!waiting)
        {
            TS_PRINT_LOCATED(1, "S: Could not connect client, all slots full: IP: %s Port: %d",
                             ServerDottedAddress(address).c_str(), int(port));
            return nullptr;
        }
        slot = waiting->slot;
        Print(0, "S: Client IP: %s Port: %d Slot: %u acknowledged none of %u states: it gives way to IP: %s Port: %d",
              ServerDottedAddress(waiting->address).c_str(), int(waiting->port), slot, unsigned(waiting->statesSent),
              ServerDottedAddress(address).c_str(), int(port));
        Remove(waitingKey);
    }
    ClientRecord* client = nullptr;
    {
        // The mask and the record change together under the lock, so other threads do not see a
        // half-filled client.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clientSlots |= 1u << slot;
        client = &m_clients[key];
        client->slot = uint8_t(slot);
        client->address = address;
        client->port = port;
        client->admittedAt = NowSeconds();
        // Sequence 0 is what a header that acknowledges nothing names: no state is sent under it.
        client->localSequence = 1;
    }
    m_refusedAt.erase(key);
    Print(0, "S: Connected client: IP: %s Port: %d Slot: %u", ServerDottedAddress(address).c_str(), int(port), slot);
    Print(3, "Bit field: %u", m_clientSlots);
    // Nothing of an earlier holder of the slot reaches the new one, nor does its connection stay.
    FreeSeatBuffer(int(slot));
    m_tcpStreamPort[slot] = 0;
    m_updateFragments.erase(key);
    if (const auto& seat = m_tcpManagers[slot])
    {
        seat->ClearSendQueue();
        seat->DropPeers();
        seat->SetAcceptedAddress(int64_t(address));
        // Read after the old peers are dropped, so only a connection made from now on counts as
        // new in Tick.
        m_seatAccepted[slot] = seat->GetAcceptedCount();
    }
    return client;
}

// Lets go of what is kept for the client outside its record. It needs the slot, so it runs before
// the record is erased.
void MultiplayerServer::Forget(uint64_t key, ClientRecord& client)
{
    m_updateFragments.erase(key);
    FreeSeatBuffer(client.slot);
    if (const auto& seat = m_tcpManagers[client.slot])
        seat->SetAcceptedAddress(-2);
}

// An unknown key is ignored. Pointers and references to the record are void afterwards. Messages
// queued on the seat are cleared elsewhere: by Admit for the next holder, or at the end of the
// tick in which the slot emptied.
void MultiplayerServer::Remove(uint64_t key)
{
    const auto found = m_clients.find(key);
    if (found == m_clients.end())
        return;
    Forget(key, found->second);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read from the record, so the bit is cleared before the erase.
    m_clientSlots &= ~(1u << found->second.slot);
    m_clients.erase(found);
    Print(3, "Bit field: %u", m_clientSlots);
}

void MultiplayerServer::Refuse(uint64_t key, uint32_t address, uint16_t port)
{
    // Told once a second: the notice answers a datagram that anyone could send with another's address.
    const int64_t now = NowSeconds();
    if (const auto told = m_refusedAt.find(key); told != m_refusedAt.end() && told->second == now)
        return;
    // Keeps the table small. Clearing it costs no more than a notice repeated within the same
    // second.
    if (m_refusedAt.size() >= 256)
        m_refusedAt.clear();
    m_refusedAt[key] = now;
    // The notice acknowledges nothing; the slot mask is what it tells the client.
    UDPPacketHeader notice;
    notice.type = PacketType::KeepAlive;
    notice.clientSlots = m_clientSlots;
    notice.time = PacketWallSeconds();
    char bytes[PacketLayout::k_headerSize];
    WireCodec::WriteHeader(bytes, notice);
    Send(Network::Packet(bytes, sizeof(bytes)), address, port);
}

// A state cut into several datagrams covers a range of sequence numbers, and one of them inside
// the header's window is enough to count it as acknowledged. Such a state leaves the list, which
// holds those still waiting.
void MultiplayerServer::Acknowledge(ClientRecord& client, const UDPPacketHeader& header)
{
    for (auto sent = client.sent.begin(); sent != client.sent.end();)
    {
        bool acknowledged = false;
        // Ends on equality with the last number instead of a comparison, so a range that passes
        // the 32-bit limit still works: from 0xFFFFFFFF to 1 it visits 0xFFFFFFFF, 0 and 1.
        for (uint32_t sequence = sent->firstSequence;; ++sequence)
        {
            acknowledged = WireCodec::AckWindow::Acknowledges(header.ack, header.ackBitfield, sequence);
            if (acknowledged || sequence == sent->lastSequence)
                break;
        }
        if (!acknowledged)
        {
            ++sent;
            continue;
        }
        client.acknowledged = true;
        // A keep-alive proves that the client hears the server but does not move the base of its
        // deltas. The list runs from oldest to newest, so when one header confirms several states
        // the newest becomes the base.
        if (header.type != PacketType::KeepAlive)
            client.ackedStateId = sent->stateId;
        sent = client.sent.erase(sent);
    }
}

// True while somebody other than the sender presents. ProcessState receives it as the flag for
// leaving global states alone.
bool MultiplayerServer::SkipGlobal(uint32_t senderSlot) const
{
    const uint8_t presenter = uint8_t(m_worldState.Get(StateSync::Global::NarrationMenuState) >> 8);
    return presenter != 0 && presenter != senderSlot;
}

void MultiplayerServer::ProcessStateUpdates(uint64_t key, ClientRecord& client, const UDPPacketHeader& header,
                                            const Network::Packet& packet)
{
    const char* bytes = packet.GetData();
    const size_t length = packet.GetLength();
    // A group of one holds whole records one after another, straight after the header.
    if (header.groupSize < 2)
    {
        ApplyRecords(bytes, PacketLayout::k_headerSize, length, client.slot, false);
        return;
    }
    // One fragment of one large record: state id, then a piece of the payload.
    constexpr size_t k_prefix = PacketLayout::k_headerSize + sizeof(uint32_t);
    if (length < k_prefix)
        return;
    const uint32_t id = ServerLoad<uint32_t>(bytes + PacketLayout::k_headerSize);
    // Checked before anything is stored, so unknown ids take no place in the fragment table.
    if (!StateProcessorRegister::GetProcessor(id))
        return;
    auto& groups = m_updateFragments[key];
    FragmentGroup& group = groups[id];
    // One unfinished record is kept for each id. A fragment with another sequence or group size
    // belongs to a newer or different record, and the pieces held so far are discarded.
    if (group.fragments.empty() || group.sequence != header.sequence || group.size != header.groupSize)
    {
        group.fragments.clear();
        group.sequence = header.sequence;
        group.size = header.groupSize;
    }
    // Kept by position, so a datagram that arrives twice replaces itself and is not counted twice.
    group.fragments[header.groupID] = packet;
    // A client's unfinished records together stay below the largest record.
    size_t held = 0;
    for (const auto& [groupId, other] : groups)
        for (const auto& [index, fragment] : other.fragments)
            held += fragment.GetLength();
    if (held > k_maxFragmentedRecord + PacketLayout::k_maxPacketSize)
    {
        // Past the limit the client loses all its unfinished records, not just this one.
        m_updateFragments.erase(key);
        return;
    }
    if (group.fragments.size() < group.size)
        return;
    std::vector<char> record;
    // The id stands once at the front and the prefix is cut from each fragment, so the result
    // looks like a record that came in a single datagram.
    ServerAppend(record, id);
    for (const auto& [index, fragment] : group.fragments)
        record.insert(record.end(), fragment.GetData() + k_prefix, fragment.GetData() + fragment.GetLength());
    // The group is a reference into this map, so it is erased only after its bytes have been
    // copied into the record.
    groups.erase(id);
    if (groups.empty())
        m_updateFragments.erase(key);
    ApplyRecords(record.data(), 0, record.size(), client.slot, true);
}

// Records lie end to end without a length. Each processor reads as much as its record needs, and
// the file position afterwards is where the next one starts, so one unreadable record ends the
// whole run. Reading starts at the offset given, and a reassembled record is applied alone.
void MultiplayerServer::ApplyRecords(const char* bytes, size_t from, size_t size, uint32_t senderSlot, bool single)
{
    const bool skipGlobal = SkipGlobal(senderSlot);
    const QV::FileHandle file(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
    size_t at = from;
    while (at < size)
    {
        if (size - at < sizeof(uint32_t))
            return;
        const uint32_t id = ServerLoad<uint32_t>(bytes + at);
        const IStateProcessor* processor = StateProcessorRegister::GetProcessor(id);
        if (!processor)
            return; // where the next record starts is not known
        try
        {
            // Set when the record names a slot that is neither the sender's nor 0: from slot 3,
            // the slots 3 and 0 are applied and 5 is read past.
            bool foreign = false;
            if (CarriesSlot(id, *processor))
            {
                if (size - at < 2 * sizeof(uint32_t))
                    return;
                const int32_t slot = ServerLoad<int32_t>(bytes + at + sizeof(uint32_t));
                foreign = slot != int32_t(senderSlot) && slot != 0;
            }
            if (foreign)
            {
                // Read past it: another user's state is not the sender's to change.
                file.Seek(at + sizeof(uint32_t));
                processor->UpdateState(nullptr, file);
            }
            else if (id == IStateProcessor::AreMenusOpen)
            {
                // The record carries the mask of all users, so the old one is kept to restore
                // everybody else's bit.
                const uint32_t before = m_worldState.Get(StateSync::Global::AreMenusOpen);
                file.Seek(at);
                StateProcessorRegister::ProcessState(&m_worldState, file, skipGlobal);
                const uint32_t sent = m_worldState.Get(StateSync::Global::AreMenusOpen);
                const uint32_t own = 1u << (senderSlot % 32);
                // With 0110 before and slot 3 sending 1000, the result is 1110: the sender's bit
                // is taken from the record and the others stay.
                m_worldState.Set(StateSync::Global::AreMenusOpen, (before & ~own) | (sent & own));
            }
            else if (id == IStateProcessor::NarrationMenuState)
            {
                // What the record changes is known only after it has been applied, so the old
                // value is kept to put back when the change is not allowed.
                const uint16_t before = m_worldState.Get(StateSync::Global::NarrationMenuState);
                file.Seek(at);
                StateProcessorRegister::ProcessState(&m_worldState, file, skipGlobal);
                const uint16_t after = m_worldState.Get(StateSync::Global::NarrationMenuState);
                const uint32_t current = before >> 8;
                const uint32_t next = after >> 8;
                // The presenter is only the sender itself or nobody, and only the presenter changes it.
                if ((current != 0 && current != senderSlot) || (next != 0 && next != senderSlot))
                    m_worldState.Set(StateSync::Global::NarrationMenuState, before);
            }
            else
            {
                file.Seek(at);
                StateProcessorRegister::ProcessState(&m_worldState, file, skipGlobal);
            }
        }
        catch (const std::exception&)
        {
            return; // cut short: the rest of the datagram is not read
        }
        const size_t next = file.Tell();
        // A position that has not moved would repeat the same record without end, and one past the
        // end would read beyond the datagram.
        if (next <= at || next > size)
            return;
        at = next;
        if (single)
            return;
    }
}

// Rebuilds messages from a stream that can be cut anywhere. A message is its total length in 8
// bytes, counting those 8, then a record id and its payload. The buffer of the seat carries an
// unfinished message from one packet to the next.
void MultiplayerServer::ProcessTCPPacket(int slot, const Network::Packet& packet)
{
    if (slot < 0 || slot >= WireCodec::k_userSlots)
        return;
    // Only the client holding the slot writes through its seat.
    const ClientRecord* holder = nullptr;
    for (const auto& [key, client] : m_clients)
        if (client.slot == slot)
            holder = &client;
    if (!holder || (packet.GetAddress() != 0 && packet.GetAddress() != holder->address))
        return;
    std::vector<char>& buffer = m_tcpBuffers[size_t(slot)];
    // A stream from another peer starts afresh: what the last one left unfinished is not its beginning.
    if (packet.GetPort() != m_tcpStreamPort[size_t(slot)])
    {
        FreeSeatBuffer(slot);
        m_tcpStreamPort[size_t(slot)] = packet.GetPort();
    }
    const char* bytes = packet.GetData();
    const size_t length = packet.GetLength();
    size_t offset = 0;
    // One packet can hold the end of a message and the start of the next, so the loop runs until
    // its bytes are used up.
    while (offset < length)
    {
        if (buffer.size() < sizeof(uint64_t))
        {
            // The length itself may arrive in parts: with 5 bytes held, 3 more are taken.
            const size_t take = std::min(sizeof(uint64_t) - buffer.size(), length - offset);
            buffer.insert(buffer.end(), bytes + offset, bytes + offset + take);
            offset += take;
            continue;
        }
        const uint64_t total = ServerLoad<uint64_t>(buffer.data());
        if (total == 0 || total == sizeof(uint64_t))
        {
            buffer.clear(); // the keep-alive notice: eight zero bytes
            continue;
        }
        // The shortest message with content is 12 bytes, the length and the id.
        if (total < sizeof(uint64_t) + sizeof(uint32_t) || total > k_maxStreamMessage)
        {
            // No message starts where this one says the next does: the stream cannot be followed further.
            FreeSeatBuffer(slot);
            return;
        }
        // Still zero only on the first pass after the length is known, so a message takes its
        // bytes from the budget once, and all at once.
        if (m_tcpReserved[size_t(slot)] == 0)
        {
            if (!m_seatBudget->TryTake(size_t(total)))
            {
                Print(1, "S: No room for a message of %llu bytes from the seat of slot %d (the seats hold %zu of %zu "
                         "bytes): its connection is closed",
                      static_cast<unsigned long long>(total), slot, m_seatBudget->Held(), m_seatBudget->Limit());
                FreeSeatBuffer(slot);
                // With part of a message lost the stream has no usable continuation, so the peer
                // has to connect again.
                if (const auto& seat = m_tcpManagers[size_t(slot)])
                    seat->DropPeers();
                return;
            }
            m_tcpReserved[size_t(slot)] = size_t(total);
            // Pages are touched only as the message arrives; reserved whole, it is not copied as it grows.
            buffer.reserve(size_t(total));
        }
        // Never goes past the end of this message; the rest of the packet belongs to the next one.
        const size_t take = size_t(std::min<uint64_t>(total - buffer.size(), length - offset));
        buffer.insert(buffer.end(), bytes + offset, bytes + offset + take);
        offset += take;
        if (buffer.size() < total)
            continue;
        // Only the image is accepted by this route. A message with another id is received in full
        // and discarded.
        if (buffer.size() >= 12 && ServerLoad<uint32_t>(buffer.data() + 8) == IStateProcessor::SupplementalImage)
        {
            const QV::FileHandle file(new MemoryFileNoCopy(buffer.data(), buffer.size()), {});
            file.Seek(sizeof(uint64_t));
            // An image that cannot be read is dropped, yet the stream goes on, since the length
            // has already told where the next message starts.
            try
            {
                StateProcessorRegister::ProcessState(&m_worldState, file, SkipGlobal(uint32_t(slot)));
            }
            catch (const std::exception&)
            {
            }
        }
        // Gives the reservation back and empties the same vector, so the reference above stays
        // valid for the next message.
        FreeSeatBuffer(slot);
    }
}

// [SECTION] Sending

MultiplayerServer::Outgoing MultiplayerServer::MakeDelta(const ClientRecord& client, const std::vector<char>& global,
                                                         const std::vector<char>& slotTable) const
{
    // Runs on the pool for several clients at once, so it only reads the server's data, which the
    // loop thread leaves alone while it waits.
    Outgoing message;
    const int32_t acked = client.ackedStateId;
    // Unsigned, so a difference below zero becomes a huge age and is refused. At state 40 a client
    // that acknowledged 10 has age 30 and can get a delta; one that acknowledged 5 has age 35 and
    // gets everything.
    const uint32_t age = uint32_t(m_stateId - acked);
    const Snapshot* base = nullptr;
    if (acked != 0 && age < 32)
        for (const Snapshot& snapshot : m_stateHistory)
            if (snapshot.stateId == acked)
                base = &snapshot;
    const size_t sizeDifference =
        base ? size_t(std::abs(int64_t(base->slotTable.size()) - int64_t(slotTable.size()))) : 0;
    // Both parts go the same way: without a base, or when the size of the slot table has changed
    // by the limit or more, the global block is sent whole as well.
    if (base && sizeDifference < k_slotTableDeltaLimit)
    {
        message.baseId = acked;
        message.blob1 = Delta(base->global, global);
        message.blob2 = Delta(base->slotTable, slotTable);
    }
    else
    {
        message.blob1 = global;
        message.blob2 = slotTable;
    }
    return message;
}

// Cuts the payload into full datagrams and returns the last sequence number used. Each datagram
// after the first repeats the first prefixSize bytes of the payload behind its header, so it shows
// by itself what it belongs to. The break positions must ascend. Works in the shared packet
// buffer, so it is for the loop thread alone.
uint32_t MultiplayerServer::SendFragmented(const ClientRecord& client, PacketType type, uint32_t sequence,
                                           bool advance, const std::vector<char>& payload, size_t prefixSize,
                                           const std::vector<size_t>& breakBefore)
{
    constexpr size_t k_room = PacketLayout::k_maxPacketSize;
    std::vector<Network::Packet> fragments;
    fragments.reserve(payload.size() / (k_room - PacketLayout::k_headerSize - prefixSize) + 2 + breakBefore.size());
    UDPPacketHeader header = HeaderFor(client, type);
    header.sequence = sequence;
    header.groupID = 0;
    header.groupSize = 1;
    size_t used = PacketLayout::k_headerSize;
    WireCodec::WriteHeader(m_packetBuffer.data(), header);
    size_t at = 0;
    // Stores the datagram being filled and begins the next one. The first datagram needs no added
    // prefix, because the payload itself starts with it.
    const auto close = [&] {
        fragments.emplace_back(m_packetBuffer.data(), used);
        // When advancing, each datagram can be acknowledged by its own number; otherwise the
        // fragments share one and differ by group position.
        if (advance)
            ++header.sequence;
        ++header.groupID;
        WireCodec::WriteHeader(m_packetBuffer.data(), header);
        used = PacketLayout::k_headerSize;
        std::memcpy(m_packetBuffer.data() + used, payload.data(), prefixSize);
        used += prefixSize;
    };
    size_t nextBreak = 0;
    while (at < payload.size())
    {
        // A field that must not be cut starts in the next datagram when fewer than 4 bytes are left.
        if (nextBreak < breakBefore.size() && at == breakBefore[nextBreak])
        {
            ++nextBreak;
            if (k_room - used < sizeof(uint32_t))
                close();
        }
        size_t take = std::min(payload.size() - at, k_room - used);
        // Stops exactly at the next break position, so the equality test at the top of the loop
        // cannot miss it.
        if (nextBreak < breakBefore.size())
            take = std::min(take, breakBefore[nextBreak] - at);
        std::memcpy(m_packetBuffer.data() + used, payload.data() + at, take);
        used += take;
        at += take;
        // A full datagram is closed only when more payload follows, so no empty one is left at the
        // end.
        if (used == k_room && at < payload.size())
            close();
    }
    fragments.emplace_back(m_packetBuffer.data(), used);
    if (fragments.size() > 1)
    {
        // The number of fragments is known only now, so it is written into the finished headers. A
        // single datagram keeps the group size of 1 set at the start.
        const uint16_t count = uint16_t(fragments.size());
        for (Network::Packet& fragment : fragments)
            std::memcpy(fragment.GetData() + PacketLayout::k_groupSizeOffset, &count, sizeof(count));
    }
    if (!m_stop && m_udpManager)
    {
        for (Network::Packet& fragment : fragments)
            fragment.SetDestination(client.port, client.address);
        // One hand-over for all of them: a full room's tick queues some three thousand datagrams.
        m_udpManager->Send(std::move(fragments));
    }
    return header.sequence;
}

// The payload is slot, state id, base id, then each blob behind its size. The first 8 bytes, slot
// and state id, are the prefix repeated in each datagram.
void MultiplayerServer::SendWorldState(ClientRecord& client, const Outgoing& message)
{
    std::vector<char> payload;
    payload.reserve(24 + message.blob1.size() + message.blob2.size());
    ServerAppend(payload, int32_t(client.slot));
    ServerAppend(payload, int32_t(m_stateId));
    ServerAppend(payload, message.baseId);
    ServerAppend(payload, uint32_t(message.blob1.size()));
    payload.insert(payload.end(), message.blob1.begin(), message.blob1.end());
    // The position of the second size, passed on as a break so that its 4 bytes stay in one
    // datagram. The first size lies near the start and is never cut.
    const size_t secondSize = payload.size();
    ServerAppend(payload, uint32_t(message.blob2.size()));
    payload.insert(payload.end(), message.blob2.begin(), message.blob2.end());
    const uint32_t first = client.localSequence;
    const uint32_t last = SendFragmented(client, PacketType::WorldStateDelta, first, true, payload, 8, {secondSize});
    client.localSequence = last + 1;
    // The range Acknowledge looks through. Four datagrams starting at 10 take 10 to 13, and the
    // next message starts at 14.
    client.sent.push_back({first, last, m_stateId});
    ++client.statesSent;
    // The oldest states are forgotten unacknowledged, so a silent client's list does not grow.
    while (client.sent.size() > k_keptStates)
        client.sent.pop_front();
}

// Built once a tick and shared by all clients. Each payload is the record id, slot, time, byte
// count and samples, 2,728 bytes in all.
std::vector<std::vector<char>> MultiplayerServer::VoicePayloads(const std::vector<uint32_t>& voiceSlots) const
{
    const char* audio = m_worldState.GetUserAudioBytes();
    std::vector<std::vector<char>> payloads(voiceSlots.size());
    for (size_t i = 0; i < voiceSlots.size(); ++i)
    {
        const uint32_t slot = voiceSlots[i];
        const char* entry = audio + size_t(slot) * StateSync::k_audioEntrySize;
        std::vector<char>& payload = payloads[i];
        payload.reserve(3 * sizeof(uint32_t) + sizeof(double) + k_relayedVoiceBytes);
        ServerAppend(payload, uint32_t(IStateProcessor::UserAudioBuffer));
        ServerAppend(payload, int32_t(slot));
        payload.insert(payload.end(), entry + StateSync::k_audioTimeOffset,
                       entry + StateSync::k_audioTimeOffset + sizeof(double));
        ServerAppend(payload, int32_t(k_relayedVoiceBytes));
        payload.insert(payload.end(), entry, entry + k_relayedVoiceBytes);
    }
    return payloads;
}

// A client gets all the payloads, its own slot's among them. Voice is what gives way under load,
// since the world states of the tick are already queued.
void MultiplayerServer::RelayVoice(ClientRecord& client, const std::vector<std::vector<char>>& payloads)
{
    if (m_udpManager && m_udpManager->GetSendQueueDepth() > k_voiceQueueLimit)
    {
        ++m_voiceSkipped;
        return;
    }
    // Voice does not use up sequence numbers: every fragment carries the next one.
    for (const std::vector<char>& payload : payloads)
        SendFragmented(client, PacketType::StateUpdates, client.localSequence, false, payload, 8, {});
}

// False means one thing only: the budget has no room yet and the caller should try again. An image
// that cannot be read also returns true, so it is not tried each tick.
bool MultiplayerServer::QueueImage(uint32_t toSlots)
{
    const QV::FileHandle& image = m_worldState.GetSupplementalImage();
    const std::string& name = m_worldState.GetSupplementalImageName();
    const uint64_t imageSize = image.GetSize();
    // The 24 bytes are message length 8, record id 4, name length 4 and image size 8. A name of 8
    // bytes and an image of 1,000 make 1,032.
    const size_t messageSize = size_t(24 + name.size() + imageSize);
    // An image of the same name is reused as already cut, so sending it to a newcomer takes
    // nothing more from the budget.
    if (!m_outgoingImage || m_outgoingImage->name != name)
    {
        // The server's own hold of the older image goes first; seats still writing it keep theirs.
        m_outgoingImage.reset();
        if (!m_seatBudget->TryTake(messageSize))
        {
            // The seats still writing older images let them go: their peers are dropped, and each gets this
            // image when it connects again.
            for (int slot = 1; slot < WireCodec::k_userSlots; ++slot)
                if (const auto& seat = m_tcpManagers[size_t(slot)]; seat && seat->GetQueuedBytes() > 0)
                {
                    Print(1, "S: The seat of slot %d still holds %zu bytes of an older image: its connection is "
                             "closed for the new one",
                          slot, seat->GetQueuedBytes());
                    seat->ClearSendQueue();
                    seat->DropPeers();
                }
            // Clearing the queues may have released older images at once, so the second attempt
            // can succeed straight away.
            if (!m_seatBudget->TryTake(messageSize))
            {
                // Taken again at the next ticks, once the seats' writes have let the older images go.
                if (!m_imageWaitLogged)
                    Print(1, "S: The image \"%s\" (%zu bytes) waits: the seats hold %zu of %zu bytes", name.c_str(),
                          messageSize, m_seatBudget->Held(), m_seatBudget->Limit());
                m_imageWaitLogged = true;
                return false;
            }
        }
        m_imageWaitLogged = false;
        // From here on the object owns the bytes taken above, and they go back however this
        // function is left.
        auto outgoing = std::make_shared<OutgoingImage>(m_seatBudget, messageSize, name);
        std::vector<char> head;
        ServerAppend(head, uint64_t(messageSize));
        ServerAppend(head, uint32_t(IStateProcessor::SupplementalImage));
        ServerAppend(head, int32_t(name.size()));
        head.insert(head.end(), name.begin(), name.end());
        ServerAppend(head, imageSize);
        // The pieces are cut straight from the image: the message is never held whole beside them.
        std::vector<char> piece;
        piece.reserve(PacketLayout::k_streamPieceSize);
        // Null when the image has no bytes in memory to point at; it is then read in order from
        // its start.
        const char* bytes = image.GetPointerConst();
        if (!bytes)
            image.Seek(0);
        size_t headAt = 0;
        uint64_t imageAt = 0;
        while (headAt < head.size() || imageAt < imageSize)
        {
            piece.clear();
            // The head goes first and the image fills what is left of the piece, so one piece can
            // hold both. Only the last piece can be shorter than the full size.
            const size_t fromHead = std::min(head.size() - headAt, PacketLayout::k_streamPieceSize);
            piece.insert(piece.end(), head.begin() + std::ptrdiff_t(headAt), head.begin() + std::ptrdiff_t(headAt + fromHead));
            headAt += fromHead;
            const size_t fromImage =
                size_t(std::min<uint64_t>(imageSize - imageAt, PacketLayout::k_streamPieceSize - piece.size()));
            if (fromImage > 0)
            {
                const size_t start = piece.size();
                piece.resize(start + fromImage);
                if (bytes)
                    std::memcpy(piece.data() + start, bytes + imageAt, fromImage);
                else if (!image.Read(piece.data() + start, fromImage))
                    return true; // an image that cannot be read is not sent
                imageAt += fromImage;
            }
            outgoing->pieces.emplace_back(piece.data(), piece.size());
        }
        // Put in place only when all pieces are cut, so seats never see a partial image.
        m_outgoingImage = std::move(outgoing);
    }
    for (int slot = 1; slot < WireCodec::k_userSlots; ++slot)
        if ((toSlots >> slot & 1u) && m_tcpManagers[size_t(slot)])
            QueueOnSeat(slot);
    return true;
}

// Seats queue the same pieces; the shared pointer passed with them is the hold that keeps the
// pieces and their budget bytes alive. Used for a new image and for a seat that connected again.
void MultiplayerServer::QueueOnSeat(int slot)
{
    const auto& seat = m_tcpManagers[size_t(slot)];
    if (!seat || !m_outgoingImage)
        return;
    // Read before sending, which may empty the queue, so that the message can tell how far behind
    // the seat was.
    const size_t before = seat->GetQueuedBytes();
    const Network::TCPPacketManager::MessageQueued queued = seat->SendMessage(m_outgoingImage->pieces, m_outgoingImage);
    if (queued.peerDropped)
        Print(1, "S: The seat of slot %d fell behind (%zu bytes queued): its connection is closed, and it gets the "
                 "newest image when it connects again",
              slot, before);
    else if (queued.skipped > 0)
        Print(1, "S: The seat of slot %d fell behind: it skips %zu older image(s) for the newest", slot, queued.skipped);
}

// Runs when the last client has left, so that the next one to join does not find the old project,
// its shader and colour settings, or its image.
void MultiplayerServer::ResetRoomState()
{
    StateSync::StateSlotTable& slots = m_worldState.GetSlots();
    slots.Set<StateSync::Slot::OpenedProject>({});
    slots.Set<StateSync::Slot::AttachedProject>({});
    slots.Set<StateSync::Slot::ShaderUniforms>({});
    slots.Set<StateSync::Slot::AttachedShaderUniforms>({});
    m_worldState.Set(StateSync::Global::ShaderVariant, -1);
    m_worldState.Set(StateSync::Global::AttachedShaderVariant, -1);
    m_worldState.Set(StateSync::Global::ColorPalette, -1);
    m_worldState.Set(StateSync::Global::AttachedColorPalette, -1);
    m_worldState.Set(StateSync::Global::ColorMatrix, glm::ivec4(-1));
    m_worldState.Set(StateSync::Global::AttachedColorMatrix, glm::ivec4(-1));
    m_worldState.SetSupplementalImage("", QV::FileHandle(new MemoryFileAppenable(), {}));
    // Drops the server's own hold; the bytes return to the budget once no seat holds the image
    // either.
    m_outgoingImage.reset();
    m_imagePending = 0;
}

// Turns the project about the vertical line, parallel to z, through its own position, at half a
// radian a second, a full turn in about 12.6 seconds.
void MultiplayerServer::Spin(double dt)
{
    glm::mat4 transform = m_worldState.Get(StateSync::Global::ProjectTransformation);
    const glm::vec3 position(transform[3]);
    // The translation is taken off before the turn and put back after it; otherwise the project
    // would circle the origin.
    transform[3] = glm::vec4(0.0f, 0.0f, 0.0f, transform[3][3]);
    // The minus sign makes it clockwise as seen from the positive z side: a step of 0.1 seconds
    // turns it by -0.05 radians.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), float(dt * -0.5), glm::vec3(0.0f, 0.0f, 1.0f));
    m_worldState.Set(StateSync::Global::ProjectTransformation,
                     glm::translate(glm::mat4(1.0f), position) * turn * transform);
}

// The reporter is called on the loop thread, so a slow one delays the tick.
void MultiplayerServer::ReportStatus()
{
    if (m_statusReporter)
        m_statusReporter(StatusReportBody(m_clients.size()));
}

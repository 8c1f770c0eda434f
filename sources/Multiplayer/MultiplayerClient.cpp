// The multiplayer client's life cycle, its frame step and its outgoing packets. The setters are in
// MultiplayerClientUpdates.cpp.
//
// Packets of one frame, in order:
// 1. Setters append records to the current packet; a record that does not fit queues the packet in
//    m_outgoing and starts the next one (next sequence number). A collection sent whole queues the current
//    packet, then its fragments, and starts a fresh packet after them.
// 2. While connected, the frame step first copies every record that has waited k_resendSeconds for its
//    acknowledgement into the current packet (MultiplayerClient.h, Resending).
//    It then queues the current packet too and starts the next one, then hands every queued packet
//    to the transport with the acknowledgement of what has arrived so far written into its header
//    (Connected, Paused; each is kept in m_awaitingAck) or writes it into the recording
//    stream (Recording), or drops them (Initialized). A connected client without any packet sends a
//    keep-alive instead.
// 3. Beyond k_keptPackets the oldest kept packet is dropped (sent again first when its retries byte allows).
// 4. The first record of each kept packet is applied to the live world state again, up to the first packet
//    without records, so that the server's next state does not undo the user's change on screen.

#include "Multiplayer/MultiplayerClient.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/WireCodec.h"
#include "Platform/Clock.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextMarkup.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

int64_t MonotonicWholeSeconds()
{
    return int64_t(std::floor(Platform::MonotonicSeconds()));
}

std::string DottedAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

uint16_t GroupSizeOf(const Network::Packet& packet)
{
    uint16_t size = 0;
    std::memcpy(&size, packet.GetData() + PacketLayout::k_groupSizeOffset, sizeof(size));
    return size;
}

} // namespace

uint64_t PacketWallSeconds()
{
    return uint64_t(Platform::WallSeconds());
}

QV::FileHandle ConstructPacketBody(std::vector<char>& buffer, UDPPacketHeader header)
{
    if (buffer.size() < PacketLayout::k_headerSize)
        buffer.resize(PacketLayout::k_headerSize);
    header.time = PacketWallSeconds();
    std::memcpy(buffer.data(), PacketLayout::k_protocolId, sizeof(PacketLayout::k_protocolId));
    std::memcpy(buffer.data() + sizeof(PacketLayout::k_protocolId), &header, sizeof(header));
    QV::FileHandle body(new MemoryFileNoCopy(buffer.data(), buffer.size()), {});
    body.Seek(PacketLayout::k_headerSize);
    return body;
}

MultiplayerClient::MultiplayerClient(StateSync::WorldState* worldState, ClientTransportFactory transport)
    : m_makeTransport(std::move(transport)),
      m_worldState(worldState),
      m_packetBuffer(PacketLayout::k_maxPacketSize),
      m_encodeFile(new MemoryFileAppenable(), {})
{
}

MultiplayerClient::~MultiplayerClient() = default;

// [SECTION] Life cycle

void MultiplayerClient::Init()
{
    if (m_transport)
        return;
    const int port = ConfigManager::GetIntVariable("localUDP");
    const uint16_t localPort = port > 0 && port <= UINT16_MAX ? uint16_t(port) : 0;
    m_transport = m_makeTransport ? m_makeTransport(localPort) : nullptr;
    if (!m_transport)
        m_transport = std::make_shared<NullClientTransport>();
    // Records of an earlier session never reach the new one.
    m_hasUpdatePacket = false;
    m_packetPosition = 0;
    m_recordCount = 0;
    m_unacknowledged.clear();
    m_outgoing.clear();
    m_recordingQueue.clear();
    m_awaitingAck.clear();
    m_receivedSequences.clear();
    m_remoteSequence = 0;
    ClearReceiving();
    m_state = Initialized;
    m_userId = -1;
    m_joinFailure = JoinFailure::None;
    m_time = 0.0;
    if (m_worldState)
        m_worldState->Reset();
}

void MultiplayerClient::Connect(ServerInfo server, const std::string& accessCode)
{
    m_areMenusDirty = {true, true};
    m_isMuted = true;
    if (!server.accessCode.empty() && server.accessCode != accessCode)
    {
        Print(0, "%lu", static_cast<unsigned long>(m_serverInfo.address));
        return;
    }
    m_serverInfo = std::move(server);
    m_discovering = false;
    m_state = Connected;
    m_lastHeardTime = MonotonicWholeSeconds();
    m_joined = false;
    m_heardRoomFull = false;
    m_joinStartedAt = m_lastHeardTime;
    m_joinFailure = JoinFailure::None;
    m_localSequence = 0;
    m_remoteSequence = 0;
    m_receivedSequences.clear();
    // Sequence numbers start again: nothing of an earlier server waits for their acknowledgements.
    m_unacknowledged.clear();
    Print(0, "%lu", static_cast<unsigned long>(m_serverInfo.address));
}

void MultiplayerClient::Disconnect()
{
    m_serverInfo = ServerInfo();
    m_state = Offline;
    m_userId = -1;
    m_unacknowledged.clear();
    if (m_transport)
        m_transport->Close();
    m_areMenusDirty = {true, true};
    m_isMuted = false;
}

void MultiplayerClient::Deinit()
{
    m_transport.reset();
}

void MultiplayerClient::Record(QV::FileHandle file)
{
    m_state = Recording;
    m_recordingFile = std::move(file);
    m_userId = 0;
    m_recordedProjects.clear();
}

std::vector<ServerInfo> MultiplayerClient::GetLocalServerList() const
{
    std::vector<ServerInfo> servers;
    servers.reserve(m_localServers.size());
    for (const auto& [address, server] : m_localServers)
        servers.push_back(server);
    return servers;
}

// [SECTION] Frame step

void MultiplayerClient::Update(float dt)
{
    m_time += dt;
    if (m_state == Offline)
        return;
    if (m_state == Connected)
        PublishLocalUser();
    ReceivePackets();
    if (m_transport && m_transport->TakeStreamRefused())
        m_showTCPWarning = true;

    switch (m_state)
    {
    case Initialized:
        m_outgoing.clear();
        m_awaitingAck.clear();
        break;
    case Connected:
    case Paused:
        if (m_state == Connected && !m_joined && MonotonicWholeSeconds() - m_joinStartedAt > k_serverTimeoutSeconds)
        {
            // A server that keeps refusing is heard all along: the join ends on its own clock, and says why.
            const ServerInfo refused = m_serverInfo;
            const JoinFailure failure = m_heardRoomFull ? JoinFailure::RoomFull : JoinFailure::NoAnswer;
            Disconnect();
            Deinit();
            m_joinFailure = failure;
            m_failedServerName = refused.name;
            Print(0, "C: Could not join %s (%s): %s", refused.name.c_str(), DottedAddress(refused.address).c_str(),
                  failure == JoinFailure::RoomFull ? "the room is full" : "the server did not answer");
        }
        else if (MonotonicWholeSeconds() - m_lastHeardTime > k_serverTimeoutSeconds)
        {
            const ServerInfo lost = m_serverInfo;
            Disconnect();
            Deinit();
            Print(0, "C: Lost connection with %s (%s)", lost.name.c_str(), DottedAddress(lost.address).c_str());
        }
        else
        {
            if (m_state == Connected)
                ResendUnacknowledged();
            FlushAndSend();
        }
        break;
    case Recording:
        FlushAndRecord();
        break;
    default:
        break;
    }

    TrimAwaitingAck();
    while (m_stateHistory.size() > k_keptPackets)
        m_stateHistory.pop_front();
    if (m_state == Paused)
        m_awaitingAck.clear();
    else
        ReapplyUnacknowledged();
}

std::string MultiplayerClient::JoinStatusLine() const
{
    const std::string server = QV::EscapeMarkup(m_serverInfo.name);
    if (m_state == Connected && !m_joined)
        return m_heardRoomFull ? "<b>Waiting for a place in " + server + ": the room is full</b>"
                               : "<b>Joining " + server + "...</b>";
    if (m_state == Offline && m_joinFailure != JoinFailure::None)
        return "<b>Could not join " + QV::EscapeMarkup(m_failedServerName) + ": " +
               (m_joinFailure == JoinFailure::RoomFull ? "the room is full" : "the server did not answer") + "</b>";
    return {};
}

void MultiplayerClient::PublishLocalUser()
{
    UpdateUserName(ConfigManager::GetStringVariable("avatarName"));
    UpdateUserAffiliation(ConfigManager::GetStringVariable("avatarAffiliation"));
    UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
    UpdateIsMuted();
    UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                         uint8_t(ConfigManager::GetIntVariable("avatarGlbVersion")), false);
}

void MultiplayerClient::FlushAndSend()
{
    if (m_hasUpdatePacket)
    {
        PushUpdatePacket();
        StartUpdatePacket(NewUDPPacketHeader(PacketType::StateUpdates));
    }
    if (m_outgoing.empty())
    {
        std::vector<char> keepAlive(PacketLayout::k_headerSize);
        ConstructPacketBody(keepAlive, NewUDPPacketHeader(PacketType::KeepAlive));
        SendDatagram(AddressedToServer(Network::Packet(keepAlive.data(), keepAlive.size())));
        return;
    }
    for (Network::Packet& packet : m_outgoing)
    {
        // The acknowledgement goes out as it stands now. A packet's header was written when the packet was
        // begun, the current one at the end of the last frame and one sent again frames before: a client whose
        // frames are further apart than the server keeps its states would acknowledge only states the server
        // has already forgotten, and never count as having acknowledged one. A copy is stamped: the bytes of a
        // packet sent again may still wait in the transport's queue.
        if (packet.GetLength() >= PacketLayout::k_headerSize &&
            std::memcmp(packet.GetData(), PacketLayout::k_protocolId, sizeof(PacketLayout::k_protocolId)) == 0)
        {
            Network::Packet stamped(packet.GetData(), packet.GetLength());
            stamped.SetDestination(packet.GetPort(), packet.GetAddress());
            const uint32_t ack = m_remoteSequence;
            const uint32_t bitfield = AckBitfield(ack);
            std::memcpy(stamped.GetData() + PacketLayout::k_ackOffset, &ack, sizeof(ack));
            std::memcpy(stamped.GetData() + PacketLayout::k_ackBitfieldOffset, &bitfield, sizeof(bitfield));
            packet = std::move(stamped);
        }
        SendDatagram(packet);
        m_awaitingAck.push_back(std::move(packet));
    }
    m_outgoing.clear();
}

// The packets closed while recording wait as entries without their time; packets queued before recording
// began follow them.
void MultiplayerClient::FlushAndRecord()
{
    if (m_hasUpdatePacket)
    {
        PushUpdatePacket();
        StartUpdatePacket(NewUDPPacketHeader(PacketType::StateUpdates));
    }
    for (QueuedRecords& queued : m_recordingQueue)
    {
        AppendRecordingEntry(queued.bytes.data() + queued.from, queued.size);
        if (queued.bytes.size() == PacketLayout::k_maxPacketSize)
            m_spareBuffers.push_back(std::move(queued.bytes));
    }
    m_recordingQueue.clear();
    for (const Network::Packet& packet : m_outgoing)
        if (packet.GetLength() >= PacketLayout::k_headerSize)
            AppendRecordingEntry(packet.GetData() + PacketLayout::k_headerSize,
                                 packet.GetLength() - PacketLayout::k_headerSize);
    m_outgoing.clear();
}

void MultiplayerClient::TrimAwaitingAck()
{
    while (m_awaitingAck.size() > k_keptPackets)
    {
        Network::Packet oldest = std::move(m_awaitingAck.front());
        m_awaitingAck.pop_front();
        if (oldest.GetLength() <= PacketLayout::k_retriesOffset)
            continue;
        uint8_t& retries = reinterpret_cast<uint8_t&>(oldest.GetData()[PacketLayout::k_retriesOffset]);
        if (retries > 0)
        {
            --retries;
            m_outgoing.push_back(oldest);
        }
    }
}

// [SECTION] Resending

void MultiplayerClient::AwaitRecordsOfPacket()
{
    if (m_state != Connected || m_recordCount == 0)
        return;
    uint32_t sequence = 0;
    std::memcpy(&sequence, m_packetBuffer.data() + sizeof(PacketLayout::k_protocolId) + offsetof(UDPPacketHeader, sequence),
                sizeof(sequence));
    for (size_t i = 0; i < m_recordCount; ++i)
    {
        const size_t from = m_recordStarts[i];
        const size_t to = i + 1 < m_recordCount ? m_recordStarts[i + 1] : m_packetPosition;
        AwaitRecord(m_packetBuffer.data() + from, to - from, sequence);
    }
}

std::optional<MultiplayerClient::RecordKey> MultiplayerClient::KeyOf(const char* record, size_t size)
{
    if (size < sizeof(uint32_t))
        return std::nullopt;
    RecordKey key;
    std::memcpy(&key.id, record, sizeof(key.id));
    // A voice frame is worth nothing late.
    if (key.id == IStateProcessor::UserAudioBuffer)
        return std::nullopt;
    if (key.id == IStateProcessor::WhiteboardStrokes || key.id == IStateProcessor::MaskStrokes ||
        key.id == IStateProcessor::DrawingPoints)
        key.event = ++m_recordSerial;
    else if (const IStateProcessor* processor = StateProcessorRegister::GetProcessor(key.id);
             processor && !processor->IsGlobalState() && size >= 2 * sizeof(uint32_t))
        std::memcpy(&key.user, record + sizeof(uint32_t), sizeof(key.user));
    return key;
}

void MultiplayerClient::AwaitRecord(const char* record, size_t size, uint32_t sequence)
{
    const std::optional<RecordKey> key = KeyOf(record, size);
    if (!key)
        return;
    UnacknowledgedRecord& waiting = m_unacknowledged[*key];
    waiting.bytes.assign(record, record + size);
    waiting.sequence = sequence;
    waiting.sentAt = m_time;
    waiting.order = ++m_recordSerial;
    if (m_unacknowledged.size() > k_maxUnacknowledgedRecords)
    {
        auto oldest = m_unacknowledged.begin();
        for (auto it = m_unacknowledged.begin(); it != m_unacknowledged.end(); ++it)
            if (it->second.order < oldest->second.order)
                oldest = it;
        m_unacknowledged.erase(oldest);
    }
}

void MultiplayerClient::AcknowledgeRecords(uint32_t ack, uint32_t bitfield)
{
    std::erase_if(m_unacknowledged, [&](const auto& entry) {
        return WireCodec::AckWindow::Acknowledges(ack, bitfield, entry.second.sequence);
    });
}

// In the order they first went, so that the server applies them as the user made them.
void MultiplayerClient::ResendUnacknowledged()
{
    // The records of the current packet are newer than any that wait: what they replace is not sent again.
    for (size_t i = 0; i < m_recordCount; ++i)
    {
        const size_t from = m_recordStarts[i];
        const size_t to = i + 1 < m_recordCount ? m_recordStarts[i + 1] : m_packetPosition;
        if (const std::optional<RecordKey> key = KeyOf(m_packetBuffer.data() + from, to - from); key && !key->event)
            m_unacknowledged.erase(*key);
    }
    std::vector<std::pair<uint64_t, std::vector<char>>> due;
    for (auto it = m_unacknowledged.begin(); it != m_unacknowledged.end();)
    {
        if (m_time - it->second.sentAt < k_resendSeconds)
        {
            ++it;
            continue;
        }
        due.emplace_back(it->second.order, std::move(it->second.bytes));
        it = m_unacknowledged.erase(it);
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, record] : due)
    {
        if (record.size() <= k_maxRecordInPacket)
            std::memcpy(ReserveRecord(record.size()), record.data(), record.size());
        else
        {
            CheckUpdatePacketSize(PacketLayout::k_maxPacketSize + 1);
            WriteRecordFragments(record.data(), record.size());
        }
    }
}

const std::vector<uint32_t>& MultiplayerClient::NeverReappliedIds()
{
    using T = IStateProcessor;
    static const std::vector<uint32_t> ids = {
        T::HeadTransform,    T::HandleTransforms,      T::TimepointID,     T::AttachedTimepointID,
        T::IsMoviePlaying,   T::IsAttachedMoviePlaying, T::FrameHz,         T::AttachedFrameHz,
        T::MultiTrackingHash, T::IsMirrorModeEnabled,  T::UserAudioBuffer, T::ShaderUniforms,
        T::AttachedShaderUniforms, T::UserGeometry,    T::CountingPoints,  T::ArrowDecorations,
        T::BoxDecorations,   T::MultiTrackingSeries,   T::DrawingPoints};
    return ids;
}

// Only whole records are applied: a fragment holds a piece of a payload behind the state id, which read as a
// record would put another value into the live state.
void MultiplayerClient::ReapplyUnacknowledged()
{
    if (!m_worldState)
        return;
    const std::vector<uint32_t>& skipped = NeverReappliedIds();
    for (const Network::Packet& packet : m_awaitingAck)
    {
        const size_t length = packet.GetLength();
        if (length <= PacketLayout::k_headerSize + 1 ||
            std::memcmp(packet.GetData(), PacketLayout::k_protocolId, sizeof(PacketLayout::k_protocolId)) != 0)
            break;
        if (length < PacketLayout::k_headerSize + sizeof(uint32_t) || GroupSizeOf(packet) != 1)
            continue;
        uint32_t id = 0;
        std::memcpy(&id, packet.GetData() + PacketLayout::k_headerSize, sizeof(id));
        if (std::find(skipped.begin(), skipped.end(), id) != skipped.end())
            continue;
        const QV::FileHandle record(new MemoryFileNoCopy(const_cast<char*>(packet.GetData()), length), {});
        record.Seek(PacketLayout::k_headerSize);
        try
        {
            StateProcessorRegister::ProcessState(m_worldState, record, false);
        }
        catch (const std::exception&)
        {
            // Own records are complete; one that is not changes nothing.
        }
    }
}

void MultiplayerClient::SendDatagram(const Network::Packet& packet)
{
    if (m_transport)
        m_transport->Send(packet);
}

Network::Packet MultiplayerClient::AddressedToServer(Network::Packet packet) const
{
    packet.SetDestination(m_serverInfo.port, m_serverInfo.address);
    return packet;
}

// [SECTION] Update packets

uint32_t MultiplayerClient::AckBitfield(uint32_t ack) const
{
    return WireCodec::AckBitfield(m_receivedSequences, ack);
}

UDPPacketHeader MultiplayerClient::NewUDPPacketHeader(PacketType type)
{
    UDPPacketHeader header;
    header.sequence = m_localSequence++;
    header.ack = m_remoteSequence;
    header.ackBitfield = AckBitfield(header.ack);
    header.type = type;
    return header;
}

void MultiplayerClient::StartUpdatePacket(const UDPPacketHeader& header)
{
    const uint64_t time = PacketWallSeconds();
    char* at = m_packetBuffer.data();
    std::memcpy(at, PacketLayout::k_protocolId, sizeof(PacketLayout::k_protocolId));
    at += sizeof(PacketLayout::k_protocolId);
    // Field by field: the header was just written that way, and a wide read of it would wait for those writes.
    // Each field is taken by value: the header is packed, and a reference to a field may be misaligned.
    const auto put = [at](size_t offset, auto value) { std::memcpy(at + offset, &value, sizeof(value)); };
    put(offsetof(UDPPacketHeader, sequence), header.sequence);
    put(offsetof(UDPPacketHeader, ack), header.ack);
    put(offsetof(UDPPacketHeader, ackBitfield), header.ackBitfield);
    put(offsetof(UDPPacketHeader, type), header.type);
    put(offsetof(UDPPacketHeader, retries), header.retries);
    put(offsetof(UDPPacketHeader, time), time);
    put(offsetof(UDPPacketHeader, clientSlots), header.clientSlots);
    put(offsetof(UDPPacketHeader, groupID), header.groupID);
    put(offsetof(UDPPacketHeader, groupSize), header.groupSize);
    static_assert(sizeof(UDPPacketHeader) == offsetof(UDPPacketHeader, groupSize) + sizeof(uint16_t));
    m_packetPosition = PacketLayout::k_headerSize;
    m_hasUpdatePacket = true;
    m_recordCount = 0;
}

void MultiplayerClient::CheckUpdatePacketSize(uint64_t size)
{
    if (m_hasUpdatePacket && size + m_packetPosition <= PacketLayout::k_maxPacketSize)
        return;
    if (m_hasUpdatePacket)
        PushUpdatePacket();
    StartUpdatePacket(NewUDPPacketHeader(PacketType::StateUpdates));
}

void MultiplayerClient::PushUpdatePacket()
{
    if (m_state == Recording)
        QueuePacketBufferForRecording();
    else
    {
        AwaitRecordsOfPacket();
        m_outgoing.push_back(AddressedToServer(Network::Packet(m_packetBuffer.data(), m_packetPosition)));
    }
    m_recordCount = 0;
}

void MultiplayerClient::PushUpdatePacket(Network::Packet& packet)
{
    packet.SetDestination(m_serverInfo.port, m_serverInfo.address);
    if (m_state == Recording && packet.GetLength() >= PacketLayout::k_headerSize)
        QueueForRecording(packet.GetData() + PacketLayout::k_headerSize,
                          packet.GetLength() - PacketLayout::k_headerSize);
    else
        m_outgoing.push_back(packet);
}

void MultiplayerClient::QueueForRecording(const char* records, size_t size)
{
    m_recordingQueue.push_back({std::vector<char>(records, records + size), 0, size});
}

void MultiplayerClient::QueuePacketBufferForRecording()
{
    const size_t size = m_packetPosition - PacketLayout::k_headerSize;
    std::vector<char> next;
    if (m_spareBuffers.empty())
        next.resize(PacketLayout::k_maxPacketSize);
    else
    {
        next = std::move(m_spareBuffers.back());
        m_spareBuffers.pop_back();
    }
    m_recordingQueue.push_back({std::move(m_packetBuffer), PacketLayout::k_headerSize, size});
    m_packetBuffer = std::move(next);
}

void MultiplayerClient::WritePendingPacketFragments(QV::FileHandle& file, bool recordsOnly)
{
    const size_t start = recordsOnly ? 0 : PacketLayout::k_headerSize;
    const size_t size = file.GetSize();
    if (size <= start)
        return;
    std::vector<char> record(size - start);
    file.Seek(start);
    if (!file.Read(record.data(), record.size()))
        return;
    if (m_state != Recording && (!m_hasUpdatePacket || m_packetPosition != PacketLayout::k_headerSize))
        CheckUpdatePacketSize(PacketLayout::k_maxPacketSize + 1);
    WriteRecordFragments(record.data(), record.size());
}

// The caller has started a fresh current packet (CheckUpdatePacketSize with more than a packet holds).
void MultiplayerClient::WriteRecordFragments(const char* record, size_t size)
{
    if (m_state == Recording)
    {
        AppendRecordingEntry(record, size);
        return;
    }
    if (size < sizeof(uint32_t))
        return;
    if (size > k_maxMessageSize)
    {
        uint32_t id = 0;
        std::memcpy(&id, record, sizeof(id));
        Print(2, "C: Record %u of %zu bytes not sent: longer than the largest message (%zu bytes)", id, size,
              k_maxMessageSize);
        return;
    }

    const UDPPacketHeader first = [&] {
        UDPPacketHeader header;
        std::memcpy(&header, m_packetBuffer.data() + sizeof(PacketLayout::k_protocolId), sizeof(header));
        return header;
    }();
    std::vector<Network::Packet> kept;
    std::memcpy(m_packetBuffer.data() + m_packetPosition, record, sizeof(uint32_t));
    m_packetPosition += sizeof(uint32_t);
    size_t offset = sizeof(uint32_t);
    size_t room = PacketLayout::k_maxPacketSize - m_packetPosition;
    while (room < size - offset)
    {
        std::memcpy(m_packetBuffer.data() + m_packetPosition, record + offset, room);
        offset += room;
        m_packetPosition += room;
        kept.emplace_back(m_packetBuffer.data(), m_packetPosition);
        UDPPacketHeader next = first;
        next.sequence = m_localSequence - 1;
        next.ack = m_remoteSequence;
        next.ackBitfield = AckBitfield(next.ack);
        next.groupID = uint16_t(kept.size());
        next.groupSize = 1;
        StartUpdatePacket(next);
        std::memcpy(m_packetBuffer.data() + m_packetPosition, record, sizeof(uint32_t));
        m_packetPosition += sizeof(uint32_t);
        room = PacketLayout::k_maxPacketSize - m_packetPosition;
    }
    std::memcpy(m_packetBuffer.data() + m_packetPosition, record + offset, size - offset);
    m_packetPosition += size - offset;
    kept.emplace_back(m_packetBuffer.data(), m_packetPosition);
    StartUpdatePacket(NewUDPPacketHeader(PacketType::StateUpdates));

    if (kept.size() > 1)
    {
        const uint16_t count = uint16_t(kept.size());
        for (Network::Packet& packet : kept)
            std::memcpy(packet.GetData() + PacketLayout::k_groupSizeOffset, &count, sizeof(count));
    }
    for (Network::Packet& packet : kept)
        m_outgoing.push_back(AddressedToServer(std::move(packet)));
    if (m_state == Connected)
        AwaitRecord(record, size, first.sequence);
}

void MultiplayerClient::AppendRecordingEntry(const char* bytes, size_t size)
{
    if (size > UINT32_MAX)
    {
        Print(2, "C: A recording entry of %zu bytes is longer than a recording holds; not recorded", size);
        return;
    }
    char head[sizeof(double) + sizeof(uint32_t)];
    const uint32_t count = uint32_t(size);
    std::memcpy(head, &m_time, sizeof(double));
    std::memcpy(head + sizeof(double), &count, sizeof(count));
    m_recordingFile.Write(head, sizeof(head));
    if (size != 0)
        m_recordingFile.Write(bytes, size);
}

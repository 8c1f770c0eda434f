// The multiplayer client's receiving side: discovery replies, the server's world-state messages and voice
// records, and the image over TCP.
//
// World-state messages. The server sends every tick the whole state, as a complete state (base 0) or as a
// patch of the global block and of the serialised slot table against a state the client acknowledged. The
// client keeps the last state received (without local changes) and the ones it replaced, 33 at most, each as
// bytes of its own, and patches the one the message names. A message that cannot be read, whose base is not
// kept, whose patch does not apply, or whose result is not a global block or a readable slot table changes
// nothing and its datagram is not acknowledged, so the server keeps sending against an older base and, once
// that is too old, a complete state. A message cut into fragments is acknowledged by the datagram that
// completes it; the fragments of one message are merged in fragment order, each without the 42 bytes it
// repeats (protocol id, header, slot, state id), and fragment groups older than the applied state are dropped.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/WireCodec.h"
#include "Multiplayer/bdelta.h"
#include "Platform/Clock.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace MultiplayerClientNetworkLocal
{

std::string ClientDottedAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

template<class T> T ClientLoad(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template<class T> void ClientAppend(std::vector<char>& out, const T& value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The patched bytes, or nothing when the patch does not apply.
std::optional<std::vector<char>> ClientPatch(const std::vector<char>& base, const std::vector<char>& patch)
{
    void* data = nullptr;
    uint64_t size = 0;
    if (bdelta_apply(base.data(), base.size(), patch.data(), patch.size(), &data, &size) != BDELTA_OK)
        return std::nullopt;
    std::vector<char> out(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    std::free(data);
    return out;
}

// Offsets within a datagram: the header, then a world-state message's slot and state id, or an update
// fragment's state id and (voice) user slot.
constexpr size_t k_header = PacketLayout::k_headerSize;
constexpr size_t k_repeatedPrefix = k_header + 2 * sizeof(uint32_t);
// A voice record: id, slot, float64 time, uint32 count, at most 2,712 bytes; in at most this many fragments.
constexpr uint16_t k_maxVoiceFragments = 4;
constexpr uint16_t k_maxMessageFragments = uint16_t(
    std::min<size_t>(UINT16_MAX, 8388608 / (PacketLayout::k_maxPacketSize - k_repeatedPrefix) + 1));
// Datagrams one frame step takes at most; the rest waits for the next frame.
constexpr int k_maxDatagramsPerFrame = 20000;
constexpr int k_maxStreamPiecesPerFrame = 4096;

// The bytes of one slot of a serialised slot table (uint64 count, the offsets as uint64, uint64 length, the data),
// empty when the table does not hold it.
std::string_view SerialisedSlot(const std::vector<char>& table, int slot)
{
    uint64_t count = 0;
    if (table.size() < sizeof(count))
        return {};
    std::memcpy(&count, table.data(), sizeof(count));
    const size_t offsets = sizeof(uint64_t);
    const size_t data = offsets + size_t(std::min<uint64_t>(count, 64)) * sizeof(uint64_t) + sizeof(uint64_t);
    if (count > 64 || uint64_t(slot) >= count || table.size() < data)
        return {};
    uint64_t from = 0, to = table.size() - data;
    std::memcpy(&from, table.data() + offsets + size_t(slot) * sizeof(uint64_t), sizeof(from));
    if (uint64_t(slot) + 1 < count)
        std::memcpy(&to, table.data() + offsets + size_t(slot + 1) * sizeof(uint64_t), sizeof(to));
    if (from > to || to > table.size() - data)
        return {};
    return std::string_view(table.data() + data + from, size_t(to - from));
}

// Whether a serialised slot table's whiteboard strokes are the empty list, seen from its offsets and those bytes
// alone (no slot decoded); false when the table does not tell.
bool HoldsNoStrokes(const std::vector<char>& table)
{
    static const std::vector<char> k_none =
        StateSync::StateSlotTable::DefaultSlotBytes(StateSync::Slot::WhiteboardStrokes);
    return SerialisedSlot(table, StateSync::Slot::WhiteboardStrokes) == std::string_view(k_none.data(), k_none.size());
}

// Whether the render settings a project takes from the room differ between two server states: the render mode,
// variant, uniforms, channel colours and palette of the main (or the attached) project, the cut planes and the
// transfer function.
bool SharedProjectSettingsDiffer(const std::vector<char>& globalA, const std::vector<char>& tableA,
                                 const std::vector<char>& globalB, const std::vector<char>& tableB, bool attached)
{
    namespace G = StateSync::Global;
    namespace S = StateSync::Slot;
    const auto field = [&](uint32_t offset, size_t size) {
        return std::memcmp(globalA.data() + offset, globalB.data() + offset, size) != 0;
    };
    const auto slot = [&](int index) { return SerialisedSlot(tableA, index) != SerialisedSlot(tableB, index); };
    if (field(G::Cutplanes.offset, sizeof(StateSync::CutplaneArray)) || slot(S::TransferFunctionColors) ||
        slot(S::TransferFunctionOpacity))
        return true;
    if (attached)
        return field(G::AttachedShaderVariant.offset, sizeof(int32_t)) ||
               field(G::AttachedShaderRenderID.offset, sizeof(int32_t)) ||
               field(G::AttachedColorMatrix.offset, sizeof(glm::ivec4)) ||
               field(G::AttachedColorPalette.offset, sizeof(int32_t)) || slot(S::AttachedShaderUniforms) ||
               slot(S::AttachedPaletteHash) || slot(S::AttachedPaletteRaster);
    return field(G::ShaderVariant.offset, sizeof(int32_t)) || field(G::ShaderRenderID.offset, sizeof(int32_t)) ||
           field(G::ColorMatrix.offset, sizeof(glm::ivec4)) || field(G::ColorPalette.offset, sizeof(int32_t)) ||
           slot(S::ShaderUniforms) || slot(S::PaletteHash) || slot(S::PaletteRaster);
}

} // namespace MultiplayerClientNetworkLocal

using namespace MultiplayerClientNetworkLocal;

void MultiplayerClient::DiscoverLocalServers()
{
    m_localServers.clear();
    if (!m_transport)
        return;
    m_discovering = true;
    UDPPacketHeader header = NewUDPPacketHeader(PacketType::Discovery);
    header.time = PacketWallSeconds();
    m_transport->Send(WireCodec::DiscoveryPacket(header));
}

void MultiplayerClient::ClearReceiving()
{
    m_lastServerState = ServerState();
    m_lastStateId = 0;
    m_stateHistory.clear();
    m_deltaFragments.clear();
    m_deltaFragmentCounts.clear();
    m_updateFragments.clear();
    m_tcpBuffer.clear();
    m_discovering = false;
}

void MultiplayerClient::ReceivePackets()
{
    m_isFirstPacketOfFrame = true;
    for (int i = 0; i < k_maxDatagramsPerFrame && m_transport; ++i)
    {
        const Network::Packet packet = m_transport->Receive();
        if (packet.IsEmpty())
            break;
        ProcessUDPPacket(packet);
        m_isFirstPacketOfFrame = false;
    }
    for (int i = 0; i < k_maxStreamPiecesPerFrame && m_transport; ++i)
    {
        const Network::Packet piece = m_transport->ReceiveStream();
        if (piece.IsEmpty())
            break;
        ProcessTCPPacket(piece);
    }
    while (!m_deltaFragments.empty() && m_deltaFragments.begin()->first < m_lastStateId)
    {
        m_deltaFragmentCounts.erase(m_deltaFragments.begin()->first);
        m_deltaFragments.erase(m_deltaFragments.begin());
    }
}

void MultiplayerClient::ProcessUDPPacket(const Network::Packet& packet)
{
    const std::optional<UDPPacketHeader> read = WireCodec::ReadHeader(packet.GetData(), packet.GetLength());
    if (!read)
        return;
    const UDPPacketHeader header = *read;
    if (header.type == PacketType::ServerInfoReply)
    {
        ProcessServerInfoReply(packet);
        return;
    }
    if (header.type != PacketType::KeepAlive && header.type != PacketType::WorldStateDelta &&
        header.type != PacketType::StateUpdates)
        return;
    // Only the joined server speaks for the room.
    if (m_serverInfo.address == 0 || packet.GetAddress() != m_serverInfo.address ||
        packet.GetPort() != m_serverInfo.port)
        return;
    if (header.groupSize == 0 || header.groupID >= header.groupSize)
        return;
    m_clientSlots = header.clientSlots;
    // A keep-alive with every user slot taken, before any state of this client's: the server's refusal.
    constexpr uint32_t k_everyUserSlot = ~uint32_t(1);
    if (!m_joined && header.type == PacketType::KeepAlive && (header.clientSlots & k_everyUserSlot) == k_everyUserSlot)
        m_heardRoomFull = true;
    if (m_state == Connected || m_state == Paused)
        m_lastHeardTime = int64_t(std::floor(Platform::MonotonicSeconds()));

    const bool counted = header.type != PacketType::StateUpdates;
    const uint32_t savedRemote = m_remoteSequence;
    if (counted)
    {
        if (header.sequence > m_remoteSequence)
            m_remoteSequence = header.sequence;
        m_receivedSequences.push_back(header.sequence);
        while (m_receivedSequences.size() > WireCodec::AckWindow::k_kept)
            m_receivedSequences.pop_front();
        std::erase_if(m_awaitingAck, [&](const Network::Packet& sent) {
            if (sent.GetLength() < k_header)
                return false;
            const uint32_t sequence = ClientLoad<uint32_t>(sent.GetData() + 4);
            return WireCodec::AckWindow::Acknowledges(header.ack, header.ackBitfield, sequence);
        });
        AcknowledgeRecords(header.ack, header.ackBitfield);
    }

    if (header.type == PacketType::WorldStateDelta)
    {
        if (!ProcessWorldStateDelta(packet, header) && counted)
        {
            m_remoteSequence = savedRemote;
            if (!m_receivedSequences.empty())
                m_receivedSequences.pop_back();
        }
    }
    else if (header.type == PacketType::StateUpdates)
        ProcessStateUpdates(packet, header);
}

void MultiplayerClient::ProcessServerInfoReply(const Network::Packet& packet)
{
    // Replies count only while this client asks, and only from the server port.
    if (!m_discovering || packet.GetPort() != PacketLayout::k_serverPort)
        return;
    const std::optional<WireCodec::ServerInfoReply> reply =
        WireCodec::ReadServerInfoReply(packet.GetData(), packet.GetLength());
    if (!reply || reply->name.size() > k_maxReplyString || reply->accessCode.size() > k_maxReplyString ||
        reply->procHash.size() > k_maxReplyString)
        return;
    const uint32_t address = packet.GetAddress();
    if (m_localServers.count(address))
        return;
    Print(0, "C: Discovered ServerInfo: %s (%s)", reply->name.c_str(), ClientDottedAddress(address).c_str());
    ServerInfo server;
    server.address = address;
    server.accessCode = reply->accessCode;
    server.name = reply->name;
    server.procHash = reply->procHash;
    server.port = packet.GetPort();
    m_localServers.emplace(address, std::move(server));
    if (m_state != Connected)
        m_userId = -1;
}

bool MultiplayerClient::ProcessWorldStateDelta(const Network::Packet& packet, const UDPPacketHeader& header)
{
    const char* bytes = packet.GetData();
    const size_t length = packet.GetLength();
    if (length < k_repeatedPrefix || header.groupSize > k_maxMessageFragments)
        return false;
    const int32_t slot = ClientLoad<int32_t>(bytes + k_header);
    const uint32_t stateId = ClientLoad<uint32_t>(bytes + k_header + sizeof(int32_t));
    if (slot < 1 || slot >= WireCodec::k_userSlots)
        return false;
    m_joined = true;
    if (slot != m_userId && m_transport)
    {
        m_showTCPWarning = !m_transport->ConnectStream(
            m_serverInfo.address, uint16_t(PacketLayout::k_firstSeatPort + uint16_t(slot)));
        m_userId = slot;
        UpdateAvatarEmotion(uint8_t(ConfigManager::GetIntVariable("avatarEmotion")));
    }
    if (header.groupSize < 2)
        return ApplyWorldStateMessage(bytes, length);

    if (!m_deltaFragments.count(stateId) && m_deltaFragments.size() >= k_maxPendingMessages)
    {
        m_deltaFragmentCounts.erase(m_deltaFragments.begin()->first);
        m_deltaFragments.erase(m_deltaFragments.begin());
    }
    auto& group = m_deltaFragments[stateId];
    uint16_t& count = m_deltaFragmentCounts[stateId];
    if (count != header.groupSize)
    {
        group.clear();
        count = header.groupSize;
    }
    group[header.groupID] = packet;
    if (group.size() < header.groupSize)
        return false;
    size_t total = 0;
    for (const auto& [index, fragment] : group)
        total += index == 0 ? fragment.GetLength() : fragment.GetLength() - k_repeatedPrefix;
    bool applied = false;
    if (total <= k_maxMergedMessage)
    {
        m_mergeBuffer.clear();
        m_mergeBuffer.reserve(total);
        for (const auto& [index, fragment] : group)
        {
            const size_t skip = index == 0 ? 0 : k_repeatedPrefix;
            m_mergeBuffer.insert(m_mergeBuffer.end(), fragment.GetData() + skip,
                                 fragment.GetData() + fragment.GetLength());
        }
        applied = ApplyWorldStateMessage(m_mergeBuffer.data(), m_mergeBuffer.size());
    }
    m_deltaFragments.erase(stateId);
    m_deltaFragmentCounts.erase(stateId);
    return applied;
}

bool MultiplayerClient::ApplyWorldStateMessage(const char* message, size_t length)
{
    const std::optional<WireCodec::WorldStateMessage> decoded =
        WireCodec::DecodeWorldStateMessage(message + k_header, length - k_header);
    if (!decoded)
        return false;
    ServerState next;
    next.id = int32_t(decoded->stateId);
    bool delta = false;
    if (decoded->baseStateId == 0)
    {
        next.global = decoded->global;
        next.slotTable = decoded->slotTable;
    }
    else
    {
        if (decoded->stateId == m_lastStateId)
            return true; // the same state again
        const ServerState* base = nullptr;
        if (uint32_t(decoded->baseStateId) == m_lastStateId && !m_lastServerState.global.empty())
            base = &m_lastServerState;
        else
            for (const ServerState& kept : m_stateHistory)
                if (kept.id == decoded->baseStateId && !kept.global.empty())
                    base = &kept;
        if (!base)
            return false;
        std::optional<std::vector<char>> global = ClientPatch(base->global, decoded->global);
        std::optional<std::vector<char>> table = ClientPatch(base->slotTable, decoded->slotTable);
        if (!global || !table)
            return false;
        next.global = std::move(*global);
        next.slotTable = std::move(*table);
        delta = true;
    }
    if (next.global.size() != StateSync::k_globalBlockSize)
        return false;
    // The table is read into the live state first: a table that does not read leaves everything as it was.
    // Most states bring the table the live state already holds, and reading it (every slot decoded to check it)
    // is a large part of a client's frame in a full room.
    if (m_worldState && !m_worldState->GetSlots().WritesAs(next.slotTable.data(), next.slotTable.size()))
    {
        try
        {
            const QV::FileHandle file(new MemoryFileNoCopy(next.slotTable.data(), next.slotTable.size()), {});
            QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
            m_worldState->GetSlots().Read(stream);
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    // The projects take the room's render settings when they change (the first state brings them all): every
    // frame would undo what a user is doing with the cut planes.
    if (m_worldState)
        for (const bool attached : {false, true})
            if (m_lastServerState.global.empty() ||
                SharedProjectSettingsDiffer(m_lastServerState.global, m_lastServerState.slotTable, next.global,
                                            next.slotTable, attached))
                m_worldState->SetProjectSettingsReceived(attached, true);
    if (!m_lastServerState.global.empty())
        m_stateHistory.push_back(std::move(m_lastServerState));
    m_lastServerState = std::move(next);
    m_lastStateId = decoded->stateId;
    InstallServerState();

    // Only when the replaced state holds strokes: a frame that has fallen behind takes hundreds of states, and
    // reading each replaced table whole (every slot decoded) to find none would be most of its work.
    if (delta && !m_isFirstPacketOfFrame && m_worldState && !m_stateHistory.empty() &&
        !HoldsNoStrokes(m_stateHistory.back().slotTable))
    {
        // A second state in one frame: the strokes of the one it replaced (emptied by the server after its
        // tick) would otherwise never be seen.
        try
        {
            std::vector<char>& previous = m_stateHistory.back().slotTable;
            const QV::FileHandle file(new MemoryFileNoCopy(previous.data(), previous.size()), {});
            QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
            StateSync::StateSlotTable table;
            table.Read(stream);
            const StateSync::WhiteboardStrokeList earlier = table.Get<StateSync::Slot::WhiteboardStrokes>();
            if (!earlier.empty())
            {
                StateSync::WhiteboardStrokeList strokes =
                    m_worldState->GetSlots().Get<StateSync::Slot::WhiteboardStrokes>();
                strokes.insert(strokes.end(), earlier.begin(), earlier.end());
                m_worldState->GetSlots().Set<StateSync::Slot::WhiteboardStrokes>(strokes);
            }
        }
        catch (const std::exception&)
        {
        }
    }
    return true;
}

// The live state takes the global block of the last server state; its slot table was read already, and its
// user audio block and image stay.
void MultiplayerClient::InstallServerState()
{
    if (!m_worldState)
        return;
    std::memcpy(m_worldState->GetGlobalBytes(), m_lastServerState.global.data(), StateSync::k_globalBlockSize);
    m_worldState->SetChanged(true);
}

void MultiplayerClient::ProcessStateUpdates(const Network::Packet& packet, const UDPPacketHeader& header)
{
    const char* bytes = packet.GetData();
    const size_t length = packet.GetLength();
    if (header.groupSize < 2)
    {
        ApplyVoiceRecord(bytes + k_header, length - k_header);
        return;
    }
    // One fragment of a voice record: id 400 and the user slot, then a piece of the rest.
    if (length < k_repeatedPrefix || header.groupSize > k_maxVoiceFragments)
        return;
    const uint32_t id = ClientLoad<uint32_t>(bytes + k_header);
    const int32_t slot = ClientLoad<int32_t>(bytes + k_header + sizeof(uint32_t));
    if (id != IStateProcessor::UserAudioBuffer || slot < 0 || slot >= WireCodec::k_userSlots)
        return;
    FragmentGroup& group = m_updateFragments[{id, slot}];
    if (group.fragments.empty() || group.sequence != header.sequence || group.size != header.groupSize)
    {
        group.fragments.clear();
        group.sequence = header.sequence;
        group.size = header.groupSize;
    }
    group.fragments[header.groupID] = packet;
    if (group.fragments.size() < group.size)
        return;
    // A full room brings 32 such records a tick: the group and the buffer stay for the next one.
    std::vector<char>& record = m_voiceRecord;
    record.clear();
    ClientAppend(record, id);
    ClientAppend(record, slot);
    for (const auto& [index, fragment] : group.fragments)
        record.insert(record.end(), fragment.GetData() + k_repeatedPrefix, fragment.GetData() + fragment.GetLength());
    group.fragments.clear();
    ApplyVoiceRecord(record.data(), record.size());
}

// The server sends no other record by datagram than the voice (state id 400): anything else ends the bytes.
void MultiplayerClient::ApplyVoiceRecord(const char* bytes, size_t size)
{
    const QV::FileHandle file(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
    size_t at = 0;
    while (size - at >= 2 * sizeof(uint32_t))
    {
        const uint32_t id = ClientLoad<uint32_t>(bytes + at);
        const uint32_t slot = ClientLoad<uint32_t>(bytes + at + sizeof(uint32_t));
        if (id != IStateProcessor::UserAudioBuffer || slot >= uint32_t(WireCodec::k_userSlots))
            return;
        file.Seek(at);
        try
        {
            if (m_worldState)
                StateProcessorRegister::ProcessState(m_worldState, file, false);
            else
            {
                file.Seek(at + sizeof(uint32_t));
                StateProcessorRegister::GetProcessor(id)->UpdateState(nullptr, file);
            }
        }
        catch (const std::exception&)
        {
            return;
        }
        const size_t next = file.Tell();
        if (next <= at || next > size)
            return;
        at = next;
    }
}

// A TCP message: uint64 total size (itself included), then one record; the server sends only the image (700).
// Eight zero bytes are the keep-alive notice. Pieces may end anywhere, the size field included.
void MultiplayerClient::ProcessTCPPacket(const Network::Packet& packet)
{
    const char* bytes = packet.GetData();
    const size_t length = packet.GetLength();
    size_t offset = 0;
    while (offset < length)
    {
        if (m_tcpBuffer.size() < sizeof(uint64_t))
        {
            const size_t take = std::min(sizeof(uint64_t) - m_tcpBuffer.size(), length - offset);
            m_tcpBuffer.insert(m_tcpBuffer.end(), bytes + offset, bytes + offset + take);
            offset += take;
            continue;
        }
        const uint64_t total = ClientLoad<uint64_t>(m_tcpBuffer.data());
        if (total == 0 || total == sizeof(uint64_t))
        {
            m_tcpBuffer.clear(); // the keep-alive notice: eight zero bytes
            continue;
        }
        if (total < sizeof(uint64_t) + sizeof(uint32_t) || total > k_maxStreamMessage)
        {
            // Where the next message starts is not known: the rest of the stream cannot be followed.
            Print(1, "C: A TCP message of %llu bytes from the server is refused", static_cast<unsigned long long>(total));
            m_tcpBuffer.clear();
            return;
        }
        const size_t take = size_t(std::min<uint64_t>(total - m_tcpBuffer.size(), length - offset));
        m_tcpBuffer.insert(m_tcpBuffer.end(), bytes + offset, bytes + offset + take);
        offset += take;
        if (m_tcpBuffer.size() < total)
            continue;
        if (m_worldState && ClientLoad<uint32_t>(m_tcpBuffer.data() + sizeof(uint64_t)) == IStateProcessor::SupplementalImage)
        {
            const QV::FileHandle file(new MemoryFileNoCopy(m_tcpBuffer.data(), m_tcpBuffer.size()), {});
            file.Seek(sizeof(uint64_t));
            try
            {
                StateProcessorRegister::ProcessState(m_worldState, file, false);
                m_worldState->SetChanged(true);
            }
            catch (const std::exception&)
            {
            }
        }
        m_tcpBuffer.clear();
        m_tcpBuffer.shrink_to_fit();
    }
}

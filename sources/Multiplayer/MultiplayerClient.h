#pragma once

// MultiplayerClient: the one object through which the application takes part in a shared room, and the road
// of every change of shared scene state. A feature calls one Update... operation (a setter) per shared state;
// the setter keeps the value in the live world state where the client state asks for it and turns it into an
// update record (int32 state id, int32 user slot for per-user states, the payload; see
// Multiplayer/StateSync/IStateProcessor.h) in the current update packet. Once per frame Update sends the finished
// packets to the server, or writes them into a narration's recording stream while recording.
//
// Client states and what a setter does in each (L and R are the two kinds of local store, below):
//
//   state        stores L   stores R   records go to
//   Offline      yes        no         nowhere
//   Initialized  no         no         the current packet, thrown away each frame
//   Connected    no         no         the current packet, sent to the server
//   Recording    yes        yes        the current packet, written into the recording stream
//   Paused       yes        no         nowhere
//
// Narration guard of a setter: A returns at once while a narration plays; B returns while a narration plays
// unless the client is Connected or Paused; the others always run. While connected the client does not store
// its own changes: the live state follows the server, and the records the server has not acknowledged yet are
// applied to it again after every frame (the first record of each kept packet, except the ids of
// k_neverReappliedIds).
//
// Update packets: one 1,400-byte buffer holds the current packet, the protocol id and a StateUpdates header
// (PacketHeader.h) followed by records. A record never straddles two packets: a setter reserves its full
// length first, and a record longer than a packet's room (1,366 bytes) is cut into fragments that share one
// sequence number (groupID 0, 1, ... and the count in groupSize), each carrying the state id again before its
// piece of the payload. Whole collections always go in packets of their own. A record longer than
// k_maxMessageSize is refused with a log line.
//
// Recording stream: entries back to back, each float64 client time, uint32 n, then n bytes of complete
// records. The frame step writes one entry per flushed packet (n = 0 for a frame without changes once a
// packet exists); a collection sent whole and the supplemental image write an entry of their own at once.
//
// Resending: a packet lost on the way loses the records in it, and a change followed by quiet would never be
// repaired (the server's state only follows what reaches it). So while connected every record sent (but the
// voice buffers) waits for the acknowledgement of its packet's sequence number; one still waiting after
// k_resendSeconds of client time goes again, as a copy in the current packet (a collection in packets of its
// own), and waits anew. A newer record of the same state replaces the one waiting: the id, with the user slot
// for per-user states; the strokes, mask strokes and drawing points are events and each waits on its own. The
// datagrams are those of any update packet: the wire format does not change. The fragments of one collection
// share a sequence number, so its acknowledgement says that a fragment arrived, not that all did.
//
// Receiving (MultiplayerClientNetwork.cpp): each frame step takes the datagrams and TCP pieces the transport
// received. Discovery replies list servers; the server's world-state messages (complete or a delta against a
// state the client keeps, possibly cut into fragments) replace the live state's global block and slot table;
// its voice records are applied; the image arrives over TCP. Only the joined server's address and port 80 are
// listened to, and every message is checked before use (sizes, slots, fragment numbers, patch results); a
// message that fails is dropped and not acknowledged, so the server sends a complete state again. The user slot
// comes from the world-state messages; SetUserId and SetClientSlots remain for callers that stand in for a room.
//
// Threads: every operation runs on the frame thread, the thread that runs Update.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Multiplayer/ClientTransport.h"
#include "Multiplayer/NetworkPacket.h"
#include "Multiplayer/PacketHeader.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVRecords.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/MaskVisibility.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "TsApi.h"

namespace StateSync
{
class WorldState;
}

// One joinable server.
struct ServerInfo
{
    uint32_t address = 0; // IPv4, first octet in the most significant byte
    std::string accessCode;
    std::string name;
    std::string region;
    std::string procHash;
    uint32_t userCount = 0;
    double pingTime = 0.0;
    // The UDP port the server takes datagrams on: the protocol's 80 unless the room was started on another one
    // (a server found by discovery gives the port it answered from).
    uint16_t port = PacketLayout::k_serverPort;
};

class TS_API MultiplayerClient
{
public:
    enum State : int32_t
    {
        Offline = 0,
        Initialized = 1,
        Connected = 2,
        Recording = 3,
        Paused = 4,
    };

    // The longest record the client sends: the largest message a peer reassembles.
    static constexpr size_t k_maxMessageSize = 8388608;
    // The longest record that fits into one update packet.
    static constexpr size_t k_maxRecordInPacket = PacketLayout::k_maxPacketSize - PacketLayout::k_headerSize;
    // Unacknowledged packets kept for applying again and for resending.
    static constexpr size_t k_keptPackets = 33;
    // A record the server has not acknowledged within this much client time is sent again in a new packet,
    // unless a newer record of the same state went out since (see Resending below).
    static constexpr double k_resendSeconds = 0.25;
    // The most records waiting for their acknowledgement; past it the oldest are given up.
    static constexpr size_t k_maxUnacknowledgedRecords = 1024;
    // The client gives the server up after more than this many seconds without a datagram from it, and a join
    // after as long without a world state for it.
    static constexpr int64_t k_serverTimeoutSeconds = 5;
    // Why the last join ended without a place in the room.
    enum class JoinFailure : uint8_t
    {
        None,
        // The server answered that every slot is taken.
        RoomFull,
        // Nothing that admitted the client came back.
        NoAnswer,
    };
    // The configuration key of the voice buffers' cipher key (a setting: the same key enciphers and deciphers).
    static constexpr const char* k_voiceKeySetting = "audioEncryptionKey";

    // worldState: the live world state; not owned, outlives the client (null: nothing is stored or applied
    // again). transport: makes the transport at Init (empty: a NullClientTransport).
    explicit MultiplayerClient(StateSync::WorldState* worldState, ClientTransportFactory transport = {});
    virtual ~MultiplayerClient();
    // A client owns its packet buffer and its place in a room: it is not copied.
    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;

    // [SECTION] Life cycle

    // Makes the transport (UDP port of the setting "localUDP") unless one exists, resets the live world state
    // and the packet bookkeeping, and enters Initialized with no user slot.
    void Init();
    // Joins `server` unless it has an access code that differs from `accessCode`; sets both menu-dirty flags
    // and the mute flag either way. A join that brings no world state for this client within
    // k_serverTimeoutSeconds ends Offline with its JoinFailure: the room is full when the server answered with
    // every slot taken, else the server did not answer.
    void Connect(ServerInfo server, const std::string& accessCode);
    // Leaves the server: Offline, no user slot, the transport closed.
    void Disconnect();
    // Releases the transport; the state is left as it is.
    void Deinit();
    // Starts writing the records into `file` as a recording stream; the client holds slot 0 while recording.
    void Record(QV::FileHandle file);
    void Pause() { m_state = Paused; }
    virtual void Unpause() { m_state = Connected; }

    // The frame step: the clock, the local user's avatar while connected, the outgoing packets (sent,
    // recorded or thrown away by state), the server's time-out, and the unacknowledged records applied again.
    virtual void Update(float dt);

    // Clears the list of servers found on the local network and broadcasts a discovery datagram to port 80
    // (needs Init); the servers that answer are listed by the next frame steps. (Rooms on another port are
    // found by RoomFinder.h.)
    void DiscoverLocalServers();
    // The servers found, in ascending address order.
    std::vector<ServerInfo> GetLocalServerList() const;

    // [SECTION] Client state

    State GetState() const { return m_state; }
    // True while connected or recording.
    bool IsActiveState() const { return m_state == Connected || m_state == Recording; }
    double GetTime() const { return m_time; }
    // This user's slot in the room (0 while recording), -1 when none.
    int32_t GetUserId() const { return m_userId; }
    // The slot the server assigned (what a received world-state message sets); a slot given so counts as joined
    // (HasJoined), for callers that stand in for a room.
    void SetUserId(int32_t id)
    {
        m_userId = id;
        m_joined = id >= 1;
    }
    // The occupied slots, bit n for slot n, as the server last reported them.
    uint32_t GetClientSlots() const { return m_clientSlots; }
    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }
    // Two flags for the multiplayer tool's menus (the primary hand's first); reading does not clear them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    // The TCP link to the room's server failed: the frame shows the firewall warning once and clears it.
    bool GetShowTCPWarning() const { return m_showTCPWarning; }
    void SetShowTCPWarning(bool show) { m_showTCPWarning = show; }
    void SetIsNarrationPlaying(bool playing) { m_isNarrationPlaying = playing; }
    const ServerInfo& GetServerInfo() const { return m_serverInfo; }
    // Whether the joined server has sent this client a world state since Connect; whether it answered that
    // every slot is taken meanwhile.
    bool HasJoined() const { return m_joined; }
    bool HeardRoomFull() const { return m_heardRoomFull; }
    JoinFailure GetJoinFailure() const { return m_joinFailure; }
    // The status line of a join in progress or failed (mark-up; names from peers cannot format it), or empty
    // when connected to a room or never joining.
    std::string JoinStatusLine() const;
    // The projects opened or attached while recording (a copy).
    std::set<std::string> GetRecordedProjects() const { return m_recordedProjects; }

    // [SECTION] Fixed-size shared states (guard, local store): each setter writes its own field only.

    void UpdateProjectTransform(const glm::mat4& transform);         // A, L
    void UpdateAttachedProjectTransform(const glm::mat4& transform); // A, L
    // A, L: the given planes (at most ten) go into the first entries of the stored ten; the record always
    // carries ten planes, missing ones zero and extra ones dropped.
    void UpdateCutplanes(const std::vector<glm::vec4>& planes);
    void UpdateHeadTransform(const glm::mat4& head);                      // B, L into entry 0
    void UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second); // B, L into entry 0
    void UpdateShaderVariant(int32_t variant);            // A, L
    void UpdateAttachedShaderVariant(int32_t variant);    // A, L
    void UpdateShaderRenderID(int32_t id);                // A, L
    void UpdateAttachedShaderRenderID(int32_t id);        // A, L
    void UpdateColorMatrix(const glm::ivec4& matrix);     // A, L
    void UpdateAttachedColorMatrix(const glm::ivec4& matrix); // A, L
    void UpdateColorPalette(int32_t number);              // A, L
    void UpdateAttachedColorPalette(int32_t number);      // A, L
    void UpdateCountingPointUniqueID(int32_t id);         // A, L
    // A, L: the box and both flags, sent as three records.
    void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap);
    void UpdateMeshTransform(const glm::mat4& transform);         // A, L
    void UpdateAttachedMeshTransform(const glm::mat4& transform); // A, L
    void UpdateUserColor(int32_t argb);                   // B, R into the own entry
    void UpdateShouldClearWhiteboard(bool clear);         // B, R
    // B, R: `mask` is the live AreMenusOpen; this user's bit is set to `open` and the whole mask is sent.
    void UpdateAreMenusOpen(uint32_t mask, bool open);
    void UpdateSurfaceGlobalOpacity(float opacity);       // A, L
    void UpdateAvatarEmotion(uint8_t emotion);            // B, L into entry 0
    void UpdateConfetti(const std::pair<double, bool>& confetti); // B, L into entry 0
    void UpdateIsRoomOn(bool on);                         // A, R
    void UpdateSkyboxID(int32_t id);                      // A, R
    void UpdateNarrationState(uint8_t state);             // B, R
    // B, no store: shares the mute flag; nothing while the client holds no slot.
    void UpdateIsMuted();
    void UpdatePartyMode(double start);                   // B, L
    void UpdateNarrationMenuState(uint16_t state);        // B, R
    void UpdateNarrationMenuTransform(const glm::mat4& transform);      // A, R
    void UpdateNarrationViewerPosition(const glm::vec3& position);      // A, R
    void UpdateNarrationViewerLookDirection(const glm::vec3& direction); // A, R
    void UpdateRoomBrightnessValue(const float& brightness); // A, L
    void UpdateAutoBrightness(const bool& automatic);     // A, L
    void UpdateMVDTransform(const glm::mat4& transform);  // A, L
    void UpdateMVDAxisIndex(const glm::ivec4& axes);      // A, L
    // No guard, R: while recording the stored mask is 1 when open, 0 when closed.
    void UpdateAreLeftRadialMenusOpen(const bool& open);
    void UpdateAreRightRadialMenusOpen(const bool& open);
    void UpdateCutMeshes(bool cut);                       // A, L
    void UpdateMeshCutDistance(float distance);           // A, L
    void UpdateTimepointID(uint32_t id);                  // A, L
    void UpdateAttachedTimepointID(uint32_t id);          // A, L
    void UpdateIsMoviePlaying(bool playing);              // A, L
    void UpdateIsAttachedMoviePlaying(bool playing);      // A, L
    void UpdateFrameHz(uint8_t index);                    // A, L
    void UpdateAttachedFrameHz(uint8_t index);            // A, L
    // A, L: at most 64 characters are kept, followed by zero bytes.
    void UpdateMultiTrackingHash(const std::string& hash);
    void UpdateConferenceTableID(uint8_t id);             // A, R
    void UpdateChairCount(uint8_t count);                 // A, R
    void UpdateRayCasterTransform(const glm::mat4& transform); // A, L
    void UpdateIsRayCasterSaved(bool saved);              // A, L
    void UpdateDroneCameraTransform(const glm::mat4& transform); // A, L
    void UpdateMVDSource(uint8_t source);                 // A, L
    void UpdateShowHideMasks(const StateSync::MaskVisibility& shown); // A, L
    void UpdateRightRadialSelection(uint8_t selection);   // no guard, L into the own entry
    void UpdateLeftRadialSelection(uint8_t selection);    // no guard, L into the own entry
    void UpdateIsMirrorModeEnabled(bool enabled);         // A, L
    void UpdateSpinData(bool spinning);                   // A, L
    void UpdateCutplaneAngleOffset(float offset);         // no guard, L into the own entry
    void UpdateHardwareType(uint8_t type);                // no guard, L into entry 0
    void UpdateUseHighestTagOpacity(bool highest);        // A, L
    void UpdateMenuPanelVisibility(uint32_t panels);      // A, L
    void UpdateIsPassthroughModeEnabled(bool enabled);    // A, L
    // Local only, never sent: written in Offline, Recording and Paused, nothing while a narration plays.
    void UpdateRotationCount(int32_t count);
    void UpdateRotationDirection(const glm::vec3& direction);
    void UpdateRotationPoint(const glm::vec3& point);

    // One captured voice frame (1,354 samples, 2,708 bytes) at the capture's running time. B; its mean
    // amplitude is stored (L) and sent; the samples go enciphered in packets of their own (silence while
    // muted), or into entry 0 of the user audio block in Offline and Paused. At most 2,712 bytes are taken.
    virtual void UpdateAudioBuffer(const int16_t samples[], uint64_t byteCount, double time);

    // [SECTION] Collection states. "whole": the collection goes in packets of its own.

    void UpdateOpenedProject(const std::string& name);    // A, L; "\n" means no project
    void UpdateAttachedProject(const std::string& name);  // A, L
    void UpdateShaderUniforms(const std::string& uniforms);          // A, L, whole
    void UpdateAttachedShaderUniforms(const std::string& uniforms);  // A, L, whole
    // B, L: the stored lists hold the names in entry 0 only.
    void UpdateToolNames(const std::string& first, const std::string& second);
    void UpdateUserGeometry(const std::string& text);     // B, L as the tool names, whole
    void UpdateCountingPoints(const std::vector<CountingPointManagerRecords::ColorPoint>& points); // A, L, whole
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& colours);               // A, L
    void UpdateArrowDecorations(const std::vector<DecoratorToolManagerRecords::Arrow>& arrows); // A, L, whole
    void UpdateBoxDecorations(const std::vector<DecoratorToolManagerRecords::Box>& boxes);      // A, L, whole
    void UpdateUserName(const std::string& name);         // B, no store
    void UpdateUserAffiliation(const std::string& affiliation); // B, R into the own entry
    void UpdateWhiteboardStrokes(const WhiteboardStroke& stroke); // B, R appended
    void UpdateAngleMeasurements(const std::vector<MeasuringToolManagerRecords::AngleAnchor>& angles); // A, L, whole
    void UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManagerRecords::Anchor>>& lines); // A, L, whole
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities); // A, L, whole
    void UpdateRoiMask(const MaskStroke& stroke);         // B, R appended
    void UpdateTransferFunctionColors(const StateSync::ColorAnchorList& anchors);     // A, L, whole
    void UpdateTransferFunctionOpacity(const StateSync::OpacityAnchorList& anchors);  // A, L, whole
    // B, L: the identity removes the mesh's entry; whole.
    void UpdateMeshTransforms(const std::string& meshName, const glm::mat4& transform);
    void UpdateRasterPalette(const Raster& raster);         // A, L, whole
    void UpdateAttachedRasterPalette(const Raster& raster); // A, L, whole
    void UpdateNewColorPalette(const std::string& id);         // A, L, whole
    void UpdateNewAttachedColorPalette(const std::string& id); // A, L, whole
    void UpdateMultiTrackingSeries(const StateSync::OnionSeriesMap& series); // A, L, whole
    // B: the avatar's address and version, for slot 0 (a narration's user) or this user's slot; R into the
    // own entries.
    void UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asSlotZero);
    void UpdateDrawingPoints(const DrawingManagerRecords::DrawingNode& node); // A, R into the own entry
    void UpdateSelectedMesh(const std::string& mesh);      // A, R
    void UpdateMaskTexelByID(const StateSync::MaskTexelList& pairs); // A, L
    void UpdateLabels(const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& labels); // A, L, whole
    // A, L: "\t" clears the list; a name already listed changes nothing (and, while recording, sends nothing).
    void UpdateProjectMeshes(const std::string& meshName);
    // A, L: "\t" clears the map.
    void UpdateMeshOpacities(const std::pair<std::string, float>& opacity);
    void UpdateLineageTrackingGraph(const StateSync::TrackingGraph& graph); // A, L written in place, whole
    // A: the image file and its name. Stored in Offline, Recording (the name only) and Paused; sent over the
    // TCP link in pieces of at most 32,768 bytes, or written into the recording (without the image bytes).
    void UpdateSupplementalImage(const std::string& name, QV::FileHandle image);

    // [SECTION] Outgoing packets

    // Queues a packet built elsewhere (narration playback) for the next frame step, addressed to the server.
    void PushUpdatePacket(Network::Packet& packet);
    // Sends or records one record held by `file`: with recordsOnly false the file starts with the protocol id
    // and a header (34 bytes, skipped), else with the record. Outside Recording the record is cut into packets
    // of at most 1,400 bytes that start after a fresh update packet.
    void WritePendingPacketFragments(QV::FileHandle& file, bool recordsOnly = false);
    // A header of the next sequence number (advanced) with the acknowledgements of what was received.
    UDPPacketHeader NewUDPPacketHeader(PacketType type);
    static TCPPacketHeader NewTCPPacketHeader(uint64_t size) { return TCPPacketHeader{size}; }

    // The state ids whose records are never applied again while unacknowledged.
    static const std::vector<uint32_t>& NeverReappliedIds();

private:
    enum class Guard : uint8_t
    {
        A,
        B,
        None,
    };
    enum class Store : uint8_t
    {
        L,
        R,
        None,
    };
    enum class Entry : uint8_t
    {
        Zero,
        Own,
    };

    bool Guarded(Guard guard) const
    {
        return m_isNarrationPlaying &&
               (guard == Guard::A || (guard == Guard::B && m_state != Connected && m_state != Paused));
    }
    bool Stores(Store store) const
    {
        return m_worldState && ((store == Store::L && (m_state == Offline || m_state == Recording || m_state == Paused)) ||
                                (store == Store::R && m_state == Recording));
    }
    bool Sends() const { return m_state != Offline && m_state != Paused; }
    // The per-user entry a local store writes, or -1 for none.
    int32_t EntryOf(Entry entry) const
    {
        if (entry == Entry::Zero)
            return 0;
        return m_userId >= 0 && m_userId < StateSync::k_userSlots ? m_userId : -1;
    }

    template<class T>
    void ShareGlobal(IStateProcessor::Types id, StateSync::GlobalField<T> field, const T& value, Guard guard,
                     Store store);
    template<class T>
    void ShareUser(IStateProcessor::Types id, StateSync::UserField<T> field, Entry entry, const T& value,
                   Guard guard, Store store);
    void ShareRadialMenu(IStateProcessor::Types id, StateSync::GlobalField<uint32_t> field, bool open);
    template<class T> void StoreSlot(int slot, const T& value);
    template<class T> void StoreUserEntry(int slot, const T& value);
    // The less common paths of UpdateDrawingPoints.
    [[gnu::noinline]] void SendAndStoreDrawingPoint(const DrawingManagerRecords::DrawingNode& node, int32_t user,
                                                    bool stores);
    [[gnu::noinline]] void StoreDrawingPoint(const DrawingManagerRecords::DrawingNode& node, int32_t user);
    void ShareProjectName(IStateProcessor::Types id, const std::string& name, bool attached);
    void SharePalette(IStateProcessor::Types id, int slot, const Raster& raster);

    // Encodes `value` in its serialised form; the bytes stay valid until the next call.
    template<class T> std::pair<const char*, size_t> Encode(const T& value);
    // Appends one record: id, the slot when `slot` is not null, the payload. `whole`: in packets of its own.
    void SendRecord(uint32_t id, const int32_t* slot, const char* payload, size_t payloadSize, bool whole);
    template<class T> void SendValue(uint32_t id, const int32_t* slot, const T& value, bool whole);

    // Room for `size` bytes of records in the current packet (a new packet when they do not fit).
    void CheckUpdatePacketSize(uint64_t size);
    // CheckUpdatePacketSize, then the place of the `size` bytes in the packet buffer.
    char* ReserveRecord(size_t size)
    {
        if (!m_hasUpdatePacket || m_packetPosition + size > PacketLayout::k_maxPacketSize)
            CheckUpdatePacketSize(size);
        char* at = m_packetBuffer.data() + m_packetPosition;
        m_recordStarts[m_recordCount++] = uint16_t(m_packetPosition);
        m_packetPosition += size;
        return at;
    }
    // A new current packet with `header`.
    void StartUpdatePacket(const UDPPacketHeader& header);
    // Queues the current packet's bytes for the frame step.
    void PushUpdatePacket();
    // While recording, a packet's records wait in m_recordingQueue for the frame step, which writes each as
    // an entry. The current packet's buffer itself waits (a spare one takes its place); other records are
    // copied.
    void QueueForRecording(const char* records, size_t size);
    void QueuePacketBufferForRecording();
    // Fragments (or records) one record of `size` bytes, id included.
    void WriteRecordFragments(const char* record, size_t size);
    void AppendRecordingEntry(const char* bytes, size_t size);
    uint32_t AckBitfield(uint32_t ack) const;

    // [SECTION] Resending (MultiplayerClient.cpp)

    // What a record replaces when it waits for its acknowledgement: the state id, the user slot of a per-user
    // state (else -1), and a serial number for events (else 0).
    struct RecordKey
    {
        uint32_t id = 0;
        int32_t user = -1;
        uint64_t event = 0;
        auto operator<=>(const RecordKey&) const = default;
    };
    struct UnacknowledgedRecord
    {
        std::vector<char> bytes; // the whole record, id first
        uint32_t sequence = 0;
        double sentAt = 0.0;
        uint64_t order = 0; // when it was queued, to resend in that order
    };
    // Nothing for the records that never wait (the voice frames).
    std::optional<RecordKey> KeyOf(const char* record, size_t size);
    // The records of the current packet (m_recordStarts) wait once the packet is queued while connected.
    void AwaitRecordsOfPacket();
    void AwaitRecord(const char* record, size_t size, uint32_t sequence);
    void AcknowledgeRecords(uint32_t ack, uint32_t bitfield);
    void ResendUnacknowledged();

    void PublishLocalUser();
    void FlushAndSend();
    void FlushAndRecord();
    void TrimAwaitingAck();
    void ReapplyUnacknowledged();
    void SendDatagram(const Network::Packet& packet);
    Network::Packet AddressedToServer(Network::Packet packet) const;

    // [SECTION] Receiving (MultiplayerClientNetwork.cpp)

    // A server state as received: the global block and the serialised slot table, owned.
    struct ServerState
    {
        int32_t id = 0;
        std::vector<char> global;
        std::vector<char> slotTable;
    };
    struct FragmentGroup
    {
        uint32_t sequence = 0;
        uint16_t size = 0;
        std::map<uint16_t, Network::Packet> fragments;
    };
    void ReceivePackets();
    void ProcessUDPPacket(const Network::Packet& packet);
    void ProcessTCPPacket(const Network::Packet& packet);
    void ProcessServerInfoReply(const Network::Packet& packet);
    // Each returns false when the datagram is not to be acknowledged.
    bool ProcessWorldStateDelta(const Network::Packet& packet, const UDPPacketHeader& header);
    bool ApplyWorldStateMessage(const char* message, size_t length);
    void ProcessStateUpdates(const Network::Packet& packet, const UDPPacketHeader& header);
    void ApplyVoiceRecord(const char* bytes, size_t size);
    void InstallServerState();
    void ClearReceiving();

    // The longest world-state message reassembled, and the most messages waiting for fragments.
    static constexpr size_t k_maxMergedMessage = 8388608;
    static constexpr size_t k_maxPendingMessages = 33;
    // The longest TCP message taken (the image record).
    static constexpr uint64_t k_maxStreamMessage = 64ull << 20;
    // The longest string of a discovery reply.
    static constexpr size_t k_maxReplyString = 256;

    bool m_isFirstPacketOfFrame = false;
    // Set by DiscoverLocalServers: only then are discovery replies taken.
    bool m_discovering = false;
    ServerState m_lastServerState;
    uint32_t m_lastStateId = 0;
    std::deque<ServerState> m_stateHistory;
    std::map<uint32_t, std::map<uint16_t, Network::Packet>> m_deltaFragments;
    std::map<uint32_t, uint16_t> m_deltaFragmentCounts;
    // (state id, user slot) -> the unfinished record's fragments.
    std::map<std::pair<uint32_t, int32_t>, FragmentGroup> m_updateFragments;
    std::vector<char> m_tcpBuffer;
    std::vector<char> m_mergeBuffer;
    // The voice record last put together from its fragments (reused).
    std::vector<char> m_voiceRecord;

    bool m_isNarrationPlaying = false;
    double m_time = 0.0;
    std::map<uint32_t, ServerInfo> m_localServers;
    ClientTransportFactory m_makeTransport;
    std::shared_ptr<IClientTransport> m_transport;
    State m_state = Offline;
    // Whole seconds of the monotonic clock when the server was last heard.
    int64_t m_lastHeardTime = 0;
    uint32_t m_localSequence = 0;
    uint32_t m_remoteSequence = 0;
    std::deque<uint32_t> m_receivedSequences;
    StateSync::WorldState* m_worldState;
    QV::FileHandle m_recordingFile;
    int32_t m_userId = -1;
    uint32_t m_clientSlots = 0;
    // The current update packet: m_packetPosition bytes of m_packetBuffer, none while m_hasUpdatePacket is
    // false.
    std::vector<char> m_packetBuffer;
    size_t m_packetPosition = 0;
    bool m_hasUpdatePacket = false;
    struct QueuedRecords
    {
        std::vector<char> bytes;
        size_t from = 0;
        size_t size = 0;
    };
    std::vector<QueuedRecords> m_recordingQueue;
    std::vector<std::vector<char>> m_spareBuffers;
    std::deque<Network::Packet> m_outgoing;
    std::deque<Network::Packet> m_awaitingAck;
    ServerInfo m_serverInfo;
    // The join: a world state came for this client; the server said the room is full; when it began (whole
    // monotonic seconds); why the last one failed, and the server it was for.
    bool m_joined = false;
    bool m_heardRoomFull = false;
    int64_t m_joinStartedAt = 0;
    JoinFailure m_joinFailure = JoinFailure::None;
    std::string m_failedServerName;
    std::set<std::string> m_recordedProjects;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    bool m_isMuted = false;
    bool m_showTCPWarning = false;
    // This user's drawing node in the live slot table, good while the tables' layout epoch is `epoch`.
    struct NodeEntry
    {
        uint64_t epoch = UINT64_MAX;
        int32_t user = -1;
        char* at = nullptr;
    } m_ownNode;
    // Where each record of the current packet starts (a record is at least 5 bytes, so a packet holds fewer).
    std::array<uint16_t, PacketLayout::k_maxPacketSize / 4> m_recordStarts{};
    size_t m_recordCount = 0;
    std::map<RecordKey, UnacknowledgedRecord> m_unacknowledged;
    uint64_t m_recordSerial = 0;
    // Scratch of the encoders and of records sent whole.
    QV::FileHandle m_encodeFile;
    std::vector<char> m_encodeBytes;
    std::vector<char> m_record;
};

#pragma once

// Stand-in for the multiplayer client until the state-synchronisation subsystem has its offline client
// (issue "Multiplayer and state synchronisation"). It is always offline unless a test sets another state,
// and sends nothing: each Update operation stores its value in the local world state and appends
// {operation, value} to a journal. Tests read values from the world state and use the journal only for the
// order and count of updates, so they keep passing when the real client replaces this one.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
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
};

class TS_API MultiplayerClient
{
public:
    enum State
    {
        Offline = 0,
        Initialised = 1,
        Connected = 2,
        Recording = 3,
        Paused = 4,
    };

    struct JournalEntry
    {
        std::string operation;
        std::string value;
        bool operator==(const JournalEntry&) const = default;
    };

    // worldState: the local world state the updates are stored in; not owned, may be null (updates are then
    // only journalled).
    explicit MultiplayerClient(StateSync::WorldState* worldState);
    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;

    State GetState() const { return m_state; }
    void SetState(State state) { m_state = state; }
    // True while connected or recording.
    bool IsActiveState() const { return m_state == Connected || m_state == Recording; }

    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }

    // Processes what arrived and sends what is due; nothing arrives here.
    void Update(float) {}
    // The TCP link to the room's server failed: the frame shows the firewall warning once.
    bool GetShowTCPWarning() const { return m_showTCPWarning; }
    void SetShowTCPWarning(bool show) { m_showTCPWarning = show; }
    // This user's slot in the room, -1 when none.
    int32_t GetUserId() const { return m_userId; }
    void SetUserId(int32_t id) { m_userId = id; }
    // The occupied slots, bit n for slot n.
    uint32_t GetClientSlots() const { return m_clientSlots; }
    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
    // Both store into this user's slot (nothing without one). The head is journalled only while the client
    // would send it (neither offline nor paused): it comes every frame.
    void UpdateHeadTransform(const glm::mat4& head);
    void UpdateHardwareType(uint8_t type);
    // The local user's shared geometry text of this frame, into the user's entry of the world state.
    void UpdateUserGeometry(const std::string& text);

    void UpdateIsMirrorModeEnabled(bool enabled);
    void UpdateCutMeshes(bool cut);

    // The shared state of the main project and of the attached one.
    void UpdateProjectTransform(const glm::mat4& transform);
    void UpdateAttachedProjectTransform(const glm::mat4& transform);
    void UpdateShaderVariant(int32_t variant);
    void UpdateAttachedShaderVariant(int32_t variant);
    void UpdateShaderRenderID(int32_t id);
    void UpdateAttachedShaderRenderID(int32_t id);
    void UpdateShaderUniforms(const std::string& uniforms);
    void UpdateAttachedShaderUniforms(const std::string& uniforms);
    // The palette by number and by id.
    void UpdateColorPalette(int32_t number);
    void UpdateAttachedColorPalette(int32_t number);
    void UpdateNewColorPalette(const std::string& id);
    void UpdateNewAttachedColorPalette(const std::string& id);
    void UpdateRasterPalette(const Raster& raster);
    void UpdateAttachedRasterPalette(const Raster& raster);
    void UpdateMeshTransform(const glm::mat4& transform);
    void UpdateAttachedMeshTransform(const glm::mat4& transform);
    void UpdateTransferFunctionColors(const std::vector<ColorAnchor>& anchors);
    void UpdateTransferFunctionOpacity(const std::vector<OpacityAnchor>& anchors);
    void UpdateSurfaceGlobalOpacity(float opacity);
    void UpdateColorMatrix(const glm::ivec4& matrix);
    void UpdateAttachedColorMatrix(const glm::ivec4& matrix);
    void UpdateTimepointID(uint32_t id);
    void UpdateAttachedTimepointID(uint32_t id);
    void UpdateIsMoviePlaying(bool playing);
    void UpdateIsAttachedMoviePlaying(bool playing);
    void UpdateFrameHz(uint8_t index);
    void UpdateAttachedFrameHz(uint8_t index);
    void UpdateCutplanes(const std::vector<glm::vec4>& planes);
    void UpdateRayCasterTransform(const glm::mat4& transform);
    void UpdateIsRayCasterSaved(bool saved);
    void UpdateMVDSource(uint8_t source);

    // Shared collections that the world state stand-in does not hold: journalled only. The journal value is
    // the number of entries (or the text).
    void UpdateMeshTransforms(const std::string& meshName, const glm::mat4& transform);
    void UpdateCountingPoints(const std::vector<glm::vec4>& points);
    void UpdateCountingPointColorMap(const std::vector<glm::vec4>& colours);
    void UpdateMultiTrackingSeries(const std::string& series);
    void UpdateMultiTrackingHash(const std::string& hash);
    void UpdateArrowDecorations(const std::vector<glm::mat4>& arrows);
    void UpdateBoxDecorations(const std::vector<glm::mat4>& boxes);
    void UpdateAngleMeasurements(const std::vector<glm::vec3>& points);
    void UpdateLengthMeasurements(const std::vector<glm::vec3>& points);
    void UpdateLabels(const std::string& labels);
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities);
    void UpdateMVDTransform(const glm::mat4& transform);
    void UpdateMVDAxisIndex(const glm::ivec4& axes);
    void UpdateMeshOpacities(const std::pair<std::string, int32_t>& opacity);
    void UpdateProjectMeshes(const std::string& meshes);
    // Whether mirror mode is on in the local world state (false while not set).
    bool IsMirrorModeEnabled() const;

    // Store the name in the world state's OpenedProject or AttachedProject slot.
    void UpdateOpenedProject(const std::string& name);
    void UpdateAttachedProject(const std::string& name);

    // Local discovery: this client has no network, so no request goes out and no server answers.
    void Init() {}
    void DiscoverLocalServers() { m_localServers.clear(); }
    std::vector<ServerInfo> GetLocalServerList() const { return m_localServers; }

    const std::vector<JournalEntry>& GetJournal() const { return m_journal; }
    void ClearJournal() { m_journal.clear(); }

private:
    void Journal(const char* operation, std::string value) { m_journal.push_back({operation, std::move(value)}); }

    StateSync::WorldState* m_worldState;
    State m_state = Offline;
    bool m_isMuted = false;
    bool m_showTCPWarning = false;
    int32_t m_userId = -1;
    uint32_t m_clientSlots = 0;
    std::vector<JournalEntry> m_journal;
    std::vector<ServerInfo> m_localServers;
};
